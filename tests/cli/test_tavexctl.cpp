// tavexctl as a process against tavex-sim as a process, on loopback inside
// the test's private network namespace: JSON output, exit status, stderr
// sentences, and what the simulator's log says arrived.
#include "CtlFixture.h"

namespace tavex {
namespace {

using namespace ctltest;
using nlohmann::json;
using namespace std::chrono_literals;

// --- Finding controllers -----------------------------------------------------------

TEST_F(Tavexctl, DetectListsEveryAnswerWithItsUnsignedNad) {
  // Three controllers, the last with NAD 4294967294, one below the largest 32-bit value. The JSON,
  // the table and the CSV must all print it as that unsigned number and never as a negative one.
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3"),
                        Controller(4294967294u, "127.0.0.4")}));
  // Found reduces the JSON controller list to (NAD, IP) pairs. The expected list is in ascending
  // NAD, the order every listing in this file is checked against.
  TRun r = Json({"detect"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(Found(r.J), (std::vector<std::pair<uint64_t, std::string>>{
                            {1000, "127.0.0.2"}, {1001, "127.0.0.3"}, {4294967294u, "127.0.0.4"}}));

  // The default format, the table, is checked by its line count and by the large NAD appearing in
  // its decimal form.
  TRun table = Ctl({"detect"});
  EXPECT_EQ(table.Status, 0);
  EXPECT_EQ(Lines(table.Out), 4u) << table.Out;  // header and three rows
  EXPECT_NE(table.Out.find("4294967294"), std::string::npos);
  // "nad,ip\n" is exactly seven characters, so the substring checks the CSV header and its line
  // end together; with no row in error there is no error column.
  TRun csv = Ctl({"--format", "csv", "detect"});
  EXPECT_EQ(csv.Out.substr(0, 7), "nad,ip\n");
  EXPECT_NE(csv.Out.find("4294967294,127.0.0.4\n"), std::string::npos);
}

TEST_F(Tavexctl, NadFilterKeepsTheNamedAndFailsForAMissingOne) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3")}));
  // With one --nad only the named controller is reported, although both answered the broadcast,
  // and the run still succeeds.
  TRun one = Json({"--nad", "1001", "detect"});
  EXPECT_EQ(one.Status, 0) << one.Err;
  EXPECT_EQ(Found(one.J), (std::vector<std::pair<uint64_t, std::string>>{{1001, "127.0.0.3"}}));

  // The one asked for and missing is in the output too, first by NAD, with its error.
  TRun missing = Json({"--nad", "1001", "--nad", "5", "detect"});
  // Status 1 because one asked-for NAD is missing. The present one is still listed after it, since
  // NAD 5 sorts before NAD 1001.
  EXPECT_EQ(missing.Status, 1);
  ASSERT_EQ(missing.J["controllers"].size(), 2u) << missing.Out;
  EXPECT_EQ(missing.J["controllers"][0],
            (json{{"nad", 5}, {"ip", nullptr}, {"error", "did not answer the broadcast (listened 200 ms)"}}));
  EXPECT_EQ(missing.J["controllers"][1], (json{{"nad", 1001}, {"ip", "127.0.0.3"}}));
  EXPECT_EQ(missing.Err, "tavexctl: Controller 5 did not answer.\n");
  // The error column appears here, where a row carries an error. The missing controller has an
  // empty ip field, and the served one an empty error field.
  TRun csv = Ctl({"--format", "csv", "--nad", "1001", "--nad", "5", "detect"});
  EXPECT_EQ(csv.Out, "nad,ip,error\n5,,did not answer the broadcast (listened 200 ms)\n1001,127.0.0.3,\n");
}

TEST_F(Tavexctl, DiscoveryListsEveryControllerPastWhatIsNoAnswer) {
  // A controller whose answer is no answer to the tool (Direction 0) or is
  // damaged no longer ends the listening nor swallows the answers behind
  // it: every other controller is listed, and its sender is named in a
  // warning. Its answer may have been spoilt by a fault that comes and
  // goes, so it is asked twice more. With nothing else there, nothing
  // answered: a failure that says what came. Another station's traffic is
  // skipped too, but asked nothing again.
  json twenty = json::array();
  std::vector<std::pair<uint64_t, std::string>> healthy;
  for (uint32_t i = 0; i < 20; ++i) {
    const std::string ip = "127.0.0." + std::to_string(2 + i);
    twenty.push_back(Controller(1000 + i, ip));
    healthy.emplace_back(1000 + i, ip);
  }
  json direction0 = twenty;
  direction0.insert(direction0.begin() + 10, Controller(1020, "127.0.0.30", {{"faults", {{"wrong_direction", 1}}}}));
  json damaged = twenty;
  // The same position and address, with a fault that damages the answer instead of giving it the
  // wrong direction.
  damaged.insert(damaged.begin() + 10, Controller(1020, "127.0.0.30", {{"faults", {{"corrupt", 1}, {"corrupt_at", 9}}}}));
  // broadcasts is both the number of broadcasts NAD 1020 is expected to log and the number of log
  // entries expected to carry an injected fault.
  struct Case {
    const char* name;
    json controllers;
    int status;
    std::vector<std::pair<uint64_t, std::string>> found;
    std::string err;
    int broadcasts;
  } cases[] = {
      {"direction_0_among_20", direction0, 0, healthy,
       "tavexctl: warning: Skipped 3 datagrams that held no answer to the tool, from 127.0.0.30 (NAD 1020).\n", 3},
      {"damaged_among_20", damaged, 0, healthy,
       "tavexctl: warning: Skipped 3 datagrams that held no answer to the tool, from 127.0.0.30 (damaged).\n", 3},
      {"only_direction_0", json::array({Controller(1020, "127.0.0.30", {{"faults", {{"wrong_direction", 1}}}})}), 1, {},
       "tavexctl: No controller answered within 200 ms on adapter lo; only 3 datagrams that held no answer to the tool "
       "came, from 127.0.0.30 (NAD 1020).\n" + kNoPasswordHint,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts its own simulator with only its controllers and stops it at the end of the
    // loop body before the next case starts one.
    StartSim(c.controllers);
    TRun r = Json({"detect"});
    EXPECT_EQ(r.Status, c.status) << r.Err;
    EXPECT_EQ(Found(r.J), c.found);
    EXPECT_EQ(r.Err, c.err);
    // Two counts over the log: broadcasts that reached NAD 1020, and entries whose faults list is
    // not empty. value() supplies an empty array for an entry with no faults key, which then
    // counts as no fault.
    int broadcasts = 0, faults = 0;
    for (const json& e : Log()) {
      // A bool added to an int counts 1 for true, so each matching entry adds one.
      broadcasts += e["nad"] == 1020 && e["broadcast"] == true;
      faults += !e.value("faults", json::array()).empty();
    }
    EXPECT_EQ(broadcasts, c.broadcasts);
    // Only NAD 1020 was given a fault, so each fault-carrying entry is one of its answers, one per
    // broadcast it got.
    EXPECT_EQ(faults, c.broadcasts) << "the fault was injected";
    StopSim();
  }

}

TEST_F(Tavexctl, OneNadAtTwoAddressesIsNamedAndNeverServed) {
  // One NAD at two addresses: a warning, and a --nad that names it is
  // refused rather than served by whichever answers.
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1000, "127.0.0.3")}));
  // Two controllers answer with NAD 1000. Detect still succeeds and lists both; the clash only
  // produces the warning sentence.
  TRun twice = Json({"detect"});
  EXPECT_EQ(twice.Status, 0) << twice.Err;
  EXPECT_EQ(twice.Err, "tavexctl: warning: Controllers at 127.0.0.2, 127.0.0.3 answer with the same NAD 1000.\n");
  EXPECT_EQ(Found(twice.J).size(), 2u);
  // A read that names the doubled NAD is refused with status 1 instead of going to whichever
  // address answered first.
  TRun named = Ctl({"--nad", "1000", "read", "speed"});
  EXPECT_EQ(named.Status, 1);
  EXPECT_NE(named.Err.find("NAD 1000 is answered by 2 controllers; none of them is served."), std::string::npos)
      << named.Err;
  // Every logged entry must be a broadcast, which shows the refused read never sent a unicast
  // request to either address.
  for (const json& e : Log()) EXPECT_TRUE(e["broadcast"] == true) << "nothing but the broadcast: " << e.dump();
}

TEST_F(Tavexctl, TraceShowsEveryFrameTheControllersReceivedAndSent) {
  // Two controllers served side by side, with a duplicated answer among the
  // received datagrams: every request the simulator logged is a "->" line
  // to its address with its command, in order; every answer a "<-" line.
  StartSim(json::array({Controller(1000, "127.0.0.2", {{"faults", {{"duplicate", 1}}}}),
                        Controller(1001, "127.0.0.3")}));
  // Both controllers are named by --host. --trace writes its frame lines to stderr, and the loop
  // below parses them.
  TRun r = Ctl({"--host", "127.0.0.2", "--host", "127.0.0.3", "--trace", "read", "speed"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // sent holds the command numbers of the requests, per IP and in order. received holds the answer
  // lines, per IP.
  std::map<std::string, std::vector<std::string>> sent, received;
  std::istringstream lines(r.Err);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string time, arrow, where;
    // Each trace line begins with a time, an arrow and the peer as ADDR:PORT. The port is cut off
    // at the colon, so the key matches the log's ip field.
    words >> time >> arrow >> where;
    const std::string ip = where.substr(0, where.find(':'));
    if (arrow == "->") {
      const size_t cmd = line.find(" cmd ");
      ASSERT_NE(cmd, std::string::npos) << line;
      // The command is the word after " cmd ", up to the next space or the end of the line: a line
      // containing " cmd 33 " yields "33".
      sent[ip].push_back(line.substr(cmd + 5, line.find(' ', cmd + 5) - cmd - 5));
    } else {
      // Any stderr line that is neither "->" nor "<-" fails the test, so --trace must write
      // nothing else to stderr in this run.
      ASSERT_EQ(arrow, "<-") << "not a trace line: " << line;
      received[ip].push_back(line);
    }
  }
  std::map<std::string, std::vector<std::string>> logged;
  int answers = 0;
  for (const json& e : Log()) {
    // The simulator's log grouped by ip, with each command turned into text so it compares
    // directly with the words taken from the trace.
    logged[e["ip"].get<std::string>()].push_back(std::to_string(e["command"].get<int>()));
    answers += e["outcome"] == "answered";
  }
  // Each address must have received exactly the requests the trace shows, in the same order.
  EXPECT_EQ(sent, logged);
  // Each answer, and its copy unless the copy was still queued when the
  // request's socket was replaced (then it is discarded unread).
  EXPECT_GE(received["127.0.0.2"].size(), logged["127.0.0.2"].size());
  EXPECT_LE(received["127.0.0.2"].size(), 2 * logged["127.0.0.2"].size());
  // The controller without the fault must show exactly one answer line per logged request.
  EXPECT_EQ(received["127.0.0.3"].size(), logged["127.0.0.3"].size());
  // Both controllers together must have answered more than four requests.
  EXPECT_GT(answers, 4);
}

TEST_F(Tavexctl, VerboseTellsEachControllersStagesAndLeavesTheOutputAlone) {
  // NAD 1001 has no program, so its stages end at "program" and the read fails for it.
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3", {{"has_program", false}})}));
  // quiet is the same read without -v. The verbose run's JSON must equal it, so -v adds only to
  // stderr.
  const TRun quiet = Json({"read", "speed[1]"});
  TRun r = Json({"-v", "read", "speed[1]"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.J, quiet.J);
  // Each line names its controller; lines of controllers served side by side
  // may interleave, but each controller's own stages come in order.
  std::map<std::string, std::vector<std::string>> stages;
  std::istringstream lines(r.Err);
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = "tavexctl: [";
    // rfind at position 0 is a prefix test. Lines without the bracket prefix, such as the final
    // failure sentence, are not stages and are skipped.
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t close = line.find("] ");
    ASSERT_NE(close, std::string::npos) << line;
    std::string stage = line.substr(close + 2);
    stage = stage.substr(0, stage.find(':'));
    stages[line.substr(prefix.size(), close - prefix.size())].push_back(stage);
  }
  using V = std::vector<std::string>;
  // The adapter's own line reports the single broadcast under the label "lo".
  EXPECT_EQ(stages["lo"], V({"broadcast 1"}));
  EXPECT_EQ(stages["1000 at 127.0.0.2"],
            V({"socket", "ping", "program", "allocation file", "run state", "read"}));
  EXPECT_EQ(stages["1001 at 127.0.0.3"], V({"socket", "ping", "program"}));
  EXPECT_NE(r.Err.find("[1001 at 127.0.0.3] program: none ("), std::string::npos) << r.Err;
  // The failure for 1001 is a separate sentence without brackets, so the stage loop skipped it.
  EXPECT_NE(r.Err.find("tavexctl: Controller 1001 at 127.0.0.3: "), std::string::npos) << r.Err;
}

TEST_F(Tavexctl, AnInterruptedWriteSaysWhatWasDone) {
  // Five controllers served one after the other, answers after 40 ms: a
  // SIGINT lands in the middle. The run ends with 130, and what it prints
  // per controller matches the simulator's log: written (all of its
  // entries done) or not (all of them "not done" and listed as not written).
  json controllers = json::array();
  // Each of the five controllers gets twenty rows. The value written to v_i is 100 + i while it
  // holds i, so each write changes a value; NAD 1002 gets, for example, the row "1002,v7,107".
  std::string rows = "nad,entry,value\n";
  for (int c = 0; c < 5; ++c) {
    json vars = json::array();
    for (int i = 0; i < 20; ++i) vars.push_back({{"name", "v" + std::to_string(i)}, {"type", "word"}, {"value", i}});
    const uint32_t nad = 1000 + static_cast<uint32_t>(c);
    // Every answer is delayed 40 ms, and --jobs 1 below serves the controllers one at a time. The
    // check on the write log expects the 700 ms sleep to end before all five are written.
    controllers.push_back({{"nad", nad}, {"ip", "127.0.0." + std::to_string(2 + c)}, {"variables", vars},
                           {"faults", {{"delay_ms", 40}}}});
    for (int i = 0; i < 20; ++i) rows += std::to_string(nad) + ",v" + std::to_string(i) + "," + std::to_string(100 + i) + "\n";
  }
  StartSim(controllers);
  const std::string csv = WriteFile("values.csv", rows);
  int out = -1, err = -1;
  // Spawn starts tavexctl directly, not through the fixture's run helpers, so the test can signal
  // it while it runs. It sets out and err to the descriptors Drain reads.
  const pid_t pid = Spawn({TAVEXCTL_EXE, "--adapter", "lo", "--listen", "200", "--jobs", "1", "--format", "json",
                           "write", "--from", csv},
                          out, err);
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(700ms);
  kill(pid, SIGINT);
  std::string o, e;
  // Drain collects stdout into o and stderr into e for at most 10 s. Both descriptors are closed
  // before the child is reaped.
  Drain(out, err, o, e, 10s);
  close(out);
  close(err);
  // 130 is 128 plus SIGINT's number 2, the status a shell reports for a process ended by an
  // interrupt.
  EXPECT_EQ(Reap(pid, false), 130) << e;
  EXPECT_NE(e.find("Interrupted: what is shown was done"), std::string::npos) << e;

  std::set<uint64_t> written;
  // The write log entries name the controllers that were written before the interrupt took effect.
  for (const json& x : Log(52)) written.insert(x["nad"].get<uint64_t>());
  // If all five had been written, the signal came after the run and nothing about the interrupt
  // was tested.
  EXPECT_LT(written.size(), 5u) << "the interrupt came after the whole run";
  json j;
  ASSERT_NO_THROW(j = json::parse(o)) << o << e;
  ASSERT_EQ(j["controllers"].size(), 5u);
  for (const json& c : j["controllers"]) {
    const uint64_t nad = c["nad"].get<uint64_t>();
    SCOPED_TRACE(nad);
    int notDone = 0;
    // Counts the entries of this controller whose reason is "not done".
    for (auto& [entry, why] : c["reasons"].items()) notDone += why == "not done";
    // A controller in the write log must have no entry not done and an empty not_written. Any
    // other controller must have all twenty entries both not done and not written.
    if (written.count(nad)) {
      EXPECT_EQ(notDone, 0) << c.dump();
      EXPECT_TRUE(c["not_written"].empty()) << c.dump();
    } else {
      EXPECT_EQ(notDone, 20) << c.dump();
      EXPECT_EQ(c["not_written"].size(), 20u) << c.dump();
    }
  }
}

TEST_F(Tavexctl, DetectFindsAThousandControllers) {
  // Their answers arrive together: the listening socket holds them all.
  json controllers = json::array();
  for (uint32_t i = 0; i < 1000; ++i)
    controllers.push_back({{"nad", 10000 + i},
                           {"ip", "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250)}});
  StartSim(controllers);
  // --listen 2000 gives a window ten times the 200 ms used elsewhere. -v makes the broadcast
  // summary appear on stderr.
  TRun r = RunProgram({TAVEXCTL_EXE, "--adapter", "lo", "--listen", "2000", "--format", "csv", "-v", "detect"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // One header line and one line per controller.
  EXPECT_EQ(Lines(r.Out), 1001u);
  std::set<std::string> rows;
  std::istringstream lines(r.Out);
  for (std::string line; std::getline(lines, line);) rows.insert(line);
  // A set drops repeated lines, so 1001 distinct lines means each controller was listed once.
  EXPECT_EQ(rows.size(), 1001u) << "each controller once";
  EXPECT_EQ(rows.count("10999,127.0.4.251"), 1u);
  EXPECT_NE(r.Err.find("broadcast 1: 1000 answered, 1000 new, 0 skipped, 0 lost"), std::string::npos) << r.Err;
}

TEST_F(Tavexctl, NothingAnsweringIsAFailure) {
  // The only controller never answers.
  StartSim(json::array({Controller(1000, "127.0.0.2", {{"faults", {{"silent", true}}}})}));
  TRun r = Json({"detect"});
  EXPECT_EQ(r.Status, 1);
  // at() throws if the key is absent, so even with nothing found the output must carry an empty
  // controllers array.
  EXPECT_TRUE(r.J.at("controllers").empty());
  EXPECT_EQ(r.Err, "tavexctl: No controller answered within 200 ms on adapter lo.\n" + kNoPasswordHint);
}

TEST_F(Tavexctl, HostPingsEachAddressAndKeepsItsPort) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3"),
                        Controller(1002, "127.0.0.4", {{"port", 18442}})}));
  // One address with its own port, one with the default port, and one where nobody listens.
  TRun r = Json({"--host", "127.0.0.4:18442", "--host", "127.0.0.3", "--host", "127.0.0.9", "read", "speed[1]"});
  EXPECT_EQ(r.Status, 1);  // nobody at 127.0.0.9
  EXPECT_EQ(r.Err, "tavexctl: No controller answered at 127.0.0.9 (no answer to 3 attempts of 500 ms).\n");
  // In NAD order, and the controller on port 18442 was reached again; the
  // address nobody answered at last, with its error.
  ASSERT_EQ(r.J.at("controllers").size(), 3u);
  // NAD order, with the address that gave no NAD (nad null) placed last.
  EXPECT_EQ(r.J["controllers"][0]["nad"], 1001);
  EXPECT_EQ(r.J["controllers"][1]["nad"], 1002);
  // speed[1] was read from the controller reached through port 18442.
  EXPECT_EQ(r.J["controllers"][1]["values"]["speed[1]"], 200);
  EXPECT_EQ(r.J["controllers"][2]["nad"], nullptr);
  EXPECT_EQ(r.J["controllers"][2]["ip"], "127.0.0.9");
  EXPECT_EQ(r.J["controllers"][2]["values"]["speed[1]"], nullptr);
  EXPECT_EQ(r.J["controllers"][2]["reasons"]["speed[1]"], "no answer");
  EXPECT_EQ(r.J["controllers"][2]["error"], "did not answer (no answer to 3 attempts of 500 ms)");
  // No broadcast was sent, and NAD 1000, which no --host named, logged nothing at all.
  for (const json& e : Log()) {
    EXPECT_FALSE(e.at("broadcast").get<bool>()) << e.dump();
    EXPECT_NE(e.at("nad"), 1000) << "a controller that was not asked heard something";
  }
}

TEST_F(Tavexctl, HostShowsTheAddressTheAnswerCameFrom) {
  // Asked at the subnet's broadcast address, the controller answers from its
  // own: that is the address shown and the one the read goes to.
  StartSim(json::array({Controller(1001, "127.0.0.3")}));
  TRun r = Json({"--host", "127.255.255.255", "read", "speed[1]"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  ASSERT_EQ(r.J.at("controllers").size(), 1u) << r.Out;
  EXPECT_EQ(r.J["controllers"][0]["ip"], "127.0.0.3");
  EXPECT_EQ(r.J["controllers"][0]["values"]["speed[1]"], 200);
  size_t broadcasts = 0;
  // Exactly one logged entry is a broadcast. The read after it went to the answering address, not
  // to the broadcast address.
  for (const json& e : Log()) broadcasts += e.at("broadcast").get<bool>() ? 1 : 0;
  EXPECT_EQ(broadcasts, 1u) << "only the ping went to the broadcast address";
}

TEST_F(Tavexctl, HostsPingsTheListedControllersAndFailsForEachMissingOne) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3"),
                        Controller(1002, "127.0.0.4", {{"faults", {{"delay_ms", 30}}}}),
                        Controller(1004, "127.0.0.5", {{"faults", {{"silent", true}}}}),
                        Controller(1009, "127.0.0.6")}));
  // 1002 answers 30 ms late, 1004 is silent, 1005 is listed at the address where 1001 answers, and
  // 1003 at an address with no controller. 1009 runs but is not listed.
  const std::string hosts = WriteFile("site.csv",
                                      "nad,ip\n"
                                      "1002,127.0.0.4\n"
                                      "1000,127.0.0.2\n"
                                      "1004,127.0.0.5\n"   // silent
                                      "1005,127.0.0.3\n"   // 1001 lives there
                                      "1003,127.0.0.9\n");  // nobody
  // --timeout 100 and --retries 2 must show up in the sentences as "2 attempts of 100 ms". --jobs
  // 2 allows two controllers to be served at once.
  TRun r = Json({"--hosts", hosts, "--jobs", "2", "--timeout", "100", "--retries", "2", "read", "speed[1]"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Err,
            "tavexctl: Controller 1004 listed at 127.0.0.5 did not answer (no answer to 2 attempts of 100 ms).\n"
            "tavexctl: Controller 1001 answered at 127.0.0.3, where 1005 is listed; it was left out.\n"
            "tavexctl: Controller 1003 listed at 127.0.0.9 did not answer (no answer to 2 attempts of 100 ms).\n");
  // Every listed controller, in NAD order; those not served with their error.
  ASSERT_EQ(r.J.at("controllers").size(), 5u) << r.Out;
  // The expected rows in ascending NAD. An empty text means served, with speed[1] read as 200 and
  // no error.
  const std::vector<std::pair<uint64_t, std::string>> order = {
      {1000, ""}, {1002, ""}, {1003, "did not answer (no answer to 2 attempts of 100 ms)"},
      {1004, "did not answer (no answer to 2 attempts of 100 ms)"}, {1005, "answered with NAD 1001"}};
  for (size_t i = 0; i < order.size(); ++i) {
    const json& c = r.J["controllers"][i];
    EXPECT_EQ(c["nad"], order[i].first);
    if (order[i].second.empty()) {
      EXPECT_EQ(c["values"]["speed[1]"], 200);
      EXPECT_EQ(c["error"], nullptr);
    } else {
      EXPECT_EQ(c["values"]["speed[1]"], nullptr);
      EXPECT_EQ(c["error"], order[i].second);
    }
  }
  // Unicast only, nobody unlisted heard anything, and the silent one got
  // exactly the two attempts of one ping.
  size_t silentPings = 0;
  std::vector<double> pingTimes;
  // Each log entry must be unicast and must not be for the unlisted 1009. Entries of the silent
  // 1004 are collected with their times.
  for (const json& e : Log()) {
    EXPECT_FALSE(e.at("broadcast").get<bool>()) << e.dump();
    EXPECT_NE(e.at("nad"), 1009) << e.dump();
    if (e.at("nad") == 1004) {
      EXPECT_EQ(e.at("command"), 16);
      ++silentPings;
      pingTimes.push_back(e.at("t_ms").get<double>());
    }
    // 1001 answered the ping at 1005's address but must get nothing beyond command 16.
    if (e.at("nad") == 1001) {
      EXPECT_EQ(e.at("command"), 16) << "left out, but served";
    }
  }
  EXPECT_EQ(silentPings, 2u);
  // The second attempt followed the first after --timeout, not the default 500 ms.
  ASSERT_EQ(pingTimes.size(), 2u);
  // The gap must be at least about the 100 ms --timeout, with slack below it, and well under the
  // 500 ms default.
  EXPECT_GE(pingTimes[1] - pingTimes[0], 90);
  EXPECT_LT(pingTimes[1] - pingTimes[0], 400);

  // Every controller listed and answering: success.
  const std::string good = WriteFile("good.csv", "nad,ip\n1000,127.0.0.2\n1002,127.0.0.4\n");
  // When each listed controller answers under its listed NAD, the run succeeds and lists exactly
  // those two.
  TRun ok = Json({"--hosts", good, "detect"});
  EXPECT_EQ(ok.Status, 0) << ok.Err;
  EXPECT_EQ(Found(ok.J), (std::vector<std::pair<uint64_t, std::string>>{{1000, "127.0.0.2"}, {1002, "127.0.0.4"}}));
}

TEST_F(Tavexctl, DetectCsvIsAnInventoryAndResultsFollowNadOrder) {
  // The lowest NADs answer last; the listening window is not waited out
  // with --hosts, whatever --listen says.
  StartSim(json::array({Controller(3000, "127.0.0.2"),
                        Controller(2000, "127.0.0.3", {{"faults", {{"delay_ms", 20}}}}),
                        Controller(1000, "127.0.0.4", {{"faults", {{"delay_ms", 40}}}})}));
  // NAD 1000 answers last, after a 40 ms delay, yet the CSV comes out sorted by NAD.
  TRun detect = Ctl({"--format", "csv", "detect"});
  ASSERT_EQ(detect.Status, 0) << detect.Err;
  EXPECT_EQ(detect.Out, "nad,ip\n1000,127.0.0.4\n2000,127.0.0.3\n3000,127.0.0.2\n");
  // The detect CSV is written as-is to a file and used as the --hosts list, so its "nad,ip" form
  // must be accepted as a hosts file.
  const std::string hosts = WriteFile("site.csv", detect.Out);

  const auto t0 = std::chrono::steady_clock::now();
  // --listen 30000 would take 30 s if the window were waited out. The 20 s bound below shows that
  // --hosts does not wait for it.
  TRun r = RunProgram({TAVEXCTL_EXE, "--adapter", "lo", "--listen", "30000", "--hosts", hosts, "--format", "csv",
                       "read", "speed[2]", "offset"});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << "the listening window was waited out";
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The clock runs on, so only the rows' start and end are fixed.
  std::vector<std::string> lines;
  // Splits the output at each '\n'. Each pushed line excludes its newline, and text after the last
  // newline is dropped.
  for (size_t at = 0, nl; (nl = r.Out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.Out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u) << r.Out;
  EXPECT_EQ(lines[0], "nad,ip,rtc,speed[2],offset,error");
  // Each row begins with NAD, IP and the date of the clock, two spaces, and the start of the hour.
  // The rest of the time varies from run to run.
  const char* starts[] = {"1000,127.0.0.4,2026-12-06  09:0", "2000,127.0.0.3,2026-12-06  09:0",
                          "3000,127.0.0.2,2026-12-06  09:0"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i + 1].substr(0, std::strlen(starts[i])), starts[i]) << lines[i + 1];
    // The last eight characters, ",300,-3,", are speed[2], offset and the empty error column.
    EXPECT_EQ(lines[i + 1].substr(lines[i + 1].size() - 8), ",300,-3,") << lines[i + 1];
  }
}

TEST_F(Tavexctl, TheAllocationCacheSavesTheArchivePagesOfLaterRuns) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3")}));
  // Memory pages read per run: the archive's pages only when it is fetched.
  auto pagesOf = [&](const std::vector<std::string>& Args) {
    // Log(33) grows by one entry per memory page the simulator served. The difference before and
    // after a run gives that run's page reads.
    const size_t before = Log(33).size();
    TRun r = Json(Args);
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The second controller in NAD order is 1001, which must read the default 70000 in every run.
    EXPECT_EQ(r.J["controllers"][1]["values"]["hours"], 70000);
    return Log(33).size() - before;
  };
  // cold runs with an empty cache and warm with the files it left. uncached, with --no-cache, must
  // read as many pages as cold did.
  const size_t cold = pagesOf({"read", "hours"});
  const size_t warm = pagesOf({"read", "hours"});
  const size_t uncached = pagesOf({"--no-cache", "read", "hours"});
  EXPECT_LT(warm, cold);
  EXPECT_EQ(uncached, cold);
  // Two files, one per controller, in the user's cache folder.
  size_t files = 0;
  // Counts only regular files in the cache folder under the fixture's Dir.
  for (const auto& f : std::filesystem::directory_iterator(Dir / "cache" / "tavex")) files += f.is_regular_file();
  EXPECT_EQ(files, 2u);
  // The write takes the same road.
  const size_t before = Log(33).size();
  // The write's page count equals warm's, so write uses the same cached allocation data as read.
  TRun w = Json({"--all", "write", "hours=5"});
  EXPECT_EQ(w.Status, 0) << w.Err;
  EXPECT_EQ(Log(33).size() - before, warm);
}

// --- Status ------------------------------------------------------------------------

TEST_F(Tavexctl, StatusShowsEachStepAndFailsOnAnError) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3", {{"has_program", false}})}));
  TRun r = Json({"status"});
  EXPECT_EQ(r.Status, 1);
  // ControllerOf gives a pointer into the JSON for the NAD, and both must be non-null before they
  // are dereferenced.
  const json* good = ControllerOf(r.J, 1000);
  const json* bad = ControllerOf(r.J, 1001);
  ASSERT_TRUE(good && bad) << r.Out;
  // The healthy controller must report "ok" for each of the five steps.
  for (const char* k : {"network", "ping", "program", "alc", "run"}) EXPECT_EQ((*good)[k], "ok") << k;
  EXPECT_EQ((*bad)["network"], "ok");
  EXPECT_EQ((*bad)["ping"], "ok");
  EXPECT_EQ((*bad)["program"], "error");
  EXPECT_EQ((*bad)["alc"], "error");
  // Both failed steps of 1001 are named in one sentence, each with its reason in parentheses.
  EXPECT_EQ(r.Err,
            "tavexctl: Controller 1001 at 127.0.0.3: error in PLC program (no program), ALC file (no allocation "
            "file).\n");

  // Asking only for the healthy controller makes status succeed.
  TRun healthy = Json({"--nad", "1000", "status"});
  EXPECT_EQ(healthy.Status, 0) << healthy.Err;
}

// --- Read --------------------------------------------------------------------------

TEST_F(Tavexctl, ReadGivesTheCellTextsOfEveryTypeAndTheClock) {
  StartSim(json::array({Controller(1000, "127.0.0.2")}));
  // One entry of each kind the default variables offer. "speed" without an index is speed[0], as
  // the duplicate-value case in the bad-inputs test shows.
  TRun r = Json({"read", "setpoint", "speed[2]", "speed", "offset", "hours", "relay"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const json& c = r.J.at("controllers").at(0);
  EXPECT_EQ(c["nad"], 1000);
  EXPECT_EQ(c["ip"], "127.0.0.2");
  EXPECT_EQ(c["error"], nullptr);
  // The values keep their JSON types: 12.5 is a real, and the others are integers.
  EXPECT_EQ(c["values"], (json{{"setpoint", 12.5}, {"speed[2]", 300}, {"speed", 100},
                              {"offset", -3}, {"hours", 70000}, {"relay", 1}}));
  // The simulated clock started at 09:05:03 and runs on.
  EXPECT_EQ(c["rtc"].get<std::string>().substr(0, 17), "2026-12-06  09:05") << c["rtc"];
}

TEST_F(Tavexctl, ReadMarksWhatItCannotFindAndFails) {
  StartSim(json::array({Controller(1000, "127.0.0.2",
                                   {{"variables", json::array({Var("speed", "word", {{"count", 4}}),
                                                               Var("tmp", "word", {{"scope", "local"}})})}})}));
  // speed has four elements, so speed[3] is the last and speed[4] is one past it. "Speed" differs
  // only in case, and tmp is local.
  TRun r = Json({"read", "speed[3]", "speed[4]", "Speed", "tmp"});
  EXPECT_EQ(r.Status, 1);
  const json& c = r.J.at("controllers").at(0);
  // speed[3] exists and reads 0. The other three have null values.
  EXPECT_EQ(c["values"], (json{{"speed[3]", 0}, {"speed[4]", nullptr}, {"Speed", nullptr}, {"tmp", nullptr}}));
  // A program without clock variables gives a null rtc.
  EXPECT_EQ(c["rtc"], nullptr);  // no clock variables: not a failure on its own
  // Only the three unknown entries are reported; the missing clock adds nothing to the sentence.
  EXPECT_EQ(r.Err, "tavexctl: Controller 1000 at 127.0.0.2: no value for speed[4], Speed, tmp (unknown entry).\n");

  // The same controller with a valid entry succeeds, so the missing clock alone does not make the
  // run fail.
  TRun clockOnly = Json({"read", "speed[1]"});
  EXPECT_EQ(clockOnly.Status, 0) << clockOnly.Err;
}

TEST_F(Tavexctl, AFailedVariableReadShowsAQuestionMarkNotAStaleValue) {
  // Everything answers except the variable reads, so the element is linked
  // but its value never came from the controller.
  StartSim(json::array(
      {Controller(1000, "127.0.0.2", {{"faults", {{"drop", 1}, {"only_commands", {51}}}}})}));
  TRun r = Json({"read", "hours"});
  EXPECT_EQ(r.Status, 1);
  const json& c = r.J.at("controllers").at(0);
  // Neither the value nor the clock may be filled from anything but an answer, so both stay null.
  EXPECT_EQ(c["values"]["hours"], nullptr);
  EXPECT_EQ(c["rtc"], nullptr);
  EXPECT_EQ(c["error"], "read: no answer to 3 attempts of 500 ms");
  EXPECT_EQ(r.Err, "tavexctl: Controller 1000 at 127.0.0.2: read: no answer to 3 attempts of 500 ms.\n");
}

TEST_F(Tavexctl, ABadAllocationLineIsThatControllersErrorAndTheOthersAreServed) {
  // NAD 1001's allocation text has an unusable third line, while the controllers on either side
  // have the default one.
  StartSim(json::array({Controller(1000, "127.0.0.2"),
                        Controller(1001, "127.0.0.3",
                                   {{"alc_text", ";CPU Tavex-2 X\r\n0100 0 1 0 2 global word speed\r\n; oops\r\n"}}),
                        Controller(1002, "127.0.0.4")}));
  // Each controller is named by --host, so all three are served even though one of them fails.
  TRun r = Json({"--host", "127.0.0.2", "--host", "127.0.0.3", "--host", "127.0.0.4", "read", "speed"});
  EXPECT_EQ(r.Status, 1);
  ASSERT_EQ(r.J.at("controllers").size(), 3u) << r.Out;
  EXPECT_EQ(r.J["controllers"][0]["values"]["speed"], 100);
  EXPECT_EQ(r.J["controllers"][1]["nad"], 1001);
  EXPECT_EQ(r.J["controllers"][1]["values"]["speed"], nullptr);
  // An entry of a controller that failed as a whole is given the reason "controller error", not an
  // unknown-entry reason.
  EXPECT_EQ(r.J["controllers"][1]["reasons"]["speed"], "controller error");
  EXPECT_EQ(r.J["controllers"][1]["error"], "Error parsing ALC data on line 3: \"; oops\"");
  EXPECT_EQ(r.J["controllers"][2]["values"]["speed"], 100);
  EXPECT_EQ(r.Err, "tavexctl: Controller 1001 at 127.0.0.3: Error parsing ALC data on line 3: \"; oops\".\n");
}

// --- Write -------------------------------------------------------------------------

TEST_F(Tavexctl, WriteSendsTheValuesAndReportsThemReadBack) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3")}));
  // Five values, covering bit, word, int, real and long.
  TRun r = Json({"--all", "write", "setpoint=21.25", "speed[3]=1234", "offset=-300", "hours=-5", "relay=0"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  ASSERT_EQ(r.J.at("controllers").size(), 2u);
  const json want = {{"setpoint", 21.25}, {"speed[3]", 1234}, {"offset", -300},
                     {"hours", -5},       {"relay", 0}};
  for (const auto& c : r.J["controllers"]) {
    EXPECT_EQ(c["values"], want) << c.dump();
    EXPECT_EQ(c["not_written"], json::array());
  }
  // One write per controller with every value (bits, words, longs); no
  // clock written; one read before it (what the journal keeps as "before")
  // and one after.
  for (uint64_t nad : {1000, 1001}) {
    // Writes(nad) lists each write as the names it carried. Each controller must have exactly one
    // write, with the five names in this order.
    EXPECT_EQ(Writes(nad), (std::vector<std::vector<std::string>>{{"relay", "speed[3]", "offset", "setpoint", "hours"}}));
    size_t reads = 0;
    // Entries logged under command 51 for this NAD, counted as its reads.
    for (const json& e : Log(51)) reads += e.at("nad") == nad;
    EXPECT_EQ(reads, 2u);
  }
  // Raw values in the order relay, speed[3], offset, setpoint, hours. -300 as a 16-bit int is
  // 65536 − 300 = 65236 = 0xFED4. 21.25 = 1.328125 × 2^4 gives the biased exponent 131 and the
  // single 0x41AA0000. -5 as 32 bits is 0xFFFFFFFB.
  for (const json& e : Log(52)) EXPECT_EQ(e["values"], json({0, 1234, 0xFED4, 0x41AA0000, 0xFFFFFFFB})) << e.dump();

  // A fresh read of 1001 shows what the write put there.
  TRun back = Json({"--nad", "1001", "read", "setpoint", "speed[3]", "offset", "hours", "relay"});
  EXPECT_EQ(back.Status, 0) << back.Err;
  EXPECT_EQ(back.J["controllers"][0]["values"],
            (json{{"setpoint", 21.25}, {"speed[3]", 1234}, {"offset", -300}, {"hours", -5}, {"relay", 0}}));
}

TEST_F(Tavexctl, ARejectedValueWritesNothingAndFails) {
  StartSim(json::array({Controller(1000, "127.0.0.2")}));
  struct TCase {
    std::string Arg, Entry, Sentence;
  };
  // 70000 is above the word maximum 65535, and 256 is above the bit maximum 255. "1e3" is refused
  // for an int in exponent form even though 1000 is in range.
  const std::vector<TCase> cases = {
      {"speed[2]=70000", "speed[2]", "\"70000\" is not a valid word value for speed[2]; nothing was written to it."},
      {"relay=256", "relay", "\"256\" is not a valid bit value for relay; nothing was written to it."},
      {"offset=1e3", "offset", "\"1e3\" is not a valid int value for offset; nothing was written to it."},
  };
  for (const auto& c : cases) {
    TRun r = Json({"--all", "write", c.Arg});
    EXPECT_EQ(r.Status, 1) << c.Arg;
    EXPECT_EQ(r.Err, "tavexctl: Controller 1000 at 127.0.0.2: " + c.Sentence + "\n");
    // The rejected entry is the only one listed as not written.
    EXPECT_EQ(r.J["controllers"][0]["not_written"], json::array({c.Entry}));
  }
  // A fresh record never read these elements: nothing of them was written.
  EXPECT_TRUE(Writes(1000).empty());
  // The read shows the defaults 300, 1 and -3, unchanged by the three refused runs.
  TRun back = Json({"read", "speed[2]", "relay", "offset"});
  EXPECT_EQ(back.J["controllers"][0]["values"], (json{{"speed[2]", 300}, {"relay", 1}, {"offset", -3}}));
}

TEST_F(Tavexctl, AValueThatDoesNotReadBackAsWrittenIsAFailure) {
  // ignore_writes makes the controller take writes but keep its values.
  StartSim(json::array({Controller(1000, "127.0.0.2", {{"faults", {{"ignore_writes", true}}}})}));
  TRun r = Json({"--all", "write", "hours=5"});
  EXPECT_EQ(r.Status, 1);
  // JSON reports what was read back after the write, 70000, not the 5 that was sent.
  EXPECT_EQ(r.J["controllers"][0]["values"]["hours"], 70000);
  EXPECT_EQ(r.Err, "tavexctl: Controller 1000 at 127.0.0.2: hours reads back 70000 after writing 5.\n");
}

TEST_F(Tavexctl, SyncClockWritesTheClockInOneWriteWithTheRequestFlag) {
  StartSim(json::array({Controller(1000, "127.0.0.2")}));
  // before and after bracket the run, so the clock fields can be checked against the local time at
  // either end.
  const std::time_t before = std::time(nullptr);
  TRun r = Json({"--sync-clock", "--all", "write", "speed=7"});
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(r.Status, 0) << r.Err;
  const auto writes = Writes(1000);
  // Two writes: the entry first, then the clock by itself.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], std::vector<std::string>{"speed[0]"});
  // The clock names are compared as a set, so their order in the write is not checked.
  const std::set<std::string> clock(writes[1].begin(), writes[1].end());
  EXPECT_EQ(clock, (std::set<std::string>{"rtc_year", "rtc_month", "rtc_date", "rtc_hour", "rtc_min", "rtc_sec",
                                          "rtc_weekday", "rtc_write_req"}));
  // The last write logged is the clock write, and the simulator attached a clock_set report to it.
  const json last = Log(52).back();
  ASSERT_TRUE(last.contains("clock_set")) << last.dump();
  EXPECT_TRUE(last["clock_set"]["applied"].get<bool>());
  // The local time of the write, and the clock read back shows it.
  std::tm lo{}, hi{};
  localtime_r(&before, &lo);
  localtime_r(&after, &hi);
  const int year = last["clock_set"]["year"], month = last["clock_set"]["month"], day = last["clock_set"]["date"];
  // Each field may match either end of the run, so a run that crosses midnight or a year boundary
  // still passes.
  EXPECT_TRUE(year == lo.tm_year + 1900 || year == hi.tm_year + 1900);
  EXPECT_TRUE(month == lo.tm_mon + 1 || month == hi.tm_mon + 1);
  EXPECT_TRUE(day == lo.tm_mday || day == hi.tm_mday);
  const int weekday = last["clock_set"]["weekday"];
  EXPECT_TRUE(weekday == lo.tm_wday || weekday == hi.tm_wday);
  char date[16];
  // %.4d and %.2d pad with zeros, giving the ten-character year-month-day text that the rtc must
  // begin with.
  std::snprintf(date, sizeof date, "%.4d-%.2d-%.2d", year, month, day);
  EXPECT_EQ(r.J["controllers"][0]["rtc"].get<std::string>().substr(0, 10), date);

  // Without --sync-clock the clock is only read.
  TRun plain = Json({"--all", "write", "speed=8"});
  EXPECT_EQ(plain.Status, 0) << plain.Err;
  // The run without --sync-clock adds a third write with only speed[0] and no clock fields.
  EXPECT_EQ(Writes(1000).size(), 3u);
  EXPECT_EQ(Writes(1000).back(), std::vector<std::string>{"speed[0]"});
}

TEST_F(Tavexctl, SyncClockFailsWhenTheControllerLacksClockVariables) {
  // The controller's only variable is speed, so none of the clock variables exist.
  StartSim(json::array(
      {Controller(1000, "127.0.0.2", {{"variables", json::array({Var("speed", "word", {{"value", 1}})})}})}));
  TRun r = Json({"--sync-clock", "--all", "write", "speed=2"});
  EXPECT_EQ(r.Status, 1);
  // The entry is still written and reads back 2. The clock failure alone makes the status 1.
  EXPECT_EQ(r.J["controllers"][0]["values"]["speed"], 2);
  EXPECT_EQ(r.Err,
            "tavexctl: Controller 1000 at 127.0.0.2: its clock was not set: the program has no rtc_year, "
            "rtc_month, rtc_date, rtc_hour, rtc_min, rtc_sec, rtc_weekday, rtc_write_req.\n");
  EXPECT_EQ(r.J["controllers"][0]["clock"], "not set");
  EXPECT_NE(r.J["controllers"][0]["error"], nullptr);
}

TEST_F(Tavexctl, WriteFromCsvGivesEachControllerOnlyItsRows) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3"), Controller(1002, "127.0.0.4")}));
  // CR LF line ends, quoted fields and spaces around " setpoint ". All must be taken, and the
  // spaces are trimmed from the entry.
  const std::string file = WriteFile("values.csv",
                                     "nad,entry,value\r\n"
                                     "1000,speed[1],11\r\n"
                                     "1001,\"speed[2]\",\"22\"\r\n"
                                     "1000, setpoint ,\"1.5\"\r\n");
  TRun r = Json({"write", "--from", file});
  EXPECT_EQ(r.Status, 0) << r.Err;
  // 1002 has no rows, so it is not in the output at all.
  ASSERT_EQ(r.J.at("controllers").size(), 2u);  // 1002 has no rows
  EXPECT_EQ((*ControllerOf(r.J, 1000))["values"], (json{{"speed[1]", 11}, {"setpoint", 1.5}}));
  EXPECT_EQ((*ControllerOf(r.J, 1001))["values"], (json{{"speed[2]", 22}}));
  EXPECT_EQ(Writes(1000), (std::vector<std::vector<std::string>>{{"speed[1]", "setpoint"}}));
  EXPECT_EQ(Writes(1001), (std::vector<std::vector<std::string>>{{"speed[2]"}}));
  EXPECT_TRUE(Writes(1002).empty());
  // 1002 appears in the log only through the broadcast.
  for (const json& e : Log()) EXPECT_TRUE(e["nad"] != 1002 || e["broadcast"].get<bool>()) << e.dump();

  // A NAD in the file that did not answer fails; the others are still written.
  const std::string missing = WriteFile("missing.csv", "1001,speed[2],23\n1005,speed,1\n");
  TRun m = Json({"write", "--from", missing});
  EXPECT_EQ(m.Status, 1);
  EXPECT_EQ((*ControllerOf(m.J, 1001))["values"], (json{{"speed[2]", 23}}));
  // 1001 was still written even though 1005 is missing.
  EXPECT_EQ(m.Err, "tavexctl: Controller 1005 named in \"" + missing +
                       "\" did not answer; nothing was written to it.\n");
}

// --- Inputs checked before anything is written ---------------------------------------

// Each bad input: the exit status, a fragment of the message, and from the
// simulator's log what was written (nothing, or exactly what was asked).
TEST_F(Tavexctl, BadInputsAreRefusedBeforeAnythingIsWritten) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3")}));
  const std::string bom = WriteFile("bom.csv", "\xEF\xBB\xBFnad,entry,value\r\n1000,speed[1],11\r\n");
  const std::string semi = WriteFile("semi.csv", "nad;entry;value\n1000;setpoint;\"1.5\"\n1001;speed[2];22\n");
  const std::string empty = WriteFile("empty.csv", "nad,entry,value\n1000,speed[1],\n");
  const std::string twice = WriteFile("twice.csv", "nad,entry,value\n1000,speed[1],1\n1001,speed[1],2\n1000,speed[01],3\n");
  const std::string unknown = WriteFile("unknown.csv", "nad,entry,value\n1000,speed[1],?\n");
  const std::string comma = WriteFile("comma.csv", "nad,entry,value\n1000,setpoint,\"1,5\"\n");
  struct TCase {
    std::vector<std::string> Args;
    int Status;
    std::string Fragment;  // of stderr
    // The writes each case must add, per NAD. A NAD without a key must get none.
    std::map<uint64_t, std::vector<std::vector<std::string>>> Written;  // new writes per NAD
  };
  // Status 1 marks refusals that need the controller's own allocation, such as an unknown name or
  // an out-of-range value. Status 2 marks input refused before any controller is asked.
  const std::vector<TCase> cases = {
      // a value the type rejects, with a good one: nothing written, both rejects named
      {{"--nad", "1000", "write", "speed[2]=70000", "offset=3", "nosuch=1", "relay=-1"}, 1,
       "\"70000\" is not a valid word value for speed[2]; nosuch names no variable; \"-1\" is not a valid bit "
       "value for relay; nothing was written to it.", {}},
      {{"--all", "write", "speed[2]=1e3", "offset=1e5"}, 1, "\"1e5\" is not a valid int value for offset", {}},
      {{"write", "speed[2]=nan"}, 2, "Argument \"speed[2]=nan\": \"nan\" for speed[2] is not a number", {}},
      {{"write", "setpoint=1,5"}, 2, "\"1,5\" for setpoint is not a number", {}},
      {{"write", "speed[2]= 5"}, 2, "\" 5\" for speed[2] is not a number", {}},
      // an entry that names nothing is the controller's to refuse
      {{"--nad", "1000", "write", "speed[x]=5"}, 1,
       "Controller 1000 at 127.0.0.2: speed[x] names no variable; nothing was written to it.", {}},
      {{"write", "speed=5", "speed[0]=6"}, 2, "Arguments \"speed=5\" and \"speed[0]=6\" both give a value for speed[0]", {}},
      {{"write", "speed[1]="}, 2, "Argument \"speed[1]=\" has no value for speed[1].", {}},
      {{"write", "--from", empty}, 2, "Line 2 of \"" + empty + "\" has no value for speed[1].", {}},
      {{"write", "--from", twice}, 2, "Lines 2 and 4 of \"" + twice + "\" both give a value for speed[01] of controller 1000.", {}},
      {{"write", "--from", unknown}, 2, "the value of speed[1] is \"?\" (it could not be read when it was saved)", {}},
      {{"write", "--from", comma}, 2, "\"1,5\" for setpoint is not a number", {}},
      // options after the command, one value each; a second command word
      {{"write", "--nad", "1000", "speed[1]=5"}, 0, "", {{1000, {{"speed[1]"}}}}},
      {{"detect", "status"}, 2, "Give one command, not detect and status", {}},
      {{"read", "--host", "127.0.0.2", "speed[1]"}, 0, "", {}},
      {{"--direct", "--host", "127.0.0.2", "detect"}, 2, "--direct cannot go with --host", {}},
      {{"--format", "rows", "detect"}, 2, "--format rows only goes with read", {}},
      // a byte-order mark, CR LF, and a semicolon file as spreadsheets save them
      {{"write", "--from", bom}, 0, "", {{1000, {{"speed[1]"}}}}},
      {{"write", "--from", semi}, 0, "", {{1000, {{"setpoint"}}}, {1001, {{"speed[2]"}}}}},
      {{"--all", "write", "--dry-run", "speed[3]=9", "relay=256"}, 1, "nothing would be written to it.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    // Write counts before the run, so only the writes this case added are compared.
    const size_t w0 = Writes(1000).size(), w1 = Writes(1001).size();
    TRun r = Ctl(c.Args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    if (c.Fragment.empty())
      EXPECT_EQ(r.Err, "");
    else
      EXPECT_NE(r.Err.find(c.Fragment), std::string::npos) << r.Err;
    for (const auto& [nad, before] : {std::pair<uint64_t, size_t>{1000, w0}, {1001, w1}}) {
      auto all = Writes(nad);
      // The writes appended since the snapshot, converted to a signed offset for the iterator
      // arithmetic.
      const std::vector<std::vector<std::string>> fresh(all.begin() + static_cast<long>(before), all.end());
      const auto it = c.Written.find(nad);
      EXPECT_EQ(fresh, it == c.Written.end() ? std::vector<std::vector<std::string>>{} : it->second) << nad;
    }
  }
}

TEST_F(Tavexctl, JsonKeepsTypesAndListsEveryEntryNotWritten) {
  StartSim(json::array({Controller(1000, "127.0.0.2")}));
  // Three entries, each not written for a different reason: an unknown name, a value out of range,
  // and a valid value.
  TRun r = Json({"--all", "write", "nosuch=1", "speed[1]=70000", "hours=5"});
  EXPECT_EQ(r.Status, 1);
  const json& c = r.J.at("controllers").at(0);
  EXPECT_EQ(c["not_written"], json({"nosuch", "speed[1]", "hours"}));
  // speed[1] and hours show their current 200 and 70000, since nothing was written. nosuch has no
  // value at all.
  EXPECT_EQ(c["values"], (json{{"nosuch", nullptr}, {"speed[1]", 200}, {"hours", 70000}}));
  // hours is valid on its own but is held back because others in the same request were rejected.
  EXPECT_EQ(c["reasons"], (json{{"nosuch", "unknown entry"}, {"speed[1]", "rejected value"}, {"hours", "held back"}}));
  EXPECT_EQ(c["error"], nullptr);
  EXPECT_TRUE(Writes(1000).empty());
  TRun ok = Json({"read", "setpoint"});
  // The real setpoint stays a floating-point number in the JSON output.
  EXPECT_TRUE(ok.J["controllers"][0]["values"]["setpoint"].is_number_float());
}

TEST_F(Tavexctl, SavedRowsRestoreTheValues) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3")}));
  const std::vector<std::string> entries = {"setpoint", "speed[1]", "offset", "hours", "relay"};
  std::vector<std::string> read = {"--format", "rows", "read"};
  read.insert(read.end(), entries.begin(), entries.end());
  TRun saved = Ctl(read);
  ASSERT_EQ(saved.Status, 0) << saved.Err;
  // The rows header "nad,entry,value\n" is sixteen characters.
  EXPECT_EQ(saved.Out.substr(0, 16), "nad,entry,value\n");
  EXPECT_NE(saved.Out.find("1001,setpoint,12.5\n"), std::string::npos) << saved.Out;
  // Rows output carries no rtc, so a restore never writes the clock.
  EXPECT_EQ(saved.Out.find("rtc"), std::string::npos);
  const std::string file = WriteFile("saved.csv", saved.Out);

  // Change everything, then restore from the file.
  TRun changed = Ctl({"--all", "write", "setpoint=1", "speed[1]=2", "offset=3", "hours=4", "relay=0"});
  ASSERT_EQ(changed.Status, 0) << changed.Err;
  TRun restored = Ctl({"write", "--from", file});
  EXPECT_EQ(restored.Status, 0) << restored.Err;
  TRun again = Ctl(read);
  // The read after the restore prints exactly the saved text, for both controllers.
  EXPECT_EQ(again.Out, saved.Out);

  // A value that could not be read is saved as "?", and refused on restore.
  TRun partial = Ctl({"--format", "rows", "read", "speed[1]", "nosuch"});
  EXPECT_EQ(partial.Status, 1);
  // An unreadable value is saved as "?".
  EXPECT_NE(partial.Out.find("1000,nosuch,?\n"), std::string::npos);
  const size_t before = Writes(1000).size();
  TRun refused = Ctl({"write", "--from", WriteFile("partial.csv", partial.Out)});
  // The "?" is refused as input with status 2, and the write count of 1000 is unchanged.
  EXPECT_EQ(refused.Status, 2);
  EXPECT_NE(refused.Err.find("the value of nosuch is \"?\""), std::string::npos) << refused.Err;
  EXPECT_EQ(Writes(1000).size(), before);
}

// --- Values at the limits of their types ------------------------------------------

// Every type at its limits, and reals that single precision holds only
// approximately: the bits the controller holds, and the text every output
// shows for them.
struct TLimit {
  // Variable name given to the simulator and used as the entry in every read and write.
  const char* Name;
  const char* Type;
  uint32_t Raw;  // as the wire carries it (1, 2 or 4 bytes)
  // The text each output format must print for Raw.
  const char* Text;
};

// Built once, on first call, and shared by every use in this file.
const std::vector<TLimit>& Limits() {
  static const std::vector<TLimit> l = {
      {"b_lo", "bit", 0, "0"},
      {"b_hi", "bit", 255, "255"},
      {"w_lo", "word", 0, "0"},
      {"w_hi", "word", 65535, "65535"},
      {"i_lo", "int", 0x8000, "-32768"},
      {"i_hi", "int", 0x7FFF, "32767"},
      {"l_lo", "long", 0x80000000, "-2147483648"},
      {"l_hi", "long", 0x7FFFFFFF, "2147483647"},
      {"r_max", "real", 0x7F7FFFFF, "3.4028235E38"},
      {"r_nmax", "real", 0xFF7FFFFF, "-3.4028235E38"},
      {"r_norm", "real", 0x00800000, "1.1754944E-38"},
      {"r_sub", "real", 0x00400000, "5.877472E-39"},
      {"r_tiny", "real", 0x00000001, "1E-45"},
      {"r_negz", "real", 0x80000000, "-0"},
      {"r_18", "real", 0x3FE66666, "1.8"},
      {"r_201", "real", 0x41A0CCCD, "20.1"},
      // Its shortest text read as a double rounds, as a single, to the
      // neighbour: JSON must not give a double reader that text.
      {"r_odd", "real", 0x15AE43FD, "7.038531E-26"},
  };
  return l;
}

// memcpy reinterprets the 32 bits as a float without an aliasing cast.
float SingleOf(uint32_t Raw) {
  float f;
  std::memcpy(&f, &Raw, sizeof f);
  return f;
}

// The reverse of SingleOf: the float's 32 bits as an integer.
uint32_t BitsOf(float F) {
  uint32_t b;
  std::memcpy(&b, &F, sizeof b);
  return b;
}

// The limits' variables, holding their values (or, Fresh, all zero).
json LimitVariables(bool Fresh) {
  // With Fresh each value is 0. Otherwise the raw bits are turned into the typed value the
  // simulator takes: 0x8000 for i_lo becomes int16 -32768, and a real becomes the single widened
  // to double.
  json a = json::array();
  for (const TLimit& l : Limits()) {
    json value = 0;
    if (!Fresh) {
      const std::string type = l.Type;
      if (type == "real") value = static_cast<double>(SingleOf(l.Raw));
      else if (type == "int") value = static_cast<int16_t>(l.Raw);
      else if (type == "long") value = static_cast<int32_t>(l.Raw);
      else value = l.Raw;
    }
    a.push_back(Var(l.Name, l.Type, {{"value", value}}));
  }
  return a;
}

// What the simulator's log shows was written to each name, over all writes.
std::map<std::string, uint32_t> WrittenRaw(const std::vector<json>& Writes) {
  std::map<std::string, uint32_t> out;
  // Pairs each name of a write with its raw value. A name written more than once keeps the value
  // of the last write.
  for (const json& w : Writes)
    for (size_t i = 0; i < w.at("names").size(); ++i)
      out[w["names"][i].get<std::string>()] = w.at("values")[i].get<uint32_t>();
  return out;
}

// Whatever a read prints (table, CSV, JSON, rows) is taken back by write,
// from a saved file and as ENTRY=VALUE, and writes the very bits the
// controller held.
TEST_F(Tavexctl, EveryTypesLimitsAsPrintedAreWrittenBackBitForBit) {
  std::vector<std::string> names;
  std::map<std::string, uint32_t> want;
  // Every limit's text is appended after a comma. The comma after the IP then gives an empty rtc
  // field, and the "," added afterwards gives the empty error column.
  std::string csvLine = "1000,127.0.0.2,";
  for (const TLimit& l : Limits()) {
    names.push_back(l.Name);
    want[l.Name] = l.Raw;
    csvLine += std::string(",") + l.Text;
  }
  csvLine += ",\n";
  // Appends every limit name to the given arguments.
  auto with = [&](std::vector<std::string> Args) {
    Args.insert(Args.end(), names.begin(), names.end());
    return Args;
  };
  StartSim(json::array({Controller(1000, "127.0.0.2", {{"variables", LimitVariables(false)}})}));

  const TRun saved = Ctl(with({"--format", "rows", "read"}));
  ASSERT_EQ(saved.Status, 0) << saved.Err;
  // Each saved row is "1000,NAME,TEXT" on a line of its own.
  for (const TLimit& l : Limits())
    EXPECT_NE(saved.Out.find(std::string("\n1000,") + l.Name + "," + l.Text + "\n"), std::string::npos)
        << l.Name << "\n" << saved.Out;

  const TRun csv = Ctl(with({"--format", "csv", "read"}));
  EXPECT_EQ(csv.Status, 0) << csv.Err;
  // Everything after the CSV header must be exactly the one expected line.
  EXPECT_EQ(csv.Out.substr(csv.Out.find('\n') + 1), csvLine);

  const TRun table = Ctl(with({"read"}));
  EXPECT_EQ(table.Status, 0) << table.Err;
  // The table row after the header, split on whitespace. The empty RTC gives no token.
  std::istringstream row(table.Out.substr(table.Out.find('\n') + 1));
  std::vector<std::string> cells;
  for (std::string cell; row >> cell;) cells.push_back(cell);
  // No., NAD and IP come before the values, so there are three cells plus one per limit.
  ASSERT_EQ(cells.size(), 4 + Limits().size() - 1) << table.Out;  // No., NAD, IP; the RTC is empty
  for (size_t k = 0; k < Limits().size(); ++k) EXPECT_EQ(cells[3 + k], Limits()[k].Text);

  // JSON: each number, as printed, reads back (as a double or a single) to
  // the very single, the sign of -0 included; and its text is the
  // shortest one.
  const TRun js = Json(with({"read"}));
  EXPECT_EQ(js.Status, 0) << js.Err;
  std::vector<std::string> jsonArgs = {"--all", "write"};
  for (const TLimit& l : Limits()) {
    SCOPED_TRACE(l.Name);
    const json& v = js.J["controllers"][0]["values"][l.Name];
    ASSERT_TRUE(v.is_number());
    if (std::string(l.Type) == "real") {
      // A real must reach the exact single bits, including the sign of -0, when its JSON double is
      // narrowed to float.
      EXPECT_EQ(BitsOf(static_cast<float>(v.get<double>())), l.Raw);
    } else {
      // Integers are compared within the type's width. For i_lo, -32768 as uint32 is 0xFFFF8000,
      // and masking with 0xFFFF gives 0x8000.
      const uint32_t mask = std::string(l.Type) == "long" ? ~0u : (std::string(l.Type) == "bit" ? 0xFFu : 0xFFFFu);
      EXPECT_EQ(static_cast<uint32_t>(v.get<int64_t>()) & mask, l.Raw);
    }
    // The number's raw text is found in the JSON output after "NAME": and runs to the next comma,
    // newline or closing brace.
    const std::string key = std::string("\"") + l.Name + "\": ";
    const size_t at = js.Out.find(key);
    ASSERT_NE(at, std::string::npos);
    const size_t from = at + key.size();
    const std::string number = js.Out.substr(from, js.Out.find_first_of(",\n}", from) - from);
    float back = 0;
    // from_chars parses the text straight into a float, so the check covers a reader that reads
    // singles as well as one that reads doubles.
    ASSERT_EQ(std::from_chars(number.data(), number.data() + number.size(), back).ec, std::errc()) << number;
    // For reals the text must give the raw bits. For integers it must give the same float as the
    // integer value.
    EXPECT_EQ(BitsOf(back), std::string(l.Type) == "real" ? l.Raw : BitsOf(static_cast<float>(v.get<double>())));
    // The JSON texts become ENTRY=VALUE arguments for the second restore.
    jsonArgs.push_back(std::string(l.Name) + "=" + number);
  }
  // 1.8 is printed as its shortest text, not as the longer double expansion of the single.
  EXPECT_NE(js.Out.find("\"r_18\": 1.8,"), std::string::npos) << js.Out;
  EXPECT_NE(js.Out.find("\"r_negz\": -0.0,"), std::string::npos) << js.Out;

  // The saved rows, to a controller that holds zeros everywhere.
  const std::string file = WriteFile("saved.csv", saved.Out);
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "write --from the saved rows" : "write ENTRY=VALUE with the JSON numbers");
    // Restarted with every limit variable at zero, so each restore must bring all of them back.
    StopSim();
    StartSim(json::array({Controller(1000, "127.0.0.2", {{"variables", LimitVariables(true)}})}));
    const TRun restored = fromFile ? Ctl({"write", "--from", file}) : Ctl(jsonArgs);
    EXPECT_EQ(restored.Status, 0) << restored.Err;
    EXPECT_EQ(restored.Err, "");
    // Every limit was written with exactly its raw bits.
    EXPECT_EQ(WrittenRaw(Log(52)), want);
    // Reading the restored controller gives the same rows text as the first read.
    EXPECT_EQ(Ctl(with({"--format", "rows", "read"})).Out, saved.Out);
  }
}

TEST_F(Tavexctl, ARealIsTakenWhenItRoundsToAFiniteSingleAndRefusedNamingTheLimitOtherwise) {
  StartSim(json::array({Controller(1000, "127.0.0.2")}));
  // Above the largest single but rounding to it (with the smallest long);
  // the smallest subnormal as a short text; a value above 3.4E38 that a
  // single still holds.
  TRun ok = Json({"--all", "write", "setpoint=3.40282346638529E38", "hours=-2147483648"});
  EXPECT_EQ(ok.Status, 0) << ok.Err;
  TRun tiny = Json({"--all", "write", "setpoint=1.4e-45"});
  EXPECT_EQ(tiny.Status, 0) << tiny.Err;
  TRun near = Json({"--all", "write", "setpoint=3.402e38"});
  EXPECT_EQ(near.Status, 0) << near.Err;
  // One write per successful run, three in all.
  const auto writes = Log(52);
  ASSERT_EQ(writes.size(), 3u);
  // setpoint then hours: 0x7F7FFFFF is the largest finite single, and 0x80000000 is the smallest
  // long.
  EXPECT_EQ(writes[0]["values"], json({0x7F7FFFFF, 0x80000000}));
  // The smallest subnormal, the Raw of r_tiny in the limits table.
  EXPECT_EQ(writes[1]["values"], json({0x00000001}));
  EXPECT_EQ(writes[2]["values"], json({0x7F7FF023}));
  // JSON gives back the text that was written for this value.
  EXPECT_EQ(near.J["controllers"][0]["values"]["setpoint"], 3.402e38);

  struct TCase {
    const char* Arg;
    const char* Why;
  } cases[] = {
      {"setpoint=7e-46", "not 0, but nearer 0 than the smallest real, 1E-45"},  // would be written as 0
      {"setpoint=-1e-50", "not 0, but nearer 0 than the smallest real, 1E-45"},
      {"setpoint=1e39", "beyond the largest real, 3.4028235E38"},
      {"setpoint=3.4028236E38", "beyond the largest real, 3.4028235E38"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arg);
    TRun r = Json({"--all", "write", c.Arg});
    EXPECT_EQ(r.Status, 1);
    // c.Arg + 9 skips "setpoint=", which is nine characters, so the message quotes only the value.
    EXPECT_EQ(r.Err, std::string("tavexctl: Controller 1000 at 127.0.0.2: \"") + (c.Arg + 9) +
                         "\" is not a valid real value for setpoint (" + c.Why + "); nothing was written to it.\n");
    EXPECT_EQ(r.J["controllers"][0]["reasons"]["setpoint"], "rejected value");
  }
  // Still three writes: none of the refused values reached the controller.
  EXPECT_EQ(Log(52).size(), 3u);  // nothing more was written
}

// A timer or counter is never read: "?" (null in JSON) with its type as the
// reason, never a 0 the controller does not hold; and a value for it is
// refused, nothing of the controller's row written.
TEST_F(Tavexctl, TimersAndCountersAreNeitherShownAsValuesNorWritten) {
  // The default variables, with t_delay given a value that must never be shown.
  json vars = Variables();
  for (auto& v : vars)
    if (v["name"] == "t_delay") v["value"] = 1234;
  // A counter also holds 1234, which likewise must never appear.
  vars.push_back(Var("c_parts", "counter", {{"value", 1234}}));
  StartSim(json::array({Controller(1000, "127.0.0.2", {{"variables", vars}})}));

  TRun r = Json({"read", "t_delay", "speed[1]", "c_parts"});
  EXPECT_EQ(r.Status, 1);
  const json& c = r.J.at("controllers").at(0);
  // Both the timer and the counter read as null beside the served speed[1].
  EXPECT_EQ(c["values"], (json{{"t_delay", nullptr}, {"speed[1]", 200}, {"c_parts", nullptr}}));
  EXPECT_EQ(c["reasons"], (json{{"t_delay", "not transferred (timer)"}, {"c_parts", "not transferred (counter)"}}));
  EXPECT_EQ(r.Err, "tavexctl: Controller 1000 at 127.0.0.2: no value for t_delay (timer), c_parts (counter): "
                   "variables of those types are not transferred.\n");
  TRun rows = Ctl({"--format", "rows", "read", "t_delay", "speed[1]"});
  EXPECT_NE(rows.Out.find("\n1000,t_delay,?\n"), std::string::npos) << rows.Out;
  TRun csv = Ctl({"--format", "csv", "read", "t_delay"});
  // The CSV row has NAD, IP and the clock date, followed by the timer's cell.
  EXPECT_NE(csv.Out.find("\n1000,127.0.0.2,2026-12-06  09:"), std::string::npos) << csv.Out;
  // The last four characters are the timer's "?" and the empty error column.
  EXPECT_EQ(csv.Out.substr(csv.Out.size() - 4), ",?,\n") << csv.Out;
  TRun table = Ctl({"read", "t_delay"});
  EXPECT_EQ(table.Out.substr(table.Out.size() - 2), "?\n") << table.Out;
  // The table shows "?" at the end and no " 0" for the timer.
  EXPECT_EQ(table.Out.find(" 0\n"), std::string::npos) << table.Out;

  // A timer alongside a valid speed[1]: the refusal holds back the whole row, so neither is
  // written.
  TRun w = Json({"--all", "write", "t_delay=5", "speed[1]=7"});
  EXPECT_EQ(w.Status, 1);
  EXPECT_EQ(w.Err, "tavexctl: Controller 1000 at 127.0.0.2: \"5\" is not a valid timer value for t_delay "
                   "(timer variables are not transferred); nothing was written to it.\n");
  const json& wc = w.J.at("controllers").at(0);
  EXPECT_EQ(wc["reasons"], (json{{"t_delay", "not transferred (timer)"}, {"speed[1]", "held back"}}));
  EXPECT_EQ(wc["values"]["t_delay"], nullptr);
  EXPECT_EQ(wc["not_written"], json({"t_delay", "speed[1]"}));

  // The dry run's entry for the counter has no current value and gives the type as its reason.
  TRun dry = Json({"--all", "write", "--dry-run", "c_parts=1"});
  EXPECT_EQ(dry.Status, 1);
  const json& e = dry.J.at("controllers").at(0).at("entries").at(0);
  EXPECT_EQ(e["current"], nullptr);
  EXPECT_EQ(e["reason"], "not transferred (counter)");
  // None of the runs above wrote anything.
  EXPECT_TRUE(Writes(1000).empty());
}

TEST_F(Tavexctl, OutputThatCannotBeWrittenIsAFailure) {
  StartSim(json::array({Controller(1000, "127.0.0.2")}));
  // Writing to /dev/full fails with ENOSPC, which must be reported with status 1.
  TRun full = RunProgram({"/bin/sh", "-c", std::string(TAVEXCTL_EXE) + " --adapter lo --listen 200 read speed > /dev/full"});
  EXPECT_EQ(full.Status, 1);
  EXPECT_NE(full.Err.find("Cannot write the output: No space left on device."), std::string::npos) << full.Err;
  // >&- closes the shell's descriptor 1 before tavexctl starts, so it has no standard output.
  TRun closed = RunProgram({"/bin/sh", "-c", std::string(TAVEXCTL_EXE) + " --adapter lo --listen 200 read speed >&-"});
  EXPECT_EQ(closed.Status, 1);
  EXPECT_NE(closed.Err.find("Cannot write the output: standard output is closed."), std::string::npos) << closed.Err;
}

TEST_F(Tavexctl, SyncClockOnAClockThatCannotHoldItsValuesFailsAndSendsNoRequestFlag) {
  // rtc_month is retyped as a timer, a type that is not transferred, so the clock cannot be
  // written as a whole.
  json vars = Variables();
  for (auto& v : vars)
    if (v["name"] == "rtc_month") v["type"] = "timer";
  StartSim(json::array({Controller(1000, "127.0.0.2", {{"variables", vars}})}));
  // The entry write goes ahead while the clock write is refused, and the status is 1.
  TRun r = Json({"--all", "write", "--sync-clock", "speed=7"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Err.find("its clock was not set: rtc_month does not take the value written, so no clock field was "
                       "written."), std::string::npos) << r.Err;
  // All clock fields or none: the controller must not get a mix of old and new.
  for (const auto& w : Writes(1000))
    for (const auto& name : w) EXPECT_NE(name.rfind("rtc_", 0), 0u) << name;
  // The JSON reports the clock as not set, with an error.
  EXPECT_EQ(r.J["controllers"][0]["clock"], "not set");
  EXPECT_NE(r.J["controllers"][0]["error"], nullptr);

  // The clock command reads, and sets with --sync (read back within 2 s).
  TRun healthy;
  // A fresh simulator with the default variables for the clock command.
  StopSim();
  StartSim(json::array({Controller(1000, "127.0.0.2")}));
  // Without --sync, clock only reads, and the date is the simulator's.
  TRun clock = Json({"clock"});
  EXPECT_EQ(clock.Status, 0) << clock.Err;
  EXPECT_EQ(clock.J["controllers"][0]["rtc"].get<std::string>().substr(0, 10), "2026-12-06");
  // With --sync --utc, the clock read back must carry this machine's current UTC year.
  TRun sync = Json({"clock", "--sync", "--utc"});
  EXPECT_EQ(sync.Status, 0) << sync.Err;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  EXPECT_EQ(sync.J["controllers"][0]["rtc"].get<std::string>().substr(0, 4), std::to_string(utc.tm_year + 1900));
}

TEST_F(Tavexctl, EnvironmentStandsInForOptionsAndLosesToThem) {
  StartSim(json::array({Controller(1000, "127.0.0.2", {{"password", "s3cret"}})}));
  // The password is set in this test's own environment. The run below succeeds only if tavexctl
  // takes it from there.
  setenv("TAVEX_PASSWORD", "s3cret", 1);
  TRun env = RunProgram({TAVEXCTL_EXE, "--adapter", "lo", "--listen", "200", "detect"});
  EXPECT_EQ(env.Status, 0) << env.Err;
  // --password overrides the environment's password; the wrong guess makes no controller answer
  // and the status 1.
  TRun option = RunProgram({TAVEXCTL_EXE, "--adapter", "lo", "--listen", "200", "--password", "guess", "detect"});
  EXPECT_EQ(option.Status, 1);
  // Unset right away, so the runs after this one do not see it.
  unsetenv("TAVEX_PASSWORD");
  // TAVEXCTL_ADAPTER names an adapter that does not exist, which makes detect a usage error with
  // status 2.
  setenv("TAVEX_ADAPTER", "nosuch0", 1);
  TRun adapter = RunProgram({TAVEXCTL_EXE, "detect"});
  unsetenv("TAVEX_ADAPTER");
  EXPECT_EQ(adapter.Status, 2);
  EXPECT_NE(adapter.Err.find("There is no adapter \"nosuch0\""), std::string::npos);
}

// --- Vars --------------------------------------------------------------------------

TEST_F(Tavexctl, VarsListsTheGlobalElementsOfTheAllocationFile) {
  StartSim(json::array({Controller(1000, "127.0.0.2")}));
  TRun r = Json({"vars"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  const json& c = r.J.at("controllers").at(0);
  EXPECT_EQ(c["error"], nullptr);
  std::map<std::string, json> byEntry;
  // Keyed as "name/index", for example "speed/3", so array elements are looked up one by one.
  for (const auto& v : c["variables"]) byEntry[v["name"].get<std::string>() + "/" + std::to_string(v["index"].get<int>())] = v;
  // setpoint's address 288 is the 0x0120 the table prints below.
  EXPECT_EQ(byEntry["setpoint/0"],
            (json{{"name", "setpoint"}, {"index", 0}, {"type", "real"}, {"address", 288}, {"comment", "Setpoint degC"}}));
  EXPECT_TRUE(byEntry.count("speed/3"));
  // speed has four elements, 0 to 3.
  EXPECT_FALSE(byEntry.count("speed/4"));
  EXPECT_EQ(byEntry["t_delay/0"]["type"], "timer");
  // Local variables are not listed.
  EXPECT_FALSE(byEntry.count("tmp/0"));  // local

  TRun table = Ctl({"vars"});
  // The table row starts with the NAD followed by the name; the slice after it is that single
  // line.
  const size_t at = table.Out.find("\n1000  setpoint ");
  ASSERT_NE(at, std::string::npos) << table.Out;
  const std::string line = table.Out.substr(at + 1, table.Out.find('\n', at + 1) - at - 1);
  EXPECT_NE(line.find(" 0      real   0x0120   Setpoint degC"), std::string::npos) << line;
}

// --- Configuration file and password ----------------------------------------------

TEST_F(Tavexctl, IniGivesThePasswordAndTheEntries) {
  StartSim(json::array({Controller(1000, "127.0.0.2", {{"password", "s3cret"}})}));
  // The keys are in mixed case (var0, Var1). There is no Var2, and Var3 comes after the gap.
  const std::string ini = WriteFile("site.ini",
                                    "[general]\npassword = s3cret\n"
                                    "[VARIABLES]\nvar0 = setpoint\nVar1=speed[3]\nVar3=hours\n");
  // With no --ini and no ENTRY arguments, read has nothing to read, which is a usage error.
  TRun without = Ctl({"read"});
  EXPECT_EQ(without.Status, 2);
  EXPECT_NE(without.Err.find("read has no entries"), std::string::npos) << without.Err;

  TRun r = Json({"--ini", ini, "read"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  ASSERT_EQ(r.J["controllers"].size(), 1u);
  // Only var0 and Var1 are read. With Var2 absent, Var3's hours is left out.
  EXPECT_EQ(r.J["controllers"][0]["values"], (json{{"setpoint", 12.5}, {"speed[3]", 400}}));  // not Var3

  // Entries on the command line replace the file's; --password wins over it.
  TRun args = Json({"--ini", ini, "read", "hours"});
  // ENTRY arguments replace the file's entries instead of adding to them.
  EXPECT_EQ(args.J["controllers"][0]["values"], (json{{"hours", 70000}}));
  // --password overrides the file's password, so no controller answers.
  TRun wrong = Json({"--ini", ini, "--password", "guess", "detect"});
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_TRUE(wrong.J["controllers"].empty());
  // --password alone, without a file, is enough.
  TRun right = Json({"--password", "s3cret", "detect"});
  EXPECT_EQ(right.Status, 0);

  // Without --ini: the program's own path with ".ini", as the desktop tool.
  const auto exe = Dir / "tavexctl";
  // The program is copied into Dir, so its own path plus ".ini" is Dir/tavexctl.ini.
  std::filesystem::copy_file(TAVEXCTL_EXE, exe);
  std::filesystem::copy_file(ini, Dir / "tavexctl.ini");
  TRun beside = RunProgram({exe.string(), "--adapter", "lo", "--listen", "200", "--format", "json", "read"});
  EXPECT_EQ(beside.Status, 0) << beside.Err;
  EXPECT_EQ(json::parse(beside.Out)["controllers"][0]["values"], (json{{"setpoint", 12.5}, {"speed[3]", 400}}));

  // Nothing beside the program (an installed one): tavexctl.ini in the
  // user's configuration folder.
  std::filesystem::create_directories(Dir / "config" / "tavex");
  // Only the copy in the configuration folder under Dir remains, after the file beside the program
  // is removed.
  std::filesystem::copy_file(ini, Dir / "config" / "tavex" / "tavexctl.ini");
  std::filesystem::remove(Dir / "tavexctl.ini");
  TRun user = RunProgram({exe.string(), "--adapter", "lo", "--listen", "200", "--format", "json", "read"});
  EXPECT_EQ(user.Status, 0) << user.Err;
  EXPECT_EQ(json::parse(user.Out)["controllers"][0]["values"], (json{{"setpoint", 12.5}, {"speed[3]", 400}}));
}

// --- Usage errors ------------------------------------------------------------------

TEST_F(Tavexctl, UsageErrorsEndWithStatus2AndOneSentence) {
  // The second line is neither a section nor KEY=VALUE, so it only warns. The read then fails
  // because the file gives no entries.
  const std::string bad = WriteFile("bad.ini", "[General]\nthis line is not ini\n");
  const std::string csvShort = WriteFile("short.csv", "nad,entry,value\n1000,speed\n");
  const std::string csvNad = WriteFile("nad.csv", "x1000,speed,1\n");
  const std::string csvQuote = WriteFile("quote.csv", "1000,speed,\"1\n");
  const std::string hostsShort = WriteFile("short-hosts.csv", "nad,ip\n1000\n");
  const std::string hostsAddr = WriteFile("addr-hosts.csv", "1000,127.0.0.0.1\n");
  // An upper-case header, with two NADs at one address.
  const std::string hostsTwice = WriteFile("twice-hosts.csv", "NAD,IP\n1000,127.0.0.2\n1001,127.0.0.2\n");
  const std::string hostsEmpty = WriteFile("empty-hosts.csv", "nad,ip\n");
  struct TCase {
    std::vector<std::string> Args;
    std::string Err;
  };
  const std::vector<TCase> cases = {
      {{}, "No command given (see 'tavexctl --help')."},
      {{"frob"}, "Unknown command \"frob\"; the commands are adapters, detect, status, read, watch, write, diff, clock, vars, history and report (see "
                 "'tavexctl --help')."},
      {{"--loud", "detect"}, "Unknown option \"--loud\" (see 'tavexctl --help')."},
      {{"detect", "extra"}, "detect takes no argument \"extra\" (see 'tavexctl --help')."},
      {{"--format", "xml", "detect"}, "--format must be table, csv or json, not \"xml\" (see 'tavexctl --help')."},
      {{"--listen", "2s", "detect"},
       "--listen needs a time in milliseconds from 1 to 60000, not \"2s\" (see 'tavexctl --help')."},
      {{"--nad", "4294967296", "detect"},
       "--nad needs a NAD from 0 to 4294967295, not \"4294967296\" (see 'tavexctl --help')."},
      {{"--host", "127.0.0.2:x", "detect"}, "--host needs ADDR or ADDR:PORT, not \"127.0.0.2:x\" (see 'tavexctl --help')."},
      {{"--jobs", "0", "read"}, "--jobs needs a number from 1 to 128, not \"0\" (see 'tavexctl --help')."},
      {{"--jobs", "129", "read"}, "--jobs needs a number from 1 to 128, not \"129\" (see 'tavexctl --help')."},
      {{"--timeout", "1s", "read"},
       "--timeout needs a time in milliseconds from 1 to 60000, not \"1s\" (see 'tavexctl --help')."},
      {{"--retries", "0", "read"}, "--retries needs a number from 1 to 20, not \"0\" (see 'tavexctl --help')."},
      {{"--hosts", (Dir / "none.csv").string(), "read"}, "Cannot open \"" + (Dir / "none.csv").string() + "\": no such file."},
      {{"--hosts", hostsShort, "read"}, "Line 2 of \"" + hostsShort + "\" has 1 field; each row needs nad,ip."},
      {{"--hosts", hostsAddr, "read"}, "Line 1 of \"" + hostsAddr + "\": \"127.0.0.0.1\" is not an address (ADDR or ADDR:PORT)."},
      {{"--hosts", hostsTwice, "read"},
       "Lines 2 and 3 of \"" + hostsTwice + "\" list the address 127.0.0.2 for controllers 1000 and 1001."},
      {{"--hosts", hostsEmpty, "read"}, "\"" + hostsEmpty + "\" lists no controller."},
      {{"--sync-clock", "read"}, "read takes no option --sync-clock; it goes with write (see 'tavexctl help read')."},
      {{"write"}, "write needs ENTRY=VALUE arguments or --from FILE.csv (see 'tavexctl --help')."},
      {{"write", "speed"}, "write needs ENTRY=VALUE, not \"speed\" (see 'tavexctl --help')."},
      {{"write", "=5"}, "write needs ENTRY=VALUE, not \"=5\" (see 'tavexctl --help')."},
      {{"--adapter", "eth9", "detect"}, "There is no adapter \"eth9\" on this computer; see 'tavexctl adapters'."},
      {{"--ini", (Dir / "none.ini").string(), "read"}, "Cannot open \"" + (Dir / "none.ini").string() + "\": no such file."},
      {{"--ini", bad, "read"},
       "warning: Line 2 of \"" + bad + "\" is no setting (\"this line is not ini\"): neither [SECTION] nor "
       "KEY=VALUE; it is ignored.\ntavexctl: read has no entries: give ENTRY arguments, or Var0=... in [Variables] "
       "of the configuration file given by --ini (\"" + bad + "\" has none)."},
      {{"write", "--from", csvShort}, "Line 2 of \"" + csvShort + "\" has 2 fields; each row needs nad,entry,value."},
      {{"write", "--from", csvNad}, "Line 1 of \"" + csvNad + "\": \"x1000\" is not a NAD."},
      {{"write", "--from", csvQuote}, "Cannot read \"" + csvQuote + "\": the quote opened on line 1 is never closed."},
  };
  for (const auto& c : cases) {
    // Every case runs on lo, unless it gives its own --adapter first; that case gets none added,
    // so the option is not given twice.
    std::vector<std::string> argv = {TAVEXCTL_EXE, "--adapter", "lo"};
    if (c.Args.size() >= 2 && c.Args[0] == "--adapter") argv = {TAVEXCTL_EXE};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    TRun r = RunProgram(argv);
    // Each usage error ends with status 2, stderr holding only the expected text after "tavexctl:
    // ", and nothing on stdout.
    EXPECT_EQ(r.Status, 2) << c.Err;
    EXPECT_EQ(r.Err, "tavexctl: " + c.Err + "\n");
    EXPECT_EQ(r.Out, "");
  }
}

TEST_F(Tavexctl, HelpVersionAndAdaptersNeedNoNetwork) {
  // No simulator is started for any of these runs.
  TRun v = RunProgram({TAVEXCTL_EXE, "--version"});
  EXPECT_EQ(v.Status, 0);
  EXPECT_EQ(v.Out, "tavexctl 1.3.0\n");
  TRun h = RunProgram({TAVEXCTL_EXE, "--help"});
  EXPECT_EQ(h.Status, 0);
  EXPECT_NE(h.Out.find("Usage: tavexctl [OPTIONS] COMMAND [ARGS...]"), std::string::npos);
  // The general help must mention these options and the cache folder.
  for (const char* o : {"--jobs", "--timeout", "--retries", "--hosts", "--no-cache", "~/.cache/tavex"})
    EXPECT_NE(h.Out.find(o), std::string::npos) << o;
  // Each command's own help: its options, arguments and examples.
  for (const auto& args : std::vector<std::vector<std::string>>{{TAVEXCTL_EXE, "help", "write"},
                                                                 {TAVEXCTL_EXE, "write", "--help"}}) {
    TRun w = RunProgram(args);
    EXPECT_EQ(w.Status, 0);
    for (const char* o : {"Usage: tavexctl write ENTRY=VALUE", "--dry-run", "--from FILE.csv", "--sync-clock", "Examples:"})
      EXPECT_NE(w.Out.find(o), std::string::npos) << o << w.Out;
  }
  // The vars help lacks write's --dry-run but still lists the options common to every command.
  TRun vh = RunProgram({TAVEXCTL_EXE, "help", "vars"});
  EXPECT_EQ(vh.Out.find("--dry-run"), std::string::npos);
  for (const char* o : {"--jobs N", "--timeout MS", "--retries N", "--no-cache"})
    EXPECT_NE(vh.Out.find(o), std::string::npos) << o << vh.Out;
  TRun a = RunProgram({TAVEXCTL_EXE, "--format", "json", "adapters"});
  EXPECT_EQ(a.Status, 0) << a.Err;
  const json j = json::parse(a.Out);
  bool lo = false;
  // lo counts as found only if it carries the loopback address and its broadcast address.
  for (const auto& x : j.at("adapters"))
    if (x["id"] == "lo") lo = x["ip"] == "127.0.0.1" && x["broadcast"] == "127.255.255.255";
  EXPECT_TRUE(lo) << a.Out;
  // The adapter marked default is the one the desktop tool takes without a
  // choice (this process shares the program's namespace and host files).
  TEthernetAdapterInfo own;
  // The default this process finds for itself, or an empty text when AssignFromLocalHost fails.
  const std::string expected = own.AssignFromLocalHost() ? own.ID : "";
  std::string marked;
  int marks = 0;
  for (const auto& x : j.at("adapters")) {
    // Each adapter entry must have a boolean default flag, and at most one may be true.
    ASSERT_TRUE(x.at("default").is_boolean()) << a.Out;
    if (x["default"] == true) {
      marked = x["id"];
      ++marks;
    }
  }
  EXPECT_LE(marks, 1) << a.Out;
  EXPECT_EQ(marked, expected) << a.Out;
  // Only loopback has an address in the test's namespace: it stays the default.
  EXPECT_EQ(marked, "lo") << a.Out;
}

}  // namespace
}  // namespace tavex

// tavexctl watch as a process against tavex-sim: one line per controller
// and round in each log form, the rounds on the interval's grid up to
// --count, a controller that stops answering and comes back, a program
// change, Ctrl-C ending the watch with its summary (also while a turn
// waits for an answer that never comes), --changes, and the usage errors.
// What reached the controllers is proven from the simulator's log.
#include "CtlFixture.h"

#include <regex>

#include "plc/uJournal.h"

namespace tavex {
namespace {

using namespace ctltest;

constexpr int kCmdBlock = 33, kCmdRead = 51, kCmdWrite = 52;

const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+01:00)");

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A line's time ("...+01:00": the tests run one hour east of UTC) in ms
// since 1970; -1 when it is no such time.
int64_t TimeMs(const std::string& Iso) {
  int64_t ms = 0;
  if (!std::regex_match(Iso, kIsoTime) || !JournalTimeMs(Iso.substr(0, 23) + "Z", ms)) return -1;
  return ms - 3600 * 1000;
}

std::vector<std::string> SplitLines(const std::string& Text) {
  std::vector<std::string> out;
  std::istringstream in(Text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<json> JsonLines(const std::string& Text) {
  std::vector<json> out;
  for (const auto& l : SplitLines(Text)) {
    try {
      out.push_back(json::parse(l));
    } catch (const std::exception&) {
      ADD_FAILURE() << "not JSON: " << l;
    }
  }
  return out;
}

// The summary's row of one controller: answered, failed, busy.
std::vector<uint64_t> SummaryRow(const std::string& Err, uint64_t Nad) {
  const std::regex row("\n" + std::to_string(Nad) + R"( +\S+ +(\d+) +(\d+) +(\d+) +(\S+)\n)");
  std::smatch m;
  if (!std::regex_search(Err, m, row)) return {};
  return {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])};
}

class Watch : public Tavexctl {
 protected:
  void SetUp() override {
    Tavexctl::SetUp();
    setenv("TZ", "UTC-1", 1);  // the offset every time shows: +01:00
  }
  void TearDown() override {
    unsetenv("TZ");
    Tavexctl::TearDown();
  }
  // tavexctl watch as a running process.
  pid_t Start(std::vector<std::string> Args) {
    std::vector<std::string> argv = {TAVEXCTL_EXE, "--adapter", "lo", "--listen", "200"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return Spawn(argv, Out, Err);
  }
  // Reads its stdout until Done(what was read) or 20 s.
  bool ReadUntil(const std::function<bool(const std::string&)>& Done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!Done(Got) && std::chrono::steady_clock::now() < end) {
      pollfd p{Out, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(Out, buf, sizeof buf);
      if (n <= 0) break;
      Got.append(buf, static_cast<size_t>(n));
    }
    return Done(Got);
  }
  // SIGINT, then the rest of its output; its exit status.
  int Interrupt(pid_t Pid, std::string& Stdout, std::string& Stderr) {
    kill(Pid, SIGINT);
    std::string o;
    const bool ended = Drain(Out, Err, o, Stderr, 10s);
    close(Out);
    close(Err);
    Stdout = Got + o;
    EXPECT_TRUE(ended) << "the watch did not end within 10 s of SIGINT";
    return Reap(Pid, !ended);
  }
  size_t SilentRequests(uint64_t Nad) const {
    size_t n = 0;
    for (const json& e : Log())
      if (e.at("nad").get<uint64_t>() == Nad && e.value("outcome", "") == "silent") ++n;
    return n;
  }
  int Out = -1, Err = -1;
  std::string Got;
};

TEST_F(Watch, EachLogFormHasOneLinePerControllerAndRound) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3")}));
  const std::vector<std::string> formats = {"jsonl", "csv", "table"};  // table into a pipe: plain lines
  for (const std::string& format : formats) {
    SCOPED_TRACE(format);
    const int64_t spawned = NowMs();
    const TRun r = Ctl({"--format", format, "watch", "--interval", "300", "--count", "3", "speed[1]", "offset"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    std::vector<std::string> lines = SplitLines(r.Out);
    if (format == "csv") {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], "time,round,nad,ip,state,speed[1],offset,error,event");
      lines.erase(lines.begin());
    }
    ASSERT_EQ(lines.size(), 6u) << r.Out;
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      const uint64_t round = 1 + i / 2, nad = 1000 + i % 2;
      const std::string ip = nad == 1000 ? "127.0.0.2" : "127.0.0.3";
      std::string time;
      if (format == "jsonl") {
        const nlohmann::ordered_json j = nlohmann::ordered_json::parse(lines[i]);
        std::vector<std::string> keys;
        for (auto& [k, v] : j.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"time", "round", "nad", "ip", "state", "values", "reasons", "error"}));
        EXPECT_EQ(j["round"], round);
        EXPECT_EQ(j["nad"], nad);
        EXPECT_EQ(j["ip"], ip);
        EXPECT_EQ(j["state"], "answered");
        EXPECT_EQ(j["values"], nlohmann::ordered_json({{"speed[1]", 200}, {"offset", -3}}));
        EXPECT_EQ(j["reasons"], nlohmann::ordered_json::object());
        EXPECT_EQ(j["error"], nullptr);
        time = j["time"];
      } else if (format == "csv") {
        time = lines[i].substr(0, lines[i].find(','));
        EXPECT_EQ(lines[i], time + "," + std::to_string(round) + "," + std::to_string(nad) + "," + ip +
                                ",answered,200,-3,,");
      } else {
        time = lines[i].substr(0, lines[i].find(' '));
        EXPECT_EQ(lines[i], time + " round " + std::to_string(round) + " " + std::to_string(nad) + " at " + ip +
                                ": speed[1]=200 offset=-3");
      }
      // On the grid: a round's turn never ends before its time.
      const int64_t t = TimeMs(time);
      EXPECT_GE(t, spawned + static_cast<int64_t>(round - 1) * 300) << time;
    }
    EXPECT_EQ(r.Err.rfind("Watch summary: 3 rounds every 300 ms, ", 0), 0u) << r.Err;
    EXPECT_NE(r.Err.find(" late, ended after --count 3.\nNAD   IP         Answered  Failed  Busy  Last answer\n"),
              std::string::npos)
        << r.Err;
    for (uint64_t nad : {1000u, 1001u}) {
      EXPECT_EQ(SummaryRow(r.Err, nad), (std::vector<uint64_t>{3, 0, 0})) << r.Err;
    }
    EXPECT_EQ(Lines(r.Err), 4u) << r.Err;
  }
  // Three watches, each of its own records: read only, one ping per
  // controller per watch (the broadcast aside), one read per turn.
  EXPECT_TRUE(Log(kCmdWrite).empty());
  for (uint64_t nad : {1000u, 1001u}) {
    size_t reads = 0;
    for (const json& e : Log(kCmdRead)) reads += e["nad"].get<uint64_t>() == nad;
    EXPECT_EQ(reads, 9u) << nad;
  }
}

// 1001 goes silent for four requests after its first turns (and --retries
// 2 sends each request twice): two of its turns fail while 1000 answers in
// every round, then it answers again.
TEST_F(Watch, AControllerThatStopsAnsweringIsMarkedAndServedAgain) {
  StartSim(json::array(
      {Controller(1000, "127.0.0.2"),
       Controller(1001, "127.0.0.3", {{"faults", {{"silent_spells", {{{"after_requests", 16}, {"requests", 4}}}}}}})}));
  const TRun r = Ctl({"--format", "jsonl", "--timeout", "60", "--retries", "2", "watch", "--interval", "300",
                      "--count", "9", "speed[1]"});
  EXPECT_EQ(r.Status, 1) << r.Err;
  std::vector<std::string> states;
  std::vector<std::string> errors;
  uint64_t lastFailedRound = 0;
  for (const json& j : JsonLines(r.Out)) {
    if (j["nad"] == 1000) {
      EXPECT_NE(j["state"], "failed") << j;
      continue;
    }
    if (j["state"] == "busy") continue;
    states.push_back(j["state"]);
    if (j["state"] == "failed") {
      errors.push_back(j["error"]);
      lastFailedRound = j["round"];
      EXPECT_EQ(j["values"], json({{"speed[1]", nullptr}})) << j;
      EXPECT_EQ(j["reasons"], json({{"speed[1]", "no answer"}})) << j;
    } else {
      EXPECT_EQ(j["values"], json({{"speed[1]", 200}})) << j;
    }
  }
  // Answered, then the two failed turns in a row, then answered again.
  const auto firstFailed = std::find(states.begin(), states.end(), "failed");
  ASSERT_NE(firstFailed, states.end()) << r.Out;
  ASSERT_GE(firstFailed - states.begin(), 1);
  ASSERT_LE(firstFailed + 2, states.end());
  EXPECT_EQ(*(firstFailed + 1), "failed");
  EXPECT_TRUE(std::all_of(states.begin(), firstFailed, [](const std::string& s) { return s == "answered"; }));
  EXPECT_TRUE(std::all_of(firstFailed + 2, states.end(), [](const std::string& s) { return s == "answered"; }));
  EXPECT_NE(firstFailed + 2, states.end()) << "it never answered again";
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find(": no answer to 2 attempts of 60 ms"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[1], "ping: no answer to 2 attempts of 60 ms");  // served again from the ping

  EXPECT_EQ(SummaryRow(r.Err, 1000)[1], 0u) << r.Err;
  const auto row = SummaryRow(r.Err, 1001);
  ASSERT_EQ(row.size(), 3u) << r.Err;
  EXPECT_EQ(row[1], 2u);
  EXPECT_EQ(row[0] + row[1] + row[2], 9u);
  EXPECT_NE(r.Err.find("tavexctl: Controller 1001 at 127.0.0.3: 2 of " + std::to_string(row[0] + 2) +
                       " turns failed (the last in round " + std::to_string(lastFailedRound) +
                       ": ping: no answer to 2 attempts of 60 ms); it answered again.\n"),
            std::string::npos)
      << r.Err;
  // The simulator saw the spell: four requests unanswered, nothing more.
  EXPECT_EQ(SilentRequests(1001), 4u);
  EXPECT_EQ(SilentRequests(1000), 0u);
}

TEST_F(Watch, AProgramChangeReloadsTheAllocationFileAndSaysSo) {
  for (const std::string format : {"jsonl", "table"}) {
    SCOPED_TRACE(format);
    StartSim(json::array({Controller(1000, "127.0.0.2", {{"stamp_changes", {{{"after_requests", 14}, {"stamp", 7}}}}}),
                          Controller(1001, "127.0.0.3")}));
    const TRun r = Ctl({"--format", format, "watch", "--interval", "200", "--count", "7", "speed[1]"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The elements of the allocation file Variables() makes: speed counts
    // four, the local none.
    const size_t variables = 17;
    const std::string change = "program changed (stamp 0x00000001 -> 0x00000007); allocation file reloaded (" +
                               std::to_string(variables) + " variables)";
    size_t changes = 0;
    if (format == "jsonl") {
      for (const json& j : JsonLines(r.Out)) {
        if (!j.contains("program")) continue;
        ++changes;
        EXPECT_EQ(j["nad"], 1000);
        EXPECT_EQ(j["state"], "answered");
        EXPECT_EQ(j["values"], json({{"speed[1]", 200}}));
        EXPECT_EQ(j["program"], json({{"stamp_before", "0x00000001"},
                                      {"stamp", "0x00000007"},
                                      {"alc_loaded", true},
                                      {"variables", variables}}));
      }
      // Said on stderr too, where a log on stdout leaves it in sight.
      EXPECT_NE(r.Err.find("tavexctl: Controller 1000 at 127.0.0.2: " + change + ".\n"), std::string::npos) << r.Err;
    } else {
      for (const auto& l : SplitLines(r.Out))
        if (l.find(change) != std::string::npos) {
          ++changes;
          EXPECT_NE(l.find(" 1000 at 127.0.0.2: " + change), std::string::npos) << l;
        }
      EXPECT_EQ(r.Err.find("program changed"), std::string::npos) << r.Err;
    }
    EXPECT_EQ(changes, 1u) << r.Out;
    // The turn that found the new stamp read the directory and the archive
    // again: more than the header's one block before its read.
    const auto log = Log();
    bool changed = false;
    size_t blocks = 0;
    for (const json& e : log) {
      if (e["nad"] != 1000) continue;
      if (e.contains("stamp_changed")) changed = true;
      if (!changed) continue;
      if (e.value("command", -1) == kCmdBlock) ++blocks;
      if (e.value("command", -1) == kCmdRead && blocks > 0) break;
    }
    EXPECT_TRUE(changed);
    EXPECT_GT(blocks, 1u);
    StopSim();
  }
}

TEST_F(Watch, CtrlCEndsTheWatchWithItsSummary) {
  struct TCase {
    std::string Name;
    json Faults1001;
    std::vector<std::string> Transport;
  };
  // The second: 1001 falls silent after its first turns, and its turn
  // waits for 3 x 5 s when SIGINT comes; the wait is given up at once.
  const std::vector<TCase> cases = {
      {"answering", json::object(), {}},
      {"waiting", {{"silent_spells", {{{"after_requests", 16}, {"requests", 1000}}}}}, {"--timeout", "5000"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3", {{"faults", c.Faults1001}})}));
    std::vector<std::string> args = {"--format", "jsonl"};
    args.insert(args.end(), c.Transport.begin(), c.Transport.end());
    args.insert(args.end(), {"watch", "--interval", "200", "speed[1]"});
    Got.clear();
    const pid_t pid = Start(args);
    ASSERT_GT(pid, 0);
    // Three rounds of 1000 seen, and with the silent one its request sent.
    ASSERT_TRUE(ReadUntil([](const std::string& O) {
      return std::count(O.begin(), O.end(), '\n') >= 5;
    })) << Got;
    if (!c.Faults1001.empty())
      for (int i = 0; i < 200 && SilentRequests(1001) == 0; ++i) std::this_thread::sleep_for(50ms);
    std::string out, err;
    EXPECT_EQ(Interrupt(pid, out, err), 0) << err;
    EXPECT_EQ(err.find("Interrupted"), std::string::npos) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(^Watch summary: (\d+) rounds every 200 ms, \d+ late, ended by Ctrl-C\.\n)")))
        << err;
    const uint64_t rounds = std::stoull(m[1]);
    EXPECT_GE(rounds, 3u);
    // Every turn delivered is a line; the one the stop cut short is none.
    std::map<uint64_t, uint64_t> lines;
    for (const json& j : JsonLines(out)) ++lines[j["nad"].get<uint64_t>()];
    for (uint64_t nad : {1000u, 1001u}) {
      const auto row = SummaryRow(err, nad);
      ASSERT_EQ(row.size(), 3u) << err;
      EXPECT_EQ(row[1], 0u) << nad;
      EXPECT_EQ(row[0] + row[2], lines[nad]) << nad;
      EXPECT_GE(lines[nad] + 1, rounds) << nad;
    }
    if (!c.Faults1001.empty()) {
      EXPECT_EQ(SilentRequests(1001), 1u);  // abandoned, not sent again
    }
    StopSim();
  }
}

// --changes: the first answers whole, then a line only for what changed:
// here the value another tavexctl writes while the watch runs.
TEST_F(Watch, ChangesPrintsOnlyWhatChanged) {
  StartSim(json::array({Controller(1000, "127.0.0.2"), Controller(1001, "127.0.0.3")}));
  const pid_t pid = Start({"watch", "--changes", "--interval", "100", "speed[1]", "offset"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(ReadUntil([](const std::string& O) { return std::count(O.begin(), O.end(), '\n') >= 2; })) << Got;
  const TRun w = Ctl({"--nad", "1000", "--no-journal", "write", "speed[1]=250"});
  ASSERT_EQ(w.Status, 0) << w.Err;
  ASSERT_TRUE(ReadUntil([](const std::string& O) { return O.find("speed[1]=250") != std::string::npos; })) << Got;
  std::string out, err;
  EXPECT_EQ(Interrupt(pid, out, err), 0) << err;
  const auto lines = SplitLines(out);
  ASSERT_EQ(lines.size(), 3u) << out;
  const std::regex line(R"((\S+) round (\d+) (\d+ at \S+): (.*))");
  std::vector<std::string> what;
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    EXPECT_GE(TimeMs(m[1]), 0) << l;
    what.push_back(m[3].str() + ": " + m[4].str());
  }
  std::sort(what.begin(), what.begin() + 2);
  EXPECT_EQ(what, (std::vector<std::string>{"1000 at 127.0.0.2: speed[1]=200 offset=-3",
                                            "1001 at 127.0.0.3: speed[1]=200 offset=-3",
                                            "1000 at 127.0.0.2: speed[1]=250"}));
}

TEST_F(Watch, UsageErrorsSendNothing) {
  const std::string see = " (see 'tavexctl --help').\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--format", "json", "watch", "speed"}, "watch --format must be table, csv or jsonl, not \"json\"" + see},
      {{"--format", "jsonl", "read", "speed"}, "--format jsonl only goes with watch" + see},
      {{"watch", "--interval", "5", "speed"}, "--interval needs a time in milliseconds from 10 to 86400000, not \"5\"" + see},
      {{"watch", "--interval", "1s", "speed"}, "--interval needs a time in milliseconds from 10 to 86400000, not \"1s\"" + see},
      {{"watch", "--count", "0", "speed"}, "--count needs a number of rounds from 1 to 1000000000, not \"0\"" + see},
      {{"read", "--changes", "speed"}, "read takes no option --changes; it goes with watch (see 'tavexctl help read').\n"},
      {{"read", "--interval", "100", "speed"}, "read takes no option --interval; it goes with watch (see 'tavexctl help read').\n"},
      {{"watch", "speed", ""}, ""},
      {{"watch"}, "watch has no entries: give ENTRY arguments, or Var0=... in [Variables] of the configuration file given by --ini (no configuration file was found).\n"},
  };
  for (const auto& [args, sentence] : cases) {
    SCOPED_TRACE(args.back());
    const TRun r = Ctl(args);
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(Lines(r.Err), 1u) << r.Err;
    if (!sentence.empty()) {
      EXPECT_EQ(r.Err, "tavexctl: " + sentence);
    } else {
      EXPECT_EQ(r.Err, "tavexctl: \"\" is not an entry: it is empty" + see);
    }
  }
}

}  // namespace
}  // namespace tavex

// The watch against the in-process simulator: rounds delivered whole and in
// controller order, a controller that falls silent holding up nobody (its
// rounds "busy", its late turn delivered on its own, served again once it
// answers), a program change reloading the allocation file, the stop ending
// a turn at its request under way, and late rounds on a clock that jumps.
// Every claim about the wire is proven from the simulator's log. Runs under
// ThreadSanitizer too (scripts/test).
#include "plc/uWatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/plc/PlcFixture.h"

namespace tavex {
namespace {

using namespace test;

constexpr int kCmdPing = 16, kCmdBlock = 33, kCmdWrite = 52;

json Vars() {
  json a = ClockVars();
  a.push_back(Var("speed", "word", {{"value", 100}}));
  a.push_back(Var("temp", "int", {{"count", 2}, {"value", {-5, 7}}}));
  return a;
}

class Watch : public PlcTest {
 protected:
  // Controllers 1000, 1001, ... at 127.0.0.2, 127.0.0.3, ...
  void StartControllers(int N, int TimeoutMs, int Retries) {
    json c = json::array();
    for (int i = 0; i < N; ++i) c.push_back(Controller(1000 + i, Ip(i), {{"variables", Vars()}}));
    Start(c);
    for (int i = 0; i < N; ++i) {
      auto r = Record(1000 + i, Ip(i));
      SetTransport(*r, TimeoutMs, Retries);
      Records.push_back(std::move(r));
    }
  }
  static std::string Ip(int I) { return "127.0.0." + std::to_string(2 + I); }
  std::vector<TFleetJob> Jobs(const std::vector<std::string>& Entries) {
    std::vector<TFleetJob> jobs;
    for (auto& r : Records) jobs.push_back({r.get(), Entries, {}});
    return jobs;
  }
  size_t Requests(uint32_t Nad, int Command = -1) const {
    size_t n = 0;
    for (const json& e : Log(Command))
      if (e.at("nad") == Nad) ++n;
    return n;
  }
  size_t SilentRequests(uint32_t Nad) const {
    size_t n = 0;
    for (const json& e : Log())
      if (e.at("nad") == Nad && e.value("outcome", "") == "silent") ++n;
    return n;
  }
  std::vector<std::unique_ptr<TTavex>> Records;
};

TEST_F(Watch, RoundsAreDeliveredWholeInControllerOrderAndOnlyRead) {
  StartControllers(3, 500, 2);
  auto jobs = Jobs({"speed", "temp[1]", "nope"});
  // Values given to a watch are never written.
  jobs[1].Values = {"7", "8", "9"};
  std::vector<std::vector<TWatchTurn>> batches;
  TWatchOptions o;
  o.IntervalMs = 150;
  o.Rounds = 3;
  const TWatchSummary s = RunWatch(jobs, o, [&](const std::vector<TWatchTurn>& T) { batches.push_back(T); });

  EXPECT_EQ(s.Rounds, 3u);
  EXPECT_FALSE(s.Stopped);
  ASSERT_EQ(s.Controllers.size(), 3u);
  for (const TWatchCounts& c : s.Controllers) {
    // A loaded machine may find a controller still busy; it never fails.
    EXPECT_EQ(c.Answered + c.Busy, 3u);
    EXPECT_EQ(c.Failed, 0u);
    EXPECT_GE(c.LastAnswerMs, s.StartMs);
  }
  uint64_t lastRound = 0;
  for (const auto& b : batches) {
    ASSERT_FALSE(b.empty());
    for (size_t k = 0; k < b.size(); ++k) {
      EXPECT_EQ(b[k].Round, b[0].Round);
      if (k > 0) {
        EXPECT_LT(b[k - 1].Index, b[k].Index);
      }
      if (b[k].State != TWatchState::Answered) continue;
      const auto& e = b[k].Result.Entries;
      ASSERT_EQ(e.size(), 3u);
      EXPECT_EQ(e[0].Text, "100");
      EXPECT_EQ(e[1].Text, "7");
      EXPECT_EQ(e[2].Text, "?");
      EXPECT_EQ(e[2].Reason, TEntryReason::UnknownEntry);
      EXPECT_FALSE(b[k].ProgramChanged);
    }
    EXPECT_GE(b[0].Round, lastRound);
    lastRound = b[0].Round;
  }
  EXPECT_EQ(lastRound, 3u);
  EXPECT_TRUE(Log(kCmdWrite).empty());
  EXPECT_EQ(sim_->ReadVarValue(1001, "speed"), 100.0);
  // Kept records: one ping each for the whole watch.
  for (uint32_t nad : {1000u, 1001u, 1002u}) EXPECT_EQ(Requests(nad, kCmdPing), 1u) << nad;
}

TEST_F(Watch, IdleCallsComeBetweenRoundsOnThePostersThreadOnly) {
  // A live table redraws its ages between rounds: the calls come while the
  // watch waits, at the pace asked, never at the same time as a delivery.
  StartControllers(1, 500, 2);
  auto jobs = Jobs({"speed"});
  const auto poster = std::this_thread::get_id();
  std::atomic<bool> inside{false};
  int idles = 0, batches = 0, overlaps = 0, elsewhere = 0;
  std::vector<std::chrono::steady_clock::time_point> at;
  TWatchOptions o;
  o.IntervalMs = 600;
  o.Rounds = 2;
  o.IdleMs = 100;
  o.OnIdle = [&] {
    if (inside.exchange(true)) ++overlaps;
    if (std::this_thread::get_id() != poster) ++elsewhere;
    ++idles;
    at.push_back(std::chrono::steady_clock::now());
    inside = false;
  };
  RunWatch(jobs, o, [&](const std::vector<TWatchTurn>&) {
    if (inside.exchange(true)) ++overlaps;
    if (std::this_thread::get_id() != poster) ++elsewhere;
    ++batches;
    inside = false;
  });
  EXPECT_EQ(batches, 2);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(elsewhere, 0);
  // About 600 ms between the rounds: some calls, none closer than asked.
  EXPECT_GE(idles, 2);
  for (size_t k = 1; k < at.size(); ++k) EXPECT_GE(at[k] - at[k - 1], std::chrono::milliseconds(100));
}

// 1001 falls silent after its second answer; its next turn waits out
// 2 x 250 ms while the rounds go on every 100 ms: the others answer in
// every round, 1001 is busy in the rounds between, its failed turn comes on
// its own, and once it answers again (the silence lifted when the failure
// is seen) it is served again from its socket and ping.
TEST_F(Watch, ASilentControllerHoldsUpNobodyAndIsServedAgainWhenItAnswers) {
  StartControllers(3, 250, 2);
  auto jobs = Jobs({"speed"});
  std::vector<TWatchState> states1001;  // its turns, in the order delivered
  size_t answered1001 = 0;
  bool lifted = false;
  bool straggler = false;
  uint64_t newest = 0;
  TWatchOptions o;
  o.IntervalMs = 100;
  o.Rounds = 14;
  const TWatchSummary s = RunWatch(jobs, o, [&](const std::vector<TWatchTurn>& T) {
    if (T[0].Round < newest) straggler = T.size() == 1 && T[0].Index == 1;
    newest = std::max(newest, T[0].Round);
    for (const TWatchTurn& t : T) {
      if (t.Index != 1 || t.State == TWatchState::Busy) continue;
      states1001.push_back(t.State);
      if (t.State == TWatchState::Answered && ++answered1001 == 2) {
        ASSERT_TRUE(sim_->SetFaults(1001, sim::ParseFaults({{"silent", true}})));
      }
      if (t.State == TWatchState::Failed && !lifted) {
        lifted = true;
        EXPECT_TRUE(t.Result.NoAnswer);
        EXPECT_EQ(t.Result.Entries[0].Text, "?");
        ASSERT_TRUE(sim_->SetFaults(1001, sim::ParseFaults(json::object())));
      }
    }
  });
  ASSERT_EQ(s.Rounds, 14u);
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(s.Controllers[i].Failed, 0u) << i;
    EXPECT_EQ(s.Controllers[i].Answered + s.Controllers[i].Busy, 14u) << i;
  }
  const TWatchCounts& c = s.Controllers[1];
  EXPECT_EQ(c.Failed, 1u);
  EXPECT_GE(c.Busy, 1u);  // its slow turn spanned rounds
  EXPECT_EQ(c.Answered + c.Failed + c.Busy, 14u);
  EXPECT_TRUE(straggler);
  ASSERT_GE(states1001.size(), 4u);
  EXPECT_EQ(states1001[0], TWatchState::Answered);
  EXPECT_EQ(states1001[1], TWatchState::Answered);
  EXPECT_EQ(states1001[2], TWatchState::Failed);
  EXPECT_EQ(states1001[3], TWatchState::Answered);
  // The failed turn sent one request twice, and nothing after it; the
  // next turn began again with a ping.
  std::vector<int> commands;
  for (const json& e : Log())
    if (e.at("nad") == 1001u) commands.push_back(e.value("command", -1));
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kCmdPing), 2);
  std::vector<json> silent;
  for (const json& e : Log())
    if (e.at("nad") == 1001u && e.value("outcome", "") == "silent") silent.push_back(e);
  ASSERT_EQ(silent.size(), 2u);
  EXPECT_EQ(silent[0].at("command"), silent[1].at("command"));
}

TEST_F(Watch, AProgramChangeReloadsTheAllocationFileAndIsReported) {
  StartControllers(2, 500, 2);
  auto jobs = Jobs({"speed"});
  std::vector<TWatchTurn> changes;
  size_t blocksBefore = 0;
  int answered = 0;
  TWatchOptions o;
  o.IntervalMs = 100;
  o.Rounds = 5;
  const TWatchSummary s = RunWatch(jobs, o, [&](const std::vector<TWatchTurn>& T) {
    for (const TWatchTurn& t : T) {
      if (t.ProgramChanged) changes.push_back(t);
      if (t.Index == 0 && t.State == TWatchState::Answered && ++answered == 2) {
        ASSERT_TRUE(sim_->SetStamp(1000, 0x2A));
        blocksBefore = Requests(1000, kCmdBlock);
      }
    }
  });
  ASSERT_EQ(changes.size(), 1u);
  const TWatchTurn& t = changes[0];
  EXPECT_EQ(t.Index, 0u);
  EXPECT_EQ(t.StampBefore, 1u);
  EXPECT_EQ(t.Stamp, 0x2Au);
  EXPECT_TRUE(t.AlcLoaded);
  EXPECT_EQ(t.AlcVariables, Records[0]->AlcVars.Count());
  EXPECT_EQ(t.State, TWatchState::Answered);
  EXPECT_EQ(t.Result.Entries[0].Text, "100");
  EXPECT_EQ(s.Controllers[0].ProgramChanges, 1u);
  EXPECT_EQ(s.Controllers[1].ProgramChanges, 0u);
  // The header, then the directory and the archive again (no cache): more
  // than one block read in the turn of the change, one in each turn after.
  const size_t after = Requests(1000, kCmdBlock) - blocksBefore;
  const uint64_t turnsAfter = s.Controllers[0].Answered - 2;
  EXPECT_GT(after, turnsAfter);
}

// The stop lands while 1001's turn waits for an answer that never comes
// (3 x 5 s): the wait is given up at once, the request not sent again,
// no round starts after it, and the turn says it was interrupted.
TEST_F(Watch, TheStopEndsTheTurnUnderWayAtItsRequest) {
  StartControllers(2, 5000, 3);
  auto jobs = Jobs({"speed"});
  std::atomic<bool> stop{false};
  std::vector<TWatchTurn> turns;
  TWatchOptions o;
  o.IntervalMs = 300;
  o.Stop = &stop;
  const auto* before = Records[1]->Communicator->StopFlag;
  const TWatchSummary s = RunWatch(jobs, o, [&](const std::vector<TWatchTurn>& T) {
    for (const TWatchTurn& t : T) turns.push_back(t);
    if (T[0].Round == 1) {
      ASSERT_TRUE(sim_->SetFaults(1001, sim::ParseFaults({{"silent", true}})));
    }
    if (T[0].Round == 2 && !stop) {
      // The silent one is still waiting (it is not in this batch): its
      // request has reached the simulator, or soon will.
      for (int i = 0; i < 500 && SilentRequests(1001) == 0; ++i)
        sim_->WaitForLog(sim_->LogSize() + 1, std::chrono::milliseconds(20));
      ASSERT_EQ(SilentRequests(1001), 1u);
      stop = true;
    }
  });
  EXPECT_TRUE(s.Stopped);
  EXPECT_EQ(s.Rounds, 2u);
  std::vector<std::pair<uint64_t, TWatchState>> of1001;
  for (const TWatchTurn& t : turns)
    if (t.Index == 1) of1001.emplace_back(t.Round, t.State);
  EXPECT_EQ(of1001, (std::vector<std::pair<uint64_t, TWatchState>>{{1, TWatchState::Answered},
                                                                   {2, TWatchState::Interrupted}}));
  EXPECT_EQ(s.Controllers[1].Failed, 0u);
  EXPECT_EQ(SilentRequests(1001), 1u);  // abandoned, not sent again
  // The records' own stop settings are theirs again.
  EXPECT_EQ(Records[1]->Communicator->StopFlag, before);
  EXPECT_FALSE(Records[1]->Communicator->AbandonOnStop);

  // A stop already given: no round at all.
  const TWatchSummary none = RunWatch(jobs, o, {});
  EXPECT_EQ(none.Rounds, 0u);
  EXPECT_TRUE(none.Stopped);
}

// The grid's clock jumps 800 ms ahead after round 2 (as a suspended
// process finds it): the grid times passed by are not run, the one run in
// their stead is counted late, and the rounds after it are on time again.
TEST_F(Watch, ARoundHeldUpIsCountedLateAndNeverQueued) {
  StartControllers(1, 500, 2);
  auto jobs = Jobs({"speed"});
  std::atomic<int64_t> aheadMs{0};
  std::vector<uint64_t> rounds;
  TWatchOptions o;
  o.IntervalMs = 300;
  o.LateToleranceMs = 200;
  o.Rounds = 4;
  o.Now = [&] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(aheadMs.load()); };
  const TWatchSummary s = RunWatch(jobs, o, [&](const std::vector<TWatchTurn>& T) {
    rounds.push_back(T[0].Round);
    if (T[0].Round == 2) aheadMs = 800;
  });
  EXPECT_EQ(s.Rounds, 4u);
  EXPECT_EQ(s.LateRounds, 1u);
  ASSERT_EQ(rounds.size(), 4u);
  EXPECT_EQ(rounds[0], 1u);
  EXPECT_EQ(rounds[1], 2u);
  // Round 3's time and whatever else the jump passed by are skipped.
  EXPECT_EQ(rounds[2], 3u + s.Skipped);
  EXPECT_GE(s.Skipped, 1u);
  EXPECT_EQ(rounds[3], rounds[2] + 1);
}

}  // namespace
}  // namespace tavex

#include "plc/uWatch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace tavex {

namespace {

using TClock = std::chrono::steady_clock;

// The poster looks at the stop flag at least this often while it waits
// (a signal handler may only set the flag, it cannot wake anyone).
constexpr auto kStopPoll = std::chrono::milliseconds(50);

int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the fibers hand back to the poster, under Lock.
struct TShared {
  std::mutex Lock;
  std::condition_variable Ended;  // a turn ended
  std::vector<bool> Busy;         // per controller: a turn of it is under way
  size_t InFlight = 0;
  std::deque<TWatchTurn> Done;    // ended turns, not yet taken by the poster
};

// A round whose turns are not all delivered yet. Turns holds what is kept
// back until the round is flushed; Left counts its turns still under way.
struct TOpenRound {
  uint64_t Round = 0;
  size_t Left = 0;
  bool Flushed = false;
  std::vector<TWatchTurn> Turns;
};

// The records' stop settings for the watch, put back when it ends.
class TStopSettings {
 public:
  TStopSettings(std::vector<TFleetJob>& Jobs, const std::atomic<bool>* Stop) {
    for (TFleetJob& j : Jobs) {
      if (j.Plc == nullptr || !j.Plc->Communicator) continue;
      TCommunicator& c = *j.Plc->Communicator;
      Saved_.push_back({&c, c.StopFlag, c.AbandonOnStop});
      c.ClearStopped();  // an earlier run's stop is not this watch's
      if (Stop == nullptr) continue;
      c.StopFlag = Stop;
      c.AbandonOnStop = true;
    }
  }
  ~TStopSettings() {
    for (const TSaved& s : Saved_) {
      s.Comm->StopFlag = s.Flag;
      s.Comm->AbandonOnStop = s.Abandon;
    }
  }
  TStopSettings(const TStopSettings&) = delete;
  TStopSettings& operator=(const TStopSettings&) = delete;

 private:
  struct TSaved {
    TCommunicator* Comm;
    const std::atomic<bool>* Flag;
    bool Abandon;
  };
  std::vector<TSaved> Saved_;
};

}  // namespace

const char* WatchStateText(TWatchState State) {
  switch (State) {
    case TWatchState::Answered:
      return "answered";
    case TWatchState::Failed:
      return "failed";
    case TWatchState::Busy:
      return "busy";
    case TWatchState::Interrupted:
      return "interrupted";
  }
  return "";
}

TWatchSummary RunWatch(std::vector<TFleetJob>& Jobs, const TWatchOptions& Options, const TWatchTurns& OnTurns) {
  const size_t n = Jobs.size();
  TWatchSummary summary;
  summary.Controllers.assign(n, TWatchCounts{});
  summary.StartMs = WallMs();
  const auto stopped = [&] { return Options.Stop != nullptr && Options.Stop->load(); };
  if (n == 0 || stopped()) {
    summary.Stopped = stopped();
    summary.EndMs = WallMs();
    return summary;
  }
  const auto interval =
      std::chrono::milliseconds(std::clamp(Options.IntervalMs, kMinWatchIntervalMs, kMaxWatchIntervalMs));
  const auto tolerance = std::chrono::milliseconds(
      Options.LateToleranceMs >= 0 ? Options.LateToleranceMs
                                   : std::min<int64_t>(kWatchLateToleranceMs, interval.count() / 2));
  const auto now = [&] { return Options.Now ? Options.Now() : TClock::now(); };

  // Read only, whatever the jobs carry.
  std::vector<TFleetJob> reads = Jobs;
  for (TFleetJob& j : reads) j.Values.clear();
  TFleetOptions fleet;
  fleet.Write = false;
  fleet.Cache = Options.Cache;
  fleet.DecimalSeparator = Options.DecimalSeparator;
  fleet.Stage = Options.Stage;

  TStopSettings stopSettings(reads, Options.Stop);
  TShared shared;
  shared.Busy.assign(n, false);
  // Per controller, touched only by the fiber serving it (handed over with
  // Busy under the lock): the stamp of the program its last turn read.
  std::vector<uint32_t> lastStamp(n, 0);
  std::vector<char> stampKnown(n, 0);

  // Delivery, on this thread only.
  std::deque<TOpenRound> open;  // oldest first; only the newest may be unflushed
  const bool idleCalls = Options.OnIdle && Options.IdleMs > 0;
  const auto idleAfter = std::chrono::milliseconds(std::max(1, Options.IdleMs));
  TClock::time_point shown = now();  // the last delivery or idle call
  const auto idle = [&] {
    if (!idleCalls || now() - shown < idleAfter) return;
    shown = now();
    Options.OnIdle();
  };
  const auto deliver = [&](std::vector<TWatchTurn>& Turns) {
    if (Turns.empty()) return;
    shown = now();
    std::sort(Turns.begin(), Turns.end(),
              [](const TWatchTurn& a, const TWatchTurn& b) { return a.Index < b.Index; });
    for (const TWatchTurn& t : Turns) {
      TWatchCounts& c = summary.Controllers[t.Index];
      switch (t.State) {
        case TWatchState::Answered:
          ++c.Answered;
          c.LastAnswerMs = t.TimeMs;
          break;
        case TWatchState::Failed:
          ++c.Failed;
          break;
        case TWatchState::Busy:
          ++c.Busy;
          break;
        case TWatchState::Interrupted:
          break;
      }
      if (t.ProgramChanged) ++c.ProgramChanges;
    }
    if (OnTurns) OnTurns(Turns);
    Turns.clear();
  };
  const auto flush = [&](TOpenRound& R) {
    R.Flushed = true;
    deliver(R.Turns);
  };
  const auto dropClosed = [&] {
    while (!open.empty() && open.front().Left == 0) open.pop_front();
  };
  // Takes the turns that ended and delivers what is due.
  const auto collect = [&] {
    std::deque<TWatchTurn> done;
    {
      std::lock_guard<std::mutex> g(shared.Lock);
      done.swap(shared.Done);
    }
    for (TWatchTurn& t : done) {
      auto it = std::find_if(open.begin(), open.end(), [&](const TOpenRound& r) { return r.Round == t.Round; });
      if (it == open.end()) continue;  // cannot be: every turn's round is open until its last turn ends
      --it->Left;
      if (it->Flushed) {
        std::vector<TWatchTurn> one;
        one.push_back(std::move(t));
        deliver(one);
      } else {
        it->Turns.push_back(std::move(t));
        if (it->Left == 0) flush(*it);
      }
    }
    dropClosed();
  };

  // Declared last: its destructor waits for every turn, which use all of the above.
  TFleetTasks tasks(Options.Jobs > 0 ? static_cast<size_t>(Options.Jobs) : 0);

  const auto serve = [&](size_t I, uint64_t Round) {
    TWatchTurn turn;
    turn.Index = I;
    turn.Round = Round;
    TTavex* plc = reads[I].Plc;
    ServeController(reads[I], fleet, turn.Result);  // never throws: a bad line is the controller's error
    if (plc != nullptr) {
      TCommunicator& comm = *plc->Communicator;
      turn.State = comm.Stopped()         ? TWatchState::Interrupted
                   : turn.Result.GivenUp ? TWatchState::Failed
                                         : TWatchState::Answered;
      // The stamp changes only when a header with a program was read.
      turn.Stamp = comm.CodeStamp;
      turn.StampBefore = lastStamp[I];
      if (plc->HasProgram) {
        if (stampKnown[I] && comm.CodeStamp != lastStamp[I]) {
          turn.ProgramChanged = true;
          turn.AlcLoaded = plc->AlcOk;
          turn.AlcVariables = plc->AlcOk ? plc->AlcVars.Count() : 0;
        }
        lastStamp[I] = comm.CodeStamp;
        stampKnown[I] = 1;
      }
    } else {
      turn.State = TWatchState::Failed;
    }
    turn.TimeMs = WallMs();
    std::lock_guard<std::mutex> g(shared.Lock);
    shared.Busy[I] = false;
    --shared.InFlight;
    shared.Done.push_back(std::move(turn));
    shared.Ended.notify_all();
  };

  const TClock::time_point start = now();
  uint64_t slot = 0;  // the next round's place on the grid, from 0
  for (uint64_t run = 0; Options.Rounds == 0 || run < Options.Rounds; ++run) {
    const TClock::time_point due = start + slot * interval;
    bool stop = false;
    for (;;) {
      collect();
      if ((stop = stopped())) break;
      const TClock::time_point t = now();
      if (t >= due) break;
      idle();
      std::unique_lock<std::mutex> l(shared.Lock);
      if (shared.Done.empty())
        shared.Ended.wait_for(l, std::min<TClock::duration>(due - t, kStopPoll));
    }
    // The round before is shown as far as it got; its stragglers follow
    // one by one.
    for (TOpenRound& r : open)
      if (!r.Flushed) flush(r);
    if (stop || (stop = stopped())) break;

    // Grid times that went by while this thread was held up are not run:
    // the round takes the latest that has come, and counts late.
    const TClock::time_point t = now();
    const auto latest = static_cast<uint64_t>((t - start) / interval);
    bool late = false;
    if (latest > slot) {
      summary.Skipped += latest - slot;
      slot = latest;
      late = true;
    }
    if (t - (start + slot * interval) > tolerance) late = true;
    if (late) ++summary.LateRounds;
    const uint64_t round = ++slot;
    ++summary.Rounds;

    open.push_back(TOpenRound{round, 0, false, {}});
    const int64_t begun = WallMs();
    for (size_t i = 0; i < n; ++i) {
      {
        std::lock_guard<std::mutex> g(shared.Lock);
        if (!shared.Busy[i]) {
          shared.Busy[i] = true;
          ++shared.InFlight;
        } else {
          TWatchTurn busy;
          busy.Index = i;
          busy.Round = round;
          busy.State = TWatchState::Busy;
          busy.TimeMs = begun;
          open.back().Turns.push_back(std::move(busy));
          continue;
        }
      }
      ++open.back().Left;
      tasks.Post([&serve, i, round] { serve(i, round); });
    }
    if (open.back().Left == 0) flush(open.back());
    dropClosed();
  }

  // The turns under way end (at their next request, when stopped) and are
  // delivered like any other.
  for (;;) {
    collect();
    idle();
    std::unique_lock<std::mutex> l(shared.Lock);
    if (shared.InFlight == 0 && shared.Done.empty()) break;
    if (shared.Done.empty()) shared.Ended.wait_for(l, kStopPoll);
  }
  collect();
  for (TOpenRound& r : open)
    if (!r.Flushed) flush(r);
  tasks.Wait();
  summary.Stopped = stopped();
  summary.EndMs = WallMs();
  return summary;
}

}  // namespace tavex

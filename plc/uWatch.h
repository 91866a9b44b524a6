// The continuous watch: the same read of a set of controllers, round after
// round on a fixed grid, each controller served by the fleet's engine
// (TFleetTasks, ServeController) beside the others, so that one that stops
// answering holds up nobody but itself. The watch only ever reads: it never
// asks ServeController for a write, whatever a job's Values hold.
//
// The grid. Round n (counted from 1) is due at Start + (n - 1) x IntervalMs,
// Start being the moment RunWatch began. At its time every controller that
// is not still busy with an earlier turn is posted a turn (ServeController:
// the staged sequence, then one read of its entries); one that is still
// busy is not served in this round ("busy", counted), so a record is never
// served by two turns at once and turns never pile up behind a slow one.
//
// Late rounds. A round is late when it could not be started within the
// tolerance (TWatchOptions::LateToleranceMs) of its time on the grid: the
// poster's thread was held up (an overloaded machine, a suspended process).
// A late round is run once, at once, and counted; it is never queued: when
// the poster was held up past the next grid times, those rounds are not run
// at all (their numbers are skipped: a round's number is always its place
// on the grid) and the one run in their stead is the late one.
//
// A failed turn gives the controller up for that turn only (ServeController's
// rule: one failed request, nothing more sent); the next round that finds it
// idle tries again from the socket and the ping.
//
// A program change. Each turn reads the program stamp (the header fields);
// when it differs from the stamp an earlier turn of the watch read, the
// turn reloads the allocation file (the staged sequence does it whenever
// the stamp changes), and the turn carries ProgramChanged with both stamps.
//
// Threads: RunWatch is called on one thread (the poster's) and returns when
// the watch has ended; OnTurns is called on that same thread, one batch at
// a time, never concurrently with anything else of the caller's. The
// records belong to the watch while it runs (each served by one fiber at a
// time, handed over under a lock), and must have their adapter selected
// beforehand (SelectAdapter), as for RunFleet.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plc/uFleet.h"

namespace tavex {

// The interval's bounds (milliseconds).
inline constexpr int kMinWatchIntervalMs = 10;
inline constexpr int kMaxWatchIntervalMs = 24 * 60 * 60 * 1000;
// The lateness a round is allowed before it is counted late, unless the
// caller names another: this much, but at most half the interval.
inline constexpr int kWatchLateToleranceMs = 100;

struct TWatchOptions {
  int IntervalMs = 1000;  // kMinWatchIntervalMs .. kMaxWatchIntervalMs (clamped)
  // Rounds to run; 0: until Stop. After the last round the turns under way
  // are waited for and delivered.
  uint64_t Rounds = 0;
  // How late (ms) a round may start before it counts late; < 0: the default
  // (kWatchLateToleranceMs, at most half the interval).
  int LateToleranceMs = -1;
  // When it turns true no round starts any more, and every turn under way
  // ends at its next request (the records' communicators get it as their
  // StopFlag, with AbandonOnStop: a read loses nothing by not waiting out
  // its answer). Their own StopFlag and AbandonOnStop are put back at the
  // end. Null: the watch ends only after Rounds.
  const std::atomic<bool>* Stop = nullptr;
  // Controllers served at once (TFleetTasks' bound); 0: all of them.
  int Jobs = 0;
  const TAlcCache* Cache = nullptr;
  char DecimalSeparator = '.';
  // Each stage of each turn as it ends (TFleetOptions::Stage): on the
  // engine's threads, calls for different controllers may come at once.
  std::function<void(const TTavex& Plc, const std::string& Line)> Stage;
  // Called on the poster's thread (like OnTurns) when IdleMs have gone by
  // without a delivery or an earlier call, while the watch waits: a live
  // view redraws what ages (the time since each controller's last answer)
  // between rounds. Empty, or IdleMs <= 0: never called.
  std::function<void()> OnIdle;
  int IdleMs = 0;
  // The time the grid is measured with; empty: std::chrono::steady_clock.
  // It must not run slower than real time (the waits are real ones). A
  // seam for the tests of late rounds.
  std::function<std::chrono::steady_clock::time_point()> Now;
};

enum class TWatchState : uint8_t {
  Answered,     // the turn read the controller (entries the program lacks show "?")
  Failed,       // the turn was given up: no answer, no program, no allocation file, ...
  Busy,         // not served in this round: its turn of an earlier round was still under way
  Interrupted,  // the stop cut the turn short; it says nothing of the controller
};
// "answered", "failed", "busy", "interrupted".
const char* WatchStateText(TWatchState State);

// One controller in one round.
struct TWatchTurn {
  size_t Index = 0;      // the controller: Jobs[Index]
  uint64_t Round = 0;    // the round's number (its place on the grid, from 1)
  TWatchState State = TWatchState::Busy;
  // Wall-clock time (ms since 1970, UTC) the turn ended; for Busy, the
  // time the round began.
  int64_t TimeMs = 0;
  // Answered, Failed, Interrupted: what ServeController found (Error says
  // why a turn failed). Busy: empty.
  TFleetResult Result;
  // The program stamp differs from the one an earlier turn read: the turn
  // reloaded the allocation file (AlcLoaded tells whether that worked; when
  // not, Result.Error says why).
  bool ProgramChanged = false;
  uint32_t StampBefore = 0;
  uint32_t Stamp = 0;     // the stamp the controller's program has now (when read)
  bool AlcLoaded = false; // with ProgramChanged: the record holds the new allocation file
  int AlcVariables = 0;   // with AlcLoaded: elements in it
};

// Turns delivered together: a round's turns in controller order, once all
// of them have ended or when the next round begins (whichever is first);
// after that, each turn of that round that was still under way on its
// own, as it ends. Rounds are delivered in order, except for such
// stragglers.
using TWatchTurns = std::function<void(const std::vector<TWatchTurn>& Turns)>;

// What happened to one controller over the watch.
struct TWatchCounts {
  uint64_t Answered = 0;
  uint64_t Failed = 0;
  uint64_t Busy = 0;            // rounds it was not served in (still busy)
  uint64_t ProgramChanges = 0;
  int64_t LastAnswerMs = -1;    // wall-clock time of its last answered turn; -1: none
};

struct TWatchSummary {
  uint64_t Rounds = 0;      // rounds run (late ones included)
  uint64_t LateRounds = 0;  // rounds that started later than the tolerance
  uint64_t Skipped = 0;     // grid times passed by while the poster was held up
  bool Stopped = false;     // ended by Stop (not by Rounds)
  int64_t StartMs = 0;      // wall-clock time the watch began
  int64_t EndMs = 0;        // ... and ended
  std::vector<TWatchCounts> Controllers;  // per job
};

// Runs the watch of Jobs (read only; Values are ignored) and returns its
// summary. Turns are delivered to OnTurns (optional) on the calling thread.
// Two jobs must not share a record. Returns at once, with no round, when
// Jobs is empty or Stop is already set.
TWatchSummary RunWatch(std::vector<TFleetJob>& Jobs, const TWatchOptions& Options, const TWatchTurns& OnTurns);

}  // namespace tavex

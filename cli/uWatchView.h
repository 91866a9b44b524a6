// What tavexctl watch prints, built as text (no I/O here, so that every
// form is tested without a terminal):
//   Live   the table a terminal redraws in place after each batch of turns:
//          one row per controller with its state, the age of its last
//          answer, its values (changed ones highlighted, those of a
//          controller that stopped answering dimmed) and why it fails;
//          program changes in a few lines under it;
//   Lines  one plain line per controller and round, for a pipe or a file;
//   Csv    one CSV line per controller and round, under one header line;
//   Jsonl  one JSON object per controller and round.
// The log forms carry the time each turn ended in ISO 8601 with the local
// offset ("2026-12-13T10:15:02.123+01:00"), the round, NAD, address and
// state ("answered", "failed", "busy").
//
// Changed: a value whose text differs from what the controller's previous
// answered turn read. A controller's first answer has nothing to compare
// with: the table highlights nothing then, and with ChangesOnly the logs
// print all of it (every value is news). ChangesOnly: a log line only for a
// turn that changed something (a value, the program, or the controller's
// state: failing, a new failure, answering again), and in it only the
// values that changed; busy rounds are left out.
//
// Texts from a controller are untrusted: what goes to a terminal (Live,
// Lines) has its control characters replaced.
//
// Threads: one (the watch's poster, which delivers the turns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plc/uFleet.h"
#include "plc/uWatch.h"

namespace tavex {

enum class TWatchOutput : uint8_t { Live, Lines, Csv, Jsonl };

// Who each job of the watch is.
struct TWatchTarget {
  uint64_t Nad = 0;
  std::string Ip;
};

// What the watch knows of one controller so far.
struct TWatchSeen {
  std::vector<std::string> Texts;  // the values its last answered turn read; empty before its first answer
  std::vector<TEntryReason> Reasons;
  std::vector<uint8_t> Types;
  std::vector<bool> Changed;       // per entry: changed in its last answered turn
  bool Answered = false;           // it answered at least once
  bool Failing = false;            // its last turn failed
  bool Busy = false;               // the newest round found it still busy
  uint64_t FailingSince = 0;       // with Failing: the round of the first of the failed turns in a row
  std::string Error;               // with Failing: why its last turn failed
  int64_t LastAnswerMs = -1;       // wall-clock time of its last answer
  uint64_t LastFailedRound = 0;    // its last failed turn's round (0: none) ...
  std::string LastError;           // ... and why it failed
};

class TWatchView {
 public:
  TWatchView(TWatchOutput Output, std::vector<TWatchTarget> Targets, std::vector<std::string> Entries,
             bool ChangesOnly, int IntervalMs);

  // What opens the output: the CSV header line; empty for the others.
  std::string Begin() const;
  // One batch of turns as RunWatch delivers it. Returns the lines to
  // append (Lines, Csv, Jsonl); Live returns nothing (Frame draws).
  std::string Take(const std::vector<TWatchTurn>& Turns);
  // Sentences for standard error gathered since the last call: each
  // program change, for Csv and Jsonl ("Controller 1000 at 127.0.0.2:
  // program changed ..."). Lines prints them among its lines, Live under
  // its table.
  std::vector<std::string> TakeNotes();
  // Live: the whole table as of NowMs (wall clock, ms since 1970), each line
  // cut to Columns - 1 characters and the whole to Rows - 1 lines (0: no
  // limit), so that the terminal never wraps or scrolls it. After the
  // first, each frame begins by moving the cursor back over the one
  // before, and ends by erasing what is left of it below.
  std::string Frame(int64_t NowMs, size_t Columns, size_t Rows);

  const std::vector<TWatchSeen>& Seen() const { return Seen_; }
  // The newest round delivered.
  uint64_t Round() const { return Round_; }

 private:
  std::string LogLine(const TWatchTurn& Turn, const std::vector<bool>& Show, bool AnswersAgain,
                      const std::string& Event) const;
  std::string Who(size_t Index) const;

  TWatchOutput Output_;
  std::vector<TWatchTarget> Targets_;
  std::vector<std::string> Entries_;
  bool ChangesOnly_;
  int IntervalMs_;
  std::vector<TWatchSeen> Seen_;
  uint64_t Round_ = 0;
  std::vector<std::string> Notes_;      // for TakeNotes
  std::vector<std::string> LiveNotes_;  // the newest few, under the table
  size_t FrameLines_ = 0;               // lines of the frame drawn last
};

// How long ago the last answer came: "0.4 s", "37 s", "5 min", "3 h"; "-"
// when Ms < 0 (none).
std::string WatchAge(int64_t Ms);

// "program changed (stamp 0x00000001 -> 0x0000002a); allocation file
// reloaded (14 variables)", or "...; allocation file not reloaded: WHY".
std::string ProgramChangeText(const TWatchTurn& Turn);

}  // namespace tavex

// watch: the controllers found read round after round (plc/uWatch.h), shown
// as a table redrawn in place on a terminal or logged line by line
// (cli/uWatchView.h), until Ctrl-C or --count rounds; then a summary on
// stderr and the failures, one sentence each.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "cli/uCliPlatform.h"
#include "cli/uCliTool.h"
#include "cli/uWatchView.h"
#include "plc/uAlcCache.h"
#include "plc/uJournal.h"
#include "plc/uWatch.h"

namespace tavex {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TTool::CmdWatch() {
  // Stopped while the controllers were looked for: that is an interruption
  // (130), not the end of a watch.
  if (gStopRequested.load()) return;
  if (Plcs.empty()) return;  // Detect has said why
  Watched = true;
  const std::vector<std::string> entries = O.Args.empty() ? Entries : O.Args;

  // The table is redrawn in place only where nothing else writes between
  // its frames: a terminal, without stage or datagram lines on stderr.
  TWatchOutput mode = TWatchOutput::Lines;
  if (O.Format == TFormat::Csv)
    mode = TWatchOutput::Csv;
  else if (O.Format == TFormat::Jsonl)
    mode = TWatchOutput::Jsonl;
  else if (!O.Changes && !O.Verbose && !O.Trace && TerminalAcceptsControls(1))
    mode = TWatchOutput::Live;

  std::vector<TWatchTarget> targets;
  std::vector<TFleetJob> jobs;
  for (TTavex* plc : Plcs) {
    targets.push_back({NadNumber(*plc), plc->GetIpAddress()});
    jobs.push_back({plc, entries, {}});
  }
  TWatchView view(mode, targets, entries, O.Changes, O.IntervalMs);

  TAlcCache cache(O.NoCache ? std::string() : TAlcCache::DefaultFolder());
  WatchCache(cache);
  TWatchOptions options;
  options.IntervalMs = O.IntervalMs;
  options.Rounds = O.Count;
  options.Stop = &gStopRequested;
  options.Jobs = O.Jobs;
  options.Cache = O.NoCache ? nullptr : &cache;
  options.DecimalSeparator = kDecimal;
  if (O.Verbose) options.Stage = [this](const TTavex& Plc, const std::string& Line) { StageLine(Plc, Line); };

  // Writes Text at once; nowhere to write ends the watch, which has no point
  // any more.
  const auto show = [&](const std::string& Text) {
    Out(Text);
    if (!OutFailed && std::fflush(stdout) != 0) {
      OutFailed = true;
      OutErrno = errno;
    }
    if (OutFailed) gStopRequested.store(true);
  };
  // The live table's ages move on between rounds, once a second.
  if (mode == TWatchOutput::Live) {
    options.IdleMs = 1000;
    options.OnIdle = [&] { show(view.Frame(NowMs(), TerminalColumns(1), TerminalRows(1))); };
  }

  Progress.Clear();
  Out(view.Begin());
  std::fflush(stdout);
  const TWatchSummary summary = RunWatch(jobs, options, [&](const std::vector<TWatchTurn>& Turns) {
    std::string text = view.Take(Turns);
    if (mode == TWatchOutput::Live) text = view.Frame(NowMs(), TerminalColumns(1), TerminalRows(1));
    show(text);
    for (const std::string& note : view.TakeNotes()) std::cerr << "tavexctl: " << note << "\n";
  });
  WarnCache(cache);

  // The summary: on stderr, so that a log on stdout stays one kind of line.
  std::string head = "Watch summary: " + std::to_string(summary.Rounds) + " round" +
                     (summary.Rounds == 1 ? "" : "s") + " every " + std::to_string(O.IntervalMs) + " ms, " +
                     std::to_string(summary.LateRounds) + " late";
  if (summary.Skipped > 0)
    head += " (" + std::to_string(summary.Skipped) + " not run while it was held up)";
  head += summary.Stopped ? ", ended by Ctrl-C." : ", ended after --count " + std::to_string(O.Count) + ".";
  TTextTable table{{"NAD", "IP", "Answered", "Failed", "Busy", "Last answer"}, {}};
  for (size_t i = 0; i < targets.size(); ++i) {
    const TWatchCounts& c = summary.Controllers[i];
    table.Rows.push_back({std::to_string(targets[i].Nad), targets[i].Ip, std::to_string(c.Answered),
                          std::to_string(c.Failed), std::to_string(c.Busy),
                          c.LastAnswerMs < 0 ? std::string("-") : LocalIsoTime(c.LastAnswerMs)});
  }
  std::cerr << head << "\n" << FormatTable(table);

  // What failed, one sentence per controller.
  for (size_t i = 0; i < Plcs.size(); ++i) {
    const TTavex& plc = *Plcs[i];
    const TWatchCounts& c = summary.Controllers[i];
    const TWatchSeen& s = view.Seen()[i];
    const uint64_t turns = c.Answered + c.Failed;
    if (c.Failed > 0) {
      const std::string count = std::to_string(c.Failed) + " of " + std::to_string(turns) + " turn" +
                                (turns == 1 ? "" : "s") + " failed";
      if (s.Failing)
        Fail(Who(plc) + ": " + count + ", in a row since round " + std::to_string(s.FailingSince) + ": " +
             Sentence(TerminalSafe(s.Error)));
      else
        Fail(Who(plc) + ": " + count + " (the last in round " + std::to_string(s.LastFailedRound) + ": " +
             TerminalSafe(s.LastError) + "); it answered again.");
    }
    if (!s.Answered) continue;
    // Entries its last answer had no value for, by reason, as read says it.
    std::vector<std::string> none;
    for (size_t k = 0; k < entries.size() && k < s.Texts.size(); ++k)
      if (s.Texts[k] == "?")
        none.push_back(entries[k] + " (" + ReasonText(s.Reasons[k], s.Types[k]) + ")");
    if (!none.empty()) Fail(Who(plc) + ": no value for " + JoinList(none) + ".");
  }
}

}  // namespace tavex

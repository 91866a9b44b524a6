/*
 * Turns the rounds of a watch into what is shown: Take folds each turn into one TWatchSeen per
 * controller, indexed like Targets_ and Turn.Index, and for the log formats returns the lines
 * LogLine makes. Frame draws the live table from that state alone, moving the cursor up over its
 * previous frame, whose height it keeps in FrameLines_. Begin is written once before any round
 * (only CSV gives it text). In live mode Frame is called after Take and between rounds. Program
 * changes become sentences that TakeNotes hands out once each, or stay among the last few lines
 * under the live table.
 */
#include "cli/uWatchView.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/uCliOutput.h"
#include "cli/uValueRows.h"
#include "plc/uJournal.h"

namespace tavex {

namespace {

using Json = nlohmann::ordered_json;

// Program changes kept under the live table.
constexpr size_t kLiveNotes = 3;

// The terminal's attributes (SGR): set, and back to normal.
constexpr char kChanged[] = "\x1b[7m";       // reverse video
// Used for the value cells of a controller that is failing, so its last known values stay visible
// but are marked as old.
constexpr char kStale[] = "\x1b[2m";         // dim: the last values of one that stopped answering
constexpr char kFailing[] = "\x1b[1;31m";    // bold red
constexpr char kPlain[] = "\x1b[0m";

// Always "0x" and eight lowercase hex digits, e.g. 0x0000abcd; ten characters and the NUL fit the
// buffer.
std::string Hex32(uint32_t V) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", V);
  return buf;
}

// The first N characters (code points) of UTF-8 text.
std::string FirstChars(const std::string& Text, size_t N) {
  // A byte that is not of the form 10xxxxxx starts a code point; meeting the start of code point
  // N+1 cuts before it. For "héllo" with N 2: h, then the two bytes of é, then l is the third
  // start, so "hé" is returned.
  size_t chars = 0;
  for (size_t i = 0; i < Text.size(); ++i) {
    if ((static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80) {
      if (chars == N) return Text.substr(0, i);
      ++chars;
    }
  }
  // Text with N code points or fewer comes back whole.
  return Text;
}

// One line of the live table, cut at a width: cells are added with their
// attribute; what passes the width is left out, an attribute never left on.
class TLine {
 public:
  explicit TLine(size_t Width) : Width_(Width) {}
  void Add(const std::string& Text, const char* Attribute = nullptr) {
    if (Text.empty()) return;
    // A width of 0 means no limit; otherwise the room is what the cells so far left, and once it
    // reaches 0 every later cell is dropped.
    const size_t room = Width_ == 0 ? Text.size() : (Width_ > Used_ ? Width_ - Used_ : 0);
    if (room == 0) return;
    // The cut goes through FirstChars, so a multi-byte character is never split.
    const std::string shown = Utf8Length(Text) <= room ? Text : FirstChars(Text, room);
    Used_ += Utf8Length(shown);
    // The attribute is closed with kPlain right after the shown text, so cutting the line can
    // never leave it on for the cells that follow.
    if (Attribute != nullptr) Out_ += Attribute;
    Out_ += shown;
    if (Attribute != nullptr) Out_ += kPlain;
  }
  // Padding goes through Add, so the blanks count against the width too.
  void Pad(size_t N) { Add(std::string(N, ' ')); }
  const std::string& Text() const { return Out_; }

 private:
  size_t Width_;
  size_t Used_ = 0;
  std::string Out_;
};

// Gives "entry=text", with the reason in brackets only when the text is "?" and the reason is not
// None.
std::string ValuePair(const std::string& Entry, const std::string& Text, TEntryReason Reason, uint8_t Type) {
  std::string out = TerminalSafe(Entry) + "=" + TerminalSafe(Text);
  if (Text == "?" && Reason != TEntryReason::None) out += std::string(" (") + ReasonText(Reason, Type) + ")";
  return out;
}

}  // namespace

// Ms of -1 stands for a controller that never answered. Examples: 2345 gives "2.3 s", 45000 gives
// "45 s", 300000 gives "5 min", 7200000 gives "2 h".
std::string WatchAge(int64_t Ms) {
  if (Ms < 0) return "-";
  char buf[32];
  if (Ms < 10000)
    std::snprintf(buf, sizeof buf, "%lld.%lld s", static_cast<long long>(Ms / 1000),
                  static_cast<long long>(Ms % 1000 / 100));
  else if (Ms < 120000)
    std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(Ms / 1000));
  else if (Ms < 120LL * 60000)
    std::snprintf(buf, sizeof buf, "%lld min", static_cast<long long>(Ms / 60000));
  else
    std::snprintf(buf, sizeof buf, "%lld h", static_cast<long long>(Ms / 3600000));
  return buf;
}

// A reload that failed without an error text is reported as interrupted.
std::string ProgramChangeText(const TWatchTurn& Turn) {
  std::string out = "program changed (stamp " + Hex32(Turn.StampBefore) + " -> " + Hex32(Turn.Stamp) + "); ";
  if (Turn.AlcLoaded)
    return out + "allocation file reloaded (" + std::to_string(Turn.AlcVariables) + " variable" +
           (Turn.AlcVariables == 1 ? "" : "s") + ")";
  return out + "allocation file not reloaded: " +
         (Turn.Result.Error.empty() ? std::string("interrupted") : Turn.Result.Error);
}

// Seen_ gets one entry per target, so a turn's Index reaches both.
TWatchView::TWatchView(TWatchOutput Output, std::vector<TWatchTarget> Targets, std::vector<std::string> Entries,
                       bool ChangesOnly, int IntervalMs)
    : Output_(Output),
      Targets_(std::move(Targets)),
      Entries_(std::move(Entries)),
      ChangesOnly_(ChangesOnly),
      IntervalMs_(IntervalMs),
      Seen_(Targets_.size()) {}

// Only CSV has a header line; its columns follow the row LogLine builds: five fixed ones, one per
// entry, then error and event.
std::string TWatchView::Begin() const {
  if (Output_ != TWatchOutput::Csv) return {};
  TTextTable t{{"time", "round", "nad", "ip", "state"}, {}};
  t.Header.insert(t.Header.end(), Entries_.begin(), Entries_.end());
  t.Header.push_back("error");
  t.Header.push_back("event");
  return FormatCsv(t);
}

std::string TWatchView::Who(size_t Index) const {
  return std::to_string(Targets_[Index].Nad) + " at " + Targets_[Index].Ip;
}

// Turns with an index past the controllers, and interrupted ones, change nothing. Round_ keeps the
// highest round seen, for the live table's title.
std::string TWatchView::Take(const std::vector<TWatchTurn>& Turns) {
  std::string out;
  const size_t n = Entries_.size();
  for (const TWatchTurn& t : Turns) {
    if (t.Index >= Seen_.size() || t.State == TWatchState::Interrupted) continue;
    TWatchSeen& s = Seen_[t.Index];
    Round_ = std::max(Round_, t.Round);
    std::string event;
    if (t.ProgramChanged) {
      event = ProgramChangeText(t);
      const std::string sentence = "Controller " + TerminalSafe(Who(t.Index)) + ": " + TerminalSafe(event) + ".";
      // In CSV and JSONL the sentence goes out through TakeNotes (to stderr), so stdout keeps one
      // kind of line; in line mode the event is part of the log itself.
      if (Output_ == TWatchOutput::Csv || Output_ == TWatchOutput::Jsonl) Notes_.push_back(sentence);
      if (Output_ == TWatchOutput::Live) {
        // Characters 11 to 18 of the ISO time are its clock time; only the last kLiveNotes notes
        // are kept, the oldest dropped first.
        LiveNotes_.push_back(LocalIsoTime(t.TimeMs).substr(11, 8) + " " + sentence);
        if (LiveNotes_.size() > kLiveNotes) LiveNotes_.erase(LiveNotes_.begin());
      }
    }
    // Without --changes every turn and every value is logged; with it, only what is news.
    std::vector<bool> show(n, !ChangesOnly_);  // the values the log line carries
    bool line = !ChangesOnly_ || !event.empty();
    bool again = false;
    switch (t.State) {
      case TWatchState::Busy:
        s.Busy = true;
        break;
      case TWatchState::Answered: {
        // On a controller's first answer differs stays false, so nothing is highlighted, yet in
        // changes mode every value is shown once.
        const bool first = !s.Answered;
        again = s.Failing;
        s.Texts.resize(n, "?");
        s.Reasons.resize(n, TEntryReason::None);
        s.Types.resize(n, 0);
        // The highlights are reset at each answer, so a changed value stays marked only until the
        // next one.
        s.Changed.assign(n, false);
        for (size_t k = 0; k < n && k < t.Result.Entries.size(); ++k) {
          const TFleetEntry& e = t.Result.Entries[k];
          const bool differs = !first && s.Texts[k] != e.Text;
          s.Changed[k] = differs;
          if (ChangesOnly_ && (first || differs)) show[k] = true;
          s.Texts[k] = e.Text;
          s.Reasons[k] = e.Reason;
          s.Types[k] = e.VarType;
        }
        // In changes mode an answer is logged when it is the first, ends a run of failures, or
        // changed at least one value.
        if (ChangesOnly_ && (first || again || std::find(show.begin(), show.end(), true) != show.end()))
          line = true;
        s.Answered = true;
        s.Failing = false;
        s.Busy = false;
        s.FailingSince = 0;
        s.Error.clear();
        s.LastAnswerMs = t.TimeMs;
        break;
      }
      case TWatchState::Failed: {
        // A failure is news when a run of failures starts or its error text differs from the last
        // one; the same error again stays quiet in changes mode.
        const bool news = !s.Failing || s.Error != t.Result.Error;
        // Set only at the start of a run: failures in rounds 4, 5 and 6 all report since round 4.
        if (!s.Failing) s.FailingSince = t.Round;
        s.Failing = true;
        s.Busy = false;
        s.Error = t.Result.Error;
        s.LastError = t.Result.Error;
        s.LastFailedRound = t.Round;
        s.Changed.assign(s.Changed.size(), false);
        if (ChangesOnly_ && news) line = true;
        // A failed turn carries no values in its log line.
        if (ChangesOnly_) show.assign(n, false);
        break;
      }
      case TWatchState::Interrupted:
        break;
    }
    // The live table writes nothing per turn; Frame draws from Seen_.
    if (!line || Output_ == TWatchOutput::Live) continue;
    out += LogLine(t, show, again, event);
  }
  return out;
}

std::string TWatchView::LogLine(const TWatchTurn& Turn, const std::vector<bool>& Show,
                                bool AnswersAgain, const std::string& Event) const {
  const size_t n = Entries_.size();
  const std::string time = LocalIsoTime(Turn.TimeMs);
  const TWatchTarget& who = Targets_[Turn.Index];
  const char* state = WatchStateText(Turn.State);
  const bool answered = Turn.State == TWatchState::Answered;
  // The texts of this turn (a failed turn's are "?").
  const auto text = [&](size_t k) {
    return k < Turn.Result.Entries.size() ? Turn.Result.Entries[k].Text : std::string("?");
  };
  switch (Output_) {
    case TWatchOutput::Lines: {
      const std::string head = time + " round " + std::to_string(Turn.Round) + " " + TerminalSafe(Who(Turn.Index)) + ": ";
      std::string out;
      if (!Event.empty()) out += head + TerminalSafe(Event) + "\n";
      if (Turn.State == TWatchState::Busy) {
        // In changes mode a busy turn shows only its event, if it has one.
        if (!ChangesOnly_) out += head + "busy: its turn of an earlier round is still under way\n";
        return out;
      }
      if (!answered) return out + head + "failed: " + TerminalSafe(Turn.Result.Error) + "\n";
      std::string values;
      for (size_t k = 0; k < n; ++k) {
        if (!Show[k]) continue;
        const TEntryReason why = k < Turn.Result.Entries.size() ? Turn.Result.Entries[k].Reason : TEntryReason::None;
        const uint8_t type = k < Turn.Result.Entries.size() ? Turn.Result.Entries[k].VarType : 0;
        values += (values.empty() ? "" : " ") + ValuePair(Entries_[k], text(k), why, type);
      }
      // After failures the line starts "answers again", e.g. "answers again, no value changed"
      // when no value is shown.
      if (AnswersAgain) values = "answers again" + std::string(values.empty() ? ", no value changed" : ": " + values);
      if (values.empty() && ChangesOnly_) return out;  // only the program change was news
      return out + head + values + "\n";
    }
    case TWatchOutput::Csv: {
      std::vector<std::string> row = {time, std::to_string(Turn.Round), std::to_string(who.Nad), who.Ip, state};
      for (size_t k = 0; k < n; ++k)
        row.push_back(Turn.State == TWatchState::Busy || !Show[k] ? std::string() : text(k));
      row.push_back(answered || Turn.State == TWatchState::Busy ? std::string() : Turn.Result.Error);
      row.push_back(Event);
      TTextTable t{row, {}};
      return FormatCsv(t);
    }
    case TWatchOutput::Jsonl: {
      Json j;
      j["time"] = time;
      j["round"] = Turn.Round;
      j["nad"] = who.Nad;
      j["ip"] = who.Ip;
      j["state"] = state;
      Json values = Json::object(), reasons = Json::object();
      if (Turn.State != TWatchState::Busy)
        for (size_t k = 0; k < n; ++k) {
          if (!Show[k]) continue;
          // ValueJson makes a number's text a JSON number and "?" null.
          values[Entries_[k]] = ValueJson(text(k));
          const TFleetEntry* e = k < Turn.Result.Entries.size() ? &Turn.Result.Entries[k] : nullptr;
          if (e != nullptr && e->Reason != TEntryReason::None) reasons[Entries_[k]] = ReasonText(e->Reason, e->VarType);
        }
      j["values"] = values;
      j["reasons"] = reasons;
      // Null unless the turn failed with an error text.
      j["error"] = answered || Turn.State == TWatchState::Busy || Turn.Result.Error.empty() ? Json(nullptr)
                                                                                           : Json(Turn.Result.Error);
      if (Turn.ProgramChanged) {
        j["program"] = {{"stamp_before", Hex32(Turn.StampBefore)},
                        {"stamp", Hex32(Turn.Stamp)},
                        {"alc_loaded", Turn.AlcLoaded},
                        {"variables", Turn.AlcVariables}};
      }
      // Texts from a controller need not be valid UTF-8.
      return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    // Take never calls LogLine in live mode, so this gives nothing.
    case TWatchOutput::Live:
      break;
  }
  return {};
}

// The swap leaves Notes_ empty, so each note is handed out once.
std::vector<std::string> TWatchView::TakeNotes() {
  std::vector<std::string> out;
  out.swap(Notes_);
  return out;
}

std::string TWatchView::Frame(int64_t NowMs, size_t Columns, size_t Rows) {
  // One column is kept free, so a full line never reaches the terminal's last column, where
  // terminals may wrap it. With 0 or 1 columns width is 0 and nothing is cut.
  const size_t width = Columns > 1 ? Columns - 1 : 0;
  const size_t n = Entries_.size();
  // The cells as shown, with their attributes; the widths from the shown texts.
  struct TCell {
    std::string Text;
    const char* Attribute = nullptr;
  };
  std::vector<std::string> header = {"No.", "NAD", "IP", "State", "Age"};
  for (const auto& e : Entries_) header.push_back(TerminalSafe(e));
  header.push_back("Error");
  std::vector<std::vector<TCell>> rows;
  for (size_t i = 0; i < Seen_.size(); ++i) {
    const TWatchSeen& s = Seen_[i];
    std::vector<TCell> r;
    r.push_back({std::to_string(i + 1)});
    r.push_back({std::to_string(Targets_[i].Nad)});
    r.push_back({TerminalSafe(Targets_[i].Ip)});
    if (s.Failing)
      r.push_back({"FAILED", kFailing});
    else if (s.Busy)
      r.push_back({"busy"});
    else
      r.push_back({s.Answered ? "ok" : "-"});
    // Clamped at 0 so a clock set back never gives a negative age.
    r.push_back({WatchAge(s.LastAnswerMs < 0 ? -1 : std::max<int64_t>(0, NowMs - s.LastAnswerMs))});
    for (size_t k = 0; k < n; ++k) {
      const std::string v = k < s.Texts.size() ? TerminalSafe(s.Texts[k]) : std::string();
      const bool changed = k < s.Changed.size() && s.Changed[k];
      // A failing controller's values are dim; a value changed in its last answer is shown in
      // reverse video.
      r.push_back({v, s.Failing ? kStale : changed ? kChanged : nullptr});
    }
    std::string error;
    if (s.Failing)
      error = "since round " + std::to_string(s.FailingSince) + ": " + TerminalSafe(s.Error);
    else if (s.Busy)
      error = "still serving an earlier round";
    r.push_back({error, s.Failing ? kFailing : nullptr});
    rows.push_back(std::move(r));
  }
  std::vector<size_t> w(header.size(), 0);
  // Each column is as wide as its widest text, header included.
  for (size_t c = 0; c < header.size(); ++c) w[c] = Utf8Length(header[c]);
  for (const auto& r : rows)
    for (size_t c = 0; c < r.size(); ++c) w[c] = std::max(w[c], Utf8Length(r[c].Text));

  // Entries whose column does not fit on the terminal's line.
  size_t cut = 0;
  // at is where column c starts, each column followed by two blanks. Only entry columns are
  // counted: with width 79 and an entry column 45 wide starting at 40, 85 passes 79 and it counts.
  for (size_t c = 0, at = 0; c < w.size(); at += w[c] + 2, ++c)
    if (width > 0 && c >= 5 && c < 5 + n && at + w[c] > width) ++cut;
  std::vector<std::string> lines;
  {
    TLine l(width);
    l.Add("Round " + std::to_string(Round_) + " at " + LocalIsoTime(NowMs).substr(11, 8) + ", every " +
          std::to_string(IntervalMs_) + " ms, " + std::to_string(Seen_.size()) + " controller" +
          (Seen_.size() == 1 ? "" : "s") + " (Ctrl-C ends)");
    lines.push_back(l.Text());
  }
  const auto render = [&](const std::vector<TCell>& Cells) {
    TLine l(width);
    // The last cell that holds text: no blanks are left after it.
    size_t last = 0;
    for (size_t c = 0; c < Cells.size(); ++c)
      if (!Cells[c].Text.empty()) last = c;
    for (size_t c = 0; c <= last && c < Cells.size(); ++c) {
      l.Add(Cells[c].Text, Cells[c].Text.empty() ? nullptr : Cells[c].Attribute);
      // Pads to the column's width plus the two-blank gap.
      if (c < last) l.Pad(w[c] - Utf8Length(Cells[c].Text) + 2);
    }
    return l.Text();
  };
  std::vector<TCell> head;
  for (const auto& h : header) head.push_back({h});
  lines.push_back(render(head));
  // What fits: the frame never takes the terminal's last line, so that the
  // cursor after it stays on the screen and the next frame finds its top.
  const size_t room = Rows > 1 ? Rows - 1 : 0;
  std::vector<std::string> notes;
  if (cut > 0) {
    TLine l(width);
    l.Add(std::to_string(cut) + " entr" + (cut == 1 ? "y does" : "ies do") + " not fit the terminal's width");
    notes.push_back(l.Text());
  }
  for (const auto& x : LiveNotes_) {
    TLine l(width);
    l.Add(x);
    notes.push_back(l.Text());
  }
  size_t shown = rows.size();
  // When too little fits, the notes go first; if the controllers still do not fit, one line is
  // kept for the "more" line. With 10 rows: room 9, title and header 2, 20 controllers give 6
  // shown plus "... 14 more".
  if (room > 0 && lines.size() + rows.size() + notes.size() > room) {
    notes.clear();  // the controllers first
    if (lines.size() + rows.size() > room) shown = room > lines.size() + 1 ? room - lines.size() - 1 : 0;
  }
  for (size_t i = 0; i < shown; ++i) lines.push_back(render(rows[i]));
  if (shown < rows.size()) {
    TLine l(width);
    l.Add("... " + std::to_string(rows.size() - shown) + " more not shown (the terminal has " +
          std::to_string(Rows) + " lines)");
    lines.push_back(l.Text());
  }
  for (const auto& x : notes) lines.push_back(x);
  // A terminal too short even for the title, header and "more" line gets the first lines that fit.
  if (room > 0 && lines.size() > room) lines.resize(room);

  std::string out;
  // Returns to column 0 and moves up by the previous frame's height to its top; each line clears
  // its old tail, and the final erase removes what a taller previous frame left below.
  if (FrameLines_ > 0) out += "\r\x1b[" + std::to_string(FrameLines_) + "A";
  for (const auto& l : lines) out += l + "\x1b[K\n";
  out += "\x1b[J";
  // Kept so the next frame knows how far up to move.
  FrameLines_ = lines.size();
  return out;
}

}  // namespace tavex

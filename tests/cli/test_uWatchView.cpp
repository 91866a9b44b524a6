// What tavexctl watch prints, without a terminal or a controller: the log
// forms line by line for one controller's story (answers, a change, a
// failure, a busy round, answering again, a program change), with and
// without --changes; the live table's frames (redrawn over the one before,
// a changed value highlighted, a failing controller marked with its values
// dimmed, cut to the terminal's size).
#include "cli/uWatchView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace tavex {
namespace {

// 2026-12-11T10:00:00Z.
constexpr int64_t kT0 = 1796983200000;

// Local time is one hour east of UTC, without summer time, while a test runs.
class WatchView : public ::testing::Test {
 protected:
  // Setting TZ alone does not change what the C time functions already read, so tzset follows each
  // change. Under the POSIX rule a zone written "UTC-1" lies one hour east, which is why kT0
  // (10:00Z) prints as 11:00 with +01:00.
  void SetUp() override {
    setenv("TZ", "UTC-1", 1);
    tzset();
  }
  // Removes the zone again so later tests in the same process see the default local time; tzset
  // makes that take effect.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

// Builds one controller's turn for a round; Index picks the target in the view's list, so it must
// be below the number of targets given to TWatchView.
TWatchTurn Turn(size_t Index, uint64_t Round, TWatchState State, std::vector<std::string> Texts = {},
                std::string Error = {}) {
  TWatchTurn t;
  t.Index = Index;
  t.Round = Round;
  t.State = State;
  // Each round's turn sits at a whole second plus 250 ms after kT0: round 3 gives kT0 + 3250,
  // printed as 11:00:03.250+01:00.
  t.TimeMs = kT0 + static_cast<int64_t>(Round) * 1000 + 250;
  for (const auto& x : Texts) {
    TFleetEntry e;
    e.Text = x;
    // In an answered turn "?" stands for an unknown entry and every other text is a value; in any
    // other state each entry counts as not answered.
    e.Reason = State == TWatchState::Answered ? (x == "?" ? TEntryReason::UnknownEntry : TEntryReason::None)
                                              : TEntryReason::NoAnswer;
    t.Result.Entries.push_back(e);
  }
  // Only failed turns carry GivenUp, NoAnswer and the error text; a busy turn built without texts
  // has no entries at all.
  if (State == TWatchState::Failed) {
    t.Result.GivenUp = true;
    t.Result.NoAnswer = true;
    t.Result.Error = Error;
  }
  return t;
}

// One controller's story, a batch per round.
std::vector<TWatchTurn> Story() {
  // Speed changes from 100 to 120 in round 3. Rounds 4 and 6 fail with the same error around a
  // busy round 5. Round 7 answers again, and round 8 adds a program change.
  std::vector<TWatchTurn> s = {
      Turn(0, 1, TWatchState::Answered, {"100", "?"}),
      Turn(0, 2, TWatchState::Answered, {"100", "?"}),
      Turn(0, 3, TWatchState::Answered, {"120", "?"}),
      Turn(0, 4, TWatchState::Failed, {"?", "?"}, "ping: no answer to 2 attempts of 60 ms"),
      Turn(0, 5, TWatchState::Busy),
      Turn(0, 6, TWatchState::Failed, {"?", "?"}, "ping: no answer to 2 attempts of 60 ms"),
      Turn(0, 7, TWatchState::Answered, {"120", "?"}),
      Turn(0, 8, TWatchState::Answered, {"120", "?"}),
  };
  // Only the last turn reports the program change; stamps 1 and 0x2a are printed as eight hex
  // digits in the expected program text.
  s.back().ProgramChanged = true;
  s.back().StampBefore = 1;
  s.back().Stamp = 0x2a;
  s.back().AlcLoaded = true;
  s.back().AlcVariables = 14;
  return s;
}

TEST_F(WatchView, TheLogFormsTellEachTurnOrWithChangesOnlyWhatChanged) {
  // Holds the timestamp without its last digit; at() appends the round number, which works only
  // while rounds stay between 1 and 9.
  const std::string t = "2026-12-11T11:00:0";  // then the round's second, ".250+01:00"
  const std::string program =
      "program changed (stamp 0x00000001 -> 0x0000002a); allocation file reloaded (14 variables)";
  const std::string noAnswer = "ping: no answer to 2 attempts of 60 ms";
  // An empty string in Lines means Take is expected to write nothing for that round.
  struct TCase {
    TWatchOutput Output;
    bool Changes;
    std::string Begin;
    std::vector<std::string> Lines;  // per round of the story
    size_t Notes;                    // sentences for stderr
  };
  const auto at = [&](int Round) { return t + std::to_string(Round) + ".250+01:00"; };
  // Builds one line of the Lines form: the turn's time, round, NAD 1000, address, then the text.
  const auto line = [&](int Round, const std::string& Text) {
    return at(Round) + " round " + std::to_string(Round) + " 1000 at 127.0.0.2: " + Text + "\n";
  };
  // With changes, rounds 2, 5 and 6 print nothing, since round 2 repeats round 1, round 5 is busy
  // and round 6 repeats round 4's failure. In the Lines form the program change is a line of its
  // own before the values. Csv and Jsonl put it in the event or program field and also expect it
  // once as a note.
  const std::vector<TCase> cases = {
      {TWatchOutput::Lines, false, "",
       {line(1, "speed=100 nope=? (unknown entry)"), line(2, "speed=100 nope=? (unknown entry)"),
        line(3, "speed=120 nope=? (unknown entry)"), line(4, "failed: " + noAnswer),
        line(5, "busy: its turn of an earlier round is still under way"), line(6, "failed: " + noAnswer),
        line(7, "answers again: speed=120 nope=? (unknown entry)"),
        line(8, program) + line(8, "speed=120 nope=? (unknown entry)")},
       0},
      {TWatchOutput::Lines, true, "",
       {line(1, "speed=100 nope=? (unknown entry)"), "", line(3, "speed=120"), line(4, "failed: " + noAnswer), "",
        "", line(7, "answers again, no value changed"), line(8, program)},
       0},
      {TWatchOutput::Csv, false, "time,round,nad,ip,state,speed,nope,error,event\n",
       {at(1) + ",1,1000,127.0.0.2,answered,100,?,,\n", at(2) + ",2,1000,127.0.0.2,answered,100,?,,\n",
        at(3) + ",3,1000,127.0.0.2,answered,120,?,,\n", at(4) + ",4,1000,127.0.0.2,failed,?,?," + noAnswer + ",\n",
        at(5) + ",5,1000,127.0.0.2,busy,,,,\n", at(6) + ",6,1000,127.0.0.2,failed,?,?," + noAnswer + ",\n",
        at(7) + ",7,1000,127.0.0.2,answered,120,?,,\n",
        at(8) + ",8,1000,127.0.0.2,answered,120,?,," + program + "\n"},
       1},
      {TWatchOutput::Csv, true, "time,round,nad,ip,state,speed,nope,error,event\n",
       {at(1) + ",1,1000,127.0.0.2,answered,100,?,,\n", "", at(3) + ",3,1000,127.0.0.2,answered,120,,,\n",
        at(4) + ",4,1000,127.0.0.2,failed,,," + noAnswer + ",\n", "", "", at(7) + ",7,1000,127.0.0.2,answered,,,,\n",
        at(8) + ",8,1000,127.0.0.2,answered,,,," + program + "\n"},
       1},
      {TWatchOutput::Jsonl, false, "",
       {R"({"time":")" + at(1) +
            R"(","round":1,"nad":1000,"ip":"127.0.0.2","state":"answered","values":{"speed":100,"nope":null},"reasons":{"nope":"unknown entry"},"error":null})"
            "\n",
        R"({"time":")" + at(2) +
            R"(","round":2,"nad":1000,"ip":"127.0.0.2","state":"answered","values":{"speed":100,"nope":null},"reasons":{"nope":"unknown entry"},"error":null})"
            "\n",
        R"({"time":")" + at(3) +
            R"(","round":3,"nad":1000,"ip":"127.0.0.2","state":"answered","values":{"speed":120,"nope":null},"reasons":{"nope":"unknown entry"},"error":null})"
            "\n",
        R"({"time":")" + at(4) +
            R"(","round":4,"nad":1000,"ip":"127.0.0.2","state":"failed","values":{"speed":null,"nope":null},"reasons":{"speed":"no answer","nope":"no answer"},"error":")" +
            noAnswer + "\"}\n",
        R"({"time":")" + at(5) +
            R"(","round":5,"nad":1000,"ip":"127.0.0.2","state":"busy","values":{},"reasons":{},"error":null})"
            "\n",
        R"({"time":")" + at(6) +
            R"(","round":6,"nad":1000,"ip":"127.0.0.2","state":"failed","values":{"speed":null,"nope":null},"reasons":{"speed":"no answer","nope":"no answer"},"error":")" +
            noAnswer + "\"}\n",
        R"({"time":")" + at(7) +
            R"(","round":7,"nad":1000,"ip":"127.0.0.2","state":"answered","values":{"speed":120,"nope":null},"reasons":{"nope":"unknown entry"},"error":null})"
            "\n",
        R"({"time":")" + at(8) +
            R"(","round":8,"nad":1000,"ip":"127.0.0.2","state":"answered","values":{"speed":120,"nope":null},"reasons":{"nope":"unknown entry"},"error":null,"program":{"stamp_before":"0x00000001","stamp":"0x0000002a","alc_loaded":true,"variables":14}})"
            "\n"},
       1},
      {TWatchOutput::Jsonl, true, "",
       {R"({"time":")" + at(1) +
            R"(","round":1,"nad":1000,"ip":"127.0.0.2","state":"answered","values":{"speed":100,"nope":null},"reasons":{"nope":"unknown entry"},"error":null})"
            "\n",
        "",
        R"({"time":")" + at(3) +
            R"(","round":3,"nad":1000,"ip":"127.0.0.2","state":"answered","values":{"speed":120},"reasons":{},"error":null})"
            "\n",
        R"({"time":")" + at(4) +
            R"(","round":4,"nad":1000,"ip":"127.0.0.2","state":"failed","values":{},"reasons":{},"error":")" +
            noAnswer + "\"}\n",
        "", "",
        R"({"time":")" + at(7) +
            R"(","round":7,"nad":1000,"ip":"127.0.0.2","state":"answered","values":{},"reasons":{},"error":null})"
            "\n",
        R"({"time":")" + at(8) +
            R"(","round":8,"nad":1000,"ip":"127.0.0.2","state":"answered","values":{},"reasons":{},"error":null,"program":{"stamp_before":"0x00000001","stamp":"0x0000002a","alc_loaded":true,"variables":14}})"
            "\n"},
       1},
  };
  for (const TCase& c : cases) {
    // Labels a failing case by its output's enum value times ten, plus one when --changes is on.
    SCOPED_TRACE(static_cast<int>(c.Output) * 10 + (c.Changes ? 1 : 0));
    TWatchView v(c.Output, {{1000, "127.0.0.2"}}, {"speed", "nope"}, c.Changes, 1000);
    // Only the Csv form writes a header before the first turn.
    EXPECT_EQ(v.Begin(), c.Begin);
    const auto story = Story();
    // The story and the expected outputs must line up round by round for the index below.
    ASSERT_EQ(story.size(), c.Lines.size());
    std::vector<std::string> notes;
    for (size_t i = 0; i < story.size(); ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(v.Take({story[i]}), c.Lines[i]);
      // Notes are gathered after every round; all rounds together must yield exactly c.Notes
      // sentences.
      for (const auto& n : v.TakeNotes()) notes.push_back(n);
    }
    ASSERT_EQ(notes.size(), c.Notes);
    if (c.Notes > 0) {
      EXPECT_EQ(notes[0], "Controller 1000 at 127.0.0.2: " + program + ".");
    }
    // After the whole story the controller is no longer failing because rounds 7 and 8 answered.
    // It keeps its last failure (round 6, its error) and its last answer time, round 8's kT0 +
    // 8250.
    const TWatchSeen& s = v.Seen()[0];
    EXPECT_TRUE(s.Answered);
    EXPECT_FALSE(s.Failing);
    EXPECT_EQ(s.LastFailedRound, 6u);
    EXPECT_EQ(s.LastError, noAnswer);
    EXPECT_EQ(s.LastAnswerMs, kT0 + 8250);
    EXPECT_EQ(v.Round(), 8u);
  }
}

// A value's text, an error, a name: what a controller sends never reaches
// the terminal raw.
TEST_F(WatchView, ControllerTextsReachTheTerminalWithoutControls) {
  // The entry name itself carries an escape sequence, and the error carries ESC and BEL; the
  // expected line shows each control byte turned into '?' with the printable rest kept.
  TWatchView lines(TWatchOutput::Lines, {{1000, "127.0.0.2"}}, {"a\x1b[2J"}, false, 1000);
  EXPECT_EQ(lines.Take({Turn(0, 1, TWatchState::Failed, {"?"}, "bad\x1b]0;x\x07")}),
            "2026-12-11T11:00:01.250+01:00 round 1 1000 at 127.0.0.2: failed: bad?]0;x?\n");
  // A live view returns nothing from Take; the sanitised text has to be checked in the frame.
  TWatchView live(TWatchOutput::Live, {{1000, "127.0.0.2"}}, {"a\x1b[2J"}, false, 1000);
  live.Take({Turn(0, 1, TWatchState::Answered, {"\x1b[31m"})});
  // Zero width and height leave the frame uncut.
  const std::string f = live.Frame(kT0 + 1500, 0, 0);
  EXPECT_EQ(f.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(f.find("\x1b[31m"), std::string::npos);
  // The name survives with only its ESC byte replaced.
  EXPECT_NE(f.find("a?[2J"), std::string::npos) << f;
}

TEST_F(WatchView, TheLiveTableIsRedrawnInPlaceWithChangesAndFailuresMarked) {
  TWatchView v(TWatchOutput::Live, {{1000, "127.0.0.2"}, {1001, "127.0.0.3"}}, {"speed"}, false, 500);
  // In the live form Take writes nothing; all output comes from Frame.
  EXPECT_EQ(v.Take({Turn(0, 1, TWatchState::Answered, {"100"}), Turn(1, 1, TWatchState::Answered, {"7"})}), "");
  // Drawn 400 ms after round 1's turns, so both ages read 0.4 s.
  const std::string first = v.Frame(kT0 + 1250 + 400, 0, 0);
  // Each line ends with an erase to its end, and the frame ends by clearing below, so a shorter
  // frame leaves nothing of a longer one.
  EXPECT_EQ(first,
            "Round 1 at 11:00:01, every 500 ms, 2 controllers (Ctrl-C ends)\x1b[K\n"
            "No.  NAD   IP         State  Age    speed  Error\x1b[K\n"
            "1    1000  127.0.0.2  ok     0.4 s  100\x1b[K\n"
            "2    1001  127.0.0.3  ok     0.4 s  7\x1b[K\n"
            "\x1b[J");

  // Round 2: 1000's speed changed, 1001 stopped answering; its last value
  // stays, dimmed, with the age of its last answer.
  v.Take({Turn(0, 2, TWatchState::Answered, {"120"}),
          Turn(1, 2, TWatchState::Failed, {"?"}, "header: no answer to 3 attempts of 500 ms")});
  // Drawn 12 s after round 2. Controller 1001 shows 13 s because its age counts from its last
  // answer in round 1: (kT0 + 14250) - (kT0 + 1250) = 13000 ms.
  const std::string second = v.Frame(kT0 + 2250 + 12000, 0, 0);
  // The frame first returns to the start of the line and moves up the four lines drawn before. The
  // State column widens to fit FAILED. The changed 120 is in reverse video, the failing state and
  // error in bold red, and the stale value dimmed.
  EXPECT_EQ(second,
            "\r\x1b[4A"
            "Round 2 at 11:00:14, every 500 ms, 2 controllers (Ctrl-C ends)\x1b[K\n"
            "No.  NAD   IP         State   Age   speed  Error\x1b[K\n"
            "1    1000  127.0.0.2  ok      12 s  \x1b[7m120\x1b[0m\x1b[K\n"
            "2    1001  127.0.0.3  \x1b[1;31mFAILED\x1b[0m  13 s  \x1b[2m7\x1b[0m      "
            "\x1b[1;31msince round 2: header: no answer to 3 attempts of 500 ms\x1b[0m\x1b[K\n"
            "\x1b[J");

  // Round 3: 1000 unchanged (no highlight), 1001 still busy with its turn.
  v.Take({Turn(0, 3, TWatchState::Answered, {"120"}), Turn(1, 3, TWatchState::Busy)});
  // Drawn exactly at round 3's turn time, so the age is 0.0 s.
  const std::string third = v.Frame(kT0 + 3250, 0, 0);
  EXPECT_NE(third.find("1    1000  127.0.0.2  ok      0.0 s  120\x1b[K\n"), std::string::npos) << third;
  // A busy round does not end the failing mark; only an answer does.
  EXPECT_NE(third.find("\x1b[1;31mFAILED"), std::string::npos) << third;  // failing until it answers
}

TEST_F(WatchView, TheLiveTableFitsTheTerminal) {
  std::vector<TWatchTarget> targets;
  for (uint64_t i = 0; i < 10; ++i) targets.push_back({1000 + i, "127.0.0." + std::to_string(2 + i)});
  TWatchView v(TWatchOutput::Live, targets, {"speed", "a_rather_long_entry_name"}, false, 1000);
  std::vector<TWatchTurn> round;
  for (size_t i = 0; i < 10; ++i) round.push_back(Turn(i, 1, TWatchState::Answered, {"1", "2"}));
  v.Take(round);
  // 8 lines: the frame takes 7 (title, header, 4 controllers, the rest counted).
  const std::string f = v.Frame(kT0 + 1250, 40, 8);
  // Splits at each newline; the closing clear-below after the last newline is not counted as a
  // line.
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = f.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(f.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 7u) << f;
  for (const auto& l : lines) {
    // Drops the three bytes of the erase sequence so only visible text is measured.
    const std::string shown = l.substr(0, l.size() - 3);  // without the erase to the line's end
    // Visible text stays at least one column short of the 40-column width.
    EXPECT_LE(shown.size(), 39u) << l;
  }
  // The title is cut at the width like any other line.
  EXPECT_EQ(lines[0], "Round 1 at 11:00:01, every 1000 ms, 10 \x1b[K");
  EXPECT_EQ(lines[5], "4    1003  127.0.0.5   ok     0.0 s  1 \x1b[K");  // the widest address counts
  // Ten controllers with four shown leave 6 counted on the last line.
  EXPECT_EQ(lines[6], "... 6 more not shown (the terminal has \x1b[K");
  // A wide terminal: every entry shown, nothing said about cutting.
  const std::string wide = v.Frame(kT0 + 1250, 200, 0);
  // A prefix test: the wide frame must start by moving up over the 7 lines of the cut frame drawn
  // before it.
  EXPECT_EQ(wide.rfind("\r\x1b[7A", 0), 0u);  // over the 7 lines before
  EXPECT_NE(wide.find("a_rather_long_entry_name"), std::string::npos);
  EXPECT_EQ(wide.find("not fit"), std::string::npos);
  // At 60 columns the long entry name is dropped, and one line says how many entries did not fit.
  const std::string narrow = v.Frame(kT0 + 1250, 60, 0);
  EXPECT_NE(narrow.find("\n1 entry does not fit the terminal's width\x1b[K\n"), std::string::npos) << narrow;
}

// Below 10 s ages show tenths, truncated (9999 gives 9.9 s). Below 120 s they show whole seconds,
// then minutes below 120, then hours. A negative age prints "-".
TEST(WatchAge, Steps) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {-1, "-"},        {0, "0.0 s"},          {440, "0.4 s"},       {9999, "9.9 s"},
      {10000, "10 s"},  {119999, "119 s"},     {120000, "2 min"},    {7199999, "119 min"},
      {7200000, "2 h"}, {86400000, "24 h"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(WatchAge(ms), text) << ms;
}

}  // namespace
}  // namespace tavex

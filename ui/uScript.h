// A scripted run of the desktop tool (the hidden option --script FILE):
// the main window driven through the same slots and dialogs as the user's
// clicks, one command per line, for checks of a build where no test
// harness can reach the window (the Windows build under Wine).
//
//   # a comment; blank lines are skipped
//   trace FILE                      each step, timed, to FILE as well as stderr
//   setup ADDRESS [edited-only|all] Setup: the adapter with that IPv4 address, OK
//   autodetect | check | read | write   the button's click, then the wait for its end
//   page system|config              shows a page
//   rows all|none                   checks or unchecks every row of both grids
//   sync on|off                     the "Synchronize" check box
//   live on [ROUNDS] | live off     "Live" checked (with ROUNDS: then the wait
//                                   until that many rounds have ended since),
//                                   or unchecked and its round's end waited for
//   edit NAD ENTRY TEXT             the Edit Value dialog on that cell, TEXT typed, OK
//                                   (with Live on: once no round holds the row)
//   wait MS                         lets the window run for MS milliseconds
//   dump FILE                       the setup, both grids' texts and the bottom bar
//   screenshot FILE                 the main window as a PNG
//
// Every question is answered No, but the one about edits not written when
// the window closes at the end; an error box's text is traced instead of
// shown, and fails the run. A command that cannot be done (no such row, a
// dialog that does not open, an operation still running after
// kOperationLimitMs) stops the script. At the end, or the first failure,
// the window is closed as the user would close it (the settings saved).
// Exit code: 0 when every command was done and no error was shown, 1 when
// not, 2 for a script that cannot be read or parsed (nothing is run).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class QFile;
class QTimer;

namespace tavex {

class TfmMain;

struct TScriptCommand {
  int Line = 0;      // from 1
  QString Verb;
  QStringList Args;  // the last one of edit, dump, screenshot and trace: the rest of the line
};

// Reads and checks a script; false with Error ("line 3: ...") when it
// cannot be run. Files over kMaxScriptBytes are refused.
inline constexpr qint64 kMaxScriptBytes = 64 * 1024;
bool ParseScript(const QString& Text, std::vector<TScriptCommand>& Commands, QString& Error);
bool LoadScript(const QString& Path, std::vector<TScriptCommand>& Commands, QString& Error);

class TScriptRunner : public QObject {
  Q_OBJECT

 public:
  static constexpr int kOperationLimitMs = 180000;
  static constexpr int kDialogLimitMs = 10000;

  TScriptRunner(TfmMain& Window, std::vector<TScriptCommand> Commands, QObject* Parent = nullptr);
  ~TScriptRunner() override;

  // Starts with the first command once the event loop runs; the hooks of
  // TApplication are the runner's until it is gone.
  void Start();
  // Called once at the end instead of closing the window (tests); empty:
  // the window is closed.
  std::function<void(int ExitCode)> Finished;
  int ExitCode() const { return ExitCode_; }
  // Every line traced so far.
  const QStringList& Trace() const { return Trace_; }

 private:
  void Next();
  void Fail(const QString& Why);
  void End();
  void Log(const QString& Text);
  // Runs Click, then waits until the window is idle, then goes on.
  void RunOperation(const QString& What, const std::function<void()>& Click);
  // Waits until Done, then goes on; after kOperationLimitMs the window's
  // operation (or Live) is stopped and the script fails.
  void Await(const QString& What, const std::function<bool()>& Done);
  void Live(const TScriptCommand& C);
  // Arms a poll that hands the modal dialog of type T to Answer once its
  // own event loop runs, then calls Open (which returns when it closes).
  bool AnswerModal(const QString& What, const std::function<bool(QWidget*)>& Answer,
                   const std::function<void()>& Open);
  bool Setup(const TScriptCommand& C);
  bool Edit(const TScriptCommand& C);
  bool Dump(const QString& Path);

  TfmMain& Window_;
  std::vector<TScriptCommand> Commands_;
  size_t Index_ = 0;
  int ExitCode_ = 0;
  bool Ended_ = false;
  QStringList Trace_;
  std::unique_ptr<QFile> TraceFile_;
  std::chrono::steady_clock::time_point Start_;
  QTimer* Poll_ = nullptr;
  // An edit waits for Live's round to let go of the rows, since then.
  std::chrono::steady_clock::time_point EditWait_;
  bool EditWaiting_ = false;
};

}  // namespace tavex

/*
 * Runs a small text script against the main window so that a build can be checked with no one at
 * the screen. ParseScript splits the text into commands, which are checked against the kVerbs
 * table and ArgumentError, and LoadScript feeds it a file of limited size. TScriptRunner then
 * steps through the commands one at a time. Next runs a command and is called again through a
 * timer. An operation is clicked and then polled by Await until the window is idle, and modal
 * dialogs are answered from inside their own event loop by AnswerModal. Start replaces the
 * application's error, question and URL hooks with logging stubs, the destructor clears them, and
 * End hands the exit code to Finished or closes the window.
 */
#include "ui/uScript.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <string>
#include <utility>

#include "hostutil/uEthernetUtils.h"
#include "plc/uTavex.h"
#include "ui/fEditValue.h"
#include "ui/fMain.h"
#include "ui/fOptions.h"
#include "ui/uApplication.h"
#include "ui/uGridModels.h"

namespace tavex {

namespace {

// Verb, the fewest and most arguments; a last argument that is the rest
// of the line counts as one.
struct TVerb {
  const char* Name;
  int Min;
  int Max;
  // When set, the last allowed argument takes the rest of the line, spaces included.
  bool RestOfLine;
};
// ParseScript looks verbs up here by exact name and checks the argument counts; the fixed words
// are checked by ArgumentError.
constexpr TVerb kVerbs[] = {
    {"trace", 1, 1, true},      {"setup", 1, 2, false}, {"autodetect", 0, 0, false},
    {"check", 0, 0, false},     {"read", 0, 0, false},  {"write", 0, 0, false},
    {"page", 1, 1, false},      {"rows", 1, 1, false},  {"sync", 1, 1, false},
    {"edit", 3, 3, true},       {"wait", 1, 1, false},  {"dump", 1, 1, true},
    {"screenshot", 1, 1, true}, {"live", 1, 2, false},
};

// An exact, case-sensitive match against each word.
bool OneOf(const QString& Text, std::initializer_list<const char*> Words) {
  for (const char* w : Words)
    if (Text == QLatin1String(w)) return true;
  return false;
}

// Checks the arguments whose words are fixed.
QString ArgumentError(const TScriptCommand& C) {
  // Args[0] is read without a size check because this runs only after ParseScript's count check,
  // and every verb tested here needs at least one argument.
  const QString& v = C.Verb;
  if (v == "setup" && C.Args.size() == 2 && !OneOf(C.Args[1], {"edited-only", "all"}))
    return "setup's second word is edited-only or all";
  if (v == "page" && !OneOf(C.Args[0], {"system", "config"})) return "page is system or config";
  if (v == "rows" && !OneOf(C.Args[0], {"all", "none"})) return "rows is all or none";
  if (v == "sync" && !OneOf(C.Args[0], {"on", "off"})) return "sync is on or off";
  if (v == "live") {
    // One argument must be on or off; two must be on followed by a round count. "live on 5"
    // passes, while "live off 5" fails because ok stays false.
    bool ok = C.Args.size() == 1 && OneOf(C.Args[0], {"on", "off"});
    if (C.Args.size() == 2 && C.Args[0] == "on") {
      const int rounds = C.Args[1].toInt(&ok);
      ok = ok && rounds >= 1 && rounds <= 1000;
    }
    if (!ok) return "live is on, on with 1 to 1000 rounds, or off";
  }
  if (v == "wait") {
    bool ok = false;
    const int ms = C.Args[0].toInt(&ok);
    if (!ok || ms < 0 || ms > TScriptRunner::kOperationLimitMs) return "wait needs 0 to 180000 milliseconds";
  }
  if (v == "edit") {
    bool ok = false;
    // Only checks that the NAD parses as an unsigned number; Edit looks up the row later.
    C.Args[0].toUInt(&ok);
    if (!ok) return "edit needs a NAD first";
  }
  return QString();
}

// One cell's text for the dump: tabs and line breaks as spaces.
QString Flat(QString Text) {
  // Keeps the dump's tab-separated layout intact: a tab or line break inside a cell would
  // otherwise split a column or a row.
  return Text.replace(QRegularExpression("[\\t\\r\\n]"), " ");
}

// Writes the header and then each row, separated by tabs. A cell with a check-state value gets
// "[x] " or "[ ] " in front, so the dump shows the boxes the view shows.
void DumpModel(const QAbstractItemModel& Model, QString& Out) {
  QStringList header;
  for (int c = 0; c < Model.columnCount(); ++c)
    header << Flat(Model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
  Out += header.join('\t') + '\n';
  for (int r = 0; r < Model.rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < Model.columnCount(); ++c) {
      const QModelIndex i = Model.index(r, c);
      QString text = Flat(Model.data(i, Qt::DisplayRole).toString());
      const QVariant check = Model.data(i, Qt::CheckStateRole);
      if (check.isValid()) text.prepend(check.toInt() == Qt::Checked ? "[x] " : "[ ] ");
      cells << text;
    }
    Out += cells.join('\t') + '\n';
  }
}

}  // namespace

// Blank lines and lines starting with # are skipped but still counted, so the line numbers in
// errors and commands match the file's. On the first bad line the command list is cleared and
// false is returned, so a partial script is never left to run.
bool ParseScript(const QString& Text, std::vector<TScriptCommand>& Commands, QString& Error) {
  Commands.clear();
  const QStringList lines = Text.split('\n');
  for (int n = 0; n < lines.size(); ++n) {
    const QString line = lines[n].trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const auto fail = [&](const QString& Why) {
      Error = QStringLiteral("line %1: %2").arg(n + 1).arg(Why);
      Commands.clear();
      return false;
    };
    const QString verb = line.section(QRegularExpression("\\s+"), 0, 0);
    const TVerb* form = nullptr;
    for (const TVerb& v : kVerbs)
      if (verb == QLatin1String(v.Name)) form = &v;
    // The unknown verb is cut to 40 characters in the message.
    if (form == nullptr) return fail(QStringLiteral("unknown command \"%1\"").arg(verb.left(40)));
    TScriptCommand c;
    c.Line = n + 1;
    c.Verb = verb;
    QString rest = line.mid(verb.size()).trimmed();
    while (!rest.isEmpty()) {
      // Once only the last slot is left, a RestOfLine verb takes everything that remains as one
      // argument. "edit 12 speed 1 2" gives the arguments 12, speed and "1 2".
      if (form->RestOfLine && c.Args.size() + 1 == form->Max) {
        c.Args << rest;
        break;
      }
      const QString word = rest.section(QRegularExpression("\\s+"), 0, 0);
      c.Args << word;
      rest = rest.mid(word.size()).trimmed();
    }
    if (c.Args.size() < form->Min || c.Args.size() > form->Max)
      return fail(QStringLiteral("%1 takes %2 argument(s)").arg(verb).arg(form->Max));
    if (const QString e = ArgumentError(c); !e.isEmpty()) return fail(e);
    Commands.push_back(std::move(c));
  }
  return true;
}

bool LoadScript(const QString& Path, std::vector<TScriptCommand>& Commands, QString& Error) {
  QFile f(Path);
  if (!f.open(QIODevice::ReadOnly)) {
    Error = QStringLiteral("cannot read %1: %2").arg(Path, f.errorString());
    return false;
  }
  // A file larger than kMaxScriptBytes is refused before any of it is parsed. The text is decoded
  // as UTF-8.
  if (f.size() > kMaxScriptBytes) {
    Error = QStringLiteral("%1 is larger than %2 bytes").arg(Path).arg(kMaxScriptBytes);
    return false;
  }
  return ParseScript(QString::fromUtf8(f.read(kMaxScriptBytes)), Commands, Error);
}

TScriptRunner::TScriptRunner(TfmMain& Window, std::vector<TScriptCommand> Commands, QObject* Parent)
    : QObject(Parent), Window_(Window), Commands_(std::move(Commands)) {
  // One timer, owned by the runner, serves every Await. Its 20 ms interval sets how soon a
  // finished operation is noticed.
  Poll_ = new QTimer(this);
  Poll_->setInterval(20);
}

TScriptRunner::~TScriptRunner() {
  // Clears the hooks that Start installed, because they capture this runner.
  TApplication::ErrorDisplay = nullptr;
  TApplication::QuestionDisplay = nullptr;
  TApplication::UrlOpener = nullptr;
}

// The first command is deferred by a zero timer, so Start returns before any command runs.
void TScriptRunner::Start() {
  Start_ = std::chrono::steady_clock::now();
  // An error dialog is logged instead of shown and sets the exit code to 1, but the script carries
  // on.
  TApplication::ErrorDisplay = [this](const QString& Text) {
    Log("error shown: " + Text);
    ExitCode_ = 1;
  };
  TApplication::QuestionDisplay = [this](const QString& Text) {
    // Once the script has ended, the window closes as asked: edits not
    // written by then are the script's to drop.
    Log(QStringLiteral("question answered %1: ").arg(Ended_ ? "Yes" : "No") + Flat(Text));
    return Ended_;
  };
  // URLs are logged and reported as opened without being opened.
  TApplication::UrlOpener = [this](const QUrl& Url) {
    Log("not opened: " + Url.toString());
    return true;
  };
  QTimer::singleShot(0, this, [this] { Next(); });
}

void TScriptRunner::Log(const QString& Text) {
  // Each line starts with the seconds since Start. It is kept in Trace_, written to stderr and,
  // once trace has opened a file, written to that file. Both outputs are flushed at once.
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start_).count();
  const QString line = QString::asprintf("%8.3f ", s) + Text;
  Trace_ << line;
  const QByteArray bytes = (line + '\n').toUtf8();
  fputs(bytes.constData(), stderr);
  fflush(stderr);
  if (TraceFile_) {
    TraceFile_->write(bytes);
    TraceFile_->flush();
  }
}

void TScriptRunner::Fail(const QString& Why) {
  Log("FAILED: " + Why);
  ExitCode_ = 1;
  End();
}

void TScriptRunner::End() {
  // A second End is ignored. Finished or close runs from a zero timer, so the handler that called
  // End finishes first.
  if (Ended_) return;
  Ended_ = true;
  Poll_->stop();
  Log(QStringLiteral("end, exit code %1").arg(ExitCode_));
  QTimer::singleShot(0, this, [this] {
    if (Finished)
      Finished(ExitCode_);
    else
      Window_.close();
  });
}

// The click may start work that ends later. Await polls until the window is no longer busy and
// then moves on to the next command.
void TScriptRunner::RunOperation(const QString& What, const std::function<void()>& Click) {
  Click();
  Await(What, [this] { return !Window_.IsBusy(); });
}

void TScriptRunner::Await(const QString& What, const std::function<bool()>& Done) {
  const auto started = std::chrono::steady_clock::now();
  // Disconnecting drops the previous command's handler, so only one condition is polled at a time.
  // Past kOperationLimitMs the operation is stopped and the script fails. Once the condition is
  // met, the progress text is logged and Next is scheduled.
  Poll_->disconnect();
  connect(Poll_, &QTimer::timeout, this, [this, What, Done, started] {
    if (!Done()) {
      if (std::chrono::steady_clock::now() - started > std::chrono::milliseconds(kOperationLimitMs)) {
        Window_.StopOperation();
        Fail(What + " still running after 180 s");
      }
      return;
    }
    Poll_->stop();
    Log(What + " ended: " + Flat(Window_.lblProgress->text()));
    QTimer::singleShot(0, this, [this] { Next(); });
  });
  Poll_->start();
}

bool TScriptRunner::AnswerModal(const QString& What, const std::function<bool(QWidget*)>& Answer,
                                const std::function<void()>& Open) {
  // The answer comes from inside the dialog's own event loop (one level
  // deeper than now), never while it is still being shown: a dialog closed
  // before its loop starts would leave that loop waiting for nothing.
  const int base = QThread::currentThread()->loopLevel();
  bool answered = false;
  bool accepted = false;
  bool waitingTraced = false;
  const auto armed = std::chrono::steady_clock::now();
  QTimer poll;
  poll.setInterval(20);
  // The handler captures locals by reference. The timer fires while Open runs and is stopped
  // before this function returns, so it never outlives them.
  connect(&poll, &QTimer::timeout, this, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    // Waits while no modal widget is active or the event loop is no deeper than at the start. A
    // note is logged once after 5 s.
    if (modal == nullptr || QThread::currentThread()->loopLevel() <= base) {
      const auto waited = std::chrono::steady_clock::now() - armed;
      if (!waitingTraced && waited > std::chrono::seconds(5)) {
        waitingTraced = true;
        Log("waiting for the dialog of " + What);
      }
      return;
    }
    poll.stop();
    answered = true;
    accepted = Answer(modal);
    if (modal->isVisible()) {  // refused: the dialog stays; give up on it
      accepted = false;
      if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
    }
  });
  poll.start();
  Open();
  poll.stop();
  // If Open returned without the answer having run, no dialog was seen and the call fails.
  if (!answered) Log("no dialog opened for " + What);
  return answered && accepted;
}

// Every adapter whose list text ends in "(address)" is selected in turn, so with several matches
// the last one stays selected. The optional second word sets the edited-only box.
bool TScriptRunner::Setup(const TScriptCommand& C) {
  const QString address = C.Args[0];
  bool found = false;
  const bool ok = AnswerModal(
      "setup",
      [&](QWidget* Modal) {
        auto* d = qobject_cast<TfmOptions*>(Modal);
        if (d == nullptr) return false;
        const QString suffix = "(" + address + ")";
        for (int i = 0; i < d->cbEthAdapter->count(); ++i) {
          if (d->cbEthAdapter->itemText(i).endsWith(suffix)) {
            d->cbEthAdapter->setCurrentIndex(i);
            found = true;
          }
        }
        if (!found) {
          Log("no adapter with address " + address + " in Setup's list");
          return false;
        }
        if (C.Args.size() == 2) d->cbWriteEditedOnly->setChecked(C.Args[1] == "edited-only");
        d->btnOK->click();
        return true;
      },
      [this] { Window_.btnSetupClick(); });
  if (ok) Log("adapter " + QString::fromStdString(Window_.GetAdapterID()) + " chosen");
  return ok && found;
}

bool TScriptRunner::Edit(const TScriptCommand& C) {
  // The last listed row with that NAD and the last entry with that name are used.
  const int64_t nad = C.Args[0].toLongLong();
  int row = -1;
  const TTavexList& list = Window_.GetTavexList();
  for (int i = 0; i < list.Count(); ++i)
    if (list.Items(i) != nullptr && list.Items(i)->Nad == nad) row = i;
  if (row < 0) {
    Log("no row for NAD " + C.Args[0]);
    return false;
  }
  int column = -1;
  const auto& names = Window_.GetVarNames();
  for (size_t e = 0; e < names.size(); ++e)
    if (QString::fromStdString(names[e]) == C.Args[1]) column = TConfigModel::kFixedColumns + static_cast<int>(e);
  if (column < 0) {
    Log("no column for entry " + C.Args[1]);
    return false;
  }
  const QString text = C.Args[2];
  return AnswerModal(
      "edit",
      [&](QWidget* Modal) {
        auto* d = qobject_cast<TfmEditValue*>(Modal);
        if (d == nullptr) return false;
        d->edValue->setText(text);
        d->btnOK->click();
        // A refused value leaves the dialog visible, so AnswerModal rejects it and the edit fails.
        if (d->isVisible()) Log("the value was refused: " + Flat(d->lblError->text()));
        return true;
      },
      [&] { Window_.EditCell(row, column); });
}

void TScriptRunner::Live(const TScriptCommand& C) {
  // "live off" waits until no Live round is reading and the window is idle. "live on" without a
  // count goes straight on; with a count, it waits for that many rounds or for Live to stop.
  if (C.Args[0] == "off") {
    Window_.cbLive->setChecked(false);
    return Await("live", [this] { return !Window_.IsLiveReading() && !Window_.IsBusy(); });
  }
  if (!Window_.cbLive->isEnabled()) return Fail("Live cannot be turned on: no controller is listed");
  Window_.cbLive->setChecked(true);
  if (!Window_.IsLive()) return Fail("Live did not start");
  if (C.Args.size() < 2) {
    QTimer::singleShot(0, this, [this] { Next(); });
    return;
  }
  const int rounds = C.Args[1].toInt();
  // Live may have gone off meanwhile (Esc): the wait ends, and the dump says so.
  Await(QStringLiteral("live, %1 rounds,").arg(rounds),
        [this, rounds] { return Window_.LiveRounds() >= rounds || !Window_.IsLive(); });
}

// Writes the sections [setup], [system], [config] and [bar]. The address stays empty when the
// adapter ID is empty.
bool TScriptRunner::Dump(const QString& Path) {
  QString out;
  std::string ip, mask, description;
  const std::string& id = Window_.GetAdapterID();
  if (!id.empty()) FindAdapterByID(id, ip, mask, description);
  out += "[setup]\n";
  out += "adapter=" + QString::fromStdString(id) + "\n";
  out += "address=" + QString::fromStdString(ip) + "\n";
  out += QStringLiteral("direct=%1\n").arg(Window_.GetDirectConnection() ? 1 : 0);
  out += QStringLiteral("edited-only=%1\n").arg(Window_.GetWriteEditedOnly() ? 1 : 0);
  out += QStringLiteral("sync=%1\n").arg(Window_.cbSyncRTC->isChecked() ? 1 : 0);
  out += QStringLiteral("live=%1\n").arg(Window_.IsLive() ? 1 : 0);
  out += QStringLiteral("live-interval=%1\n").arg(Window_.GetLiveIntervalMs());
  out += "[system]\n";
  DumpModel(*Window_.SystemModel(), out);
  out += "[config]\n";
  DumpModel(*Window_.ConfigModel(), out);
  out += "[bar]\n" + Flat(Window_.lblProgress->text()) + "\n";
  QFile f(Path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(out.toUtf8()) < 0 || !f.flush()) {
    Log("cannot write " + Path + ": " + f.errorString());
    return false;
  }
  return true;
}

// Runs one command per call. Every path ends in a timer that calls Next again, in End, or in Fail.
void TScriptRunner::Next() {
  if (Ended_) return;
  if (Index_ >= Commands_.size()) {
    End();
    return;
  }
  // An edit while Live's round holds the rows waits for its end: the
  // dialog opens only on a row that no round holds.
  if (Commands_[Index_].Verb == "edit" && Window_.IsLiveReading()) {
    const auto now = std::chrono::steady_clock::now();
    if (!EditWaiting_) {
      EditWaiting_ = true;
      EditWait_ = now;
    }
    if (now - EditWait_ > std::chrono::milliseconds(kOperationLimitMs)) {
      EditWaiting_ = false;
      return Fail("Live's round still running after 180 s");
    }
    QTimer::singleShot(5, this, [this] { Next(); });
    return;
  }
  EditWaiting_ = false;
  // Index_ moves on here, so the next call takes the following command.
  const TScriptCommand& c = Commands_[Index_++];
  Log(QStringLiteral("line %1: %2 %3").arg(c.Line).arg(c.Verb, c.Args.join(' ')));
  const auto next = [this] { QTimer::singleShot(0, this, [this] { Next(); }); };
  const QString& v = c.Verb;
  if (v == "trace") {
    TraceFile_ = std::make_unique<QFile>(c.Args[0]);
    if (!TraceFile_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
      const QString e = TraceFile_->errorString();
      TraceFile_.reset();
      return Fail("cannot write " + c.Args[0] + ": " + e);
    }
    return next();
  }
  // The four operations skip the busy check below; each one waits in Await for the window to be
  // idle.
  if (v == "autodetect") return RunOperation(v, [this] { Window_.btnAutodetectClick(); });
  if (v == "check") return RunOperation(v, [this] { Window_.btnCheckClick(); });
  if (v == "read") return RunOperation(v, [this] { Window_.btnReadClick(); });
  if (v == "write") return RunOperation(v, [this] { Window_.btnWriteClick(); });
  // Every other command needs an idle window and fails the script otherwise.
  if (Window_.IsBusy()) return Fail("the window is busy");
  if (v == "setup") {
    if (!Setup(c)) return Fail("Setup was not done");
  } else if (v == "page") {
    Window_.PageControl1->setCurrentWidget(c.Args[0] == "system" ? Window_.pgSystem : Window_.pgConfig);
  } else if (v == "rows") {
    // Called twice, once with each value of the second argument.
    Window_.CheckAllRows(c.Args[0] == "all", false);
    Window_.CheckAllRows(c.Args[0] == "all", true);
  } else if (v == "sync") {
    Window_.cbSyncRTC->setChecked(c.Args[0] == "on");
  } else if (v == "edit") {
    if (!Edit(c)) return Fail("the edit was not made");
  } else if (v == "live") {
    return Live(c);
  } else if (v == "wait") {
    // ArgumentError has already bounded the milliseconds, so the timer's delay is at most
    // kOperationLimitMs.
    QTimer::singleShot(c.Args[0].toInt(), this, [this] { Next(); });
    return;
  } else if (v == "dump") {
    if (!Dump(c.Args[0])) return Fail("no dump");
  } else if (v == "screenshot") {
    // Saves the rendered main window as a PNG at the given path.
    if (!Window_.grab().save(c.Args[0], "PNG")) return Fail("cannot write " + c.Args[0]);
  }
  next();
}

}  // namespace tavex

// Live and the trend, against simulated controllers on loopback: Live
// reads again and again (the simulator's log shows each round, and no
// write), a value changed behind the grid's back reaches its cell and
// flashes, an edit is never overwritten, a round is never queued behind
// the one under way, every operation turns Live off and waits for its
// round first, the interval setting round-trips, and the trend takes each
// read as a sample, bounded.
//
// Most tests drive the rounds themselves (Round: the timer's tick, then the
// wait for the round's end) with an interval no test outlasts; one lets the
// timer run.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTimer>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "plc/uFleet.h"
#include "sim/uSimulator.h"
#include "tests/ui/UiTest.h"
#include "tests/ui/UiWindow.h"
#include "ui/fEditValue.h"
#include "ui/fMain.h"
#include "ui/fOptions.h"
#include "ui/uCells.h"
#include "ui/uGridModels.h"
#include "ui/uOperationsController.h"
#include "ui/uSettings.h"
#include "ui/uTrendView.h"

namespace tavex::test {

using nlohmann::json;

namespace {

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();
const char kIni[] = "[Variables]\nVar0=fan_speed\nVar1=setpoint\n";

// Samples compared as the trend draws them: a gap equals a gap.
bool SameSamples(const std::vector<double>& A, const std::vector<double>& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (std::isnan(A[i]) != std::isnan(B[i]) || (!std::isnan(A[i]) && A[i] != B[i])) return false;
  return true;
}

QString SamplesText(const std::vector<double>& V) {
  QStringList s;
  for (double d : V) s << (std::isnan(d) ? QStringLiteral("gap") : QString::number(d));
  return s.join(' ');
}

}  // namespace

class TestLive : public TWindowTest {
  Q_OBJECT

  std::unique_ptr<TfmOptions> Options_;
  QStringList Errors_;
  int64_t Now_ = 0;

  // The window over controllers 1000 (127.0.0.2) and 1001 (127.0.0.3),
  // found and shown on the configuration page; Live's interval IntervalMs.
  TfmMain& Open(int IntervalMs = kMaxLiveIntervalMs) {
    StartSim(json::array({SimController(1000, "127.0.0.2", FanAndSetpoint()),
                          SimController(1001, "127.0.0.3", FanAndSetpoint())}));
    Settings_->setValue("LiveIntervalMs", IntervalMs);
    ShowWindow(WindowOptions(*Files_, kIni, Settings_.get()), Window_, &EditValue_, &Options_);
    DetectCount(*Window_, 2);
    Window_->PageControl1->setCurrentIndex(1);
    Window_->cbSyncRTC->setChecked(false);
    // The flashes fade on the test's own clock.
    Window_->ConfigModel()->FlashClock = [this] { return Now_; };
    return *Window_;
  }
  bool RoundEnded() { return QTest::qWaitFor([this] { return !Window_->IsLiveReading(); }, 60000); }
  // Live checked, as a click does; its first round waited for.
  void LiveOn() {
    Window_->cbLive->click();
    QVERIFY(Window_->IsLive());
    QVERIFY(RoundEnded());
    QCOMPARE(Window_->LiveRounds(), 1);
  }
  // One round, by the timer's tick, waited for.
  void Round() {
    QVERIFY(RoundEnded());
    const int before = Window_->LiveRounds();
    Window_->tmrLiveTimer();
    QVERIFY(Window_->IsLiveReading());
    QVERIFY(RoundEnded());
    QCOMPARE(Window_->LiveRounds(), before + 1);
  }
  QAbstractItemModel& Grid() { return *Window_->vstConfig->model(); }
  size_t Reads(const std::string& IP = "") const { return SimLog(*Sim_, sim::cmdReadVars, IP).size(); }
  size_t WritesToAnyone() const { return SimLog(*Sim_, sim::cmdWriteVars).size(); }
  bool SetFan(uint32_t Nad, uint32_t Value) { return Sim_->WriteVarRaw(Nad, "fan_speed", 0, Value); }
  // Answer gets the modal dialog of type T once it shows, however late;
  // a dialog it leaves open (a check of its failed) is cancelled.
  template <class T>
  void WhenShown(std::function<void(T&)> Answer, bool* Shown) {
    auto* poll = new QTimer(this);
    poll->setInterval(10);
    connect(poll, &QTimer::timeout, this, [poll, Answer, Shown] {
      auto* d = qobject_cast<T*>(QApplication::activeModalWidget());
      if (d == nullptr) return;
      poll->stop();
      poll->deleteLater();
      *Shown = true;
      const auto close = qScopeGuard([d] {
        if (d->isVisible()) d->reject();
      });
      Answer(*d);
    });
    poll->start();
  }
  void EditTo(int Row, int Column, const QString& Text) {
    bool shown = false;
    WhenShown<TfmEditValue>(
        [Text](TfmEditValue& d) {
          d.edValue->setText(Text);
          d.btnOK->click();
        },
        &shown);
    Window_->EditCell(Row, Column);
    QVERIFY(QTest::qWaitFor([&] { return shown && QApplication::activeModalWidget() == nullptr; }, 60000));
  }

 private slots:
  void init() {
    Begin();
    Errors_.clear();
    Now_ = 0;
    TApplication::ErrorDisplay = [this](const QString& Text) { Errors_ << Text; };
  }
  void cleanup() {
    TApplication::QuestionDisplay = nullptr;
    QVERIFY2(Errors_.isEmpty(), qPrintable(Errors_.join('\n')));
    Options_.reset();
    End();
  }

  // The timer's own rounds: every controller is read again and again, Read
  // is disabled meanwhile, nothing is ever written, and once Live is off no
  // round follows.
  void liveRepeatsReadsAndNeverWrites() {
    TfmMain& w = Open(kMinLiveIntervalMs);
    QVERIFY(w.btnRead->isEnabled());
    Sim_->ClearLog();
    w.cbLive->click();
    QVERIFY(w.IsLive());
    QVERIFY(!w.btnRead->isEnabled());
    QVERIFY(w.btnWrite->isEnabled());
    QVERIFY(!w.IsBusy());
    QVERIFY(QTest::qWaitFor([&] { return w.LiveRounds() >= 3; }, 60000));
    for (const char* ip : {"127.0.0.2", "127.0.0.3"})
      QVERIFY2(Reads(ip) >= 3, ip);
    QCOMPARE(Text(Grid(), 0, 4), QString("1450"));
    QCOMPARE(Text(Grid(), 1, 5), QString("21.5"));
    QVERIFY2(w.lblProgress->text().startsWith("Live every 200 ms, round "), qPrintable(w.lblProgress->text()));

    w.cbLive->click();
    QVERIFY(!w.IsLive());
    QVERIFY(RoundEnded());
    QVERIFY(w.btnRead->isEnabled());
    const size_t reads = Reads();
    const int rounds = w.LiveRounds();
    QTest::qWait(3 * kMinLiveIntervalMs);
    QCOMPARE(Reads(), reads);
    QCOMPARE(w.LiveRounds(), rounds);
    QCOMPARE(WritesToAnyone(), size_t{0});
    QVERIFY2(w.lblProgress->text().startsWith(QStringLiteral("Live stopped after %1 rounds").arg(rounds)),
             qPrintable(w.lblProgress->text()));
  }

  // A value changed behind the grid's back: the next round shows it, its
  // cell flashes and fades; the cells that did not change do not flash.
  void changedValueReachesTheGridAndFlashes() {
    TfmMain& w = Open();
    LiveOn();
    // The first values into empty cells: nothing changed.
    QCOMPARE(w.ConfigModel()->FlashCount(), 0);
    QVERIFY(SetFan(1001, 1500));
    Round();
    QCOMPARE(Text(Grid(), 1, 4), QString("1500"));
    QCOMPARE(Text(Grid(), 0, 4), QString("1450"));
    QCOMPARE(w.ConfigModel()->FlashCount(), 1);
    QCOMPARE(w.ConfigModel()->FlashLevel(1, 0), 1.0);
    QColor c = RoleColor(Grid(), 1, 4, Qt::BackgroundRole);
    QCOMPARE(c.rgb(), kFlashCellColor.rgb());
    QCOMPARE(c.alpha(), 255);
    for (const auto& [row, column] : {std::pair{0, 4}, {1, 5}, {0, 5}})
      QVERIFY(!RoleColor(Grid(), row, column, Qt::BackgroundRole).isValid());

    Now_ += TConfigModel::kFlashMs / 2;
    c = RoleColor(Grid(), 1, 4, Qt::BackgroundRole);
    QVERIFY2(c.alpha() > 100 && c.alpha() < 155, qPrintable(QString::number(c.alpha())));
    Now_ += TConfigModel::kFlashMs / 2;
    QVERIFY(!RoleColor(Grid(), 1, 4, Qt::BackgroundRole).isValid());
    // The fade's last repaint forgets the flash.
    QVERIFY(QTest::qWaitFor([&] { return w.ConfigModel()->FlashCount() == 0; }, 10000));

    // The same value again: no flash.
    Round();
    QCOMPARE(w.ConfigModel()->FlashCount(), 0);
    QCOMPARE(WritesToAnyone(), size_t{0});
  }

  // An edit (by the dialog, or pasted) keeps the user's text through every
  // round, blue and without a flash, while its neighbours follow the
  // controllers; its trend follows the controller; nothing is written.
  void editedCellIsNeverOverwritten_data() {
    QTest::addColumn<bool>("paste");
    QTest::newRow("Edit Value") << false;
    QTest::newRow("pasted") << true;
  }
  void editedCellIsNeverOverwritten() {
    QFETCH(bool, paste);
    TfmMain& w = Open();
    LiveOn();
    if (paste) {
      SendMouse(w.vstConfig->viewport(), QEvent::MouseButtonPress, CellCenter(*w.vstConfig, 0, 4), Qt::LeftButton,
                Qt::LeftButton);
      SendMouse(w.vstConfig->viewport(), QEvent::MouseButtonRelease, CellCenter(*w.vstConfig, 0, 4),
                Qt::LeftButton, Qt::NoButton);
      w.PasteText("1600");
    } else {
      EditTo(0, 4, "1600");
    }
    QCOMPARE(Text(Grid(), 0, 4), QString("1600"));
    QVERIFY(w.GetCells().At(0, 0).Edited);
    for (uint32_t value : {1500u, 1510u}) {
      QVERIFY(SetFan(1000, value));
      QVERIFY(SetFan(1001, value));
      Round();
      QCOMPARE(Text(Grid(), 0, 4), QString("1600"));
      QCOMPARE(RoleColor(Grid(), 0, 4, Qt::ForegroundRole), kEditedCellColor);
      QCOMPARE(w.ConfigModel()->FlashLevel(0, 0), 0.0);
      QCOMPARE(Text(Grid(), 1, 4), QString::number(value));
    }
    QVERIFY2(SameSamples(w.GetCells().At(0, 0).History.Values(), {1450, 1500, 1510}),
             qPrintable(SamplesText(w.GetCells().At(0, 0).History.Values())));
    QCOMPARE(WritesToAnyone(), size_t{0});
    QCOMPARE(Sim_->ReadVarValue(1000, "fan_speed"), std::optional<double>(1510));
  }

  // The cell whose Edit Value dialog is open stays as it was while rounds
  // go on beside it; cancelled, it follows the controller again.
  void cellUnderEditIsLeftAlone() {
    TfmMain& w = Open();
    LiveOn();
    QVERIFY(SetFan(1000, 1500));
    QVERIFY(SetFan(1001, 1500));
    bool shown = false;
    QString inDialog;
    WhenShown<TfmEditValue>(
        [&](TfmEditValue& d) {
          Round();
          inDialog = Text(Grid(), 0, 4);
          QCOMPARE(Text(Grid(), 1, 4), QString("1500"));
          d.btnCancel->click();
        },
        &shown);
    w.EditCell(0, 4);
    QVERIFY(shown);
    QCOMPARE(inDialog, QString("1450"));
    QVERIFY(!w.GetCells().At(0, 0).Edited);
    Round();
    QCOMPARE(Text(Grid(), 0, 4), QString("1500"));
    QCOMPARE(WritesToAnyone(), size_t{0});
  }

  // An edit asked for while the round holds the row's record: the dialog
  // opens once the round has ended (it reads the record's allocation file
  // for the type's rule), and the edit is taken.
  void editWaitsForTheRoundThatHoldsItsRow() {
    TfmMain& w = Open();
    LiveOn();
    w.tmrLiveTimer();
    QVERIFY(w.IsLiveReading());
    bool shown = false;
    bool roundRan = true;
    WhenShown<TfmEditValue>(
        [&](TfmEditValue& d) {
          roundRan = w.IsLiveReading();
          // The type's rule came from the allocation file.
          QVERIFY2(d.lblError->text().isEmpty(), qPrintable(d.lblError->text()));
          d.edValue->setText("70000");
          d.btnOK->click();
          QVERIFY(d.isVisible());  // a word takes no 70000
          d.edValue->setText("1700");
          d.btnOK->click();
          QVERIFY(!d.isVisible());
        },
        &shown);
    w.EditCell(0, 4);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(QTest::qWaitFor([&] { return shown && QApplication::activeModalWidget() == nullptr; }, 60000));
    QVERIFY(!roundRan);
    QCOMPARE(Text(Grid(), 0, 4), QString("1700"));
    QVERIFY(w.GetCells().At(0, 0).Edited);
    QCOMPARE(WritesToAnyone(), size_t{0});
  }

  // A tick while the round runs is let pass and counted, never queued: no
  // round follows when the running one ends.
  void tickDuringARoundIsSkipped() {
    TfmMain& w = Open();
    LiveOn();
    w.tmrLiveTimer();
    QVERIFY(w.IsLiveReading());
    w.tmrLiveTimer();
    w.tmrLiveTimer();
    QCOMPARE(w.LiveSkipped(), 2);
    QVERIFY(RoundEnded());
    QCOMPARE(w.LiveRounds(), 2);
    const size_t reads = Reads();
    QTest::qWait(200);
    QVERIFY(!w.IsLiveReading());
    QCOMPARE(Reads(), reads);
    QCOMPARE(w.LiveRounds(), 2);
    QVERIFY2(w.lblProgress->text().contains("round 2 (2 skipped)"), qPrintable(w.lblProgress->text()));
  }

  // Write, Autodetect, the status check, Setup, Esc and Close, clicked
  // while a round runs: Live goes off at once, the round is stopped, and
  // the operation starts only after the round has ended (it would be
  // refused beside it). A stopped round leaves no cell stale.
  void operationsTurnLiveOffFirst_data() {
    QTest::addColumn<QString>("action");
    for (const char* a : {"write", "autodetect", "check", "setup", "esc", "close", "reload"})
      QTest::newRow(a) << QString(a);
  }
  void operationsTurnLiveOffFirst() {
    QFETCH(QString, action);
    TfmMain& w = Open();
    LiveOn();
    EditTo(0, 4, "1600");
    // The operation's own reports come after the round's end; none of
    // them while a round runs.
    bool liveAtStart = false;
    int runsEnded = 0;
    const auto started = [&] { liveAtStart = liveAtStart || (runsEnded > 0 && w.IsLiveReading()); };
    connect(w.Operations(), &TOperationsController::RunEnded, this, [&] { ++runsEnded; });
    connect(w.Operations(), &TOperationsController::RowStarted, this, started);
    connect(w.Operations(), &TOperationsController::StatusStarted, this, started);
    bool setupShown = false;
    if (action == "setup")
      WhenShown<TfmOptions>(
          [&](TfmOptions& d) {
            liveAtStart = w.IsLiveReading();
            d.seLiveInterval->setValue(2500);
            d.btnOK->click();
          },
          &setupShown);
    // The edit not written may go when the window closes.
    QStringList asked;
    TApplication::QuestionDisplay = [&asked](const QString& Text) {
      asked << Text;
      return true;
    };
    if (action == "esc") {
      // Esc is the window's shortcut.
      w.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&w));
    }
    Sim_->ClearLog();
    w.tmrLiveTimer();
    QVERIFY(w.IsLiveReading());
    if (action == "write") w.btnWriteClick();
    if (action == "autodetect") w.btnAutodetectClick();
    if (action == "check") w.btnCheckClick();
    if (action == "setup") w.btnSetupClick();
    if (action == "esc") QTest::keyClick(&w, Qt::Key_Escape);
    if (action == "close") w.close();
    if (action == "reload") w.ReloadConfiguration();
    QVERIFY(!w.IsLive());
    QVERIFY(!w.tmrLive->isActive());
    const bool waits = action != "esc" && action != "close";
    QCOMPARE(w.IsBusy(), waits);
    QVERIFY(Finished(w));
    QVERIFY(RoundEnded());
    QVERIFY(!liveAtStart);
    QVERIFY(!w.IsLive());
    // The round was cut short: it does not count.
    QCOMPARE(w.LiveRounds(), 1);

    const QString bar = w.lblProgress->text();
    if (action == "write") {
      const auto writes = Writes(*Sim_, "127.0.0.2");
      QCOMPARE(writes.size(), size_t{1});
      QCOMPARE(writes[0].at("fan_speed"), 1600.0);
      QVERIFY2(bar.startsWith("Wrote "), qPrintable(bar));
    } else {
      QCOMPARE(WritesToAnyone(), size_t{0});
      QVERIFY(w.GetCells().At(0, 0).Edited);
    }
    if (action == "autodetect") QCOMPARE(bar, QString("Autodetect found 2 controllers."));
    if (action == "check") QCOMPARE(w.StatusText(1, 4), QString("ok"));
    if (action == "setup") {
      QVERIFY(setupShown);
      QCOMPARE(w.GetLiveIntervalMs(), 2500);
      QCOMPARE(w.tmrLive->interval(), 2500);
    }
    if (action == "esc") QCOMPARE(bar, QString("Live stopped after 1 round."));
    if (action == "close") {
      QVERIFY(QTest::qWaitFor([&] { return !w.isVisible(); }, 10000));
      QCOMPARE(asked, QStringList{"1 edited value is not written. Discard it?"});
    } else {
      QVERIFY(asked.isEmpty());
    }
    if (action == "reload") QVERIFY2(bar.startsWith("Configuration file read again"), qPrintable(bar));
    // Whatever the stopped round did not read is as fresh as before.
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 2; ++k) QVERIFY(!w.GetCells().At(r, k).Stale);
  }

  // Live cannot start over an operation, nor without controllers.
  void liveRefusedWhenItCannotRead() {
    StartSim(json::array({SimController(1000, "127.0.0.2", FanAndSetpoint())}));
    ShowWindow(WindowOptions(*Files_, kIni, Settings_.get()), Window_, &EditValue_);
    TfmMain& w = *Window_;
    QVERIFY(!w.cbLive->isEnabled());
    w.cbLive->setChecked(true);
    QVERIFY(!w.IsLive());
    QVERIFY(!w.IsLiveReading());
    w.btnAutodetectClick();
    QVERIFY(w.IsBusy());
    QVERIFY(!w.cbLive->isEnabled());
    w.cbLive->setChecked(true);
    QVERIFY(!w.IsLive());
    QVERIFY(Finished(w));
    QVERIFY(w.cbLive->isEnabled());
    // No row checked: no round, and the bar says why.
    w.PageControl1->setCurrentIndex(1);
    w.CheckAllRows(false, true);
    Sim_->ClearLog();
    w.cbLive->setChecked(true);
    QVERIFY(w.IsLive());
    QVERIFY(!w.IsLiveReading());
    QCOMPARE(w.lblProgress->text(), QString("Live: no controller is checked."));
    QCOMPARE(Reads(), size_t{0});
  }

  // A controller that stops answering: its cells turn grey (stale) with
  // their last texts, its trend gets a gap, the bar names it in red; once
  // it answers again the next round clears the mark.
  void silentControllerLeavesStaleCellsAndAGap() {
    TfmMain& w = Open();
    LiveOn();
    QVERIFY(Sim_->SetFaults(1001, sim::ParseFaults({{"silent", true}})));
    Round();
    QCOMPARE(Text(Grid(), 1, 4), QString("1450"));
    QVERIFY(w.GetCells().At(1, 0).Stale);
    QVERIFY(!w.GetCells().At(0, 0).Stale);
    QVERIFY2(w.lblProgress->text().contains("1001 did not answer"), qPrintable(w.lblProgress->text()));
    QCOMPARE(w.lblProgress->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QVERIFY(Sim_->SetFaults(1001, sim::TFaults()));
    QVERIFY(SetFan(1001, 1460));
    Round();
    QCOMPARE(Text(Grid(), 1, 4), QString("1460"));
    QVERIFY(!w.GetCells().At(1, 0).Stale);
    QVERIFY2(SameSamples(w.GetCells().At(1, 0).History.Values(), {1450, kGap, 1460}),
             qPrintable(SamplesText(w.GetCells().At(1, 0).History.Values())));
  }

  // The trend: shown under the grid, it draws the selected cell's reads;
  // another cell selected, that cell's.
  void trendFollowsTheSelectedCell() {
    TfmMain& w = Open();
    w.cbTrend->setChecked(true);
    QVERIFY(w.chtTrend->isVisible());
    QVERIFY(w.chtTrend->Caption().isEmpty());
    SendMouse(w.vstConfig->viewport(), QEvent::MouseButtonPress, CellCenter(*w.vstConfig, 1, 4), Qt::LeftButton,
              Qt::LeftButton);
    SendMouse(w.vstConfig->viewport(), QEvent::MouseButtonRelease, CellCenter(*w.vstConfig, 1, 4), Qt::LeftButton,
              Qt::NoButton);
    QCOMPARE(w.chtTrend->Caption(), QString("1001 fan_speed"));
    QVERIFY(w.chtTrend->Samples().empty());
    // A Read's value is a sample too.
    QVERIFY(Read(w));
    LiveOn();
    QVERIFY(SetFan(1001, 1500));
    Round();
    QVERIFY2(SameSamples(w.chtTrend->Samples(), {1450, 1450, 1500}), qPrintable(SamplesText(w.chtTrend->Samples())));
    QVERIFY(!w.chtTrend->grab().isNull());
    QTest::keyClick(w.vstConfig, Qt::Key_Right);
    QCOMPARE(w.chtTrend->Caption(), QString("1001 setpoint"));
    QVERIFY(SameSamples(w.chtTrend->Samples(), {21.5, 21.5, 21.5}));
  }

  // The interval: from the store (missing or out of range: the default),
  // through Setup, back to the store and into the next window.
  void intervalSettingRoundTrips_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    QTest::newRow("missing") << QVariant() << 1000;
    QTest::newRow("500") << QVariant(500) << 500;
    QTest::newRow("as text") << QVariant("2500") << 2500;
    QTest::newRow("lowest") << QVariant(200) << 200;
    QTest::newRow("highest") << QVariant(60000) << 60000;
    QTest::newRow("too short") << QVariant(199) << 1000;
    QTest::newRow("too long") << QVariant(60001) << 1000;
    QTest::newRow("negative") << QVariant(-1000) << 1000;
    QTest::newRow("beyond 32 bits") << QVariant("99999999999") << 1000;
    QTest::newRow("word") << QVariant("fast") << 1000;
    QTest::newRow("fraction") << QVariant("1000.5") << 1000;
    QTest::newRow("list") << QVariant(QStringList{"1", "2"}) << 1000;
  }
  void intervalSettingRoundTrips() {
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    if (stored.isValid()) Settings_->setValue("LiveIntervalMs", stored);
    ShowWindow(WindowOptions(*Files_, kIni, Settings_.get()), Window_, &EditValue_, &Options_);
    QCOMPARE(Window_->GetLiveIntervalMs(), expected);
    QCOMPARE(Window_->tmrLive->interval(), expected);
    QCOMPARE(ReadSettings(*Settings_).LiveIntervalMs.value_or(1000), expected);

    bool shown = false;
    int offered = 0;
    WhenShown<TfmOptions>(
        [&](TfmOptions& d) {
          offered = d.seLiveInterval->value();
          d.seLiveInterval->setValue(expected + 100);
          d.btnOK->click();
        },
        &shown);
    Window_->btnSetupClick();
    QVERIFY(shown);
    QCOMPARE(offered, expected);
    QCOMPARE(Window_->GetLiveIntervalMs(), std::min(expected + 100, kMaxLiveIntervalMs));
    QCOMPARE(Settings_->value("LiveIntervalMs").toInt(), Window_->GetLiveIntervalMs());
    const int chosen = Window_->GetLiveIntervalMs();
    Options_.reset();
    EditValue_.reset();
    Window_.reset();
    ShowWindow(WindowOptions(*Files_, kIni, Settings_.get()), Window_);
    QCOMPARE(Window_->GetLiveIntervalMs(), chosen);
  }

  // The trend's pieces without a window: the cell's history and the chart
  // keep their last samples only; the sample of a cell text.
  void historyKeepsTheLastSamples() {
    TCellHistory h;
    QCOMPARE(h.Count(), size_t{0});
    for (int i = 0; i < 130; ++i) h.Add(i);
    QCOMPARE(h.Count(), TCellHistory::kCapacity);
    const std::vector<double> v = h.Values();
    QCOMPARE(v.front(), 10.0);
    QCOMPARE(v.back(), 129.0);
    for (size_t i = 1; i < v.size(); ++i) QCOMPARE(v[i], v[i - 1] + 1);
    h.Clear();
    h.Add(kGap);
    QCOMPARE(h.Count(), size_t{1});
    QVERIFY(std::isnan(h.Values()[0]));
  }

  void sampleOfACellText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<double>("sample");  // NaN: a gap
    QTest::newRow("word") << "1450" << QChar('.') << 1450.0;
    QTest::newRow("negative real") << "-21.5" << QChar('.') << -21.5;
    QTest::newRow("comma locale") << "21,5" << QChar(',') << 21.5;
    QTest::newRow("exponent") << "1.5E3" << QChar('.') << 1500.0;
    QTest::newRow("unknown") << "?" << QChar('.') << kGap;
    QTest::newRow("empty") << "" << QChar('.') << kGap;
    QTest::newRow("comma without its locale") << "21,5" << QChar('.') << kGap;
    QTest::newRow("word text") << "abc" << QChar('.') << kGap;
    QTest::newRow("infinite") << "inf" << QChar('.') << kGap;
    QTest::newRow("beyond a double") << "1e999" << QChar('.') << kGap;
    QTest::newRow("not a number") << "nan" << QChar('.') << kGap;
    QTest::newRow("long") << QString(100, '1') << QChar('.') << kGap;
  }
  void sampleOfACellText() {
    QFETCH(QString, text);
    QFETCH(QChar, separator);
    QFETCH(double, sample);
    const double got = TrendSample(text.toStdString(), static_cast<char>(separator.unicode()));
    if (std::isnan(sample))
      QVERIFY2(std::isnan(got), qPrintable(QString::number(got)));
    else
      QCOMPARE(got, sample);
  }

  // The chart keeps its last kMaxSamples; its range skips the gaps; it
  // paints whatever it holds.
  void chartBoundsItsSamplesAndPaintsAnyOfThem_data() {
    QTest::addColumn<QList<double>>("given");
    QTest::addColumn<int>("kept");
    QTest::addColumn<double>("low");  // NaN: no range
    QTest::addColumn<double>("high");
    QTest::newRow("none") << QList<double>{} << 0 << kGap << kGap;
    QTest::newRow("one") << QList<double>{5} << 1 << 5.0 << 5.0;
    QTest::newRow("constant") << QList<double>(50, 7.0) << 50 << 7.0 << 7.0;
    QTest::newRow("only gaps") << QList<double>(3, kGap) << 3 << kGap << kGap;
    QTest::newRow("gaps between") << QList<double>{1, kGap, 3, kGap, kGap, -2} << 6 << -2.0 << 3.0;
    QList<double> many;
    for (int i = 0; i < 300; ++i) many.push_back(i);
    QTest::newRow("more than kept") << many << static_cast<int>(TTrendView::kMaxSamples) << 180.0 << 299.0;
    QTest::newRow("infinite is a gap") << QList<double>{std::numeric_limits<double>::infinity(), 2} << 2 << 2.0
                                       << 2.0;
  }
  void chartBoundsItsSamplesAndPaintsAnyOfThem() {
    QFETCH(QList<double>, given);
    QFETCH(int, kept);
    QFETCH(double, low);
    QFETCH(double, high);
    const std::vector<double> samples(given.begin(), given.end());
    TTrendView chart;
    chart.resize(300, 120);
    chart.SetCaption("1000 fan_speed");
    chart.SetSamples(samples);
    QCOMPARE(chart.Samples().size(), static_cast<size_t>(kept));
    if (kept > 0) QVERIFY(SameSamples({chart.Samples().back()}, {samples.back()}));
    double l = 0, h = 0;
    QCOMPARE(chart.Range(l, h), !std::isnan(low));
    if (!std::isnan(low)) {
      QCOMPARE(l, low);
      QCOMPARE(h, high);
    }
    QVERIFY(!chart.grab().isNull());
    chart.resize(10, 10);  // too small for a plot: the caption only
    QVERIFY(!chart.grab().isNull());
  }
};

}  // namespace tavex::test

TAVEX_UI_TEST_MAIN(tavex::test::TestLive)

#include "test_ui_live.moc"

// The main window's Live mode and trend. While "Live" is checked, the
// checked rows of the configuration grid are read every interval (Setup's
// "Live interval"), each round as Read serves them: side by side, off this
// thread. A round is never queued behind the one before: a tick that finds
// it still running is let pass and counted. The grid changes in place; a
// value that changed flashes.
//
// Live only reads. A round does not hold the operation slot, so the user
// may edit meanwhile: an edited cell (blue, not written) and the cell whose
// Edit Value dialog is open keep the user's text; Live never overwrites
// them. Everything else that sends, or changes the rows or the columns
// (Read, Write, the status check, Autodetect, Setup, the configuration
// file reloaded, the expected controllers, Close) turns Live off first and
// waits for its round to end (AfterLive).
//
// The trend: each read adds a sample to its cell's history (ui/uCells.h);
// chtTrend draws the selected cell's.
#include <QCheckBox>
#include <QLocale>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <utility>

#include "plc/uFleet.h"
#include "plc/uOperationRunner.h"
#include "plc/uTavex.h"
#include "ui/fMain.h"
#include "ui/fMainInternal.h"
#include "ui/uApplication.h"
#include "ui/uGridModels.h"
#include "ui/uOperationsController.h"
#include "ui/uTrendView.h"

namespace tavex {

using namespace fmain;

namespace {

// "500 ms", "1 s", "2.5 s".
QString IntervalText(int Ms) {
  if (Ms < 1000) return QStringLiteral("%1 ms").arg(Ms);
  if (Ms % 1000 == 0) return QStringLiteral("%1 s").arg(Ms / 1000);
  return QStringLiteral("%1 s").arg(QLocale().toString(Ms / 1000.0, 'g', 4));
}

}  // namespace

bool TfmMain::IsLive() const { return cbLive != nullptr && cbLive->isChecked(); }

void TfmMain::SetLiveIntervalMs(int Ms) {
  LiveIntervalMs_ = std::clamp(Ms, kMinLiveIntervalMs, kMaxLiveIntervalMs);
  tmrLive->setInterval(LiveIntervalMs_);
}

bool TfmMain::RowHeld(int Row) const {
  return Row >= 0 && static_cast<size_t>(Row) < Snapshots_.size() && Snapshots_[static_cast<size_t>(Row)];
}

void TfmMain::cbLiveClick(bool Checked) {
  if (Checked) {
    // Not over an operation, nor without controllers (the box is disabled
    // then, but the program may try).
    if (Busy_ || LiveThen_ || !PageButtonsEnabled_) {
      const QSignalBlocker block(cbLive);
      cbLive->setChecked(false);
      return;
    }
    LiveRounds_ = LiveSkipped_ = 0;
    tmrLive->setInterval(LiveIntervalMs_);
    tmrLive->start();
    ApplyButtonStates();
    // The first round at once; a round from before that still runs ends
    // first, and the timer starts the next.
    if (!LiveRound_) StartLiveRound();
    return;
  }
  tmrLive->stop();
  ApplyButtonStates();
  if (!LiveRound_) ShowLiveState();
}

void TfmMain::tmrLiveTimer() {
  if (!IsLive()) {
    tmrLive->stop();
    return;
  }
  // Never a second round behind the one under way; nor over an operation
  // (none starts while Live is on, but the Edit Value dialog's hold, which
  // Live goes on beside).
  if (LiveRound_ || (Busy_ && EditingRow_ < 0)) {
    ++LiveSkipped_;
    return;
  }
  StartLiveRound();
}

void TfmMain::StartLiveRound() {
  // A Read's plan: no values, no clock, no journal.
  TRunPlan plan = PlanRun(false);
  if (plan.Items.empty()) {
    Snapshots_.clear();
    ShowWarning(QStringLiteral("Live: no controller is checked."));
    return;
  }
  Failures_.clear();
  Run_ = {false, 0, static_cast<int>(plan.Items.size())};
  LiveRound_ = true;
  if (!Operations_->Start(std::move(plan))) {
    LiveRound_ = false;
    Snapshots_.clear();
  }
}

void TfmMain::TakeLiveResult(int Row, const TFleetResult& Result) {
  const char separator = DecimalSeparator();
  for (size_t k = 0; k < Result.Entries.size() && k < VarNames.size(); ++k) {
    const int entry = static_cast<int>(k);
    TCell* cell = Cells.Cell(Row, entry);
    if (cell == nullptr) continue;
    const TFleetEntry& e = Result.Entries[k];
    const bool read = WasRead(e.Reason);
    // A stop tells nothing of the value: no sample, no mark.
    if (Result.Interrupted && !read) continue;
    // The trend follows the controller's value, also under an edit.
    cell->History.Add(read ? TrendSample(e.Text, separator) : kTrendGap);
    // The user's text stays until Write (or a Read the user asks for).
    if (cell->Edited || (Row == EditingRow_ && entry == EditingEntry_)) continue;
    if (read) {
      const bool changed = !cell->Text.empty() && cell->Text != e.Text;
      if (cell->Text != e.Text) GrowColumn(entry, e.Text);
      cell->Text = e.Text;
      cell->Stale = false;
      cell->Unwritten.clear();
      if (changed) ConfigModel_->Flash(Row, entry);
      continue;
    }
    // The controller failed, or the entry was not read: the text may be
    // out of date, as after a Read.
    if (cell->Text.empty()) {
      cell->Text = e.Text;
      GrowColumn(entry, e.Text);
    }
    cell->Stale = true;
  }
}

void TfmMain::LiveRoundEnded(bool Stopped) {
  LiveRound_ = false;
  // Rows a stopped round did not reach keep their cells as they are: the
  // round before read them, they are no less fresh than after a Read.
  Snapshots_.clear();
  if (!Stopped || Run_.Finished == Run_.Total) ++LiveRounds_;
  ConfigModel_->Refresh();
  UpdateTrend();
  if (CloseRequested_ && !Busy_) {
    // The close that came while the round ran.
    CloseRequested_ = false;
    PendingEdit_.reset();
    QTimer::singleShot(0, this, &QWidget::close);
    return;
  }
  if (LiveThen_) {
    // The operation that turned Live off; after this handler has returned.
    PendingEdit_.reset();
    QTimer::singleShot(0, this, [this] {
      std::function<void()> then = std::move(LiveThen_);
      LiveThen_ = nullptr;
      if (then) TApplication::RunHandler(then);
    });
    return;
  }
  ShowLiveState();
  if (PendingEdit_) {
    const auto [row, column] = *PendingEdit_;
    PendingEdit_.reset();
    QTimer::singleShot(0, this,
                       [this, row, column] { TApplication::RunHandler([this, row, column] { EditCell(row, column); }); });
  }
}

void TfmMain::ShowLiveState() {
  const QString skipped = LiveSkipped_ > 0 ? QStringLiteral(" (%1 skipped)").arg(LiveSkipped_) : QString();
  if (!IsLive()) {
    ShowProgress(QStringLiteral("Live stopped after %1 round%2%3.")
                     .arg(LiveRounds_)
                     .arg(LiveRounds_ == 1 ? "" : "s")
                     .arg(skipped));
    return;
  }
  ShowOutcome(false, QString(), Run_.Finished, Run_.Total, QString(),
              QStringLiteral("Live every %1, round %2%3: read")
                  .arg(IntervalText(LiveIntervalMs_))
                  .arg(LiveRounds_)
                  .arg(skipped),
              Run_.Finished - static_cast<int>(Failures_.size()));
}

bool TfmMain::AfterLive(std::function<void()> Then) {
  // One operation waits already: this one is dropped, as a click during
  // an operation is.
  if (LiveThen_) return true;
  if (IsLive()) cbLive->setChecked(false);
  if (!LiveRound_) return false;
  LiveThen_ = std::move(Then);
  ShowProgress(QStringLiteral("Live: stopping..."));
  Operations_->Stop();
  return true;
}

bool TfmMain::StopLive() {
  const bool was = IsLive() || LiveRound_ || LiveThen_;
  LiveThen_ = nullptr;
  PendingEdit_.reset();
  if (IsLive()) cbLive->setChecked(false);
  if (LiveRound_) Operations_->Stop();
  return was;
}

void TfmMain::UpdateTrend() {
  if (chtTrend == nullptr || chtTrend->isHidden() || ConfigGrid_ == nullptr) return;
  const TCellSelection& sel = ConfigGrid_->Selection();
  const int row = sel.Row();
  const int entry = sel.Column() - TConfigModel::kFixedColumns;
  const TTavex* plc = TavexList.Items(row);
  if (sel.IsEmpty() || plc == nullptr || entry < 0 || static_cast<size_t>(entry) >= VarNames.size()) {
    chtTrend->SetCaption(QString());
    chtTrend->SetSamples({});
    return;
  }
  chtTrend->SetCaption(
      QStringLiteral("%1 %2").arg(plc->Nad).arg(QString::fromStdString(VarNames[static_cast<size_t>(entry)])));
  chtTrend->SetSamples(Cells.At(row, entry).History.Values());
}

}  // namespace tavex

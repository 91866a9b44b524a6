/*
 * Table models for the main window's two grids. A base class keeps one check byte per row and
 * answers Qt's item-model calls. The two subclasses supply the column count, captions, text and
 * extra roles through virtual CellText, CellData and ColumnCaption. Rows past the list's count
 * show the Missing controllers, found through MissingAt, and never carry a check box. TSystemModel
 * works out each status cell from the window's progress counters, which it holds by reference,
 * numbering cells as 5 × row + step. TConfigModel adds a value-cell table and a timer-driven fade
 * for changed cells, stored as start times keyed by row and entry and cleared on every model
 * reset.
 */
#include "ui/uGridModels.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

#include "plc/uTavex.h"

namespace tavex {

// --- TCheckedRowsModel -------------------------------------------------------

TCheckedRowsModel::TCheckedRowsModel(const TTavexList& List, QObject* Parent)
    : QAbstractTableModel(Parent), List_(List) {}

// A shrink drops the trailing check bytes between beginRemoveRows and endRemoveRows, so views
// never see a count that disagrees with rowCount(). Growing from 3 to 5 rows inserts rows 3 and 4,
// each starting with NewRowsChecked.
void TCheckedRowsModel::SetRowCount(int Count) {
  if (Count < 0) Count = 0;
  const int old = rowCount();
  if (Count < old) {
    beginRemoveRows(QModelIndex(), Count, old - 1);
    Checked_.resize(static_cast<size_t>(Count));
    endRemoveRows();
  } else if (Count > old) {
    beginInsertRows(QModelIndex(), old, Count - 1);
    Checked_.resize(static_cast<size_t>(Count), 0);
    for (int r = old; r < Count; ++r)
      Checked_[static_cast<size_t>(r)] = NewRowsChecked ? 1 : 0;
    endInsertRows();
  }
}

// A row counts as checked only when it exists, its byte is set and it is not a missing-controller
// row. A byte set on a missing row, for example through EndResetRows, never makes that row
// checked.
bool TCheckedRowsModel::Checked(int Row) const {
  return Row >= 0 && Row < rowCount() && Checked_[static_cast<size_t>(Row)] != 0 && MissingAt(Row) == nullptr;
}

const TControllerKey* TCheckedRowsModel::MissingAt(int Row) const {
  // Missing rows follow the list's rows. With 10 controllers listed, row 10 maps to Missing[0] and
  // row 12 to Missing[2]. Rows of the list, rows beyond the model and an index past the vector's
  // end give nullptr.
  if (Missing == nullptr || Row < List_.Count() || Row >= rowCount()) return nullptr;
  const size_t k = static_cast<size_t>(Row - List_.Count());
  return k < Missing->size() ? &(*Missing)[k] : nullptr;
}

// Pairs with BeginResetRows. The vector's length becomes the row count, so the caller decides how
// many rows the views see after the reset.
void TCheckedRowsModel::EndResetRows(std::vector<char> Checked) {
  Checked_ = std::move(Checked);
  endResetModel();
}

// Returns early when the row already shows Value, so Checking runs only on a real change. Missing
// rows never reach Checking.
void TCheckedRowsModel::SetChecked(int Row, bool Value) {
  if (Row < 0 || Row >= rowCount() || Checked(Row) == Value || MissingAt(Row) != nullptr) return;
  if (Checking) Checking(Row, Value);
  // Checking may have run anything; the row may be gone by now.
  if (Row >= rowCount()) return;
  // The byte is stored only after Checking returns, so the callback still reads the old state
  // through Checked().
  Checked_[static_cast<size_t>(Row)] = Value ? 1 : 0;
  RefreshRow(Row);
}

// rowCount() is read again on each pass because a Checking callback may shrink the rows. Rows that
// are already checked are skipped by SetChecked without a callback.
void TCheckedRowsModel::CheckAll() {
  for (int r = 0; r < rowCount(); ++r) SetChecked(r, true);
}

// An empty model emits nothing, because index(0, 0) is invalid when there are no rows or no
// columns.
void TCheckedRowsModel::Refresh() {
  if (rowCount() > 0 && columnCount() > 0)
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void TCheckedRowsModel::RefreshRow(int Row) {
  if (Row >= 0 && Row < rowCount() && columnCount() > 0)
    emit dataChanged(index(Row, 0), index(Row, columnCount() - 1));
}

// In a flat table only the invisible root has children, so any valid parent has zero rows.
int TCheckedRowsModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(Checked_.size());
}

Qt::ItemFlags TCheckedRowsModel::flags(const QModelIndex& Index) const {
  if (!Index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  // Only column 0 of a listed row is user-checkable. Missing rows stay enabled and selectable but
  // get no box.
  if (Index.column() == 0 && MissingAt(Index.row()) == nullptr) f |= Qt::ItemIsUserCheckable;
  return f;
}

// Text and extra roles go to the subclass's CellText and CellData, while the check box and the
// missing-row colour are decided here. A missing row's foreground therefore overrides any
// ForegroundRole a subclass would return.
QVariant TCheckedRowsModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= rowCount() || Index.column() >= columnCount())
    return QVariant();
  const int r = Index.row(), c = Index.column();
  switch (Role) {
    case Qt::DisplayRole:
      return CellText(r, c);
    case Qt::CheckStateRole:
      if (c == 0 && MissingAt(r) == nullptr) return Checked(r) ? Qt::Checked : Qt::Unchecked;
      return QVariant();
    case Qt::ForegroundRole:
      if (MissingAt(r) != nullptr) return kMissingRowColor;
      return CellData(r, c, Role);
    default:
      return CellData(r, c, Role);
  }
}

QVariant TCheckedRowsModel::CellData(int, int, int) const { return QVariant(); }

// Any check-state write to column 0 is reported as accepted, even when SetChecked ignores it (a
// missing row, or the same state). The box shown still comes from Checked().
bool TCheckedRowsModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (!Index.isValid() || Index.column() != 0 || Role != Qt::CheckStateRole) return false;
  SetChecked(Index.row(), Value.toInt() == Qt::Checked);
  return true;
}

// Only horizontal display captions are given. Vertical headers and other roles get an invalid
// value.
QVariant TCheckedRowsModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return QVariant();
  if (Section < 0 || Section >= columnCount()) return QVariant();
  return ColumnCaption(Section);
}

// A listed row takes its address from the snapshot when one is set, because the record is then
// held by an operation and must not be read. A missing row shows the expected NAD and address from
// its TControllerKey.
QString TCheckedRowsModel::FixedText(int Row, int Column) const {
  const TTavex* plc = List_.Items(Row);
  if (plc == nullptr) {
    const TControllerKey* missing = MissingAt(Row);
    if (missing == nullptr) return QString();
    if (Column == 0) return QString::number(Row + 1);
    if (Column == 1) return QString::number(missing->Nad);
    if (Column == 2) return QString::fromStdString(missing->Ip);
    return QString();
  }
  switch (Column) {
    case 0:
      return QString::number(Row + 1);
    case 1:
      return QString::number(plc->Nad);
    case 2:
      if (const TRowSnapshot* shot = SnapshotOf(Row)) return QString::fromStdString(shot->Ip);
      return QString::fromStdString(plc->GetIpAddress());
    default:
      return QString();
  }
}

// --- TSystemModel ------------------------------------------------------------

const TSystemModel::TColumn TSystemModel::kColumns[kColumnCount] = {
    {"No.", 50},        {"NAD", 50},      {"IP", 120},      {"Network", 90},
    {"Tavex ping", 90}, {"PLC program", 90}, {"ALC file", 90}, {"PLC run", 90}};

// The three references are bound once and read on every data call, so the window's fields must
// outlive the model. A change to those fields shows after the next Refresh or dataChanged.
TSystemModel::TSystemModel(const TTavexList& List, const bool& StatusChecked,
                           const int32_t& CheckProgress, const int32_t& CheckLimit, QObject* Parent)
    : TCheckedRowsModel(List, Parent),
      StatusChecked_(StatusChecked),
      CheckProgress_(CheckProgress),
      CheckLimit_(CheckLimit) {}

int TSystemModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : kColumnCount;
}

// Each status cell has a serial number of 5 × row + step. With CheckProgress 12, row 2 shows steps
// 0 and 1 (cells 10 and 11) and hides step 2 onward. CheckLimit cuts off in the same way, and -1
// turns off either cut.
QString TSystemModel::StatusText(int Row, int Step) const {
  const TTavex* plc = List_.Items(Row);
  if (plc == nullptr || Step < 0 || Step > 4) return QString();
  if (!StatusChecked_ || !plc->Shown) return QString();
  // Computed in 64 bits so that 5 × row cannot overflow an int.
  const int64_t cell = 5 * static_cast<int64_t>(Row) + Step;
  if (CheckProgress_ != -1 && CheckProgress_ <= cell) return QString();
  if (CheckLimit_ != -1 && CheckLimit_ <= cell) return QString();
  if (const TRowSnapshot* shot = SnapshotOf(Row))
    return shot->Flags[Step] ? QStringLiteral("ok") : QStringLiteral("error");
  // The order matches TRowSnapshot::Flags, so a step index picks the same fact from either source.
  const bool flags[5] = {plc->SocketOpen, plc->Responding, plc->HasProgram, plc->AlcOk,
                         plc->PlcRunning};
  return flags[Step] ? QStringLiteral("ok") : QStringLiteral("error");
}

// Columns 3 to 7 map to status steps 0 to 4.
QString TSystemModel::CellText(int Row, int Column) const {
  if (Column < 3) return FixedText(Row, Column);
  return StatusText(Row, Column - 3);
}

// True for one cell at a time. For example, CheckProgress 7 marks row 1, column 5 (step 2).
bool TSystemModel::IsProgressCell(int Row, int Column) const {
  return StatusChecked_ && List_.Items(Row) != nullptr && Column >= 3 && Column < kColumnCount &&
         5 * static_cast<int64_t>(Row) + (Column - 3) == CheckProgress_;
}

QString TSystemModel::ColumnCaption(int Column) const {
  return QString::fromLatin1(kColumns[Column].Caption);
}

QVariant TSystemModel::CellData(int Row, int Column, int Role) const {
  if (Role == Qt::BackgroundRole && IsProgressCell(Row, Column)) return kBusyCellColor;
  return QVariant();
}

// --- TConfigModel ------------------------------------------------------------

TConfigModel::TConfigModel(const TTavexList& List, const std::vector<std::string>& VarNames, QObject* Parent)
    : TCheckedRowsModel(List, Parent), VarNames_(VarNames), FlashTimer_(new QTimer(this)) {
  // About 25 steps a second: a fade the eye takes for smooth.
  FlashTimer_->setInterval(40);
  connect(FlashTimer_, &QTimer::timeout, this, [this] { FlashTick(); });
  // A flash belongs to a row and a column; after a reset they may be others.
  connect(this, &QAbstractItemModel::modelReset, this, [this] {
    Flashes_.clear();
    FlashTimer_->stop();
  });
}

namespace {
// Packs the row into the high 32 bits and the entry into the low 32, so FlashTick can recover
// both. Flash and FlashLevel pass only non-negative values.
uint64_t FlashKey(int Row, int Entry) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(Row)) << 32) | static_cast<uint32_t>(Entry);
}
}  // namespace

// When FlashClock is set, it replaces the steady clock so a test can step time. Both give
// milliseconds.
int64_t TConfigModel::FlashNow() const {
  if (FlashClock) return FlashClock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A second Flash on a cell that is already flashing restarts its fade, because insert replaces the
// start time. The timer is started only when idle, so all flashes share one timer.
void TConfigModel::Flash(int Row, int Entry) {
  if (Row < 0 || Row >= rowCount() || Entry < 0 || Entry >= static_cast<int>(VarNames_.size())) return;
  Flashes_.insert(FlashKey(Row, Entry), FlashNow());
  RefreshCell(Row, Entry);
  if (!FlashTimer_->isActive()) FlashTimer_->start();
}

// The fade is linear: at an age of 250 ms with kFlashMs of 1000, the level is 0.75. A start time
// in the future counts as full strength.
double TConfigModel::FlashLevel(int Row, int Entry) const {
  if (Row < 0 || Entry < 0) return 0;
  const auto it = Flashes_.constFind(FlashKey(Row, Entry));
  if (it == Flashes_.constEnd()) return 0;
  const int64_t age = FlashNow() - it.value();
  if (age < 0) return 1;
  if (age >= kFlashMs) return 0;
  return 1.0 - static_cast<double>(age) / kFlashMs;
}

void TConfigModel::FlashTick() {
  if (Flashes_.isEmpty()) {
    FlashTimer_->stop();
    return;
  }
  // One repaint of the block that holds every flashing cell: a cell that
  // has just ended is repainted once more, without its colour.
  const int64_t now = FlashNow();
  // The bounds start inverted so the first key sets them all. Each key is measured before it is
  // erased, so cells whose flash has ended stay inside the block.
  int top = rowCount(), bottom = -1, left = columnCount(), right = -1;
  for (auto it = Flashes_.begin(); it != Flashes_.end();) {
    const int row = static_cast<int>(it.key() >> 32);
    // The key holds the entry, so kFixedColumns is added back to get the grid column: entry 0 is
    // column 4.
    const int column = kFixedColumns + static_cast<int>(it.key() & 0xffffffffu);
    top = std::min(top, row);
    bottom = std::max(bottom, row);
    left = std::min(left, column);
    right = std::max(right, column);
    if (now - it.value() >= kFlashMs)
      it = Flashes_.erase(it);
    else
      ++it;
  }
  if (Flashes_.isEmpty()) FlashTimer_->stop();
  // A key may name a row or column that no longer exists after the rows shrank, so the block is
  // clamped to the grid. If nothing is left inside it, top exceeds bottom and no signal is sent.
  bottom = std::min(bottom, rowCount() - 1);
  right = std::min(right, columnCount() - 1);
  if (top <= bottom && left <= right) emit dataChanged(index(top, left), index(bottom, right), {Qt::BackgroundRole});
}

int TConfigModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : kFixedColumns + static_cast<int>(VarNames_.size());
}

// The reset brackets Change, so views drop every column while VarNames_ is being altered. The
// modelReset handler in the constructor also clears every flash.
void TConfigModel::ChangeColumns(const std::function<void()>& Change) {
  beginResetModel();
  Change();
  endResetModel();
}

// index() is invalid outside the grid, so an out-of-range cell emits nothing.
void TConfigModel::RefreshCell(int Row, int Entry) {
  const QModelIndex i = index(Row, kFixedColumns + Entry);
  if (i.isValid()) emit dataChanged(i, i);
}

// Column 3 is the RTC text, taken from the snapshot while an operation holds the record. Columns
// from kFixedColumns on read the value-cell table by entry.
QString TConfigModel::CellText(int Row, int Column) const {
  if (Column < 3) return FixedText(Row, Column);
  const TTavex* plc = List_.Items(Row);
  if (plc == nullptr) return QString();
  if (Column == 3) {
    if (const TRowSnapshot* shot = SnapshotOf(Row)) return QString::fromStdString(shot->Rtc);
    return QString::fromStdString(plc->RtcText);
  }
  return QString::fromStdString(Cells_.At(Row, Column - kFixedColumns).Text);
}

QString TConfigModel::ColumnCaption(int Column) const {
  if (Column < kFixedColumns) return QString::fromLatin1(kFixedCaptions[Column]);
  const size_t k = static_cast<size_t>(Column - kFixedColumns);
  return k < VarNames_.size() ? QString::fromStdString(VarNames_[k]) : QString();
}

// A busy background takes priority over a flash, and a flash over the unwritten colour. For the
// foreground, edited takes priority over stale.
QVariant TConfigModel::CellData(int Row, int Column, int Role) const {
  // The fixed columns show no state of their own.
  if (Column < kFixedColumns) return QVariant();
  const TCell& cell = Cells_.At(Row, Column - kFixedColumns);
  if (Role == Qt::BackgroundRole && cell.Busy) return kBusyCellColor;
  if (Role == Qt::BackgroundRole) {
    if (const double level = FlashLevel(Row, Column - kFixedColumns); level > 0) {
      QColor c = kFlashCellColor;
      // The alpha carries the fade level, so the cell blends into the grid's own background as it
      // fades.
      c.setAlphaF(static_cast<float>(level));
      return c;
    }
  }
  if (Role == Qt::ForegroundRole && cell.Edited) return kEditedCellColor;
  if (Role == Qt::ForegroundRole && cell.Stale) return kStaleCellColor;
  if (Role == Qt::BackgroundRole && !cell.Unwritten.empty()) return kUnwrittenCellColor;
  if (Role == Qt::ToolTipRole && !cell.Unwritten.empty())
    return QStringLiteral("Not written: %1").arg(QString::fromStdString(cell.Unwritten));
  return QVariant();
}

}  // namespace tavex

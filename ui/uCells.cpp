/*
 * Keeps the grid's cells in bounds-checked storage. TCellHistory is a fixed ring of samples, and
 * TCellTable holds ragged rows that Cell widens to full width on its first write. At returns a
 * shared empty cell outside the table, so readers need no null test.
 */
#include "ui/uCells.h"

namespace tavex {

namespace {
const TCell kEmptyCell{};
}  // namespace

// It appends until kCapacity is reached, then overwrites the oldest. With 120 held, the next
// sample replaces index 0 and Next_ becomes 1.
void TCellHistory::Add(double Value) {
  if (Values_.size() < kCapacity) {
    Values_.push_back(Value);
    return;
  }
  Values_[Next_] = Value;
  Next_ = (Next_ + 1) % kCapacity;
}

std::vector<double> TCellHistory::Values() const {
  std::vector<double> out;
  out.reserve(Values_.size());
  // Before the ring fills, Next_ is 0, so this is plain insertion order.
  for (size_t i = 0; i < Values_.size(); ++i) out.push_back(Values_[(Next_ + i) % Values_.size()]);
  return out;
}

void TCellHistory::Clear() {
  Values_.clear();
  Next_ = 0;
}

void TCellTable::Resize(int Rows, int Columns) {
  if (Rows < 0) Rows = 0;
  if (Columns < 0) Columns = 0;
  Rows_.resize(static_cast<size_t>(Rows));
  Columns_ = Columns;
  // Rows are only cut here, never widened; Cell widens a row when first written.
  for (auto& row : Rows_)
    if (row.size() > static_cast<size_t>(Columns)) row.resize(static_cast<size_t>(Columns));
}

const TCell& TCellTable::At(int Row, int Column) const {
  if (Row < 0 || Row >= Rows() || Column < 0 || Column >= Columns_) return kEmptyCell;
  const auto& row = Rows_[static_cast<size_t>(Row)];
  if (static_cast<size_t>(Column) >= row.size()) return kEmptyCell;
  return row[static_cast<size_t>(Column)];
}

TCell* TCellTable::Cell(int Row, int Column) {
  if (Row < 0 || Row >= Rows() || Column < 0 || Column >= Columns_) return nullptr;
  auto& row = Rows_[static_cast<size_t>(Row)];
  // The first write allocates the whole row at the current width.
  if (row.size() < static_cast<size_t>(Columns_)) row.resize(static_cast<size_t>(Columns_));
  return &row[static_cast<size_t>(Column)];
}

void TCellTable::ClearTexts(int Row) {
  if (Row < 0 || Row >= Rows()) return;
  for (TCell& c : Rows_[static_cast<size_t>(Row)]) {
    c.Text.clear();
    c.Stale = false;
    c.Unwritten.clear();
    c.History.Clear();
  }
}

void TCellTable::MoveRows(const std::vector<int>& NewRow, int Rows) {
  if (Rows < 0) Rows = 0;
  std::vector<std::vector<TCell>> moved(static_cast<size_t>(Rows));
  std::vector<char> taken(static_cast<size_t>(Rows), 0);
  for (size_t r = 0; r < Rows_.size() && r < NewRow.size(); ++r) {
    const int to = NewRow[r];
    // The first row moved to a place keeps it; later ones aimed there are lost.
    if (to < 0 || to >= Rows || taken[static_cast<size_t>(to)]) continue;
    taken[static_cast<size_t>(to)] = 1;
    moved[static_cast<size_t>(to)] = std::move(Rows_[r]);
  }
  Rows_ = std::move(moved);
}

void TCellTable::Clear() {
  for (auto& row : Rows_) row.clear();
}

}  // namespace tavex

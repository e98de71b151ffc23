#include "dataaccess/line_changes.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarvex::dataaccess {

void TLineChanges::Reset(bool AFromMark) {
  FChanges.clear();
  FWholes.clear();
  FOpen.clear();
  FFromMark = AFromMark;
  ++FEpoch;
}

bool TLineChanges::Covered() const {
  if (!Recording()) return true;
  // The rows kept last restore everything after them, for the mark and for a
  // savepoint opened before them alike.
  return !FWholes.empty() && (FOpen.empty() || FWholes.back() >= FOpen.back());
}

TLineChanges::TSavepoint TLineChanges::Savepoint() {
  FOpen.push_back(FChanges.size());
  return {FEpoch, FChanges.size()};
}

void TLineChanges::Add(TChange AChange) {
  if (AChange.Kind == TKind::Whole) FWholes.push_back(FChanges.size());
  FChanges.push_back(std::move(AChange));
}

void TLineChanges::Added(int32_t APos) {
  if (!Covered()) Add({TKind::Added, APos, nullptr, {}});
}

void TLineChanges::Replaced(int32_t APos, std::unique_ptr<TRow> AOld) {
  if (!Covered()) Add({TKind::Replaced, APos, std::move(AOld), {}});
}

void TLineChanges::Removed(int32_t APos, std::unique_ptr<TRow> ARow) {
  if (!Covered()) Add({TKind::Removed, APos, std::move(ARow), {}});
}

void TLineChanges::Whole(std::vector<std::unique_ptr<TRow>> ARows) {
  if (!Covered()) Add({TKind::Whole, -1, nullptr, std::move(ARows)});
}

void TLineChanges::Undo(TRows& ARows, TChange& AChange) {
  switch (AChange.Kind) {
    case TKind::Added:
      ARows.Delete(AChange.Pos);
      break;
    case TKind::Replaced:
      ARows.Take(AChange.Pos);
      ARows.Insert(AChange.Pos, std::move(AChange.Row));
      break;
    case TKind::Removed:
      ARows.Insert(AChange.Pos, std::move(AChange.Row));
      break;
    case TKind::Whole:
      ARows.Clear();
      for (std::unique_ptr<TRow>& row : AChange.Rows) ARows.Add(std::move(row));
      break;
  }
}

void TLineChanges::DropFrom(size_t ACount) {
  if (ACount >= FChanges.size()) return;
  FChanges.erase(FChanges.begin() + static_cast<std::ptrdiff_t>(ACount), FChanges.end());
  while (!FWholes.empty() && FWholes.back() >= ACount) FWholes.pop_back();
}

bool TLineChanges::UndoDownTo(TRows& ARows, size_t ACount) {
  // The first keeping of every row at or after ACount restores all that followed it.
  const auto whole = std::lower_bound(FWholes.begin(), FWholes.end(), ACount);
  if (whole != FWholes.end()) DropFrom(*whole + 1);
  try {
    while (FChanges.size() > ACount) {
      Undo(ARows, FChanges.back());
      DropFrom(FChanges.size() - 1);
    }
    return true;
  } catch (const std::exception&) {
    // A change made without being recorded: what the rows hold cannot be told.
    Reset(false);
    return false;
  }
}

bool TLineChanges::UndoTo(TRows& ARows, const TSavepoint& APoint) {
  if (APoint.Epoch != FEpoch || APoint.Count > FChanges.size() || FOpen.empty()) return false;
  FOpen.pop_back();
  return UndoDownTo(ARows, APoint.Count);
}

void TLineChanges::Settle(const TSavepoint& APoint) {
  if (APoint.Epoch != FEpoch || FOpen.empty()) return;
  FOpen.pop_back();
  if (!FOpen.empty()) return;
  if (!FFromMark) {
    // No rewind reaches back before this point: nothing is needed.
    FChanges.clear();
    FWholes.clear();
    return;
  }
  // The first keeping of every row restores all that followed it.
  if (!FWholes.empty()) DropFrom(FWholes.front() + 1);
}

bool TLineChanges::UndoAll(TRows& ARows) {
  if (!FFromMark) return false;
  if (!UndoDownTo(ARows, 0)) return false;
  Reset(true);
  return true;
}

}  // namespace tarvex::dataaccess

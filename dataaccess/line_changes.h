#pragma once

#include "dataaccess/dao_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// What changed in the rows of a list since a mark: each change with what it
// takes to undo it (the position of a row added; the row as it was, for a row
// replaced or removed; every row, for a change of many rows in place). Undone
// last first, the changes put the rows back as they stood, at a cost that
// follows the changes made, not the rows held.
namespace tarvex::dataaccess {

class TLineChanges {
 public:
  // A point of the changes a rewind can return to.
  struct TSavepoint {
    uint64_t Epoch = 0;
    size_t Count = 0;
  };

  // Forgets every change. AFromMark: the rows as they stand are the mark a
  // rewind returns to; otherwise no rewind reaches back before this point.
  void Reset(bool AFromMark);
  bool FromMark() const { return FFromMark; }
  // Whether a change is kept at all: after a mark, or while a savepoint is open.
  bool Recording() const { return FFromMark || !FOpen.empty(); }
  // Whether a change made now needs nothing kept: nothing is recorded, or every
  // row as it stood is kept already for the mark and for the open savepoint.
  bool Covered() const;

  // Opens a savepoint (changes are kept from here on, mark or not).
  TSavepoint Savepoint();
  // Undoes the changes made since the savepoint and closes it; false when the
  // changes were forgotten since (nothing is undone then).
  bool UndoTo(TRows& ARows, const TSavepoint& APoint);
  // Closes the savepoint, keeping only what a rewind to the mark still needs.
  void Settle(const TSavepoint& APoint);
  // Undoes every change since the mark; false (nothing undone) without one.
  bool UndoAll(TRows& ARows);

  // The changes, as the list makes them.
  void Added(int32_t APos);
  void Replaced(int32_t APos, std::unique_ptr<TRow> AOld);
  void Removed(int32_t APos, std::unique_ptr<TRow> ARow);
  // Every row as it stood before a change of many of them (nothing when Covered).
  void Whole(std::vector<std::unique_ptr<TRow>> ARows);

 private:
  enum class TKind { Added, Replaced, Removed, Whole };
  struct TChange {
    TKind Kind;
    int32_t Pos = -1;
    std::unique_ptr<TRow> Row;
    std::vector<std::unique_ptr<TRow>> Rows;
  };
  void Add(TChange AChange);
  static void Undo(TRows& ARows, TChange& AChange);
  // Undoes the changes from the last down to ACount; false when one could not be undone.
  bool UndoDownTo(TRows& ARows, size_t ACount);
  // Drops the changes from ACount on, undone or not needed.
  void DropFrom(size_t ACount);

  std::vector<TChange> FChanges;
  bool FFromMark = false;
  // Where each change of every row stands in FChanges, and where each open
  // savepoint begins, first to last.
  std::vector<size_t> FWholes;
  std::vector<size_t> FOpen;
  // Counts the resets: a savepoint of changes forgotten since is refused.
  uint64_t FEpoch = 0;
};

}  // namespace tarvex::dataaccess

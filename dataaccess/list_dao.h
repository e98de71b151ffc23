#pragma once

#include "dataaccess/cached_dao.h"
#include "dataaccess/dao_exceptions.h"
#include "dataaccess/line_changes.h"

#include <cstdint>
#include <memory>
#include <string>

// A list of records held in a row table with a cursor. Navigation, insert,
// edit, post and delete work on the list only (no RDA2 call) and fire the
// object's events synchronously on the calling thread.
namespace tarvex::dataaccess {

// A position without a row in the list.
TARVEX_EXCEPTION(EListError, EDataAccessObjectException);

class TTarvexV8ListDAO : public TTarvexV8CachedDAO {
 public:
  TTarvexV8ListDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                   TTarvexAbstractDataAccessObject* AParent);
  ~TTarvexV8ListDAO() override;

  int32_t CurrentPos() const { return FCurrPos; }
  // Clamped to the rows; the row there becomes current (none at -1).
  void SetCurrentPos(int32_t Value);
  TRowTable* RowTable() const { return FRowTable.get(); }

  // ---- Operations of the lower layers ----

  void Init() override;
  bool Open() override;
  bool Close() override;
  bool Bof() override;
  bool Eof() override;
  bool First() override;
  bool Next() override;
  bool Prior() override;
  bool Last() override;
  bool Insert() override;
  bool Edit() override;
  bool Cancel() override;
  bool Post(bool APostChildren) override;
  bool PostFromParent(bool APostChildren) override;
  bool Delete() override;
  bool Locate(const std::string& AColumnName, const common::Variant& AValue) override;
  bool Clear() override;
  bool Refresh(bool ACurrentRecordOnly) override;
  void Store() override;
  TTarvexAbstractDataAccessObject* GetReferenceDAOForAttribute(const std::string& tmpAttributeName) override;
  // Answered from the row table's attributes, without RDA2.
  bool GetColumnProperty(const std::string& AColumnName, int32_t APropertyID,
                         common::Variant& APropertyValue) override;
  void SetIndexID(int32_t Value) override;
  // A new row from the row list; it is not added to the list.
  void NewRow() override;
  // Starts an insert (at position -1) or an edit when none is under way.
  void SetRowValue(int32_t AAttributeIndex, const common::Variant& AValue) override;

  // ---- Operations of this layer ----

  virtual void CreateRowTable();
  // Frees every row, here and in the child lists; no current row, position -1.
  virtual void ClearCache();
  // Moves to the position (see SetCurrentPos); EListError when no row is there.
  virtual bool Seek(int32_t ANewPos);

  // ---- What changed in the rows since a mark ----
  // Posts, deletes and the emptying of the list are kept with what undoes
  // them; a change made to rows in place is kept by a Note before it.

  // The rows as they stand are what RewindLines returns to.
  void MarkLines();
  // The rows were replaced (read again, or the list left for another
  // document's): nothing before is undone, until the next mark.
  void LoseLineChanges();
  bool LinesRewindable() const { return FLineChanges.FromMark(); }
  // The rows as they stood at the mark, at the cost of the changes since; the
  // list then stands on its last row, as after reading it, with no row being
  // added or changed. False, and nothing undone, without a mark.
  bool RewindLines();
  // A point the rows can be put back to (UndoLinesTo) or left at (SettleLines);
  // one of the two closes it. Changes are kept from the point on, mark or not.
  TLineChanges::TSavepoint LineSavepoint();
  // The rows as they stood at the point; false when they cannot be told.
  bool UndoLinesTo(const TLineChanges::TSavepoint& APoint);
  void SettleLines(const TLineChanges::TSavepoint& APoint);
  // Before rows are changed in place, without an edit: every row (at most
  // once since the mark), or the row at APos, kept as it stands.
  void NoteEveryLine();
  void NoteLineChange(int32_t APos);

 protected:
  void AfterConstruction() override;
  // Every move posts a record being inserted or edited first.
  void PostPendingRecord();
  // Empties the row table; no current row, position -1.
  void ClearRows();
  int32_t RowCount() const;

  int32_t FCurrPos = -1;
  std::unique_ptr<TRowTable> FRowTable;

 private:
  TLineChanges FLineChanges;
};

}  // namespace tarvex::dataaccess

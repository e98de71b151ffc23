#pragma once

#include "dataaccess/cached_dao.h"
#include "dataaccess/dao_exceptions.h"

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

 protected:
  void AfterConstruction() override;
  // Every move posts a record being inserted or edited first.
  void PostPendingRecord();
  // Empties the row table; no current row, position -1.
  void ClearRows();
  int32_t RowCount() const;

  int32_t FCurrPos = -1;
  std::unique_ptr<TRowTable> FRowTable;
};

}  // namespace tarvex::dataaccess

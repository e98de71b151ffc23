#pragma once

#include "common/variant.h"
#include "dataaccess/dao_types.h"
#include "dataaccess/tarvex_v8_data_access_object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// One Retail Pro record held in memory: the document classes change the copy
// freely, recompute totals on it and write it to the RDA2 document on Post.
namespace tarvex::dataaccess {

// A row class: makes a row of one class for an attribute list (the invoice
// items keep promotion values behind their attribute values).
struct TRowClassRef {
  std::unique_ptr<TRow> (*Create)(const TAttributes& AAttributes);
};
using TRowClass = const TRowClassRef*;

// The row class of T; one per class, so classes compare by address.
template <class T>
TRowClass RowClassOf() {
  static_assert(std::is_base_of_v<TRow, T>);
  static const TRowClassRef ref{[](const TAttributes& AAttributes) -> std::unique_ptr<TRow> {
    return std::make_unique<T>(AAttributes);
  }};
  return &ref;
}

class TTarvexV8CachedDAO : public TTarvexV8DataAccessObject {
 public:
  using TTarvexV8DataAccessObject::TTarvexV8DataAccessObject;

  // The current record's values in attribute order; nullptr when there is none.
  TRow* Row() const { return FRow; }
  // The last open or move left the object standing on a record.
  bool LoadedFromDatabase() const { return FLoadedFromDatabase; }

  // ---- Operations of the lower layers ----

  void Init() override;
  bool Open() override;
  bool First() override;
  bool Next() override;
  bool Prior() override;
  bool Last() override;
  bool GetColumnValue(const std::string& AColumnName, common::Variant& AValue) override;
  bool SetColumnValue(const std::string& AColumnName, const common::Variant& AValue) override;
  bool GetColumnValueByID(int32_t AColumnID, common::Variant& AValue) override;
  bool SetColumnValueByID(int32_t AColumnID, const common::Variant& AValue) override;
  // No RDA2 call is made until Post.
  bool Insert() override;
  bool Edit() override;
  bool Cancel() override;
  // Inserting: every value is written; editing: the modified ones only.
  bool Post(bool APostChildren) override;
  bool Clear() override;
  void AfterInsert() override;
  // On the connection thread: fills a new row from the document.
  void AfterScroll() override;
  void GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                              TAttributeProperties& AProps) override;

  // ---- Operations of this layer ----

  virtual TRowClass RowClass() const;
  // Frees the current row and makes a new one current.
  virtual void NewRow();
  virtual bool CheckDAOPermission(int32_t APermissionID);
  virtual bool CheckAttributePermission(const std::string& AAttributeName, int32_t APermissionID);
  virtual void Recalculate() {}
  virtual bool SetAttributesToDefaultValues() { return true; }
  // Null without a current row.
  virtual common::Variant GetRowValue(int32_t AAttributeIndex);
  // The text "null" (exact case) stores Null, and a short date given to a date
  // column its ISO text; the attribute is marked modified unless the object is
  // loading.
  virtual void SetRowValue(int32_t AAttributeIndex, const common::Variant& AValue);
  // A value the caller gives (SetColumnValue), noted as given.
  void SetCallerValue(int32_t AAttributeIndex, const common::Variant& AValue);
  // Whether the caller gave the attribute a value since the record's insert or edit began.
  bool CallerGave(int32_t AAttributeIndex) const;
  // Whether a look-up of the record (a line's inventory item, a document's
  // customer) leaves the values the caller gave as they are, filling in only
  // the others; off, it sets all of its own, as the first API's scripts expect.
  bool KeepsCallerValues() const { return FKeepCallerValues; }
  void KeepCallerValues(bool AKeep) { FKeepCallerValues = AKeep; }
  // Whether the attribute is a date column: its base domain, or its field's in the store.
  bool IsDateAttribute(int32_t AAttributeIndex) const;
  virtual bool Validate() { return true; }
  // Fill the cache from RDA2, and write it back; failures raise.
  virtual void Read() = 0;
  virtual void Write() = 0;

 protected:
  // Objects over a parent's nested table or collection have no table of their own.
  virtual bool OpensTable() const { return true; }
  // The current row becomes one the object owns, or one a row list holds.
  void SetOwnedRow(std::unique_ptr<TRow> ARow);
  void SetListedRow(TRow* ARow);
  void FreeRow();
  // Runs AWork on the connection thread (directly when already there or when
  // there is no connection). A failure is recorded as the object's error and
  // raised as EV8DAOException, so that a parent's write stops.
  void RunOnConnectionThread(const std::string& AOperation, const std::function<void()>& AWork);
  // Copies the document's fields into the current row (connection thread).
  void ReadRowFromDocument();

  TRow* FRow = nullptr;             // FOwnedRow, or a row of a list
  std::unique_ptr<TRow> FOwnedRow;  // the current row when no list holds it
  std::unique_ptr<TRow> FOldRow;    // the record as it was before Edit
  bool FLoadedFromDatabase = false;

 private:
  std::vector<int32_t> FCallerGiven;  // the attributes given since the insert or edit began
  bool FKeepCallerValues = false;
  bool WriteRowToDocument(bool AAllValues);
  bool AfterMove(bool AResult);
};

}  // namespace tarvex::dataaccess

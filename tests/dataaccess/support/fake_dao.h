/*
 * In-memory table objects derived from TTarvexAbstractDataAccessObject, so framework tests can
 * drive its navigation, value, state and child handling without a data server. TFakeTableDAO keeps
 * each row as a vector of Variant laid out by the position FAttributes reports for each attribute.
 * It moves a plain integer cursor over these rows and answers the other virtual calls with fixed
 * results. The subclasses supply only attribute name and alias pairs and a dataset name. The
 * invoice one also creates an item child in AfterConstruction and hands it out as the reference
 * object of its "Items" attribute.
 */
#pragma once

// In-memory data-access objects for the framework tests: an invoice-like
// parent with a nested item list. Rows live in a vector; every call that the
// framework makes on them is counted.
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/dao_exceptions.h"

#include <string>
#include <vector>

namespace tarvex::dataaccess::testing {

using common::Variant;

// One attribute as a subclass declares it; the name and alias lists are reported in this declared
// order.
struct FakeAttribute {
  std::string Name;
  std::string Alias;
};

class TFakeTableDAO : public TTarvexAbstractDataAccessObject {
 public:
  TFakeTableDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                TTarvexAbstractDataAccessObject* AParent, std::vector<FakeAttribute> AAttributes)
      : TTarvexAbstractDataAccessObject(AKey, ADatasetID, AAdapter, AParent), FFake(std::move(AAttributes)) {}

  // Counters and traces of what the framework called.
  int InitCalls = 0;
  int InsertCalls = 0;
  int StoreCalls = 0;
  int ClearCalls = 0;
  std::vector<std::string> SetCalls;  // column names, in call order
  // ThrowOnGet throws before any lookup; ThrowOnSet throws only after the column name has gone
  // into SetCalls, so a refused write still shows in the trace.
  bool ThrowOnGet = false;
  bool ThrowOnSet = false;

  // One Variant per attribute per row, in FAttributes order; Pos is the current row and equals
  // Rows.size() once the cursor has moved past the end.
  std::vector<std::vector<Variant>> Rows;
  int Pos = 0;

  // Puts a value into the current row (appending a row when there is none).
  void Put(const std::string& AName, Variant AValue) {
    // On an empty table a Null-filled row is appended first; an unknown name throws from Index
    // rather than returning false as SetColumnValue does.
    if (Rows.empty()) NewRow();
    Rows[static_cast<size_t>(Pos)][static_cast<size_t>(Index(AName))] = std::move(AValue);
  }
  const Variant& At(int ARow, const std::string& AName) const {
    return Rows.at(static_cast<size_t>(ARow)).at(static_cast<size_t>(Index(AName)));
  }
  void SetRecordIDForTest(std::string AID) { FRecordID = std::move(AID); }
  int32_t EventsLockForTest() const { return FEventsLock; }

  void Init() override {
    TTarvexAbstractDataAccessObject::Init();
    ++InitCalls;
  }
  bool Bof() override { return Pos <= 0; }
  // Worked case with two rows: First leaves Pos 0 and returns true, Next gives 1 and true, a
  // second Next gives 2 and false, and Eof is then true.
  bool Eof() override { return Pos >= static_cast<int>(Rows.size()); }
  bool First() override { return (Pos = 0), !Rows.empty(); }
  bool Next() override { return ++Pos < static_cast<int>(Rows.size()); }
  // Prior never goes below row 0 and reports false there. Last on an empty table leaves Pos at -1,
  // so Bof is true and Eof false.
  bool Prior() override { return Pos > 0 ? (--Pos, true) : false; }
  bool Last() override { return (Pos = static_cast<int>(Rows.size()) - 1) >= 0; }
  bool GetColumnValue(const std::string& AColumnName, Variant& AValue) override {
    if (ThrowOnGet) throw EDataAccessObjectException("value not readable");
    const int index = FAttributes->IndexOfAttribute(AColumnName);
    // An unknown column or a cursor past the end returns false and leaves AValue untouched.
    if (index < 0 || Eof()) return false;
    AValue = Rows[static_cast<size_t>(Pos)][static_cast<size_t>(index)];
    return true;
  }
  bool SetColumnValue(const std::string& AColumnName, const Variant& AValue) override {
    SetCalls.push_back(AColumnName);
    if (ThrowOnSet) throw EDataAccessObjectException("value not writable");
    const int index = FAttributes->IndexOfAttribute(AColumnName);
    if (index < 0) return false;
    if (Rows.empty()) NewRow();
    Rows[static_cast<size_t>(Pos)][static_cast<size_t>(index)] = AValue;
    return true;
  }
  // The new row is appended and made current before the base Insert runs, and the base result is
  // returned.
  bool Insert() override {
    ++InsertCalls;
    NewRow();
    return TTarvexAbstractDataAccessObject::Insert();
  }
  void Store() override {
    ++StoreCalls;
    // Only the insert flag is dropped from the state; no row is changed or written anywhere.
    FDataObjectState = FDataObjectState - TDataObjectState::dosInsert;
  }
  bool Clear() override {
    ++ClearCalls;
    Rows.clear();
    Pos = 0;
    return true;
  }
  // Fixed answers with no effect on rows: Delete and Locate always fail, the others always
  // succeed.
  bool Cancel() override { return true; }
  bool Post(bool) override { return true; }
  bool PostFromParent(bool) override { return true; }
  bool Delete() override { return false; }
  bool Locate(const std::string&, const Variant&) override { return false; }
  bool Refresh(bool) override { return true; }
  void GetAttributeNameList(std::vector<std::string>& AList) override {
    for (const auto& a : FFake) AList.push_back(a.Name);
  }
  void GetAttributeAliasList(std::vector<std::string>& AList) override {
    for (const auto& a : FFake) AList.push_back(a.Alias);
  }
  TTarvexAbstractDataAccessObject* GetReferenceDAOForAttribute(const std::string&) override {
    return nullptr;
  }
  bool GetColumnProperty(const std::string&, int32_t, Variant&) override { return false; }
  // Accepts any column name; FieldID becomes its length, so "Qty" gives 3 and "Invoice SID" gives
  // 11.
  bool GetColumnProperties(const std::string& AColumnName, TAttributeProperties& AAttribute) override {
    AAttribute.FieldID = static_cast<int32_t>(AColumnName.size());  // shows the derived class was reached
    return true;
  }

 private:
  int Index(const std::string& AName) const {
    const int index = FAttributes->IndexOfAttribute(AName);
    if (index < 0) throw EDataAccessObjectException("no attribute " + AName);
    return index;
  }
  // The new row has FAttributes->Count() Null values and becomes current, so Pos points at the
  // last row.
  void NewRow() {
    Rows.emplace_back(static_cast<size_t>(FAttributes->Count()), Variant::Null());
    Pos = static_cast<int>(Rows.size()) - 1;
  }

  std::vector<FakeAttribute> FFake;
};

// The nested rows: its plural name is the alias of the parent's nested attribute.
class TFakeItemDAO : public TFakeTableDAO {
 public:
  TFakeItemDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
               TTarvexAbstractDataAccessObject* AParent)
      : TFakeTableDAO(AKey, ADatasetID, AAdapter, AParent,
                      {{"Item_Pos", "ITEMPOS"}, {"Qty", "QTY"}, {"Desc1", "DESC1"}}) {}
  std::string DatasetName() const override { return "ITEM"; }
};

class TFakeInvoiceDAO : public TFakeTableDAO {
 public:
  TFakeInvoiceDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                  TTarvexAbstractDataAccessObject* AParent)
      : TFakeTableDAO(AKey, ADatasetID, AAdapter, AParent,
                      {{"Invoice SID", "SID"},
                       {"Store No", "STORENO"},
                       {"Comment1", "COMMENT1"},
                       {"Items", "ITEMS"},
                       {"Secret", "SECRET"},
                       {"Created Date", "CREATEDDATE"}}) {}

  std::string DatasetName() const override { return "INVOICE"; }
  std::string RecordIDColumn() const override { return "Invoice SID"; }
  TTarvexAbstractDataAccessObject* GetReferenceDAOForAttribute(const std::string& AName) override {
    // Only the exact name "Items" yields the child; other spellings and attributes give nullptr.
    return AName == "Items" ? FItems : nullptr;
  }
  TFakeItemDAO& Items() const { return *FItems; }

 protected:
  // Marks "Secret" as not persisted, then creates an item object with dataset id 101, no adapter
  // and this object as parent, registers it through AddChild and keeps the returned pointer cast
  // to TFakeItemDAO.
  void AfterConstruction() override {
    FAttributes->AttributeByName("Secret")->Persisted = false;
    FItems = static_cast<TFakeItemDAO*>(AddChild(CreateDAO<TFakeItemDAO>(101, nullptr, this)));
  }

 private:
  TFakeItemDAO* FItems = nullptr;
};

}  // namespace tarvex::dataaccess::testing

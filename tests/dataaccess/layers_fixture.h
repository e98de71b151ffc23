#pragma once

// Small dataset classes over the seeded store for the tests of the cached,
// list, nested-table and collection layers.
#include "common/text.h"
#include "dataaccess/cached_table_dao.h"
#include "dataaccess/collection_dao.h"
#include "dataaccess/nested_table_dao.h"
#include "dataaccess/rda2/rda2.h"
#include "rda_fixture.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::dataaccess::testing {

struct TTestField {
  const char* Name;
  const char* Alias;
  int32_t FieldID;
};

// The field-map operations every dataset class gives, answered from a table.
template <class Base>
class TTestMapped : public Base {
 public:
  using Base::Base;
  virtual std::span<const TTestField> Map() const = 0;

  std::string DatasetName() const override { return "TESTROW"; }
  void GetAttributeNameList(std::vector<std::string>& AList) override {
    AList.clear();
    for (const auto& f : Map()) AList.emplace_back(f.Name);
  }
  void GetAttributeAliasList(std::vector<std::string>& AList) override {
    AList.clear();
    for (const auto& f : Map()) AList.emplace_back(f.Alias);
  }
  std::vector<int32_t> GetAttributeIDList() override {
    std::vector<int32_t> ids;
    for (const auto& f : Map()) ids.push_back(f.FieldID);
    return ids;
  }
  int32_t ScriptAttributeNameToIndexID(const std::string&) override { return 0; }
  int32_t AttributesToIndex(const std::string&) override { return 0; }
  int32_t ScriptAttributeNameToDAOFieldID(const std::string& AName) override {
    for (const auto& f : Map())
      if (common::SameText(f.Name, common::Trim(AName))) return f.FieldID;
    return -1;
  }
};

// Customers (table 2) as one cached record whose SID is the customer SID.
inline constexpr TTestField kCustomerFields[] = {
    {"Cust Sid", "SID", 245},
    {"First Name", "FIRSTNAME", 212},
    {"Last Name", "LASTNAME", 213},
    {"Charge Limit", "CHARGELIMIT", 242},
};

class TTestCustomerCache : public TTestMapped<TTarvexV8CachedTableDAO> {
 public:
  using TTestMapped::TTestMapped;
  std::span<const TTestField> Map() const override { return kCustomerFields; }
  void Read() override {}
  void Write() override {}
};

// The same table without an attribute aliased "SID".
inline constexpr TTestField kCustomerFieldsNoSID[] = {
    {"First Name", "FIRSTNAME", 212},
    {"Cust Sid", "CUSTSID", 245},
};

class TTestCustomerNoSID : public TTestMapped<TTarvexV8CachedTableDAO> {
 public:
  using TTestMapped::TTestMapped;
  std::span<const TTestField> Map() const override { return kCustomerFieldsNoSID; }
  void Read() override {}
  void Write() override {}
};

// Invoice items (nested table 101), one attribute per base domain and one kept
// only in the server's rows.
inline constexpr TTestField kItemFields[] = {
    {"Item_Pos", "ITEMPOS", 1130},   // integer
    {"Desc1", "DESC1", 5},           // text
    {"Qty", "QTY", 10},              // floating
    {"UDF2", "UDF2", 87},            // date
    {"Detax", "DETAX", 7223},        // Boolean
    {"Item_Sid", "ITEMSID", 208},    // 64-bit integer, refers to inventory
    {"Local Only", "LOCAL", 10003},  // no RDA2 field
};
inline constexpr int32_t kItemPos = 0, kDesc1 = 1, kQty = 2, kUDF2 = 3, kDetax = 4, kItemSid = 5, kLocal = 6;

class TTestItems : public TTestMapped<TTarvexV8NestedTableDAO> {
 public:
  using TTestMapped::TTestMapped;
  std::span<const TTestField> Map() const override { return kItemFields; }
};

// Tenders of an invoice: type and amount of each.
inline constexpr TTestField kTenderFields[] = {
    {"Tender Type", "TENDERTYPE", -1},
    {"Amount", "AMOUNT", -1},
};

class TTestTenderRow : public TCollectionRow {
 public:
  using TCollectionRow::TCollectionRow;
  void ReadFromRecord(const std::shared_ptr<rda2::IRdaDispatch>& ARecord) override {
    Values(0) = ARecord->GetProperty("TenderType");
    Values(1) = ARecord->GetProperty("Amount");
  }
  void WriteToRecord() override {}
};

class TTestTenders : public TTestMapped<TTarvexV8CollectionDAO> {
 public:
  using TTestMapped::TTestMapped;
  std::span<const TTestField> Map() const override { return kTenderFields; }
  TCollectionRowClass CollectionRowClass() const override { return CollectionRowClassOf<TTestTenderRow>(); }
};

// Sales-order items (nested table 102); opening reads the rows of the order
// that stands current.
inline constexpr TTestField kOrderItemFields[] = {
    {"Scan UPC", "UPC", 9},
    {"Qty", "QTY", 10},
};

class TTestOrderItems : public TTestMapped<TTarvexV8NestedTableDAO> {
 public:
  using TTestMapped::TTestMapped;
  std::string DatasetName() const override { return "ORDERITEM"; }
  std::span<const TTestField> Map() const override { return kOrderItemFields; }
  bool Open() override {
    Read();
    return TTestMapped::Open();
  }
};

// Sales orders (table 7) as one cached record whose items are the child object
// of its nested attribute "Items".
inline constexpr TTestField kOrderFields[] = {
    {"Note", "NOTE", 610},
    {"Items", "ORDERITEMS", 10004},
};

class TTestOrders : public TTestMapped<TTarvexV8CachedTableDAO> {
 public:
  using TTestMapped::TTestMapped;
  std::string DatasetName() const override { return "ORDER"; }
  std::span<const TTestField> Map() const override { return kOrderFields; }
  void Read() override {}
  void Write() override {}
  std::unique_ptr<TTarvexV8DataAccessObject> CreateRefDAO(const std::string& AName) override {
    if (AName != "ITEMS") return nullptr;
    std::shared_ptr<rda2::IRdaDocument> items;
    RunOnConnectionThread("CreateRefDAO", [&] { items = FDocument->NestedTable(102); });
    return CreateDAO<TTestOrderItems>(std::move(items), 102, FRdaDBWrapper, this);
  }
};

// Records every event an object fires, in order.
struct TEventLog {
  std::vector<TDAOEventType> Events;
  TDAOEventHandler Handler() {
    return
        [this](TTarvexAbstractDataAccessObject*, TDAOEventType AEvent, int32_t) { Events.push_back(AEvent); };
  }
  std::vector<TDAOEventType> Take() { return std::exchange(Events, {}); }
};

// A seeded store, its wrapper, and the first invoice of this month standing
// open on the connection thread with its item table and tenders.
class LayersFixture : public RdaFixture {
 protected:
  void SetUp() override {
    RdaFixture::SetUp();
    OnConnection([&] {
      FInvoices = FWrapper->RdaDB()->OpenTable(5);
      FInvoices->SetPeriod(3, 2024);  // the month the test seed is dated in
      FInvoices->Open();
      FInvoice = FInvoices->Document();
      FItemsDoc = FInvoice->NestedTable(101);
      FTenders = FInvoice->Tender()->Tenders();
    });
  }
  void TearDown() override {
    FTenders.reset();
    FItemsDoc.reset();
    FInvoice.reset();
    FInvoices.reset();
    RdaFixture::TearDown();
  }

  // Runs the work on the connection thread; its failure fails the test.
  template <class Work>
  void OnConnection(Work&& AWork) {
    std::string error;
    FWrapper->RunInThread([&] {
      try {
        AWork();
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    ASSERT_EQ(error, "");
  }

  std::unique_ptr<TTestItems> NewItems(std::shared_ptr<rda2::IRdaDocument> ADocument) {
    return CreateDAO<TTestItems>(std::move(ADocument), 101, FWrapper.get(), nullptr);
  }

  std::shared_ptr<rda2::IRdaTable> FInvoices;
  std::shared_ptr<rda2::IRdaDocument> FInvoice;
  std::shared_ptr<rda2::IRdaDocument> FItemsDoc;
  std::shared_ptr<rda2::IRdaCollection> FTenders;
};

}  // namespace tarvex::dataaccess::testing

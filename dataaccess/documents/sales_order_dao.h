#pragma once

#include "common/variant.h"
#include "dataaccess/documents/held_document_dao.h"
#include "dataaccess/list_dao.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Retail Pro sales order (dataset 7, "SalesOrder", record id "SO Number").
// An order posted as held is a cache file of the server, found again by its
// SID; posted as not held it is finalised: added to the RDA2 sales-order table
// with its items, and with its SID kept in the document ("SO Sid"). While it is
// edited the object fills the customer names and computes the totals after
// every change of its items.
namespace tarvex::dataaccess {

class TSalesOrderItemDAO;
class TSalesOrderDepositDAO;

class TSalesOrderDAO : public THeldDocumentDAO {
 public:
  TSalesOrderDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                 TTarvexAbstractDataAccessObject* AParent);
  ~TSalesOrderDAO() override;

  // The 84 sales-order attributes in attribute order.
  static const TV8FieldMap& FieldMap();
  // The position of a sales-order attribute (exact name), -1 for none.
  static int32_t AttributeIndex(std::string_view AName);

  // The children, made on first use.
  TSalesOrderItemDAO* Items();
  TSalesOrderDepositDAO* Deposits();
  TSalesOrderItemDAO* History();
  std::vector<TTarvexV8ListDAO*> ChildLists() const override;
  int32_t ItemPosSeq() const { return FItemPosSeq; }

  // ---- Operations of the framework ----

  int64_t NewRecordID() override;
  std::string DatasetName() const override { return "SalesOrder"; }
  std::string RecordIDColumn() const override { return "SO Number"; }
  void GetAttributeNameList(std::vector<std::string>& AStringList) override;
  void GetAttributeAliasList(std::vector<std::string>& AStringList) override;
  std::vector<int32_t> GetAttributeIDList() override;
  void GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                              TAttributeProperties& AProps) override;
  int32_t ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) override;
  int32_t ScriptAttributeNameToIndexID(const std::string& AAttributeName) override;
  int32_t AttributesToIndex(const std::string& AAttributeNames) override;
  // The store's index on the SID a finalised order keeps.
  static constexpr int32_t kSOSidIndex = 12;
  TUniqueKey UniqueKey() const override { return {"SO Sid", kSOSidIndex}; }
  TUniqueKey NumberKey() const override { return {"SO Number", 2}; }
  // Besides the attributes, "SO Sid" (the order's SID in decimal) and "sbs no"
  // (the subsidiary of the Retail Pro settings).
  bool GetColumnValue(const std::string& AColumnName, common::Variant& AValue) override;
  void EnsureRecordID() override;
  void FreeChildren() override;
  void Init() override;
  // A new order with its defaults; no RDA2 record until it is finalised.
  bool Insert() override;
  bool IsImage(const std::string& AColumnName) override;
  void AfterScroll() override;
  void RdaDBThread_GetColumnValue() override;
  std::unique_ptr<TTarvexV8DataAccessObject> CreateRefDAO(const std::string& AName) override;
  // Status, the customers when their SIDs were set, and the totals.
  void Recalculate() override;

  // ---- Operations of the sales order ----

  virtual void UpdateSalesOrderSubtotal();
  virtual void UpdateTaxAmount();
  virtual void UpdateTotalWT();
  virtual void UpdateAmountDue();
  // Adds the order to Retail Pro; false with the store's error when it could
  // not be added (the document is cancelled, the order kept).
  virtual bool AddSalesOrderToDatabase();
  // The thread half of the finalisation (connection thread only).
  virtual void RdaDBThread_DoAddSalesOrderToDatabase();
  // Changes to an order already in Retail Pro: nothing is written.
  virtual void UpdateSalesOrderInDatabase() {}

 protected:
  // ---- The held-document layer ----
  int32_t ExactAttributeIndex(std::string_view AName) const override { return AttributeIndex(AName); }
  bool IsHeldKeyColumn(const std::string& AColumnName) const override;
  std::string_view HeldFilterColumn() const override { return "SO Sid"; }
  int32_t HeldIndex() const override;
  int32_t StatusIndex() const override;
  std::string DocumentName() const override { return "sales order"; }
  void MakeListsForStore() override;
  bool PrepareAddToStore() override;
  void BeforeStoreHalf() override;
  void AfterStoreHalf() override;
  void RdaDBThread_FillDocument(rda2::IRdaDocument& ADocument) override;
  void RdaDBThread_TakeStoreValues(rda2::IRdaDocument& ADocument) override;
  int32_t StoredSIDField() const override { return 599; }
  std::string StoreHalfName() const override { return "RdaDBThread_DoAddSalesOrderToDatabase"; }
  void UpdateInDatabase() override { UpdateSalesOrderInDatabase(); }
  void RecalculateTotals() override;
  const TCustomerFields& CustomerFields() const override;

 private:
  void OnItemEvent(TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType, int32_t APosition);
  // Values that share a field id with another attribute and differ from the
  // defaults of a new order count as set (connection thread).
  void MarkChangedSharedValues();
  // The header fields the finalisation writes, with the values it writes.
  std::vector<documents::TFieldWrite> FieldsForStore();

  TSalesOrderItemDAO* FItems = nullptr;  // owned through the child objects
  TSalesOrderDepositDAO* FDeposits = nullptr;
  TSalesOrderItemDAO* FHistory = nullptr;
};

}  // namespace tarvex::dataaccess

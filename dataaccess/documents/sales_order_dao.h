#pragma once

#include "common/variant.h"
#include "dataaccess/cached_table_dao.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/list_dao.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::rda2 {
class IRdaTable;
}

// The Retail Pro sales order (dataset 7, "SalesOrder", record id "SO Number").
// An order posted as held is a cache file of the server, found again by its
// SID; posted as not held it is finalised: added to the RDA2 sales-order table
// with its items, and with its SID kept in the document ("SO Sid"). While it is
// edited the object fills the customer names and computes the totals after
// every change of its items.
namespace tarvex::dataaccess {

class TSalesOrderItemDAO;
class TSalesOrderDepositDAO;

class TSalesOrderDAO : public TTarvexV8CachedTableDAO {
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
  bool SetColumnValue(const std::string& AColumnName, const common::Variant& AValue) override;
  void EnsureRecordID() override;
  void FreeChildren() override;
  void Init() override;
  // An "SO Sid" filter that names a held order opens that order.
  bool Open() override;
  bool First() override;
  bool Next() override;
  bool Eof() override;
  // A new order with its defaults; no RDA2 record until it is finalised.
  bool Insert() override;
  // An order of Retail Pro enters RDA2's edit state; a held one needs no
  // record of the table. "Held" becomes false.
  bool Edit() override;
  // Writes the cache file of a held order, finalises one that stops being
  // held, and changes nothing for an order already in Retail Pro. False
  // without a row, with "Held" Null, and when Retail Pro refused the order
  // (its error in LastErrorMessage; the order stays as it was for a retry).
  bool Post(bool APostChildren) override;
  // Only an order of Retail Pro; false for a held order.
  bool Delete() override;
  // By "SO Number" or "SO Sid": the held order's cache file named by the
  // value as a SID, else RDA2.
  bool Locate(const std::string& AColumnName, const common::Variant& AValue) override;
  bool IsImage(const std::string& AColumnName) override;
  void AfterScroll() override;
  void RdaDBThread_GetColumnValue() override;
  std::unique_ptr<TTarvexV8DataAccessObject> CreateRefDAO(const std::string& AName) override;
  // The cache file into the object, then the totals.
  void Read() override;
  // The object into its cache file; the children keep their positions.
  void Write() override;
  // Status, the customers when their SIDs were set, and the totals.
  void Recalculate() override;

  // ---- Operations of the sales order ----

  // Empties the item, deposit and history lists.
  virtual void ClearCache();
  virtual void LookupBTC();
  virtual void LookupSTC();
  virtual bool LookupCustomer(int64_t ASID);
  virtual void RdaDBThread_LookupCustomer();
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

  // Whether the order is a record of Retail Pro: finalised here or located there.
  bool InRetailPro() const;

 private:
  void OnItemEvent(TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType, int32_t APosition);
  void ClearCustomerFields();
  void CopyCustomerToSTC();
  void SetCustomerFields(bool AShipTo);
  // Writes a value the object sets itself: not marked as set by the caller.
  void SetOwnValue(int32_t AIndex, common::Variant AValue);
  common::Variant OwnValue(int32_t AIndex) const;
  double OwnNumber(int32_t AIndex) const;
  void ForgetEditState();
  std::shared_ptr<rda2::IRdaDocument> CurrentDocument();
  // Reads the held order of that SID when its cache file exists.
  bool LocateHeld(int64_t ASID);
  // After an open or a First: the held order an "SO Sid" filter names, when
  // the other filters hold for it as well.
  void OpenHeldOfFilter();
  bool HeldRowMatches(const TFilter& AFilter);
  // Values that share a field id with another attribute and differ from the
  // defaults of a new order count as set (connection thread).
  void MarkChangedSharedValues();
  void RemoveHeldFile();

  TSalesOrderItemDAO* FItems = nullptr;  // owned through the child objects
  TSalesOrderDepositDAO* FDeposits = nullptr;
  TSalesOrderItemDAO* FHistory = nullptr;
  std::shared_ptr<rda2::IRdaTable> FCustomerTable;  // held during one customer look-up only
  int32_t FItemPosSeq = 1;
  // The row is the one of the order's held file, read or written here: its
  // finalisation must claim that file.
  bool FFromHeldFile = false;
  // The object stands on a held order an open's filter named.
  bool FOnHeldOfFilter = false;
  // The customer last looked up.
  documents::TCustomerValues FCustomer;
};

// Opens one of an order's lists: the rows of an order from Retail Pro are read
// from its document first; then the list stands on its first row, active.
// Raises what the read raises.
void OpenSalesOrderList(TTarvexV8ListDAO& AList, TSalesOrderDAO* AOrder);

}  // namespace tarvex::dataaccess

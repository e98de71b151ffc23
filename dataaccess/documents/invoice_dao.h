#pragma once

#include "common/variant.h"
#include "dataaccess/documents/held_document_dao.h"
#include "dataaccess/documents/promotion_engine.h"
#include "dataaccess/list_dao.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The Retail Pro invoice (dataset 5, "INVOICE"). An invoice is held (a cache
// file of the server, found again by its SID) until it is posted as not held:
// then it is finalised, added to the RDA2 invoice table with its items and
// tenders and handed to the ECM export. The object computes the totals, fills
// the customer fields, numbers the items and has the promotions engine price
// them after every item change.
namespace tarvex::dataaccess {

class TInvoiceItemDAO;
class TTenderDAO;

class TInvoiceDAO : public THeldDocumentDAO {
 public:
  TInvoiceDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
              TTarvexAbstractDataAccessObject* AParent);
  ~TInvoiceDAO() override;

  // The 132 invoice attributes in attribute order.
  static const TV8FieldMap& FieldMap();
  // The position of an invoice attribute (exact name), -1 for none.
  static int32_t AttributeIndex(std::string_view AName);

  // The children, made on first use.
  TInvoiceItemDAO* Items();
  TTenderDAO* Tenders();
  std::vector<TTarvexV8ListDAO*> ChildLists() const override;
  // The "Tax Area Name" of the invoice as text.
  std::string TaxAreaName() const;
  // The number of the next item line: one above every line of the list, and
  // above every number handed out since the invoice was inserted or located.
  int32_t NextItemPos();

  // ---- Operations of the framework ----

  int64_t NewRecordID() override;
  std::string_view HeldFilterColumn() const override { return "Invoice SID"; }
  std::string DatasetName() const override { return "INVOICE"; }
  std::string RecordIDColumn() const override { return "Invoice SID"; }
  std::string SIDColumnName() const override { return "INVOICESID"; }
  void GetAttributeNameList(std::vector<std::string>& AStringList) override;
  void GetAttributeAliasList(std::vector<std::string>& AStringList) override;
  std::vector<int32_t> GetAttributeIDList() override;
  void GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                              TAttributeProperties& AProps) override;
  int32_t ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) override;
  int32_t ScriptAttributeNameToIndexID(const std::string& AAttributeName) override;
  int32_t AttributesToIndex(const std::string& AAttributeNames) override;
  // The store's indexes on the SID and on the number: a filter on either seeks
  // the invoice instead of reading the month.
  TUniqueKey UniqueKey() const override { return {"Invoice SID", 1}; }
  TUniqueKey NumberKey() const override { return {"Invoice Number", 9}; }
  // The first day of the month that holds the stored invoice of the SID (its
  // Created Date's), whatever month the object reads; nullopt when the store
  // holds no invoice of it. A read by SID reads the current month unless a
  // "Created Date" filter names another: with that month's filter a caller
  // finds a stored invoice of any month.
  std::optional<common::TDateTime> StoredMonthOf(int64_t ASID);
  // The amount due of an invoice of Retail Pro follows from its total and its
  // stored tenders: Retail Pro keeps no field for it.
  bool GetColumnValue(const std::string& AColumnName, common::Variant& AValue) override;
  void EnsureRecordID() override;
  void FreeChildren() override;
  void Init() override;
  // A new invoice with its defaults; no RDA2 record until it is finalised.
  bool Insert() override;
  bool IsImage(const std::string& AColumnName) override;
  std::string XMLListColumns() override;
  std::string CacheList(const std::vector<std::string>& AParams) override;
  void SetPeriod() override;
  void RdaDBThread_First() override;
  void RdaDBThread_Open() override;
  TTarvexV8DataAccessObject* FindRefDAO(const std::string& AName) override;
  std::unique_ptr<TTarvexV8DataAccessObject> CreateRefDAO(const std::string& AName) override;
  bool FilterMatches(const TFilter& AFilter) override;
  bool HeldRowMatches(const TFilter& AFilter) override;
  TTarvexV8DataAccessObject* AddRefDAO(const std::string& AName,
                                       std::unique_ptr<TTarvexV8DataAccessObject> ADAO) override;
  // Status, the customers when their SIDs were set, and the totals.
  void Recalculate() override;

  // ---- Operations of the invoice ----

  // The ECM export of a finalised invoice; raises on failure.
  virtual void CommitInvoice();
  // Finalises the invoice whatever "Held" says; an invoice already in Retail
  // Pro is left alone. Raises when it cannot be added.
  virtual void ForceCommit();
  // Spreads the invoice discount over the item prices.
  virtual void SpreadGlobalDiscount();
  // Has the promotions engine price the items (when promotions are configured).
  virtual void ApplyPromotions(TPromoOperation AOperation);
  // Changes to an invoice already in Retail Pro: nothing is written.
  virtual void UpdateInvoiceInDatabase() {}
  virtual void UpdateInvoiceSubtotal();
  virtual void UpdateTaxAmount();
  virtual void UpdateAmountDue();
  virtual void UpdateTotalWT();
  // The thread half of the finalisation (connection thread only).
  virtual void RdaDBThread_DoAddInvoiceToDatabase();

 protected:
  // Adds the invoice to Retail Pro and exports it; false with the store's
  // error when it could not be added (the document is cancelled).
  bool AddInvoiceToDatabase();

  // ---- The held-document layer ----
  int32_t ExactAttributeIndex(std::string_view AName) const override { return AttributeIndex(AName); }
  bool IsHeldKeyColumn(const std::string& AColumnName) const override;
  int32_t HeldIndex() const override;
  int32_t StatusIndex() const override;
  std::string DocumentName() const override { return "invoice"; }
  void MakeListsForStore() override;
  void BeforePost() override;
  bool PrepareAddToStore() override;
  void RdaDBThread_FillDocument(rda2::IRdaDocument& ADocument) override;
  void RdaDBThread_TakeStoreValues(rda2::IRdaDocument& ADocument) override;
  int32_t StoredSIDField() const override { return 595; }
  std::string StoreHalfName() const override { return "RdaDBThread_DoAddInvoiceToDatabase"; }
  void AfterAddToStore() override { CommitInvoice(); }
  void UpdateInDatabase() override { UpdateInvoiceInDatabase(); }
  void RecalculateTotals() override;
  const TCustomerFields& CustomerFields() const override;

 private:
  void OnItemEvent(TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType, int32_t APosition);
  void OnTenderEvent(TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType, int32_t APosition);
  void SetAmountDue(long double ATotal, long double ATendered);
  // The invoice table, taken from the connection on first use (connection thread).
  rda2::IRdaTable& InvoiceTable();
  // The invoice table's month period (connection thread).
  void ApplyPeriod(int32_t AMonth, int32_t AYear);
  void ApplyPeriodOfFilter();
  // The header fields the finalisation writes, with the values it writes.
  std::vector<documents::TFieldWrite> FieldsForStore() const;

  TInvoiceItemDAO* FItems = nullptr;  // owned through the child objects
  TTenderDAO* FTenders = nullptr;
};

}  // namespace tarvex::dataaccess

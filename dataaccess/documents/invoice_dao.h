#pragma once

#include "common/variant.h"
#include "dataaccess/cached_table_dao.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/promotion_engine.h"
#include "dataaccess/list_dao.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::rda2 {
class IRdaTable;
}

// The Retail Pro invoice (dataset 5, "INVOICE"). An invoice is held (a cache
// file of the server, found again by its SID) until it is posted as not held:
// then it is finalised, added to the RDA2 invoice table with its items and
// tenders and handed to the ECM export. The object computes the totals, fills
// the customer fields, numbers the items and has the promotions engine price
// them after every item change.
namespace tarvex::dataaccess {

class TInvoiceItemDAO;
class TTenderDAO;

class TInvoiceDAO : public TTarvexV8CachedTableDAO {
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
  // The "Tax Area Name" of the invoice as text.
  std::string TaxAreaName() const;
  // The number of the next item line: one above every line of the list, and
  // above every number handed out since the invoice was inserted or located.
  int32_t NextItemPos();

  // ---- Operations of the framework ----

  int64_t NewRecordID() override;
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
  bool GetColumnValue(const std::string& AColumnName, common::Variant& AValue) override;
  bool SetColumnValue(const std::string& AColumnName, const common::Variant& AValue) override;
  void EnsureRecordID() override;
  void FreeChildren() override;
  void Init() override;
  bool Open() override;
  // A new invoice with its defaults; no RDA2 record until it is finalised.
  bool Insert() override;
  // An invoice of Retail Pro enters RDA2's edit state; a held one needs no
  // record of the table. "Held" becomes false.
  bool Edit() override;
  // Writes the cache file of a held invoice, finalises one that stops being
  // held, and changes nothing for an invoice already in Retail Pro. False
  // without a row, with "Held" Null, and when the cache file or Retail Pro
  // could not be written (the error in LastErrorMessage; nothing is lost, the
  // post can be retried).
  bool Post(bool APostChildren) override;
  // By "Invoice SID" the held invoice's cache file first, else RDA2.
  bool Locate(const std::string& AColumnName, const common::Variant& AValue) override;
  // A held invoice is no record of Retail Pro: refused rather than deleting
  // whatever record the table stands on.
  bool Delete() override;
  bool IsImage(const std::string& AColumnName) override;
  std::string XMLListColumns() override;
  std::string CacheList(const std::vector<std::string>& AParams) override;
  void SetPeriod() override;
  void RdaDBThread_First() override;
  void RdaDBThread_Open() override;
  TTarvexV8DataAccessObject* FindRefDAO(const std::string& AName) override;
  std::unique_ptr<TTarvexV8DataAccessObject> CreateRefDAO(const std::string& AName) override;
  bool FilterMatches(const TFilter& AFilter) override;
  TTarvexV8DataAccessObject* AddRefDAO(const std::string& AName,
                                       std::unique_ptr<TTarvexV8DataAccessObject> ADAO) override;
  // The cache file into the object, then the totals.
  void Read() override;
  // The object into its cache file.
  void Write() override;
  // Status, the customers when their SIDs were set, and the totals.
  void Recalculate() override;

  // ---- Operations of the invoice ----

  virtual void RdaDBThread_LookupCustomer();
  // Empties the item and tender lists.
  virtual void ClearCache();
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
  virtual void LookupBTC();
  virtual void LookupSTC();
  virtual void UpdateInvoiceSubtotal();
  virtual void UpdateTaxAmount();
  virtual void UpdateAmountDue();
  virtual void UpdateTotalWT();
  // The thread half of the finalisation (connection thread only).
  virtual void RdaDBThread_DoAddInvoiceToDatabase();

  // Whether the invoice is a record of Retail Pro: finalised here or located there.
  bool InRetailPro() const;
  // Something changed the lines of the invoice: the object no longer holds its
  // cache file as last read or written, and the next Locate reads the file.
  void ForgetHeldFile() {
    FHeldFile.reset();
    FHeldRow.reset();
  }

 protected:
  // Adds the invoice to Retail Pro and exports it; false with the store's
  // error when it could not be added (the document is cancelled).
  bool AddInvoiceToDatabase();
  bool LookupCustomer(const common::Variant& ASID);

 private:
  void OnItemEvent(TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType, int32_t APosition);
  void OnTenderEvent(TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType, int32_t APosition);
  void RecalculateTotals();
  void ClearCustomerCache();
  void CopyCustomerToShipTo();
  void SetCustomerFields(bool AShipTo);
  // Writes a value the object sets itself: not marked as set by the caller.
  void SetOwnValue(int32_t AIndex, common::Variant AValue);
  common::Variant OwnValue(int32_t AIndex) const;
  double OwnNumber(int32_t AIndex) const;
  // The invoice table's month period (connection thread).
  void ApplyPeriod(int32_t AMonth, int32_t AYear);
  void ApplyPeriodOfFilter();
  // The header values of the finalisation, each field id once (connection thread).
  void WriteHeaderFields(rda2::IRdaDocument& ADocument);
  std::shared_ptr<rda2::IRdaDocument> CurrentDocument();
  void ForgetEditState();
  // The cache file as this object last read or wrote it; while the object
  // holds that invoice unchanged, locating it again needs no read of the file.
  struct THeldFile {
    std::string Path;
    uint64_t Device = 0, Inode = 0;
    int64_t Size = -1, ModifiedNs = 0;
    bool operator==(const THeldFile&) const = default;
  };
  static std::optional<THeldFile> HeldFileAt(const std::string& APath);
  void RememberHeldFile();
  // A Locate of the invoice the object holds as its file has it.
  bool StillHoldsHeldFile();

  TInvoiceItemDAO* FItems = nullptr;  // owned through the child objects
  TTenderDAO* FTenders = nullptr;
  std::shared_ptr<rda2::IRdaTable> FCustomerTable;  // held during one customer look-up only
  int32_t FItemPosSeq = 1;
  // The row is the one of the invoice's held file, read or written here: its
  // finalisation must claim that file.
  bool FFromHeldFile = false;
  std::optional<THeldFile> FHeldFile;
  std::unique_ptr<TRow> FHeldRow;  // the invoice's row as the held file has it
  // The customer last looked up.
  documents::TCustomerValues FCustomer;
};

// Opens one of an invoice's lists (its items or tenders): the rows of an
// invoice from Retail Pro are read from its document first; then the list
// stands on its first row, active. Raises what the read raises.
void OpenInvoiceList(TTarvexV8ListDAO& AList, TInvoiceDAO* AInvoice);

}  // namespace tarvex::dataaccess

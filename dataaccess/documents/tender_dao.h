#pragma once

#include "common/variant.h"
#include "dataaccess/collection_dao.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvex::rda2 {
class IRdaTender;
}

// The tenders (payments) of one invoice (dataset 111, "TENDER"): a list over
// the RDA2 tenders of the invoice's current document. One object shows its
// rows in two views, the tender view and the printable view, which name some
// attributes differently; the invoice switches it by the name it is asked for.
namespace tarvex::dataaccess {

class TInvoiceDAO;

// A tender value that Retail Pro cannot take ("abc" as its amount).
TARVEX_EXCEPTION(ETenderValueError, EPassThruV8DAOException);

enum class TTenderMode : uint8_t { tmUndefined = 0, tmTender = 1, tmPrintableTender = 2 };

// The 22 attributes of a view; row i of both views is the same value.
using TTenderFieldMapArray = std::array<TFieldToAttributeMapRecord, 22>;
const TTenderFieldMapArray& TenderFieldMap(TTenderMode AMode);

// The positions of the tender values in a row.
enum TTenderValue : int32_t {
  tvTenderType = 0,
  tvAmt = 1,
  tvManualName = 2,
  tvManualRemark = 3,
  tvCurrencyName = 4,
  tvAuth = 5,
  tvChargeDiscDays = 6,
  tvChargeDiscPerc = 7,
  tvChargeNetDays = 8,
  tvChkDL = 9,
  tvChkDOBDate = 10,
  tvChkLastName = 11,
  tvChkStateCode = 12,
  tvCrdExpMonth = 13,
  tvCrdExpYear = 14,
  tvCrdType = 15,
  tvDocNo = 16,
  tvPmtDate = 17,
  tvTenderName = 18,
  tvTenderNo = 19,
  tvGiven = 20,
  tvTaken = 21,
};

// What the store keeps of the value at a position of a tender row (TTenderValue):
// its domain and, for a text, its size (0: not bounded). A value the row
// derives (the tender's name) is a text.
struct TTenderValueDomain {
  int32_t BaseDomain = 1;  // as TAttributeProperties::BaseDomain: 1 text, 2 integer, 3 floating, 4 date
  int32_t Size = 0;
};
TTenderValueDomain TenderValueDomain(int32_t AIndex);

// The TENDER_TYPE values a stored tender reads back as it was given: every
// code but the one the store keeps as another's.
std::vector<int32_t> KeptTenderTypes();
// The TENDER_TYPE values (of KeptTenderTypes) whose stored tender keeps the
// value at AIndex as the row gives it: all of them for a value every tender
// keeps, none for a value the store sets itself (the tender's name, Given and
// Taken) or keeps as another (the card type, as the card's name).
std::vector<int32_t> TenderTypesKeeping(int32_t AIndex);

class TTenderRow : public TCollectionRow {
 public:
  using TCollectionRow::TCollectionRow;

  // Fills the row from one RDA2 tender.
  void ReadFromRecord(const std::shared_ptr<rda2::IRdaDispatch>& ARecord) override;
  // Tender rows are written by WriteToDatabase.
  void WriteToRecord() override {}
  // Adds one RDA2 tender made from the row. ETenderValueError, naming the
  // tender and the attribute, for a type or amount that is no number.
  void WriteToDatabase(rda2::IRdaTender& ATenderInterface, TInvoiceDAO* AInvoiceDAO) const;
};

class TTenderDAO : public TTarvexV8CollectionDAO {
 public:
  TTenderDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
             TTarvexAbstractDataAccessObject* AParent);

  TTenderMode TenderMode() const { return FTenderMode; }
  // Renames the attributes to the names and aliases of the mode's view.
  void SetTenderMode(TTenderMode Value);
  const TTenderFieldMapArray& FieldMap() const { return *FFieldMap; }
  const std::shared_ptr<rda2::IRdaTender>& TenderInterface() const { return FTenderInterface; }

  // ---- Operations of the framework ----

  std::string DatasetName() const override { return "TENDER"; }
  // Binds the object to the tenders of the parent's current document.
  void SetParent(TTarvexAbstractDataAccessObject* Value) override;
  void GetAttributeNameList(std::vector<std::string>& AStringList) override;
  void GetAttributeAliasList(std::vector<std::string>& AStringList) override;
  void GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                              TAttributeProperties& AProps) override;
  std::vector<int32_t> GetAttributeIDList() override;
  int32_t ScriptAttributeNameToIndexID(const std::string&) override { return 0; }
  int32_t AttributesToIndex(const std::string&) override { return 0; }
  // The tender-view field index of a name of the tender attribute-name list, -1 otherwise.
  int32_t ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) override;
  TCollectionRowClass CollectionRowClass() const override;
  bool SetAttributesToDefaultValues() override;
  // TENDER_NO is the list's own: callers never set it. "null" stands for the
  // attribute's empty value.
  void SetRowValue(int32_t AAttributeIndex, const common::Variant& AValue) override;
  // Changes of the list that fire no event tell the invoice its tenders changed.
  void ClearCache() override;
  void Store() override;
  // Reads the tenders of an invoice that comes from Retail Pro, then stands on the first.
  bool Open() override;
  // A tender of a finalised invoice is not changed, and no value may hold a
  // character XML does not allow.
  bool Post(bool APostChildren) override;
  bool Delete() override;
  void Read() override;
  // Adds every row to the tenders of the invoice's document (connection thread).
  void Write() override;

  // The number a new tender gets: one above every tender of the list.
  int32_t NextTenderNo() const;
  int32_t TenderCount() const { return RowCount(); }
  // The row at a position of the table; EListError when there is none.
  const TRow& TenderRow(int32_t APos) const;

 private:
  TInvoiceDAO* Invoice() const;

  std::shared_ptr<rda2::IRdaTender> FTenderInterface;
  const TTenderFieldMapArray* FFieldMap;
  TTenderMode FTenderMode = TTenderMode::tmPrintableTender;
};

}  // namespace tarvex::dataaccess

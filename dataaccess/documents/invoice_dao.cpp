/*
 * Builds the invoice document's data object on the held-document layer. It maps kInvoiceMap's rows
 * to fixed positions, fills a new invoice's defaults, and keeps the totals in step with the item
 * and tender child lists, whose events start a recalculation. Finalisation first refuses values
 * the store would not keep. It then writes the fields, items and tenders into the store document
 * and takes back the SID and number the store gave. Reads pick the invoice table's month period
 * from a "Created Date" filter or from today. Cache files carry a list header built from chosen
 * columns, which CacheList gathers from the matching files of the cache folder.
 */
#include "dataaccess/documents/invoice_dao.h"

#include "common/date_time.h"
#include "common/ks_common.h"
#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/ecm_export.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "dataaccess/documents/tender_dao.h"
#include "dataaccess/rda2/attribute_tables.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rpro_settings.h"
#include "dataaccess/utf16_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>

#include <sys/stat.h>

namespace tarvex::dataaccess {

namespace fs = std::filesystem;
using common::Variant;
using TState = TDataObjectState;

namespace {

// clang-format off
// The rows of the dataset (attribute_tables.h): its attributes in map order.
constexpr const auto& kInvoiceMap = rda2::kInvoiceAttributes;

// clang-format on

constexpr size_t kInvoiceAttributeCount = 132;
// The map must have exactly kInvoiceAttributeCount rows, or the build stops here; the positions
// computed below and the range check in GetAttributeProperties rely on that count.
static_assert(std::size(kInvoiceMap) == kInvoiceAttributeCount);

// Runs only at compile time, so each constant below is a fixed position in kInvoiceMap, used as an
// index into the row's values.
consteval int32_t At(std::string_view AName) {
  return documents::MapPosition(kInvoiceMap, AName);
}

// These positions are what OwnValue, SetOwnValue and FRow->Values take as the column index.
constexpr int32_t kInvoiceSID = At("Invoice SID");
constexpr int32_t kHeld = At("Held");
constexpr int32_t kStoreNo = At("Store No");
constexpr int32_t kInvoiceStation = At("Invoice Station");
constexpr int32_t kInvoiceWorkstion = At("Invoice Workstion");
constexpr int32_t kVisibleInvcNum = At("Visible Invc#");
constexpr int32_t kInvoiceNumber = At("Invoice Number");
constexpr int32_t kInvcTotal = At("Invc Total");
constexpr int32_t kInvoiceTotal = At("Invoice Total");
constexpr int32_t kAmountDue = At("Amount Due");
constexpr int32_t kStatus = At("Status");
constexpr int32_t kDiscountPercent = At("Discount Percent");
constexpr int32_t kDiscountAmount = At("Discount Amount");
constexpr int32_t kTaxAreaID = At("Tax Area ID");
constexpr int32_t kCreatedDate = At("Created Date");
constexpr int32_t kModifiedDate = At("Modified Date");
constexpr int32_t kPostedDate = At("Posted Date");
constexpr int32_t kBillToCustSID = At("Bill To Cust SID");
constexpr int32_t kShipToCustSID = At("Ship To Cust SID");
constexpr int32_t kItemCount = At("Item Count");
constexpr int32_t kSubtotalWOTax = At("Subtotal w/o tax");
constexpr int32_t kTaxPerc = At("Tax %");
constexpr int32_t kSubtotalTax1 = At("Subtotal Tax1$");
constexpr int32_t kFeeAmt = At("Fee Amt");
constexpr int32_t kShpAmtNT = At("Shp Amt NT");
constexpr int32_t kComment1 = At("Comment1");
constexpr int32_t kPrintableTenders = At("Printable Tenders");
constexpr int32_t kTaxAreaName = At("Tax Area Name");
constexpr int32_t kTotOrigPrc = At("Tot Orig Prc");
constexpr int32_t kTaxTotal = At("Tax Total");
constexpr int32_t kInvcTotalRnd = At("Invc Total Rnd");
constexpr int32_t kOverTendered = At("Over Tendered");
constexpr int32_t kAssociateId1 = At("Associate Id 1");
constexpr int32_t kAcceptChecks = At("Accept Checks");
constexpr int32_t kSTCCustNum = At("STC Cust #");

// Defaults of a new invoice beyond the SID, the dates, the tax entry and the
// numbers of the settings.
constexpr int32_t kEmptyOnInsert[] = {
    At("BTC Full Name"), At("BTC Phone1"), At("STC Full Name"),  At("STC Phone1"),     At("Tracking Number"),
    At("Fee Name"),      At("Comment2"),   At("Reference SID"),  At("BTC Title"),      At("BTC First Name"),
    At("BTC Last Name"), At("STC Title"),  At("STC First Name"), At("STC Last Name"),  At("BTC Company"),
    At("STC Company"),   At("BTC Info1"),  At("BTC Info2"),      At("STC Info1"),      At("STC Info2"),
    At("BTC Phone2"),    At("STC Phone2"), At("Created By ID"),  At("Modified By ID"),
};
// Totals, counts and amounts of a new invoice start as the integer 0; the totals code writes
// doubles into several of them later.
constexpr int32_t kZeroOnInsert[] = {
    At("Orig Store Station"),
    At("Invoice Type"),
    At("Invc Total"),
    At("Invoice Total"),
    At("Amount Due"),
    At("Tender Type"),
    At("Cashier Id"),
    At("Discount Percent"),
    At("Discount Amount"),
    At("Tax Rebate Percent"),
    At("Tax Rebate Amount"),
    At("Item Count"),
    At("Subtotal w/o tax"),
    At("Subtotal Tax1$"),
    At("Fee Amt"),
    At("Shipping % Visible"),
    At("Shp Amt NT"),
    At("Shp Amt WT"),
    At("UseVAT"),
    At("Audited"),
    At("Corp Post Date"),
    At("Ws Seq No"),
    At("Ref Post Date"),
    At("SO Type"),
    At("Store Station"),
    At("Shipping Tax Amt"),
    At("Tax Total"),
    At("Invc Total Rnd"),
    At("Shipping % DB"),
    At("Subtotal"),
    At("Over Tendered"),
    At("BTC Cust #"),
    At("STC Cust #"),
    At("Fee Amt DB"),
    At("Shipping Tax %"),
    At("Shipping Amt DB"),
    At("Total+Round"),
};

// The attribute the finalisation does not write: the SID, which the store gives.
constexpr int32_t kNotWritten[] = {At("Invoice SID")};
// Attributes that answer a field another attribute fills, written only when
// the caller set them: the created date fills the modified date's field (a
// held invoice of an earlier month stays in that month), the totals and
// Associate theirs.
constexpr int32_t kWrittenWhenSet[] = {
    At("Modified Date"), At("Subtotal"),       At("Tot Orig P$"),      At("Tot Rcpt Prc Db"),
    At("Tot Orig T$"),   At("Subtotal T1T2$"), At("Total Disc $"),     At("Ext Disc %"),
    At("Invc Total Rnd"), At("Shipping % DB"), At("Fee Tax %"),        At("Created By ID"),
    At("Modified By ID"), At("Associate Id 1"),
};

// Prefix of the log areas, giving for example "TInvoiceDAO.UpdateTaxAmount".
constexpr const char* kArea = "TInvoiceDAO";
// The store's invoice table.
constexpr int32_t kInvoiceTable = 5;
// Upper case because FindRefDAO and CreateRefDAO compare it with the trimmed, upper-cased name
// they are given.
constexpr const char* kPrintableTendersName = "PRINTABLE TENDERS";

// The list header of a cache file, and how far a reader looks for its end.
constexpr const char* kListColumnsStart = "<!-- LISTCOLS ";
// Together with kListColumnsStart it brackets the header as a comment in the cache file; CacheList
// takes the text between the two markers.
constexpr const char* kListColumnsEnd = " -->";
// Counted in 16-bit code units, so the longest read is 65536 units, that is 131072 bytes.
constexpr size_t kCacheListHeaderLimit = 64 * 1024;

// A value inside the list header, which is a comment of the cache file and an
// element of CacheList's answer: markup is escaped, and no "--" may stand in it.
std::string EscapeListValue(std::string_view AValue) {
  std::string text;
  text.reserve(AValue.size());
  // The character last seen, used to break runs of hyphens.
  char previous = '\0';
  for (char c : AValue) {
    switch (c) {
      case '&':
        text += "&amp;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '-':
        // A hyphen that follows another becomes &#45;, so no "--" can close the comment early.
        text += previous == '-' ? "&#45;" : "-";
        break;
      default:
        text += c;
    }
    // After an escaped hyphen the memory is cleared, so the next hyphen is written plainly: "---"
    // becomes "-&#45;-" and "----" becomes "-&#45;-&#45;".
    previous = c == '-' && previous == '-' ? '\0' : c;
  }
  return text;
}

// A file name against a mask of "*" and "?", ignoring case.
bool MatchesMask(std::string_view AName, std::string_view AMask) {
  // n and m walk the name and the mask; star remembers the last "*" seen and mark the name
  // position it was tried from, so a failed match can retry with the star taking one more
  // character.
  size_t n = 0, m = 0, star = std::string_view::npos, mark = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < AName.size()) {
    // A "?" or an equal character, compared through tolower on unsigned char, advances both.
    if (m < AMask.size() && (AMask[m] == '?' || (AMask[m] != '*' && same(AMask[m], AName[n])))) {
      ++n;
      ++m;
    } else if (m < AMask.size() && AMask[m] == '*') {
      // A star first tries to match nothing.
      star = m++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // Backtracking: the last star takes one more name character. With "ab.xml" against "*.xml",
      // it retries from 'b' and then from '.', where the rest lines up.
      m = star + 1;
      n = ++mark;
    } else {
      // No star to fall back on, so the name cannot match.
      return false;
    }
  }
  while (m < AMask.size() && AMask[m] == '*') ++m;
  return m == AMask.size();
}

// The first code units of a cache file (16-bit little-endian), as text.
std::string ReadCodeUnits(const fs::path& AFile, size_t AUnits) {
  std::ifstream in(AFile, std::ios::binary);
  // Two bytes per code unit.
  std::string bytes(AUnits * 2, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Trimmed to the bytes actually read, so a short file gives a short text instead of trailing
  // zero bytes.
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return Utf16LEToCp1252(bytes);
}

// A date as a filter gives it: a date, a number of days, or a text in one of
// the fixed date forms.
common::TDateTime FilterDate(const Variant& AValue) {
  // Dates and numbers are taken as the date value itself.
  if (AValue.IsDate() || AValue.IsFloat() || AValue.IsInteger()) return AValue.FloatValue();
  if (AValue.IsText()) {
    common::TDateTime date = 0;
    const std::string text = common::Trim(AValue.TextValue());
    // An ISO date is tried first; any other text goes through the general variant conversion,
    // whose NaN default marks failure.
    if (common::TryReadIsoDate(text, date)) return date;
    date = common::VariantToDateTimeDef(Variant(text), std::nan(""));
    if (!std::isnan(date)) return date;
  }
  // Neither form fits. A Null or empty value shows as an empty text in the message.
  throw EV8DAOException("The \"Created Date\" filter value \"" +
                        (AValue.IsNullOrEmpty() ? std::string() : common::VariantToText(AValue)) +
                        "\" is not a date");
}

// Which attributes are yes/no columns.
const std::vector<bool>& YesNoColumns() {
  // Built once on first use and shared by every invoice object; indexed by attribute position.
  static const std::vector<bool> columns = documents::BooleanColumns(kInvoiceMap);
  return columns;
}

}  // namespace

// ---- Construction ----

TInvoiceDAO::TInvoiceDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                         TTarvexAbstractDataAccessObject* AParent)
    : THeldDocumentDAO(AKey, ADatasetID, AAdapter, AParent) {}

TInvoiceDAO::~TInvoiceDAO() = default;

// Built once and shared by all invoice objects; it ties the invoice attribute list to
// kInvoiceMap's rows.
const TV8FieldMap& TInvoiceDAO::FieldMap() {
  static const TV8FieldMap map(TRProAttributeList::Invoice, kInvoiceMap);
  return map;
}

// Exact-name look-up over the map, built once; GetColumnValue treats a negative answer as not
// found.
int32_t TInvoiceDAO::AttributeIndex(std::string_view AName) {
  static const documents::TExactNames names(kInvoiceMap);
  return names.Find(AName);
}

// Also keeps the new SID in FSID, which EnsureRecordID and Insert read.
int64_t TInvoiceDAO::NewRecordID() {
  FSID = THeldDocumentDAO::NewRecordID();
  return FSID;
}

void TInvoiceDAO::GetAttributeNameList(std::vector<std::string>& AStringList) {
  FieldMap().Names(AStringList);
}

void TInvoiceDAO::GetAttributeAliasList(std::vector<std::string>& AStringList) {
  FieldMap().Aliases(AStringList);
}

// Each record's LocalID, or its V9ID when LocalID is 0, in the map's order.
std::vector<int32_t> TInvoiceDAO::GetAttributeIDList() {
  std::vector<int32_t> ids;
  for (const TFieldToAttributeMapRecord& record : FieldMap().Records())
    ids.push_back(record.LocalID == 0 ? record.V9ID : record.LocalID);
  return ids;
}

void TInvoiceDAO::GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                                         TAttributeProperties& AProps) {
  // The base fills the properties first; this method only corrects the field ID and persistence
  // for attributes within the map.
  THeldDocumentDAO::GetAttributeProperties(AName, AAlias, AProps);
  // The position is taken as the number of attributes already listed, or 0 without a list; outside
  // 0..131 the base properties stand.
  const int32_t index = FAttributes ? FAttributes->Count() : 0;
  if (index < 0 || index >= static_cast<int32_t>(kInvoiceAttributeCount)) return;
  AProps.FieldID = kInvoiceMap[index].fieldId;
  // The printable tenders are the tenders in other words: written once, as "Tenders".
  if (index == kPrintableTenders) AProps.Persisted = false;
}

// Compares the trimmed name with each row name, ignoring case; the first match wins, and -1 means
// no row matched.
int32_t TInvoiceDAO::ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) {
  const std::string name = common::Trim(AScriptAttributeName);
  for (const rda2::AttributeRow& row : kInvoiceMap)
    if (common::SameText(row.name, name)) return row.fieldId;
  return -1;
}

int32_t TInvoiceDAO::ScriptAttributeNameToIndexID(const std::string& AAttributeName) {
  return FieldMap().IndexIDOfName(AAttributeName);
}

// The whole text is looked up as one name.
int32_t TInvoiceDAO::AttributesToIndex(const std::string& AAttributeNames) {
  return ScriptAttributeNameToIndexID(AAttributeNames);
}

void TInvoiceDAO::EnsureRecordID() {
  // An ID, once made, is kept.
  if (!FRecordID.empty()) return;
  if (FSID == 0) {
    // Without an SID, only an invoice being inserted gets one; otherwise the record ID stays
    // empty.
    if (!GetState().Contains(TState::dosInsert)) return;
    NewRecordID();
    // The row's SID column is kept in step with FSID when a row exists.
    if (FRow) FRow->Values(kInvoiceSID) = Variant(FSID);
  }
  // The record ID is the SID in hexadecimal, as Int64ToHex forms it.
  FRecordID = common::Int64ToHex(FSID);
}

void TInvoiceDAO::FreeChildren() {
  THeldDocumentDAO::FreeChildren();
  // FItems and FTenders point into the freed children, so they are cleared before any event or
  // total can reach them.
  FRefDAOs.clear();
  FItems = nullptr;
  FTenders = nullptr;
}

void TInvoiceDAO::Init() {
  THeldDocumentDAO::Init();
  // The RDA2 layer's Init dropped the child objects.
  FItems = nullptr;
  FTenders = nullptr;
}

// ---- Own values ----

std::string TInvoiceDAO::TaxAreaName() const {
  // A Null or empty value answers an empty text.
  const Variant value = OwnValue(kTaxAreaName);
  return value.IsNullOrEmpty() ? std::string() : common::VariantToText(value);
}

// ---- Children ----

TInvoiceItemDAO* TInvoiceDAO::Items() {
  // Goes through the attribute's reference, so the list is created on first use; null when the
  // object found is not an item list.
  return dynamic_cast<TInvoiceItemDAO*>(GetReferenceDAOForAttribute("Items"));
}

TTenderDAO* TInvoiceDAO::Tenders() {
  return dynamic_cast<TTenderDAO*>(GetReferenceDAOForAttribute("Tenders"));
}

TTarvexV8DataAccessObject* TInvoiceDAO::FindRefDAO(const std::string& AName) {
  const std::string name = common::UpperCase(common::Trim(AName));
  // Both tender names reach the one tender object, each in its own view.
  if (name == "TENDERS" || name == kPrintableTendersName) {
    auto* tenders = dynamic_cast<TTenderDAO*>(THeldDocumentDAO::FindRefDAO("TENDERS"));
    // The mode is set on every look-up, so the shared object shows the view of the name last asked
    // for.
    if (tenders)
      tenders->SetTenderMode(name == "TENDERS" ? TTenderMode::tmTender : TTenderMode::tmPrintableTender);
    return tenders;
  }
  return THeldDocumentDAO::FindRefDAO(AName);
}

std::unique_ptr<TTarvexV8DataAccessObject> TInvoiceDAO::CreateRefDAO(const std::string& AName) {
  const std::string name = common::UpperCase(common::Trim(AName));
  if (name == "ITEMS") {
    std::shared_ptr<rda2::IRdaDocument> itemTable;
    // The nested item table of the current store document is read on the connection thread; with
    // no current document, itemTable stays empty.
    RunOnConnectionThread("CreateRefDAO", [&] {
      if (std::shared_ptr<rda2::IRdaDocument> document = CurrentDocument())
        itemTable = document->NestedTable(101);
    });
    auto items = CreateDAO<TInvoiceItemDAO>(std::move(itemTable), 101, FRdaDBWrapper, this);
    // Only the first items object created becomes FItems and gets the event handler; later ones
    // are returned without either.
    if (!FItems) {
      FItems = items.get();
      FItems->SetEventHandler([this](TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType,
                                     int32_t APosition) { OnItemEvent(ADAO, AEventType, APosition); });
    }
    return items;
  }
  if (name == "TENDERS" || name == kPrintableTendersName) {
    // Same pattern for tenders, which take dataset 111 and no nested table: only the first becomes
    // FTenders and gets the handler.
    auto tenders = CreateDAO<TTenderDAO>(111, FRdaDBWrapper, this);
    if (!FTenders) {
      FTenders = tenders.get();
      FTenders->SetEventHandler([this](TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType,
                                       int32_t APosition) { OnTenderEvent(ADAO, AEventType, APosition); });
      // The first view follows the name the object was created for.
      FTenders->SetTenderMode(name == "TENDERS" ? TTenderMode::tmTender : TTenderMode::tmPrintableTender);
    }
    return tenders;
  }
  // Any other name has no child here.
  return nullptr;
}

TTarvexV8DataAccessObject* TInvoiceDAO::AddRefDAO(const std::string& AName,
                                                  std::unique_ptr<TTarvexV8DataAccessObject> ADAO) {
  // Any tender object is filed under "TENDERS", whatever name it came with, so both tender names
  // find the one object.
  if (dynamic_cast<TTenderDAO*>(ADAO.get()))
    return THeldDocumentDAO::AddRefDAO("TENDERS", std::move(ADAO));
  return THeldDocumentDAO::AddRefDAO(AName, std::move(ADAO));
}

int32_t TInvoiceDAO::NextItemPos() {
  // Without an item list the count starts from 1; NextLinePos chooses the position from there.
  return NextLinePos(FItems ? FItems->NextFreeItemPos() : 1);
}

// ---- Events ----

void TInvoiceDAO::OnItemEvent(TTarvexAbstractDataAccessObject*, TDAOEventType AEventType, int32_t) {
  const std::string area = std::string(kArea) + ".OnItemEvent";
  // Every event except a scroll changes the document, so ForgetHeldFile runs before anything else.
  if (AEventType != TDAOEventType::etOnScroll) ForgetHeldFile();
  switch (AEventType) {
    case TDAOEventType::etBeforeAdd:
      common::LogMsg(9, "OnItemEvent: BeforeAdd", common::kLogInfo, area);
      // The new row gets the next line position before it is added.
      if (FItems && FItems->Row()) FItems->SetItemPos(NextItemPos());
      break;
    case TDAOEventType::etAfterAdd:
      common::LogMsg(9, "OnItemEvent: AfterAdd", common::kLogInfo, area);
      // Add, remove and modify each recompute the whole document.
      Recalculate();
      break;
    case TDAOEventType::etAfterRemove:
      common::LogMsg(9, "OnItemEvent: AfterRemove", common::kLogInfo, area);
      Recalculate();
      break;
    case TDAOEventType::etAfterModify:
      common::LogMsg(9, "OnItemEvent: AfterModify", common::kLogInfo, area);
      Recalculate();
      break;
    default:
      break;
  }
}

void TInvoiceDAO::OnTenderEvent(TTarvexAbstractDataAccessObject*, TDAOEventType AEventType, int32_t) {
  const std::string area = std::string(kArea) + ".OnTenderEvent";
  // As for items: any event except a scroll calls ForgetHeldFile first, and add, remove and modify
  // recompute the document.
  if (AEventType != TDAOEventType::etOnScroll) ForgetHeldFile();
  switch (AEventType) {
    case TDAOEventType::etAfterAdd:
      common::LogMsg(9, "OnTenderEvent: AfterAdd", common::kLogInfo, area);
      Recalculate();
      break;
    case TDAOEventType::etAfterRemove:
      common::LogMsg(9, "OnTenderEvent: AfterRemove", common::kLogInfo, area);
      Recalculate();
      break;
    case TDAOEventType::etAfterModify:
      common::LogMsg(9, "OnTenderEvent: AfterModify", common::kLogInfo, area);
      Recalculate();
      break;
    default:
      break;
  }
}

// ---- Totals ----

void TInvoiceDAO::Recalculate() {
  RecalculateDocument();
}

void TInvoiceDAO::RecalculateTotals() {
  // The order matters: the tax reads the subtotal just written, the total reads both, and the
  // amount due reads the total. For example, a subtotal of 100, tax of 8, fee 0 and shipping 5
  // give a total of 113.
  UpdateInvoiceSubtotal();
  UpdateTaxAmount();
  UpdateTotalWT();
  UpdateAmountDue();
}

void TInvoiceDAO::UpdateInvoiceSubtotal() {
  const std::string area = std::string(kArea) + ".UpdateInvoiceSubtotal";
  common::LogMsg(9, area + ": BEGIN", common::kLogInfo, area);
  // The stored lines, summed without moving the item list's cursor; the list
  // keeps the sum and adds only the lines appended since the last one.
  double subtotal = FItems ? FItems->ReceiptSum() : 0;
  // Rounded to cents, then stored in both subtotal fields.
  subtotal = common::RoundDecimals(subtotal, 2);
  documents::LogTotal(area, "     tmpSubtotal......", subtotal);
  SetOwnValue(kSubtotalWOTax, Variant(subtotal));
  SetOwnValue(kTotOrigPrc, Variant(subtotal));
  common::LogMsg(9, area + ": END", common::kLogInfo, area);
}

void TInvoiceDAO::UpdateTaxAmount() {
  const std::string area = std::string(kArea) + ".UpdateTaxAmount";
  common::LogMsg(9, area + ": BEGIN", common::kLogInfo, area);
  const double subtotal = OwnNumber(kSubtotalWOTax);
  double percent = OwnNumber(kTaxPerc);
  // A rate above 1 is read as a percentage, so 8.25 becomes 0.0825; a rate at or below 1 is
  // already a fraction.
  if (percent > 1) percent /= 100;
  // For example, a subtotal of 200 at 0.0825 gives 16.5.
  const double tax = common::RoundDecimals(subtotal * percent, 2);
  documents::LogTotal(area, "     tmpSubtotal......", subtotal);
  documents::LogTotal(area, "     tmpTaxPerc.......", percent);
  documents::LogTotal(area, "     tmpTax...........", tax);
  SetOwnValue(kTaxTotal, Variant(tax));
  SetOwnValue(kSubtotalTax1, Variant(tax));
  common::LogMsg(9, area + ": END", common::kLogInfo, area);
}

void TInvoiceDAO::UpdateTotalWT() {
  const std::string area = std::string(kArea) + ".UpdateTotalWT";
  common::LogMsg(9, area + ": BEGIN", common::kLogInfo, area);
  const double subtotal = OwnNumber(kSubtotalWOTax);
  const double tax = OwnNumber(kTaxTotal);
  const double fee = OwnNumber(kFeeAmt);
  const double shipping = OwnNumber(kShpAmtNT);
  // The four parts are summed and rounded to cents, and the result goes to all three total fields.
  const double total = common::RoundDecimals(subtotal + tax + fee + shipping, 2);
  documents::LogTotal(area, "     tmpSubtotal......", subtotal);
  documents::LogTotal(area, "     tmpTax...........", tax);
  documents::LogTotal(area, "     tmpFee...........", fee);
  documents::LogTotal(area, "     tmpShipNT........", shipping);
  documents::LogTotal(area, "     tmpTotalWT.......", total);
  SetOwnValue(kInvoiceTotal, Variant(total));
  SetOwnValue(kInvcTotal, Variant(total));
  SetOwnValue(kInvcTotalRnd, Variant(total));
  common::LogMsg(9, area + ": END", common::kLogInfo, area);
}

void TInvoiceDAO::SetAmountDue(long double ATotal, long double ATendered) {
  // Rounded to cents; a negative result means more was tendered than owed.
  const double due = common::RoundDecimals(static_cast<double>(ATotal - ATendered), 2);
  if (due >= 0) {
    SetOwnValue(kAmountDue, Variant(due));
    SetOwnValue(kOverTendered, Variant(0.0));
  } else {
    SetOwnValue(kAmountDue, Variant(0.0));
    SetOwnValue(kOverTendered, Variant(-due));
  }
}

bool TInvoiceDAO::GetColumnValue(const std::string& AColumnName, Variant& AValue) {
  const std::string name = common::Trim(AColumnName);
  // Only these two columns are computed on read; -1 leaves every other column to the base.
  const int32_t index = common::SameText(name, "Amount Due")      ? kAmountDue
                        : common::SameText(name, "Over Tendered") ? kOverTendered
                                                                  : -1;
  // Computed only for a stored invoice whose value is still Null or empty, from the store
  // document's tenders.
  if (index >= 0 && FRow && InRetailPro() && OwnValue(index).IsNullOrEmpty()) {
    try {
      long double tendered = 0;
      // The store document is read on the connection thread; with no current document the tendered
      // sum stays 0.
      RunOnConnectionThread("GetColumnValue", [&] {
        const std::shared_ptr<rda2::IRdaDocument> document = CurrentDocument();
        if (!document) return;
        const std::shared_ptr<rda2::IRdaCollection> tenders = document->Tender()->Tenders();
        for (int32_t i = 0; i < tenders->Count(); ++i)
          tendered += documents::LenientNumber(tenders->Item(i)->GetProperty("Amount"));
      });
      // The stored invoice total less the tenders sets both fields through SetAmountDue.
      SetAmountDue(OwnNumber(kInvcTotal), tendered);
    } catch (const std::exception& e) {
      // Without its tenders the amount stays unknown (Null), as before.
      common::LogException(e, ClassName() + ".GetColumnValue");
    }
  }
  // The base supplies the value; when it answers false, this method answers false too.
  if (!THeldDocumentDAO::GetColumnValue(AColumnName, AValue)) return false;
  // A yes/no column reads TRUE or FALSE, held or stored; a stored invoice is held no more.
  const std::vector<bool>& booleans = YesNoColumns();
  // By exact name first, then through the script's attribute list.
  int32_t column = AttributeIndex(AColumnName);
  // The columns a script includes are named upper-cased.
  if (column < 0 && FAttributes) column = FAttributes->IndexOfAttribute(AColumnName);
  // A stored invoice always reads Held as false.
  if (column == kHeld && InRetailPro()) AValue = Variant(false);
  // Held and every yes/no column are given the form BooleanForm returns.
  if (column == kHeld || (column >= 0 && column < static_cast<int32_t>(booleans.size()) &&
                          booleans[static_cast<size_t>(column)]))
    AValue = documents::BooleanForm(AValue);
  return true;
}

void TInvoiceDAO::UpdateAmountDue() {
  const std::string area = std::string(kArea) + ".UpdateAmountDue";
  common::LogMsg(9, area + ": BEGIN", common::kLogInfo, area);
  const long double total = OwnNumber(kInvcTotal);
  // The stored tenders, summed without moving the tender list's cursor or
  // changing its state: a script walking the tenders goes on where it was.
  long double tendered = 0;
  // Without a tender list, nothing counts as tendered.
  if (FTenders)
    for (int32_t i = 0; i < FTenders->TenderCount(); ++i)
      tendered += documents::LenientNumber(FTenders->TenderRow(i).Values(tvAmt));
  documents::LogTotal(area, "     tmpTotalWT.........", static_cast<double>(total));
  documents::LogTotal(area, "     tmpTenderedAmount..", static_cast<double>(tendered));
  SetAmountDue(total, tendered);
  documents::LogTotal(area, "     AmountDue..........", OwnNumber(kAmountDue));
  documents::LogTotal(area, "     Overtendered.......", OwnNumber(kOverTendered));
  common::LogMsg(9, area + ": END", common::kLogInfo, area);
}

// ---- Customers ----

namespace {

using TCustomerValues = documents::TCustomerValues;

// Where each looked-up customer value goes: on the bill-to side, on the
// ship-to side; the store, the station and the tax area are the invoice's own.
// clang-format off
constexpr THeldDocumentDAO::TCustomerTarget kCustomerTargets[] = {
    {At("BTC Cust #"),             At("STC Cust #"),             &TCustomerValues::CustID,    -1},
    {At("BTC Company"),            At("STC Company"),            &TCustomerValues::CustComp,  -1},
    {At("BTC First Name"),         At("STC First Name"),         &TCustomerValues::CustFName, -1},
    {At("BTC Last Name"),          At("STC Last Name"),          &TCustomerValues::CustLName, -1},
    {At("BTC Title"),              At("STC Title"),              &TCustomerValues::CustTitle, -1},
    {At("BTC Info1"),              At("STC Info1"),              &TCustomerValues::Info1,     -1},
    {At("BTC Info2"),              At("STC Info2"),              &TCustomerValues::Info2,     -1},
    {At("BTC Full Name"),          At("STC Full Name"),          &TCustomerValues::FullName,  -1},
    {At("BTC Phone1"),             At("STC Phone1"),             &TCustomerValues::Phone1,    -1},
    {At("BTC Phone2"),             At("STC Phone2"),             &TCustomerValues::Phone2,    -1},
    {At("FID_BILLTOADDR1"),        At("FID_SHIPTOADDR1"),        &TCustomerValues::Addr1,     -1},
    {At("FID_BILLTOADDR2"),        At("FID_SHIPTOADDR2"),        &TCustomerValues::Addr2,     -1},
    {At("FID_BILLTOADDR3"),        At("FID_SHIPTOADDR3"),        &TCustomerValues::Addr3,     -1},
    {At("FID_BILLTOZIP"),          At("FID_SHIPTOZIP"),          &TCustomerValues::Zip,       -1},
    {At("FID_BILLTOSTORE"),        At("FID_SHIPTOSTORE"),        nullptr,                     kStoreNo},
    {At("FID_BILLTOSTATION"),      At("FID_SHIPTOSTATION"),      nullptr,                     kInvoiceStation},
    {At("FID_BILLTOLASTMODIFIED"), At("FID_SHIPTOLASTMODIFIED"), &TCustomerValues::CustModDt, -1},
    {At("FID_BILLTOTAXAREA"),      At("FID_SHIPTOTAXAREA"),      nullptr,                     -1},
};
// clang-format on

}  // namespace

const THeldDocumentDAO::TCustomerFields& TInvoiceDAO::CustomerFields() const {
  // The target table plus the positions of the bill-to SID, the ship-to SID and the ship-to
  // customer number, as one static instance for all invoices.
  static constexpr TCustomerFields kFields{kCustomerTargets, kBillToCustSID, kShipToCustSID, kSTCCustNum};
  return kFields;
}

// ---- Promotions ----

void TInvoiceDAO::ApplyPromotions(TPromoOperation AOperation) {
  const std::shared_ptr<IPromotionObjectsPool> pool = PromotionObjectsPool();
  // Nothing runs without a pool, without configured promotions, or without an item list.
  if (!pool || !pool->PromotionsConfigured()) return;
  TInvoiceItemDAO* items = Items();
  if (!items) return;
  // The run may change lines, so the held file is forgotten first.
  ForgetHeldFile();
  IPromotions* engine = nullptr;
  // While the engine holds the items it may split their lines (see SplitDetail).
  items->SetDataObjectState(items->DataObjectState() + TState::dosCached);
  // Clears the cached flag and, if an engine was allocated, closes it and returns it to the pool;
  // runs on both the normal and the failing path.
  auto release = [&] {
    items->SetDataObjectState(items->DataObjectState() - TState::dosCached);
    if (!engine) return;
    engine->Close();
    pool->Deallocate(engine);
  };
  try {
    engine = pool->Allocate();
    // A null engine is treated as a failure and goes through the same release.
    if (!engine) throw EV8DAOException("The promotions engine gave no engine object");
    engine->Open();
    // The engine gets the invoice, the operation and the item list's current position.
    engine->ApplyPromotions(*this, AOperation, items->CurrentPos());
  } catch (const std::exception& e) {
    release();
    common::LogException(e, ClassName() + ".ApplyPromotions");
    // Rethrown after release, so the totals are not recomputed for a failed run.
    throw;
  }
  release();
  // The run changed prices: the totals follow them.
  RecalculateTotals();
}

// ---- Editing ----

bool TInvoiceDAO::Insert() {
  // When BeginNewDocument answers false, no value is set.
  if (!BeginNewDocument()) return false;
  // Without a connection or settings, the store and station numbers are 0; without a connection,
  // the workstation number is 0 too.
  const TRProSettings* settings = FRdaDBWrapper ? FRdaDBWrapper->Preferences() : nullptr;
  const common::TDateTime now = common::Now();
  SetOwnValue(kInvoiceSID, Variant(FSID));
  SetOwnValue(kHeld, Variant(false));
  SetOwnValue(kStoreNo, Variant(settings ? settings->Company.StoreAndRegionSettings.StoreNumber : 0));
  SetOwnValue(kInvoiceStation,
              Variant(settings ? settings->Company.StoreAndRegionSettings.StationNumber : 0));
  SetOwnValue(kInvoiceWorkstion, Variant(FRdaDBWrapper ? FRdaDBWrapper->Workstation() : 0));
  // A new invoice starts at status 2, the status FieldsForStore always writes.
  SetOwnValue(kStatus, Variant(int32_t{2}));
  // The created, modified and posted dates share the same moment.
  for (int32_t index : {kCreatedDate, kModifiedDate, kPostedDate}) SetOwnValue(index, Variant::DateTime(now));
  SetOwnValue(kBillToCustSID, Variant(int64_t{0}));
  SetOwnValue(kShipToCustSID, Variant(int64_t{0}));
  SetOwnValue(kComment1, Variant("Tarvex"));
  SetOwnValue(kAssociateId1, Variant("Tarvex"));
  SetOwnValue(kAcceptChecks, Variant(true));
  for (int32_t index : kEmptyOnInsert) SetOwnValue(index, Variant(std::string()));
  // The integer zeros are written after the empty texts.
  for (int32_t index : kZeroOnInsert) SetOwnValue(index, Variant(int32_t{0}));

  // The default tax entry: the first of all areas' entries that taxes from the first unit.
  SetOwnValue(kTaxAreaID, Variant(int32_t{0}));
  SetOwnValue(kTaxPerc, Variant(0.0));
  SetOwnValue(kTaxAreaName, Variant(std::string()));
  // Only when the settings give such an entry do its rate, area name and position replace the
  // zeros set just above.
  if (const std::optional<documents::TDefaultTaxEntry> entry = documents::DefaultTaxEntry(settings)) {
    SetOwnValue(kTaxPerc, Variant(entry->Rate));
    SetOwnValue(kTaxAreaName, Variant(entry->AreaName));
    SetOwnValue(kTaxAreaID, Variant(entry->Position));
  }
  return true;
}

void TInvoiceDAO::ForceCommit() {
  // A stored invoice needs no commit; otherwise a failed store throws with the object's last error
  // message.
  if (InRetailPro()) return;
  if (!AddInvoiceToDatabase()) throw EV8DAOException(FLastErrorMessage);
}

// ---- The held-document layer ----

bool TInvoiceDAO::IsHeldKeyColumn(const std::string& AColumnName) const {
  // Only "Invoice SID", trimmed and compared ignoring case, keys the held rows.
  return common::SameText(common::Trim(AColumnName), "Invoice SID");
}

int32_t TInvoiceDAO::HeldIndex() const {
  return kHeld;
}

int32_t TInvoiceDAO::StatusIndex() const {
  return kStatus;
}

std::vector<TTarvexV8ListDAO*> TInvoiceDAO::ChildLists() const {
  std::vector<TTarvexV8ListDAO*> lists;
  // Items come before tenders; a list not yet created is left out.
  if (FItems) lists.push_back(FItems);
  if (FTenders) lists.push_back(FTenders);
  return lists;
}

void TInvoiceDAO::MakeListsForStore() {
  // Called for their side effect: both lists are created, so the store writes them even when no
  // script touched them.
  Items();
  Tenders();
}

void TInvoiceDAO::BeforePost() {
  // Each post stamps the modified date with the current time.
  SetOwnValue(kModifiedDate, Variant::DateTime(common::Now()));
}

std::vector<documents::TFieldWrite> TInvoiceDAO::FieldsForStore() const {
  // FieldsToWrite leaves out kNotWritten and writes kWrittenWhenSet only when set; the lambda
  // gives the value written for each other attribute.
  return documents::FieldsToWrite(*FAttributes, *FRow, kNotWritten, kWrittenWhenSet, [this](int32_t AIndex) {
    // The finalised invoice is always written with status 2.
    if (AIndex == kStatus) return Variant(int32_t{2});
    const Variant& value = FRow->Values(AIndex);
    // A side without a customer SID is left to the store, which finds the
    // customer by its number (BTC Cust #, STC Cust #) when there is one; an
    // empty text leaves the field to what the store fills in.
    if ((AIndex == kBillToCustSID || AIndex == kShipToCustSID) && documents::LenientNumber(value) == 0)
      return Variant::Null();
    if (value.IsText() && value.TextValue().empty()) return Variant::Null();
    // Any form of true or false a held invoice takes is kept as the one it means.
    return YesNoColumns()[static_cast<size_t>(AIndex)] ? documents::BooleanForm(value) : value;
  });
}

bool TInvoiceDAO::PrepareAddToStore() {
  // A value the stored invoice would not keep as it was given is refused
  // before anything is stored: the invoice stays held, to be corrected.
  if (FItems) SetOwnValue(kItemCount, Variant(FItems->ItemCount()));
  // Header values are checked before lines; the first refusal sets kDAORefusedValue and stops.
  if (const std::optional<documents::TUnkeptValue> unkept =
          documents::FirstUnkeptValue(kInvoiceTable, *FAttributes, FieldsForStore())) {
    SetObjectError(kDAORefusedValue, "The value of \"" + unkept->Attribute +
                                         "\" cannot be kept by the finalised invoice: " + unkept->Reason);
    return false;
  }
  if (const std::optional<TInvoiceItemDAO::TUnkeptLineValue> unkept =
          FItems ? FItems->FirstUnkeptLineValue() : std::nullopt) {
    // The message names the attribute and the line's item position.
    const std::string value = "\"" + unkept->Attribute + "\" of the line " + unkept->ItemPos;
    SetObjectError(kDAORefusedValue,
                   "The value of " + value + " cannot be kept by the finalised invoice: " + unkept->Reason);
    return false;
  }
  try {
    // A folder the export cannot write is found before the invoice reaches Retail Pro.
    ecm::CheckECMFolders();
    return true;
  } catch (const std::exception& e) {
    // Error code 0 with the exception's text; logged under the AddInvoiceToDatabase name.
    SetObjectError(0, e.what());
    common::LogException(e, ClassName() + ".AddInvoiceToDatabase");
    return false;
  }
}

bool TInvoiceDAO::AddInvoiceToDatabase() {
  return AddToStore();
}

void TInvoiceDAO::RdaDBThread_DoAddInvoiceToDatabase() {
  RdaDBThread_AddToStore();
}

void TInvoiceDAO::RdaDBThread_FillDocument(rda2::IRdaDocument& ADocument) {
  // The item count is refreshed here too. Then the header fields, the items and the tenders go
  // into the store document, in that order.
  if (FItems) SetOwnValue(kItemCount, Variant(FItems->ItemCount()));
  documents::WriteFields(ADocument, *FAttributes, FieldsForStore(), ClassName() + ".RdaDBThread_DoAddInvoiceToDatabase");
  if (FItems) FItems->Write();
  if (FTenders) FTenders->Write();
}

void TInvoiceDAO::RdaDBThread_TakeStoreValues(rda2::IRdaDocument& ADocument) {
  // The SID and number Retail Pro gave the invoice.
  rda2::IRdaField* sid = ADocument.Field(595);
  rda2::IRdaField* number = ADocument.Field(560);
  // Only a non-empty value replaces what the invoice holds; the number goes into both number
  // fields.
  if (sid && !sid->Value().IsNullOrEmpty()) SetOwnValue(kInvoiceSID, sid->Value());
  if (number && !number->Value().IsNullOrEmpty()) {
    SetOwnValue(kInvoiceNumber, number->Value());
    SetOwnValue(kVisibleInvcNum, number->Value());
  }
}

bool TInvoiceDAO::IsImage(const std::string& AColumnName) {
  const std::string name = common::Trim(AColumnName);
  // These three names, trimmed and compared ignoring case, are the image columns.
  return common::SameText(name, "Cust Image") || common::SameText(name, "Item Image2") ||
         common::SameText(name, "Style Image");
}

namespace {

// The period of the table applies a "Created Date" filter: it chooses the
// month read, and holds back no document itself.
bool IsPeriodFilter(const TFilter& AFilter) {
  return common::SameText(common::Trim(AFilter.ColumnName), "Created Date");
}

}  // namespace

bool TInvoiceDAO::FilterMatches(const TFilter& AFilter) {
  // A period filter always passes; other filters go to the base.
  return IsPeriodFilter(AFilter) || THeldDocumentDAO::FilterMatches(AFilter);
}

bool TInvoiceDAO::HeldRowMatches(const TFilter& AFilter) {
  return IsPeriodFilter(AFilter) || THeldDocumentDAO::HeldRowMatches(AFilter);
}

// ---- The month period ----

rda2::IRdaTable& TInvoiceDAO::InvoiceTable() {
  // Opened once on first use and kept in FTable; without an adapter it throws.
  if (!FTable) {
    if (!FAdapter) throw EV8DAOException("The connection is not open");
    FTable = FAdapter->OpenTable(RdaTableID(FDatasetID));
  }
  return *FTable;
}

void TInvoiceDAO::ApplyPeriod(int32_t AMonth, int32_t AYear) {
  rda2::IRdaTable& table = InvoiceTable();
  // When the period is unchanged nothing is done, so an open table is not closed.
  if (table.Period() == rda2::RdaPeriod{AMonth, AYear}) return;
  // Closed before the period changes, so the next read uses the new month.
  table.Close();
  table.SetPeriod(AMonth, AYear);
}

std::optional<common::TDateTime> TInvoiceDAO::StoredMonthOf(int64_t ASID) {
  std::optional<common::TDateTime> month;
  // SID 0 has no stored month.
  if (ASID == 0) return month;
  RunOnConnectionThread("StoredMonthOf", [&] {
    // The SID's own index, read across the months: the period stays as it is.
    if (const std::optional<rda2::RdaPeriod> period =
            InvoiceTable().PeriodOfKey(UniqueKey().IndexID, std::to_string(ASID)))
      month = common::EncodeDate(period->year, period->month, 1);
  });
  return month;
}

void TInvoiceDAO::ApplyPeriodOfFilter() {
  // Only a "Created Date" greater-or-equal filter chooses the month; without one, the period stays
  // as it is.
  const TFilter* filter = FindFilterOnAttribute("Created Date", foGreaterOrEqual);
  if (!filter) return;
  // The filter's date selects its own month and year; a value that is not a date throws from
  // FilterDate.
  const common::DateParts parts = common::DecodeDateTime(FilterDate(filter->Value));
  ApplyPeriod(parts.month, parts.year);
}

void TInvoiceDAO::SetPeriod() {
  // Runs on the connection thread and selects the current month.
  RunOnConnectionThread("SetPeriod", [this] {
    const common::DateParts today = common::DecodeDateTime(common::Now());
    ApplyPeriod(today.month, today.year);
  });
}

void TInvoiceDAO::RdaDBThread_First() {
  try {
    ApplyPeriodOfFilter();
  } catch (const std::exception& e) {
    DB().SetBoolResult(false);
    RecordThreadError(e, "RdaDBThread_First");
    return;
  }
  THeldDocumentDAO::RdaDBThread_First();
}

void TInvoiceDAO::RdaDBThread_Open() {
  try {
    // With a greater-or-equal date filter, the filter's month is read; otherwise the current month
    // is.
    if (FindFilterOnAttribute("Created Date", foGreaterOrEqual)) {
      ApplyPeriodOfFilter();
    } else {
      const common::DateParts today = common::DecodeDateTime(common::Now());
      ApplyPeriod(today.month, today.year);
    }
  } catch (const std::exception& e) {
    // As in RdaDBThread_First, a failure here sets a false result and skips the base Open.
    DB().SetBoolResult(false);
    RecordThreadError(e, "RdaDBThread_Open");
    return;
  }
  THeldDocumentDAO::RdaDBThread_Open();
}

// ---- Cache lists ----

std::string TInvoiceDAO::XMLListColumns() {
  try {
    struct TListColumn {
      const char* Element;
      int32_t Index;  // -1: the number of item lines
    };
    static constexpr TListColumn kColumns[] = {
        {"SID", kInvoiceSID},
        {"STORENO", kStoreNo},
        {"INVOICETYPE", At("Invoice Type")},
        {"INVOICENUMBER", kInvoiceNumber},
        {"CREATEDDATE", kCreatedDate},
        {"BTCFULLNAME", At("BTC Full Name")},
        {"BTCPHONE1", At("BTC Phone1")},
        {"ITEMCOUNT", -1},
        {"INVCTOTAL", kInvcTotal},
    };
    // The header is the opening marker, one element per column, and the closing marker, as in
    // "<!-- LISTCOLS <SID>…</SID>…<INVCTOTAL>…</INVCTOTAL> -->".
    std::string text = kListColumnsStart;
    for (const TListColumn& column : kColumns) {
      // ITEMCOUNT is the item list's count, or 0 when no list exists; the other columns are the
      // row's values as text.
      const std::string value = column.Index < 0 ? std::to_string(FItems ? FItems->ItemCount() : 0)
                                                 : documents::ValueText(OwnValue(column.Index));
      // Each value is escaped, so neither markup nor "--" breaks the surrounding comment.
      text += std::string("<") + column.Element + ">" + EscapeListValue(value) + "</" + column.Element + ">";
    }
    return text + kListColumnsEnd;
  } catch (const std::exception& e) {
    common::LogException(e, ClassName() + ".XMLListColumns");
    throw;
  }
}

std::string TInvoiceDAO::CacheList(const std::vector<std::string>&) {
  try {
    // Each matching cache file with a complete header adds one INVOICE element.
    std::string list = "<INVOICES>";
    const std::string folder = DAOCacheFolder();
    std::vector<fs::path> files;
    std::error_code ec;
    // Errors end the walk quietly, so a missing folder gives an empty list.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec) && MatchesMask(it->path().filename().string(), CacheFilemask()))
        files.push_back(it->path());
    // The file system's order is no order: the list is by name.
    std::sort(files.begin(), files.end());
    // A negative estimate counts as 0 units.
    const size_t headerUnits = static_cast<size_t>(std::max(EstimatedCacheListHeaderSize(), 0));
    for (const fs::path& file : files) {
      // At first only the estimated number of units is read.
      std::string header = ReadCodeUnits(file, headerUnits);
      size_t start = header.find(kListColumnsStart);
      // A file without the start marker is skipped.
      if (start == std::string::npos) continue;
      size_t end = header.find(kListColumnsEnd, start);
      // A long header runs past the estimate: read on to its end, within a bound.
      if (end == std::string::npos && header.size() >= headerUnits) {
        header = ReadCodeUnits(file, kCacheListHeaderLimit);
        end = header.find(kListColumnsEnd, start);
      }
      // With no end marker even within 65536 units, the file is skipped.
      if (end == std::string::npos) continue;
      start += std::strlen(kListColumnsStart);
      // Only the elements between the markers go inside INVOICE.
      list += "<INVOICE>" + header.substr(start, end - start) + "</INVOICE>";
    }
    return list + "</INVOICES>";
  } catch (const std::exception& e) {
    common::LogException(e, ClassName() + ".CacheList");
    throw;
  }
}

// ---- The invoice discount ----

void TInvoiceDAO::SpreadGlobalDiscount() {
  // The step names are those of the error texts (the subsidiary number is no
  // longer needed here).
  std::string step = "pulling subsidiary number from settings";
  // Spreading changes the lines, so the held file is forgotten first.
  ForgetHeldFile();
  try {
    step = "retrieving subtotal";
    const double subtotal = OwnNumber(kSubtotalWOTax);
    step = "checking global discount values";
    // With a zero subtotal nothing is spread, but both discount fields are still zeroed below.
    if (subtotal != 0) {
      double percent = OwnNumber(kDiscountPercent);
      const double amount = OwnNumber(kDiscountAmount);
      // An amount takes precedence over the percent: 10 off a subtotal of 200 gives 0.05.
      if (amount != 0) percent = amount / subtotal;
      // A value above 1 is a percentage, so 5 becomes 0.05.
      if (percent > 1) percent /= 100;
      if (percent != 0 && FItems) {
        // Straight into the rows: no item events and no promotions run; the
        // lines' receipt values and taxes, and the totals, follow the new prices.
        FItems->NoteEveryLine();
        for (int32_t i = 0; i < FItems->ItemCount(); ++i) FItems->DiscountLine(i, percent);
      }
    }
    // Zeroed after spreading, so the same discount is not spread again.
    SetOwnValue(kDiscountPercent, Variant(0.0));
    SetOwnValue(kDiscountAmount, Variant(0.0));
    // The totals follow the discounted prices.
    RecalculateTotals();
  } catch (const std::exception& e) {
    // The log names the step that was running.
    common::LogException(e, ClassName() + ".SpreadGlobalDiscount while " + step);
    throw;
  }
}

}  // namespace tarvex::dataaccess

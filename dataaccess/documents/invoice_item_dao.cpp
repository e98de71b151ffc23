#include "dataaccess/documents/invoice_item_dao.h"

#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/promotion_engine.h"
#include "dataaccess/list_dao.h"
#include "dataaccess/rda2/attribute_tables.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/value_conversion.h"
#include "dataaccess/rpro_settings.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace tarvex::dataaccess {

using common::Variant;
using documents::ValueText;
using TState = TDataObjectState;

namespace {

// clang-format off
// The rows of the dataset (attribute_tables.h): its attributes in map order.
constexpr const auto& kItemMap = rda2::kInvoiceItemAttributes;
// clang-format on

static_assert(std::size(kItemMap) == TInvoiceItemRow::kAttributeCount);

consteval int32_t At(std::string_view AName) {
  return documents::MapPosition(kItemMap, AName);
}

constexpr int32_t kInvcSid = At("Invc_Sid");
constexpr int32_t kItemPos = At("Item_Pos");
constexpr int32_t kLookupItemNo = At("Lookup Item No");
constexpr int32_t kLookupALU = At("Lookup ALU");
constexpr int32_t kLookupUPC = At("Lookup UPC");
constexpr int32_t kQty = At("Qty");
constexpr int32_t kDesc1 = At("Desc1");
constexpr int32_t kDesc2 = At("Desc2");
constexpr int32_t kDesc3 = At("Desc3");
constexpr int32_t kDesc4 = At("Desc4");
constexpr int32_t kTax = At("Tax");
constexpr int32_t kTaxAmount = At("Tax Amount");
constexpr int32_t kPrice = At("Price");
constexpr int32_t kOrigP = At("Orig P$");
constexpr int32_t kExtRcptP = At("Ext Rcpt P$");
constexpr int32_t kExtOrigP = At("Ext Orig P$");
constexpr int32_t kPriceLevel = At("Price Level");
constexpr int32_t kDiscPerc = At("Disc Perc");
constexpr int32_t kDiscAmt = At("Disc Amt");
constexpr int32_t kItemSid = At("Item_Sid");
constexpr int32_t kOrigTaxAmount = At("Orig Tax Amount");
constexpr int32_t kTaxPercent = At("Tax Percent");
constexpr int32_t kCommissionCode = At("Commission Code");
constexpr int32_t kScannedUPC = At("Scanned UPC");
constexpr int32_t kKitFlag = At("Kit Flag");
constexpr int32_t kExtTaxAmount = At("Ext Tax Amount");
constexpr int32_t kExtOrigTaxAmount = At("Ext Orig Tax Amount");
constexpr int32_t kExtOrigPT = At("Ext Orig P$T$");
constexpr int32_t kExtRcptPT = At("Ext Rcpt P$T$");
constexpr int32_t kDiscP = At("Disc P$");
constexpr int32_t kExtDiscAmt = At("Ext Disc Amt");
constexpr int32_t kSerialType = At("Serial Type");
constexpr int32_t kNonInventoryFlag = At("Non-Inventory flag");
constexpr int32_t kDCSCode = At("DCS Code");
constexpr int32_t kFirstPriceWithTax = At("First Price With Tax");
constexpr int32_t kStyleSID = At("Style SID");

// The attributes a new line starts at 0 with.
constexpr int32_t kZeroOnInsert[] = {
    At("Qty"),
    At("Tax Amount"),
    At("Price"),
    At("Orig P$"),
    At("Orig Price (hidden)"),
    At("Ext Rcpt P$"),
    At("Ext Orig P$"),
    At("Disc Perc"),
    At("Disc Amt"),
    At("User Discount Percent"),
    At("Orig Tax Amount"),
    At("Rcpt P$"),
    At("Tax Percent"),
    At("Rcpt P$T$"),
    At("Tax Amount 2"),
    At("Tax Percent 2"),
    At("Cost"),
    At("SPIF"),
    At("Commission Amount"),
    At("Company Case Qty"),
    At("Ext Cost"),
    At("Tax Total"),
    At("Ext Tax Amount"),
    At("Ext Tax Amount2"),
    At("Ext Tax Total"),
    At("Ext Orig Tax Amount"),
    At("Orig P$T$"),
    At("Ext Orig P$T$"),
    At("Ext Rcpt P$T$"),
    At("Ext Spif"),
    At("Mrg $"),
    At("Mrg WT$"),
    At("Ext Mrg $"),
    At("Ext Mrg WT$"),
    At("Disc P$"),
    At("Ext Disc Amt"),
    At("Ext Disc P$"),
    At("Coef X"),
    At("Coef NT"),
    At("Mrg X%"),
    At("Mrg NT%"),
    At("Mup X%"),
    At("Mup NT%"),
    At("Rounded Discount %"),
    At("Detax"),
};

// The values an item writes into the document, with their step texts: the
// store completes the rest from the inventory, and keeps the line's number.
struct TWrittenValue {
  int32_t Index;
  int32_t FieldID;
  const char* Step;
  const char* Name;
};
constexpr TWrittenValue kWrittenValues[] = {
    {kLookupItemNo, 1, "setting ItemNo on document via RDA2", "Lookup Item No"},
    {kQty, 10, "setting Qty on document via RDA2", "Qty"},
    {kPrice, 41, "setting Price on document via RDA2", "Price"},
    {kItemPos, 1130, "setting Item_Pos on document via RDA2", "Item_Pos"},
};

// Values the store keeps as the line gives them: it fills none of them from
// the inventory. "Clerk Id" and "Associate" share their field, as "Serial
// Number" and "Serial Type #" do: the later one with a value is written last,
// and both read it once stored.
constexpr int32_t kKeptAsGiven[] = {At("Clerk Id"), At("Associate"), At("Lot Number"), At("Serial Number"),
                                    At("Serial Type #")};
constexpr int32_t kInvoiceItemTable = 101;

bool IsKeptAsGiven(int32_t AIndex) {
  return std::find(std::begin(kKeptAsGiven), std::end(kKeptAsGiven), AIndex) != std::end(kKeptAsGiven);
}

// A value that gives the field something to keep: an empty text does not clear
// what another attribute of the field wrote.
bool HasValue(const Variant& AValue) {
  return !AValue.IsNullOrEmpty() && !(AValue.IsText() && AValue.TextValue().empty());
}

// Inventory fields the look-up reads.
constexpr int32_t kInventoryTable = 4;
constexpr int32_t kInvItemSid = 208, kInvStyleSid = 207, kInvUPC = 9, kInvALU = 166, kInvDesc1 = 5,
                  kInvDesc2 = 8, kInvDesc3 = 197, kInvDesc4 = 198, kInvDCSCode = 2, kInvItemNo = 1,
                  kInvFlag = 88, kInvExtFlag = 1099, kInvTaxCode = 49, kInvCommCode = 181, kInvKitType = 96,
                  kInvPrice = 11, kInvPriceWithTax = 116;

std::string FieldText(rda2::IRdaDocument& ADocument, int32_t AFieldID) {
  rda2::IRdaField* field = ADocument.Field(AFieldID);
  if (!field) return std::string();
  const Variant value = field->Value();
  return value.IsNullOrEmpty() ? std::string() : common::VariantToText(value);
}

int64_t FieldInt64(rda2::IRdaDocument& ADocument, int32_t AFieldID) {
  int64_t value = 0;
  return common::TryParseInt64(common::Trim(FieldText(ADocument, AFieldID)), value) ? value : 0;
}

int32_t FieldInt32(rda2::IRdaDocument& ADocument, int32_t AFieldID) {
  int32_t value = 0;
  return common::TryParseInt32(common::Trim(FieldText(ADocument, AFieldID)), value) ? value : 0;
}

// A whole number kept in a row (a kit flag, an item position); 0 when it is none.
int32_t RowInteger(const Variant& AValue) {
  if (AValue.IsNullOrEmpty()) return 0;
  if (AValue.IsInteger()) {
    const int64_t v = AValue.IntValue();
    return v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()
               ? 0
               : static_cast<int32_t>(v);
  }
  return common::VariantToIntDef(AValue, 0);
}

}  // namespace

// ---- Construction ----

TInvoiceItemDAO::TInvoiceItemDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                 TTarvexAbstractDataAccessObject* AParent)
    : TInvoiceItemDAO(AKey, nullptr, ADatasetID, AAdapter, AParent) {}

TInvoiceItemDAO::TInvoiceItemDAO(TDAOCreationKey AKey, std::shared_ptr<rda2::IRdaDocument> ADocument,
                                 int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                 TTarvexAbstractDataAccessObject* AParent)
    : TTarvexV8NestedTableDAO(AKey, std::move(ADocument), ADatasetID, AAdapter, AParent) {}

TInvoiceItemDAO::~TInvoiceItemDAO() = default;

const TV8FieldMap& TInvoiceItemDAO::FieldMap() {
  static const TV8FieldMap map(TRProAttributeList::InvoiceItems, kItemMap);
  return map;
}

int32_t TInvoiceItemDAO::AttributeIndex(std::string_view AName) {
  static const documents::TExactNames names(kItemMap);
  return names.Find(AName);
}

bool TInvoiceItemDAO::SetColumnValue(const std::string& AColumnName, const Variant& AValue) {
  const int32_t index = AttributeIndex(AColumnName);
  if (index < 0) return TTarvexV8NestedTableDAO::SetColumnValue(AColumnName, AValue);
  SetCallerValue(index, AValue);
  return FRow != nullptr;
}

void TInvoiceItemDAO::SetParent(TTarvexAbstractDataAccessObject* Value) {
  TTarvexV8NestedTableDAO::SetParent(Value);
  FInvoice = dynamic_cast<TInvoiceDAO*>(Value);
}

TRowClass TInvoiceItemDAO::RowClass() const {
  return RowClassOf<TInvoiceItemRow>();
}

void TInvoiceItemDAO::GetAttributeNameList(std::vector<std::string>& AStringList) {
  FieldMap().Names(AStringList);
}

void TInvoiceItemDAO::GetAttributeAliasList(std::vector<std::string>& AStringList) {
  FieldMap().Aliases(AStringList);
}

std::vector<int32_t> TInvoiceItemDAO::GetAttributeIDList() {
  return FieldMap().FieldIDs();
}

void TInvoiceItemDAO::GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                                             TAttributeProperties& AProps) {
  TTarvexV8NestedTableDAO::GetAttributeProperties(AName, AAlias, AProps);
  // Attributes are built in map order: the one being built is the next entry.
  const int32_t index = FAttributes ? FAttributes->Count() : 0;
  if (index >= 0 && index < static_cast<int32_t>(std::size(kItemMap)))
    AProps.FieldID = kItemMap[index].fieldId;
}

int32_t TInvoiceItemDAO::ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) {
  return FieldMap().FieldIDOfName(AScriptAttributeName);
}

// ---- Values ----

bool TInvoiceItemDAO::GetColumnValue(const std::string& AColumnName, Variant& AValue) {
  if (AColumnName == "INVC_SID") {
    for (const auto& filter : Filters())
      if (filter->ColumnName == "Invoice SID") {
        AValue = filter->Value;
        return true;
      }
  }
  const int32_t index = AttributeIndex(AColumnName);
  if (index < 0) return TTarvexV8NestedTableDAO::GetColumnValue(AColumnName, AValue);
  AValue = FRow ? FRow->Values(index) : Variant::Null();
  return FRow != nullptr;
}

TInvoiceItemRow& TInvoiceItemDAO::ItemRow(int32_t APos) const {
  if (!FRowTable || APos < 0 || APos >= RowCount())
    throw EListError("List index out of bounds (" + std::to_string(APos) + ")");
  return static_cast<TInvoiceItemRow&>(*FRowTable->Rows().Items(APos));
}

Variant TInvoiceItemDAO::ItemValue(std::string_view AName) const {
  if (!FRow || !FAttributes) return Variant::Null();
  const int32_t index = FAttributes->IndexOfAttribute(AName);
  return index < 0 ? Variant::Null() : FRow->Values(index);
}

void TInvoiceItemDAO::SetItemValue(std::string_view AName, Variant AValue) {
  const int32_t index = FAttributes ? FAttributes->IndexOfAttribute(AName) : -1;
  if (index < 0) throw EV8DAOException("\"" + std::string(AName) + "\" is no invoice item attribute");
  if (!FRow) throw EListError("No current item row to set \"" + std::string(AName) + "\" on");
  if (FInvoice) FInvoice->ForgetHeldFile();
  FRow->Values(index) = std::move(AValue);
  NoteLineWrite(index);
}

void TInvoiceItemDAO::SetItemPos(int32_t APos) {
  if (!FRow) throw EListError("No current item row to set \"Item_Pos\" on");
  FRow->Values(kItemPos) = Variant(APos);
  NoteLineWrite(kItemPos);
}

Variant TInvoiceItemDAO::PromotionValue(TPromotionValue AIndex) const {
  return FRow ? FRow->Values(AIndex) : Variant::Null();
}

void TInvoiceItemDAO::SetPromotionValue(TPromotionValue AIndex, Variant AValue) {
  if (!FRow) throw EListError("No current item row");
  FRow->Values(AIndex) = std::move(AValue);
  NoteLineWrite(AIndex);
}

// ---- What is kept over the lines ----

void TInvoiceItemDAO::NoteLineWrite(int32_t AIndex) {
  // A row of the object's own is no line of the list yet: it is passed over
  // once it is added (or, put in place of a line, the row list counts it).
  if (!FRow || FRow == FOwnedRow.get()) return;
  if (AIndex == kItemPos) ++FItemPosWrites;
  if (AIndex == kExtRcptP) ++FReceiptWrites;
}

void TInvoiceItemDAO::ForgetKeptPasses() {
  FHighestPass = {};
  FReceiptPass = {};
}

template <class T, class TStep>
T TInvoiceItemDAO::PassOverLines(TKeptPass<T>& AKept, uint64_t AWrites, T AStart, TStep AStep) const {
  if (!FRowTable) return AStart;
  const TRows& rows = FRowTable->Rows();
  const int32_t count = rows.Count();
  // The lines passed over before stand as they were when the list only grew
  // at its end since; the pass goes on from the first line it has not seen.
  const bool holds = AKept.Rows == &rows && AKept.Reshapes == rows.Reshapes() && AKept.Writes == AWrites &&
                     AKept.Count <= count && (AKept.Count == 0 || rows.Items(AKept.Count - 1) == AKept.Last);
  T value = holds ? AKept.Value : AStart;
  for (int32_t i = holds ? AKept.Count : 0; i < count; ++i) value = AStep(value, *rows.Items(i));
  AKept = {&rows, rows.Reshapes(), AWrites, count, count > 0 ? rows.Items(count - 1) : nullptr, value};
  return value;
}

namespace {

int32_t HigherItemPos(int32_t AHighest, const TRow& ARow) {
  return std::max(AHighest, RowInteger(ARow.Values(kItemPos)));
}

double AddReceipt(double ASum, const TRow& ARow) {
  return ASum + documents::LenientNumber(ARow.Values(kExtRcptP));
}

}  // namespace

int32_t TInvoiceItemDAO::HighestItemPos() const {
  return PassOverLines(FHighestPass, FItemPosWrites, int32_t{0}, HigherItemPos);
}

double TInvoiceItemDAO::ReceiptSum() const {
  return PassOverLines(FReceiptPass, FReceiptWrites, 0.0, AddReceipt);
}

int32_t TInvoiceItemDAO::HighestItemPosOfEveryLine() const {
  int32_t highest = 0;
  for (int32_t i = 0; i < RowCount(); ++i) highest = HigherItemPos(highest, *FRowTable->Rows().Items(i));
  return highest;
}

double TInvoiceItemDAO::ReceiptSumOfEveryLine() const {
  double sum = 0;
  for (int32_t i = 0; i < RowCount(); ++i) sum = AddReceipt(sum, *FRowTable->Rows().Items(i));
  return sum;
}

int32_t TInvoiceItemDAO::NextFreeItemPos() const {
  const int32_t highest = HighestItemPos();
  return highest == std::numeric_limits<int32_t>::max() ? highest : highest + 1;
}

// ---- Numbers of a line ----

int32_t TInvoiceItemDAO::WholeQty(double AQty) {
  if (!std::isfinite(AQty)) throw EInvoiceItemValueError("The quantity is not a finite number");
  const double whole = std::nearbyint(AQty);  // the default rounding: half to even
  if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max())
    throw EInvoiceItemValueError("The quantity " + common::FloatToText(AQty) + " is out of range");
  return static_cast<int32_t>(whole);
}

double TInvoiceItemDAO::NumberAt(const TRow& ARow, int32_t AIndex) const {
  const Variant& value = ARow.Values(AIndex);
  auto refuse = [&]() -> double {
    throw EInvoiceItemValueError("The value \"" + ValueText(value) + "\" of \"" +
                                 std::string(kItemMap[AIndex].name) + "\" is not a number");
  };
  if (value.IsNullOrEmpty()) return 0;
  if (value.IsInteger()) return static_cast<double>(value.IntValue());
  if (value.IsFloat()) return std::isfinite(value.FloatValue()) ? value.FloatValue() : refuse();
  if (value.IsText()) {
    const std::string text = common::Trim(value.TextValue());
    if (text.empty()) return 0;
    double number = 0;
    if (common::TryParseDouble(text, number) && std::isfinite(number)) return number;
  }
  return refuse();
}

double TInvoiceItemDAO::RowNumber(int32_t AIndex) const {
  return FRow ? NumberAt(*FRow, AIndex) : 0;
}

void TInvoiceItemDAO::SetRowNumber(int32_t AIndex, double AValue) {
  if (!FRow) return;
  FRow->Values(AIndex) = Variant(AValue);
  NoteLineWrite(AIndex);
}

void TInvoiceItemDAO::ValidateLineNumbers() {
  if (!FRow) return;
  for (int32_t index : {kQty, kPrice, kOrigP}) {
    const double number = NumberAt(*FRow, index);
    if (index == kQty) {
      try {
        WholeQty(number);
      } catch (const EInvoiceItemValueError&) {
        throw EInvoiceItemValueError("The value \"" + ValueText(FRow->Values(index)) +
                                     "\" of \"Qty\" is out of the range of a quantity");
      }
    }
    // Stored as the number it is, so that no later step reads the text again.
    if (!FRow->Values(index).IsNullOrEmpty() && !FRow->Values(index).IsFloat())
      FRow->Values(index) = Variant(number);
  }
}

// ---- Editing ----

bool TInvoiceItemDAO::SetAttributesToDefaultValues() {
  TTarvexV8NestedTableDAO::SetAttributesToDefaultValues();
  if (!FRow) return true;
  // Written in place: the defaults are not values the caller set.
  FRow->Values(kItemPos) = Variant(NextFreeItemPos());
  if (FInvoice) FRow->Values(kInvcSid) = Variant(FInvoice->SID());
  FRow->Values(kPriceLevel) = Variant(int32_t{1});
  for (int32_t index : {kDesc1, kDesc2, kDesc3, kDesc4}) FRow->Values(index) = Variant(std::string());
  FRow->Values(kKitFlag) = Variant(int32_t{0});
  for (int32_t index : kZeroOnInsert) FRow->Values(index) = Variant(0.0);
  NoteLineWrite(kItemPos);
  NoteLineWrite(kExtRcptP);
  return true;
}

void TInvoiceItemDAO::SetRowValue(int32_t AAttributeIndex, const Variant& AValue) {
  // Reading a row from a cache file replaces the state by dosLoading: the row
  // inserted for it is still the one being read, and no other is begun.
  if (FRow && GetState().Contains(TState::dosLoading))
    TTarvexV8CachedDAO::SetRowValue(AAttributeIndex, AValue);
  else
    TTarvexV8NestedTableDAO::SetRowValue(AAttributeIndex, AValue);
  // The row written is the current one, begun or taken up for editing first when need be.
  NoteLineWrite(AAttributeIndex);
}

void TInvoiceItemDAO::ClearCache() {
  if (FInvoice) FInvoice->ForgetHeldFile();
  TTarvexV8NestedTableDAO::ClearCache();
}

void TInvoiceItemDAO::Init() {
  TTarvexV8NestedTableDAO::Init();
  ForgetKeptPasses();
}

void TInvoiceItemDAO::CreateRowTable() {
  TTarvexV8NestedTableDAO::CreateRowTable();
  ForgetKeptPasses();
}

void TInvoiceItemDAO::Store() {
  if (FInvoice && !GetState().Contains(TState::dosLoading)) FInvoice->ForgetHeldFile();
  TTarvexV8NestedTableDAO::Store();
}

bool TInvoiceItemDAO::Delete() {
  if (std::optional<TLineRefusal> refusal = LineRefusal(FInvoice, nullptr, nullptr)) {
    SetObjectError(refusal->Code, refusal->Message);
    return false;
  }
  return TTarvexV8NestedTableDAO::Delete();
}

bool TInvoiceItemDAO::Open() {
  try {
    OpenDocumentList(*this, FInvoice);
    return true;
  } catch (const std::exception& e) {
    documents::RecordOpenFailure(FRdaDBWrapper, e);
    SetObjectError(0, e.what());
    return false;
  }
}

bool TInvoiceItemDAO::Post(bool APostChildren) {
  if (std::optional<TLineRefusal> refusal = LineRefusal(FInvoice, FAttributes.get(), FRow)) {
    Cancel();
    SetObjectError(refusal->Code, refusal->Message);
    return false;
  }
  const bool wasInsert = GetState().Contains(TState::dosInsert);
  if (FRow) {
    // A line of the list posted without an edit is recomputed where it stands.
    if (!FOwnedRow) NoteLineChange(FCurrPos);
    try {
      ValidateLineNumbers();
      const std::optional<TLookupKey> key = NewLookupKey(wasInsert);
      Recalculate();
      // A line that names an item the inventory does not have is the client's to mend.
      if (key && FLookupOutcome != TLookupOutcome::Found) {
        if (FLookupOutcome == TLookupOutcome::Failed)
          throw EV8DAOException(FRdaDBWrapper ? DB().LastErrorMessage() : "The connection is not open");
        throw EInvoiceItemValueError("No inventory item has " + std::string(kItemMap[key->Index].name) + " \"" +
                                     key->Value + "\"");
      }
      // A new line, or one that names another item, given no price is sold at
      // its level's (Orig P$, as the look-up found it), not for nothing.
      if ((wasInsert || key) && !GavePrice()) {
        SetRowNumber(kPrice, RowNumber(kOrigP));
        CalcExtendedPrice();
        CalcTax();
      }
    } catch (const std::exception& e) {
      // Nothing of a line that cannot be computed reaches the list.
      const bool refused = dynamic_cast<const EInvoiceItemValueError*>(&e) != nullptr;
      SetObjectError(refused ? kDAORefusedValue : 0, e.what());
      common::LogError(std::string(common::ExceptionClassName(e)) + " in TInvoiceItemDAO.Post: " + e.what(),
                       "TInvoiceItemDAO.Post");
      Cancel();
      return false;
    }
  }
  // The line as it was before this edit, should a promotions run fail that
  // was not foreseen; every line, when a run will price them: it may split or
  // reprice any. The rows are kept where the lines' changes are kept.
  std::unique_ptr<TRow> before;
  if (!wasInsert && FCurrPos >= 0 && FCurrPos < RowCount()) {
    before = FRowTable->Rows().New();
    before->Assign(*FRowTable->Rows().Items(FCurrPos));
  }
  std::optional<TLinesBefore> lines;
  if (PromotionsWillRun()) {
    lines.emplace(TLinesBefore{LineSavepoint(), FCurrPos});
    NoteEveryLine();
  }
  TTarvexV8NestedTableDAO::Post(APostChildren);
  TRow* posted = FRow;
  try {
    // The posted line's tax was computed with it; a promotions run may change any line.
    if (RecalcPromotions(wasInsert)) RecalcTaxOnAllItems();
  } catch (const std::exception& e) {
    UndoPost(posted, std::move(before), lines);
    SetObjectError(0, e.what());
    common::LogException(e, "TInvoiceItemDAO.Post");
    return false;
  }
  if (lines) SettleLines(lines->Point);
  return true;
}

bool TInvoiceItemDAO::GavePrice() const {
  return CallerGave(kPrice) && FRow && HasValue(FRow->Values(kPrice));
}

std::optional<TInvoiceItemDAO::TLookupKey> TInvoiceItemDAO::LookupKeyOf(const TRow& ARow) {
  // An ALU wins over a UPC; an empty key names no item.
  for (int32_t index : {kLookupALU, kLookupUPC})
    if (std::string value = ValueText(ARow.Values(index)); !value.empty()) return TLookupKey{index, std::move(value)};
  return std::nullopt;
}

std::optional<TInvoiceItemDAO::TLookupKey> TInvoiceItemDAO::NewLookupKey(bool AInserting) const {
  std::optional<TLookupKey> key = FRow ? LookupKeyOf(*FRow) : std::nullopt;
  if (!key || AInserting || !FOwnedRow || FCurrPos < 0 || FCurrPos >= RowCount()) return key;
  // A line that keeps the key it had is recomputed as it was: an item gone
  // from the inventory since does not make it fail.
  const std::optional<TLookupKey> had = LookupKeyOf(*FRowTable->Rows().Items(FCurrPos));
  if (had && had->Index == key->Index && had->Value == key->Value) return std::nullopt;
  return key;
}

void TInvoiceItemDAO::UndoPost(TRow* APosted, std::unique_ptr<TRow> ABefore, const std::optional<TLinesBefore>& ALines) {
  if (ALines) {
    // Every line back as the post found it: what the run split or repriced
    // before it failed is undone with the posted line, and the lines are known.
    FDataObjectState = FDataObjectState - TState::dosInsert - TState::dosEdit - TState::dosPosting;
    const bool undone = UndoLinesTo(ALines->Point);
    ForgetKeptPasses();
    SetCurrentPos(std::min(ALines->Position, RowCount() - 1));
    if (!FInvoice) return;
    if (undone)
      FInvoice->ForgetHeldFile();
    else
      FInvoice->LinesUnknown();
    FInvoice->Recalculate();
    return;
  }
  // The run may have moved the cursor and split lines: the posted line is found by itself.
  int32_t pos = -1;
  for (int32_t i = 0; i < RowCount(); ++i)
    if (FRowTable->Rows().Items(i) == APosted) pos = i;
  if (pos >= 0) {
    if (ABefore)
      FRowTable->Rows().Items(pos)->Assign(*ABefore);
    else
      FRowTable->Rows().Delete(pos);
  }
  // The run may have changed any line in place before it failed.
  ForgetKeptPasses();
  FDataObjectState = FDataObjectState - TState::dosInsert - TState::dosEdit - TState::dosPosting;
  SetCurrentPos(std::min(pos, RowCount() - 1));
  if (!FInvoice) return;
  // What a run that failed part-way did to the other lines cannot be told:
  // the document is read from its held file again when it is next located.
  FInvoice->LinesUnknown();
  FInvoice->Recalculate();
}

std::optional<TInvoiceItemDAO::TUnkeptLineValue> TInvoiceItemDAO::FirstUnkeptLineValue() const {
  if (!FRowTable || !FAttributes) return std::nullopt;
  for (int32_t i = 0; i < RowCount(); ++i) {
    const TRow& row = *FRowTable->Rows().Items(i);
    std::vector<documents::TFieldWrite> writes;
    for (int32_t index : kKeptAsGiven)
      if (index < row.Count() && HasValue(row.Values(index)))
        writes.push_back({index, kItemMap[index].fieldId, row.Values(index)});
    // The numbers written, as the store's fields take them.
    for (const TWrittenValue& written : kWrittenValues)
      if (written.Index != kItemPos && written.Index < row.Count() && HasValue(row.Values(written.Index)))
        writes.push_back({written.Index, written.FieldID, row.Values(written.Index)});
    if (std::optional<documents::TUnkeptValue> unkept =
            documents::FirstUnkeptValue(kInvoiceItemTable, *FAttributes, writes))
      return TUnkeptLineValue{std::move(unkept->Attribute), std::move(unkept->Reason),
                              ValueText(row.Values(kItemPos))};
    // The quantity's field is floating-point, but the line writes a whole
    // number: a fraction would be rounded.
    if (kQty < row.Count() && HasValue(row.Values(kQty))) {
      Variant whole;
      if (!rda2::ConvertToDomain(row.Values(kQty), rda2::RdaDomain::Integer, 4, whole) ||
          !documents::SameStoredValue(row.Values(kQty), whole))
        return TUnkeptLineValue{FAttributes->Names(kQty), "the field holds a whole number",
                                ValueText(row.Values(kItemPos))};
    }
  }
  return std::nullopt;
}

void TInvoiceItemDAO::WriteAttribute(const TRow& ARow, int32_t AIndex) {
  if (IsKeptAsGiven(AIndex)) {
    if (FDocument && AIndex < ARow.Count() && HasValue(ARow.Values(AIndex)))
      TTarvexV8NestedTableDAO::WriteAttribute(ARow, AIndex);
    return;
  }
  const TWrittenValue* written = nullptr;
  for (const TWrittenValue& w : kWrittenValues)
    if (w.Index == AIndex) written = &w;
  if (!written || !FDocument || ARow.Values(AIndex).IsNullOrEmpty()) return;
  std::string step = "...";
  try {
    step = written->Step;
    const double number = NumberAt(ARow, AIndex);
    Variant value;
    if (AIndex == kPrice) {
      value = Variant(number);
    } else if (AIndex == kQty) {
      value = Variant(WholeQty(number));
    } else {
      if (number != std::trunc(number) || number < std::numeric_limits<int32_t>::min() ||
          number > std::numeric_limits<int32_t>::max())
        throw EInvoiceItemValueError("The value \"" + ValueText(ARow.Values(AIndex)) + "\" of \"" +
                                     written->Name + "\" is no " +
                                     (AIndex == kItemPos ? "line number" : "item number"));
      value = Variant(static_cast<int32_t>(number));
    }
    if (!FDocument->WriteField(written->FieldID, value))
      throw EV8DAOException("The value \"" + ValueText(ARow.Values(AIndex)) + "\" is not valid for field " +
                            std::to_string(written->FieldID));
  } catch (const std::exception& e) {
    common::LogMsg(0,
                   std::string(common::ExceptionClassName(e)) + " in TInvoiceItemDAO.WriteAttribute while " +
                       step + ": " + e.what(),
                   common::kLogInfo, "TInvoiceItemDAO.WriteAttribute");
    throw;
  }
}

// ---- Line arithmetic ----

void TInvoiceItemDAO::CalcExtendedPrice() {
  if (!FRow) return;
  const double q = WholeQty(RowNumber(kQty));
  const double p = RowNumber(kPrice);
  const double o = RowNumber(kOrigP);
  const double d = o - p;
  SetLineResult(kExtOrigP, o * q);
  SetLineResult(kExtRcptP, p * q);
  SetLineResult(kDiscAmt, d);
  SetLineResult(kDiscP, o != 0 ? d / o : 0);
  SetLineResult(kExtDiscAmt, d * q);
}

void TInvoiceItemDAO::CalcTax() {
  if (!FRow) return;
  const double t = RowNumber(kTaxPercent);
  SetLineResult(kTaxAmount, RowNumber(kPrice) * t / 100);
  const double extOrig = RowNumber(kExtOrigP);
  const double f = t * extOrig / 100;
  SetLineResult(kOrigTaxAmount, f);
  SetLineResult(kExtOrigTaxAmount, f);
  SetLineResult(kExtOrigPT, extOrig + f);
  const double extRcpt = RowNumber(kExtRcptP);
  const double e = t * extRcpt / 100;
  SetLineResult(kExtTaxAmount, e);
  SetLineResult(kExtRcptPT, extRcpt + e);
}

void TInvoiceItemDAO::SetLineResult(int32_t AIndex, double AValue) {
  // A line whose arithmetic leaves the numbers behind is no line an invoice can carry.
  if (!std::isfinite(AValue))
    throw EInvoiceItemValueError(
        "The line's \"" + std::string(kItemMap[AIndex].name) +
        "\" is not a finite number: its \"Qty\", \"Price\" or \"Orig P$\" is too large");
  SetRowNumber(AIndex, AValue);
}

void TInvoiceItemDAO::Recalculate() {
  FLookupOutcome = TLookupOutcome::None;
  if (!FRow) return;
  // An empty key names no item: a line never takes another item's data from it.
  if (const std::optional<TLookupKey> key = LookupKeyOf(*FRow))
    LookupInventory(key->Index == kLookupUPC ? key->Value : std::string(),
                    key->Index == kLookupALU ? key->Value : std::string());
  CalcExtendedPrice();
  CalcTax();
}

void TInvoiceItemDAO::RecalcTaxOnAllItems() {
  // Every line in turn without moving the cursor: a line being edited stays so.
  TRow* current = FRow;
  try {
    for (int32_t i = 0; i < RowCount(); ++i) {
      FRow = FRowTable->Rows().Items(i);
      CalcTax();
    }
  } catch (...) {
    FRow = current;
    throw;
  }
  FRow = current;
}

bool TInvoiceItemDAO::PromotionsWillRun() const {
  if (!FInvoice) return false;
  const std::shared_ptr<IPromotionObjectsPool> pool = PromotionObjectsPool();
  return pool && pool->PromotionsConfigured() && pool->PromotionsEnabled();
}

bool TInvoiceItemDAO::RecalcPromotions(bool AWasInsert) {
  if (!PromotionsWillRun() || RowCount() == 0) return false;
  FInvoice->ApplyPromotions(AWasInsert ? TPromoOperation::poAddInvoiceItem
                                       : TPromoOperation::poModifyInvoiceItem);
  return true;
}

// ---- Inventory look-up ----

bool TInvoiceItemDAO::LookupInventory(const std::string& AUPC, const std::string& AALU) {
  FLookupOutcome = TLookupOutcome::Failed;
  if (!FRdaDBWrapper || (AUPC.empty() && AALU.empty())) return false;
  auto lock = RequestLock();
  if (!AUPC.empty()) {
    DB().SetLookupIndex(1);
    DB().SetLookupStrValue(common::LPad(AUPC, 13, '0'));
  } else {
    DB().SetLookupIndex(3);
    DB().SetLookupStrValue(AALU);
  }
  if (!RunHalf([this] { RdaDBThread_LookupInventory(); })) return false;
  FLookupOutcome = TLookupOutcome::Found;
  const TInventoryItemDesc& item = *FInvnItem;
  SetRowValue(kDCSCode, Variant(item.DCSCode));
  SetRowValue(kDesc1, Variant(item.Description1));
  SetRowValue(kDesc2, Variant(item.Description2));
  SetRowValue(kDesc3, Variant(item.Description3));
  SetRowValue(kDesc4, Variant(item.Description4));
  SetRowValue(kLookupItemNo, Variant(item.ItemNo));
  SetRowValue(kLookupUPC, Variant(item.UPC));
  SetRowValue(kLookupALU, Variant(item.ALU));
  SetRowValue(kScannedUPC, Variant(item.UPC));
  SetRowValue(kCommissionCode, Variant(item.CommCode));
  SetRowValue(kOrigP, FInvnPrc);
  SetRowValue(kTax, Variant(item.TaxCode));
  SetRowValue(kFirstPriceWithTax, FInvnPWT);
  SetRowValue(kStyleSID, Variant(item.StyleSID));
  SetRowValue(kItemSid, Variant(item.ItemSID));
  SetRowValue(kSerialType, Variant(item.Flag));
  SetRowValue(kNonInventoryFlag, Variant(item.ExtFlag));
  SetRowValue(kKitFlag, Variant(item.KitType));
  LookupTaxPercent();
  return true;
}

void TInvoiceItemDAO::RdaDBThread_LookupInventory() {
  DB().SetBoolResult(false);
  if (FInvnItem) FInvnItem->Clear();
  int32_t index = -1;
  try {
    if (!FAdapter) throw EV8DAOException("The connection is not open");
    index = DB().LookupIndex();
    rda2::IRdaTable& table = DB().LookupTable(kInventoryTable, index);
    if (!table.Seek(DB().LookupStrValue(), 0)) {
      FLookupOutcome = TLookupOutcome::NotFound;
      return;
    }
    const std::shared_ptr<rda2::IRdaDocument> document = table.Document();
    rda2::IRdaDocument& record = *document;
    if (!FInvnItem) FInvnItem = std::make_unique<TInventoryItemDesc>();
    TInventoryItemDesc& item = *FInvnItem;
    item.ItemSID = FieldInt64(record, kInvItemSid);
    item.StyleSID = FieldInt64(record, kInvStyleSid);
    item.UPC = FieldText(record, kInvUPC);
    item.ALU = FieldText(record, kInvALU);
    item.Description1 = FieldText(record, kInvDesc1);
    item.Description2 = FieldText(record, kInvDesc2);
    item.Description3 = FieldText(record, kInvDesc3);
    item.Description4 = FieldText(record, kInvDesc4);
    item.DCSCode = FieldText(record, kInvDCSCode);
    item.ItemNo = FieldInt32(record, kInvItemNo);
    item.Flag = FieldInt32(record, kInvFlag);
    item.ExtFlag = FieldInt32(record, kInvExtFlag);
    item.TaxCode = FieldInt32(record, kInvTaxCode);
    item.CommCode = FieldInt32(record, kInvCommCode);
    item.KitType = FieldInt32(record, kInvKitType);
    item.Active = true;

    const Variant level = FRow ? FRow->Values(kPriceLevel) : Variant::Null();
    FInvnPrc = record.SubValue(kInvPrice, level.IsNullOrEmpty() ? 1 : RowInteger(level));
    for (int32_t k = 1;; ++k) {
      double price = 0;
      try {
        price = common::VariantToFloat(record.SubValue(kInvPrice, k));
      } catch (const std::exception&) {
        break;  // no such level
      }
      if (price == 0) break;
      item.Prices.emplace_back(k, price, 1.0, 0);
    }
    rda2::IRdaField* withTax = record.Field(kInvPriceWithTax);
    FInvnPWT = withTax ? withTax->Value() : Variant::Null();
    DB().SetBoolResult(true);
  } catch (const std::exception& e) {
    // A description read only in part is no find: the line keeps its values. The
    // kept table is opened afresh by the next look-up.
    if (index >= 0) DB().DropLookupTable(kInventoryTable, index);
    if (FInvnItem) FInvnItem->Clear();
    DB().SetBoolResult(false);
    RecordThreadError(e, "RdaDBThread_LookupInventory");
  }
}

void TInvoiceItemDAO::LookupTaxPercent() {
  if (!FInvnItem || !FInvoice || !FRow || !FRdaDBWrapper) return;
  int32_t code = FInvnItem->TaxCode;
  if (code <= 0) code = 1;
  const std::string areaName = FInvoice->TaxAreaName();
  if (areaName.empty()) return;
  const TRProSettings* settings = FRdaDBWrapper->Preferences();
  if (!settings) return;
  const TTaxAreaSettings* area = settings->Company.POSSettings.TaxSettings.TaxAreas.TaxAreaByName(areaName);
  if (!area) return;
  if (code >= area->TaxDataSettings.Count())
    throw EInvoiceItemValueError("The tax code " + std::to_string(FInvnItem->TaxCode) +
                                 " has no entry in the tax area \"" + areaName + "\"");
  const TTaxDataSettings* entry = area->TaxDataSettings.Items(code);
  if (!entry) return;
  const int32_t q = WholeQty(RowNumber(kQty));
  double rate = entry->Rate1;
  if (entry->At3 > 0 && q > entry->At3)
    rate = entry->Rate3;
  else if (entry->At2 > 0 && q > entry->At2)
    rate = entry->Rate2;
  SetRowNumber(kTaxPercent, rate);
}

// ---- The invoice discount ----

void TInvoiceItemDAO::DiscountLine(int32_t APos, double AFraction) {
  TRow& row = ItemRow(APos);
  const double price = NumberAt(row, kPrice);
  if (price == 0) return;
  TRow* current = FRow;
  FRow = &row;
  try {
    SetRowNumber(kPrice, price - price * AFraction);
    SetRowNumber(kDiscPerc, AFraction);
    SetRowNumber(kDiscAmt, 0);
    SetRowNumber(kExtRcptP, RowNumber(kPrice) * WholeQty(RowNumber(kQty)));
    CalcTax();
  } catch (...) {
    FRow = current;
    throw;
  }
  FRow = current;
}

// ---- Splitting a line ----

int32_t TInvoiceItemDAO::SplitDetail(double AOldQty) {
  if (!FRow || !GetState().Contains(TState::dosCached)) return -1;
  const int32_t pos = FCurrPos;
  if (pos < 0 || pos >= RowCount() || FRow != FRowTable->Rows().Items(pos)) return -1;
  const double q = RowNumber(kQty);
  const int32_t kit = RowInteger(FRow->Values(kKitFlag));
  if (kit != ktUndefined && kit != ktPackage) return -1;
  if (!(q * AOldQty > 0)) return -1;
  if (q > 0 ? !(q > AOldQty) : !(q < AOldQty)) return -1;
  const double rest = q - AOldQty;
  if (FInvoice) FInvoice->ForgetHeldFile();
  // The run that splits keeps every line before it begins; a split made otherwise keeps them here.
  NoteEveryLine();
  // The line split changes in place: its sum is passed over again.
  ++FReceiptWrites;

  TRow& original = *FRow;
  std::unique_ptr<TRow> split = FRowTable->Rows().New();
  split->Assign(original);
  split->Values(kQty) = Variant(rest);
  split->Values(kItemPos) = Variant(FInvoice ? FInvoice->NextItemPos() : NextFreeItemPos());
  TRow* added = FRowTable->Rows().Add(std::move(split));
  const int32_t count = RowCount();
  original.Values(kQty) = Variant(AOldQty);

  FRow = added;
  CalcExtendedPrice();
  SetCurrentPos(pos);
  CalcExtendedPrice();
  return count;
}

}  // namespace tarvex::dataaccess

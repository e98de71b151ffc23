#include "dataaccess/documents/sales_order_dao.h"

#include "common/date_time.h"
#include "common/ks_common.h"
#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/documents/sales_order_deposit_dao.h"
#include "dataaccess/documents/sales_order_item_dao.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rpro_settings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>

namespace tarvex::dataaccess {

using common::Variant;
using TState = TDataObjectState;

namespace {

// clang-format off
// The rows of the dataset (attribute_tables.h): its attributes in map order.
constexpr const auto& kSalesOrderMap = rda2::kSalesOrderAttributes;

// clang-format on

static_assert(std::size(kSalesOrderMap) == 84);

consteval int32_t At(std::string_view AName) {
  return documents::MapPosition(kSalesOrderMap, AName);
}

constexpr int32_t kStation = At("Station");
constexpr int32_t kHeld = At("Held");
constexpr int32_t kOrderedDate = At("Ordered Date");
constexpr int32_t kSONumber = At("SO Number");
constexpr int32_t kTaxAreaID = At("Tax Area ID");
constexpr int32_t kOrigStoreNo = At("Orig Store No");
constexpr int32_t kStatus = At("Status");
constexpr int32_t kNumberOfItems = At("Number of Items");
constexpr int32_t kCreateDate = At("Create Date");
constexpr int32_t kCustSid = At("Cust Sid");
constexpr int32_t kShipToCustSid = At("Ship To Cust Sid");
constexpr int32_t kFeeAmt = At("Fee Amt");
constexpr int32_t kFeeTaxPerc = At("Fee Tax %");
constexpr int32_t kShippingAmtDB = At("Shipping Amt DB");
constexpr int32_t kTaxPerc = At("Tax %");
constexpr int32_t kSubtotalWOTax = At("Subtotal w/o tax");
constexpr int32_t kSubtotalWTax = At("Subtotal w/tax");
constexpr int32_t kPriceLvl = At("Price Lvl");
constexpr int32_t kSTCCustNum = At("STC Cust #");
constexpr int32_t kTotal = At("Total");

// Defaults of a new order beyond the station, the dates and the tax entry.
constexpr int32_t kFalseOnInsert[] = {At("Use VAT"), At("Business / Consumer"), At("System Use Vat")};
constexpr int32_t kEmptyOnInsert[] = {
    At("Comment1No"),      At("Cust PO #"),          At("Disc $"),         At("Disc %"),
    At("Held"),            At("Note"),               At("SO Number"),      At("Priority"),
    At("Ship Partial"),    At("Sale Recorded"),      At("Instructions"),   At("Ref SO #"),
    At("Comment1"),        At("Fee Type (Code)"),    At("Terms Detail"),   At("UDF 1 Value"),
    At("UDF 2 Value"),     At("UDF 3 Value"),        At("BTC Full Name"),  At("BTC Title"),
    At("BTC First Name"),  At("BTC Last Name"),      At("STC Full Name"),  At("STC Title"),
    At("STC First Name"),  At("STC Last Name"),      At("Tax Area2"),      At("BTC Company"),
    At("STC Company"),     At("BTC Info1"),          At("BTC Info2"),      At("STC Info1"),
    At("STC Info2"),       At("BTC Phone1"),         At("BTC Phone2"),     At("STC Phone1"),
    At("STC Phone2"),      At("Item Note"),          At("Item_image1"),    At("Real tax area 2 id"),
};
constexpr int32_t kZeroOnInsert[] = {
    At("Ship/PaymentDue Date"), At("Cashier_ID"),         At("SO Type"),          At("Orig Station"),
    At("Sell From Store No"),   At("Deposit"),            At("Ship Method"),      At("Ship ID"),
    At("Due Table"),            At("Number of Items"),    At("Cust Sid"),         At("Ship To Cust Sid"),
    At("Payment Due Date"),     At("Total Due By"),       At("Fee Amt"),          At("Freight Amt"),
    At("Shipping % Visible"),   At("Shipping % DB"),      At("Shipping Amt DB"),  At("Subtotal w/o tax"),
    At("Subtotal w/tax"),       At("Subtotal"),           At("Ship Date"),        At("Cancel Date"),
    At("Tax 2 %"),              At("BTC Cust #"),         At("STC Cust #"),       At("Total"),
    At("Spread Disc%"),
};

// The attribute that answers a field another attribute fills, written only
// when the caller set it in the finalising post: the order's date fills the
// create date's field, as both start with the moment the order was made.
constexpr int32_t kWrittenWhenSet[] = {kCreateDate};

// The SID the store keeps with a finalised order, and the number it gives it.
constexpr int32_t kSOSidField = 599;
constexpr int32_t kSONumberField = 600;
constexpr int32_t kSalesOrderTable = 7;
constexpr int32_t kItemTable = 102;
constexpr int32_t kDepositTable = 103;
constexpr int32_t kHistoryTable = 104;

constexpr const char* kArea = "TSalesOrderDAO";

bool IsColumn(const std::string& AColumnName, std::string_view AName) {
  return common::SameText(common::Trim(AColumnName), AName);
}

// The default a new order gives an attribute; Null for one it leaves Null.
Variant InsertDefault(int32_t AIndex) {
  auto in = [AIndex](std::span<const int32_t> AList) {
    return std::find(AList.begin(), AList.end(), AIndex) != AList.end();
  };
  if (in(kFalseOnInsert)) return Variant(false);
  if (in(kEmptyOnInsert)) return Variant(std::string());
  if (in(kZeroOnInsert)) return Variant(int32_t{0});
  if (AIndex == kOrigStoreNo || AIndex == kPriceLvl) return Variant(int32_t{1});
  return Variant::Null();
}

// Which attributes are yes/no columns.
const std::vector<bool>& YesNoColumns() {
  static const std::vector<bool> columns = documents::BooleanColumns(kSalesOrderMap);
  return columns;
}

}  // namespace

// ---- Construction ----

TSalesOrderDAO::TSalesOrderDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                               TTarvexAbstractDataAccessObject* AParent)
    : THeldDocumentDAO(AKey, ADatasetID, AAdapter, AParent) {}

TSalesOrderDAO::~TSalesOrderDAO() = default;

const TV8FieldMap& TSalesOrderDAO::FieldMap() {
  static const TV8FieldMap map(TRProAttributeList::SalesOrder, kSalesOrderMap);
  return map;
}

int32_t TSalesOrderDAO::AttributeIndex(std::string_view AName) {
  static const documents::TExactNames names(kSalesOrderMap);
  return names.Find(AName);
}

int64_t TSalesOrderDAO::NewRecordID() {
  FSID = THeldDocumentDAO::NewRecordID();
  return FSID;
}

void TSalesOrderDAO::GetAttributeNameList(std::vector<std::string>& AStringList) {
  FieldMap().Names(AStringList);
}

void TSalesOrderDAO::GetAttributeAliasList(std::vector<std::string>& AStringList) {
  FieldMap().Aliases(AStringList);
}

std::vector<int32_t> TSalesOrderDAO::GetAttributeIDList() {
  return FieldMap().FieldIDs();
}

void TSalesOrderDAO::GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                                            TAttributeProperties& AProps) {
  THeldDocumentDAO::GetAttributeProperties(AName, AAlias, AProps);
  const int32_t index = FAttributes ? FAttributes->Count() : 0;
  if (index >= 0 && index < static_cast<int32_t>(std::size(kSalesOrderMap)))
    AProps.FieldID = kSalesOrderMap[index].fieldId;
}

int32_t TSalesOrderDAO::ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) {
  return FieldMap().FieldIDOfName(AScriptAttributeName);
}

int32_t TSalesOrderDAO::ScriptAttributeNameToIndexID(const std::string& AAttributeName) {
  // "SO Sid" is no attribute of the list, but the store indexes it: a look-up
  // or filter by it seeks the order instead of reading every order.
  if (IsColumn(AAttributeName, "SO Sid")) return kSOSidIndex;
  return FieldMap().IndexIDOfName(AAttributeName);
}

int32_t TSalesOrderDAO::AttributesToIndex(const std::string& AAttributeNames) {
  return ScriptAttributeNameToIndexID(AAttributeNames);
}

bool TSalesOrderDAO::IsImage(const std::string& AColumnName) {
  return common::UpperCase(common::Trim(AColumnName)) == "ITEM_IMAGE1";
}

// ---- Values ----

bool TSalesOrderDAO::GetColumnValue(const std::string& AColumnName, Variant& AValue) {
  int32_t index = AttributeIndex(AColumnName);
  // The columns a script includes are named upper-cased.
  if (index < 0 && FAttributes) index = FAttributes->IndexOfAttribute(AColumnName);
  if (index >= 0 && index < static_cast<int32_t>(std::size(kSalesOrderMap))) {
    // A yes/no column reads TRUE or FALSE, held or stored.
    AValue = YesNoColumns()[static_cast<size_t>(index)] ? documents::BooleanForm(OwnValue(index)) : OwnValue(index);
    return FRow != nullptr;
  }
  if (IsColumn(AColumnName, "SO Sid")) {
    AValue = FRow ? Variant(std::to_string(FSID)) : Variant::Null();
    return FRow != nullptr;
  }
  if (IsColumn(AColumnName, "sbs no")) {
    const TRProSettings* settings = FRdaDBWrapper ? FRdaDBWrapper->Preferences() : nullptr;
    AValue = Variant(settings ? settings->Company.StoreAndRegionSettings.SbsNo : 0);
    return true;
  }
  return THeldDocumentDAO::GetColumnValue(AColumnName, AValue);
}

void TSalesOrderDAO::RdaDBThread_GetColumnValue() {
  const std::string column = DB().ColumnName();
  if (IsColumn(column, "SO Sid")) {
    // A stored order's SID is the one it had while held, kept beside its number.
    DB().SetBoolResult(false);
    DB().SetValue(Variant::Null());
    Guarded("RdaDBThread_GetColumnValue", [&] {
      rda2::IRdaField* field = FDocument ? FDocument->Field(kSOSidField) : nullptr;
      if (!field) return;
      DB().SetValue(field->Value());
      DB().SetBoolResult(true);
    });
    return;
  }
  if (IsColumn(column, "sbs no")) {
    const TRProSettings* settings = DB().Preferences();
    DB().SetValue(Variant(settings ? settings->Company.StoreAndRegionSettings.SbsNo : 0));
    DB().SetBoolResult(true);
    return;
  }
  THeldDocumentDAO::RdaDBThread_GetColumnValue();
}

void TSalesOrderDAO::EnsureRecordID() {
  if (!FRecordID.empty()) return;
  // An order of Retail Pro kept without a SID gets one when it is held.
  if (FSID == 0) NewRecordID();
  FRecordID = common::Int64ToHex(FSID);
  SetOwnValue(kSONumber, Variant(std::string()));
}

void TSalesOrderDAO::FreeChildren() {
  THeldDocumentDAO::FreeChildren();
  FRefDAOs.clear();
  FItems = nullptr;
  FDeposits = nullptr;
  FHistory = nullptr;
}

void TSalesOrderDAO::Init() {
  THeldDocumentDAO::Init();
  // The RDA2 layer's Init dropped the child objects.
  FItems = nullptr;
  FDeposits = nullptr;
  FHistory = nullptr;
}

// ---- Children ----

TSalesOrderItemDAO* TSalesOrderDAO::Items() {
  return dynamic_cast<TSalesOrderItemDAO*>(GetReferenceDAOForAttribute("Items"));
}

TSalesOrderDepositDAO* TSalesOrderDAO::Deposits() {
  return dynamic_cast<TSalesOrderDepositDAO*>(GetReferenceDAOForAttribute("Deposit"));
}

TSalesOrderItemDAO* TSalesOrderDAO::History() {
  return dynamic_cast<TSalesOrderItemDAO*>(GetReferenceDAOForAttribute("History"));
}

std::vector<TTarvexV8ListDAO*> TSalesOrderDAO::ChildLists() const {
  std::vector<TTarvexV8ListDAO*> lists;
  for (TTarvexV8ListDAO* list : {static_cast<TTarvexV8ListDAO*>(FItems), static_cast<TTarvexV8ListDAO*>(FDeposits),
                                 static_cast<TTarvexV8ListDAO*>(FHistory)})
    if (list) lists.push_back(list);
  return lists;
}

std::unique_ptr<TTarvexV8DataAccessObject> TSalesOrderDAO::CreateRefDAO(const std::string& AName) {
  const std::string name = common::UpperCase(common::Trim(AName));
  int32_t table = 0;
  if (name == "ITEMS")
    table = kItemTable;
  else if (name == "DEPOSIT")
    table = kDepositTable;
  else if (name == "HISTORY")
    table = kHistoryTable;
  else
    return nullptr;
  std::shared_ptr<rda2::IRdaDocument> nested;
  RunOnConnectionThread("CreateRefDAO", [&] {
    if (std::shared_ptr<rda2::IRdaDocument> document = CurrentDocument()) nested = document->NestedTable(table);
  });
  auto handler = [this](TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType, int32_t APosition) {
    OnItemEvent(ADAO, AEventType, APosition);
  };
  if (table == kDepositTable) {
    auto deposits = CreateDAO<TSalesOrderDepositDAO>(std::move(nested), table, FRdaDBWrapper, this);
    if (!FDeposits) {
      FDeposits = deposits.get();
      FDeposits->SetEventHandler(handler);
    }
    return deposits;
  }
  auto items = CreateDAO<TSalesOrderItemDAO>(std::move(nested), table, FRdaDBWrapper, this);
  TSalesOrderItemDAO*& slot = table == kItemTable ? FItems : FHistory;
  if (!slot) {
    slot = items.get();
    slot->SetEventHandler(handler);
  }
  return items;
}

// ---- Events ----

void TSalesOrderDAO::OnItemEvent(TTarvexAbstractDataAccessObject* ADAO, TDAOEventType AEventType, int32_t) {
  const std::string area = std::string(kArea) + ".OnItemEvent";
  if (AEventType != TDAOEventType::etOnScroll) ForgetHeldFile();
  switch (AEventType) {
    case TDAOEventType::etBeforeAdd: {
      common::LogMsg(9, "OnItemEvent: BeforeAdd", common::kLogInfo, area);
      if (ADAO != FItems || !FItems) {
        ++FItemPosSeq;
        break;
      }
      // A line the caller gave no number takes the next one, above every line
      // of the list and every number handed out since the order was begun.
      const int32_t pos = NextLinePos(FItems->NextFreePos());
      TRow* row = FItems->Row();
      const int32_t posIndex = TSalesOrderItemDAO::AttributeIndex("Pos");
      if (row && row->Values(posIndex).IsNullOrEmpty()) row->Values(posIndex) = Variant(pos);
      break;
    }
    case TDAOEventType::etAfterAdd:
      common::LogMsg(9, "OnItemEvent: AfterAdd", common::kLogInfo, area);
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

// ---- Totals ----

void TSalesOrderDAO::Recalculate() {
  RecalculateDocument();
}

void TSalesOrderDAO::RecalculateTotals() {
  UpdateSalesOrderSubtotal();
  UpdateTaxAmount();
  UpdateTotalWT();
  UpdateAmountDue();
}

void TSalesOrderDAO::UpdateSalesOrderSubtotal() {
  const std::string area = std::string(kArea) + ".UpdateSalesOrderSubtotal";
  common::LogMsg(9, area + ": BEGIN", common::kLogInfo, area);
  // The stored lines, summed without opening the list or moving its cursor: a
  // script walking the lines goes on where it was.
  double subtotal = 0;
  if (FItems) {
    const int32_t qty = TSalesOrderItemDAO::AttributeIndex("Qty");
    const int32_t price = TSalesOrderItemDAO::AttributeIndex("Price");
    const int32_t discount = TSalesOrderItemDAO::AttributeIndex("Disc Amt");
    for (int32_t i = 0; i < FItems->ItemCount(); ++i) {
      const TRow& row = FItems->ItemRow(i);
      // Half to even: a half is exact in binary, so the current rounding mode gives it.
      const double q = std::nearbyint(documents::LenientNumber(row.Values(qty)));
      const double p = documents::LenientNumber(row.Values(price));
      const double rawDiscount = documents::LenientNumber(row.Values(discount));
      const double d = rawDiscount == 0 ? 0 : common::RoundDecimals(rawDiscount, 2);
      subtotal += q * p - d;
    }
  }
  subtotal = common::RoundDecimals(subtotal, 2);
  SetOwnValue(kSubtotalWOTax, Variant(subtotal));
  documents::LogTotal(area, "     tmpSubtotal......", subtotal);
  common::LogMsg(9, area + ": END", common::kLogInfo, area);
}

void TSalesOrderDAO::UpdateTaxAmount() {
  const std::string area = std::string(kArea) + ".UpdateTaxAmount";
  common::LogMsg(9, area + ": BEGIN", common::kLogInfo, area);
  const double subtotal = OwnNumber(kSubtotalWOTax);
  double rate = OwnNumber(kTaxPerc);
  if (rate > 1) rate /= 100;
  const double tax = common::RoundDecimals(subtotal * rate, 2);
  documents::LogTotal(area, "     tmpSubtotal......", subtotal);
  documents::LogTotal(area, "     tmpTaxPerc.......", rate);
  documents::LogTotal(area, "     tmpTax...........", tax);
  // The total is built on it: the order's tax is what its lines carry at its rate.
  SetOwnValue(kSubtotalWTax, Variant(common::RoundDecimals(subtotal + tax, 2)));
  common::LogMsg(9, area + ": END", common::kLogInfo, area);
}

void TSalesOrderDAO::UpdateTotalWT() {
  const std::string area = std::string(kArea) + ".UpdateTotalWT";
  common::LogMsg(9, area + ": BEGIN", common::kLogInfo, area);
  const double a = OwnNumber(kSubtotalWOTax);
  const double b = OwnNumber(kSubtotalWTax) - a;
  const double c = OwnNumber(kFeeAmt);
  const double d = OwnNumber(kShippingAmtDB);
  const double total = common::RoundDecimals(a + b + c + d, 2);
  SetOwnValue(kTotal, Variant(total));
  documents::LogTotal(area, "     tmpSubtotal......", a);
  documents::LogTotal(area, "     tmpTax...........", b);
  documents::LogTotal(area, "     tmpFee...........", c);
  documents::LogTotal(area, "     tmpShipNT........", d);
  documents::LogTotal(area, "     tmpTotalWT.......", total);
  common::LogMsg(9, area + ": END", common::kLogInfo, area);
}

void TSalesOrderDAO::UpdateAmountDue() {
  const std::string area = std::string(kArea) + ".UpdateAmountDue";
  common::LogMsg(9, area + ": BEGIN", common::kLogInfo, area);
  common::LogMsg(9, area + ": END", common::kLogInfo, area);
}

// ---- Customers ----

namespace {

using TCustomerValues = documents::TCustomerValues;

// Where each looked-up customer value goes: on the bill-to side, on the ship-to side.
// clang-format off
constexpr THeldDocumentDAO::TCustomerTarget kCustomerTargets[] = {
    {At("BTC Cust #"),     At("STC Cust #"),     &TCustomerValues::CustID,    -1},
    {At("BTC Company"),    At("STC Company"),    &TCustomerValues::CustComp,  -1},
    {At("BTC First Name"), At("STC First Name"), &TCustomerValues::CustFName, -1},
    {At("BTC Last Name"),  At("STC Last Name"),  &TCustomerValues::CustLName, -1},
    {At("BTC Title"),      At("STC Title"),      &TCustomerValues::CustTitle, -1},
    {At("BTC Info1"),      At("STC Info1"),      &TCustomerValues::Info1,     -1},
    {At("BTC Info2"),      At("STC Info2"),      &TCustomerValues::Info2,     -1},
    {At("BTC Full Name"),  At("STC Full Name"),  &TCustomerValues::FullName,  -1},
    {At("BTC Phone1"),     At("STC Phone1"),     &TCustomerValues::Phone1,    -1},
    {At("BTC Phone2"),     At("STC Phone2"),     &TCustomerValues::Phone2,    -1},
};
// clang-format on

}  // namespace

const THeldDocumentDAO::TCustomerFields& TSalesOrderDAO::CustomerFields() const {
  static constexpr TCustomerFields kFields{kCustomerTargets, kCustSid, kShipToCustSid, kSTCCustNum};
  return kFields;
}

// ---- Editing ----

bool TSalesOrderDAO::Insert() {
  if (!BeginNewDocument()) return false;
  const common::TDateTime now = common::Now();
  SetOwnValue(kStation, Variant(FRdaDBWrapper ? FRdaDBWrapper->Workstation() : 0));
  SetOwnValue(kStatus, Variant(int32_t{2}));
  for (int32_t index : {kOrderedDate, kCreateDate}) SetOwnValue(index, Variant::DateTime(now));
  for (size_t i = 0; i < std::size(kSalesOrderMap); ++i) {
    const auto index = static_cast<int32_t>(i);
    Variant value = InsertDefault(index);
    if (!value.IsNull()) SetOwnValue(index, std::move(value));
  }
  const TRProSettings* settings = FRdaDBWrapper ? FRdaDBWrapper->Preferences() : nullptr;
  const std::optional<documents::TDefaultTaxEntry> entry = documents::DefaultTaxEntry(settings);
  SetOwnValue(kTaxAreaID, Variant(entry ? entry->Position : 0));
  SetOwnValue(kTaxPerc, Variant(entry ? entry->Rate : 0.0));
  SetOwnValue(kFeeTaxPerc, Variant(entry ? entry->Rate : 0.0));
  return true;
}

// ---- The held-document layer ----

bool TSalesOrderDAO::IsHeldKeyColumn(const std::string& AColumnName) const {
  return IsColumn(AColumnName, "SO Number") || IsColumn(AColumnName, "SO Sid");
}

int32_t TSalesOrderDAO::HeldIndex() const {
  return kHeld;
}

int32_t TSalesOrderDAO::StatusIndex() const {
  return kStatus;
}

bool TSalesOrderDAO::AddSalesOrderToDatabase() {
  return AddToStore();
}

void TSalesOrderDAO::RdaDBThread_DoAddSalesOrderToDatabase() {
  RdaDBThread_AddToStore();
}

void TSalesOrderDAO::BeforeStoreHalf() {
  SetOwnValue(kStatus, Variant(int32_t{4}));
}

void TSalesOrderDAO::AfterStoreHalf() {
  SetOwnValue(kStatus, Variant(int32_t{2}));
}

void TSalesOrderDAO::RdaDBThread_FillDocument(rda2::IRdaDocument& ADocument) {
  documents::WriteFields(ADocument, *FAttributes, FieldsForStore(), ClassName() + ".RdaDBThread_DoAddSalesOrderToDatabase");
  if (rda2::IRdaField* sid = ADocument.Field(kSOSidField)) sid->SetValue(Variant(FSID));
  if (FItems) {
    FItems->AttachDocument(ADocument.NestedTable(kItemTable));
    FItems->Write();
  }
  if (FDeposits) {
    FDeposits->AttachDocument(ADocument.NestedTable(kDepositTable));
    FDeposits->Write();
  }
}

std::vector<documents::TFieldWrite> TSalesOrderDAO::FieldsForStore() {
  if (FItems) SetOwnValue(kNumberOfItems, Variant(FItems->ItemCount()));
  // A value set by the caller, even before the order was held and read back,
  // wins over a default of an attribute sharing its field.
  MarkChangedSharedValues();
  return documents::FieldsToWrite(*FAttributes, *FRow, {}, kWrittenWhenSet, [this](int32_t AIndex) {
    // A finalised order is held no more, whichever form of false the post gave.
    if (AIndex == kHeld) return Variant(false);
    if (AIndex == kStatus) return Variant(int32_t{2});
    // Any form of true or false a held order takes is kept as the one it means.
    const Variant& value = FRow->Values(AIndex);
    return YesNoColumns()[static_cast<size_t>(AIndex)] ? documents::BooleanForm(value) : value;
  });
}

bool TSalesOrderDAO::PrepareAddToStore() {
  // A value the stored order would not keep as it was given is refused before
  // anything is stored: the order stays held, to be corrected.
  if (const std::optional<documents::TUnkeptValue> unkept =
          documents::FirstUnkeptValue(kSalesOrderTable, *FAttributes, FieldsForStore())) {
    SetObjectError(kDAORefusedValue, "The value of \"" + unkept->Attribute +
                                         "\" cannot be kept by the finalised sales order: " + unkept->Reason);
    return false;
  }
  return true;
}

void TSalesOrderDAO::MakeListsForStore() {
  Items();
  Deposits();
}

void TSalesOrderDAO::RdaDBThread_TakeStoreValues(rda2::IRdaDocument& ADocument) {
  rda2::IRdaField* number = ADocument.Field(kSONumberField);
  if (number && !number->Value().IsNullOrEmpty()) SetOwnValue(kSONumber, number->Value());
}

void TSalesOrderDAO::MarkChangedSharedValues() {
  for (size_t i = 0; i < std::size(kSalesOrderMap); ++i) {
    const auto index = static_cast<int32_t>(i);
    TAttributeProperties& props = *FAttributes->Items(index);
    // The create date, which has no default of its own to differ from, gives way to the order's date.
    if (props.Modified || props.FieldID < 0 || index == kCreateDate) continue;
    bool shared = false;
    for (const rda2::AttributeRow& other : kSalesOrderMap)
      if (&other != &kSalesOrderMap[i] && other.fieldId == props.FieldID) shared = true;
    if (!shared) continue;
    const Variant& value = FRow->Values(index);
    if (!value.IsNullOrEmpty() && !documents::SameStoredValue(InsertDefault(index), value)) props.Modified = true;
  }
}

void TSalesOrderDAO::AfterScroll() {
  THeldDocumentDAO::AfterScroll();
  // The SID of a stored order is the one it had while held.
  int64_t sid = 0;
  if (FRow && FDocument)
    if (rda2::IRdaField* field = FDocument->Field(kSOSidField))
      if (!documents::TryVariantToSID(field->Value(), sid)) sid = 0;
  FSID = sid;
  FRecordID = FSID != 0 ? common::Int64ToHex(FSID) : std::string();
}

}  // namespace tarvex::dataaccess

/*
 * Maps the 22 values of a tender row to attribute names in a tender view and a printable view.
 * TTenderRow reads a stored RDA2 tender's properties into its values by tender type, and writes
 * them back through AddTender, checking numbers on the way out. TenderValueDomain and
 * TenderTypesKeeping tell which store property and which types back each value. TTenderDAO is an
 * invoice's collection of such rows: SetParent finds the document's tender interface on the
 * connection thread, Read refreshes the collection, Write adds every row, and Post and Delete ask
 * the invoice first.
 */
#include "dataaccess/documents/tender_dao.h"

#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/documents/document_helpers.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/tender_types.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/sqlite_store.h"
#include "dataaccess/rpro_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tarvex::dataaccess {

using common::Variant;
using common::VarType;
using documents::ValueText;
using TState = TDataObjectState;

namespace {

// One row of kTenderMap: a value's name and alias in the tender view, then its name and alias in
// the printable view.
struct TTenderMapRow {
  std::string_view TenderName, TenderAlias, PrintableName, PrintableAlias;
};

// Row i is value i of a tender row in both views.
// clang-format off
constexpr TTenderMapRow kTenderMap[] = {
    {"TENDER_TYPE",      "TENDERTYPE",     "TENDER_TYPE",      "TENDERTYPE"},
    {"AMT",              "AMT",            "Amount",           "AMOUNT"},
    {"MANUAL_NAME",      "MANUALNAME",     "MANUAL_NAME",      "MANUALNAME"},
    {"MANUAL_REMARK",    "MANUALREMARK",   "MANUAL_REMARK",    "MANUALREMARK"},
    {"CURRENCY_NAME",    "CURRENCYNAME",   "CURRENCY_NAME",    "CURRENCYNAME"},
    {"AUTH",             "AUTH",           "AUTH",             "AUTH"},
    {"CHARGE_DISC_DAYS", "CHARGEDISCDAYS", "DiscDays",         "DISCDAYS"},
    {"CHARGE_DISC_PERC", "CHARGEDISCPERC", "CHARGE_DISC_PERC", "CHARGEDISCPERC"},
    {"CHARGE_NET_DAYS",  "CHARGENETDAYS",  "NetDays",          "NETDAYS"},
    {"CHK_DL",           "CHKDL",          "CHK_DL",           "CHKDL"},
    {"CHK_DOB_DATE",     "CHKDOBDATE",     "CHK_DOB_DATE",     "CHKDOBDATE"},
    {"CHK_LAST_NAME",    "CHKLASTNAME",    "CHK_LAST_NAME",    "CHKLASTNAME"},
    {"CHK_STATE_CODE",   "CHKSTATECODE",   "CHK_STATE_CODE",   "CHKSTATECODE"},
    {"CRD_EXP_MONTH",    "CRDEXPMONTH",    "Exp Month",        "EXPMONTH"},
    {"CRD_EXP_YEAR",     "CRDEXPYEAR",     "Exp Year",         "EXPYEAR"},
    {"CRD_TYPE",         "CRDTYPE",        "Card Type",        "CARDTYPE"},
    {"DOC_NO",           "DOCNO",          "Doc_No",           "DOCNO"},
    {"PMT_DATE",         "PMTDATE",        "PMT_DATE",         "PMTDATE"},
    {"TENDER_NAME",      "TENDERNAME",     "TENDER_NAME",      "TENDERNAME"},
    {"TENDER_NO",        "TENDERNO",       "TENDER_NO",        "TENDERNO"},
    {"Given",            "GIVEN",          "Given",            "GIVEN"},
    {"Taken",            "TAKEN",          "Taken",            "TAKEN"},
};
// clang-format on

// The RDA2 field ids the object reports, in attribute order.
constexpr int32_t kAttributeIDs[] = {0,  1,  5, 6,  7, 8, 9,  10, 11, 12, 13,
                                     14, 15, 4, 16, 2, 3, 17, 18, 19, 20, 21};

// The map array holds exactly one record per value and the id table one id per value, so index i
// means the same value in all three.
static_assert(std::size(kTenderMap) == std::tuple_size_v<TTenderFieldMapArray>);
static_assert(std::size(kAttributeIDs) == std::size(kTenderMap));

// For a list ".TENDER_TYPE.AMT." the dotted search finds AMT at offset 12, so its record gets
// position 13; a name absent from the list gets 0. The dots keep one name from matching inside
// another.
TTenderFieldMapArray BuildMap(bool APrintable) {
  TTenderFieldMapArray map{};
  const std::string& list = TenderAttributeNameList();
  for (size_t i = 0; i < map.size(); ++i) {
    const TTenderMapRow& row = kTenderMap[i];
    const std::string_view name = APrintable ? row.PrintableName : row.TenderName;
    // The search key is always the upper-cased tender-view name ("Given" is searched as
    // ".GIVEN."), so both views get the same position.
    const size_t at = list.find("." + common::UpperCase(row.TenderName) + ".");
    map[i] = TFieldToAttributeMapRecord{at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1,
                                        name,
                                        APrintable ? row.PrintableAlias : row.TenderAlias,
                                        static_cast<int32_t>(i),
                                        false,
                                        {}};
  }
  return map;
}

// The value an attribute takes for the text "null".
Variant EmptyValue(int32_t AIndex) {
  // Numeric values become int 0, TENDER_NAME becomes "Cash", Given and Taken become currency 0,
  // and every other value an empty string. As a result, a loaded "null" later converts in
  // TenderNumber instead of failing to parse.
  switch (AIndex) {
    case tvTenderType:
    case tvAmt:
    case tvChargeDiscDays:
    case tvChargeDiscPerc:
    case tvChargeNetDays:
    case tvCrdExpMonth:
    case tvCrdExpYear:
    case tvCrdType:
      return Variant(int32_t{0});
    case tvTenderName:
      return Variant("Cash");
    case tvGiven:
    case tvTaken:
      return Variant::Float(VarType::Currency, 0);
    default:
      return Variant(std::string());
  }
}

// The tender properties of RDA2, by their names, as typed values.
class TRdaTenderObject {
 public:
  explicit TRdaTenderObject(rda2::IRdaDispatch& ATender) : FTender(ATender) {}

  // A type that does not convert to an integer is read as 0.
  int32_t TenderType() { return common::VariantToIntDef(Get("TenderType"), 0); }
  Variant Amount() { return Get("Amount"); }
  Variant Get(std::string_view AName) { return FTender.GetProperty(AName); }

  void SetAmount(double AValue) { FTender.SetProperty("Amount", Variant(AValue)); }
  void SetText(std::string_view AName, const std::string& AValue) {
    FTender.SetProperty(AName, Variant::Text(AValue, VarType::OleStr));
  }
  void SetInteger(std::string_view AName, int32_t AValue) { FTender.SetProperty(AName, Variant(AValue)); }
  void SetFloat(std::string_view AName, double AValue) { FTender.SetProperty(AName, Variant(AValue)); }
  void SetDate(std::string_view AName, common::TDateTime AValue) {
    FTender.SetProperty(AName, Variant::DateTime(AValue));
  }
  // The tender's number in its document, which the embedded store keeps; a
  // server without it has none.
  std::optional<Variant> Number() {
    // Only an EOleException counts as the property being absent; any other exception still
    // propagates.
    try {
      return Get("TenderNo");
    } catch (const rda2::EOleException&) {
      return std::nullopt;
    }
  }
  void SetNumber(const Variant& AValue) {
    // A row with no number leaves the tender's own number. A server without the property ignores
    // the write.
    if (AValue.IsNullOrEmpty()) return;
    try {
      FTender.SetProperty("TenderNo", AValue);
    } catch (const rda2::EOleException&) {
    }
  }

 private:
  rda2::IRdaDispatch& FTender;
};

// A number of a tender row; ETenderValueError naming the tender and the
// attribute when it is none. Null counts as 0.
double TenderNumber(const TRow& ARow, int32_t AIndex) {
  const Variant& value = ARow.Values(AIndex);
  if (value.IsNullOrEmpty()) return 0;
  double number = 0;
  bool ok = false;
  // Integers and floats must be finite. Text is trimmed: blank text stays 0, and anything else
  // must parse to a finite number. A value of any other type is refused.
  if (value.IsInteger() || value.IsFloat()) {
    number = value.FloatValue();
    ok = std::isfinite(number);
  } else if (value.IsText()) {
    const std::string text = common::Trim(value.TextValue());
    ok = text.empty() || (common::TryParseDouble(text, number) && std::isfinite(number));
  }
  // An AMT of "abc" on tender 3 throws "Tender 3: the AMT value "abc" is not a number".
  if (!ok)
    throw ETenderValueError("Tender " + ValueText(ARow.Values(tvTenderNo)) + ": the " +
                            std::string(kTenderMap[AIndex].TenderName) + " value \"" + ValueText(value) +
                            "\" is not a number");
  return number;
}

int32_t TenderInteger(const TRow& ARow, int32_t AIndex) {
  const double number = TenderNumber(ARow, AIndex);
  // 2.0 passes as 2, while 2.5 or 3e10 throws the whole-number error.
  if (number != std::trunc(number) || number < std::numeric_limits<int32_t>::min() ||
      number > std::numeric_limits<int32_t>::max())
    throw ETenderValueError("Tender " + ValueText(ARow.Values(tvTenderNo)) + ": the " +
                            std::string(kTenderMap[AIndex].TenderName) + " value \"" +
                            ValueText(ARow.Values(AIndex)) + "\" is not a whole number");
  return static_cast<int32_t>(number);
}

// A date of a tender row in one of the fixed date forms; 0 when it is none.
common::TDateTime TenderDate(const Variant& AValue) {
  // Dates and floats are taken directly as date numbers. Text tries the ISO form first, then the
  // general conversion, and gives 0 when neither reads it. Any other type gives 0.
  if (AValue.IsDate() || AValue.IsFloat()) return AValue.FloatValue();
  if (AValue.IsText()) {
    common::TDateTime date = 0;
    const std::string text = common::Trim(AValue.TextValue());
    if (common::TryReadIsoDate(text, date)) return date;
    return common::VariantToDateTimeDef(Variant(text), 0);
  }
  return 0;
}

}  // namespace

const TTenderFieldMapArray& TenderFieldMap(TTenderMode AMode) {
  // Each view is built once, on the first call; any mode other than tmPrintableTender gets the
  // tender view.
  static const TTenderFieldMapArray tender = BuildMap(false);
  static const TTenderFieldMapArray printable = BuildMap(true);
  return AMode == TTenderMode::tmPrintableTender ? printable : tender;
}

// ---- TTenderRow ----

TTenderValueDomain TenderValueDomain(int32_t AIndex) {
  // The store's tender property each value is read from (ReadFromRecord); a
  // value read from one of several takes the narrowest, which each of them keeps.
  static constexpr std::pair<int32_t, const char*> kProperties[] = {
      {tvTenderType, "TenderType"},          {tvAmt, "Amount"},
      {tvManualName, "Desc"},                {tvManualRemark, "Info"},
      {tvCurrencyName, "FCName"},            {tvAuth, "AuthorizationNum"},
      {tvChargeDiscDays, "DiscountDays"},    {tvChargeDiscPerc, "DiscountPercent"},
      {tvChargeNetDays, "NetDays"},          {tvChkDL, "DriverLicenseNumber"},
      {tvChkDOBDate, "DateOfBirth"},         {tvChkLastName, "CustomerName"},
      {tvChkStateCode, "StateCode"},         {tvCrdExpMonth, "ExpMonth"},
      {tvCrdExpYear, "ExpYear"},             {tvCrdType, "CardType"},
      {tvDocNo, "CheckNumber"},              {tvDocNo, "CardNumber"},
      {tvDocNo, "GiftNumber"},               {tvPmtDate, "StartingDate"},
      {tvTenderNo, "TenderNo"},              {tvGiven, "Amount"},
      {tvTaken, "Amount"},
  };
  TTenderValueDomain domain;
  // tvDocNo matches CheckNumber, CardNumber and GiftNumber; if their text sizes were 20, 30 and
  // 25, the result would be 20, which all three can hold. BaseDomain comes from the last matching
  // property, and an index with no entry keeps the default domain.
  for (const auto& [index, name] : kProperties) {
    if (index != AIndex) continue;
    for (const rda2::store::TenderProperty& property : rda2::store::TenderProperties()) {
      if (std::string_view(property.name) != name) continue;
      domain.BaseDomain = static_cast<int32_t>(property.domain);
      if (property.domain == rda2::RdaDomain::Text)
        domain.Size = domain.Size == 0 ? property.size : std::min(domain.Size, property.size);
    }
  }
  return domain;
}

namespace {

// What a stored tender keeps besides what every tender keeps, by the store's
// tender type: the values ReadFromRecord reads back for it.
struct TKeptByType {
  int32_t RdaType;
  std::vector<int32_t> Values;
};
const std::vector<TKeptByType>& KeptByType() {
  // Keyed by the store's type, not the local code; TenderTypesKeeping converts each local code
  // with TenderTypeToRda before matching.
  static const std::vector<TKeptByType> kept = {
      {1, {tvDocNo, tvChkLastName, tvChkStateCode, tvChkDL, tvChkDOBDate}},
      {2, {tvDocNo, tvCrdExpMonth, tvCrdExpYear, tvAuth}},
      {10, {tvDocNo, tvCrdExpMonth, tvCrdExpYear, tvAuth}},
      {11, {tvDocNo, tvCrdExpMonth, tvCrdExpYear, tvAuth}},
      {4, {tvChargeNetDays, tvChargeDiscDays, tvChargeDiscPerc}},
      {8, {tvPmtDate}},
      {9, {tvDocNo}},
      {12, {tvCurrencyName}},
  };
  return kept;
}

}  // namespace

std::vector<int32_t> KeptTenderTypes() {
  std::vector<int32_t> codes;
  // A code is kept only when converting it to the store's type and back gives the same code; a
  // code that comes back as another is left out.
  for (int32_t code = 0; code <= 12; ++code)
    if (TenderTypeFromRda(TenderTypeToRda(code)) == code) codes.push_back(code);
  return codes;
}

std::vector<int32_t> TenderTypesKeeping(int32_t AIndex) {
  // Type, amount, description, remark and number are kept by every stored tender, so every kept
  // type is returned for them.
  switch (AIndex) {
    case tvTenderType:
    case tvAmt:
    case tvManualName:
    case tvManualRemark:
    case tvTenderNo:
      return KeptTenderTypes();
    default:
      break;
  }
  std::vector<int32_t> codes;
  // Otherwise, a code counts when its store type is listed in KeptByType with this value. For
  // example, tvPmtDate gives the codes whose store type is 8.
  for (const int32_t code : KeptTenderTypes())
    for (const TKeptByType& kept : KeptByType())
      if (kept.RdaType == TenderTypeToRda(code) &&
          std::find(kept.Values.begin(), kept.Values.end(), AIndex) != kept.Values.end())
        codes.push_back(code);
  return codes;
}

void TTenderRow::ReadFromRecord(const std::shared_ptr<rda2::IRdaDispatch>& ARecord) {
  // A null record leaves the row as it was.
  if (!ARecord) return;
  TRdaTenderObject tender(*ARecord);
  const int32_t t = tender.TenderType();
  std::string name;
  TenderTypeName(t, name);
  // The type is kept as the local code, while its name comes from the store's type.
  Values(tvTenderType) = Variant(TenderTypeFromRda(t));
  Values(tvTenderName) = Variant(name);
  const Variant amount = tender.Amount();
  Values(tvAmt) = amount;
  Values(tvManualName) = tender.Get("Desc");
  Values(tvManualRemark) = tender.Get("Info");
  // A read-back tender counts as all taken and nothing given: Taken repeats the amount and Given
  // is currency 0.
  Values(tvTaken) = amount;
  Values(tvGiven) = Variant::Float(VarType::Currency, 0);
  // The number is set only when the server has the property and it holds a value; otherwise the
  // row keeps its own number.
  if (std::optional<Variant> number = tender.Number(); number && !number->IsNullOrEmpty())
    Values(tvTenderNo) = *number;
  // Each store type adds its own properties; a type not listed keeps only the common values above.
  switch (t) {
    case 1:
      Values(tvDocNo) = tender.Get("CheckNumber");
      Values(tvChkLastName) = tender.Get("CustomerName");
      Values(tvChkStateCode) = tender.Get("StateCode");
      Values(tvChkDL) = tender.Get("DriverLicenseNumber");
      Values(tvChkDOBDate) = tender.Get("DateOfBirth");
      break;
    case 2:
    case 10:
    case 11:
      Values(tvCrdType) = tender.Get("CardType");
      Values(tvDocNo) = tender.Get("CardNumber");
      Values(tvCrdExpMonth) = tender.Get("ExpMonth");
      Values(tvCrdExpYear) = tender.Get("ExpYear");
      Values(tvAuth) = tender.Get("AuthorizationNum");
      break;
    case 4:
      Values(tvChargeNetDays) = tender.Get("NetDays");
      Values(tvChargeDiscDays) = tender.Get("DiscountDays");
      Values(tvChargeDiscPerc) = tender.Get("DiscountPercent");
      break;
    case 8:
      Values(tvPmtDate) = tender.Get("StartingDate");
      break;
    case 9:
      Values(tvDocNo) = tender.Get("GiftNumber");
      break;
    case 12:
      Values(tvCurrencyName) = tender.Get("FCName");
      break;
    default:
      break;
  }
}

void TTenderRow::WriteToDatabase(rda2::IRdaTender& ATenderInterface, TInvoiceDAO* AInvoiceDAO) const {
  // Type and amount are converted, and may throw ETenderValueError, before AddTender is called, so
  // a row with a bad type or amount adds no tender.
  const int32_t r = TenderTypeToRda(TenderInteger(*this, tvTenderType));
  const double amount = TenderNumber(*this, tvAmt);
  const std::shared_ptr<rda2::IRdaDispatch> added = ATenderInterface.AddTender(r);
  if (!added) throw EV8DAOException("RDA2 added no tender");
  TRdaTenderObject tender(*added);
  auto text = [this](int32_t AIndex) { return ValueText(Values(AIndex)); };
  tender.SetAmount(amount);
  // SetNumber does nothing for an empty number, which leaves the new tender's number untouched.
  tender.SetNumber(Values(tvTenderNo));
  tender.SetText("Desc", text(tvManualName));
  tender.SetText("Info", text(tvManualRemark));
  // The switch is on the store's type r, the same codes ReadFromRecord reads by.
  switch (r) {
    case 1:
      tender.SetText("CheckNumber", text(tvDocNo));
      tender.SetText("CustomerName", text(tvChkLastName));
      tender.SetText("StateCode", text(tvChkStateCode));
      tender.SetText("DriverLicenseNumber", text(tvChkDL));
      // A check without a date of birth keeps none (not the zero date).
      if (!common::Trim(text(tvChkDOBDate)).empty()) tender.SetDate("DateOfBirth", TenderDate(Values(tvChkDOBDate)));
      break;
    case 2:
    case 10:
    case 11: {
      std::string cardName;
      const Variant& card = Values(tvCrdType);
      int32_t index = -1;
      // The card type is taken as a list index from 0 to 6 into the preferences' credit card
      // names. Text that is no such index, or a missing invoice, wrapper or preferences, writes an
      // empty name.
      if (!card.IsNullOrEmpty() && common::TryParseInt32(common::Trim(text(tvCrdType)), index) &&
          index >= 0 && index <= 6 && AInvoiceDAO && AInvoiceDAO->DBWrapper() &&
          AInvoiceDAO->DBWrapper()->Preferences())
        cardName =
            AInvoiceDAO->DBWrapper()->Preferences()->Setup1.CreditCardNames(static_cast<size_t>(index));
      tender.SetText("CardType", cardName);
      tender.SetText("CardNumber", text(tvDocNo));
      // Expiry month and year must be whole numbers; Null gives 0.
      tender.SetInteger("ExpMonth", TenderInteger(*this, tvCrdExpMonth));
      tender.SetInteger("ExpYear", TenderInteger(*this, tvCrdExpYear));
      tender.SetText("AuthorizationNum", text(tvAuth));
      break;
    }
    case 4:
      tender.SetInteger("NetDays", TenderInteger(*this, tvChargeNetDays));
      tender.SetInteger("DiscountDays", TenderInteger(*this, tvChargeDiscDays));
      tender.SetFloat("DiscountPercent", TenderNumber(*this, tvChargeDiscPerc));
      break;
    case 8:
      // The payment date is written as the row's text, not converted through TenderDate.
      tender.SetText("StartingDate", text(tvPmtDate));
      break;
    case 9:
      tender.SetText("GiftNumber", text(tvDocNo));
      break;
    case 12:
      tender.SetText("FCName", text(tvCurrencyName));
      break;
    default:
      break;
  }
}

// ---- TTenderDAO ----

TTenderDAO::TTenderDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                       TTarvexAbstractDataAccessObject* AParent)
    : TTarvexV8CollectionDAO(AKey, nullptr, ADatasetID, AAdapter, AParent),
      FFieldMap(&TenderFieldMap(TTenderMode::tmPrintableTender)) {}

// nullptr when the parent is not an invoice object.
TInvoiceDAO* TTenderDAO::Invoice() const {
  return dynamic_cast<TInvoiceDAO*>(TTarvexAbstractDataAccessObject::Parent());
}

void TTenderDAO::SetParent(TTarvexAbstractDataAccessObject* Value) {
  // The base parent is set even when the new parent has no table; the tender interface and
  // collection are then left as they were.
  TTarvexV8CollectionDAO::SetParent(Value);
  auto* parent = dynamic_cast<TTarvexV8DataAccessObject*>(Value);
  if (!parent || !parent->Table()) return;
  // The document is taken from the parent itself, else from its table. With neither, the interface
  // stays unchanged. A document without a tender interface leaves the collection null.
  RunOnConnectionThread("SetParent", [&] {
    std::shared_ptr<rda2::IRdaDocument> document = parent->Document();
    if (!document) document = parent->Table()->Document();
    if (!document) return;
    FTenderInterface = document->Tender();
    FCollection = FTenderInterface ? FTenderInterface->Tenders() : nullptr;
  });
}

void TTenderDAO::SetTenderMode(TTenderMode Value) {
  if (Value == FTenderMode) return;
  FTenderMode = Value;
  // Any mode other than tmTender uses the printable view.
  FFieldMap = &TenderFieldMap(Value == TTenderMode::tmTender ? TTenderMode::tmTender
                                                             : TTenderMode::tmPrintableTender);
  // Attributes already built are renamed in place, up to the shorter of the two lists, so
  // switching mode needs no rebuild.
  if (!FAttributes) return;
  for (int32_t i = 0; i < FAttributes->Count() && i < static_cast<int32_t>(FFieldMap->size()); ++i) {
    const TFieldToAttributeMapRecord& row = (*FFieldMap)[static_cast<size_t>(i)];
    FAttributes->SetName(i, std::string(row.V9Name));
    FAttributes->Items(i)->V9Name = std::string(row.V9Name);
    FAttributes->Items(i)->Alias = std::string(row.Alias);
  }
}

void TTenderDAO::GetAttributeNameList(std::vector<std::string>& AStringList) {
  AStringList.clear();
  // Names follow the current mode's view.
  for (const TFieldToAttributeMapRecord& row : *FFieldMap) AStringList.emplace_back(row.V9Name);
}

void TTenderDAO::GetAttributeAliasList(std::vector<std::string>& AStringList) {
  AStringList.clear();
  // Aliases always come from the tender view, whatever the mode.
  for (const TFieldToAttributeMapRecord& row : TenderFieldMap(TTenderMode::tmTender))
    AStringList.emplace_back(row.Alias);
}

void TTenderDAO::GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                                        TAttributeProperties& AProps) {
  TTarvexV8CollectionDAO::GetAttributeProperties(AName, AAlias, AProps);
  const int32_t index = FAttributes ? FAttributes->Count() : 0;
  // Here the FieldID is the value's index, its LocalID, not the id that GetAttributeIDList reports
  // for it.
  if (index >= 0 && index < static_cast<int32_t>(std::size(kTenderMap))) AProps.FieldID = index;
}

std::vector<int32_t> TTenderDAO::GetAttributeIDList() {
  // The ids are reported in attribute order; for example, attribute 2 (MANUAL_NAME) reports 5.
  return std::vector<int32_t>(std::begin(kAttributeIDs), std::end(kAttributeIDs));
}

int32_t TTenderDAO::ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) {
  // A name that IsTenderAttributeName rejects gives -1 before any match is tried.
  if (!IsTenderAttributeName(AScriptAttributeName)) return -1;
  const std::string name = common::Trim(AScriptAttributeName);
  // The trimmed name is matched only against the tender-view names, and the value's index is
  // returned; for example, "AMT" gives 1.
  for (const TFieldToAttributeMapRecord& row : TenderFieldMap(TTenderMode::tmTender))
    if (common::SameText(row.V9Name, name)) return row.LocalID;
  return -1;
}

TCollectionRowClass TTenderDAO::CollectionRowClass() const {
  // Rows are made as TTenderRow, which Write relies on when it casts each row.
  return CollectionRowClassOf<TTenderRow>();
}

int32_t TTenderDAO::NextTenderNo() const {
  int32_t highest = 0;
  for (int32_t i = 0; i < RowCount(); ++i) {
    const Variant& number = FRowTable->Rows().Items(i)->Values(tvTenderNo);
    // A number that does not convert counts as 0. With numbers 1 and 2 the next is 3, and the
    // result stops at the largest int32 instead of overflowing.
    highest = std::max(highest, common::VariantToIntDef(number, 0));
  }
  return highest == std::numeric_limits<int32_t>::max() ? highest : highest + 1;
}

const TRow& TTenderDAO::TenderRow(int32_t APos) const {
  // A null row table counts as having no rows.
  if (!FRowTable || APos < 0 || APos >= RowCount())
    throw EListError("List index out of bounds (" + std::to_string(APos) + ")");
  return *FRowTable->Rows().Items(APos);
}

bool TTenderDAO::SetAttributesToDefaultValues() {
  TTarvexV8CollectionDAO::SetAttributesToDefaultValues();
  if (!FRow) return true;
  // Each value first takes its "null" value. AMT is then made currency 0 instead of int 0, and
  // TENDER_NO the next free number.
  for (int32_t i = 0; i < FRow->Count() && i < static_cast<int32_t>(std::size(kTenderMap)); ++i)
    FRow->Values(i) = EmptyValue(i);
  FRow->Values(tvAmt) = Variant::Float(VarType::Currency, 0);
  FRow->Values(tvTenderNo) = Variant(NextTenderNo());
  return true;
}

void TTenderDAO::SetRowValue(int32_t AAttributeIndex, const Variant& AValue) {
  // A file being read back keeps the numbers its tenders had.
  if (AAttributeIndex == tvTenderNo && !GetState().Contains(TState::dosLoading)) return;
  // The text "null" becomes int 0 for AMT and "Cash" for TENDER_NAME.
  const Variant value =
      AValue.IsText() && AValue.TextValue() == "null" ? EmptyValue(AAttributeIndex) : AValue;
  // Reading a row from a cache file: the row inserted for it is the one being read.
  if (FRow && GetState().Contains(TState::dosLoading)) {
    // While loading with a row, the value goes straight to the cached-DAO level, past the
    // collection level's SetRowValue.
    TTarvexV8CachedDAO::SetRowValue(AAttributeIndex, value);
    return;
  }
  TTarvexV8CollectionDAO::SetRowValue(AAttributeIndex, value);
}

void TTenderDAO::ClearCache() {
  // The invoice forgets its held file before the list is cleared.
  if (TInvoiceDAO* invoice = Invoice()) invoice->ForgetHeldFile();
  TTarvexV8CollectionDAO::ClearCache();
}

void TTenderDAO::Store() {
  // Storing while a file is read back keeps the invoice's held file; any other store forgets it.
  if (TInvoiceDAO* invoice = Invoice(); invoice && !GetState().Contains(TState::dosLoading))
    invoice->ForgetHeldFile();
  TTarvexV8CollectionDAO::Store();
}

bool TTenderDAO::Open() {
  try {
    // The parent is set again so that the tender interface is looked up from the current parent
    // before the list is opened.
    SetParent(TTarvexAbstractDataAccessObject::Parent());
    OpenDocumentList(*this, Invoice());
    return true;
  } catch (const std::exception& e) {
    documents::RecordOpenFailure(FRdaDBWrapper, e);
    // Failures are recorded on the wrapper and become the object's error with code 0.
    SetObjectError(0, e.what());
    return false;
  }
}

bool TTenderDAO::Post(bool APostChildren) {
  // A refused tender is cancelled and its refusal becomes the object's error.
  if (std::optional<TLineRefusal> refusal = LineRefusal(Invoice(), FAttributes.get(), FRow)) {
    Cancel();
    SetObjectError(refusal->Code, refusal->Message);
    return false;
  }
  return TTarvexV8CollectionDAO::Post(APostChildren);
}

bool TTenderDAO::Delete() {
  // Only the invoice-level check applies to a delete.
  if (std::optional<TLineRefusal> refusal = LineRefusal(Invoice(), nullptr, nullptr)) {
    SetObjectError(refusal->Code, refusal->Message);
    return false;
  }
  return TTarvexV8CollectionDAO::Delete();
}

void TTenderDAO::Read() {
  RunOnConnectionThread("Read", [this] {
    // The collection is fetched again from the tender interface on the connection thread before
    // the base reads it; without an interface the old collection stays.
    if (FTenderInterface) FCollection = FTenderInterface->Tenders();
  });
  TTarvexV8CollectionDAO::Read();
}

void TTenderDAO::Write() {
  RunOnConnectionThread("Write", [this] {
    // Without an interface the parent is set once more; if that still finds none, the write
    // throws.
    if (!FTenderInterface) SetParent(TTarvexAbstractDataAccessObject::Parent());
    if (!FTenderInterface) throw EV8DAOException("The tenders have no invoice document to go to");
    TInvoiceDAO* invoice = Invoice();
    // Walks the rows from First to Eof, leaving the cursor at Eof. Each TTenderRow adds one tender
    // to the document, and rows of any other class are skipped.
    for (First(); !Eof(); Next())
      if (const auto* row = dynamic_cast<const TTenderRow*>(Row()))
        row->WriteToDatabase(*FTenderInterface, invoice);
  });
}

}  // namespace tarvex::dataaccess

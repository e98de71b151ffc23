// The device configuration that a client device loads after its log-in, and
// the two invoice operations of the Retail Pro 8 command set.
#include "script/v8_script_language.h"

#include "common/logging.h"
#include "dataaccess/bo_type_maps.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/rda_db_wrapper.h"
#include "dataaccess/rpro_settings.h"
#include "script/command_exceptions.h"
#include "script/command_settings.h"
#include "script/parser.h"
#include "script/result_codes.h"
#include "script/v8_output_commands.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::script {

namespace {

using tarvex::dataaccess::TInvoiceDAO;
using tarvex::dataaccess::TRProSettings;

// The permissions every device is given, as ranges of permission numbers in ascending order.
struct TPermissionRange {
  int32_t First;
  int32_t Last;
};
// clang-format off
constexpr TPermissionRange kPermissionRanges[] = {
    {17, 17},
    {19, 31},
    {161, 161},
    {178, 178},
    {213, 214},
    {236, 236},
    {241, 241},
    {249, 249},
    {282, 285},
    {287, 303},
    {306, 310},
    {312, 319},
    {321, 321},
    {330, 463},
    {470, 470},
    {479, 480},
    {483, 484},
    {493, 493},
    {495, 495},
    {509, 509},
    {525, 525},
    {529, 541},
    {555, 555},
    {567, 567},
    {572, 572},
    {595, 598},
    {616, 616},
    {631, 631},
    {633, 633},
    {655, 657},
    {668, 669},
    {680, 685},
    {711, 711},
    {718, 719},
    {726, 732},
    {744, 746},
    {755, 770},
};
// clang-format on

// The sixteen device preferences, each written as it stands.
constexpr std::string_view kPreferenceTexts[] = {
    "  UseQtyPricing=\"1\" ",
    "  UseCustomerPriceLevel=\"1\" ",
    "  SeasonalPricing=\"1\" ",
    "  MarginCost=\"1\" ",
    "  PromptZeroPrice=\"1\" ",
    "  BringOrigPrice=\"1\" ",
    "  FrwdQtyPricing=\"1\" ",
    "  AccumDiscount=\"1\" ",
    "  SuggestStoreCredit=\"1\" ",
    "  UsePriceBasedStores=\"1\" ",
    "  DefaultPriceLevel=\"1\" ",
    "  UserMaxDiscPerc=\"100\" ",
    "  MaxDiscAllowedForNewItems=\"100\" ",
    "  MaxAccumDiscAllowedForNewItems=\"100\" ",
    "  SpreadAsGlobalDiscount=\"1\" ",
    "  DefaultDiscType=\"1\" ",
};

// The tender requirements by tender type, letter for letter (the double blanks included).
// clang-format off
constexpr std::string_view kTenderRequirements[] = {
    R"(<TENDERREQ tendertype="0"  custreqflds="0" invcreqtender="1" invcreqflds="0"  invcreqchange="1" soreqtender="1" soreqchange="1" soreqflds="1" returninvctender="1" />)",
    R"(<TENDERREQ tendertype="1"  custreqflds="0" invcreqtender="1" invcreqflds="1"  invcreqchange="0" soreqtender="1" soreqchange="0" soreqflds="1" returninvctender="0" />)",
    R"(<TENDERREQ tendertype="2"  custreqflds="0" invcreqtender="1" invcreqflds="13" invcreqchange="1" soreqtender="1" soreqchange="0" soreqflds="1" returninvctender="1" />)",
    R"(<TENDERREQ tendertype="5"  custreqflds="0" invcreqtender="1" invcreqflds="0"  invcreqchange="1" soreqtender="1" soreqchange="1" soreqflds="1" returninvctender="1" />)",
    R"(<TENDERREQ tendertype="7"  custreqflds="0" invcreqtender="1" invcreqflds="0"  invcreqchange="0" soreqtender="1" soreqchange="0" soreqflds="1" returninvctender="0" />)",
    R"(<TENDERREQ tendertype="10" custreqflds="0" invcreqtender="1" invcreqflds="3"  invcreqchange="1" soreqtender="1" soreqchange="0" soreqflds="1" returninvctender="1" />)",
    R"(<TENDERREQ tendertype="11" custreqflds="0" invcreqtender="1" invcreqflds="6"  invcreqchange="0" soreqtender="1" soreqchange="0" soreqflds="1" returninvctender="0" />)",
};
// clang-format on

constexpr std::string_view kSubsidiary =
    R"(<SUBSIDIARY CountryID="0" LanguageID="0" SbsName="" CurrencyID="0" ActivePriceLevel="1" />)";
constexpr std::string_view kSwitches =
    R"(<SWITCHES CUSTNOADDRLIST="Y" CUSTNOPHONELIST="Y" CUSTNOEMAILLIST="Y" CUSTNOHISTLIST="Y" )"
    R"(CUSTNOSOLIST="Y" INVNLISTUSESCRIPT="Y" INVCLISTUSESCRIPT="Y" INVCFILTERSINGLEMONTH="Y" )"
    R"(LOCATEINVCBYNUM="Y" PULLINVCVALUESBEFOREPOST="N" PHYSINVNSUPPORTED="N" MULTISTOREINVN="N" )"
    R"(DISCOUNTREASONS="N" ITEMREASONS="N" />)";

// The setup1.dat name tables hold eight names each.
constexpr size_t kSetup1Names = 8;

// A value from the Retail Pro settings inside an attribute: a store called
// "Smith & Sons" must not break the document.
std::string Attr(std::string_view AValue) {
  return XMLRecordAttribute(AValue);
}

// Fixed-point with four decimals in the C locale: devices read "." whatever the server's locale.
std::string Fixed4(double AValue) {
  // Room for the largest double written out in full.
  char buffer[400];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, AValue, std::chars_format::fixed, 4);
  if (error != std::errc()) return "0.0000";
  return std::string(buffer, end);
}

const char* BoolText(bool AValue) {
  return AValue ? "TRUE" : "FALSE";
}

const std::string& PermissionsElement() {
  static const std::string element = [] {
    std::string text = "<PERMISSIONS perms=\"";
    for (const TPermissionRange& range : kPermissionRanges)
      for (int32_t p = range.First; p <= range.Last; ++p) text += std::to_string(p) + ":1,0;";
    return text + "\"/>";
  }();
  return element;
}

// A name table of setup1.dat as elements: the non-empty names, numbered from 1 by position.
template <class TNameAt>
void AppendNames(std::string& AText, TNameAt ANameAt, std::string_view AElement, std::string_view AIdAttr,
                 std::string_view ANameAttr) {
  for (size_t k = 0; k < kSetup1Names; ++k) {
    const std::string name = ANameAt(k);
    if (name.empty()) continue;
    AText += "<" + std::string(AElement) + " " + std::string(AIdAttr) + "=\"" + std::to_string(k + 1) +
             "\" " + std::string(ANameAttr) + "=\"" + Attr(name) + "\" />";
  }
}

// The elements that describe the Retail Pro installation, PREFS to STORE.
void AppendSettingsElements(std::string& AText, const TRProSettings& ASettings) {
  AText += "<PREFS ";
  for (std::string_view text : kPreferenceTexts) AText += text;
  AText += "/>";

  AText += "<TENDERREQS>";
  for (std::string_view text : kTenderRequirements) AText += text;
  AText += "</TENDERREQS>";

  AText += "<DISCREASONS>";
  AppendNames(
      AText, [&](size_t k) { return ASettings.Setup1.DiscReasonNames(k); }, "DISCREASON", "id", "name");
  AText += "</DISCREASONS>";
  AText += "<DOCREASONS></DOCREASONS>";
  AText += "<ITEMREASONS></ITEMREASONS>";

  AText += "<FEETYPES>";
  int32_t position = 0;
  for (const auto& fee : ASettings.Company.POSSettings.FeeSettings) {
    const std::string type = fee->FeeType == "SHIPPING" ? "9" : std::to_string(position);
    AText += "<FEETYPE feetype=\"" + type + "\" feename=\"" + Attr(fee->Name) + "\" taxperc=\"" +
             Fixed4(fee->TaxPercent) + "\" taxincl=\"" + BoolText(fee->TaxIncluded) + "\" feeclass=\"" +
             std::to_string(fee->FeeClass) + "\" taxexemptflag=\"0\" custreq=\"" +
             BoolText(fee->RequiresCustomer) + "\" />";
    ++position;
  }
  AText += "</FEETYPES>";

  AText += "<CREDITCARDTYPES>";
  AppendNames(
      AText, [&](size_t k) { return ASettings.Setup1.CreditCardNames(k); }, "CREDITCARDTYPE", "cardtype",
      "cardname");
  AText += "</CREDITCARDTYPES>";

  AText += kSubsidiary;

  const auto& international = ASettings.Company.InternationalSettings;
  AText += "<CURRENCIES>";
  AText += "<CURRENCY CurrencyID=\"1\" CurrencyName=\"" + Attr(international.BaseCurrency) +
           "\" Rounding=\"0.01\" Decimals=\"2\" TakeRate=\"1\" GiveRate=\"1\" />";
  int32_t currencyID = 2;
  for (const auto& rate : international.ExchangeRateSettings) {
    AText += "<CURRENCY CurrencyID=\"" + std::to_string(currencyID++) + "\" CurrencyName=\"" +
             Attr(rate->Name) + "\" Rounding=\"0.01\" Decimals=\"2\" TakeRate=\"" + Fixed4(rate->Take) +
             "\" GiveRate=\"" + Fixed4(rate->Give) + "\" />";
  }
  AText += "</CURRENCIES>";

  AText += "<EMPLOYEES/>";

  // A station whose store is not in the list is shown as store "1" without names.
  static const tarvex::dataaccess::TStoreSettings kNoStore{0, "1", "", "", ""};
  const auto& stores = ASettings.Company.StoreAndRegionSettings;
  const auto* found = stores.Stores.StoreByNumber(stores.StoreNumber);
  const auto& store = found ? *found : kNoStore;
  AText += "<STORE StoreCode=\"" + Attr(store.Code) + "\" PriceLevel=\"1\" StoreName=\"" + Attr(store.Name) +
           "\" TaxAreaID=\"\" Address1=\"" + Attr(store.Addr1) + "\" Address2=\"" + Attr(store.Addr2) +
           "\" Address3=\"\" Address4=\"\" Address5=\"\" Zip=\"\" Phone1=\"\" Phone2=\"\" FiscalCode=\"\" "
           "CalendarID=\"\" Active=\"1\" UDF1Value=\"\" UDF2Value=\"\" UDF3Value=\"\" UDF4Value=\"\" "
           "UseStoreCurrency=\"1\" BasePriceLevel=\"1\" />";
}

}  // namespace

std::string TTarvexV8ScrLang::Process_GetDeviceConfiguration(const std::string& AArgs) {
  // The USER element names the session's employee: without a session there
  // is no configuration to give, and the host answers with an error.
  const IScriptSession* session = Authentication();
  if (!session) throw ETarvexInternalScriptError("No login session for GETDEVICECONFIGURATION");
  const TCommandSettings settings = CommandSettings();
  std::string extra = "<APPLICATION Component=\"1\" Version=\"" + Attr(settings.ApplicationVersion) +
                      "\" Schema=\"400\" Build=\"" + Attr(settings.ApplicationBuild) + "\" />";
  extra += "<USER EmployeeID=\"" + std::to_string(session->EmployeeID()) + "\" />";
  std::string withPermissions = extra;
  AddPermissions(extra, withPermissions);
  extra = std::move(withPermissions);

  try {
    const std::vector<std::string> params = ParseScriptParams(AArgs, -1, "Process_GetDeviceConfiguration");
    auto param = [&](size_t AIndex) { return AIndex < params.size() ? params[AIndex] : std::string(); };
    const std::string device = param(0);
    const std::string user = param(1);
    const std::string third = param(2);

    extra += PermissionsElement();
    if (!third.empty()) {
      const TRProSettings* preferences = FAdapter ? FAdapter->Preferences() : nullptr;
      if (!preferences) throw tarvex::common::Exception("The connection has no Retail Pro settings");
      AppendSettingsElements(extra, *preferences);
    }
    extra += kSwitches;

    std::string document;
    session->MarshallDeviceConfig(device, user, extra, document);
    return QuoteAnswer(document);
  } catch (const std::exception& e) {
    // The device gets an empty configuration; the log says why.
    tarvex::common::LogException(e, std::string(ClassName()) + ".Process_GetDeviceConfiguration");
    return QuoteAnswer("");
  }
}

namespace {

// The invoice a handle argument names; nullptr for any handle that names no
// object (a number without a slot included), for another object, and for an
// invoice object that holds no invoice (made, never inserted or located).
TInvoiceDAO* InvoiceOfHandle(TTarvexV8ScrLang& AProcessor, const std::string& AArgs) {
  TTarvexV8ScrLang::TDAO* dao = nullptr;
  try {
    dao = AProcessor.ResolveHandle(AArgs);
  } catch (const tarvex::dataaccess::ERangeError&) {
    return nullptr;
  }
  auto* invoice = dynamic_cast<TInvoiceDAO*>(dao);
  return invoice && invoice->Row() ? invoice : nullptr;
}

}  // namespace

std::string TTarvexV8ScrLang::Process_SpreadGlobalDiscount(const std::string& AArgs) {
  TInvoiceDAO* invoice = InvoiceOfHandle(*this, AArgs);
  if (!invoice) return QuoteAnswer(kRcInvalidBOHandle);
  invoice->SpreadGlobalDiscount();
  return QuoteAnswer(kRcSuccess);
}

std::string TTarvexV8ScrLang::Process_ForceCommit(const std::string& AArgs) {
  TInvoiceDAO* invoice = InvoiceOfHandle(*this, AArgs);
  if (!invoice) return QuoteAnswer(kRcInvalidBOHandle);
  // An invoice already in Retail Pro (a retry after a time-out) is not added again.
  invoice->ForceCommit();
  return QuoteAnswer(kRcSuccess);
}

}  // namespace tarvex::script

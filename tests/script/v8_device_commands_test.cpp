// GETDEVICECONFIGURATION on a settings fixture, and SPREADGLOBALDISCOUNT and
// FORCECOMMIT on the invoices of the seeded store.
#include "common/app_folders.h"
#include "common/ks_common.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/documents/ecm_export.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/rda2/setup1_layout.h"
#include "script/command_exceptions.h"
#include "script/command_settings.h"
#include "script/v8_script_language.h"
#include "tests/dataaccess/documents/support/documents_fixture.h"
#include "tests/script/v8_script_language_fixture.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::script::testing {
namespace {

namespace fs = std::filesystem;
using dataaccess::TInvoiceDAO;
using dataaccess::testing::DocumentsFixture;
using dataaccess::testing::TLogCapture;

// RPro/setup1.dat is read from the Retail folder under the program's drive:
// this binary's drive is a folder of its own, chosen before anything asks.
struct TDriveRoot {
  // Members are built before the constructor body, so the folder exists when its path is exported.
  // Overwrite 1 replaces any value already set. As a namespace-scope object this runs before main,
  // so before any test.
  TDriveRoot() { ::setenv("TARVEX_DRIVE_ROOT", Folder.Dir().c_str(), 1); }
  testsupport::TempFolder Folder{"tarvex_devcmd_drive"};
};
const TDriveRoot gDriveRoot;

// The session of a host: the server's document is stood in for by its frame.
class TFakeSession : public IScriptSession {
 public:
  bool TiePermissionsToRProUser() const override { return true; }
  int32_t EmployeeID() const override { return 4711; }
  void MarshallDeviceConfig(const std::string& ADevice, const std::string& AUsername,
                            const std::string& AAdditional, std::string& AResult) const override {
    // Each call is recorded as device|user, so tests can see which arguments reached the session;
    // an absent argument leaves its side empty.
    Calls.push_back(ADevice + "|" + AUsername);
    // The answer wraps the additional text in CONFIG after a fixed FORMAT element, and every
    // expected document starts with that same head.
    AResult = "<CONFIG><FORMAT version=\"1.2\"/>" + AAdditional + "</CONFIG>";
  }
  // Declared mutable because MarshallDeviceConfig is const.
  mutable std::vector<std::string> Calls;
};

// A session without a server configuration behind it.
class TBareSession : public IScriptSession {
 public:
  // Only the two permission queries are overridden; device configuration is left to the
  // interface's own version.
  bool TiePermissionsToRProUser() const override { return true; }
  int32_t EmployeeID() const override { return 1; }
};

// An invoice that counts its exports instead of making them.
class TCountingInvoice : public TInvoiceDAO {
 public:
  using TInvoiceDAO::TInvoiceDAO;
  // Counted, then the real commit with its ECM export.
  void CommitInvoice() override {
    // Counted before the real commit runs.
    ++Commits;
    TInvoiceDAO::CommitInvoice();
  }
  // Static and atomic, so it is shared by every instance the factory makes and outlives each
  // fixture; SetUp resets it.
  static inline std::atomic<int> Commits{0};
};

void PutShortString(std::string& ARecord, const rda2::setup1::StringTable& ATable, size_t AEntry,
                    std::string_view AText) {
  // Entries sit length+1 bytes apart: one length byte, then up to length characters. With offset
  // 100, length 20 and entry 2 the entry starts at 100 + 2 * 21 = 142.
  const size_t at = ATable.offset + AEntry * (ATable.length + 1);
  ARecord[at] = static_cast<char>(AText.size());
  // Only the text's own bytes are replaced; the rest of the entry keeps the record's zero fill.
  ARecord.replace(at + 1, AText.size(), AText);
}

// The permission numbers as they are listed for devices, written out one by one.
std::string PermissionList() {
  // Items are separated by ", " and a dash marks an inclusive range.
  const char* const ranges =
      "17, 19-31, 161, 178, 213-214, 236, 241, 249, 282-285, 287-303, 306-310, 312-319, 321, 330-463, 470, "
      "479-480, 483-484, 493, 495, 509, 525, 529-541, 555, 567, 572, 595-598, 616, 631, 633, 655-657, "
      "668-669, 680-685, 711, 718-719, 726-732, 744-746, 755-770";
  std::string list;
  std::string_view rest = ranges;
  while (!rest.empty()) {
    const size_t comma = rest.find(", ");
    const std::string item(rest.substr(0, comma));
    // The last item has no separator after it, which empties rest and ends the loop.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    const size_t dash = item.find('-');
    const int first = std::stoi(item.substr(0, dash));
    // A single number is a range of one: "17" gives first = last = 17, while "19-31" gives 13
    // numbers.
    const int last = dash == std::string::npos ? first : std::stoi(item.substr(dash + 1));
    // Each number becomes "p:1,0;", so "17" gives "17:1,0;".
    for (int p = first; p <= last; ++p) list += std::to_string(p) + ":1,0;";
  }
  return list;
}

// The employee matches FSession's EmployeeID 4711, and the version texts match those SetUp gives
// the command settings.
const char* const kApplicationAndUser =
    R"(<APPLICATION Component="1" Version="9.20" Schema="400" Build="764.001" />)"
    R"(<USER EmployeeID="4711" />)";
// The switches element that closes both the short and the full document.
const char* const kSwitches =
    R"(<SWITCHES CUSTNOADDRLIST="Y" CUSTNOPHONELIST="Y" CUSTNOEMAILLIST="Y" CUSTNOHISTLIST="Y" CUSTNOSOLIST="Y" )"
    R"(INVNLISTUSESCRIPT="Y" INVCLISTUSESCRIPT="Y" INVCFILTERSINGLEMONTH="Y" LOCATEINVCBYNUM="Y" )"
    R"(PULLINVCVALUESBEFOREPOST="N" PHYSINVNSUPPORTED="N" MULTISTOREINVN="N" DISCOUNTREASONS="N" ITEMREASONS="N" />)";

// The elements of the fixture's settings, PREFS to CURRENCIES/EMPLOYEES (the store follows).
const char* const kSettingsElements =
    R"(<PREFS   UseQtyPricing="1"   UseCustomerPriceLevel="1"   SeasonalPricing="1"   MarginCost="1" )"
    R"(  PromptZeroPrice="1"   BringOrigPrice="1"   FrwdQtyPricing="1"   AccumDiscount="1" )"
    R"(  SuggestStoreCredit="1"   UsePriceBasedStores="1"   DefaultPriceLevel="1"   UserMaxDiscPerc="100" )"
    R"(  MaxDiscAllowedForNewItems="100"   MaxAccumDiscAllowedForNewItems="100"   SpreadAsGlobalDiscount="1" )"
    R"(  DefaultDiscType="1" />)"
    R"(<TENDERREQS>)"
    R"(<TENDERREQ tendertype="0"  custreqflds="0" invcreqtender="1" invcreqflds="0"  invcreqchange="1" soreqtender="1" soreqchange="1" soreqflds="1" returninvctender="1" />)"
    R"(<TENDERREQ tendertype="1"  custreqflds="0" invcreqtender="1" invcreqflds="1"  invcreqchange="0" soreqtender="1" soreqchange="0" soreqflds="1" returninvctender="0" />)"
    R"(<TENDERREQ tendertype="2"  custreqflds="0" invcreqtender="1" invcreqflds="13" invcreqchange="1" soreqtender="1" soreqchange="0" soreqflds="1" returninvctender="1" />)"
    R"(<TENDERREQ tendertype="5"  custreqflds="0" invcreqtender="1" invcreqflds="0"  invcreqchange="1" soreqtender="1" soreqchange="1" soreqflds="1" returninvctender="1" />)"
    R"(<TENDERREQ tendertype="7"  custreqflds="0" invcreqtender="1" invcreqflds="0"  invcreqchange="0" soreqtender="1" soreqchange="0" soreqflds="1" returninvctender="0" />)"
    R"(<TENDERREQ tendertype="10" custreqflds="0" invcreqtender="1" invcreqflds="3"  invcreqchange="1" soreqtender="1" soreqchange="0" soreqflds="1" returninvctender="1" />)"
    R"(<TENDERREQ tendertype="11" custreqflds="0" invcreqtender="1" invcreqflds="6"  invcreqchange="0" soreqtender="1" soreqchange="0" soreqflds="1" returninvctender="0" />)"
    R"(</TENDERREQS>)"
    R"(<DISCREASONS><DISCREASON id="1" name="DAMAGE" /><DISCREASON id="3" name="EMPL" />)"
    R"(<DISCREASON id="4" name="A&amp;B" /><DISCREASON id="5" name="PROMO" /><DISCREASON id="7" name="MGR" />)"
    R"(<DISCREASON id="8" name="&lt;VIP&gt;" /></DISCREASONS>)"
    R"(<DOCREASONS></DOCREASONS><ITEMREASONS></ITEMREASONS>)"
    R"(<FEETYPES>)"
    R"(<FEETYPE feetype="0" feename="Gift Wrap" taxperc="8.2500" taxincl="FALSE" feeclass="1" taxexemptflag="0" custreq="FALSE" />)"
    R"(<FEETYPE feetype="1" feename="Delivery" taxperc="0.0000" taxincl="TRUE" feeclass="2" taxexemptflag="0" custreq="TRUE" />)"
    R"(<FEETYPE feetype="2" feename="&quot;Rush&quot; &amp; &lt;Go&gt;" taxperc="7.1250" taxincl="FALSE" feeclass="3" taxexemptflag="0" custreq="FALSE" />)"
    R"(<FEETYPE feetype="9" feename="Shipping" taxperc="8.2500" taxincl="FALSE" feeclass="0" taxexemptflag="0" custreq="TRUE" />)"
    R"(</FEETYPES>)"
    R"(<CREDITCARDTYPES><CREDITCARDTYPE cardtype="1" cardname="VISA" /><CREDITCARDTYPE cardtype="2" cardname="MC" />)"
    R"(<CREDITCARDTYPE cardtype="4" cardname="AMEX" /><CREDITCARDTYPE cardtype="7" cardname="JCB" /></CREDITCARDTYPES>)"
    R"(<SUBSIDIARY CountryID="0" LanguageID="0" SbsName="" CurrencyID="0" ActivePriceLevel="1" />)"
    R"(<CURRENCIES>)"
    R"(<CURRENCY CurrencyID="1" CurrencyName="USD" Rounding="0.01" Decimals="2" TakeRate="1" GiveRate="1" />)"
    R"(<CURRENCY CurrencyID="2" CurrencyName="CAD" Rounding="0.01" Decimals="2" TakeRate="1.3500" GiveRate="1.3700" />)"
    R"(<CURRENCY CurrencyID="3" CurrencyName="E&amp;U" Rounding="0.01" Decimals="2" TakeRate="0.9125" GiveRate="12.0000" />)"
    R"(</CURRENCIES>)"
    R"(<EMPLOYEES/>)";

// The store element expected when the station's store is in the list: names from EditPreferences,
// escaped for XML.
const char* const kFoundStore =
    R"(<STORE StoreCode="S02" PriceLevel="1" StoreName="Smith &amp; Sons &lt;East&gt;" TaxAreaID="" )"
    R"(Address1="12 &quot;Old&quot; Road" Address2="Springfield" Address3="" Address4="" Address5="" Zip="" )"
    R"(Phone1="" Phone2="" FiscalCode="" CalendarID="" Active="1" UDF1Value="" UDF2Value="" UDF3Value="" )"
    R"(UDF4Value="" UseStoreCurrency="1" BasePriceLevel="1" />)";
// The store element expected when the station's store is missing: code "1" and empty names.
const char* const kNoStore =
    R"(<STORE StoreCode="1" PriceLevel="1" StoreName="" TaxAreaID="" Address1="" Address2="" Address3="" )"
    R"(Address4="" Address5="" Zip="" Phone1="" Phone2="" FiscalCode="" CalendarID="" Active="1" UDF1Value="" )"
    R"(UDF2Value="" UDF3Value="" UDF4Value="" UseStoreCurrency="1" BasePriceLevel="1" />)";

// The seeded store with the settings fixture, the program's version texts, an
// invoice class that counts its exports, and a fake session.
class V8DeviceCommands : public DocumentsFixture {
 protected:
  void SetUp() override {
    // The file is written before the base SetUp, so it is in place before anything the base
    // fixture starts.
    WriteSetup1();
    DocumentsFixture::SetUp();
    TCommandSettings settings;
    settings.ApplicationVersion = "9.20";
    settings.ApplicationBuild = "764.001";
    // These versions reappear in the APPLICATION element of every expected document.
    SetCommandSettings(settings);
    // Registered first, the counting class stands for the invoices of the connection.
    auto factory = std::make_unique<dataaccess::TTarvexDAOFactory>();
    // CurrentInvoice reads the object registered under number 5.
    factory->RegisterDataAccessObject(5, dataaccess::DAOClass<TCountingInvoice>());
    dataaccess::RegisterTarvexV8DataAccessObjects(*factory);
    dataaccess::SetDAOFactory(std::move(factory));
    // Reset per test, since the static counter would otherwise carry counts from earlier tests.
    TCountingInvoice::Commits = 0;
    // The export writes to a proc-in folder of the test; no processor is there to start.
    dataaccess::ecm::SetECMSettingsSource([this] {
      return dataaccess::ecm::TECMSettings{FEcm.Dir(), FProcIn.Dir(), "", ""};
    });
    // Resets the file counter so each test's export numbering starts afresh.
    dataaccess::ecm::ResetECMFileCounter();
  }
  void TearDown() override {
    // The source is cleared first, since its lambda refers to this fixture's folders.
    dataaccess::ecm::SetECMSettingsSource(nullptr);
    SetCommandSettings(TCommandSettings{});
    DocumentsFixture::TearDown();
  }

  // The invoice files waiting in the proc-in folder.
  int ExportFiles() const {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(FProcIn.Dir()))
      files += entry.path().filename().string().starts_with("invoice");
    return files;
  }
  testsupport::TempFolder FEcm{"tarvex_devcmd_ecm"};
  testsupport::TempFolder FProcIn{"tarvex_devcmd_procin"};

  // Eight discount-reason names and eight card names, some empty.
  static void WriteSetup1() {
    // The record starts as all zeros, so any entry left unwritten has length byte 0.
    std::string record(rda2::setup1::kRecordSize, '\0');
    const char* const reasons[] = {"DAMAGE", "", "EMPL", "A&B", "PROMO", "", "MGR", "<VIP>"};
    const char* const cards[] = {"VISA", "MC", "", "AMEX", "", "", "JCB", ""};
    // Both tables get eight entries; an empty name writes only its zero length byte.
    for (size_t i = 0; i < 8; ++i) {
      PutShortString(record, rda2::setup1::kDiscReasonNames, i, reasons[i]);
      PutShortString(record, rda2::setup1::kCreditCardNames, i, cards[i]);
    }
    // RetailDir is read after gDriveRoot set the drive root, so the file lands in this binary's
    // own folder.
    const fs::path folder = fs::path(common::RetailDir()) / "RPro";
    fs::create_directories(folder);
    // Binary mode writes the zero bytes unchanged, and the temporary stream is closed at the end
    // of the statement.
    std::ofstream(folder / "setup1.dat", std::ios::binary) << record;
  }

  // Four fee settings with SHIPPING fourth, a base currency and two exchange
  // rates, and store 2 (with names that need escaping) as the station's store.
  void EditPreferences() override {
    pugi::xml_document doc = LoadPreferences();
    pugi::xml_node company = doc.child("PREFERENCES").child("COMPANY");
    pugi::xml_node fees = company.child("POINT_OF_SALE").child("POS_FEE_TYPES_AND_SHIPPING");
    while (fees.first_child()) fees.remove_child(fees.first_child());
    struct TFee {
      const char *Type, *Name, *Tax, *Included, *Class, *Customer;
    };
    for (const TFee& f :
         {TFee{"FEE1", "Gift Wrap", "8.25", "0", "1", "0"}, TFee{"FEE2", "Delivery", "0", "1", "2", "1"},
          TFee{"FEE3", "\"Rush\" & <Go>", "7.125", "0", "3", "0"},
          TFee{"SHIPPING", "Shipping", "8.25", "0", "0", "1"}}) {
      // Each fee becomes an element named by its type. The expected FEETYPES lists them as fee
      // types 0, 1, 2 and 9, with SHIPPING as 9.
      pugi::xml_node fee = fees.append_child(f.Type);
      fee.append_attribute("NAME") = f.Name;
      fee.append_attribute("TAX_PERCENT") = f.Tax;
      fee.append_attribute("TAX_INCLUDED") = f.Included;
      fee.append_attribute("CLASS") = f.Class;
      fee.append_attribute("REQ.CUST") = f.Customer;
    }
    pugi::xml_node currency = company.child("INTERNATIONAL").child("CURRENCY");
    // The second RATE is changed: its name needs escaping, and its give rate differs from its take
    // rate.
    pugi::xml_node euro = currency.child("RATE").next_sibling("RATE");
    euro.attribute("NAME") = "E&U";
    euro.attribute("TAKE") = "0.9125";
    euro.attribute("GIVE") = "12";
    // The station moves to store 2 before that store's names are set, and both changes are saved
    // together.
    SetStore(doc, 2);
    pugi::xml_node store =
        company.child("STORES_AND_REGIONS").find_child_by_attribute("STORE", "NUMBER", "2");
    store.attribute("NAME") = "Smith & Sons <East>";
    store.attribute("ADDR1") = "12 \"Old\" Road";
    store.attribute("ADDR2") = "Springfield";
    SavePreferences(doc);
  }
  static void SetStore(pugi::xml_document& ADoc, int ANumber) {
    // STORE_NUMBER picks the station's store. A number with no STORE element, such as 9, gives the
    // nameless store element.
    ADoc.child("PREFERENCES").child("COMPANY").child("STORES_AND_REGIONS").attribute("STORE_NUMBER") =
        ANumber;
  }

  std::unique_ptr<TTarvexV8ScrLang> NewProcessor(dataaccess::TRdaDBWrapper* AWrapper = nullptr) {
    // Without a wrapper the fixture's own connection is used. The fake session is attached so
    // commands needing a login find one.
    auto processor = std::make_unique<TTarvexV8ScrLang>(AWrapper ? AWrapper : FWrapper.get());
    processor->SetAuthentication(&FSession);
    return processor;
  }
  static void Run(TTarvexV8ScrLang& AProcessor, std::initializer_list<std::string_view> AStatements) {
    // A new script is set and opened on each call, with response code 200, so one processor can
    // run several scripts and keep its objects between them.
    AProcessor.SetScript(ScriptLines(AStatements));
    AProcessor.OpenScript();
    AProcessor.SetResponseCode(200);
    AProcessor.Execute(true);
  }
  static std::string Var(const TTarvexV8ScrLang& AProcessor, std::string_view AName) {
    // Values come back as stored, with their quotes still escaped.
    return AProcessor.ScriptVars().Value(AName);
  }
  // A variable's document as the hosts send it: without the backslashes before its quotes.
  static std::string Document(const TTarvexV8ScrLang& AProcessor, std::string_view AName) {
    return common::UnescapeQuotes(Var(AProcessor, AName));
  }

  // The log entries of configurations that failed, since the last look at the log.
  static std::vector<std::string> FailureEntries() {
    std::vector<std::string> entries;
    // Take empties the captured log, so each call sees only entries since the previous one;
    // entries of other kinds are dropped.
    for (std::string& message : TLogCapture::Instance().Take())
      if (message.find(" in TTarvexV8ScrLang.Process_GetDeviceConfiguration: ") != std::string::npos)
        entries.push_back(std::move(message));
    return entries;
  }

  TCountingInvoice& CurrentInvoice() { return DAO<TCountingInvoice>(5); }

  // Shared by every processor NewProcessor makes, so Calls gathers entries across all runs of one
  // test.
  TFakeSession FSession;
};

TEST_F(V8DeviceCommands, TheDocumentOfTheSettingsFixture) {
  const std::string head = "<CONFIG><FORMAT version=\"1.2\"/>";
  const std::string permissions = PermissionList();
  // The expanded list holds 262 numbers, each ending in a semicolon, 2082 characters in all.
  ASSERT_EQ(permissions.size(), 2082u);
  ASSERT_EQ(std::count(permissions.begin(), permissions.end(), ';'), 262);
  ASSERT_TRUE(permissions.starts_with("17:1,0;19:1,0;"));
  ASSERT_TRUE(permissions.ends_with("770:1,0;"));
  // Every configuration starts with the same head, application, user and permissions.
  const std::string common = head + kApplicationAndUser + "<PERMISSIONS perms=\"" + permissions + "\"/>";

  auto p = NewProcessor();
  // With two arguments or none, only the common part and the switches come back; a third argument
  // adds the settings and the store. The quoted device name keeps its blank.
  Run(*p,
      {"SET short = GetDeviceConfiguration( dev, user )",
       "SET full = GETDEVICECONFIGURATION( \"till 1\", anna, 1 )", "SET none = GetDeviceConfiguration( )"});
  ASSERT_EQ(p->ErrorMessage(), "");
  EXPECT_EQ(Document(*p, "SHORT"), common + kSwitches + "</CONFIG>");
  EXPECT_EQ(Document(*p, "FULL"), common + kSettingsElements + kFoundStore + kSwitches + "</CONFIG>");
  EXPECT_EQ(Document(*p, "NONE"), common + kSwitches + "</CONFIG>");
  // The third argument is not part of the record, only device and user; with no arguments both
  // sides are empty.
  EXPECT_EQ(FSession.Calls, (std::vector<std::string>{"dev|user", "till 1|anna", "|"}));
  // Within the script the quotes of the document are escaped, as in every answer.
  EXPECT_NE(Var(*p, "SHORT").find("<FORMAT version=\\\"1.2\\\"/>"), std::string::npos);

  // A standard reader takes the document and gets the settings' names back.
  pugi::xml_document doc;
  // The parse result converts to true only when parsing succeeds, so any unescaped character in
  // the document fails here.
  ASSERT_TRUE(doc.load_string(Document(*p, "FULL").c_str()));
  // The reader unescapes the attributes, so the names match those EditPreferences wrote.
  EXPECT_STREQ(doc.child("CONFIG").child("STORE").attribute("StoreName").value(), "Smith & Sons <East>");
  EXPECT_STREQ(doc.child("CONFIG")
                   .child("FEETYPES")
                   .find_child_by_attribute("feetype", "2")
                   .attribute("feename")
                   .value(),
               "\"Rush\" & <Go>");

  // A station whose store is not in the list gets the store element of store "1", without names.
  pugi::xml_document preferences = LoadPreferences();
  SetStore(preferences, 9);
  SavePreferences(preferences);
  // A new wrapper is opened after the save, so its settings come from the preferences with store
  // 9.
  auto other = FStore.NewWrapper();
  auto q = NewProcessor(other.get());
  // Any third argument, here x, asks for the full document.
  Run(*q, {"SET full = GetDeviceConfiguration( dev, user, x )"});
  ASSERT_EQ(q->ErrorMessage(), "");
  EXPECT_EQ(Document(*q, "FULL"), common + kSettingsElements + kNoStore + kSwitches + "</CONFIG>");
}

TEST_F(V8DeviceCommands, FailuresOfTheConfiguration) {
  // Without a session the run ends, and the host answers with the error.
  {
    auto p = NewProcessor();
    // This removes the session that NewProcessor attached.
    p->SetAuthentication(nullptr);
    try {
      Run(*p, {"SET doc = GetDeviceConfiguration( dev, user, 1 )", "SET after = \"ran\""});
      ADD_FAILURE() << "the run went on";
    } catch (const ETarvexInternalScriptError& e) {
      // The exception leaves Execute, so the second statement never runs and AFTER stays empty.
      EXPECT_STREQ(e.what(), "Error in script engine: No login session for GETDEVICECONFIGURATION");
    }
    EXPECT_EQ(Var(*p, "AFTER"), "");
  }
  // A connection that never logged in has no settings: the device gets an
  // empty configuration and the log one entry saying why. Without the third
  // argument no settings are needed.
  {
    // Opened directly with the default database user, bypassing the fixture's login.
    dataaccess::TRdaDBWrapper offline(FStore.Folder(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
    auto p = NewProcessor(&offline);
    // Earlier entries are discarded so only this run's failures are counted.
    TLogCapture::Instance().Take();
    Run(*p, {"SET doc = GetDeviceConfiguration( dev, user, 1 )",
             "SET short = GetDeviceConfiguration( dev, user )"});
    EXPECT_EQ(p->ErrorMessage(), "");
    // The failed call leaves its variable empty without ending the run, so the second statement
    // still runs.
    EXPECT_EQ(Var(*p, "DOC"), "");
    EXPECT_TRUE(Var(*p, "SHORT").starts_with("<CONFIG>")) << Var(*p, "SHORT");
    const std::vector<std::string> logged = FailureEntries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("The connection has no Retail Pro settings"), std::string::npos) << logged[0];
  }
  // A session without a server configuration behind it: the same.
  {
    TBareSession bare;
    auto p = NewProcessor();
    p->SetAuthentication(&bare);
    Run(*p, {"SET doc = GetDeviceConfiguration( dev, user )"});
    EXPECT_EQ(p->ErrorMessage(), "");
    EXPECT_EQ(Var(*p, "DOC"), "");
    // No Take is needed first, because the previous block's FailureEntries already emptied the
    // log.
    const std::vector<std::string> logged = FailureEntries();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("The session has no device configuration"), std::string::npos) << logged[0];
  }
}

TEST_F(V8DeviceCommands, TheInvoiceDiscountIsSpreadOverTheItemPrices) {
  auto p = NewProcessor();
  // Ten lines of quantity 1 at 20.00 give a subtotal of 200, and a discount amount of 10 is then
  // spread over them.
  Run(*p, {"SET inv = CreateBO( 8 )", "SET r = Open( inv )", "SET r = Insert( inv )",
           "SET items = GetReferenceBO( inv, \"Items\" )", "SET r = Open( items )", "SET n = 0",
           "WHILE n < 10 DO", "  SET r = Insert( items )", "  SET r = SetValue( items, \"Qty\", 1 )",
           "  SET r = SetValue( items, \"Price\", \"20.00\" )", "  SET r = Post( items )",
           "  SET n = IncValue( n )", "ENDWHILE", "SET before = GetValue( inv, \"Subtotal w/o tax\" )",
           "SET r = SetValue( inv, \"Discount Amount\", 10 )", "SET spread = SpreadGlobalDiscount( inv )"});
  ASSERT_EQ(p->ErrorMessage(), "");
  EXPECT_EQ(Var(*p, "BEFORE"), "200");
  EXPECT_EQ(Var(*p, "SPREAD"), "SUCCESS");
  TCountingInvoice& invoice = CurrentInvoice();
  dataaccess::TInvoiceItemDAO& items = *invoice.Items();
  int lines = 0;
  // The loop ends when First or Next returns false or Eof is set; lines counts the rows seen.
  for (bool more = items.First(); more && !items.Eof(); more = items.Next(), ++lines) {
    SCOPED_TRACE("line " + std::to_string(lines));
    // 10 of 200 is 5 percent, so each price of 20 becomes 19, with a discount percent of 0.05 and
    // no discount amount.
    EXPECT_DOUBLE_EQ(Number(items, "Price"), 19.0);
    EXPECT_DOUBLE_EQ(Number(items, "Disc Perc"), 0.05);
    EXPECT_DOUBLE_EQ(Number(items, "Disc Amt"), 0);
  }
  EXPECT_EQ(lines, 10);
  // After spreading, the invoice keeps no discount of its own, and its subtotal is 10 × 19 = 190.
  EXPECT_DOUBLE_EQ(Number(invoice, "Discount Amount"), 0);
  EXPECT_DOUBLE_EQ(Number(invoice, "Discount Percent"), 0);
  EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal w/o tax"), 190.0);
}

TEST_F(V8DeviceCommands, AHandleThatNamesNoInvoiceIsInvalid) {
  const int32_t before = InvoicesThisMonth();
  // Both commands get the same handles, each with a fresh processor.
  for (const char* command : {"SpreadGlobalDiscount", "ForceCommit"}) {
    SCOPED_TRACE(command);
    auto p = NewProcessor();
    const std::string c = command;
    // The invoice object is made but holds no invoice: neither operation has a row to work on.
    Run(*p,
        {"SET cust = CreateBO( 5 )", "SET inv = CreateBO( 8 )", "SET big = 999", "SET a = " + c + "( cust )",
         "SET b = " + c + "( 999 )", "SET c = " + c + "( big )", "SET d = " + c + "( nosuchvariable )",
         "SET e = " + c + "( inv )", "SET f = " + c + "( )", "SET g = " + c + "( -1 )"});
    // Handles tried: the CreateBO( 5 ) object, literal and variable numbers naming no object, an
    // unset variable, the empty invoice object, no argument and a negative number. None of them
    // ends the run.
    ASSERT_EQ(p->ErrorMessage(), "");
    for (const char* answer : {"A", "B", "C", "D", "E", "F", "G"})
      EXPECT_EQ(Var(*p, answer), "INVALIDBOHANDLE") << answer;
    // The invoice object never got a row.
    EXPECT_EQ(CurrentInvoice().Row(), nullptr);
  }
  // Neither command added or committed an invoice.
  EXPECT_EQ(InvoicesThisMonth(), before);
  EXPECT_EQ(TCountingInvoice::Commits, 0);
}

// A held invoice of one line and a tender, its SID in "held".
const std::initializer_list<std::string_view> kHeldInvoice = {
    "SET inv = CreateBO( 8 )",
    "SET r = Open( inv )",
    "SET r = Insert( inv )",
    "SET items = GetReferenceBO( inv, \"Items\" )",
    "SET r = Open( items )",
    "SET r = Insert( items )",
    "SET r = SetValue( items, \"Lookup ALU\", \"ALU-0001\" )",
    "SET r = SetValue( items, \"Qty\", 2 )",
    "SET r = Post( items )",
    "SET tenders = GetReferenceBO( inv, \"Tenders\" )",
    "SET r = Open( tenders )",
    "SET r = Insert( tenders )",
    "SET r = SetValue( tenders, \"AMT\", \"100\" )",
    "SET r = Post( tenders )",
    "SET r = SetValue( inv, \"Held\", 1 )",
    "SET posted = Post( inv )",
    "SET held = GetValue( inv, \"Invoice SID\" )"};

TEST_F(V8DeviceCommands, ForceCommitAddsAHeldInvoiceOnce) {
  const int32_t before = InvoicesThisMonth();
  auto p = NewProcessor();
  Run(*p, kHeldInvoice);
  ASSERT_EQ(Var(*p, "POSTED"), "SUCCESS") << p->ErrorMessage();
  // Posting a held invoice adds nothing to this month's invoices.
  EXPECT_EQ(InvoicesThisMonth(), before);
  // A run of its own, as a device sends it; the connection keeps the invoice object (handle 5).
  Run(*p, {"SET first = ForceCommit( 5 )", "SET again = ForceCommit( 5 )",
           "SET sid = GetValue( 5, \"Invoice SID\" )"});
  // Both calls answer SUCCESS, but only the first commits: one more invoice, one commit and one
  // export file.
  ASSERT_EQ(p->ErrorMessage(), "");
  EXPECT_EQ(Var(*p, "FIRST"), "SUCCESS");
  EXPECT_EQ(Var(*p, "AGAIN"), "SUCCESS");
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_EQ(TCountingInvoice::Commits, 1);
  EXPECT_EQ(ExportFiles(), 1);

  // A device that retries after a time-out, with the invoice it got back located afresh.
  const std::string sid = Var(*p, "SID");
  // A new processor has objects of its own, so the invoice is reached through a new invoice
  // object.
  auto retry = NewProcessor();
  Run(*retry,
      {"SET inv = CreateBO( 8 )", "SET r = Open( inv )",
       "SET found = Locate( inv, \"Invoice SID\", \"" + sid + "\" )", "SET retried = ForceCommit( inv )"});
  ASSERT_EQ(retry->ErrorMessage(), "");
  EXPECT_EQ(Var(*retry, "FOUND"), "SUCCESS");
  EXPECT_EQ(Var(*retry, "RETRIED"), "SUCCESS");
  // An invoice already added answers SUCCESS again with no second commit or export.
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_EQ(TCountingInvoice::Commits, 1);
  EXPECT_EQ(ExportFiles(), 1);
}

TEST_F(V8DeviceCommands, AForceCommitThatTheStoreRefusesEndsTheRun) {
  const int32_t before = InvoicesThisMonth();
  auto p = NewProcessor();
  Run(*p, kHeldInvoice);
  ASSERT_EQ(Var(*p, "POSTED"), "SUCCESS") << p->ErrorMessage();
  FFaults->FailPostAfter(0);
  // With a post failure injected, the error ends the run: AFTER stays unset, and nothing is added,
  // committed or exported.
  Run(*p, {"SET r = ForceCommit( 5 )", "SET after = \"ran\""});
  EXPECT_NE(p->ErrorMessage().find("The record could not be posted (injected failure)"), std::string::npos)
      << p->ErrorMessage();
  EXPECT_EQ(Var(*p, "AFTER"), "");
  EXPECT_EQ(InvoicesThisMonth(), before);
  EXPECT_EQ(TCountingInvoice::Commits, 0);
  EXPECT_EQ(ExportFiles(), 0);
  // Nothing was lost: the next try adds it.
  Run(*p, {"SET r = ForceCommit( 5 )"});
  // The retry on the same handle succeeds, and invoices, commits and files each rise by one.
  EXPECT_EQ(Var(*p, "R"), "SUCCESS") << p->ErrorMessage();
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_EQ(TCountingInvoice::Commits, 1);
  EXPECT_EQ(ExportFiles(), 1);
}

}  // namespace
}  // namespace tarvex::script::testing

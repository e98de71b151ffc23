// The Retail Pro settings: the preferences document the store serves and RPro/setup1.dat.
#include <gtest/gtest.h>

#include <fstream>

#include "common/date_time.h"
#include "common/ks_exception.h"
#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/rpro_settings.h"
#include "tests/common/support/temp_folder.h"

namespace tarvex::dataaccess {
namespace {

namespace fs = std::filesystem;

using testsupport::TempFolder;

// A preferences document with every list node; `body` replaces the company's content.
std::unique_ptr<pugi::xml_document> Parse(const std::string& company) {
  auto doc = std::make_unique<pugi::xml_document>();
  std::string text = "<?xml version=\"1.0\"?><PREFERENCES><COMPANY>" + company + "</COMPANY></PREFERENCES>";
  // The declaration is kept as a node of the document, the layout the settings reader expects (see
  // the no-declaration case below). EXPECT is used instead of ASSERT because gtest's ASSERT macros
  // only work in functions returning void.
  EXPECT_TRUE(doc->load_string(text.c_str(), pugi::parse_default | pugi::parse_declaration));
  return doc;
}

// Every list node the reader requires, each one empty. Tests add sections after these or remove
// one tag from them.
const std::string kLists =
    "<POINT_OF_SALE><POS_FEE_TYPES_AND_SHIPPING/><TAX/></POINT_OF_SALE>"
    "<INTERNATIONAL><CURRENCY/></INTERNATIONAL><STORES_AND_REGIONS/><EMPLOYEES/>";

TEST(RProSettingsTest, TheSeededPreferencesReadThroughTheStore) {
  TempFolder folder;
  rda2::SeedOptions options;
  options.today = common::EncodeDate(2024, 3, 15);
  options.passwordIterations = 1000;
  // The same fixed day and cheap password hashing as the other store tests' seed.
  rda2::SeedDemoData(folder.Path(), options);
  auto db = rda2::CreateSqliteRdaServer();
  db->Login(folder.Path().string(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
  TRProSettings settings(*db->Preferences());
  // The folder is passed with a trailing slash here and bare in the setup1 test below; the file is
  // found under its RPro subfolder either way.
  settings.LoadSetup1(folder.Path().string() + "/");

  const auto& company = settings.Company;
  EXPECT_EQ(company.InventorySettings.NoOfPrices, 3);
  EXPECT_EQ(company.InventorySettings.PriceDecimals, 2);

  const auto& fees = company.POSSettings.FeeSettings;
  ASSERT_EQ(fees.Count(), 3);
  ASSERT_NE(fees.FeeByType("SHIPPING"), nullptr);
  EXPECT_TRUE(fees.FeeByType("SHIPPING")->RequiresCustomer) << "read from REQ.CUST";
  EXPECT_DOUBLE_EQ(fees.FeeByName("Gift Wrap")->TaxPercent, 8.25);

  const auto& tax = company.POSSettings.TaxSettings;
  EXPECT_TRUE(tax.TaxRoundAtDocLevel);
  EXPECT_EQ(tax.TaxRoundMethod, "NORMAL");
  ASSERT_EQ(tax.TaxCodes.Count(), 3);
  EXPECT_EQ(tax.TaxCodes.TaxByNum(3)->TaxCode, "FOOD");
  EXPECT_EQ(tax.TaxCodes.TaxByCode("NTX")->TaxCodeNum, 2);
  ASSERT_EQ(tax.TaxAreas.Count(), 2);
  const TTaxAreaSettings* area = tax.TaxAreas.TaxAreaByName("DEFAULT");
  ASSERT_NE(area, nullptr);
  // The look-up is case-sensitive.
  EXPECT_EQ(tax.TaxAreas.TaxAreaByName("Default"), nullptr) << "names compare with case";
  // The area's name text is its first child: tax code n is entry n.
  ASSERT_EQ(area->TaxDataSettings.Count(), 4);
  EXPECT_DOUBLE_EQ(area->TaxDataSettings.Items(1)->Rate1, 8.25);
  EXPECT_EQ(area->TaxDataSettings.Items(3)->TaxCode, "FOOD");
  EXPECT_DOUBLE_EQ(area->TaxDataSettings.TaxByNumber(3)->At3, 10);
  EXPECT_DOUBLE_EQ(tax.TaxAreas.TaxAreaByName("CITY")->TaxDataSettings.TaxByCode("TAX")->Rate1, 9.5);

  const auto& intl = company.InternationalSettings;
  EXPECT_EQ(intl.BaseCurrency, "USD");
  EXPECT_TRUE(intl.UseForeignCurrency);
  EXPECT_TRUE(intl.FourDigitYear);
  EXPECT_EQ(intl.ZipPosition, "AFTER") << "read from ZIP_POSTITION";
  ASSERT_EQ(intl.ExchangeRateSettings.Count(), 2);
  EXPECT_DOUBLE_EQ(intl.ExchangeRateSettings.RateByName("EUR")->Take, 0.91);
  // A currency missing from the list gives null, not an exception.
  EXPECT_EQ(intl.ExchangeRateSettings.RateByName("GBP"), nullptr);

  const auto& stores = company.StoreAndRegionSettings;
  EXPECT_EQ(stores.StoreNumber, 1);
  EXPECT_EQ(stores.StationNumber, 1);
  EXPECT_EQ(stores.SbsNo, 1);
  EXPECT_EQ(stores.Stores.NumberOfStores(), 3);
  EXPECT_EQ(stores.Stores.StoreByNumber(2)->Code, "S02");
  EXPECT_EQ(stores.Stores.StoreByCode("S03")->Number, 3);
  // Number 4 is beyond the seed's three stores and gives null.
  EXPECT_EQ(stores.Stores.StoreByNumber(4), nullptr);

  EXPECT_EQ(company.GeneralDocsRepsSettings.LookUpMode, "UPC");
  EXPECT_TRUE(company.GeneralDocsRepsSettings.UserDecimalsInReps);
  EXPECT_EQ(company.ClerkSettings.Count(), 4);
  EXPECT_EQ(company.ClerkSettings.ClerkByCode("2")->Name, "ANNA");
  EXPECT_EQ(company.ClerkSettings.ClerkByName("BEN")->Code, "3");

  const TSetup1Record& setup = settings.Setup1;
  // The version keeps the trailing space stored in the file.
  EXPECT_EQ(setup.Version(), "8.50 ");
  EXPECT_EQ(setup.CreditCardNames(0), "VISA");
  EXPECT_EQ(setup.CreditCardNames(5), "JCB");
  // An unused entry within range reads as an empty string.
  EXPECT_EQ(setup.CreditCardNames(6), "");
  EXPECT_EQ(setup.DiscReasonNames(0), "DAMAGE");
  EXPECT_EQ(setup.FeeNames(1), "WRAP");
  EXPECT_EQ(setup.PriceLevels(1), "WHSALE");
  // Index 240 is still within the price level table, and empty.
  EXPECT_EQ(setup.PriceLevels(240), "");
  // Index 8 is past the end of the credit card names and throws std::out_of_range.
  EXPECT_THROW(setup.CreditCardNames(8), std::out_of_range);
}

TEST(RProSettingsTest, MissingSectionsAndAttributesGiveTheDefaults) {
  // An unknown extra node is ignored; the real STORES_AND_REGIONS node is already in kLists.
  auto doc = Parse(kLists + "<STORES_AND_REGIONS_X/>");
  TRProSettings settings(*doc);
  // With no INVENTORY node, NoOfPrices is 0. The store section's attributes are missing too, so
  // SbsNo takes its default of 1.
  EXPECT_EQ(settings.Company.InventorySettings.NoOfPrices, 0);
  EXPECT_TRUE(settings.Company.InternationalSettings.FourDigitYear);
  EXPECT_EQ(settings.Company.StoreAndRegionSettings.SbsNo, 1);
  EXPECT_EQ(settings.Company.InternationalSettings.DateFormat, "");
  EXPECT_EQ(settings.Company.POSSettings.FeeSettings.Count(), 0);

  auto rates = Parse(
      "<POINT_OF_SALE><POS_FEE_TYPES_AND_SHIPPING/><TAX/></POINT_OF_SALE><INTERNATIONAL><CURRENCY>"
      "<RATE NAME=\"CAD\"/></CURRENCY></INTERNATIONAL><STORES_AND_REGIONS/><EMPLOYEES/>");
  TRProSettings rateSettings(*rates);
  const auto* cad = rateSettings.Company.InternationalSettings.ExchangeRateSettings.RateByName("CAD");
  ASSERT_NE(cad, nullptr);
  // A rate without TAKE or GIVE reads 1.0 for both.
  EXPECT_EQ(cad->Take, 1.0);
  EXPECT_EQ(cad->Give, 1.0);
}

TEST(RProSettingsTest, StoreLookUpsGiveTheLastMatch) {
  auto doc = Parse(
      "<POINT_OF_SALE><POS_FEE_TYPES_AND_SHIPPING/><TAX/></POINT_OF_SALE><INTERNATIONAL><CURRENCY/></"
      "INTERNATIONAL>"
      "<STORES_AND_REGIONS><STORE NUMBER=\"7\" CODE=\"A\"/><STORE NUMBER=\"7\" CODE=\"B\"/>"
      "<STORE NUMBER=\"0\" CODE=\"C\"/></STORES_AND_REGIONS><EMPLOYEES/>");
  TRProSettings settings(*doc);
  const auto& stores = settings.Company.StoreAndRegionSettings.Stores;
  // Two stores are numbered 7, and the look-up gives the later one, B.
  EXPECT_EQ(stores.StoreByNumber(7)->Code, "B");
  // Number 0 is found like any other number.
  EXPECT_EQ(stores.StoreByNumber(0)->Code, "C");
  EXPECT_EQ(stores.StoreByCode("A")->Number, 7) << "the first entry takes part";
}

TEST(RProSettingsTest, AMissingListNodeIsAClearError) {
  const char* lists[] = {"POS_FEE_TYPES_AND_SHIPPING", "TAX", "CURRENCY", "STORES_AND_REGIONS", "EMPLOYEES"};
  for (const char* missing : lists) {
    std::string company = kLists;
    std::string tag = std::string("<") + missing + "/>";
    // Removes exactly one tag. Each pass starts again from the full list, so only one node is ever
    // missing.
    company.erase(company.find(tag), tag.size());
    try {
      TRProSettings settings(*Parse(company));
      ADD_FAILURE() << "no error without " << missing;
    } catch (const ERProSettingsException& e) {
      // The message must name the missing node.
      EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
  }
  pugi::xml_document noDeclaration;
  // Parsed without the declaration flag, the same content is rejected.
  noDeclaration.load_string(("<PREFERENCES><COMPANY>" + kLists + "</COMPANY></PREFERENCES>").c_str());
  EXPECT_THROW(TRProSettings{noDeclaration}, ERProSettingsException)
      << "the company node is not where it belongs";
  pugi::xml_document empty;
  // An empty document is rejected as well.
  EXPECT_THROW(TRProSettings{empty}, ERProSettingsException);
}

TEST(RProSettingsTest, AnAttributeThatDoesNotConvertEndsTheReading) {
  // A value that is not a number for a numeric attribute throws the general exception class rather
  // than falling back to a default.
  EXPECT_THROW(TRProSettings(*Parse(kLists + "<INVENTORY NO_OF_PRICES=\"three\"/>")), common::EKSException);
}

TEST(Setup1RecordTest, ShortMissingAndDamagedFiles) {
  TempFolder folder;
  fs::create_directories(folder.Path() / "RPro");
  fs::path file = folder.Path() / "RPro" / "setup1.dat";
  // Built from the bare list nodes only, so that just Setup1 changes below.
  auto settings = TRProSettings(*Parse(kLists));

  // There is no setup1.dat yet, and loading it does not throw.
  settings.LoadSetup1(folder.Path().string());
  EXPECT_EQ(settings.Setup1.CreditCardNames(0), "") << "no file: every name table is empty";

  // An entry is a length byte followed by its text: 4 at 517 with VISA after it, and 2 at 524 with
  // MC. Every other byte stays zero.
  std::string bytes(600, '\0');
  bytes[517] = 4;
  bytes.replace(518, 4, "VISA");
  bytes[524] = 2;
  bytes.replace(525, 2, "MC");
  // At 600 bytes the file is shorter than a full record, so later tables have nothing to read.
  std::ofstream(file, std::ios::binary).write(bytes.data(), bytes.size());
  settings.LoadSetup1(folder.Path().string());
  EXPECT_EQ(settings.Setup1.CreditCardNames(0), "VISA");
  EXPECT_EQ(settings.Setup1.CreditCardNames(1), "MC");
  EXPECT_EQ(settings.Setup1.DiscReasonNames(0), "") << "beyond the end of a 600-byte file";

  // A length byte larger than its entry reads as the whole entry, not into the next one.
  std::string damaged(TSetup1Record::kSize, 'x');
  // Every byte is x, and this entry's length byte is set to 200. The result shows that only the
  // six characters the entry holds are read.
  damaged[629] = static_cast<char>(200);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(damaged.data(), damaged.size());
  settings.LoadSetup1(folder.Path().string());
  EXPECT_EQ(settings.Setup1.DiscReasonNames(0), "xxxxxx");
}

}  // namespace
}  // namespace tarvex::dataaccess

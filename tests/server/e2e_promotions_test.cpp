// The promotions engine on the real TarvexV8 program: invoice items posted over
// REST into an invoice are priced from a promotions database beside the
// program, and read back held and after finalising.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "promotions/sqlite_promo_store.h"
#include "server/tarvex_config.h"
#include "support/e2e_rest_fixture.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "tests/common/support/comma_locale.h"
#include "tests/common/support/temp_folder.h"

namespace tarvex::server::testing {
namespace {

// A fixed price on the first demo item, 10 % off the second from three units
// on, and buy two of the third, get one free.
constexpr const char* kRules =
    "INSERT INTO Pricing (ID, ItemFilter, StartDate, EndDate, Price, PriceLevels, PromoName, DiscReason, "
    "RecurringDisc, CouponCode, SBSNo, Priority) "
    "VALUES (1, 'ALU = ALU-0001;', '2024-01-01', NULL, 8, '', 'Fixed', 'Fixed price', '', '', 1, 0);"
    "INSERT INTO QtyDisc (ID, \"Group\", ItemFilter, ApplyToFilter, FromQty, ToQty, Discount, DiscType, "
    "ComWPromos, PriceLevels, PromoName, DiscReason, RecurringDisc, CouponCode, StartDate, EndDate, SBSNo, "
    "Priority) VALUES (1, 0, 'ALU = ALU-0002;', '', 3, 999, 10, '%', 0, '', 'Three', 'Quantity', '', '', "
    "'2024-01-01', NULL, 1, 0);"
    "INSERT INTO BOGO (ID, BuyItemFilter, AppliesToRule, BuyQty, GetItemFilter, ApplyOnce, DiscType, Amount, "
    "GetQty, StartDate, EndDate, StartTime, EndTime, ApplyHighLow, CouponCode, PromoName, DiscReason, "
    "UseSubTotal, BuyThreshold, SBSNo, Priority) VALUES (1, 'ALU = ALU-0003;', '', 2, 'ALU = ALU-0003;', 0, "
    "'Disc %', 100, 1, '2024-01-01', NULL, 0, 0, '', '', 'Free third', 'Gift', 0, 0, 1, 0);";

// The promotions database of a program, with the rules above.
void WritePromotions(const E2EServer& AServer, const std::string& ARules = kRules) {
  const std::string folder = AServer.RetailDir() + "RProProm/";
  std::filesystem::create_directories(folder);
  const std::string path = folder + "RProProm.mdb";
  promotions::CreateSQLitePromoDatabase(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  char* error = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, ARules.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : sqlite3_errstr(rc);
  sqlite3_free(error);
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) throw std::runtime_error("promotion rules: " + message);
  std::ofstream(folder + "RProProm.ini") << "";
}

std::string Filters(const std::string& ASID) {
  return "filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ," + ASID;
}

std::string Item(const std::string& AALU, int AQty) {
  return "<InvoiceItem><ATT id=\"Lookup ALU\">" + AALU + "</ATT><ATT id=\"Qty\">" + std::to_string(AQty) +
         "</ATT></InvoiceItem>";
}

class E2EPromotionsTest : public E2ERESTFixture {
 protected:
  static void SetUpTestSuite() {
    Server = new E2EServer();
    WritePromotions(*Server);
    Server->Start();
  }

  std::string NewHeldInvoice() {
    HttpReply created =
        Send("POST", "/v1/rest/invoice", "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>");
    EXPECT_EQ(created.Status, 200) << created.Body;
    const std::vector<std::string> sid = Values(created, "Invoice SID");
    return sid.size() == 1 ? sid[0] : std::string();
  }

  // Each line of an invoice: ALU, quantity, price and discount.
  std::vector<std::vector<std::string>> Lines(const std::string& ASID) {
    HttpReply items =
        Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos,Lookup%20ALU,Qty,Price,Disc%20Amt&" + Filters(ASID));
    EXPECT_EQ(items.Status, 200) << items.Body;
    const std::vector<std::string> alus = Values(items, "Lookup ALU"), quantities = Values(items, "Qty"),
                                   prices = Values(items, "Price"), discounts = Values(items, "Disc Amt");
    std::vector<std::vector<std::string>> lines;
    for (size_t i = 0; i < alus.size() && i < quantities.size() && i < prices.size() && i < discounts.size();
         ++i)
      lines.push_back({alus[i], quantities[i], prices[i], discounts[i]});
    return lines;
  }
};

TEST_F(E2EPromotionsTest, PostedItemsArePromotedHeldAndFinalised) {
  const std::string held = NewHeldInvoice();
  ASSERT_FALSE(held.empty());
  HttpReply posted = Send(
      "POST", "/v1/rest/invoiceitem?" + Filters(held),
      "<InvoiceItems>" + Item("ALU-0001", 1) + Item("ALU-0002", 3) + Item("ALU-0003", 3) + "</InvoiceItems>");
  ASSERT_EQ(posted.Status, 200) << posted.Body;

  // The offer split the three units into the two bought and the one given.
  const std::vector<std::vector<std::string>> expected = {
      {"ALU-0001", "1", "8", "1.99"},
      {"ALU-0002", "3", "13.491", "1.499"},
      {"ALU-0003", "2", "19.99", "0"},
      {"ALU-0003", "1", "0", "19.99"},
  };
  EXPECT_EQ(Lines(held), expected);

  HttpReply finalised = Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + held,
                             "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
  ASSERT_EQ(finalised.Status, 200) << finalised.Body;
  const std::vector<std::string> sid = Values(finalised, "Invoice SID");
  ASSERT_EQ(sid.size(), 1u) << finalised.Body;
  // The store keeps every line as it was promoted while held.
  EXPECT_EQ(Lines(sid[0]), expected);
}

// The rules above and an item-level promotion on the third item whose price levels the
// engine cannot read: a run that prices that item splits its line for the free unit first,
// then fails.
class E2EPromotionsFailureTest : public E2EPromotionsTest {
 protected:
  static void SetUpTestSuite() {
    Server = new E2EServer();
    WritePromotions(*Server, std::string(kRules) +
                                 "INSERT INTO Promos (ID, ItemFilter, PromoName, \"Start Date\", \"End Date\", Discount, "
                                 "DiscountType, CombineWithQtyDisc, FilterLevel, PriceLevels, DiscReason, RecurringDisc, "
                                 "CouponCode, SBSNo, Priority) VALUES (1, 'ALU = ALU-0003;', 'Broken', '2024-01-01', NULL, "
                                 "5, '%', 1, 'Item', '" +
                                 std::string(300, '1') + "', 'Broken', '', '', 1, 0);");
    Server->Start();
  }
};

TEST_F(E2EPromotionsFailureTest, ARunThatFailsAfterSplittingALineLeavesEveryLineAsItWas) {
  const std::string held = NewHeldInvoice();
  ASSERT_FALSE(held.empty());
  HttpReply posted = Send("POST", "/v1/rest/invoiceitem?" + Filters(held),
                          "<InvoiceItems>" + Item("ALU-0001", 1) + Item("ALU-0003", 3) + "</InvoiceItems>");
  EXPECT_NE(posted.Status, 200) << posted.Body;
  // The first record stands, priced; of the second nothing, not the line the run split off.
  const std::vector<std::vector<std::string>> first = {{"ALU-0001", "1", "8", "1.99"}};
  EXPECT_EQ(Lines(held), first);
  // The invoice goes on from there.
  HttpReply next = Send("POST", "/v1/rest/invoiceitem?" + Filters(held), "<InvoiceItems>" + Item("ALU-0001", 1) +
                                                                             "</InvoiceItems>");
  EXPECT_EQ(next.Status, 200) << next.Body;
  EXPECT_EQ(Lines(held).size(), 2u);
}

// Each test starts a program of its own.
class E2EPromotionsLocaleTest : public E2EPromotionsTest {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {}
  // Logs in to AServer as the suite's fixture does to its own.
  void LogIn(E2EServer& AServer) {
    Server = &AServer;
    E2ERESTFixture::SetUp();
    Server = nullptr;
  }
};

// A German desktop: the windowed start takes its locale from the environment,
// and the promotions log still writes its numbers with a decimal point.
TEST_F(E2EPromotionsLocaleTest, TheWindowedProgramLogsNumbersInTheCLocaleUnderADecimalComma) {
  testsupport::TempFolder folder("tarvex-locale");
  const testsupport::CommaLocale comma = testsupport::FindCommaLocale(folder.Path());
  if (!comma.Found()) GTEST_SKIP() << comma.Missing;
  E2EServer server;
  if (!std::filesystem::exists(E2EServer::BuiltProgram("TarvexV8Desktop")))
    GTEST_SKIP() << "the windowed program is not built";
  server.UseProgram("TarvexV8Desktop");
  WritePromotions(server);
  server.WriteConfig([](TTarvexConfig& AConfig) { AConfig.PromoLoggingLevel = 5; });
  std::vector<std::pair<std::string, std::string>> environment = {{"QT_QPA_PLATFORM", "offscreen"},
                                                                  {"LC_ALL", comma.Name}};
  if (!comma.Path.empty()) {
    environment.emplace_back("LOCPATH", comma.Path);
    // The C library keeps a copy of LOCPATH's list from a locale load to the
    // end; the leak checker of a sanitizer build would count it as the program's.
    const std::string suppressions = (folder.Path() / "lsan.supp").string();
    std::ofstream(suppressions) << "leak:__argz_add_sep\n";
    const char* options = std::getenv("LSAN_OPTIONS");
    environment.emplace_back(
        "LSAN_OPTIONS",
        std::string(options && *options ? std::string(options) + ":" : "") + "suppressions=" + suppressions);
  }
  server.SetEnvironment(environment);
  server.Start();
  if (ReadFileBytes("/proc/" + std::to_string(server.Pid()) + "/maps").find("libqoffscreen") ==
      std::string::npos)
    GTEST_SKIP() << "this build of TarvexV8 has no windows";
  LogIn(server);

  const std::string held = NewHeldInvoice();
  ASSERT_FALSE(held.empty());
  HttpReply posted = Send("POST", "/v1/rest/invoiceitem?" + Filters(held),
                          "<InvoiceItems>" + Item("ALU-0002", 3) + "</InvoiceItems>");
  ASSERT_EQ(posted.Status, 200) << posted.Body;
  EXPECT_EQ(Lines(held), (std::vector<std::vector<std::string>>{{"ALU-0002", "3", "13.491", "1.499"}}));
  FClient.reset();
  EXPECT_EQ(server.Stop(), 0);

  const std::string log = server.LogText();
  EXPECT_NE(log.find("Passed Qty Discount Qty amount. GroupQty: 3 From:         3.00 To:       999.00"),
            std::string::npos)
      << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  EXPECT_NE(log.find("Setting Qty Disc: \"       10.00\" on Items Array"), std::string::npos);
  EXPECT_EQ(log.find("3,00"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::server::testing

/*
 * Tests TInvoiceDAO through DocumentsFixture: its field map and name lookups, the defaults it
 * takes from the preferences, total rounding, line numbering, promotions runs and their rollback,
 * and the invoice's two lives. A held invoice lives only as a file in the cache folder and is read
 * back by Locate on its SID. Posting with Held off finalises it: a record is added to the store
 * database, which InvoicesThisMonth counts, and the file goes. Promotions run through the pool
 * from InstallPromotions, whose Engine records each call and can run a callback or fail its open.
 */
#include "dataaccess/documents/invoice_dao.h"

#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include "common/non_visual_utils.h"

#include <filesystem>
#include <map>

namespace tarvex::dataaccess::testing {
namespace {

namespace fs = std::filesystem;

class InvoiceTest : public DocumentsFixture {
 protected:
  // Lists the file names of the folder without recursing, in whatever order the directory gives;
  // the tests use only how many there are.
  static std::vector<std::string> CacheFiles(const std::string& AFolder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(AFolder))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(InvoiceTest, TheFieldMapFollowsItsRules) {
  TInvoiceDAO& invoice = Invoice();
  const TAttributes& attributes = *invoice.Attributes();
  ASSERT_EQ(attributes.Count(), 132);
  // The alias of every row: its name upper-cased, # as NUM, % as PERC, only A-Z, 0-9 and _ kept.
  for (int32_t i = 0; i < attributes.Count(); ++i) {
    std::string alias;
    // Worked example: "BTC Cust #" upper-cases to "BTC CUST #"; the spaces are dropped and #
    // becomes NUM, giving "BTCCUSTNUM".
    for (char c : common::UpperCase(attributes.Names(i))) {
      if (c == '#')
        alias += "NUM";
      else if (c == '%')
        alias += "PERC";
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
        alias += c;
    }
    EXPECT_EQ(attributes.Items(i)->Alias, alias) << attributes.Names(i);
  }
  // The IDs follow attribute order, so positions 116 to 131 are the last 16 attributes.
  const std::vector<int32_t> ids = invoice.GetAttributeIDList();
  ASSERT_EQ(ids.size(), 132u);
  // The address fields without an RDA2 field give their own numbers.
  EXPECT_EQ(std::vector<int32_t>(ids.begin() + 116, ids.end()),
            (std::vector<int32_t>{525, 526, 527, 528, 10011, 10012, 10013, 10014, 545, 546, 547, 548, 10019,
                                  10020, 10021, 10022}));
  // Field lookup ignores case and surrounding spaces: " tax % " finds 118. The spelling
  // "workstion" is the one that matches. An unknown name gives -1, while FID_BILLTOSTORE gives 0.
  const std::map<std::string, int32_t> fields = {{" tax % ", 118},
                                                 {"invoice workstion", 501},
                                                 {"FID_BILLTOSTORE", 0},
                                                 {"Held", 10004},
                                                 {"Invoice Workstation", -1}};
  for (const auto& [name, id] : fields) EXPECT_EQ(invoice.ScriptAttributeNameToDAOFieldID(name), id) << name;
  // Index lookup ignores case but not a leading space, which gives 0 here just as a field with no
  // index does.
  const std::map<std::string, int32_t> indexes = {
      {"Invoice SID", 1}, {"BTC Cust #", 3}, {"bill to cust sid", 7}, {" Invoice SID", 0}, {"Comment1", 0}};
  for (const auto& [name, id] : indexes) EXPECT_EQ(invoice.ScriptAttributeNameToIndexID(name), id) << name;
  // Surrounding spaces are accepted here as well.
  EXPECT_TRUE(invoice.IsImage(" cust image "));
  EXPECT_FALSE(invoice.IsImage("Comment1"));
}

TEST_F(InvoiceTest, ANewInvoiceTakesItsDefaultsAndTheFirstTaxEntryFromTheFirstUnit) {
  TInvoiceDAO& invoice = NewInvoice();
  EXPECT_EQ(Value(invoice, "Invoice SID"), Variant(invoice.SID()));
  // RecordID is the SID written in hex.
  EXPECT_EQ(invoice.RecordID(), common::Int64ToHex(invoice.SID()));
  EXPECT_EQ(Value(invoice, "Held"), Variant(false));
  EXPECT_EQ(Value(invoice, "Status"), Variant(2));
  EXPECT_EQ(Text(invoice, "Comment1"), "Tarvex");
  EXPECT_EQ(Text(invoice, "Associate Id 1"), "Tarvex");
  EXPECT_EQ(Value(invoice, "Accept Checks"), Variant(true));
  EXPECT_EQ(Value(invoice, "Invoice Workstion"), Variant(1));
  EXPECT_EQ(Text(invoice, "BTC Company"), "");
  EXPECT_DOUBLE_EQ(Number(invoice, "Amount Due"), 0);
  EXPECT_TRUE(Value(invoice, "SO Number").IsNull()) << "not named among the defaults";
  // DEFAULT's entries count from its name: TAX, taxing from the first unit at 8.25 %, is entry 2.
  EXPECT_DOUBLE_EQ(Number(invoice, "Tax %"), 8.25);
  EXPECT_EQ(Text(invoice, "Tax Area Name"), "DEFAULT");
  EXPECT_EQ(Value(invoice, "Tax Area ID"), Variant(2));
  EXPECT_FALSE(invoice.LoadedFromDatabase());
  // Defaults are the object's own values, not values the caller set.
  for (int32_t i = 0; i < invoice.Attributes()->Count(); ++i)
    EXPECT_FALSE(invoice.Attributes()->Items(i)->Modified) << invoice.Attributes()->Names(i);
}

// Sets AT1 to "1" on every TAX_DATA node of the preferences, so that no tax entry taxes from the
// first unit.
class InvoiceWithoutTaxEntryTest : public InvoiceTest {
 protected:
  void EditPreferences() override {
    pugi::xml_document doc = LoadPreferences();
    for (pugi::xpath_node data : doc.select_nodes("//TAX_DATA")) data.node().attribute("AT1").set_value("1");
    SavePreferences(doc);
  }
};

TEST_F(InvoiceWithoutTaxEntryTest, NoEntryTaxingFromTheFirstUnitLeavesTheInvoiceUntaxed) {
  TInvoiceDAO& invoice = NewInvoice();
  // With no such entry, the invoice has no tax percent, a tax area ID of 0 and an empty tax area
  // name.
  EXPECT_DOUBLE_EQ(Number(invoice, "Tax %"), 0);
  EXPECT_EQ(Value(invoice, "Tax Area ID"), Variant(0));
  EXPECT_EQ(Text(invoice, "Tax Area Name"), "");
}

TEST_F(InvoiceTest, TotalsRoundHalfToEvenAndTakeTheTaxPercentEitherWay) {
  struct Case {
    double Price;
    double TaxPercent;
    double Fee;
    double Subtotal, Tax, Total;
  } cases[] = {
      {100, 8.25, 0, 100, 8.25, 108.25},
      {100, 0.0825, 0, 100, 8.25, 108.25},
      {0.125, 0, 0, 0.12, 0, 0.12},
      {0.375, 0, 0, 0.38, 0, 0.38},
      {10, 10, 5, 10, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Price);
    // Each case starts a new invoice, so lines from earlier cases do not add in.
    TInvoiceDAO& invoice = NewInvoice();
    invoice.SetColumnValue("Tax %", Variant(c.TaxPercent));
    invoice.SetColumnValue("Fee Amt", Variant(c.Fee));
    TInvoiceItemDAO& items = *invoice.Items();
    items.Open();
    ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(c.Price)}}));
    EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal w/o tax"), c.Subtotal);
    EXPECT_DOUBLE_EQ(Number(invoice, "Tot Orig Prc"), c.Subtotal);
    EXPECT_DOUBLE_EQ(Number(invoice, "Tax Total"), c.Tax);
    EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal Tax1$"), c.Tax);
    EXPECT_DOUBLE_EQ(Number(invoice, "Invc Total"), c.Total);
    EXPECT_DOUBLE_EQ(Number(invoice, "Invoice Total"), c.Total);
    EXPECT_DOUBLE_EQ(Number(invoice, "Amount Due"), c.Total);
  }
}

TEST_F(InvoiceTest, ItemEventsNumberTheLinesAndLogTheTotals) {
  TInvoiceDAO& invoice = NewInvoice();
  TInvoiceItemDAO& items = *invoice.Items();
  items.Open();
  // Drains what was captured before, so the text compared with the golden file holds only the add,
  // the edit and the delete.
  TLogCapture::Instance().Take();
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(2.0)}, {"Price", Variant(12.5)}}));
  ASSERT_TRUE(items.First());
  items.SetColumnValue("Qty", Variant(3.0));
  ASSERT_TRUE(items.Post(false));
  ASSERT_TRUE(items.Delete());
  const std::string log = TLogCapture::Instance().TakeText("TInvoiceDAO");
  const std::string golden =
      testsupport::ReadAll(std::string(TARVEX_TEST_SOURCE_DIR) + "/golden/item_events.txt");
  EXPECT_EQ(log, golden);
  EXPECT_EQ(items.ItemCount(), 0);
}

TEST_F(InvoiceTest, LinesAreNumberedAboveEveryNumberOfTheirList) {
  TInvoiceDAO& invoice = NewInvoice();
  TInvoiceItemDAO& items = *invoice.Items();
  items.Open();
  // These three lines are numbered 1 to 3 on the held invoice posted below.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}}));
  invoice.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(invoice.Post(false));
  const int64_t held = invoice.SID();

  // Another invoice on the same object moves its counter on.
  NewInvoice();
  // After NewInvoice the numbering starts again, so this line is 1.
  ASSERT_TRUE(AddLine(*invoice.Items(), {{"Qty", Variant(1.0)}}));
  EXPECT_EQ(Number(items, "Item_Pos"), 1);

  // The held invoice, reopened, goes on above its own lines.
  ASSERT_TRUE(invoice.Locate("Invoice SID", Variant(std::to_string(held))));
  items.Open();
  ASSERT_EQ(items.ItemCount(), 3);
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}}));
  EXPECT_EQ(Number(items, "Item_Pos"), 4);
  // A deleted number is not given out again while the invoice is open.
  ASSERT_TRUE(items.Last());
  ASSERT_TRUE(items.Delete());
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}}));
  EXPECT_EQ(Number(items, "Item_Pos"), 5);
}

TEST_F(InvoiceTest, AHeldInvoiceIsOnlyACacheFileAndIsFoundThereByItsSID) {
  const int32_t before = InvoicesThisMonth();
  TInvoiceDAO& invoice = NewInvoice();
  ASSERT_TRUE(AddLine(*invoice.Items(), {{"Lookup ALU", Variant("ALU-0002")}, {"Qty", Variant(2.0)}}));
  invoice.SetColumnValue("Held", Variant("1"));
  ASSERT_TRUE(invoice.Post(false));
  EXPECT_TRUE(fs::exists(CacheFile(invoice)));
  // The held invoice must be the only file in the cache folder.
  EXPECT_EQ(CacheFiles(FCache.Dir()).size(), 1u);
  EXPECT_EQ(InvoicesThisMonth(), before) << "nothing reaches Retail Pro";
  const int64_t sid = invoice.SID();
  const double total = Number(invoice, "Invc Total");

  // Found again from the file, on an object that stood on something else.
  NewInvoice();
  // The object stands on a new invoice when this Locate reads the held one back from its file.
  ASSERT_TRUE(invoice.Locate("Invoice SID", Variant(std::to_string(sid))));
  EXPECT_FALSE(invoice.LoadedFromDatabase());
  EXPECT_EQ(invoice.SID(), sid);
  EXPECT_DOUBLE_EQ(Number(invoice, "Invc Total"), total);
  EXPECT_EQ(invoice.Items()->ItemCount(), 1) << "the lines of the file, once";
  EXPECT_EQ(Value(invoice, "Held"), Variant(true)) << "a yes/no column reads as one";
  ASSERT_TRUE(invoice.Locate("Invoice SID", Variant(std::to_string(sid))));
  EXPECT_EQ(invoice.Items()->ItemCount(), 1) << "reading the file again does not add its lines twice";
}

TEST_F(InvoiceTest, LocatingAHeldInvoiceAgainGivesWhatItsFileHolds) {
  TInvoiceDAO& invoice = NewInvoice();
  TInvoiceItemDAO& items = *invoice.Items();
  items.Open();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(2.0)}}));
  invoice.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(invoice.Post(false));
  const Variant sid(std::to_string(invoice.SID()));

  // Changes that were never posted to the file are gone when the invoice is located again.
  ASSERT_TRUE(invoice.Locate("Invoice SID", sid));
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}}));
  invoice.SetColumnValue("Comment2", Variant("not posted"));
  ASSERT_TRUE(invoice.Locate("Invoice SID", sid));
  EXPECT_EQ(items.ItemCount(), 3);
  EXPECT_EQ(Text(invoice, "Comment2"), "");
  items.Clear();
  ASSERT_TRUE(invoice.Locate("Invoice SID", sid));
  EXPECT_EQ(items.ItemCount(), 3);
  // Opening the table in between stands the object on a record of Retail Pro; the invoice comes back whole.
  invoice.AddFilter(std::make_unique<TFilter>("Created Date", 6, Variant("2024-03-01")));
  ASSERT_TRUE(invoice.Open());
  invoice.ClearFilters();
  ASSERT_TRUE(invoice.Locate("Invoice SID", sid));
  EXPECT_EQ(Value(invoice, "Invoice SID"), Variant(invoice.SID()));
  // Three lines of 1 × 2 give 6.
  EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal w/o tax"), 6);

  // Another connection changes the file: this one reads it again.
  auto other = FStore.NewWrapper();
  // The same DAO reached through a second wrapper, standing for another connection.
  auto& otherInvoice = dynamic_cast<TInvoiceDAO&>(*other->V8TableIDToDAO(5));
  ASSERT_TRUE(otherInvoice.Open());
  ASSERT_TRUE(otherInvoice.Locate("Invoice SID", sid));
  ASSERT_TRUE(AddLine(*otherInvoice.Items(), {{"Qty", Variant(1.0)}, {"Price", Variant(2.0)}}));
  otherInvoice.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(otherInvoice.Post(false));
  // The other connection's posted line of 1 × 2 shows up here: 4 lines, 8 in all.
  ASSERT_TRUE(invoice.Locate("Invoice SID", sid));
  EXPECT_EQ(items.ItemCount(), 4);
  EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal w/o tax"), 8);
}

TEST_F(InvoiceTest, ACreatedDateFilterChoosesTheMonthAndExcludesNothingByItself) {
  struct Case {
    const char* From;
    rda2::RdaPeriod Period;
    int Records;
  } cases[] = {{"2024-03-15", {3, 2024}, 3}, {"03/15/2017", {3, 2017}, 0}, {"2024-02-01", {2, 2024}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.From);
    TInvoiceDAO& invoice = Invoice();
    invoice.ClearFilters();
    invoice.AddFilter(std::make_unique<TFilter>("Created Date", 6, Variant(c.From)));
    invoice.Open();
    rda2::RdaPeriod period;
    // The period is read inside OnConnection, as the fixture gives access to the table.
    OnConnection([&] { period = invoice.Table()->Period(); });
    EXPECT_EQ(period, c.Period);
    int records = 0;
    // Counts from the first record, moving on while Next succeeds and Eof is not reached.
    for (bool more = !invoice.Eof(); more; more = invoice.Next() && !invoice.Eof()) ++records;
    EXPECT_EQ(records, c.Records);
  }
}

TEST_F(InvoiceTest, ALocateThatFindsNothingLeavesTheChildrenWithoutADocument) {
  TInvoiceDAO& invoice = Invoice();
  invoice.AddFilter(std::make_unique<TFilter>("Created Date", 6, Variant("2024-03-01")));
  ASSERT_TRUE(invoice.Open());
  ASSERT_TRUE(invoice.LoadedFromDatabase()) << "standing on a record of Retail Pro";
  // A Locate that fails must clear LoadedFromDatabase. The items then show no lines, rather than
  // those of the store record the table stood on.
  EXPECT_FALSE(invoice.Locate("Invoice SID", Variant("777")));
  EXPECT_FALSE(invoice.LoadedFromDatabase());
  ASSERT_TRUE(invoice.Items()->Open());
  EXPECT_EQ(invoice.Items()->ItemCount(), 0) << "not the lines of the record the table stands on";

  ASSERT_TRUE(invoice.Locate("Invoice SID", Variant("30000005")));
  EXPECT_TRUE(invoice.LoadedFromDatabase());
  ASSERT_TRUE(invoice.Items()->Open());
  EXPECT_GT(invoice.Items()->ItemCount(), 0);
  // Insert leaves the object on a new invoice with no record and no lines.
  ASSERT_TRUE(invoice.Insert());
  EXPECT_FALSE(invoice.LoadedFromDatabase()) << "a new invoice has no record";
  ASSERT_TRUE(invoice.Items()->Open());
  EXPECT_EQ(invoice.Items()->ItemCount(), 0);
}

TEST_F(InvoiceTest, TheBillToCustomerFillsBothSidesAndAMissedOneClearsThem) {
  // Customer 3 with a modification date to carry.
  OnConnection([&] {
    auto table = FWrapper->RdaDB()->OpenTable(2);
    table->Open();
    table->SetIndex(2);
    if (!table->Seek("10000003", 0)) throw std::runtime_error("no customer 3");
    table->Document()->WriteField(293, Variant::DateTime(45000.5));
    table->Post();
  });
  TInvoiceDAO& invoice = NewInvoice();
  // The ship-to customer number is set to the text "null" before the bill-to SID. After
  // recalculation the ship-to name equals the bill-to name.
  invoice.SetColumnValue("STC Cust #", Variant("null"));
  invoice.SetColumnValue("Bill To Cust SID", Variant("10000003"));
  invoice.Recalculate();
  EXPECT_EQ(Value(invoice, "BTC Cust #"), Variant(1003));
  EXPECT_FALSE(Text(invoice, "BTC Full Name").empty());
  EXPECT_EQ(Text(invoice, "BTC Full Name"), Text(invoice, "STC Full Name"));
  EXPECT_EQ(Value(invoice, "FID_BILLTOLASTMODIFIED"), Variant::DateTime(45000.5));
  EXPECT_EQ(Value(invoice, "FID_BILLTOSTORE"), Value(invoice, "Store No"));
  EXPECT_EQ(Text(invoice, "FID_SHIPTOTAXAREA"), "");

  // An unknown SID clears the bill-to fields rather than keeping the last customer's.
  invoice.SetColumnValue("Bill To Cust SID", Variant("999"));
  invoice.Recalculate();
  EXPECT_TRUE(Value(invoice, "BTC Cust #").IsNull());
  EXPECT_TRUE(Value(invoice, "BTC Full Name").IsNull());
  EXPECT_TRUE(Value(invoice, "FID_BILLTOLASTMODIFIED").IsNull()) << "not the previous customer's date";

  invoice.SetColumnValue("Ship To Cust SID", Variant("10000003"));
  invoice.Recalculate();
  EXPECT_EQ(Value(invoice, "STC Cust #"), Variant(1003));
}

TEST_F(InvoiceTest, PromotionsRunOnlyWithAConfigurationAndAlwaysGiveTheirObjectBack) {
  TInvoiceDAO& invoice = NewInvoice();
  TInvoiceItemDAO& items = *invoice.Items();
  items.Open();
  // Lines are added with no pool, then with a pool unconfigured, then configured but disabled. The
  // engine is never called, and the three lines of 10 give 30.
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(10.0)}})) << "no pool at all";

  auto pool = InstallPromotions();
  pool->Configured = false;
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(10.0)}}));
  pool->Configured = true;
  pool->Enabled = false;
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(10.0)}}));
  EXPECT_TRUE(pool->Engine.Calls.empty());
  EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal w/o tax"), 30);

  // An insert runs operation 1, an edit operation 2; the run may split lines,
  // and the totals follow the prices it leaves.
  pool->Enabled = true;
  bool splitAllowed = false;
  pool->Engine.Run = [&](TInvoiceDAO& AInvoice, TPromoOperation) {
    TInvoiceItemDAO& runItems = *AInvoice.Items();
    splitAllowed = runItems.DataObjectState().Contains(TDataObjectState::dosCached);
    runItems.SetCurrentPos(0);
    runItems.SetItemValue("Price", Variant(4.0));
    runItems.CalcExtendedPrice();
  };
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(10.0)}}));
  ASSERT_TRUE(items.First());
  items.SetColumnValue("Qty", Variant(2.0));
  ASSERT_TRUE(items.Post(false));
  // Each run allocates, opens, applies, closes and deallocates. The insert applies operation 1 at
  // position 3, the new fourth line; the edit applies operation 2 at position 0.
  EXPECT_EQ(pool->Engine.Calls,
            (std::vector<std::string>{"Allocate", "Open", "ApplyPromotions 1 at 3", "Close", "Deallocate",
                                      "Allocate", "Open", "ApplyPromotions 2 at 0", "Close", "Deallocate"}));
  EXPECT_TRUE(splitAllowed);
  EXPECT_FALSE(items.DataObjectState().Contains(TDataObjectState::dosCached));
  EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal w/o tax"), 38) << "8 + 10 + 10 + 10";

  // A failing open is closed and given back as well, and fails the post: the
  // line it was to price is not added, and an edited line is as it was.
  pool->Engine.Calls.clear();
  pool->Engine.FailOpen = true;
  // When the open fails, the post fails with that message, but Close and Deallocate are still
  // called. The line is not added: the count stays 4 and the subtotal 38.
  EXPECT_FALSE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(3.0)}}));
  EXPECT_EQ(items.LastErrorMessage(), "Connection to \"RProProm.mdb\" could not be made");
  EXPECT_EQ(pool->Engine.Calls, (std::vector<std::string>{"Allocate", "Open", "Close", "Deallocate"}));
  EXPECT_FALSE(items.DataObjectState().Contains(TDataObjectState::dosCached));
  EXPECT_EQ(items.ItemCount(), 4);
  EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal w/o tax"), 38);
  ASSERT_TRUE(items.First());
  items.SetColumnValue("Qty", Variant(5.0));
  EXPECT_FALSE(items.Post(false));
  EXPECT_FALSE(items.DataObjectState().Contains(TDataObjectState::dosEdit));
  EXPECT_EQ(items.ItemRow(0).Values(TInvoiceItemDAO::AttributeIndex("Qty")), Variant(2.0));
  EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal w/o tax"), 38);
}

// A promotions run that fails after it split one line and repriced another is undone whole:
// every line as the post found it, for an added line and for an edited one alike, and the
// totals with them.
TEST_F(InvoiceTest, APromotionsRunThatFailsAfterChangingLinesIsUndoneWhole) {
  TInvoiceDAO& invoice = NewInvoice();
  TInvoiceItemDAO& items = *invoice.Items();
  items.Open();
  // 3 × 10 + 1 × 5 gives 35.
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(3.0)}, {"Price", Variant(10.0)}}));
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(5.0)}}));
  const int32_t qty = TInvoiceItemDAO::AttributeIndex("Qty");
  const int32_t price = TInvoiceItemDAO::AttributeIndex("Price");
  auto lines = [&] {
    std::vector<std::pair<Variant, Variant>> out;
    for (int32_t i = 0; i < items.ItemCount(); ++i)
      out.emplace_back(items.ItemRow(i).Values(qty), items.ItemRow(i).Values(price));
    return out;
  };
  const auto before = lines();
  const double subtotal = Number(invoice, "Subtotal w/o tax");
  ASSERT_DOUBLE_EQ(subtotal, 35);

  auto pool = InstallPromotions();
  pool->Engine.Run = [&](TInvoiceDAO& AInvoice, TPromoOperation) {
    TInvoiceItemDAO& runItems = *AInvoice.Items();
    runItems.SetCurrentPos(0);
    const int32_t count = runItems.ItemCount();
    EXPECT_EQ(runItems.SplitDetail(1.0), count + 1) << "the first line split in two";
    runItems.SetCurrentPos(1);
    runItems.SetItemValue("Price", Variant(1.0));
    runItems.CalcExtendedPrice();
    throw EV8DAOException("The promotions database went away");
  };
  struct TCase {
    const char* What;
    std::function<bool()> Post;
  };
  // Both cases use the same items and the same failing run. The first failure leaves the lines as
  // they were, so the edit case starts from the same two lines.
  const TCase cases[] = {
      {"an added line", [&] { return AddLine(items, {{"Qty", Variant(2.0)}, {"Price", Variant(7.0)}}); }},
      {"an edited line",
       [&] {
         items.SetCurrentPos(1);
         items.SetColumnValue("Qty", Variant(4.0));
         return items.Post(false);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_FALSE(c.Post());
    EXPECT_EQ(items.LastErrorMessage(), "The promotions database went away");
    EXPECT_EQ(lines(), before) << "every line as it was: none split, none repriced";
    EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal w/o tax"), subtotal);
    EXPECT_FALSE(items.DataObjectState().Contains(TDataObjectState::dosEdit));
    EXPECT_FALSE(items.DataObjectState().Contains(TDataObjectState::dosCached));
  }
  // The lines are known: a run that goes well prices them from there.
  pool->Engine.Run = nullptr;
  // With no callback the run changes nothing: 35 + 1 × 2 gives 37 over three lines.
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(2.0)}}));
  EXPECT_EQ(items.ItemCount(), 3);
  EXPECT_DOUBLE_EQ(Number(invoice, "Subtotal w/o tax"), 37);
}

TEST_F(InvoiceTest, AnOpenWithoutFiltersReadsTheRecordItStandsOn) {
  TInvoiceDAO& invoice = NewInvoice();
  ASSERT_TRUE(AddLine(*invoice.Items(), {{"Qty", Variant(1.0)}, {"Price", Variant(2.0)}}));
  // Not held, so the post adds the invoice to the store database.
  ASSERT_TRUE(invoice.Post(false));
  const std::string stored = Text(invoice, "Invoice SID");
  NewInvoice();
  const std::string fresh = Text(invoice, "Invoice SID");
  invoice.ClearFilters();
  ASSERT_TRUE(invoice.Open());
  // An open without filters leaves the fresh invoice for a record of the store database: this
  // month's first.
  ASSERT_FALSE(invoice.Eof());
  // Not the new invoice the object held before: the first of this month.
  const std::string afterOpen = Text(invoice, "Invoice SID");
  EXPECT_NE(afterOpen, fresh);
  EXPECT_TRUE(invoice.LoadedFromDatabase());
  ASSERT_TRUE(invoice.First());
  EXPECT_EQ(afterOpen, Text(invoice, "Invoice SID"));
  EXPECT_EQ(afterOpen, stored) << "the only invoice of this month";
}

TEST_F(InvoiceTest, AHeldInvoiceIsDeletedAsItsFileAndAStoredOneIsNotDeleted) {
  TInvoiceDAO& invoice = NewInvoice();
  ASSERT_TRUE(AddLine(*invoice.Items(), {{"Qty", Variant(1.0)}, {"Price", Variant(2.0)}}));
  ASSERT_TRUE(invoice.Post(false));
  const std::string stored = Text(invoice, "Invoice SID");
  NewInvoice();
  ASSERT_TRUE(AddLine(*invoice.Items(), {{"Qty", Variant(1.0)}, {"Price", Variant(2.0)}}));
  invoice.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(invoice.Post(false));
  const std::string held = Text(invoice, "Invoice SID");
  const int32_t before = InvoicesThisMonth();
  // Open stands the object on a store record; Locate then reaches the held invoice through its
  // file.
  ASSERT_TRUE(invoice.Open());
  ASSERT_TRUE(invoice.Locate("Invoice SID", Variant(held)));
  // The held invoice is voided: its cache file goes, no record of the store does.
  const std::string file = CacheFile(invoice);
  // Deleting the held invoice removes only its file. Afterwards it can no longer be located, and
  // the store count does not change.
  EXPECT_TRUE(invoice.Delete()) << invoice.LastErrorMessage();
  EXPECT_EQ(InvoicesThisMonth(), before);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(invoice.Locate("Invoice SID", Variant(held)));
  // A stored invoice is finalised: it stays.
  ASSERT_TRUE(invoice.Locate("Invoice SID", Variant(stored)));
  // A stored invoice refuses Delete with kDAOConflict and leaves the store count as it was.
  EXPECT_FALSE(invoice.Delete());
  EXPECT_EQ(invoice.LastErrorCode(), kDAOConflict);
  EXPECT_EQ(invoice.LastErrorMessage(), "The invoice is finalised and cannot be changed");
  EXPECT_EQ(InvoicesThisMonth(), before);
}

TEST_F(InvoiceTest, OfTwoSessionsFinalisingOneHeldInvoiceOnlyOneAddsIt) {
  TInvoiceDAO& invoice = NewInvoice();
  ASSERT_TRUE(AddLine(*invoice.Items(), {{"Qty", Variant(1.0)}, {"Price", Variant(2.0)}}));
  invoice.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(invoice.Post(false));
  const std::string held = Text(invoice, "Invoice SID");
  // Another connection has the same held invoice open.
  auto other = FStore.NewWrapper();
  auto& otherInvoice = dynamic_cast<TInvoiceDAO&>(*other->V8TableIDToDAO(5));
  ASSERT_TRUE(otherInvoice.Open());
  ASSERT_TRUE(otherInvoice.Locate("Invoice SID", Variant(held)));
  const int32_t before = InvoicesThisMonth();

  // Each finalises it as a PUT of "Held" 0 does.
  ASSERT_TRUE(otherInvoice.Edit());
  ASSERT_TRUE(invoice.Edit());
  invoice.SetColumnValue("Held", Variant(false));
  ASSERT_TRUE(invoice.Post(false)) << invoice.LastErrorMessage();
  otherInvoice.SetColumnValue("Held", Variant(false));
  EXPECT_FALSE(otherInvoice.Post(false));
  EXPECT_EQ(otherInvoice.LastErrorMessage(), "The invoice is held no more: another session has finalised it");
  // Only the first post adds a record, and the held file is gone.
  EXPECT_EQ(InvoicesThisMonth(), before + 1);
  EXPECT_FALSE(fs::exists(CacheFile(invoice)));
}

TEST_F(InvoiceTest, AFinalisationThatFailsGivesTheHeldFileBack) {
  TInvoiceDAO& invoice = NewInvoice();
  ASSERT_TRUE(AddLine(*invoice.Items(), {{"Qty", Variant(1.0)}, {"Price", Variant(2.0)}}));
  invoice.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(invoice.Post(false));
  const int32_t before = InvoicesThisMonth();
  // With the fault set by FailPostAfter(0), the finalising post fails: nothing is added to the
  // store, the held file stays for a retry, and no .finalising file is left beside it.
  FFaults->FailPostAfter(0);
  invoice.SetColumnValue("Held", Variant(false));
  EXPECT_FALSE(invoice.Post(false));
  EXPECT_EQ(InvoicesThisMonth(), before);
  EXPECT_TRUE(fs::exists(CacheFile(invoice))) << "held still, for a retry";
  EXPECT_FALSE(fs::exists(CacheFile(invoice) + ".finalising"));
}

}  // namespace
}  // namespace tarvex::dataaccess::testing

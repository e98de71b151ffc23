// The sales order, its items and deposits on the seeded store: maps and
// indexes, children, defaults, totals with their log, customers, inventory
// look-ups and the numbering of lines.
#include "dataaccess/documents/sales_order_dao.h"

#include "dataaccess/documents/sales_order_deposit_dao.h"
#include "dataaccess/documents/sales_order_item_dao.h"
#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarvex::dataaccess::testing {
namespace {

class SalesOrderTest : public DocumentsFixture {
 protected:
  // Dataset 7 is the sales order's; items are 102 and deposits 103, as the reference test below
  // checks.
  TSalesOrderDAO& Order() { return DAO<TSalesOrderDAO>(7); }
  // Open then Insert, each checked with EXPECT because the function returns a reference; the order
  // comes back on its new, unposted record.
  TSalesOrderDAO& NewOrder() {
    TSalesOrderDAO& order = Order();
    EXPECT_TRUE(order.Open());
    EXPECT_TRUE(order.Insert());
    return order;
  }
  // Inserts, sets each value by name, then posts; it stops at the first refusal and answers false,
  // leaving the caller to read LastErrorCode and LastErrorMessage.
  static bool AddItem(TSalesOrderItemDAO& AItems, const std::vector<std::pair<std::string, Variant>>& AValues) {
    if (!AItems.Insert()) return false;
    for (const auto& [name, value] : AValues)
      if (!AItems.SetColumnValue(name, value)) return false;
    return AItems.Post(false);
  }
  // Reads the golden file in binary so that its bytes, line endings included, are compared
  // exactly.
  static std::string Golden(const std::string& AName) {
    std::ifstream in(std::string(TARVEX_TEST_SOURCE_DIR) + "/golden/" + AName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(SalesOrderTest, MapsIndexesAndImagesFollowTheAttributeLists) {
  TSalesOrderDAO& order = Order();
  // The attribute list and the attribute-id list both hold 84 entries, one per attribute.
  EXPECT_EQ(order.Attributes()->Count(), 84);
  EXPECT_EQ(order.GetAttributeIDList().size(), 84u);
  struct Case {
    const char* Name;
    int32_t Index;
  } indexes[] = {{"Ship Date", 11}, {"ship date", 11}, {"Orig Store No", 1}, {"SO Number", 2},
                 {"Note", 0},       {" SO Number", 0}, {"Ordered Date", 10}, {"Station", 0}};
  // Index look-ups ignore case but not surrounding spaces: " SO Number" answers 0, which is also
  // the answer for Note and Station, so 0 alone does not tell an unmatched name from one at index
  // 0.
  for (const Case& c : indexes) EXPECT_EQ(order.ScriptAttributeNameToIndexID(c.Name), c.Index) << c.Name;
  EXPECT_EQ(order.AttributesToIndex("Cancel Date"), 9);
  // Attributes sharing a field keep their own entry's id.
  EXPECT_EQ(order.ScriptAttributeNameToDAOFieldID("Item Note"), 616);
  EXPECT_EQ(order.ScriptAttributeNameToDAOFieldID("Spread Disc%"), 500);
  // Field-id look-ups trim the name, as " Total " shows, and SO Sid answers -1.
  EXPECT_EQ(order.ScriptAttributeNameToDAOFieldID(" Total "), 565);
  EXPECT_EQ(order.ScriptAttributeNameToDAOFieldID("SO Sid"), -1);
  // IsImage trims the name before matching it.
  EXPECT_TRUE(order.IsImage(" item_image1 "));
  EXPECT_FALSE(order.IsImage("Note"));

  TSalesOrderItemDAO& items = DAO<TSalesOrderItemDAO>(102);
  EXPECT_EQ(items.Attributes()->Count(), 62);
  EXPECT_EQ(items.ScriptAttributeNameToDAOFieldID("Lookup ALU"), 166);
  EXPECT_EQ(items.ScriptAttributeNameToDAOFieldID("Inven P$"), 11);
  EXPECT_EQ(items.ScriptAttributeNameToIndexID("Pos"), 0);
  TSalesOrderDepositDAO& deposits = DAO<TSalesOrderDepositDAO>(103);
  EXPECT_EQ(deposits.Attributes()->Count(), 7);
  // The deposit entries are not in the order of the list; each is found.
  const std::pair<const char*, int32_t> fields[] = {{"Cashier", 517},      {"Posted Date", 518},
                                                     {"Tender", 519},       {"Tendered Amt", 561},
                                                     {"Canceled", 835},     {"Invoice Number", 560},
                                                     {"Reverse", 834}};
  for (const auto& [name, id] : fields) EXPECT_EQ(deposits.ScriptAttributeNameToDAOFieldID(name), id) << name;
}

TEST_F(SalesOrderTest, EachReferenceGivesOneChildAndTendersNone) {
  TSalesOrderDAO& order = NewOrder();
  // The reference name is trimmed and matched without regard to case; " deposit " returns the very
  // same child, so each reference keeps one child DAO instead of making a new one per call.
  auto* deposit = order.GetReferenceDAOForAttribute("Deposit");
  ASSERT_NE(deposit, nullptr);
  EXPECT_EQ(order.GetReferenceDAOForAttribute(" deposit "), deposit);
  EXPECT_EQ(deposit->DatasetID(), 103);
  // History is an item DAO on dataset 104 that points back at its order, yet it is a different
  // object from Items, which is on dataset 102.
  auto* history = dynamic_cast<TSalesOrderItemDAO*>(order.GetReferenceDAOForAttribute("History"));
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->DatasetID(), 104);
  EXPECT_EQ(history->SalesOrder(), &order);
  EXPECT_NE(static_cast<void*>(history), static_cast<void*>(order.Items()));
  EXPECT_EQ(order.Items()->DatasetID(), 102);
  // Tenders gives no child DAO, so the answer is nullptr.
  EXPECT_EQ(order.GetReferenceDAOForAttribute("Tenders"), nullptr);
}

TEST_F(SalesOrderTest, ANewOrderTakesItsDefaultsAndTheDefaultTaxEntry) {
  TSalesOrderDAO& order = NewOrder();
  // The record id is the SID in hex, and SO Sid shows the same SID in decimal.
  EXPECT_EQ(order.RecordID(), common::Int64ToHex(order.SID()));
  EXPECT_EQ(Text(order, "SO Sid"), std::to_string(order.SID()));
  EXPECT_EQ(Value(order, "Station"), Variant(1)) << "the connection's workstation";
  EXPECT_EQ(Value(order, "Orig Store No"), Variant(1));
  EXPECT_EQ(Value(order, "Status"), Variant(2));
  EXPECT_EQ(Value(order, "Price Lvl"), Variant(1));
  EXPECT_EQ(Value(order, "Use VAT"), Variant(false));
  EXPECT_EQ(Value(order, "Held"), Variant(std::string()));
  EXPECT_EQ(Value(order, "Note"), Variant(std::string()));
  EXPECT_EQ(Value(order, "Total"), Variant(0));
  EXPECT_TRUE(Value(order, "Ordered Date").IsDate());
  EXPECT_EQ(Value(order, "Ordered Date"), Value(order, "Create Date"));
  // These three get no default from Insert and stay Null.
  for (const char* name : {"Items", "Terms", "Fee Amt DB"}) EXPECT_TRUE(Value(order, name).IsNull()) << name;
  // DEFAULT's entry TAX, taxing from the first unit at 8.25 %, is entry 2.
  EXPECT_EQ(Value(order, "Tax Area ID"), Variant(2));
  // That entry's 8.25 % rate fills both the tax rate and the fee-tax rate.
  EXPECT_DOUBLE_EQ(Number(order, "Tax %"), 8.25);
  EXPECT_DOUBLE_EQ(Number(order, "Fee Tax %"), 8.25);
  EXPECT_EQ(order.ItemPosSeq(), 1);
  // The defaults Insert writes leave every attribute's Modified flag false, so only values the
  // caller sets later count as modified.
  for (int32_t i = 0; i < order.Attributes()->Count(); ++i)
    EXPECT_FALSE(order.Attributes()->Items(i)->Modified) << order.Attributes()->Names(i);
  // Names are matched without regard to case, so "sbs no" reads the same attribute.
  EXPECT_EQ(Value(order, "sbs no"), Variant(1));
}

class SalesOrderWithoutTaxEntryTest : public SalesOrderTest {
 protected:
  // Sets AT1 to 1 on every TAX_DATA node of the preferences before they are saved, so that, as the
  // test below expects, no entry taxes from the first unit.
  void EditPreferences() override {
    pugi::xml_document doc = LoadPreferences();
    for (pugi::xpath_node data : doc.select_nodes("//TAX_DATA")) data.node().attribute("AT1").set_value("1");
    SavePreferences(doc);
  }
};

TEST_F(SalesOrderWithoutTaxEntryTest, NoEntryTaxingFromTheFirstUnitGivesThreeZeros) {
  TSalesOrderDAO& order = NewOrder();
  // When no such entry exists, the area id and both rates fall to 0 and the insert still succeeds.
  EXPECT_EQ(Value(order, "Tax Area ID"), Variant(0));
  EXPECT_DOUBLE_EQ(Number(order, "Tax %"), 0);
  EXPECT_DOUBLE_EQ(Number(order, "Fee Tax %"), 0);
}

TEST_F(SalesOrderTest, TotalsAndEventsAreLoggedAsTheGoldenFileHasThem) {
  TSalesOrderDAO& order = NewOrder();
  TSalesOrderItemDAO& items = *order.Items();
  ASSERT_TRUE(items.Open());
  // Take empties the capture first, so only the log lines of the two adds and the delete are
  // compared.
  TLogCapture::Instance().Take();
  // The 1.5 counts as 2; the discount is taken off the line.
  ASSERT_TRUE(AddItem(items, {{"Qty", Variant(3)}, {"Price", Variant(1.25)}, {"Disc Amt", Variant(0.5)}}));
  ASSERT_TRUE(AddItem(items, {{"Qty", Variant("1.5")}, {"Price", Variant("4")}, {"Disc Amt", Variant(0)}}));
  // Line one is 3 × 1.25 = 3.75 less 0.5 = 3.25, and line two is 2 × 4 = 8, giving 11.25; once the
  // first line is deleted, only 8 remains.
  EXPECT_DOUBLE_EQ(Number(order, "Subtotal w/o tax"), 11.25);
  ASSERT_TRUE(items.First());
  ASSERT_TRUE(items.Delete());
  EXPECT_DOUBLE_EQ(Number(order, "Subtotal w/o tax"), 8);
  // Only the captured lines tagged TSalesOrderDAO are compared with the golden file.
  EXPECT_EQ(TLogCapture::Instance().TakeText("TSalesOrderDAO"), Golden("sales_order_totals.txt"));
}

TEST_F(SalesOrderTest, TheTotalTakesTaxFeeAndShipping) {
  // A rate above 1 is read as a percent and one of 1 or below as a fraction, so 8.25 and 0.0825
  // both take 100 to 108.25. Tax is rounded to cents: 33.33 × 8.25 % = 2.749725 becomes 2.75,
  // giving 36.08. The total adds fee and shipping, so 108.25 + 5 + 10 = 123.25.
  struct Case {
    double Price;
    double TaxPercent;
    double Fee;
    double Shipping;
    double WithTax;
    double Total;
  } cases[] = {
      {100, 8.25, 5, 10, 108.25, 123.25},
      {100, 0.0825, 5, 10, 108.25, 123.25},  // a rate of 1 or below is a fraction
      {100, 0, 5, 10, 100, 115},
      {0, 8.25, 5, 10, 0, 15},  // no lines: fee and shipping
      {33.33, 8.25, 0, 0, 36.08, 36.08},  // 2.749725 of tax: 2.75
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Price) + " at " + std::to_string(c.TaxPercent));
    TSalesOrderDAO& order = NewOrder();
    order.SetColumnValue("Tax %", Variant(c.TaxPercent));
    order.SetColumnValue("Fee Amt", Variant(c.Fee));
    order.SetColumnValue("Shipping Amt DB", Variant(c.Shipping));
    ASSERT_TRUE(order.Items()->Open());
    // A price of 0 means no line is added at all, so the total is fee plus shipping, 15.
    if (c.Price != 0) {
      ASSERT_TRUE(AddItem(*order.Items(), {{"Qty", Variant(1)}, {"Price", Variant(c.Price)}}));
    }
    // The header values were set outside any line post, so Recalculate is called before the
    // subtotal and total are read.
    order.Recalculate();
    EXPECT_DOUBLE_EQ(Number(order, "Subtotal w/tax"), c.WithTax);
    EXPECT_DOUBLE_EQ(Number(order, "Total"), c.Total);
  }
}

TEST_F(SalesOrderTest, ACustomerFillsBillToAndShipToThenAShipToCustomerOnlyShipTo) {
  TSalesOrderDAO& order = NewOrder();
  // The text "null" sets the ship-to customer to Null, so the bill-to customer fills the ship-to
  // names as well.
  order.SetColumnValue("STC Cust #", Variant("null"));
  Variant first, second;
  // Takes the values of field 245 from the first two records of table 2 to use as the two customer
  // SIDs.
  OnConnection([&] {
    auto table = FWrapper->RdaDB()->OpenTable(2);
    table->Open();
    first = table->Document()->Field(245)->Value();
    table->Next();
    second = table->Document()->Field(245)->Value();
  });
  order.SetColumnValue("Cust Sid", first);
  order.Recalculate();
  const std::string billTo = Text(order, "BTC Last Name");
  ASSERT_FALSE(billTo.empty());
  EXPECT_EQ(Text(order, "STC Last Name"), billTo);
  EXPECT_EQ(Text(order, "STC Full Name"), Text(order, "BTC Full Name"));

  order.SetColumnValue("Ship To Cust Sid", second);
  // Clearing Modified on Cust Sid leaves only the ship-to SID as changed, so Recalculate refills
  // the ship-to names and keeps the bill-to names as they were.
  order.Attributes()->Items(TSalesOrderDAO::AttributeIndex("Cust Sid"))->Modified = false;
  order.Recalculate();
  EXPECT_EQ(Text(order, "BTC Last Name"), billTo);
  EXPECT_NE(Text(order, "STC Last Name"), billTo);
  EXPECT_FALSE(Text(order, "STC Last Name").empty());

  // An unknown customer empties the names.
  order.SetColumnValue("Ship To Cust Sid", Variant("999999999"));
  order.Recalculate();
  EXPECT_TRUE(Value(order, "STC Last Name").IsNull());
}

TEST_F(SalesOrderTest, AnItemIsLookedUpByTheKeyAsSetAndOnlyWhenSet) {
  AddInventoryItem({.ALU = "ALU-SO", .UPC = "12345", .Prices = {7.5}});
  TSalesOrderDAO& order = NewOrder();
  TSalesOrderItemDAO& items = *order.Items();
  ASSERT_TRUE(items.Open());
  // No padding: the UPC is sought as "12345".
  ASSERT_TRUE(AddItem(items, {{"Lookup UPC", Variant("12345")}, {"Qty", Variant(2)}}));
  EXPECT_EQ(Text(items, "Lookup ALU"), "ALU-SO");
  EXPECT_DOUBLE_EQ(Number(items, "Price"), 7.5);
  EXPECT_FALSE(Value(items, "Item SID").IsNull());
  // The item's price of 7.5 times a quantity of 2 gives 15.
  EXPECT_DOUBLE_EQ(Number(order, "Subtotal w/o tax"), 15);

  // A later change that leaves the look-up values alone keeps the caller's price.
  ASSERT_TRUE(items.Edit());
  items.SetColumnValue("Price", Variant(6.0));
  ASSERT_TRUE(items.Post(false));
  EXPECT_DOUBLE_EQ(Number(items, "Price"), 6);
  EXPECT_DOUBLE_EQ(Number(order, "Subtotal w/o tax"), 12);

  // By ALU, ahead of a UPC set at the same time.
  ASSERT_TRUE(AddItem(items, {{"Lookup UPC", Variant("nothing")}, {"Lookup ALU", Variant("ALU-0001")}}));
  EXPECT_EQ(Text(items, "Lookup ALU"), "ALU-0001");
  EXPECT_FALSE(Value(items, "Price").IsNull());
  // Not found: refused, and nothing of the line is kept.
  const int32_t count = items.ItemCount();
  const double subtotal = Number(order, "Subtotal w/o tax");
  // The UPC is not padded, so "0000000012345" is a different key from "12345"; no item matches,
  // and the whole insert is dropped, leaving the count and subtotal unchanged.
  EXPECT_FALSE(AddItem(items, {{"Lookup UPC", Variant("0000000012345")}, {"Price", Variant(1.0)}}));
  EXPECT_EQ(items.LastErrorCode(), kDAORefusedValue);
  EXPECT_EQ(items.LastErrorMessage(), "No inventory item has Lookup UPC \"0000000012345\"");
  EXPECT_EQ(items.ItemCount(), count);
  EXPECT_DOUBLE_EQ(Number(order, "Subtotal w/o tax"), subtotal);
  // A line changed to such a key keeps what it had; one changed otherwise is not looked up again.
  ASSERT_TRUE(items.First());
  ASSERT_TRUE(items.Edit());
  items.SetColumnValue("Lookup ALU", Variant("NO-SUCH"));
  // The post fails, and the line keeps what it had: reading it back after First shows its old ALU.
  EXPECT_FALSE(items.Post(false));
  EXPECT_EQ(items.LastErrorMessage(), "No inventory item has Lookup ALU \"NO-SUCH\"");
  ASSERT_TRUE(items.First());
  EXPECT_EQ(Text(items, "Lookup ALU"), "ALU-SO");
  ASSERT_TRUE(items.Edit());
  items.SetColumnValue("Qty", Variant(4));
  ASSERT_TRUE(items.Post(false)) << items.LastErrorMessage();
}

TEST_F(SalesOrderTest, AnEmptyLookupKeyNamesNoItemAndANonFiniteAmountIsRefused) {
  // An item whose ALU is empty, which an empty key would find.
  AddInventoryItem({.ALU = "", .UPC = "55501", .Prices = {9.0}});
  TSalesOrderDAO& order = NewOrder();
  TSalesOrderItemDAO& items = *order.Items();
  ASSERT_TRUE(items.Open());
  // An empty ALU is no key, so the item whose ALU is empty is not found; the caller's price of 2
  // stands and Item SID stays Null.
  ASSERT_TRUE(AddItem(items, {{"Lookup ALU", Variant("")}, {"Qty", Variant(1)}, {"Price", Variant(2.0)}}));
  EXPECT_DOUBLE_EQ(Number(items, "Price"), 2) << "no item's price taken";
  EXPECT_TRUE(Value(items, "Item SID").IsNull());
  ASSERT_TRUE(
      AddItem(items, {{"Lookup ALU", Variant("")}, {"Lookup UPC", Variant("55501")}, {"Qty", Variant(1)}}));
  EXPECT_DOUBLE_EQ(Number(items, "Price"), 9) << "the UPC is the key";

  // Two times 1e308 is beyond the double range, so the line is refused, with the attribute named
  // in the message, and not kept: two lines remain, and 2 + 9 = 11.
  EXPECT_FALSE(AddItem(items, {{"Qty", Variant(2)}, {"Price", Variant(1e308)}}));
  EXPECT_EQ(items.LastErrorCode(), kDAORefusedValue);
  EXPECT_NE(items.LastErrorMessage().find("\"Price\""), std::string::npos) << items.LastErrorMessage();
  EXPECT_EQ(items.ItemCount(), 2);
  EXPECT_DOUBLE_EQ(Number(order, "Subtotal w/o tax"), 11);
}

TEST_F(SalesOrderTest, LinesLeftWithoutAPositionAreNumberedOnAbove) {
  TSalesOrderDAO& order = NewOrder();
  TSalesOrderItemDAO& items = *order.Items();
  ASSERT_TRUE(items.Open());
  // The first line takes 1 and the second is given 7 by the caller; the third then takes 8, one
  // above the highest number so far.
  ASSERT_TRUE(AddItem(items, {{"Qty", Variant(1)}}));
  ASSERT_TRUE(AddItem(items, {{"Qty", Variant(1)}, {"Pos", Variant(7)}}));
  ASSERT_TRUE(AddItem(items, {{"Qty", Variant(1)}}));
  ASSERT_TRUE(items.Last());
  EXPECT_EQ(Value(items, "Pos"), Variant(8));
  ASSERT_TRUE(items.Delete());
  // A removed number is not handed out again.
  ASSERT_TRUE(AddItem(items, {{"Qty", Variant(1)}}));
  EXPECT_EQ(Value(items, "Pos"), Variant(9));
  // Deposits count no line numbers.
  TSalesOrderDepositDAO& deposits = *order.Deposits();
  ASSERT_TRUE(deposits.Open());
  ASSERT_TRUE(deposits.Insert());
  deposits.SetColumnValue("Tendered Amt", Variant(5.0));
  ASSERT_TRUE(deposits.Post(false));
  // Held true makes this post write the order to its held file, where Locate below finds it again.
  order.SetColumnValue("Held", Variant(true));
  ASSERT_TRUE(order.Post(false));

  // Reopened from its file, the order numbers on above its highest line.
  TSalesOrderDAO& again = Order();
  // A held order is found by SO Number using its SID as decimal text.
  ASSERT_TRUE(again.Locate("SO Number", Variant(std::to_string(order.SID()))));
  ASSERT_TRUE(again.Items()->Open());
  ASSERT_EQ(again.Items()->ItemCount(), 3);
  ASSERT_TRUE(again.Deposits()->Open());
  EXPECT_EQ(again.Deposits()->DepositCount(), 1);
  ASSERT_TRUE(AddItem(*again.Items(), {{"Qty", Variant(1)}}));
  EXPECT_EQ(Value(*again.Items(), "Pos"), Variant(10)) << "above 1, 7 and 9";
}

TEST_F(SalesOrderTest, ALoopOverTheItemsKeepsItsPlace) {
  TSalesOrderDAO& order = NewOrder();
  TSalesOrderItemDAO& items = *order.Items();
  ASSERT_TRUE(items.Open());
  // Prices 1 to 4 at quantity 1; doubling every quantity gives 2 × (1 + 2 + 3 + 4) = 20.
  for (int i = 1; i <= 4; ++i) ASSERT_TRUE(AddItem(items, {{"Qty", Variant(1)}, {"Price", Variant(i)}}));
  // Each change recalculates the order; the walk goes on from the line it changed.
  int visited = 0;
  ASSERT_TRUE(items.First());
  // The recalculation after each Post must leave the item cursor on the changed line, otherwise
  // Next would skip or repeat lines and visited would not reach 4.
  while (!items.Eof()) {
    ++visited;
    ASSERT_TRUE(items.Edit());
    items.SetColumnValue("Qty", Variant(2));
    ASSERT_TRUE(items.Post(false));
    items.Next();
  }
  EXPECT_EQ(visited, 4);
  EXPECT_DOUBLE_EQ(Number(order, "Subtotal w/o tax"), 20);
}

TEST_F(SalesOrderTest, ACreateDateFilterIsMatchedRecordByRecord) {
  TSalesOrderDAO& order = Order();
  // The seeded order was created ten days before the seed's day, 2024-03-15.
  order.AddFilter(std::make_unique<TFilter>("Create Date", foGreaterOrEqual, Variant("2024-03-01")));
  ASSERT_TRUE(order.Open());
  // The filter is checked against each record's Create Date, so an earlier bound keeps the seeded
  // order and a later one leaves the DAO at Eof.
  EXPECT_FALSE(order.Eof());
  EXPECT_EQ(Text(order, "SO Sid"), "30000001");
  // Filters accumulate, so they are cleared before the second filter is added and again at the end
  // so none carries into other tests.
  order.ClearFilters();
  order.AddFilter(std::make_unique<TFilter>("Create Date", foGreaterOrEqual, Variant("2024-03-10")));
  ASSERT_TRUE(order.Open());
  EXPECT_TRUE(order.Eof());
  order.ClearFilters();
}

}  // namespace
}  // namespace tarvex::dataaccess::testing

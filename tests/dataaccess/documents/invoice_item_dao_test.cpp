/*
 * Exercises the invoice item DAO against a documents fixture: line arithmetic and rounding,
 * inventory look-up by ALU or padded UPC, tax percent chosen by area and quantity, refusal of
 * lines with unknown keys or non-finite numbers, script name mapping, line splitting and writing
 * to a document. Most tests get a DAO from NewItems, add rows with the fixture's AddLine and read
 * them back through Number, Text and Value. A refused line must leave the item count, the row's
 * edit state and the invoice subtotal as they were. Some tests change the inventory directly on
 * the fixture's connection, or inject a store fault, to show that each look-up sees the inventory
 * as it is at that moment.
 */
#include "dataaccess/documents/invoice_item_dao.h"

#include "support/documents_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace tarvex::dataaccess::testing {
namespace {

using common::VarType;

// Fixture that edits the preferences before the DAOs load them and hands each test an opened item
// DAO of a fresh invoice.
class InvoiceItemTest : public DocumentsFixture {
 protected:
  // The CITY area's FOOD entry never reaches a third rate. (An area's entries
  // count from its name: TAX is entry 1, NTX 2, FOOD 3.)
  void EditPreferences() override {
    pugi::xml_document doc = LoadPreferences();
    for (pugi::xpath_node area : doc.select_nodes("//TAX_AREA")) {
      // The area's name is its trimmed text, so whitespace around it in the XML still matches.
      if (common::Trim(area.node().child_value()) != "CITY") continue;
      // If the CITY area has no FOOD entry, pugixml returns an empty node and attribute, and
      // setting the value then does nothing.
      area.node().find_child_by_attribute("TAX_DATA", "TAX_CODE", "FOOD").attribute("AT3").set_value("0");
    }
    // Saved back so the DAOs read the edited preferences rather than the fixture's originals.
    SavePreferences(doc);
  }

  // Every row a test adds goes through this DAO, which must be open before Insert works.
  TInvoiceItemDAO& NewItems() {
    TInvoiceItemDAO* items = NewInvoice().Items();
    EXPECT_NE(items, nullptr);
    EXPECT_TRUE(items->Open());
    return *items;
  }
};

// Example with 2.5 x 10: the quantity becomes 2, so Ext Rcpt is 20, Ext Orig is 2 x 12 = 24, Disc
// Amt is 12 - 10 = 2, Disc P$ is 2 / 12, and Ext Disc Amt is 2 x 2 = 4. A quantity of 3.5 rounds
// up to 4 instead.
TEST_F(InvoiceItemTest, LineArithmeticRoundsTheQuantityHalfToEven) {
  struct Case {
    double Qty, Price, OrigP, TaxPercent;
    double ExtRcpt, ExtOrig, DiscAmt, DiscP, ExtDisc, TaxAmount, ExtTax, ExtRcptPT;
  } cases[] = {
      {2.5, 10, 12, 0, 20, 24, 2, 2.0 / 12, 4, 0, 0, 20},
      {3.5, 10, 12, 0, 40, 48, 2, 2.0 / 12, 8, 0, 0, 40},
      {1, 5, 0, 0, 5, 0, -5, 0, -5, 0, 0, 5},
      // A return line: negative extended values and taxes.
      {-2, 10, 10, 8.25, -20, -20, 0, 0, 0, 0.825, -1.65, -21.65},
  };
  // One DAO serves every case, because each inserted row is cancelled before the next one starts.
  TInvoiceItemDAO& items = NewItems();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Qty);
    ASSERT_TRUE(items.Insert());
    items.SetColumnValue("Qty", Variant(c.Qty));
    items.SetColumnValue("Price", Variant(c.Price));
    items.SetColumnValue("Orig P$", Variant(c.OrigP));
    items.SetColumnValue("Tax Percent", Variant(c.TaxPercent));
    // Extended values are computed before the tax. Ext Rcpt P$T$ then adds both: for the return
    // line it is -20 + -1.65 = -21.65, with a tax of 8.25% of 10 = 0.825 per unit times -2.
    items.CalcExtendedPrice();
    items.CalcTax();
    EXPECT_DOUBLE_EQ(Number(items, "Ext Rcpt P$"), c.ExtRcpt);
    EXPECT_DOUBLE_EQ(Number(items, "Ext Orig P$"), c.ExtOrig);
    EXPECT_DOUBLE_EQ(Number(items, "Disc Amt"), c.DiscAmt);
    EXPECT_DOUBLE_EQ(Number(items, "Disc P$"), c.DiscP);
    EXPECT_DOUBLE_EQ(Number(items, "Ext Disc Amt"), c.ExtDisc);
    EXPECT_DOUBLE_EQ(Number(items, "Tax Amount"), c.TaxAmount);
    EXPECT_DOUBLE_EQ(Number(items, "Ext Tax Amount"), c.ExtTax);
    EXPECT_DOUBLE_EQ(Number(items, "Ext Rcpt P$T$"), c.ExtRcptPT);
    // Cancelling discards the unposted row, so the cases never see each other's values.
    items.Cancel();
  }
}

TEST_F(InvoiceItemTest, LookupByUPCPadsItByALUTakesItAsItIs) {
  AddInventoryItem({"TST-1", "0000000012345", 1, {10, 9, 0, 8}});
  TInvoiceItemDAO& items = NewItems();

  ASSERT_TRUE(
      AddLine(items, {{"Lookup UPC", Variant("12345")}, {"Qty", Variant("1")}, {"Price", Variant("7")}}));
  EXPECT_EQ(Text(items, "Lookup ALU"), "TST-1");
  EXPECT_EQ(Text(items, "Desc1"), "Test item");
  // The scanned UPC keeps the 13-character padded form that was sought, while the key is typed as
  // "12345".
  EXPECT_EQ(Text(items, "Scanned UPC"), "0000000012345");
  EXPECT_DOUBLE_EQ(Number(items, "Orig P$"), 10);
  EXPECT_DOUBLE_EQ(Number(items, "Price"), 7) << "the look-up never sets the price";
  ASSERT_NE(items.InvnItem(), nullptr);
  // Levels 1 and 2 only: the list ends at the first level without a price.
  EXPECT_EQ(items.InvnItem()->Prices, (TInventoryPricesList{{1, 10, 1, 0}, {2, 9, 1, 0}}));

  // A longer UPC is sought by its first 13 characters; the row's price level picks the price.
  ASSERT_TRUE(AddLine(items, {{"Lookup UPC", Variant("000000001234599")}, {"Price Level", Variant("2")}}));
  EXPECT_EQ(Text(items, "Lookup ALU"), "TST-1");
  EXPECT_DOUBLE_EQ(Number(items, "Orig P$"), 9);

  // An ALU wins over a UPC.
  ASSERT_TRUE(AddLine(items, {{"Lookup UPC", Variant("12345")}, {"Lookup ALU", Variant("ALU-0002")}}));
  // The UPC the client gave is replaced by the found item's own UPC.
  EXPECT_EQ(Text(items, "Lookup UPC"), "0400000000002");
  // InvnItem follows the most recent look-up, which is the ALU-0002 item here, not TST-1.
  EXPECT_EQ(items.InvnItem()->ItemSID, Value(items, "Item_Sid").IntValue());

  // The three successful look-ups each left a posted line.
  EXPECT_EQ(items.ItemCount(), 3);
}

TEST_F(InvoiceItemTest, ALineGivenAKeyThatNamesNoItemIsRefusedAndNothingOfItIsKept) {
  TInvoiceItemDAO& items = NewItems();
  ASSERT_TRUE(AddLine(items, {{"Lookup ALU", Variant("ALU-0001")}, {"Qty", Variant("2")}}));
  // The subtotal is captured so each refused case can show that the invoice totals did not move.
  const double subtotal = Number(*items.Invoice(), "Subtotal w/o tax");
  struct TCase {
    std::vector<std::pair<std::string, Variant>> Values;
    std::string Message;
  };
  const TCase cases[] = {
      {{{"Lookup ALU", Variant("NO-SUCH")}, {"Desc1", Variant("typed")}, {"Price", Variant("3")}},
       "No inventory item has Lookup ALU \"NO-SUCH\""},
      // Named as the client gave it, not as it is sought (padded to 13 digits).
      {{{"Lookup UPC", Variant("999")}, {"Qty", Variant("1")}}, "No inventory item has Lookup UPC \"999\""},
      // The ALU is the key when both are given.
      {{{"Lookup UPC", Variant("400000000001")}, {"Lookup ALU", Variant("NO-SUCH")}},
       "No inventory item has Lookup ALU \"NO-SUCH\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    EXPECT_FALSE(AddLine(items, c.Values));
    EXPECT_EQ(items.LastErrorCode(), kDAORefusedValue);
    EXPECT_EQ(items.LastErrorMessage(), c.Message);
    // A refused line is not left half-inserted: the DAO is out of edit mode, ready for the next
    // line.
    EXPECT_FALSE(items.RowIsBeingEdited());
    EXPECT_EQ(items.ItemCount(), 1);
    EXPECT_DOUBLE_EQ(Number(*items.Invoice(), "Subtotal w/o tax"), subtotal);
  }
  // A line changed to a key that names no item keeps what it had.
  ASSERT_TRUE(items.First());
  ASSERT_TRUE(items.Edit());
  ASSERT_TRUE(items.SetColumnValue("Lookup ALU", Variant("NO-SUCH")));
  // The edit is refused at post, not at SetColumnValue, which accepted the unknown key.
  EXPECT_FALSE(items.Post(false));
  EXPECT_EQ(items.LastErrorCode(), kDAORefusedValue);
  ASSERT_TRUE(items.First());
  // Reading the first row again shows that the stored line still has its old key.
  EXPECT_EQ(Text(items, "Lookup ALU"), "ALU-0001");
  // Without a key a line is what its client gives.
  ASSERT_TRUE(AddLine(items, {{"Desc1", Variant("typed")}, {"Qty", Variant("1")}, {"Price", Variant("3")}}));
  EXPECT_EQ(Text(items, "Desc1"), "typed");
  EXPECT_EQ(items.ItemCount(), 2);
  // A line still being added when its invoice is posted held goes with it:
  // refused, it refuses the invoice's post, which says why.
  ASSERT_TRUE(items.Insert());
  ASSERT_TRUE(items.SetColumnValue("Lookup ALU", Variant("NO-SUCH")));
  TInvoiceDAO& invoice = *items.Invoice();
  ASSERT_TRUE(invoice.SetColumnValue("Held", Variant(true)));
  // Posting the held invoice also posts the pending line, so the line's refusal becomes the
  // invoice's error code and message.
  EXPECT_FALSE(invoice.Post(false));
  EXPECT_EQ(invoice.LastErrorCode(), kDAORefusedValue);
  EXPECT_EQ(invoice.LastErrorMessage(), "No inventory item has Lookup ALU \"NO-SUCH\"");
  // The pending line was dropped, and the two earlier lines remain.
  EXPECT_EQ(items.ItemCount(), 2);
}

// A line whose item left the inventory after it was posted is still changed
// and exported: only a key the client gives now must name an item.
TEST_F(InvoiceItemTest, ALineWhoseItemIsGoneIsStillChangedAndRecalculated) {
  AddInventoryItem({"GONE-1", "", 1, {10}});
  TInvoiceItemDAO& items = NewItems();
  ASSERT_TRUE(AddLine(items, {{"Lookup ALU", Variant("GONE-1")}, {"Qty", Variant("1")}, {"Price", Variant("8")}}));
  // The item is removed straight from the store, past the DAO, after the line that names it was
  // already posted.
  OnConnection([&] {
    auto table = FWrapper->RdaDB()->OpenTable(4);
    table->SetIndex(3);
    table->Open();
    ASSERT_TRUE(table->Seek("GONE-1", 0));
    table->Delete();
  });
  ASSERT_TRUE(items.First());
  ASSERT_TRUE(items.Edit());
  ASSERT_TRUE(items.SetColumnValue("Qty", Variant("3")));
  // Changing only the quantity passes, because the stored key is not looked up again: 3 x 8 = 24.
  ASSERT_TRUE(items.Post(false)) << items.LastErrorMessage();
  EXPECT_DOUBLE_EQ(Number(items, "Ext Rcpt P$"), 24);
  EXPECT_EQ(Text(items, "Lookup ALU"), "GONE-1");
  // Recalculated on its own (as the export does), it keeps its values.
  items.Recalculate();
  EXPECT_DOUBLE_EQ(Number(items, "Ext Rcpt P$"), 24);
  // The look-up itself still fails, so the recalculation that kept 24 did not depend on finding
  // the item.
  EXPECT_FALSE(items.LookupInventory("", "GONE-1"));
}

TEST_F(InvoiceItemTest, TheItemTableKeptForLookUpsReadsTheInventoryAsItIsNow) {
  TInvoiceItemDAO& items = NewItems();
  ASSERT_TRUE(AddLine(items, {{"Lookup ALU", Variant("ALU-0001")}}));
  // Added, then changed, after the connection's first look-up.
  AddInventoryItem({"LATE-1", "", 1, {12}, 0, "Late item"});
  ASSERT_TRUE(AddLine(items, {{"Lookup ALU", Variant("LATE-1")}}));
  EXPECT_EQ(Text(items, "Desc1"), "Late item");
  EXPECT_DOUBLE_EQ(Number(items, "Orig P$"), 12);
  // The description and price are changed in the store directly, and the next look-up must show
  // the new values.
  OnConnection([&] {
    auto table = FWrapper->RdaDB()->OpenTable(4);
    table->SetIndex(3);
    table->Open();
    ASSERT_TRUE(table->Seek("LATE-1", 0));
    table->Document()->WriteField(5, Variant::Text("Renamed", common::VarType::OleStr));
    table->Document()->SetSubValue(11, 1, Variant(13.0));
    table->Post();
  });
  ASSERT_TRUE(AddLine(items, {{"Lookup ALU", Variant("LATE-1")}}));
  EXPECT_EQ(Text(items, "Desc1"), "Renamed");
  EXPECT_DOUBLE_EQ(Number(items, "Orig P$"), 13);

  // A seek that fails fails the line's post with the store's error (the line
  // is not kept without its item); the next look-up opens the table again.
  FFaults->FailTransient(rda2::RdaFaultPoint::Seek);
  const int32_t count = items.ItemCount();
  EXPECT_FALSE(AddLine(items, {{"Lookup ALU", Variant("LATE-1")}, {"Desc1", Variant("typed")}}));
  // A store failure is not a refusal: the error code stays 0 and the message comes from the store.
  EXPECT_EQ(items.LastErrorCode(), 0);
  EXPECT_FALSE(items.LastErrorMessage().empty());
  EXPECT_EQ(items.ItemCount(), count);
  // A look-up by UPC uses a different index from an ALU look-up and still succeeds after the
  // failed seek.
  ASSERT_TRUE(AddLine(items, {{"Lookup UPC", Variant("400000000001")}}));
  EXPECT_EQ(Text(items, "Lookup ALU"), "ALU-0001") << "by UPC, the other index";
  ASSERT_TRUE(AddLine(items, {{"Lookup ALU", Variant("LATE-1")}}));
  EXPECT_EQ(Text(items, "Desc1"), "Renamed");
}

// Each case switches the invoice's area and posts a new line, so the percent depends on both the
// area and the line's quantity.
TEST_F(InvoiceItemTest, TaxPercentComesFromTheInvoiceAreaByQuantity) {
  AddInventoryItem({"FOOD-1", "", 3, {10}});
  AddInventoryItem({"NTX-1", "", 2, {10}});
  AddInventoryItem({"ZERO-1", "", 0, {10}});
  struct Case {
    const char* Area;
    const char* ALU;
    const char* Qty;
    double Percent;
  } cases[] = {
      // DEFAULT/FOOD: Rate1 2.5, above 5 Rate2 2, above 10 Rate3 1.5.
      {"DEFAULT", "FOOD-1", "5", 2.5},
      {"DEFAULT", "FOOD-1", "6", 2},
      {"DEFAULT", "FOOD-1", "10", 2},
      {"DEFAULT", "FOOD-1", "11", 1.5},
      // CITY/FOOD has no third threshold.
      {"CITY", "FOOD-1", "11", 2},
      {"DEFAULT", "NTX-1", "1", 0},
      {"DEFAULT", "ALU-0001", "1", 8.25},
      // Tax code 0 takes the entry at position 1.
      {"CITY", "ZERO-1", "1", 9.5},
  };
  TInvoiceDAO& invoice = NewInvoice();
  TInvoiceItemDAO& items = *invoice.Items();
  items.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Area) + " " + c.ALU + " x " + c.Qty);
    // The area is set on the invoice and not on the line, so every line posted after this change
    // uses it.
    invoice.SetColumnValue("Tax Area Name", Variant(c.Area));
    ASSERT_TRUE(AddLine(items, {{"Lookup ALU", Variant(c.ALU)}, {"Qty", Variant(c.Qty)}}));
    EXPECT_DOUBLE_EQ(Number(items, "Tax Percent"), c.Percent);
  }
}

TEST_F(InvoiceItemTest, ATaxCodeBeyondTheAreasListFailsThePostNamingCodeAndArea) {
  AddInventoryItem({"CODE-4", "", 4, {10}});
  TInvoiceItemDAO& items = NewItems();
  // The DEFAULT area has entries 0 to 3.
  EXPECT_FALSE(AddLine(items, {{"Lookup ALU", Variant("CODE-4")}, {"Qty", Variant("1")}}));
  // The message names both the code and the area, and the test searches for each separately.
  EXPECT_NE(items.LastErrorMessage().find("tax code 4"), std::string::npos) << items.LastErrorMessage();
  EXPECT_NE(items.LastErrorMessage().find("\"DEFAULT\""), std::string::npos) << items.LastErrorMessage();
  // The refused line is not kept, and the DAO is out of edit mode.
  EXPECT_EQ(items.ItemCount(), 0);
  EXPECT_FALSE(items.RowIsBeingEdited());
}

TEST_F(InvoiceItemTest, NumbersThatNoArithmeticTakesFailThePost) {
  struct Case {
    const char* Attribute;
    const char* Value;
  } cases[] = {
      {"Qty", "abc"},   {"Qty", "nan"},   {"Qty", "1e400"},     {"Qty", "3000000000"},
      {"Price", "abc"}, {"Price", "inf"}, {"Orig P$", "1e400"},
  };
  TInvoiceItemDAO& items = NewItems();
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant("1")}, {"Price", Variant("2")}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Attribute) + " = " + c.Value);
    EXPECT_FALSE(AddLine(items, {{"Qty", Variant("1")}, {c.Attribute, Variant(c.Value)}}));
    // The message quotes both the attribute name and the raw value that was given.
    EXPECT_NE(items.LastErrorMessage().find(std::string("\"") + c.Attribute + "\""), std::string::npos)
        << items.LastErrorMessage();
    EXPECT_NE(items.LastErrorMessage().find(std::string("\"") + c.Value + "\""), std::string::npos)
        << items.LastErrorMessage();
    EXPECT_EQ(items.ItemCount(), 1);
    // An edit of the line that is there fails the same way and leaves it as it was.
    ASSERT_TRUE(items.First());
    // The return value is not checked; what is tested is that the following post fails.
    items.SetColumnValue(c.Attribute, Variant(c.Value));
    EXPECT_FALSE(items.Post(false));
    ASSERT_TRUE(items.First());
    // Reading the first row again shows that the failed post changed neither its price nor its
    // quantity.
    EXPECT_DOUBLE_EQ(Number(items, "Price"), 2);
    EXPECT_DOUBLE_EQ(Number(items, "Qty"), 1);
  }
}

// The inputs are finite, but the arithmetic is not. 2 x 1e308 and -2 x 1e308 exceed the double
// range of about 1.8e308, and 1.7e308 - (-1.7e308) = 3.4e308 does too. The message names the
// column that overflowed.
TEST_F(InvoiceItemTest, ALineWhoseArithmeticIsNoFiniteNumberIsRefusedNamingTheValue) {
  struct Case {
    std::vector<std::pair<std::string, Variant>> Values;
    const char* Named;
  } cases[] = {
      {{{"Qty", Variant(2.0)}, {"Price", Variant(1e308)}}, "\"Ext Rcpt P$\""},
      {{{"Qty", Variant(-2.0)}, {"Orig P$", Variant(1e308)}}, "\"Ext Orig P$\""},
      {{{"Qty", Variant(1.0)}, {"Price", Variant(-1.7e308)}, {"Orig P$", Variant(1.7e308)}}, "\"Disc Amt\""},
  };
  TInvoiceItemDAO& items = NewItems();
  ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(2.0)}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Named);
    EXPECT_FALSE(AddLine(items, c.Values));
    EXPECT_EQ(items.LastErrorCode(), kDAORefusedValue);
    EXPECT_NE(items.LastErrorMessage().find(c.Named), std::string::npos) << items.LastErrorMessage();
    EXPECT_EQ(items.ItemCount(), 1);
  }
  // Only the first line, 1 x 2, counts toward the subtotal.
  EXPECT_DOUBLE_EQ(Number(*items.Invoice(), "Subtotal w/o tax"), 2);
}

TEST_F(InvoiceItemTest, AnEmptyLookupKeyNamesNoItem) {
  // An item whose ALU is empty, which an empty key would find.
  AddInventoryItem({.ALU = "", .UPC = "0000005550001", .Prices = {9.0}, .Description = "Unnamed"});
  struct Case {
    std::vector<std::pair<std::string, Variant>> Values;
    const char* Desc1;
  } cases[] = {
      {{{"Lookup ALU", Variant("")}, {"Qty", Variant(1.0)}}, ""},
      {{{"Lookup ALU", Variant("")}, {"Lookup UPC", Variant("")}, {"Qty", Variant(1.0)}}, ""},
      // An empty ALU gives way to the UPC.
      {{{"Lookup ALU", Variant("")}, {"Lookup UPC", Variant("5550001")}, {"Qty", Variant(1.0)}}, "Unnamed"},
  };
  TInvoiceItemDAO& items = NewItems();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Desc1);
    ASSERT_TRUE(AddLine(items, c.Values)) << items.LastErrorMessage();
    // An empty Desc1 shows that no item filled the line, even though an item with an empty ALU
    // exists.
    EXPECT_EQ(Text(items, "Desc1"), c.Desc1);
  }
}

TEST_F(InvoiceItemTest, ScriptNamesFindTheirFieldsThroughTheAttributeList) {
  TInvoiceItemDAO& items = NewItems();
  const std::map<std::string, int32_t> cases = {
      {" qty ", 10},         {"Lookup Item No", 1}, {"Price Level Name", -1}, {"Orig Price (hidden)", 32},
      {"Subloc Code", 1127}, {"Invc_Sid", 595},     {"no such name", -1},
  };
  // Matching ignores surrounding spaces and letter case, as " qty " shows. A name with no field
  // gives -1.
  for (const auto& [name, id] : cases) EXPECT_EQ(items.ScriptAttributeNameToDAOFieldID(name), id) << name;
  // Both views of the attribute list agree on the count.
  EXPECT_EQ(items.GetAttributeIDList().size(), 105u);
  EXPECT_EQ(items.Attributes()->Count(), 105);
}

TEST_F(InvoiceItemTest, InvcSidAnswersTheInvoiceFilterBeforeAnyRow) {
  // The DAO is created without an invoice and never opened, so it has no current row.
  auto items = CreateDAO<TInvoiceItemDAO>(101, FWrapper.get(), nullptr);
  items->AddFilter(std::make_unique<TFilter>("Invoice SID", 1, Variant("123456")));
  Variant value;
  // The upper-case name is answered from the filter's value, even though there is no row.
  EXPECT_TRUE(items->GetColumnValue("INVC_SID", value));
  EXPECT_EQ(value, Variant("123456"));
  EXPECT_FALSE(items->GetColumnValue("Invc_Sid", value)) << "only the upper-case name, and no row yet";
}

TEST_F(InvoiceItemTest, SplitDetailCutsALineOnlyWhileAPromotionsRunHoldsTheItems) {
  struct Case {
    double Qty, OldQty;
    int32_t KitFlag;
    bool Splits;
  } cases[] = {
      {5, 3, 0, true},  {-5, -3, 0, true}, {5, 3, 3, true},                     // package lines split
      {3, 3, 0, false}, {-2, 3, 0, false}, {2, 3, 0, false}, {5, 3, 1, false},  // a kit line is never split
  };
  for (const Case& c : cases) {
    // A split needs the new quantity to exceed the kept one with the same sign, and a kit flag
    // other than 1. Equal, smaller or opposite-signed quantities are left alone.
    SCOPED_TRACE(std::to_string(c.Qty) + " keeping " + std::to_string(c.OldQty));
    TInvoiceItemDAO& items = NewItems();
    ASSERT_TRUE(AddLine(items, {{"Qty", Variant(1.0)}, {"Price", Variant(4.0)}}));
    ASSERT_TRUE(
        AddLine(items, {{"Qty", Variant(c.Qty)}, {"Price", Variant(10.0)}, {"Orig P$", Variant(12.0)}}));
    items.SetItemValue("Kit Flag", Variant(c.KitFlag));
    // This call happens before the cached state is set, and it does nothing.
    EXPECT_EQ(items.SplitDetail(c.OldQty), -1) << "outside a run";

    // Adding dosCached to the state is what lets SplitDetail cut the line.
    items.SetDataObjectState(items.DataObjectState() + TDataObjectState::dosCached);
    const int32_t result = items.SplitDetail(c.OldQty);
    if (!c.Splits) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(items.ItemCount(), 2);
      EXPECT_DOUBLE_EQ(Number(items, "Qty"), c.Qty);
      continue;
    }
    // The result is the new line's Item_Pos. With one earlier line and the split line, that is 3.
    ASSERT_EQ(result, 3);
    EXPECT_EQ(items.CurrentPos(), 1);
    EXPECT_DOUBLE_EQ(Number(items, "Qty"), c.OldQty);
    // Example, 5 keeping 3: the current line keeps 3 (10 x 3 = 30), and the new line at position 2
    // gets 2 (Ext Orig 12 x 2 = 24).
    EXPECT_DOUBLE_EQ(Number(items, "Ext Rcpt P$"), 10 * c.OldQty);
    items.SetCurrentPos(2);
    EXPECT_DOUBLE_EQ(Number(items, "Qty"), c.Qty - c.OldQty);
    EXPECT_DOUBLE_EQ(Number(items, "Ext Orig P$"), 12 * (c.Qty - c.OldQty));
    EXPECT_EQ(Number(items, "Item_Pos"), 3) << "a number no line has";
  }
}

// An item table that records what reaches it and fails a field on demand.
class TRecordingItemTable : public rda2::IRdaDocument {
 public:
  rda2::IRdaField* Field(int32_t) override { return nullptr; }
  bool WriteField(int32_t AFieldID, const Variant& AValue) override {
    // Writing the chosen field throws, as a locked field would in the store.
    if (AFieldID == FailingField) throw rda2::EOleException("the field is locked");
    Written.emplace_back(AFieldID, AValue);
    return true;
  }
  Variant SubValue(int32_t, int32_t) override { return Variant::Null(); }
  void SetSubValue(int32_t, int32_t, const Variant&) override {}
  int32_t RecordCount() override { return Records; }
  void SetRecordCount(int32_t ACount) override { Records = ACount; }
  void GoToRecord(int32_t) override {}
  int32_t RecordNumber() override { return 0; }
  void RefreshRecord() override {}
  void RefreshAll() override {}
  bool Modified() override { return false; }
  int32_t EditState() override { return 0; }
  void SetEditState(int32_t) override {}
  std::shared_ptr<rda2::IRdaDocument> NestedTable(int32_t) override { return nullptr; }
  std::shared_ptr<rda2::IRdaTender> Tender() override { return nullptr; }

  // -1 lets every write succeed until a test picks a field to fail.
  int32_t FailingField = -1;
  int32_t Records = 0;
  std::vector<std::pair<int32_t, Variant>> Written;
};

TEST_F(InvoiceItemTest, WritingALineWritesItemNumberWholeQuantityPriceAndLineNumberOnly) {
  auto table = std::make_shared<TRecordingItemTable>();
  auto items = CreateDAO<TInvoiceItemDAO>(table, 101, FWrapper.get(), nullptr);
  items->Open();
  ASSERT_TRUE(AddLine(*items, {{"Lookup Item No", Variant("7")},
                               {"Qty", Variant("2.5")},
                               {"Price", Variant("9.5")},
                               {"Desc1", Variant("not written")},
                               {"Cost", Variant("3")}}));
  items->Write();
  EXPECT_EQ(table->Records, 1);
  using W = std::vector<std::pair<int32_t, Variant>>;
  // Only these four writes arrive, in this order. The quantity 2.5 arrives as 2, the item number
  // "7" as the integer 7, and Desc1 and Cost not at all.
  EXPECT_EQ(table->Written, (W{{1130, Variant(1)}, {1, Variant(7)}, {10, Variant(2)}, {41, Variant(9.5)}}));

  // Takes the earlier log entries out, so that only the failed write's text is searched.
  TLogCapture::Instance().Take();
  table->FailingField = 10;
  // The exception leaves Write after it is logged with the attribute's name, which is Qty for the
  // failing field.
  EXPECT_THROW(items->Write(), std::exception);
  const std::string log = TLogCapture::Instance().TakeText("TInvoiceItemDAO.WriteAttribute");
  EXPECT_NE(
      log.find("EOleException in TInvoiceItemDAO.WriteAttribute while setting Qty on document via RDA2: "
               "the field is locked"),
      std::string::npos)
      << log;
}

TEST_F(InvoiceItemTest, WithoutAPromotionsConfigurationThePostKeepsTheCallersPrices) {
  TInvoiceItemDAO& items = NewItems();
  ASSERT_TRUE(
      AddLine(items, {{"Lookup ALU", Variant("ALU-0001")}, {"Qty", Variant("2")}, {"Price", Variant("4")}}));
  // The caller's price of 4 stands, so Ext Rcpt is 2 x 4 = 8. Orig P$ still comes from the
  // inventory item.
  EXPECT_DOUBLE_EQ(Number(items, "Price"), 4);
  EXPECT_DOUBLE_EQ(Number(items, "Ext Rcpt P$"), 8);
  EXPECT_DOUBLE_EQ(Number(items, "Orig P$"), 9.99);
}

}  // namespace
}  // namespace tarvex::dataaccess::testing

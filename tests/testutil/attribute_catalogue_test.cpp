/*
 * Checks the standard attribute catalogue: three pages, each with the same fourteen resource tabs
 * in a fixed order. Each tab's header states its counts of attributes, common marks and ticks, and
 * the tests recount those from the list. Totals and sample tabs are also checked against figures
 * kept here, so a header and list that agree but are both wrong still fail. Names that appear
 * twice, copied tabs and the rejection of malformed catalogue text with ECatalogueError are tested
 * too.
 */
#include "testutil/attribute_catalogue.h"
#include "testutil/resource_tabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace tarvex::testclient;

namespace {

// How many attributes a tab lists, and how many of those are marked common and ticked.
struct Counts {
  int attributes, common, ticked;
};

// The bool flags add as 0 or 1.
Counts CountsOf(const CatalogueTab& tab) {
  Counts c{static_cast<int>(tab.attributes.size()), 0, 0};
  for (const CatalogueAttribute& a : tab.attributes) {
    c.common += a.common;
    c.ticked += a.checked;
  }
  return c;
}

// The tab order on every page. Later tests index tabs by it: 1 is Inventory, 5 is InvoiceItem and
// 10 is SOItem.
const std::vector<std::string> kResourceTabs = {
    "Customer", "Inventory", "Quantities", "Prices", "Invoice",   "InvoiceItem", "Tender",
    "Slip",     "SlipItem",  "SO",         "SOItem", "SODeposit", "PO",          "POItem"};

}  // namespace

TEST(AttributeCatalogue, EveryTabHoldsTheCountsItStates) {
  const AttributeCatalogue& catalogue = AttributeCatalogue::Standard();
  ASSERT_EQ(catalogue.Pages().size(), 3u);
  for (const CataloguePage& page : catalogue.Pages()) {
    std::vector<std::string> captions;
    for (const CatalogueTab& tab : page.tabs) {
      captions.push_back(tab.caption);
      Counts c = CountsOf(tab);
      EXPECT_EQ(c.attributes, tab.statedAttributes) << page.title << " " << tab.caption;
      EXPECT_EQ(c.common, tab.statedCommon) << page.title << " " << tab.caption;
      EXPECT_EQ(c.ticked, tab.statedTicked) << page.title << " " << tab.caption;
    }
    EXPECT_EQ(captions, kResourceTabs) << page.title;
  }
}

TEST(AttributeCatalogue, PageTotalsAndSampleTabs) {
  const AttributeCatalogue& catalogue = AttributeCatalogue::Standard();
  // Totals count list entries, so names listed twice count twice.
  const std::map<std::string, int> totals = {
      {"Read (GET)", 1444}, {"Create (POST)", 628}, {"Update (PUT)", 618}};
  for (const auto& [title, expected] : totals) {
    int total = 0;
    for (const CatalogueTab& tab : catalogue.Page(title).tabs)
      total += static_cast<int>(tab.attributes.size());
    EXPECT_EQ(total, expected) << title;
  }
  // Spot checks of the stated figures, so a wrong header line cannot hide a wrong list.
  struct Expected {
    const char* page;
    const char* tab;
    Counts counts;
  };
  const Expected expected[] = {
      {"Read (GET)", "Customer", {153, 22, 21}},     {"Read (GET)", "InvoiceItem", {217, 41, 120}},
      {"Read (GET)", "SO", {212, 38, 102}},          {"Read (GET)", "SOItem", {171, 14, 86}},
      {"Create (POST)", "Inventory", {71, 8, 32}},   {"Create (POST)", "POItem", {51, 4, 1}},
      {"Update (PUT)", "InvoiceItem", {102, 12, 4}}, {"Update (PUT)", "SOItem", {102, 14, 5}},
      {"Update (PUT)", "Prices", {6, 2, 6}},
  };
  for (const Expected& e : expected) {
    const auto& tabs = catalogue.Page(e.page).tabs;
    auto it =
        std::find_if(tabs.begin(), tabs.end(), [&](const CatalogueTab& t) { return t.caption == e.tab; });
    ASSERT_NE(it, tabs.end());
    Counts c = CountsOf(*it);
    EXPECT_EQ(c.attributes, e.counts.attributes) << e.page << " " << e.tab;
    EXPECT_EQ(c.common, e.counts.common) << e.page << " " << e.tab;
    EXPECT_EQ(c.ticked, e.counts.ticked) << e.page << " " << e.tab;
  }
}

TEST(AttributeCatalogue, NamesListedTwiceAndBoxesWithoutValueEdit) {
  const AttributeCatalogue& catalogue = AttributeCatalogue::Standard();
  const CatalogueTab& putItems = catalogue.Page("Update (PUT)").tabs[5];
  ASSERT_EQ(putItems.caption, "InvoiceItem");
  // The twenty names from Clerk Id to Force Reason Id stand twice and have no edit.
  for (size_t i = 0; i < putItems.attributes.size(); ++i)
    EXPECT_EQ(putItems.attributes[i].valueEdit, i >= 40) << i << " " << putItems.attributes[i].name;
  EXPECT_EQ(putItems.attributes[0].name, "Clerk Id");
  EXPECT_EQ(putItems.attributes[20].name, "Clerk Id");
  EXPECT_EQ(putItems.attributes[19].name, "Force Reason Id");
  // "Clerk Id 2" is listed twice as commonly used: both of its boxes are marked.
  EXPECT_TRUE(putItems.attributes[1].common);
  EXPECT_TRUE(putItems.attributes[21].common);

  const CatalogueTab& postInventory = catalogue.Page("Create (POST)").tabs[1];
  int vendorCodes = 0;
  for (const CatalogueAttribute& a : postInventory.attributes)
    if (a.name == "Vendor Code") vendorCodes += a.checked ? 1 : 100;
  EXPECT_EQ(vendorCodes, 2);  // two boxes, both ticked

  // Copied tabs equal their source.
  const CatalogueTab& postSOItem = catalogue.Page("Create (POST)").tabs[10];
  const CatalogueTab& putSOItem = catalogue.Page("Update (PUT)").tabs[10];
  ASSERT_EQ(putSOItem.attributes.size(), postSOItem.attributes.size());
  for (size_t i = 0; i < putSOItem.attributes.size(); ++i) {
    EXPECT_EQ(putSOItem.attributes[i].name, postSOItem.attributes[i].name);
    EXPECT_EQ(putSOItem.attributes[i].common, postSOItem.attributes[i].common);
    EXPECT_EQ(putSOItem.attributes[i].checked, postSOItem.attributes[i].checked);
  }
}

TEST(AttributeCatalogue, RejectsTextOutsideTheNotation) {
  // Each text breaks a single rule. The last four name an unknown page to copy from, give a count
  // that is not a number, put a mark line before any tab and hold a line in no known form.
  const char* bad[] = {
      "- Customer (1 attributes, 0 commonly used, 0 ticked at start): A.\n",  // no page first
      "Read (GET) page:\n- Customer (1 attributes, 0 commonly used, 0 ticked at start): A\n",  // no full stop
      "Read (GET) page:\n- Customer (1 attributes, 0 commonly used, 0 ticked at start): A.\n"
      "  - Commonly used: B.\n",  // a mark for a name the tab lacks
      "Read (GET) page:\n- Customer (1 attributes, 0 commonly used, 0 ticked at start): A.\n"
      "  - Ticked at start: A; A.\n",  // more marks than boxes of that name
      "Read (GET) page:\n- Customer (1): the same attributes, marks and ticks as on the Nowhere page.\n",
      "Read (GET) page:\n- Customer (x attributes, 0 commonly used, 0 ticked at start): A.\n",
      "Read (GET) page:\n  - Commonly used: A.\n",
      "Read (GET) page:\nsomething else\n",
  };
  for (const char* text : bad) EXPECT_THROW(AttributeCatalogue::Parse(text), ECatalogueError) << text;

  // Shows what the parser accepts: CRLF line ends, a blank line, names split by "; " and ended by
  // a full stop, and a '#' inside a name.
  AttributeCatalogue good = AttributeCatalogue::Parse(
      "Create (POST) page:\r\n\r\n- Tender (2 attributes, 1 commonly used, 1 ticked at start): Doc_No; "
      "Drawer #.\r\n"
      "  - Commonly used: Drawer #.\r\n  - Ticked at start: Doc_No.\r\n");
  const CatalogueTab& tab = good.Page("Create (POST)").tabs.at(0);
  EXPECT_EQ(tab.attributes.at(1).name, "Drawer #");
  EXPECT_TRUE(tab.attributes[1].common);
  EXPECT_TRUE(tab.attributes[0].checked);
  // A page that the text never declared throws instead of returning an empty page.
  EXPECT_THROW(good.Page("Read (GET)"), ECatalogueError);
}

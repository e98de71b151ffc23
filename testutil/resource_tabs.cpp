/*
 * Holds the fixed content of the test window: the captions and HTTP verbs of the method pages, and
 * constexpr tables the model reads through span accessors. The tables give the key labels of each
 * Delete tab, the text of the filter memos when the window opens, the Read filters swapped in
 * after a login whose X-Powered-By header matches a set value, and the captions hidden after
 * login. The model matches rows to tabs by exact caption, so a caption spelled differently here
 * matches no tab. All views point into static storage and stay valid for the whole run.
 */
#include "testutil/resource_tabs.h"

#include <array>

namespace tarvex::testclient {
namespace {

using namespace std::string_view_literals;

// Labels are shown as typed, colon included; UpdateDELETEURL strips one trailing colon to get the
// column name it sends, so these spellings are the filter's column names. Each array's length is
// deduced, and the row's span takes its size from it.
constexpr std::array kCustomerKeys{"Sbs No:"sv, "Cust SID:"sv};
constexpr std::array kInvoiceKeys{"Subsidiary Number:"sv, "Invoice SID:"sv};
constexpr std::array kInvoiceItemKeys{"Subsidiary Number:"sv, "Invoice SID:"sv, "Item_Pos:"sv};
constexpr std::array kTenderKeys{"Subsidiary Number:"sv, "Invoice SID:"sv, "Tender No:"sv};
constexpr std::array kSlipKeys{"Sbs No:"sv, "Slip SID:"sv};
constexpr std::array kSlipItemKeys{"Sbs No:"sv, "Slip SID:"sv, "Item Pos:"sv};
constexpr std::array kSOKeys{"Subsidiary Number:"sv, "SO Sid:"sv};
constexpr std::array kSOItemKeys{"Sbs No:"sv, "SO Sid:"sv, "Pos:"sv};
constexpr std::array kSODepositKeys{"SO Depst Invc Sid"sv, "SO Depst SO Sid:"sv};
constexpr std::array kPOKeys{"Sbs No:"sv, "Po Sid:"sv};
constexpr std::array kPOItemKeys{"Sbs No:"sv, "Po Sid:"sv, "Item Pos:"sv};

// clang-format off
constexpr DeleteKeysRow kDeleteKeys[] = {
    {"Customer",    kCustomerKeys},
    {"Invoice",     kInvoiceKeys},
    {"InvoiceItem", kInvoiceItemKeys},
    {"Tender",      kTenderKeys},
    {"Slip",        kSlipKeys},
    {"SlipItem",    kSlipItemKeys},
    {"SO",          kSOKeys},
    {"SOItem",      kSOItemKeys},
    {"SODeposit",   kSODepositKeys},
    {"PO",          kPOKeys},
    {"POItem",      kPOItemKeys},
};
// clang-format on

// clang-format off
#define INVOICE_LINES "\"Subsidiary Number\",eq,1\n\"Invoice SID\",eq,-6720642997485629444"
// Adjacent string literals concatenate, so SLIP_LINES "\n..." gives a memo with one more line.
#define SLIP_LINES "\"From SbsNo\",eq,1\n\"Originating Store Number\",eq,1\n\"Held\",eq,0\n\"Unverified\",eq,1"

// tab | Read (GET) | Create (POST) | Update (PUT)
constexpr ExampleFiltersRow kExampleFilters[] = {
    {"Customer", "\"Sbs No\",eq,1\n\"Last Name\",lk,\"Test\"", "\"Sbs No\",eq,1", "\"Sbs No\",eq,1\n\"Cust Sid\",eq,-1905917246490341380"},
    {"Inventory", "\"SbsNo\",eq,1\n\"Description1\",lk,\"S\"", "\"SbsNo\",eq,1\n\"Description1\",lk,\"S\"", "\"SbsNo\",eq,1\n\"Description1\",lk,\"S\""},
    {"Quantities", "\"SBS_NO\",eq,1\n\"Store No\",ne,250\n\"ITEM_SID\",eq,395061725176", "\"SBS_NO\",eq,1\n\"Store No\",ne,250\n\"ITEM_SID\",eq,395061725176", "\"SBS_NO\",eq,1\n\"Store No\",ne,250\n\"ITEM_SID\",eq,395061725176"},
    {"Prices", "\"SBS_NO\",eq,1\n\"ITEM_SID\",eq,395061725176", "\"SBS_NO\",eq,1\n\"ITEM_SID\",eq,395061725176", "\"SBS_NO\",eq,1\n\"ITEM_SID\",eq,395061725176"},
    {"Invoice", INVOICE_LINES, INVOICE_LINES, INVOICE_LINES},
    {"InvoiceItem", INVOICE_LINES, INVOICE_LINES, INVOICE_LINES},
    {"Tender", INVOICE_LINES, INVOICE_LINES, INVOICE_LINES},
    {"Slip", SLIP_LINES, SLIP_LINES, SLIP_LINES},
    {"SlipItem", SLIP_LINES "\n\"Slip SID\",eq,-3141276428194607108", SLIP_LINES "\n\"Slip SID\",eq,-3141276428194607108", "\"From SbsNo\",eq,1\n\"SO Sid\",eq,-3141276428194607108"},
    {"SO", "\"sbs no\",eq,1", "\"sbs no\",eq,1", SLIP_LINES "\n\"Slip SID\",eq,-3141276428194607108"},
    {"SOItem", "\"sbs no\",eq,1\n\"SO Sid\",eq,-6546438900604792836", "\"sbs no\",eq,1\n\"SO Sid\",eq,-6720642997485629444", "\"sbs no\",eq,1\n\"SO Sid\",eq,-6720642997485629444\n\"Pos\",eq,1"},
    {"SODeposit", "\"sbs no\",eq,1\n\"SO Sid\",eq,-6546438900604792836", "", "\"SO Depst Invc Sid\",eq,1234567890\n\"SO Depst SO Sid\",eq,1234567890"},
    {"PO", "\"Sbs No\",eq,1\n\"Bill To Store No\",eq,1\n\"Held\",eq,0", "\"Sbs No\",eq,1", "\"Sbs No\",eq,1\n\"Po Sid\",eq,1234567890"},
    {"POItem", "\"Sbs No\",eq,1\n\"Held\",eq,0\n\"Bill To Store No\",eq,1\n\"Po Sid\",eq,-1908596427267305476", "\"Sbs No\",eq,1\n\"Po Sid\",eq,1234567890", "\"Sbs No\",eq,1\n\"Po Sid\",eq,1234567890\n\"Item Pos\",1"},
};

#undef INVOICE_LINES
#undef SLIP_LINES
// clang-format on

constexpr RetailPro8FiltersRow kRetailPro8Filters[] = {
    {"Customer", "\"Last Name\",lk,\"Test\""},
    {"Inventory", "\"Description1\",lk,\"S\""},
    {"Quantities", "\"Item No\",eq,12345"},
    {"Prices", "\"Item No\",eq,12345"},
    {"Invoice", "\"Invoice Number\",eq,\"9912345\""},
    {"InvoiceItem", "\"Invoice Number\",eq,\"9912345\""},
    {"Tender", "\"Invoice Number\",eq,\"9912345\""},
    {"Slip", "\"Originating Store Number\",eq,1\n\"Held\",eq,0\n\"Unverified\",eq,1"},
    {"SlipItem", "\"Slip Number\",eq,\"881234\""},
    {"SO", "\"SO Number\",eq,\"7712345\""},
    {"SOItem", "\"SO Number\",eq,\"7712345\""},
    {"SODeposit", "\"SO Number\",eq,\"7712345\""},
    {"PO", "\"PO Number\",eq,\"7712345\""},
    {"POItem", "\"PO Number\",eq,\"7712345\""},
};

// Matched against tab captions on every page, Delete included, when a login succeeds.
constexpr std::array kHiddenAfterLogin{"Slip"sv, "SlipItem"sv, "PO"sv, "POItem"sv};

}  // namespace

// The empty view after each switch is reached only by a value outside the four enumerators.
std::string_view MethodPageTitle(MethodPage page) {
  switch (page) {
    case MethodPage::POST:
      return "Create (POST)";
    case MethodPage::GET:
      return "Read (GET)";
    case MethodPage::PUT:
      return "Update (PUT)";
    case MethodPage::Delete:
      return "Delete (DELETE)";
  }
  return {};
}

// SendRequest takes the verb from the page in view.
std::string_view HttpMethodOf(MethodPage page) {
  switch (page) {
    case MethodPage::POST:
      return "POST";
    case MethodPage::GET:
      return "GET";
    case MethodPage::PUT:
      return "PUT";
    case MethodPage::Delete:
      return "DELETE";
  }
  return {};
}

// Each array converts to a span covering its full length.
std::span<const DeleteKeysRow> DeleteKeyTable() {
  return kDeleteKeys;
}
std::span<const ExampleFiltersRow> ExampleFilterTable() {
  return kExampleFilters;
}
std::span<const RetailPro8FiltersRow> RetailPro8FilterTable() {
  return kRetailPro8Filters;
}
std::span<const std::string_view> TabsHiddenAfterLogin() {
  return kHiddenAfterLogin;
}

}  // namespace tarvex::testclient

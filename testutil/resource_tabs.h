#pragma once

#include <span>
#include <string_view>

namespace tarvex::testclient {

// The method pages in the order of their tabs.
enum class MethodPage { POST = 0, GET = 1, PUT = 2, Delete = 3 };
inline constexpr int kMethodPageCount = 4;

// "Create (POST)", "Read (GET)", "Update (PUT)", "Delete (DELETE)": the page's
// caption, and for the first three the title of its page in the attribute catalogue.
std::string_view MethodPageTitle(MethodPage page);
// "POST", "GET", "PUT", "DELETE".
std::string_view HttpMethodOf(MethodPage page);

// The key labels of a Delete tab, in the order of their edits.
struct DeleteKeysRow {
  std::string_view tab;
  std::span<const std::string_view> labels;
};
std::span<const DeleteKeysRow> DeleteKeyTable();

// The filter memos' text when the window opens; lines are separated by "\n".
struct ExampleFiltersRow {
  std::string_view tab;
  std::string_view get;
  std::string_view post;
  std::string_view put;
};
std::span<const ExampleFiltersRow> ExampleFilterTable();

// The Read page's filters after a login to a server reporting "Retail Pro 8".
struct RetailPro8FiltersRow {
  std::string_view tab;
  std::string_view get;
};
std::span<const RetailPro8FiltersRow> RetailPro8FilterTable();

// The tabs of resources that Retail Pro 8 does not serve, hidden after a login.
std::span<const std::string_view> TabsHiddenAfterLogin();

}  // namespace tarvex::testclient

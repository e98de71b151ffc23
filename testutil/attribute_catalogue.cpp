/*
 * Parses the line-based catalogue text into pages, each holding tabs of check boxes. Parse walks
 * the text line by line: a title line opens a page, a "- " line opens a tab, and each mark list
 * applies to the latest tab. A tab that copies a tab of another page is only recorded during the
 * walk and filled in after the last line, so its source may stand further down. Every deviation
 * from the notation throws ECatalogueError naming the 1-based line, and Standard parses the
 * compiled-in text once.
 */
#include "testutil/attribute_catalogue.h"

#include "common/text.h"

#include <charconv>

namespace tarvex::testclient {
namespace {

constexpr std::string_view kPageSuffix = " page:";
constexpr std::string_view kCommonPrefix = "  - Commonly used: ";
constexpr std::string_view kTickedPrefix = "  - Ticked at start: ";
constexpr std::string_view kNoEditPrefix = "  - Without value edit: ";
constexpr std::string_view kSameText = "): the same attributes, marks and ticks as on the ";

[[noreturn]] void Fail(int lineNo, const std::string& why) {
  throw ECatalogueError("Attribute catalogue, line " + std::to_string(lineNo) + ": " + why);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// "<a>; <b>; <c>." -> {a, b, c}. The full stop ends the list, not the last name.
std::vector<std::string> SplitNames(std::string_view list, int lineNo) {
  // Example: "a; b." gives {"a", "b"}. Only "; " separates names, so "a;b." yields the single name
  // "a;b", and a bare "." leaves an empty name and fails.
  if (list.empty() || list.back() != '.') Fail(lineNo, "a list of names ends with a full stop");
  list.remove_suffix(1);
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t pos = list.find("; ", start);
    names.emplace_back(
        list.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (names.back().empty()) Fail(lineNo, "empty name");
    if (pos == std::string_view::npos) break;
    start = pos + 2;
  }
  return names;
}

// Reads a leading decimal count from s, then requires the literal after and consumes both, leaving
// s at the next field; with after empty only the number is consumed.
int ReadCount(std::string_view& s, std::string_view after, int lineNo) {
  int value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr == s.data()) Fail(lineNo, "a count is missing");
  s.remove_prefix(static_cast<size_t>(ptr - s.data()));
  if (!StartsWith(s, after)) Fail(lineNo, "expected \"" + std::string(after) + "\"");
  s.remove_prefix(after.size());
  return value;
}

// Marks one box for each name of the list: the first box of that name not yet
// marked, so that a name listed twice marks both of its boxes.
void MarkBoxes(CatalogueTab& tab, const std::vector<std::string>& names, bool CatalogueAttribute::*flag,
               int lineNo) {
  for (const std::string& name : names) {
    bool found = false;
    for (CatalogueAttribute& attribute : tab.attributes) {
      if (attribute.name == name && !(attribute.*flag)) {
        attribute.*flag = true;
        found = true;
        break;
      }
    }
    if (!found) Fail(lineNo, "\"" + name + "\" is not an attribute of the tab " + tab.caption);
  }
}

}  // namespace

AttributeCatalogue AttributeCatalogue::Parse(std::string_view text) {
  AttributeCatalogue catalogue;
  // Tabs that copy a tab of another page, which may stand further down.
  struct Copy {
    // Indices rather than pointers, because page.tabs and pages_ still grow while parsing and a
    // push_back may move their elements.
    size_t page, tab;
    std::string sourceTitle;
    int lineNo;
  };
  std::vector<Copy> copies;
  CatalogueTab* tab = nullptr;
  int lineNo = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    ++lineNo;
    // Stripping the CR lets CRLF text parse like LF. lineNo also counts blank lines, so errors
    // name the line as it stands in the text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (common::Trim(line).empty()) continue;

    // Example: "Read (GET) page:" opens the page "Read (GET)"; lines starting with "-" or a blank
    // are never titles. tab is cleared so that a mark list must follow a tab of the new page.
    if (!StartsWith(line, "-") && !StartsWith(line, " ") && line.size() > kPageSuffix.size() &&
        line.substr(line.size() - kPageSuffix.size()) == kPageSuffix) {
      catalogue.pages_.push_back(
          CataloguePage{std::string(line.substr(0, line.size() - kPageSuffix.size())), {}});
      tab = nullptr;
      continue;
    }
    if (catalogue.pages_.empty()) Fail(lineNo, "a page title comes first");
    CataloguePage& page = catalogue.pages_.back();

    if (StartsWith(line, "- ")) {
      std::string_view rest = line.substr(2);
      size_t paren = rest.find(" (");
      // The caption runs up to the first " (", so "- Tab (3 attributes, ...)" gives "Tab"; a line
      // opening with " (" has no caption and fails.
      if (paren == std::string_view::npos || paren == 0) Fail(lineNo, "a tab line begins with its caption");
      CatalogueTab newTab;
      newTab.caption = std::string(rest.substr(0, paren));
      rest.remove_prefix(paren + 2);
      size_t same = rest.find(kSameText);
      // Example: "- Tab (4): the same attributes, marks and ticks as on the Read (GET) page."
      // leaves countText "4" and source "Read (GET)". The new tab stays without attributes until
      // the copies are resolved, so a mark list placed under it fails as naming no attribute.
      if (same != std::string_view::npos) {
        std::string_view countText = rest.substr(0, same);
        newTab.statedAttributes = ReadCount(countText, "", lineNo);
        if (!countText.empty()) Fail(lineNo, "a copied tab states its number of attributes only");
        std::string_view source = rest.substr(same + kSameText.size());
        constexpr std::string_view kPageEnd = " page.";
        if (source.size() <= kPageEnd.size() || source.substr(source.size() - kPageEnd.size()) != kPageEnd)
          Fail(lineNo, "a copied tab names its page");
        copies.push_back(Copy{catalogue.pages_.size() - 1, page.tabs.size(),
                              std::string(source.substr(0, source.size() - kPageEnd.size())), lineNo});
      } else {
        // Example: "(3 attributes, 1 commonly used, 2 ticked at start): A; B; C." sets 3, 1 and 2
        // and the names A, B, C. The stated counts are only stored here, not compared with the
        // lists.
        newTab.statedAttributes = ReadCount(rest, " attributes, ", lineNo);
        newTab.statedCommon = ReadCount(rest, " commonly used, ", lineNo);
        newTab.statedTicked = ReadCount(rest, " ticked at start): ", lineNo);
        for (std::string& name : SplitNames(rest, lineNo))
          newTab.attributes.push_back(CatalogueAttribute{std::move(name)});
      }
      page.tabs.push_back(std::move(newTab));
      tab = &page.tabs.back();
      continue;
    }
    if (!tab) Fail(lineNo, "a mark list comes after its tab");
    if (StartsWith(line, kCommonPrefix)) {
      MarkBoxes(*tab, SplitNames(line.substr(kCommonPrefix.size()), lineNo), &CatalogueAttribute::common,
                lineNo);
    } else if (StartsWith(line, kTickedPrefix)) {
      MarkBoxes(*tab, SplitNames(line.substr(kTickedPrefix.size()), lineNo), &CatalogueAttribute::checked,
                lineNo);
    } else if (StartsWith(line, kNoEditPrefix)) {
      for (const std::string& name : SplitNames(line.substr(kNoEditPrefix.size()), lineNo)) {
        bool found = false;
        for (CatalogueAttribute& attribute : tab->attributes) {
          if (attribute.name != name) continue;
          // Unlike MarkBoxes, this clears every box of that name, not one box per mention.
          attribute.valueEdit = false;
          found = true;
        }
        if (!found) Fail(lineNo, "\"" + name + "\" is not an attribute of the tab " + tab->caption);
      }
    } else {
      Fail(lineNo, "unknown line");
    }
  }

  // Each copy searches every page with the named title for a tab of the same caption that has
  // attributes, and the last match wins. An unresolved copy has no attributes and never serves as
  // a source. The target keeps its own stated attribute count but takes the source's other counts
  // and its marked attributes.
  for (const Copy& copy : copies) {
    CatalogueTab& target = catalogue.pages_[copy.page].tabs[copy.tab];
    const CatalogueTab* from = nullptr;
    for (const CataloguePage& other : catalogue.pages_)
      if (other.title == copy.sourceTitle)
        for (const CatalogueTab& candidate : other.tabs)
          if (candidate.caption == target.caption && !candidate.attributes.empty()) from = &candidate;
    if (!from) Fail(copy.lineNo, "no tab " + target.caption + " on the page " + copy.sourceTitle);
    target.statedCommon = from->statedCommon;
    target.statedTicked = from->statedTicked;
    target.attributes = from->attributes;
  }
  return catalogue;
}

const CataloguePage& AttributeCatalogue::Page(std::string_view title) const {
  for (const CataloguePage& page : pages_)
    if (page.title == title) return page;
  throw ECatalogueError("Attribute catalogue: no page " + std::string(title));
}

const AttributeCatalogue& AttributeCatalogue::Standard() {
  // A function-local static is initialised once; if Parse throws, it stays uninitialised and the
  // next call parses again.
  static const AttributeCatalogue catalogue = Parse(AttributeCatalogueText());
  return catalogue;
}

}  // namespace tarvex::testclient

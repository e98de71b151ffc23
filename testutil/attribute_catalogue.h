#pragma once

#include "common/exception.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvex::testclient {

using common::Exception;

TARVEX_EXCEPTION(ECatalogueError, Exception);

// One check box of a resource tab.
struct CatalogueAttribute {
  std::string name;       // the caption, sent as it stands
  bool common = false;    // taken by the Some button
  bool checked = false;   // ticked when the window opens
  bool valueEdit = true;  // has a value edit on the Create and Update pages
};

struct CatalogueTab {
  std::string caption;
  // The counts the catalogue states for the tab, kept to be held against the lists.
  int statedAttributes = 0;
  int statedCommon = 0;
  int statedTicked = 0;
  std::vector<CatalogueAttribute> attributes;
};

struct CataloguePage {
  std::string title;  // "Read (GET)", "Create (POST)", "Update (PUT)"
  std::vector<CatalogueTab> tabs;
};

// The attribute catalogue of the window's resource tabs, read from the text
// compiled into the program (attribute_catalogue.txt). The text keeps one line
// per tab so it can be checked against the server's attribute names:
//   <title> page:
//   - <Tab> (<n> attributes, <c> commonly used, <t> ticked at start): <name>; <name>; ... <name>.
//     - Commonly used: <name>; ... .
//     - Ticked at start: <name>; ... .
//     - Without value edit: <name>; ... .          (every box of each name)
//   - <Tab> (<n>): the same attributes, marks and ticks as on the <title> page.
// A name that stands twice in a mark list marks both boxes of that name.
class AttributeCatalogue {
 public:
  // The catalogue compiled into the program, parsed once.
  static const AttributeCatalogue& Standard();
  // Throws ECatalogueError, naming the line, on text that does not follow the notation.
  static AttributeCatalogue Parse(std::string_view text);

  const std::vector<CataloguePage>& Pages() const { return pages_; }
  // Throws ECatalogueError when there is no such page.
  const CataloguePage& Page(std::string_view title) const;

 private:
  std::vector<CataloguePage> pages_;
};

// The catalogue text itself, generated from attribute_catalogue.txt at build time.
std::string_view AttributeCatalogueText();

}  // namespace tarvex::testclient

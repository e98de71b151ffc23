/*
 * Checks three pieces of promotion settings: ParsePriceLevels turning flag strings or comma lists
 * into a TPriceLevelSet, the 0..255 range that set holds, and PromoLookupFieldLabel's
 * name-to-label mapping. ParsePriceLevels adds to the set it is given rather than replacing it. It
 * throws ERangeError on text over 255 characters and leaves the set unchanged when it does.
 */
#include "promotions/promo_common.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace tarvex::promotions {
namespace {

TPriceLevelSet Levels(std::initializer_list<int> levels) {
  TPriceLevelSet set;
  for (int level : levels) set.Include(level);
  return set;
}

// Walks every level the set can hold, 0 to 255, so failure messages list members in ascending
// order, e.g. levels 2, 3 and 5 print as "{ 2 3 5 }".
std::string Describe(const TPriceLevelSet& set) {
  std::string text;
  for (int level = 0; level < 256; ++level)
    if (set.Contains(level)) text += std::to_string(level) + " ";
  return "{ " + text + "}";
}

TEST(ParsePriceLevels, FlagStringsAndCommaLists) {
  struct Case {
    const char* text;
    TPriceLevelSet expected;
  } cases[] = {
      // Flag strings: a "1" at position i is level i.
      {"01101", Levels({2, 3, 5})},
      {"11", Levels({1, 2})},
      {"1", Levels({1})},
      {"0", Levels({})},
      {"", Levels({})},
      {"00002", Levels({})},
      {"1 1x1", Levels({1, 3, 5})},
      // Comma lists: every digit 1..9 is its own level, anything else is skipped.
      {"1,2,3,4,5", Levels({1, 2, 3, 4, 5})},
      {"2,4", Levels({2, 4})},
      {"10,", Levels({1})},
      {"12,0", Levels({1, 2})},
      {" 9 , a, 7", Levels({7, 9})},
      {",", Levels({})},
  };
  for (const Case& c : cases) {
    // A fresh set for every case, because parsing adds to whatever the set already holds.
    TPriceLevelSet set;
    ParsePriceLevels(c.text, set);
    EXPECT_EQ(set, c.expected) << '"' << c.text << "\" gave " << Describe(set);
  }
}

TEST(ParsePriceLevels, AddsToTheSetAndTakesAtMost255Characters) {
  TPriceLevelSet set = Levels({7});
  ParsePriceLevels("1,2", set);
  EXPECT_EQ(set, Levels({1, 2, 7}));

  TPriceLevelSet all;
  // Positions 1..255 are all "1", so every level from 1 to 255 is set; level 0 has no position and
  // stays out.
  ParsePriceLevels(std::string(255, '1'), all);
  EXPECT_FALSE(all.Contains(0));
  EXPECT_TRUE(all.Contains(1));
  EXPECT_TRUE(all.Contains(255));

  TPriceLevelSet untouched;
  // One character too many throws before any level is included, so the set stays empty.
  EXPECT_THROW(ParsePriceLevels(std::string(256, '1'), untouched), ERangeError);
  EXPECT_TRUE(untouched.IsEmpty());
}

// Include ignores levels outside 0..255 instead of failing, and Contains answers false for them.
TEST(TPriceLevelSet, LevelsOutsideTheRangeAreNeverMembers) {
  TPriceLevelSet set;
  set.Include(-1);
  set.Include(256);
  EXPECT_TRUE(set.IsEmpty());
  EXPECT_FALSE(set.Contains(-1));
  EXPECT_FALSE(set.Contains(256));
  set.Include(0);
  EXPECT_TRUE(set.Contains(0));
}

// Matching ignores case but not blanks, so " ALU" is unknown. Names past the known numbers (AUX9,
// DESCRIPTION5) and bare prefixes ("AUX", "DESC") give an empty label. Labels such as "Attr
// (strange)" are expected exactly as written.
TEST(PromoLookupFieldLabel, KnownNamesInAnyCase) {
  struct Case {
    const char* name;
    const char* label;
  } cases[] = {
      {"ALU", "Lookup ALU"},
      {"alu", "Lookup ALU"},
      {"Attr", "Attr (strange)"},
      {"aux1", "AUX1"},
      {"AUX8", "AUX8"},
      {"DcsCode", "DCS Code"},
      {"dcsname", "DCS Name (strange)"},
      {"description2", "Desc2"},
      {"DESCRIPTION4", "Desc4"},
      {"size", "Size"},
      {"UPC", "Lookup UPC"},
      {"DESC", ""},
      {"AUX", ""},
      {"AUX9", ""},
      {"DESCRIPTION5", ""},
      {" ALU", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PromoLookupFieldLabel(c.name), c.label) << c.name;
}

}  // namespace
}  // namespace tarvex::promotions

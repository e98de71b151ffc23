/*
 * Tests lookups in TAttributes, with lists built row by row through Build. Lookups by name trim
 * the name, ignore case and take the first match. Lookups by alias and by field id compare exactly
 * and take the last match. AttributeByName follows the name rule and returns null on a miss.
 */
#include "dataaccess/attributes.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess {
namespace {

// Builds a list from (name, alias, field id) rows, in order.
struct Row {
  const char* Name;
  const char* Alias;
  int32_t FieldID;
};

// Entries keep the order of the rows, so the indexes expected below are positions in the
// initializer list.
TAttributes Build(std::initializer_list<Row> rows) {
  TAttributes list;
  for (const Row& r : rows) {
    auto props = std::make_unique<TAttributeProperties>();
    props->V9Name = r.Name;
    props->Alias = r.Alias;
    props->FieldID = r.FieldID;
    // Each entry is added under its name, which is also stored as V9Name.
    list.Add(r.Name, std::move(props));
  }
  return list;
}

TEST(TAttributesTest, LookUpsFollowTheirOwnCaseAndOrderRules) {
  // Entries 1 and 3 share an alias and a field id; entries 0 and 4 share a name.
  const TAttributes list = Build({{"QTY", "Qty", 10},
                                  {"Price", "PRICE", 20},
                                  {"Desc1", "DESC1", 30},
                                  {"Orig Price", "PRICE", 20},
                                  {"qty", "QTY2", 40}});

  struct Case {
    const char* What;
    int32_t Got;
    int32_t Want;
  };
  const Case cases[] = {
      {"name trimmed and upper-cased", list.IndexOfAttribute(" qty "), 0},
      {"name ignores case of the key", list.IndexOfAttribute("desc1"), 2},
      {"name with inner blank", list.IndexOfAttribute("  orig price"), 3},
      {"absent name", list.IndexOfAttribute("Cost"), -1},
      {"alias exact", list.IndexOfAlias("Qty"), 0},
      {"alias is case-sensitive", list.IndexOfAlias("QTY"), -1},
      {"alias is not trimmed", list.IndexOfAlias(" Qty"), -1},
      {"later alias duplicate wins", list.IndexOfAlias("PRICE"), 3},
      {"later field id duplicate wins", list.IndexOfFieldID(20), 3},
      {"field id of one entry", list.IndexOfFieldID(40), 4},
      {"absent field id", list.IndexOfFieldID(-1), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Got, c.Want) << c.What;

  ASSERT_NE(list.AttributeByName(" qty "), nullptr);
  EXPECT_EQ(list.AttributeByName(" qty ")->Alias, "Qty");  // the first of the two names
  EXPECT_EQ(list.AttributeByName("nothing"), nullptr);
}

TEST(TAttributesTest, FreshPropertiesAndSetAllModified) {
  const TAttributeProperties fresh;
  EXPECT_EQ(fresh.FieldID, -1);
  EXPECT_TRUE(fresh.Persisted);
  EXPECT_FALSE(fresh.Modified);
  EXPECT_EQ(fresh.Alignment, TDataAlignment::daUndefined);

  TAttributes list = Build({{"A", "A", 1}, {"B", "B", 2}});
  // SetAllModified sets the flag on every entry at once, in both directions.
  list.SetAllModified(true);
  EXPECT_TRUE(list.Items(0)->Modified && list.Items(1)->Modified);
  list.SetAllModified(false);
  EXPECT_FALSE(list.Items(0)->Modified || list.Items(1)->Modified);
}

}  // namespace
}  // namespace tarvex::dataaccess

/*
 * Tests how TPromotions matches promotion filter text against invoice lines, and how
 * SplitFilterGroups cuts multi-line filter text into groups. Criteria are separate only when each
 * ends in ";". Each one has the form attribute, operator and value, separated by single blanks.
 * All criteria must hold, and a criterion starting with "OR " widens the criterion before it into
 * a list of alternatives. Matching positions the item list on each line before asking the engine,
 * and the logging test shows which lines a log level of 9 adds.
 */
#include "promotions/promo_filter.h"

#include "promotions/promotions_engine.h"
#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace tarvex::promotions::testing {
namespace {

class FilterTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Priced by no rule: the promotions database is empty.
    FItems = &Lines(NewItems(), {
                                    TLine("1001", 0)
                                        .WithDCS("SHOE")
                                        .WithAux1("RED")
                                        .WithDesc("Red Shirt Large")
                                        .WithSize("XL")
                                        .WithStyleSID(123456),
                                    TLine("AB12", 0)
                                        .WithDCS("BOOT")
                                        .WithAux1("RED")
                                        .WithDesc("Red Boots")
                                        .WithSize("12")
                                        .WithStyleSID(777),
                                    TLine("2000", 0)
                                        .WithDCS("BOOT")
                                        .WithAux1("BLUE")
                                        .WithDesc("Blue shirt", std::string(40, 'A'))
                                        .WithSize("9")
                                        .WithStyleSID(123456),
                                    TLine("3000", 0)
                                        .WithDCS("SHOES")
                                        .WithAux1("red")
                                        .WithDesc("redshirt", "CR\xC8ME")
                                        .WithStyleSID(5),
                                });
    // The engine is built only after the item list exists, so it can be handed that list.
    FEngine = std::make_unique<TPromotions>(&Configuration());
    FEngine->SetItemList(FItems);
  }

  // Collects the indexes of the lines the filter accepts, positioning the list on each line first,
  // as every test here does before calling MatchFilter.
  std::set<int32_t> Matching(const std::string& AFilter) {
    std::set<int32_t> matching;
    for (int32_t i = 0; i < FItems->ItemCount(); ++i) {
      FItems->SetCurrentPos(i);
      if (FEngine->MatchFilter(AFilter, i)) matching.insert(i);
    }
    return matching;
  }

  TInvoiceItemDAO* FItems = nullptr;
  std::unique_ptr<TPromotions> FEngine;
};

// "RED SHIRT" with a blank splits into a fourth part, so the value is only "RED", which also hits
// "Red Boots" and "redshirt". A non-breaking space does not split it. SIZE compares as numbers: 12
// > 10 and 9 < 10, while "XL" and an empty size never pass. X(STYLESID:123456) matches by style
// SID, whatever the ALU.
TEST_F(FilterTest, CriteriaCombineWithAndAlternativesWidenTheCriterionBefore) {
  struct Case {
    const char* Filter;
    std::set<int32_t> Matching;
  } cases[] = {
      {"ALU = 1001;", {0}},
      {"ALU = ab12;", {1}},
      {"alu = 1001;", {0}},
      {"ALU = 1001", {}},  // no ";": no criteria
      {"DCSCODE CONTAINS SHO;AUX1 = RED;", {0, 3}},
      {"DCSCODE = SHOE;OR DCSCODE = BOOT;AUX1 = RED;", {0, 1}},
      {"AUX1 = RED;DCSCODE = SHOE;OR DCSCODE = BOOT;", {0, 1}},
      {"OR ALU = 2000;", {2}},  // a leading "OR" is dropped
      {"ALU <> 1001;DCSCODE NOTCONTAINS SHO;", {1, 2}},
      {"DESCRIPTION1 CONTAINS RED\xA0SHIRT;", {0}},
      {"DESCRIPTION1 CONTAINS RED SHIRT;", {0, 1, 3}},  // VALUE is "RED"
      {"DESCRIPTION2 = cr\xE8me;", {3}},                // both sides upper-cased as CP1252
      {"SIZE > 10;", {1}},                              // XL and an empty size are no numbers
      {"SIZE < 10;", {2}},
      {"ALU = X(STYLESID:123456);", {0, 2}},
      {"ALU = 1001;;", {}},  // an empty criterion never holds
      {"ALU == 1001;", {}},  // no such operator
      {"ALU  = 1001;", {}},  // parts are separated by single blanks
      {"ATTR = X;", {}},     // a label the item list does not carry reads as empty
      {"ALU = 1001;OR ALU = 2000;OR ALU = AB12;", {0, 1, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(Matching(c.Filter), c.Matching) << c.Filter;
}

// Each EngineLog call returns only what was logged since the previous one, so the call before the
// test clears earlier output. At level 9, every evaluated criterion is logged with its value and
// verdict. Unknown attribute names are logged too, including through GetItemAttributeValue.
TEST_F(FilterTest, AnUnknownAttributeIsLoggedAndEveryResultTooAtLevelNine) {
  SetPromoLoggingLevel(9);
  EngineLog();
  FItems->SetCurrentPos(0);
  EXPECT_FALSE(FEngine->MatchFilter("COLOR = RED;", 0));
  EXPECT_TRUE(FEngine->MatchFilter("ALU = 1001;", 0));
  EXPECT_EQ(EngineLog(), (std::vector<std::string>{
                             "Unrecognized attribute name \"COLOR\" referenced in promotion filter",
                             "        #0: value=[] criteria=[COLOR = RED] - Failed",
                             "        #0: value=[1001] criteria=[ALU = 1001] - Passed",
                         }));
  EXPECT_EQ(FEngine->GetItemAttributeValue("description1"), "Red Shirt Large");
  EXPECT_EQ(FEngine->GetItemAttributeValue("COLOR"), "");
  EXPECT_EQ(EngineLog().size(), 1u);

  SetPromoLoggingLevel(0);
  EXPECT_FALSE(FEngine->MatchFilter("COLOR = RED;", 0));
  EXPECT_TRUE(EngineLog().empty());
}

TEST_F(FilterTest, AlternativesKeepFiftyFiveCharactersAndTwoHundredFiftyFiveTexts) {
  FItems->SetCurrentPos(2);
  // "DESCRIPTION2 = " and forty A are 55 characters: an alternative loses the B.
  const std::string criterion = "DESCRIPTION2 = " + std::string(40, 'A') + "B;";
  EXPECT_TRUE(FEngine->MatchFilter("ALU = 0;OR " + criterion, 2));
  EXPECT_FALSE(FEngine->MatchFilter(criterion, 2));
  FItems->SetCurrentPos(1);
  // The 255th text of a criterion is the last one tried.
  std::string filter = "ALU = 0;";
  for (int i = 0; i < 253; ++i) filter += "OR ALU = 0;";
  EXPECT_TRUE(FEngine->MatchFilter(filter + "OR ALU = AB12;", 1));
  EXPECT_FALSE(FEngine->MatchFilter(filter + "OR ALU = 0;OR ALU = AB12;", 1));
}

// Lines end at CR LF, a lone LF or a lone CR, and a trailing line break adds no empty line. Every
// line gets a ";" even if it has one, so "ALU = 1;" becomes "ALU = 1;;". A line starting with "OR"
// opens a new group, so a leading OR leaves an empty first group.
TEST(SplitFilterGroups, OrLinesStartGroupsAndEveryLineEndsInASemicolon) {
  using Groups = std::vector<std::vector<std::string>>;
  struct Case {
    const char* Filter;
    Groups Expected;
  } cases[] = {
      {"ALU = 1\r\nALU = 2\r\nOR ALU = 3", {{"ALU = 1;", "ALU = 2;"}, {"OR ALU = 3;"}}},
      {"ALU = 1\nALU = 2\rOR ALU = 3\n", {{"ALU = 1;", "ALU = 2;"}, {"OR ALU = 3;"}}},
      {"OR ALU = 3\r\nALU = 4", {{}, {"OR ALU = 3;", "ALU = 4;"}}},
      {"ALU = 1;", {{"ALU = 1;;"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitFilterGroups(c.Filter), c.Expected) << c.Filter;
}

}  // namespace
}  // namespace tarvex::promotions::testing

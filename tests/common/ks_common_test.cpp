#include "common/ks_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace tarvex::common;

TEST(KSCommon, RoundDecimalsHalfToEvenOnShortestText) {
  struct Case {
    double value;
    int decimals;
    double expected;
  } cases[] = {
      {2.345, 2, 2.34},  // the stored double is just below the half; its text is the half
      {0.125, 2, 0.12},  // exact half, even neighbour below
      {0.375, 2, 0.38},  // exact half, even neighbour above
      {2.355, 2, 2.36},          {-2.345, 2, -2.34}, {1.005, 2, 1.0},       {2.5, 0, 2.0},   {3.5, 0, 4.0},
      {0.1 + 0.2, 2, 0.3},       {9.995, 2, 10.0},  // carry through every digit
      {99.5, 0, 100.0},          {0.004, 2, 0.0},    {0.006, 2, 0.01},      {0.005, 2, 0.0},  // half, even
                                                                                              // neighbour is
                                                                                              // 0
      {1234.5678, 6, 1234.5678},  // fewer decimals than asked: unchanged
      {1250, -2, 1200},          {1350, -2, 1400},   {19.99 * 3, 2, 59.97},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundDecimals(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
  EXPECT_TRUE(std::isnan(RoundDecimals(NAN, 2)));
  EXPECT_FALSE(std::signbit(RoundDecimals(-0.001, 2)));  // never a "-0"
}

TEST(KSCommon, UnescapeQuotes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(say \"hi\")", R"(say "hi")"},
      {R"(it\'s)", "it's"},
      {R"(a\b)", R"(a\b)"},      // other characters keep their backslash
      {R"(ends\)", R"(ends\)"},  // the last character is always kept
      {R"(\\")", R"(\")"},       // only the backslash right before the quote goes
      {"  \t padded \r\n", "padded"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnescapeQuotes(c.in), c.out) << c.in;
}

TEST(KSCommon, EntityTypeNames) {
  EXPECT_EQ(EntityTypeName(0), "Generic");
  EXPECT_EQ(EntityTypeName(5), "Customer");
  EXPECT_EQ(EntityTypeName(8), "Invoice");
  EXPECT_EQ(EntityTypeName(16), "TOItemAllocation");
  EXPECT_EQ(EntityTypeName(21), "TOItemAllocation");
  EXPECT_EQ(EntityTypeName(24), "SalesOrder");
  EXPECT_EQ(EntityTypeName(27), "InventoryItem");
  EXPECT_EQ(EntityTypeName(50), "Markdown");
  EXPECT_EQ(EntityTypeName(51), "Undefined");
  EXPECT_EQ(EntityTypeName(-1), "Undefined");
}

TEST(KSCommon, BoolTextsAndReplace) {
  EXPECT_EQ(BoolToText(true), "TRUE");
  EXPECT_EQ(BoolToText(false), "FALSE");
  EXPECT_TRUE(TextToBool("T"));
  EXPECT_TRUE(TextToBool("1"));
  EXPECT_TRUE(TextToBool("Yes"));
  EXPECT_FALSE(TextToBool("true"));  // upper case only
  EXPECT_FALSE(TextToBool(""));
  EXPECT_EQ(ReplaceAllText("a-B-b-c", "b", "x"), "a-x-x-c");
  EXPECT_EQ(ReplaceAllText("aaa", "aa", "a"), "aa");
  EXPECT_EQ(ReplaceAllText("abc", "", "x"), "abc");
}

/*
 * ColumnValueRefusal returns the message for text that a column's domain can't take, or an empty
 * string when the text is taken. HeldDateColumnValue rewrites a mm/dd/yyyy date, with or without a
 * time, into ISO text, and gives every other value back unchanged.
 */
#include "dataaccess/column_value.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess {
namespace {

using common::Variant;

TEST(ColumnValue, ARefusalNamesTheColumnAndTheValueAndAnEmptyValueIsNone) {
  struct Case {
    int32_t Domain;
    const char* Text;
    const char* Refusal;  // "" when taken
  };
  // Going by the cases: domain 1 takes any text, 2 whole numbers in the 32-bit range, 3 numbers, 4
  // dates, 5 booleans (Y is taken) and 6 whole numbers, while 0 takes anything. Empty or all-space
  // text counts as no value and is not refused.
  const Case cases[] = {
      {1, "12/05/2024", ""},
      {1, "not a number", ""},
      {3, "not a number", "The value \"not a number\" of \"Col\" is not a number"},
      {3, "12.50", ""},
      {2, "1.5x", "The value \"1.5x\" of \"Col\" is not a whole number from -2147483648 to 2147483647"},
      {6, "12.5", "The value \"12.5\" of \"Col\" is not a whole number"},
      {4, "yesterday", "The value \"yesterday\" of \"Col\" is not a date (yyyy-mm-dd or mm/dd/yyyy, with or without a time)"},
      {4, "12/05/2024", ""},
      {5, "maybe", "The value \"maybe\" of \"Col\" is neither true nor false"},
      {5, "Y", ""},
      {3, "", ""},
      {4, "   ", ""},
      {0, "anything", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Domain) + " " + c.Text);
    EXPECT_EQ(ColumnValueRefusal(c.Domain, "Col", c.Text), c.Refusal);
  }
}

TEST(ColumnValue, AHeldDateColumnKeepsAShortDateAsItsIsoText) {
  // 12/05/2024 is read month first, as 5 December, and midnight is added when no time is given;
  // 10:15 gains seconds as 10:15:00.
  EXPECT_EQ(HeldDateColumnValue(Variant("12/05/2024")), Variant("2024-12-05T00:00:00"));
  EXPECT_EQ(HeldDateColumnValue(Variant("01/02/2003 10:15")), Variant("2003-01-02T10:15:00"));
  // Text already in ISO form, or text that isn't a date, comes back as it was.
  EXPECT_EQ(HeldDateColumnValue(Variant("2024-12-05")), Variant("2024-12-05"));
  EXPECT_EQ(HeldDateColumnValue(Variant("yesterday")), Variant("yesterday"));
  // A value that isn't text is returned unchanged.
  EXPECT_EQ(HeldDateColumnValue(Variant(3.5)), Variant(3.5));
}

}  // namespace
}  // namespace tarvex::dataaccess

/*
 * Checks the text helpers (trimming, case-insensitive comparison, splitting, number parsing and
 * formatting), the search for bytes XML forbids, and date encoding, decoding and formatting.
 */
#include "common/date_time.h"
#include "common/text.h"

#include <gtest/gtest.h>

using namespace tarvex::common;

TEST(Text, TrimCaseAndNumbers) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_TRUE(SameText("Customer", "CUSTOMER"));
  EXPECT_FALSE(SameText("Customer", "Customers"));
  // Empty fields between separators are kept, so "a,,b" gives three parts.
  EXPECT_EQ(SplitText("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  int32_t i;
  EXPECT_FALSE(TryParseInt32("74x3", i));
  EXPECT_FALSE(TryParseInt32("", i));
  EXPECT_TRUE(TryParseInt32("-12", i));
  EXPECT_EQ(i, -12);
  EXPECT_EQ(StrToIntDef(" 9 ", 0), 9);
  // Numbers print without stray digits or a trailing ".0"; 100000 stays plain while 1e20 uses
  // exponent form.
  EXPECT_EQ(FloatToText(0.1), "0.1");
  EXPECT_EQ(FloatToText(2.5), "2.5");
  EXPECT_EQ(FloatToText(1e20), "1e+20");
  EXPECT_EQ(FloatToText(10.0), "10");
  EXPECT_EQ(FloatToText(100000.0), "100000");
  EXPECT_EQ(FloatToText(2.345), "2.345");
}

TEST(Text, XmlForbiddenCharacters) {
  using namespace std::string_literals;
  // position is the index of the first forbidden byte, or npos; tab, LF and CR pass while NUL and
  // other bytes below 0x20 do not.
  const struct {
    std::string text;
    size_t position;
  } cases[] = {
      {"", std::string::npos},
      {"plain text", std::string::npos},
      {"tab\tline\nreturn\r", std::string::npos},
      // CP1252 letters and the byte 0x7F are characters XML allows.
      {"caf\xE9 \x80 \x7F \xFF", std::string::npos},
      {"a\0b"s, 1},
      {"\x01", 0},
      {"ok\x1F", 2},
      {"x\x0B\x0C", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindXmlForbiddenChar(c.text), c.position) << c.text;
    EXPECT_EQ(HoldsXmlForbiddenChar(c.text), c.position != std::string::npos) << c.text;
  }
}

TEST(DateTime, EncodeDecodeRoundTrip) {
  // Day 0 is 1899-12-30 and whole days count up from it, so 2018-01-26 is day 43126.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2018, 1, 26), 43126.0);
  TDateTime v = EncodeDate(2018, 1, 26) + EncodeTime(10, 15, 0, 0);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v), "2018-01-26 10:15:00.000");
  DateParts p = DecodeDateTime(EncodeDate(2000, 2, 29));
  EXPECT_EQ(p.year, 2000);
  EXPECT_EQ(p.month, 2);
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(DayOfWeek(EncodeDate(2018, 1, 26)), 6);  // a Friday
  TDateTime out;
  // 2019 is no leap year, so February 29 is refused.
  EXPECT_FALSE(TryEncodeDateTime(DateParts{2019, 2, 29}, out));
}

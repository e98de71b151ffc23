/*
 * Checks conversions between text and Variant: type detection from free text, lenient and strict
 * reading as a given type code, writing back as text with and without short-date rewriting, number
 * formatting, the per-thread date style, and readers that fall back to a default.
 */
#include "common/variant_utils.h"

#include "common/date_time.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace tarvex::common;

namespace {
// The date-time 2018-01-26 10:15:00 that several expectations compare against.
TDateTime Jan26At1015() {
  return EncodeDate(2018, 1, 26) + EncodeTime(10, 15, 0, 0);
}
}  // namespace

// Each case gives the text, the type detection must choose, and what VariantToText makes of the
// result, so detection and formatting are checked together.
TEST(VariantUtils, TextToVariantDetectsTypes) {
  struct Case {
    const char* text;
    VarType type;
    std::string asText;  // VariantToText of the result
  } cases[] = {
      {"", VarType::Null, ""},
      {"NULL", VarType::Null, ""},
      {"null", VarType::Null, ""},
      {"TRUE", VarType::Boolean, "TRUE"},
      {"FALSE", VarType::Boolean, "FALSE"},
      {"True", VarType::UnicodeString, "True"},  // only the upper-case forms are Booleans
      {"12", VarType::Int32, "12"},
      {"-12", VarType::Int32, "-12"},
      {"12345678901", VarType::Int64, "12345678901"},
      {"1.5", VarType::Double, "1.5"},
      {"-0.25", VarType::Double, "-0.25"},
      {"0.5", VarType::Double, "0.5"},
      {"2018-01-26", VarType::Date, "2018-01-26T00:00:00Z"},
      {"2018-01-26T10:15:00Z", VarType::Date, "2018-01-26T10:15:00Z"},
      {"2018-01-26 10:15:30.250", VarType::Date, "2018-01-26T10:15:30Z"},
      {"2018-01-26T10:15", VarType::Date, "2018-01-26T10:15:00Z"},
      {"0012", VarType::UnicodeString, "0012"},  // leading zeros survive
      {"007", VarType::UnicodeString, "007"},
      {"0", VarType::UnicodeString, "0"},
      // Numbers a double would not keep digit for digit stay text.
      {"4111111111111111111", VarType::Int64, "4111111111111111111"},  // still fits 64 bits
      {"41111111111111111111", VarType::UnicodeString, "41111111111111111111"},
      {"99999999999999999999", VarType::UnicodeString, "99999999999999999999"},
      {"1234567890.1234567", VarType::UnicodeString, "1234567890.1234567"},
      {"1E5", VarType::UnicodeString, "1E5"},
      {"1e-3", VarType::UnicodeString, "1e-3"},
      {"inf", VarType::UnicodeString, "inf"},
      {"nan", VarType::UnicodeString, "nan"},
      {"2018-13-45", VarType::UnicodeString, "2018-13-45"},  // no such date: kept
      {"2018-01-26 meeting notes", VarType::UnicodeString, "2018-01-26 meeting notes"},
      // Only a whole text in a date form is a date.
      {"2018-01-26abc", VarType::UnicodeString, "2018-01-26abc"},
      {"2018-01-26-A1", VarType::UnicodeString, "2018-01-26-A1"},
      {"2018-01-26 10:15 junk", VarType::UnicodeString, "2018-01-26 10:15 junk"},
      {"2018-01-26T10:15:00Z trailing", VarType::UnicodeString, "2018-01-26T10:15:00Z trailing"},
      {"2018-01-26T10", VarType::UnicodeString, "2018-01-26T10"},
      {"2018-01-26T10:15:xx", VarType::UnicodeString, "2018-01-26T10:15:xx"},
      {"2018-01-26T10:15:00+02:00", VarType::Date, "2018-01-26T10:15:00Z"},  // the zone is not applied
      {"abc", VarType::UnicodeString, "abc"},
      {"01/26/18", VarType::UnicodeString, "01/26/18"},  // native text is never rewritten
  };
  for (const auto& c : cases) {
    // kDetectVarType makes TextToVariant pick the type from the text itself rather than from a
    // given code.
    Variant v = TextToVariant(c.text, kDetectVarType);
    EXPECT_EQ(v.TypeCode(), static_cast<int>(c.type)) << c.text;
    EXPECT_EQ(VariantToText(v), c.asText) << c.text;
  }
  // Checks the value itself, not only its text, for a number beyond 32 bits.
  EXPECT_EQ(TextToVariant("12345678901", kDetectVarType).IntValue(), 12345678901);
}

// A given type code forces the kind, and unreadable text gives that kind's zero or false instead
// of failing. Codes 6 and 99 give Null, and 8, 256 and 258 pick the three string kinds, each
// keeping "007" as it is.
TEST(VariantUtils, TextToVariantByTypeCode) {
  EXPECT_EQ(TextToVariant("42", 2), Variant(int32_t{42}));
  EXPECT_EQ(TextToVariant("x", 3), Variant(int32_t{0}));
  EXPECT_EQ(TextToVariant(" 7 ", 17), Variant(int32_t{7}));
  EXPECT_EQ(TextToVariant("2.5", 5), Variant(2.5));
  // Text that detection keeps as a string is read when a double is asked for.
  EXPECT_EQ(TextToVariant("1E5", 5), Variant(100000.0));  // asked for a double: it is one
  EXPECT_EQ(TextToVariant("x", 5), Variant(0.0));
  EXPECT_EQ(TextToVariant("", 7), Variant::DateTime(0));
  EXPECT_EQ(TextToVariant("0", 7), Variant::DateTime(0));
  EXPECT_EQ(TextToVariant("garbage!!!", 7), Variant::DateTime(0));
  EXPECT_EQ(TextToVariant("2018-01-26T10:15:00", 7), Variant::DateTime(Jan26At1015()));
  // Trailing text after a date makes the whole text unreadable, so the date is zero.
  EXPECT_EQ(TextToVariant("2018-01-26T10:15:00 junk", 7), Variant::DateTime(0));
  EXPECT_EQ(TextToVariant("007", 8), Variant::Text("007", VarType::OleStr));
  EXPECT_EQ(TextToVariant("007", 256), Variant::Text("007", VarType::AnsiString));
  EXPECT_EQ(TextToVariant("007", 258), Variant::Text("007", VarType::UnicodeString));
  EXPECT_EQ(TextToVariant("yes", 11), Variant(true));
  EXPECT_EQ(TextToVariant("0", 11), Variant(false));
  EXPECT_EQ(TextToVariant("", 11), Variant(false));
  EXPECT_EQ(TextToVariant("12345678901", 20), Variant(int64_t{12345678901}));
  EXPECT_EQ(TextToVariant("x", 20), Variant(int64_t{0}));
  // The unsigned 64-bit maximum comes back digit for digit.
  EXPECT_EQ(VariantToText(TextToVariant("18446744073709551615", 21)), "18446744073709551615");
  EXPECT_TRUE(TextToVariant("1", 6).IsNull());
  EXPECT_TRUE(TextToVariant("1", 99).IsNull());
}

// The strict reading takes what the type can hold and refuses the rest,
// where TextToVariant would give 0 or false.
TEST(VariantUtils, TryTextToVariantRefusesATextThatIsNoValueOfTheType) {
  // taken is the expected result of TryTextToVariant; value is compared only when taken is true.
  struct Case {
    const char* text;
    int type;
    bool taken;
    Variant value;
  } cases[] = {
      {"42", 3, true, Variant(int32_t{42})},
      {" 42 ", 3, true, Variant(int32_t{42})},
      {"1.0", 3, true, Variant(int32_t{1})},
      {"1e3", 3, true, Variant(int32_t{1000})},
      {"1.5", 3, false, {}},
      {"1.5x", 3, false, {}},
      {"2147483648", 3, false, {}},
      {"-2147483648", 3, true, Variant(int32_t{-2147483647 - 1})},
      // The smaller integer types take their own ranges.
      {"-32768", 2, true, Variant(int32_t{-32768})},
      {"70000", 2, false, {}},
      {"-129", 16, false, {}},
      {"255", 17, true, Variant(int32_t{255})},
      {"-1", 17, false, {}},
      {"65535", 18, true, Variant(int32_t{65535})},
      {"65536", 18, false, {}},
      {"9223372036854775807", 20, true, Variant(int64_t{9223372036854775807})},
      {"12.5", 20, false, {}},
      {"12.50", 5, true, Variant(12.5)},
      {"not a number", 5, false, {}},
      {"inf", 5, false, {}},
      {"12,5", 5, false, {}},
      {"2018-01-26T10:15:00", 7, true, Variant::DateTime(Jan26At1015())},
      {"2018-01-26T10:15:00Z", 7, true, Variant::DateTime(Jan26At1015())},
      {"01/26/2018 10:15", 7, true, Variant::DateTime(Jan26At1015())},
      {"01/26/2018", 7, true, Variant::DateTime(EncodeDate(2018, 1, 26))},
      {"1/2/2018", 7, true, Variant::DateTime(EncodeDate(2018, 1, 2))},
      {"0", 7, true, Variant::DateTime(0)},
      {"yesterday", 7, false, {}},
      {"13/45/2018", 7, false, {}},
      {"45000", 7, false, {}},
      {"yes", 11, true, Variant(true)},
      {"-1", 11, true, Variant(true)},
      {"False", 11, true, Variant(false)},
      {"maybe", 11, false, {}},
      {"2", 11, false, {}},
      {"12/05/2024", 256, true, Variant::Text("12/05/2024", VarType::AnsiString)},
      {"", 3, true, Variant(int32_t{0})},
      {"  ", 7, true, Variant::DateTime(0)},
      {"", 11, true, Variant(false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as " + std::to_string(c.type));
    // Starting from Null lets the loop check that a refused text leaves the output untouched.
    Variant value = Variant::Null();
    EXPECT_EQ(TryTextToVariant(c.text, c.type, value), c.taken);
    if (c.taken) EXPECT_EQ(value, c.value);
    else EXPECT_TRUE(value.IsNull()) << "left as it was";
  }
}

// VariantToText rewrites a string that reads as a month/day/year date into ISO form without a
// zone; VariantToTextAsIs keeps strings exactly and gives Booleans, numbers and Null the same text
// as VariantToText.
TEST(VariantUtils, AsIsTextKeepsATextThatLooksLikeAShortDate) {
  EXPECT_EQ(VariantToText(Variant("12/05/2024")), "2024-12-05T00:00:00");
  EXPECT_EQ(VariantToTextAsIs(Variant("12/05/2024")), "12/05/2024");
  EXPECT_EQ(VariantToTextAsIs(Variant::Text("01/02/03", VarType::OleStr)), "01/02/03");
  EXPECT_EQ(VariantToTextAsIs(Variant(true)), "TRUE");
  EXPECT_EQ(VariantToTextAsIs(Variant(2.5)), "2.5");
  EXPECT_EQ(VariantToTextAsIs(Variant::Null()), "");
}

// In the default style dates end in Z and date zero prints empty. Of the short-date strings here,
// the OleStr and AnsiString ones are rewritten, while the UnicodeString one and texts that are no
// date stay as sent.
TEST(VariantUtils, VariantToText) {
  struct Case {
    Variant value;
    std::string text;
  } cases[] = {
      {Variant(), ""},
      {Variant::Null(), ""},
      {Variant(int32_t{-5}), "-5"},
      {Variant::Integer(VarType::Int16, 300), "300"},
      {Variant::Integer(VarType::UInt8, 255), "255"},
      {Variant(int64_t{12345678901}), "12345678901"},
      {Variant(10.0), "10"},
      {Variant(100000.0), "100000"},
      {Variant(12.5), "12.5"},
      {Variant(0.1 + 0.2), "0.3"},
      {Variant(-0.00001), "-0.00001"},
      {Variant(1.5e-7), "1.5E-7"},
      {Variant(1e20), "1E20"},
      {Variant::Float(VarType::Currency, 19.99), "19.99"},
      {Variant(true), "TRUE"},
      {Variant(false), "FALSE"},
      {Variant::DateTime(Jan26At1015()), "2018-01-26T10:15:00Z"},
      {Variant::DateTime(0), ""},
      {Variant::Text("01/26/18", VarType::OleStr), "2018-01-26T00:00:00"},
      {Variant::Text("01/26/2018", VarType::AnsiString), "2018-01-26T00:00:00"},
      {Variant::Text("2018/01/26", VarType::AnsiString), "2018-01-26T00:00:00"},
      {Variant::Text("13/26/18", VarType::OleStr), "13/26/18"},  // not a date: unchanged
      {Variant::Text("26-Jan-18", VarType::OleStr), "26-Jan-18"},
      {Variant::Text("01/26/18", VarType::UnicodeString), "01/26/18"},
      {Variant("plain"), "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(VariantToText(c.value), c.text);
  // The second argument switches Booleans to "1" and "0".
  EXPECT_EQ(VariantToText(Variant(true), true), "1");
  EXPECT_EQ(VariantToText(Variant(false), true), "0");
  // The third and fourth arguments are width and decimals: 2.5 with width 6 and 2 decimals becomes
  // "2.50" padded left with two spaces, and width 0 adds no padding.
  EXPECT_EQ(VariantToText(Variant(2.5), false, 6, 2), "  2.50");
  EXPECT_EQ(VariantToText(Variant(2.0), false, 0, 3), "2.000");
}

// The exporter enters the plain style, signals, and then waits until the other thread has
// converted. That conversion therefore happens while the plain style is active on the exporter,
// yet it still gets the Z form, which shows that the style belongs to each thread.
TEST(VariantUtils, DateStyleBelongsToTheCallingThread) {
  const Variant date = Variant::DateTime(Jan26At1015());
  std::string plainOnExport, defaultMeanwhile, zeroPlain;
  bool exportReady = false, otherDone = false;
  std::mutex m;
  std::condition_variable cv;

  // The export thread switches to the plain style and keeps it while another
  // thread converts; each sees its own style.
  std::thread exporter([&] {
    PlainIsoDatesScope plain;
    {
      std::unique_lock lock(m);
      exportReady = true;
      cv.notify_all();
      cv.wait(lock, [&] { return otherDone; });
    }
    plainOnExport = VariantToText(date);
    zeroPlain = VariantToText(Variant::DateTime(0));
  });
  std::thread other([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return exportReady; });
    defaultMeanwhile = VariantToText(date);
    otherDone = true;
    cv.notify_all();
  });
  exporter.join();
  other.join();
  EXPECT_EQ(plainOnExport, "2018-01-26T10:15:00");
  // Under the plain style, date zero prints as 1899-12-30 instead of empty.
  EXPECT_EQ(zeroPlain, "1899-12-30T00:00:00");
  EXPECT_EQ(defaultMeanwhile, "2018-01-26T10:15:00Z");

  {
    PlainIsoDatesScope plain;
    EXPECT_TRUE(PlainIsoDates());
  }
  EXPECT_FALSE(PlainIsoDates());  // the scope restores the style
  EXPECT_EQ(VariantToText(date), "2018-01-26T10:15:00Z");
}

// Each reader returns its default for Null, for an empty Variant, and for text that is no value of
// its type.
TEST(VariantUtils, DefaultReaders) {
  EXPECT_EQ(VariantToIntDef(Variant::Null(), 4), 4);
  EXPECT_EQ(VariantToIntDef(Variant("12"), 4), 12);
  EXPECT_EQ(VariantToIntDef(Variant("1.25"), 0), 0);  // not a whole number
  EXPECT_EQ(VariantToIntDef(Variant(1.25), 0), 0);
  EXPECT_EQ(VariantToIntDef(Variant(int64_t{3}), 0), 3);
  EXPECT_EQ(VariantToIntDef(Variant(), 9), 9);

  EXPECT_EQ(VariantToStrDef(Variant::Null(), "none"), "none");
  EXPECT_EQ(VariantToStrDef(Variant(2.5), "x"), "2.5");
  EXPECT_EQ(VariantToStrDef(Variant("abc"), "x"), "abc");

  EXPECT_EQ(VariantToFloatDef(Variant::Null(), 1.5), 1.5);
  EXPECT_EQ(VariantToFloatDef(Variant("2.25"), 0), 2.25);
  EXPECT_EQ(VariantToFloatDef(Variant("abc"), -1), -1);
  // The double comes back exactly, not rounded the way VariantToText shows it.
  EXPECT_EQ(VariantToFloatDef(Variant(0.1 + 0.2), 0), 0.1 + 0.2);

  const TDateTime d = Jan26At1015();
  EXPECT_EQ(VariantToDateTimeDef(Variant::Null(), 7), 7);
  EXPECT_EQ(VariantToDateTimeDef(Variant::DateTime(d), 0), d);
  EXPECT_EQ(VariantToDateTimeDef(Variant("01/26/2018 10:15"), 0), d);
  EXPECT_EQ(VariantToDateTimeDef(Variant("01/26/2018"), 0), EncodeDate(2018, 1, 26));
  // Day-first dotted dates are not read, so the default 3 comes back.
  EXPECT_EQ(VariantToDateTimeDef(Variant("26.01.2018"), 3), 3);

  EXPECT_TRUE(VariantToBoolDef(Variant::Null(), true));
  EXPECT_TRUE(VariantToBoolDef(Variant(true), false));
  EXPECT_FALSE(VariantToBoolDef(Variant(false), true));
  EXPECT_TRUE(VariantToBoolDef(Variant("yes"), false));
  // An integer -1 counts as true.
  EXPECT_TRUE(VariantToBoolDef(Variant(int32_t{-1}), false));
  EXPECT_FALSE(VariantToBoolDef(Variant("no"), true));
}

/*
 * Checks the text, path, hex and variant helpers against fixed tables of inputs and expected
 * outputs. Each table test loops over its cases and streams the input into the failure message, so
 * a failing row names itself. Exceptions are checked by their class and their exact message.
 */
#include "common/non_visual_utils.h"

#include "common/variant_utils.h"

#include <gtest/gtest.h>

using namespace tarvex::common;

// LPad pads on the left with the fill character up to the length, and text that is longer is cut
// to its first length characters: "abc" at 2 gives "ab", and at 0 gives "".
TEST(NonVisualUtils, LPad) {
  struct Case {
    const char* text;
    int length;
    char fill;
    const char* out;
  } cases[] = {
      {"abc", 5, '0', "00abc"}, {"abc", 2, '0', "ab"}, {"abc", 3, '0', "abc"},
      {"abc", 0, '0', ""},      {"", 3, ' ', "   "},   {"7", 5, '0', "00007"},
  };
  for (const auto& c : cases) EXPECT_EQ(LPad(c.text, c.length, c.fill), c.out) << c.text << " " << c.length;

  // A negative length must raise ELPadException, whose message carries the "Exception in LPad: "
  // prefix and whose ClassName names its own class.
  try {
    LPad("abc", -1, '0');
    FAIL() << "no exception";
  } catch (const ELPadException& e) {
    EXPECT_STREQ(e.what(), "Exception in LPad: Invalid negative length passed in call to LPAD()");
    EXPECT_STREQ(e.ClassName(), "ELPadException");
  }
  // RSet pads with spaces on the left, so "ab" at width 4 becomes two spaces then "ab".
  EXPECT_EQ(RSet("ab", 4), "  ab");
  // The ELPadException handler comes first so that a negative width which only reaches LPad's own
  // check fails the test. Only RSet's own message passes.
  try {
    RSet("ab", -1);
    FAIL() << "no exception";
  } catch (const ELPadException&) {
    FAIL() << "RSet checks its width itself";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid negative length passed in call to RSet()");
  }
}

TEST(NonVisualUtils, BuildPathAndSlashes) {
  // One separator is kept between the parts: a trailing "/" on the left and a single leading "/"
  // on the right collapse into one.
  EXPECT_EQ(BuildPath({"/a/", "/b.txt"}), "/a/b.txt");
  EXPECT_EQ(BuildPath({"/a", "b.txt"}), "/a/b.txt");
  EXPECT_EQ(BuildPath({"/a/", "//b"}), "/a//b");  // only one leading separator is dropped
  EXPECT_EQ(BuildPath({"/x", "logs/", "Tarvex_20180126.log"}), "/x/logs/Tarvex_20180126.log");
  // A "/" is appended only when it is missing, and the empty string stays empty.
  EXPECT_EQ(AddBackslash("/a"), "/a/");
  EXPECT_EQ(AddBackslash("/a/"), "/a/");
  EXPECT_EQ(AddBackslash(""), "");
}

// Surrounding spaces are trimmed, and "yes", "-1", "1", "t" and "Y" count as true. "-2", "0" and a
// blank string are false.
TEST(NonVisualUtils, IsTrueText) {
  struct Case {
    const char* text;
    bool value;
  } cases[] = {
      {" yes ", true}, {"-1", true},  {"1", true},  {"t", true},   {"Y", true},
      {"", false},     {"no", false}, {"0", false}, {"-2", false}, {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTrueText(c.text), c.value) << '"' << c.text << '"';
  EXPECT_TRUE(IsTrueTextDef("yes", false));
}

// An invalid hex digit gives 0, and parsing ignores case. Output is upper case and zero-padded to
// the full width, so -1 as a 64-bit value prints as sixteen F digits.
TEST(NonVisualUtils, HexConversions) {
  EXPECT_EQ(HexCharToNibble('a'), 10);
  EXPECT_EQ(HexCharToNibble('F'), 15);
  EXPECT_EQ(HexCharToNibble('g'), 0);
  EXPECT_EQ(HexToByte("7f"), 0x7F);
  EXPECT_EQ(HexToWord("BEEF"), 0xBEEF);
  EXPECT_EQ(HexToDWord("DEADbeef"), 0xDEADBEEFu);
  EXPECT_EQ(ByteToHex(0x0A), "0A");
  EXPECT_EQ(WordToHex(0xBEEF), "BEEF");
  EXPECT_EQ(DWordToHex(0x1234ABCD), "1234ABCD");
  EXPECT_EQ(Int64ToHex(0x0123456789ABCDEFll), "0123456789ABCDEF");
  EXPECT_EQ(Int64ToHex(-1), "FFFFFFFFFFFFFFFF");
}

TEST(NonVisualUtils, SmallTextHelpers) {
  // The length is given, so the embedded NUL and the 0xE9 byte both stay in the 3-character
  // result.
  const unsigned char bytes[] = {'a', 0, 0xE9};
  EXPECT_EQ(BufferToStr(bytes, 3), std::string("a\0\xE9", 3));
  EXPECT_EQ(RepeatChar('=', 3), "===");
  EXPECT_EQ(FindChar("abc", 'c'), 2u);
  EXPECT_EQ(FindChar("abc", 'x'), std::nullopt);
  EXPECT_EQ(RemoveQuotes(R"("a"b")"), "ab");
  // ZeroFill clears only the first n bytes: buf[3] keeps its 4.
  char buf[4] = {1, 2, 3, 4};
  ZeroFill(buf, 3);
  EXPECT_EQ(buf[2], 0);
  EXPECT_EQ(buf[3], 4);
}

// Null, empty text and non-numeric UnicodeString text give 0.0, but non-numeric OleStr text
// throws, so the two text types differ here.
TEST(NonVisualUtils, VariantToFloat) {
  EXPECT_EQ(VariantToFloat(Variant::Null()), 0.0);
  EXPECT_EQ(VariantToFloat(Variant("12.5")), 12.5);
  EXPECT_EQ(VariantToFloat(Variant::Text("abc", VarType::UnicodeString)), 0.0);
  EXPECT_EQ(VariantToFloat(Variant("")), 0.0);
  EXPECT_EQ(VariantToFloat(Variant(int32_t{7})), 7.0);
  EXPECT_EQ(VariantToFloat(Variant::Float(VarType::Currency, 1.25)), 1.25);
  EXPECT_EQ(VariantToFloat(Variant::Text("2.5", VarType::OleStr)), 2.5);
  EXPECT_THROW(VariantToFloat(Variant::Text("abc", VarType::OleStr)), EVariantTypeCastError);
}

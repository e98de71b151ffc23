#include "script/parser.h"

#include "script/script_exceptions.h"

#include <gtest/gtest.h>

using namespace tarvex::script;

namespace {

struct ParamCase {
  const char* text;
  std::vector<std::string> params;
};

}  // namespace

TEST(ParseScriptParams, SplitsAsTheCharacterClassesSay) {
  const ParamCase cases[] = {
      {"BOHandle, \"First Name\"", {"BOHandle", "First Name"}},
      // A quoted parameter is one parameter, commas and blanks included.
      {"h, \"a, b\", c", {"h", "a, b", "c"}},
      {"'single, quoted'", {"single, quoted"}},
      // Empty unquoted parameters disappear; an empty quoted one stays.
      {"a,,b", {"a", "b"}},
      {"\"\", b", {"", "b"}},
      // Blanks after a parameter's first character stay up to the next comma.
      {"  a b , c  ", {"a b ", "c"}},
      {"\"  lead\"", {"lead"}},
      // Token characters stand alone unless quoted.
      {"\"x\" + \"y\"", {"x", "+", "y"}},
      {"key=value", {"key", "=", "value"}},
      {"\"key=value\"", {"key=value"}},
      {"f(x)", {"f", "(", "x", ")"}},
      // "[" and "]" group and stay; only the character that opened closes.
      {"[a,b[, c", {"[a,b[", "c"}},
      // Control characters inside quotes are dropped; other characters stay.
      {"\"a\tb\r\nc\", d@e.f", {"abc", "d@e.f"}},
      {"", {}},
  };
  for (const ParamCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseScriptParams(c.text, -1, "Process_Test"), c.params);
  }
}

TEST(ParseScriptParams, CountErrorsNameTheCommandAndTheSurplusParameter) {
  EXPECT_EQ(ParseScriptParams("a, b", 2, "Process_Two").size(), 2u);
  try {
    ParseScriptParams("h, \"Last Name\", x", 2, "Process_BOGetAttributeValueByName");
    FAIL() << "no error";
  } catch (const EInvalidParamException& e) {
    EXPECT_STREQ(e.what(), "Invalid parameter \"x\" in call to Process_BOGetAttributeValueByName");
  }
  try {
    ParseScriptParams("h", 3, "Process_BOLocateByAttributes");
    FAIL() << "no error";
  } catch (const ETooFewParamsException& e) {
    EXPECT_STREQ(e.what(), "Too few parameters in call to Process_BOLocateByAttributes");
  }
}

TEST(ParseScriptParams, TellsWhichParametersWereQuoted) {
  std::vector<bool> quoted;
  EXPECT_EQ(ParseScriptParams("h, \"Name\", value, \"\"", -1, "x", &quoted),
            (std::vector<std::string>{"h", "Name", "value", ""}));
  EXPECT_EQ(quoted, (std::vector<bool>{false, true, false, true}));
}

TEST(TKSStringParserInput, TrimsAndSeeksInsideItsText) {
  TKSStringParserInput input("  abc  ");
  EXPECT_EQ(input.Buff(), "abc");
  char c = 0;
  ASSERT_TRUE(input.NextChar(c));
  EXPECT_EQ(c, 'a');
  input.Seek(2, 0);
  EXPECT_TRUE(input.EndOfInput());
  EXPECT_FALSE(input.NextChar(c));
  input.Seek(1, 1);
  ASSERT_TRUE(input.NextChar(c));
  EXPECT_EQ(c, 'c');
  input.Seek(1, -1);
  ASSERT_TRUE(input.NextChar(c));
  EXPECT_EQ(c, 'b');
  // Out-of-range positions stop at the ends of the text.
  input.Seek(99, 1);
  EXPECT_EQ(input.Position(), 0u);
  input.Seek(99, 0);
  EXPECT_TRUE(input.EndOfInput());
}

TEST(TKSParser, ParseStartsOverFromTheInputAndResetEmptiesTheList) {
  TKSStringParserInput input("a, b");
  TKSParser parser(&input, MakeCharSet(","), MakeCharSet(""), MakeCharSet("ab"), MakeCharSet(""));
  std::vector<std::string> list;
  parser.ParseToList(list);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  ASSERT_NE(parser.First(), nullptr);
  EXPECT_EQ(*parser.PeekNext(), "b");
  EXPECT_EQ(*parser.Next(), "b");
  EXPECT_TRUE(parser.EndOfTokens());
  parser.Reset();
  EXPECT_TRUE(parser.Tokens().empty());
  EXPECT_EQ(parser.First(), nullptr);
}

#include "common/date_time.h"
#include "common/text.h"
#include "script/date_format.h"
#include "script/tokenizer.h"
#include "support/test_engine.h"

#include <gtest/gtest.h>

#include <regex>

using namespace tarvex::script;
using tarvex::script::testing::Lines;
using tarvex::script::testing::TTestEngine;

class Expressions : public ::testing::Test {
 protected:
  void SetUp() override {
    e.ScriptVars().SetValue("NAME", "xyz");
    e.ScriptVars().SetValue("EMPTY", "");
    e.ScriptVars().SetValue("A.B", "dotted");
  }
  TTestEngine e;
};

TEST_F(Expressions, ConcatenationQuotesAndNames) {
  const struct {
    const char* expression;
    const char* value;
  } cases[] = {
      {R"("abc")", "abc"},
      {R"("abc"+NAME)", "abcxyz"},
      {"NAME", "xyz"},
      {"name", "xyz"},
      {"EMPTY", ""},
      {"UNDEFINED", ""},
      {R"("a"+UNDEFINED+"b")", "ab"},
      {"A.B", ""},  // a name with a dot is no variable
      // Whole numbers are themselves; inside a concatenation they are names.
      {"12", "12"},
      {"-3.5", "-3.5"},
      {"+7", "+7"},
      {"1e3", "1e3"},
      {"1+2", ""},
      {"12abc", ""},
      {"-x", ""},
      {R"("a+b")", "a+b"},
      {R"('it"s')", "it\"s"},
      {R"("it's")", "it's"},
      {R"(pre"mid"post)", "premidpost"},
      {R"("x\"y")", "x\\\"y"},  // the backslash stays for the hosts to remove
      {R"("open)", "open"},
      // Only a text that opens with a double quote is one quoted literal.
      {R"('abc")", "abc\""},
      {R"(\abc")", "\\abc"},
      {R"("")", ""},
      // Built-in functions.
      {"CHR(65)", "A"},
      {R"("x"+CHR(13)+CHR(10))", "x\r\n"},
      {"CHR(x)", ""},
      {"CHR(300)", ""},
      {"CHR(65", ""},
      {R"(LEN("abc"))", "3"},
      {"LEN(NAME)", "3"},
      {"LEN()", "0"},
      {"LEN(CHR(65))", "1"},
      {R"(LEN(COPY("abcdef",2,3)))", "3"},
      {R"(POS("b","abc"))", "2"},
      {R"(POS("z","abc"))", "0"},
      {R"(POS("B","abc"))", "0"},
      {R"(POS("","abc"))", "0"},
      {R"(COPY("abcdef",2,3))", "bcd"},
      {R"(COPY("abcdef",5,10))", "ef"},
      {R"(COPY("abcdef",9,2))", ""},
      {R"(COPY("a,b,c",1,3))", "a,b"},
      {"COPY(NAME,2,1)", "y"},
      // Without a start, a length or a third part the function gives its argument text.
      {R"(COPY("abcdef",0,3))", "abcdef,0,3"},
      {R"(COPY("abcdef",2))", "abcdef,2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(e.String_Expression(c.expression), c.value);
  }
}

TEST_F(Expressions, SysDateFormatsTheClock) {
  EXPECT_TRUE(std::regex_match(e.String_Expression("SYSDATE()"), std::regex(R"(\d\d/\d\d/\d{4})")));
  EXPECT_TRUE(std::regex_match(e.String_Expression(R"("at "+SYSDATE("yyyy-mm-dd hh:nn"))"),
                               std::regex(R"(at \d{4}-\d\d-\d\d \d\d:\d\d)")));

  const auto t = tarvex::common::EncodeDate(2018, 1, 6) + tarvex::common::EncodeTime(9, 5, 7, 42);
  const struct {
    const char* format;
    const char* text;
  } cases[] = {
      {"mm/dd/yyyy", "01/06/2018"},
      {"m/d/yy", "1/6/18"},
      {"hh:mm:ss.zzz", "09:05:07.042"},  // m after an hour is the minute
      {"h:n:s", "9:5:7"},
      {"YYYY-MM-DD", "2018-01-06"},
      {"dd 'mm' yyyy", "06 mm 2018"},
      {"yyyymmdd_hhnn", "20180106_0905"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatScriptDate(c.format, t), c.text) << c.format;
}

TEST(Numbers, DoubleExpressionReadsDigitsAndStopsAtLetters) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"", 0},
      {"12", 12},
      {"-5", -5},
      {"1+2", 3},
      {"1,000", 1000},
      {"2.5", 2.5},
      {"abc", -1},
      {"5 apples", -1},
      {"1-2", -1},
      {"1.5.2", -1},
      {"1..2+3", 2},
      {"{}", 0},
      {"\"7\"", 7},
      {"_", -1},
      {"\x80"
       "9",
       9},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TSimpleScriptLanguageEngine::Double_expression(c.text), c.value) << c.text;
  EXPECT_EQ(TSimpleScriptLanguageEngine::IntNumber_expression("3.9"), 3);
  EXPECT_EQ(TSimpleScriptLanguageEngine::IntNumber_expression("-3.9"), -3);
  EXPECT_EQ(TSimpleScriptLanguageEngine::IntNumber_expression("99999999999"), INT32_MAX);
}

TEST(Comparisons, NumbersWhenBothSidesReadAsNumbersElseTexts) {
  const struct {
    const char* left;
    const char* op;
    const char* right;
    bool holds;
  } cases[] = {
      {R"("SUCCESS")", "=", R"("SUCCESS")", true},
      {R"("SUCCESS")", "=", R"("success")", false},
      {"10", ">", "9", true},
      {R"("10")", ">", R"("9")", true},
      {R"("")", "=", R"("")", true},
      {"2", "=", "2.0", true},
      {"5", "<=", "5", true},
      {"5", ">=", "6", false},
      {"5", "<", "6", true},
      {R"("abc")", "<", "5", true},  // -1 + 5 >= 0: the word counts as -1
      {R"("abc")", ">", "1", false},
      {R"("abc")", "<", R"("abd")", true},
      {R"("B")", ">", R"("a")", false},  // ordinal bytes
      {"-5", "<", "-3", false},          // both negative: compared as texts
      {"1", "!", "1", false},            // no such operator
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " " + c.op + " " + c.right);
    TTestEngine e;
    e.Run(Lines({"SET R = \"no\"", std::string("IF ") + c.left + " " + c.op + " " + c.right + " THEN",
                 "SET R = \"yes\"", "ENDIF"}));
    EXPECT_EQ(e.ErrorMessage(), "");
    EXPECT_EQ(e.Var("R"), c.holds ? "yes" : "no");
  }
}

// SET X = X + ... appends in place: the result must be what the expression gives
// when read as a whole, whatever X held before.
TEST(SetAppend, GivesWhatTheWholeExpressionGives) {
  const char* starts[] = {nullptr, "", "ab"};
  const char* expressions[] = {
      R"(X+"c")",   R"(x+"c"+NAME)", "X+CHR(65)",   R"(X+COPY("abcdef",2,3))", "X+", "X+X",
      R"(X+"a+b")", R"(XY+"z")",     R"(X+'it"s')",
  };
  for (const char* start : starts) {
    for (const char* expression : expressions) {
      SCOPED_TRACE(std::string(start ? start : "(unset)") + " / " + expression);
      TTestEngine reference;
      reference.ScriptVars().SetValue("NAME", "xyz");
      if (start) reference.ScriptVars().SetValue("X", start);
      const std::string expected = reference.String_Expression(expression);

      TTestEngine e;
      e.ScriptVars().SetValue("NAME", "xyz");
      if (start) e.ScriptVars().SetValue("X", start);
      e.Run(Lines({std::string("SET X = ") + expression}));
      EXPECT_EQ(e.ErrorMessage(), "");
      EXPECT_EQ(e.Var("X"), expected);
    }
  }
}

TEST(SetAppend, KeepsTheValueLimit) {
  TTestEngine e;
  TScriptLimits limits = e.Limits();
  limits.MaxValueLength = 8;
  e.SetLimits(limits);
  e.Run(Lines({"SET X = \"abcd\"", "SET X = X + \"efgh\"", "SET X = X + \"i\""}));
  EXPECT_NE(e.ErrorMessage().find("exceeds the limit of 8 characters"), std::string::npos)
      << e.ErrorMessage();
  EXPECT_EQ(e.Var("X"), "abcdefgh");
}

// A line's expression is read once, on its first turn: every later turn must
// give what the expression gives then, for its own variables and commands.
TEST(PreparedLines, EveryTurnGivesWhatTheExpressionGivesThen) {
  auto commands = [](TTestEngine& e) {
    e.AddCommand("UP", [](TTestEngine& engine, const std::string& args) {
      return "\"" + tarvex::common::UpperCase(engine.String_Expression(args)) + "!\"";
    });
    e.AddCommand("NEXT", [](TTestEngine& engine, const std::string& args) {
      return "\"" + std::to_string(std::stoi("0" + engine.String_Expression(args)) + 1) + "\"";
    });
  };
  const char* values[] = {
      R"("Item:" + I + CHR(59))", "I", R"("lit")", "12", "CHR(65)+S", "COPY(S,1,2)", "LEN(S)", R"(S + "+" + I)",
      "UP(I)", R"("x" + UP(S) + CHR(13))", "UP( LEN(S) )", "LEN(UP(S))", R"(POS("1",S))",
  };
  const char* tails[] = {R"(+ S + ";")", "+UP(I)+CHR(10)", "+X", R"(+ "\"q" + I)", "+12"};
  for (const char* value : values) {
    for (const char* tail : tails) {
      SCOPED_TRACE(std::string(value) + " / X" + tail);
      TTestEngine e;
      commands(e);
      e.Run(Lines({"SET I = 0", "SET X = \"x\"", "WHILE I < 3 DO", "  SET S = \"s\" + I",
                   std::string("  SET R = ") + value, "  SET OUT = OUT + R + \"|\"",
                   std::string("  IF R = ") + value + " THEN", "    SET SAME = SAME + \"y\"", "  ENDIF",
                   std::string("  SET X = X ") + tail, "  SET XS = XS + X + \"|\"", "  SET I = NEXT(I)",
                   "ENDWHILE"}));
      ASSERT_EQ(e.ErrorMessage(), "");

      std::string out, xs, x = "x";
      for (int turn = 0; turn < 3; ++turn) {
        TTestEngine reference;
        commands(reference);
        reference.ScriptVars().SetValue("I", std::to_string(turn));
        reference.ScriptVars().SetValue("S", "s" + std::to_string(turn));
        reference.ScriptVars().SetValue("X", x);
        // As a line's tokens hold them: without the blanks around operators.
        out += reference.String_Expression(RemoveBlanksAroundOperators(value)) + "|";
        x = reference.String_Expression(RemoveBlanksAroundOperators(std::string("X") + tail));
        xs += x + "|";
      }
      EXPECT_EQ(e.Var("OUT"), out);
      EXPECT_EQ(e.Var("SAME"), "yyy");
      EXPECT_EQ(e.Var("XS"), xs);
    }
  }
}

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

namespace {

// UP( x ): x's value upper-cased, quoted. MAKE( x ): makes many variables and
// changes S before it answers x's value, so that whatever a line read of the
// variables before it ran must be read again. NEXT( x ): x + 1.
void AddOperandCommands(TTestEngine& e) {
  e.AddCommand("UP", [](TTestEngine& engine, const std::string& args) {
    return "\"" + tarvex::common::UpperCase(engine.String_Expression(args)) + "\"";
  });
  e.AddCommand("MAKE", [](TTestEngine& engine, const std::string& args) {
    const std::string value = engine.String_Expression(args);
    for (int i = 0; i < 40; ++i) engine.ScriptVars().SetValue("MADE" + std::to_string(i), "m");
    engine.ScriptVars().SetValue("S", "changed");
    return "\"" + value + "\"";
  });
  e.AddCommand("NEXT", [](TTestEngine& engine, const std::string& args) {
    return "\"" + std::to_string(std::stoi("0" + engine.String_Expression(args)) + 1) + "\"";
  });
}

}  // namespace

// An IF reads its operands once a turn: constants, variables and expressions
// on either side compare on every turn as their texts compare then.
TEST(PreparedLines, ConditionsCompareAsTheirTextsCompare) {
  const char* const operands[] = {
      R"("5")", "5", "05", "-2", "N", "T", "S", "E", "MISSING", "A.B", "LEN(S)", "LEN(T)", R"("a"+"b")",
      R"("s"+N)", R"(S+"")", "CHR(65)", "UP(S)", "MAKE(S)",
  };
  for (const bool debugged : {false, true}) {
    for (const char* left : operands) {
      for (const char* op : {"=", "<", ">", ">="}) {
        for (const char* right : operands) {
          SCOPED_TRACE(std::string(left) + " " + op + " " + right + (debugged ? " (debugged)" : ""));
          TTestEngine e;
          AddOperandCommands(e);
          if (!debugged) e.SetOnDebugMessage(nullptr);
          e.Run(Lines({"SET I = 0", "WHILE I < 3 DO", "  SET N = I", "  SET T = \"1\" + I",
                       "  SET S = \"s\" + I", "  SET E = \"\"",
                       std::string("  IF ") + left + " " + op + " " + right + " THEN",
                       "    SET OUT = OUT + \"y\"", "  ELSE", "    SET OUT = OUT + \"n\"", "  ENDIF",
                       "  SET I = NEXT(I)", "ENDWHILE"}));
          ASSERT_EQ(e.ErrorMessage(), "");
          std::string out;
          for (int turn = 0; turn < 3; ++turn) {
            TTestEngine reference;
            AddOperandCommands(reference);
            const std::string t = std::to_string(turn);
            reference.Run(
                Lines({"SET N = " + t, "SET T = \"1" + t + "\"", "SET S = \"s" + t + "\"", "SET E = \"\""}));
            out += reference.Compares(left, op, right) ? "y" : "n";
          }
          EXPECT_EQ(e.Var("OUT"), out);
        }
      }
    }
  }
}

// A line that reads a constant or a variable where it is kept holds to the
// value and nesting limits as the expression's text does, when the host
// changes them during the run.
TEST(PreparedLines, KeptOperandsKeepTheLimits) {
  const struct {
    const char* name;
    size_t maxValue;
    int maxDepth;
  } limits[] = {{"values of 8", 8, 64},       {"no nesting", 64u << 20, 0}, {"one level", 64u << 20, 1},
                {"two levels", 64u << 20, 2}, {"three levels", 64u << 20, 3}};
  const char* const operands[] = {"L", R"("abcdefghij")", R"("ab"+"cdefghij")", "SHORT", R"("ab")",
                                  "MISSING", R"("a"+L)", R"(SHORT+"cdefg")"};
  // A statement of the operand X, and the same read by the expression reader from its text.
  const struct {
    std::string (*line)(const std::string& x);
    std::function<std::string(TTestEngine&, const std::string& x)> read;
  } statements[] = {
      {[](const std::string& x) { return "SET R = " + x; },
       [](TTestEngine& r, const std::string& x) { return r.String_Expression(x); }},
      {[](const std::string& x) { return "SET R = R + " + x; },
       [](TTestEngine& r, const std::string& x) { return r.String_Expression("R+" + x); }},
      {[](const std::string& x) { return "SET R = LEN(" + x + ")"; },
       [](TTestEngine& r, const std::string& x) { return r.String_Expression("LEN(" + x + ")"); }},
      {[](const std::string& x) { return "SET R = \"x\"+" + x; },
       [](TTestEngine& r, const std::string& x) { return r.String_Expression("\"x\"+" + x); }},
      {[](const std::string& x) { return "IF R = " + x + " THEN"; },
       [](TTestEngine& r, const std::string& x) { return std::string(r.Compares("R", "=", x) ? "y" : "n"); }},
      {[](const std::string& x) { return "IF " + x + " = R THEN"; },
       [](TTestEngine& r, const std::string& x) { return std::string(r.Compares(x, "=", "R") ? "y" : "n"); }},
      {[](const std::string& x) { return "IF " + x + " = " + x + " THEN"; },
       [](TTestEngine& r, const std::string& x) { return std::string(r.Compares(x, "=", x) ? "y" : "n"); }},
  };
  // The line runs once before the limits change, so that it is ready when they do.
  auto script = [](const std::string& line) {
    const bool block = line.starts_with("IF");
    return Lines({"SET L = \"abcdefghij\"", "SET SHORT = \"ab\"", "SET I = 0", "WHILE I < 2 DO",
                  "  SET R = \"\"", "  IF I = 1 THEN", "    SET X = TIGHTEN()", "  ENDIF", line,
                  block ? "  ENDIF" : "  SET Y = 1", "  SET I = NEXT(I)", "ENDWHILE"});
  };
  for (const auto& limit : limits) {
    auto engine = [&](TTestEngine& e) {
      AddOperandCommands(e);
      // A debugged line reads its operands afresh.
      e.SetOnDebugMessage(nullptr);
      e.RaiseFormErrors = true;
      e.AddCommand("TIGHTEN", [&](TTestEngine& engine, const std::string&) {
        TScriptLimits l = engine.Limits();
        l.MaxValueLength = limit.maxValue;
        l.MaxExpressionDepth = limit.maxDepth;
        engine.SetLimits(l);
        return std::string("\"t\"");
      });
      // Fails wherever it runs after the limits changed.
      e.AddCommand("FAILS", [](TTestEngine& engine, const std::string&) -> std::string {
        if (engine.Limits().MaxValueLength == 8 || engine.Limits().MaxExpressionDepth < 64)
          throw EScriptLimitException("fails here");
        return "\"\"";
      });
    };
    for (const auto& statement : statements) {
      for (const char* operand : operands) {
        const std::string line = statement.line(operand);
        SCOPED_TRACE(std::string(limit.name) + ": " + line);
        TTestEngine e;
        engine(e);
        e.Run(script(line));
        // The line where the run fails when the statement fails.
        TTestEngine failing;
        engine(failing);
        failing.Run(script(line.starts_with("IF") ? "IF FAILS() = 1 THEN" : "SET R = FAILS()"));
        ASSERT_NE(failing.ErrorLine(), 0);

        TTestEngine reference;
        engine(reference);
        reference.Run(
            Lines({"SET L = \"abcdefghij\"", "SET SHORT = \"ab\"", "SET R = \"\"", "SET X = TIGHTEN()"}));
        try {
          const std::string value = statement.read(reference, operand);
          // Read then, the line does not fail (a later one may, with no nesting at all).
          EXPECT_NE(e.ErrorLine(), failing.ErrorLine()) << e.ErrorMessage();
          if (e.ErrorMessage().empty() && line.starts_with("SET")) {
            EXPECT_EQ(e.Var("R"), value);
          }
        } catch (const std::exception& x) {
          EXPECT_EQ(e.ErrorLine(), failing.ErrorLine()) << e.ErrorMessage();
          EXPECT_TRUE(e.ErrorMessage().ends_with(std::string(": ") + x.what()))
              << e.ErrorMessage() << " / " << x.what();
        }
      }
    }
  }
}

// A line's first turn, which prepares its expression, nests as deep as the
// expression reader does (later turns: KeptOperandsKeepTheLimits): it fails
// or gives the reader's value at every depth limit.
TEST(PreparedLines, AFirstTurnNestsAsDeepAsTheExpressionReader) {
  for (int depth = 1; depth <= 4; ++depth) {
    for (const char* expression : {R"("ab")", "S", "LEN(S)", R"(LEN("ab"))", R"("a"+S)"}) {
      SCOPED_TRACE(std::to_string(depth) + ": " + expression);
      auto tighten = [depth](TTestEngine& e) {
        e.AddCommand("TIGHTEN", [depth](TTestEngine& engine, const std::string&) {
          TScriptLimits l = engine.Limits();
          l.MaxExpressionDepth = depth;
          engine.SetLimits(l);
          return std::string("\"t\"");
        });
      };
      TTestEngine reference;
      tighten(reference);
      reference.Run(Lines({"SET S = \"ab\"", "SET X = TIGHTEN()"}));
      std::string expected;
      bool reads = true;
      try {
        expected = reference.String_Expression(expression);
      } catch (const std::exception&) {
        reads = false;
      }
      TTestEngine e;
      tighten(e);
      e.Run(Lines({"SET S = \"ab\"", "SET X = TIGHTEN()", std::string("SET R = ") + expression}));
      if (reads) {
        EXPECT_EQ(e.ErrorMessage(), "");
        EXPECT_EQ(e.Var("R"), expected);
      } else {
        EXPECT_EQ(e.ErrorLine(), 3) << e.ErrorMessage();
      }
    }
  }
}

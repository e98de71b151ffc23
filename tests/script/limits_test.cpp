/*
 * Tests that the script engine's run limits on statement count, run time, value length, total
 * variable size and expression nesting stop a script as a form error. Each test sets limits on a
 * TTestEngine, runs lines built with Lines, and checks the stop through ExpectStopped. The last
 * test checks that engines take the process-wide default limits that are set when they are
 * created.
 */
#include "support/test_engine.h"

#include <gtest/gtest.h>

using namespace tarvex::script;
using tarvex::script::testing::Lines;
using tarvex::script::testing::TTestEngine;

namespace {

// Tight limits of 10000 statements, values up to 1048576 characters and all variables together up
// to 4 MiB, so runaway scripts end quickly.
TScriptLimits Small() {
  TScriptLimits l;
  l.MaxStatements = 10'000;
  l.MaxValueLength = 1 << 20;
  l.MaxTotalValueLength = 4 << 20;
  return l;
}

// A limit stop must show as form error 1, with a message naming the limit exception and its line,
// and must contain the given reason.
void ExpectStopped(const TTestEngine& e, const std::string& reason) {
  EXPECT_EQ(e.FormError(), 1);
  EXPECT_NE(e.ErrorMessage().find("EScriptLimitException exception on line #"), std::string::npos)
      << e.ErrorMessage();
  EXPECT_NE(e.ErrorMessage().find(reason), std::string::npos) << e.ErrorMessage();
}

}  // namespace

TEST(Limits, EndlessLoopsStopAsScriptErrors) {
  const std::string scripts[] = {
      Lines({"WHILE 1 = 1 DO", "ENDWHILE"}),
      // An ENDWHILE that closes an IF goes back to the IF line, for ever.
      Lines({"SET A = 1", "IF 1 = 1 THEN", "ENDWHILE"}),
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script);
    TTestEngine e;
    e.SetLimits(Small());
    e.Run(script);
    ExpectStopped(e, "Script exceeded its limit of 10000 statements");
  }

  TTestEngine timed;
  TScriptLimits l = Small();
  // With the statement limit raised to the maximum, only the 50 ms run time can stop this loop.
  l.MaxStatements = INT32_MAX;
  l.MaxRunTime = std::chrono::milliseconds(50);
  timed.SetLimits(l);
  timed.Run(Lines({"WHILE 1 = 1 DO", "SET A = \"x\"", "ENDWHILE"}));
  ExpectStopped(timed, "Script exceeded its run time limit of 50 ms");
}

TEST(Limits, GrowingValuesStopAndKeepTheLastGoodValue) {
  TTestEngine e;
  e.SetLimits(Small());
  e.Run(Lines({"SET X = \"ab\"", "WHILE 1 = 1 DO", "SET X = X + X", "ENDWHILE"}));
  ExpectStopped(e, "Value exceeds the limit of 1048576 characters");
  // Doubling "ab" reaches exactly 2^20 characters after 19 turns, and the next doubling would
  // exceed the limit, so X keeps 1048576 characters.
  EXPECT_EQ(e.Var("X").size(), 1u << 20);

  TTestEngine total;
  TScriptLimits l;
  l.MaxValueLength = 100;
  l.MaxTotalValueLength = 150;
  total.SetLimits(l);
  const std::string ninety(90, 'x');
  total.Run(
      Lines({"SET A = \"" + ninety + "\"", "SET A = \"" + ninety + "\"", "SET B = \"" + ninety + "\""}));
  ExpectStopped(total, "Script variables exceed the limit of 150 characters");
  EXPECT_EQ(total.ErrorLine(), 3);
  EXPECT_FALSE(total.ScriptVars().Contains("B"));
}

TEST(Limits, DeeplyNestedCallsStop) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "LEN(";
    s += "\"abc\"";
    for (int i = 0; i < depth; ++i) s += ")";
    return s;
  };
  TTestEngine ok;
  ok.Run(Lines({"SET A = " + nested(3)}));
  EXPECT_EQ(ok.ErrorMessage(), "");
  EXPECT_EQ(ok.Var("A"), "1");

  // Deep enough to overflow the stack without the limit.
  for (int depth : {65, 50000}) {
    TTestEngine deep;
    deep.Run(Lines({"SET A = " + nested(depth)}));
    // Both one level past the default of 64 and a far deeper nesting must give the same limit
    // message.
    ExpectStopped(deep, "Expression nesting exceeds the limit of 64 levels");
  }
}

TEST(Limits, DefaultsAreProcessWideSettings) {
  const TScriptLimits saved = DefaultScriptLimits();
  TScriptLimits l = saved;
  l.MaxStatements = 5;
  SetDefaultScriptLimits(l);
  TTestEngine e;
  // The defaults are restored right after construction, yet the engine keeps 5 statements, so the
  // sixth SET fails and A stays "5".
  SetDefaultScriptLimits(saved);
  EXPECT_EQ(e.Limits().MaxStatements, 5);
  e.Run(Lines({"SET A = 1", "SET A = 2", "SET A = 3", "SET A = 4", "SET A = 5", "SET A = 6"}));
  ExpectStopped(e, "limit of 5 statements");
  EXPECT_EQ(e.ErrorLine(), 6);
  EXPECT_EQ(e.Var("A"), "5");
}

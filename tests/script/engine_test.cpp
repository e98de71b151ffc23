/*
 * Tests the simple script engine through TTestEngine, which runs a script text and records its
 * variables, displayed messages, debug texts and errors. The statement tests cover SET, remarks,
 * IF/ELSE nesting and its limit, WHILE, SELECT, procedures, QUIT, USER and line ends. The error
 * tests check the texts a failing line leaves. The run tests check that a second Execute starts
 * the script's blocks afresh while the variables stay. The last tests run loop scripts twice
 * through RunLoopScript, once with a before-line hook so every line is interpreted and once
 * without it so later loop turns may run compiled, and ExpectSameBothWays requires both runs to
 * leave identical results.
 */
#include "support/test_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace tarvex::script;
using tarvex::script::testing::Lines;
using tarvex::script::testing::TTestEngine;

namespace {

// INCVALUE( name ) as the command layer gives it: the quoted value + 1.
std::string IncValue(TTestEngine& e, const std::string& args) {
  // Reads the named variable with atoi, so an unset or non-numeric value counts as 0 and the first
  // call gives "1"; I = "2" gives "3". The result is wrapped in quotes so the engine takes it as a
  // text constant.
  return "\"" + std::to_string(std::atoi(e.Var(args).c_str()) + 1) + "\"";
}

std::string Nested(int depth, const std::string& body) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "IF 1 = 1 THEN\r\n";
  s += body + "\r\n";
  for (int i = 0; i < depth; ++i) s += "ENDIF\r\n";
  return s;
}

}  // namespace

// A SET line works with or without the '='. Names are upper-cased when stored, and an empty result
// is kept as kNoValue.
TEST(Statements, SetStoresUpperCasedNamesAndTheEmptyMarker) {
  TTestEngine e;
  e.Run(Lines({"SET first = \"one\"", "SET Second \"two\"", "SET EMPTY = \"\"", "SET SUM = 1 + 2",
               "SET BOTH = FIRST + EMPTY + second", "SET A.B = \"dotted\""}));
  EXPECT_EQ(e.ErrorMessage(), "");
  const TScriptVars& v = e.ScriptVars();
  // The script wrote "first", but the stored name is upper-case; the lookup by the lower-case name
  // still finds it.
  EXPECT_EQ(v.Name(0), "FIRST");
  EXPECT_EQ(v.Value("first"), "one");
  EXPECT_EQ(e.Var("SECOND"), "two");
  // FIRST + EMPTY + second gives "one" + "" + "two": the marker held by EMPTY adds nothing to the
  // joined text.
  EXPECT_EQ(e.Var("BOTH"), "onetwo");
  // Empty values are kept as the marker, which readers outside the engine never see.
  for (const char* name : {"EMPTY", "SUM"}) {
    ASSERT_NE(v.Find(name), nullptr);
    EXPECT_EQ(*v.Find(name), kNoValue);
    EXPECT_TRUE(v.Contains(name));
    EXPECT_EQ(v.Value(name), "");
  }
  // Index 2 is EMPTY, the third variable set, and reading by index hides the marker too.
  EXPECT_EQ(v.ValueAt(2), "");
  EXPECT_EQ(e.Var("A.B"), "dotted");
}

// A line starting with '*' or ';' is a remark, even "*SET A = 1", and a line of only spaces or
// tabs is blank. None of them sets a variable or displays anything.
TEST(Statements, CommentsAndBlankLinesDoNothing) {
  TTestEngine e;
  e.Run(Lines({"", "* a remark", "; another", "   ", "*SET A = 1", "\t"}));
  EXPECT_EQ(e.ErrorMessage(), "");
  EXPECT_TRUE(e.Displayed.empty());
  EXPECT_EQ(e.ScriptVars().Count(), 0u);
}

// The outer condition is false, so the inner IF block is passed over whole, ELSE included, and
// only the outer ELSE branch sets A.
TEST(Statements, IfElseAndNesting) {
  TTestEngine e;
  e.Run(Lines({"IF 1 = 2 THEN",    //
               "  IF 1 = 1 THEN",  // passed over as a whole: its ELSE must not run either
               "    SET A = \"wrong\"", "  ELSE", "    SET A = \"wrong too\"", "  ENDIF",
               "ELSE",                 //
               "  SET A = \"right\"",  //
               "ENDIF",                //
               "IF A = \"right\" THEN", "  SET B = \"then\"", "ELSE", "  SET B = \"else\"", "ENDIF"}));
  EXPECT_EQ(e.ErrorMessage(), "");
  EXPECT_EQ(e.Var("A"), "right");
  EXPECT_EQ(e.Var("B"), "then");
}

// Forty open blocks are accepted and the forty-first IF is refused. The base engine only displays
// the refusal. With RaiseFormErrors set it raises instead, and the run stops before the body sets
// X.
TEST(Statements, FortyBlocksNestAndTheFortyFirstIsRefused) {
  TTestEngine ok;
  ok.Run(Nested(40, "SET X = \"deep\""));
  EXPECT_EQ(ok.Var("X"), "deep");
  EXPECT_TRUE(ok.Displayed.empty());

  TTestEngine over;
  over.Run(Nested(41, "SET X = \"deep\""));
  ASSERT_EQ(over.Displayed.size(), 1u);
  // A displayed report is "File:", "Line #:" and the message, separated by CR characters.
  EXPECT_EQ(over.Displayed[0], "File:   \rLine #: 42\rToo many nested IFs!");
  EXPECT_EQ(over.ErrorMessage(), "");  // the base engine only reports it

  TTestEngine raising;
  raising.RaiseFormErrors = true;
  raising.Run(Nested(41, "SET X = \"deep\""));
  EXPECT_EQ(raising.ErrorMessage(), "EScriptLanguageException exception on line #41: Too many nested IFs!");
  EXPECT_EQ(raising.ErrorLine(), 41);
  EXPECT_EQ(raising.Var("X"), "");

  // A refused SELECT leaves the enclosing block alone: the WHILE still goes back to its own line.
  TTestEngine select;
  select.AddCommand("INCVALUE", IncValue);
  TScriptLimits limits;
  limits.MaxStatements = 1000;
  select.SetLimits(limits);
  select.Run(Nested(39, Lines({"WHILE I < 2 DO", "SET I = INCVALUE(I)", "SELECT X", "ENDWHILE"})));
  EXPECT_EQ(select.ErrorMessage(), "");
  EXPECT_EQ(select.Var("I"), "2");
  EXPECT_EQ(select.Displayed.size(), 3u);  // each time the line is met, the last in the passed-over turn
}

// Keywords are matched in upper case only: a lower-case IF, SET or an unknown command word is
// reported as an invalid keyword, and a wrong or missing THEN or DO as the keyword not found.
TEST(Statements, StatementErrorTexts) {
  const struct {
    std::string script;
    std::string message;
  } cases[] = {
      {Lines({"IF 1 = 1 DO"}), "KEYWORD NOT FOUND [THEN]"},
      {Lines({"WHILE 1 = 1 THEN"}), "KEYWORD NOT FOUND [DO]"},
      // A missing keyword is reported as a wrong one is.
      {Lines({"SET X = \"1\"", "IF X = \"1\"", "ENDIF"}), "KEYWORD NOT FOUND [THEN]"},
      {Lines({"IF A = THEN"}), "KEYWORD NOT FOUND [THEN]"},
      {Lines({"IF A"}), "KEYWORD NOT FOUND [THEN]"},
      {Lines({"WHILE I < 3", "ENDWHILE"}), "KEYWORD NOT FOUND [DO]"},
      // The keyword check runs in passed-over lines too.
      {Lines({"IF 1 = 2 THEN", "IF 1 = 1 ELSE", "ENDIF"}), "KEYWORD NOT FOUND [THEN]"},
      {Lines({"if 1 = 1 THEN"}), "Invalid keyword detected in [if 1 = 1 THEN]"},
      {Lines({"set A = 1"}), "Invalid keyword detected in [set A = 1]"},
      {Lines({"CreateBO( 5 )"}), "Invalid keyword detected in [CreateBO( 5 )]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TTestEngine e;
    e.Run(c.script);
    ASSERT_EQ(e.Displayed.size(), 1u);
    // Keeps only the text after the last CR, the message part of the "File:\rLine #:\rmessage"
    // report.
    EXPECT_EQ(e.Displayed[0].substr(e.Displayed[0].rfind('\r') + 1), c.message);
  }
}

TEST(Statements, WhileRepeatsItsBodyAndEvaluatesItsLeftOperandOnce) {
  TTestEngine e;
  e.AddCommand("INCVALUE", IncValue);
  int moves = 0;
  // NEXT answers SUCCESS on its first three calls and EOF from the fourth. moves counts how often
  // the engine called it.
  e.AddCommand("NEXT", [&moves](TTestEngine&, const std::string&) {
    return ++moves <= 3 ? std::string("\"SUCCESS\"") : std::string("\"EOF\"");
  });
  e.Run(Lines({"SET I = 0",                         //
               "WHILE I < 3 DO",                    //
               "  SET I = INCVALUE(I)",             //
               "  SET J = 0",                       //
               "  WHILE J < 2 DO",                  //
               "    SET J = INCVALUE(J)",           //
               "    SET S = S + I + J + \" \"",     //
               "  ENDWHILE",                        //
               "ENDWHILE",                          //
               "WHILE Next( H ) = \"SUCCESS\" DO",  //
               "  SET R = R + \"r\"",               //
               "ENDWHILE",                          //
               "WHILE 1 = 2 DO", "  SET NEVER = \"ran\"", "ENDWHILE"}));
  EXPECT_EQ(e.ErrorMessage(), "");
  EXPECT_EQ(e.Var("S"), "11 12 21 22 31 32 ");
  EXPECT_EQ(e.Var("R"), "rrr");
  // Four calls for three turns plus the failing check show that each check of the condition
  // evaluates Next( H ) exactly once.
  EXPECT_EQ(moves, 4);  // one move per turn, and the one that ends the loop
  EXPECT_EQ(e.Var("NEVER"), "");
  // The debug texts of each evaluated WHILE show the value without evaluating it again.
  EXPECT_EQ(e.Debugged.at(e.Debugged.size() - 4), "Evaluating \"Next( H ) = \"SUCCESS\"");
  EXPECT_EQ(e.Debugged.at(e.Debugged.size() - 3), "           \"Next( H )=[EOF]");
}

// K = "a" matches only the first CASE and K = "b" only the second; "c" matches neither, so the
// ELSE part runs. After ENDSELECT the run goes on and sets AFTER.
TEST(Statements, SelectRunsExactlyOnePart) {
  for (const auto& [selector, expected] :
       std::vector<std::pair<std::string, std::string>>{{"a", "A"}, {"b", "B"}, {"c", "other"}}) {
    TTestEngine e;
    e.ScriptVars().SetValue("K", selector);
    e.Run(Lines({"SELECT K",                                    //
                 "CASE \"a\"", "SET R = R + \"A\"", "ENDCASE",  //
                 "CASE \"b\"", "SET R = R + \"B\"", "ENDCASE",  //
                 "ELSE", "SET R = R + \"other\"",               //
                 "ENDSELECT",                                   //
                 "SET AFTER = \"yes\""}));
    EXPECT_EQ(e.ErrorMessage(), "");
    EXPECT_EQ(e.Var("R"), expected) << selector;
    EXPECT_EQ(e.Var("AFTER"), "yes");
  }
}

// Trace of A: "1", then DO WORK appends "2" and RETURN comes back, then "3" is appended and a
// second DO WORK appends "2", giving "1232". The top-level RETURN does nothing and QUIT stops the
// run before "not reached". PROCEDURE OTHER is never called.
TEST(Statements, ProceduresAreFoundByUpperCaseNames) {
  TTestEngine e;
  e.Run(Lines({"SET A = \"1\"",                                   //
               "DO WORK",                                         //
               "SET A = A + \"3\"",                               //
               "DO WORK",                                         //
               "RETURN",                                          // at the top level it does nothing
               "QUIT",                                            //
               "SET A = \"not reached\"",                         //
               "PROCEDURE OTHER", "SET A = A + \"x\"", "RETURN",  //
               "PROC WORK",          // found by the search, but no keyword: passed over
               "PROCEDURE WORK",     //
               "SET A = A + \"2\"",  //
               "RETURN"}));
  EXPECT_EQ(e.ErrorMessage(), "");
  EXPECT_EQ(e.Var("A"), "1232");

  // A lower-case procedure name sets neither A nor B and sets no error: the run does not reach the
  // body or the line after the DO.
  TTestEngine lower;
  lower.Run(Lines({"DO work", "SET B = \"after\"", "QUIT", "PROCEDURE work", "SET A = \"body\"", "RETURN"}));
  EXPECT_EQ(lower.ErrorMessage(), "");
  EXPECT_EQ(lower.Var("A"), "");
  EXPECT_EQ(lower.Var("B"), "");

  // Without a DO, the run goes straight through a PROCEDURE line and runs the lines after it.
  TTestEngine inline_;
  inline_.Run(Lines({"PROCEDURE INLINE", "SET A = \"ran\"", "SET B = \"too\""}));
  EXPECT_EQ(inline_.Var("A"), "ran");
  EXPECT_EQ(inline_.Var("B"), "too");
}

// The QUIT inside the false IF is passed over. USER MESSAGE displays its text and USER MENU
// displays nothing. The final QUIT stops the run before A is set.
TEST(Statements, QuitUserAndTopLevelElse) {
  TTestEngine e;
  e.Run(Lines({"IF 1 = 2 THEN", "QUIT", "ENDIF", "USER MESSAGE \"hello\"", "USER MENU \"ignored\"",
               std::string("USER MESSAGE \"") + std::string(100, 'x') + "\"", "QUIT", "SET A = 1"}));
  // The message of 100 'x' characters is shown cut to 70.
  EXPECT_EQ(e.Displayed, (std::vector<std::string>{"hello", std::string(70, 'x')}));
  EXPECT_FALSE(e.ScriptVars().Contains("A"));

  // A top-level ELSE switches off the lines after it, and the ENDIF that follows does not switch
  // them back on, so B is never set.
  TTestEngine off;
  off.Run(Lines({"SET A = \"before\"", "ELSE", "SET A = \"after\"", "ENDIF", "SET B = \"later\""}));
  EXPECT_EQ(off.Var("A"), "before");
  EXPECT_EQ(off.Var("B"), "");
}

TEST(Statements, LineEnds) {
  for (const char* end : {"\r\n", "\n"}) {
    TTestEngine e;
    e.Run(std::string("SET A = 1") + end + "SET B = 2" + end);
    EXPECT_EQ(e.Var("A"), "1");
    EXPECT_EQ(e.Var("B"), "2");
  }
  // CR alone: the character after it is taken as the LF.
  TTestEngine cr;
  // After a lone CR the next character is eaten as though it were the LF, so the second line reads
  // "ET B = 2" and is refused as an invalid keyword.
  cr.Run("SET A = 1\rSET B = 2\r");
  EXPECT_EQ(cr.Var("A"), "1");
  EXPECT_FALSE(cr.ScriptVars().Contains("B"));
  ASSERT_EQ(cr.Displayed.size(), 1u);
  EXPECT_EQ(cr.Displayed[0], "File:   \rLine #: 3\rInvalid keyword detected in [ET B = 2]");
}

TEST(Errors, FailedLinesEndTheRunWithTheirClassAndLine) {
  const struct {
    std::string script;
    std::string message;
    int line;
  } cases[] = {
      {Lines({"SET A = \"kept\"", "SET B = \"abc"}),
       "Exception exception on line #2: Unterminated string encountered", 2},
      // Lines that are passed over are split too.
      {Lines({"SET A = \"kept\"", "IF 1 = 2 THEN", "SET B = \"abc", "ENDIF"}),
       "Exception exception on line #3: Unterminated string encountered", 3},
      {Lines({"SET A = \"kept\"", "SET B ="}),
       "EStringListError exception on line #2: List index out of bounds (3)", 2},
      {Lines({"SET A = \"kept\"", "SET B = FAIL()"}), "EScriptLanguageException exception on line #2: boom",
       2},
      // The line number counts from the last rewind of a WHILE.
      {Lines({"SET A = \"kept\"", "SET I = 0", "WHILE I < 5 DO", "SET I = INCVALUE(I)", "IF I = 2 THEN",
              "SET B =", "ENDIF", "ENDWHILE"}),
       "EStringListError exception on line #4: List index out of bounds (3)", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    TTestEngine e;
    e.AddCommand("INCVALUE", IncValue);
    e.AddCommand("FAIL", [](TTestEngine&, const std::string&) -> std::string {
      throw EScriptLanguageException("boom");
    });
    // The appended line must stay unrun, which proves that the failure stopped the run.
    e.Run(c.script + Lines({"SET C = \"not reached\""}));
    EXPECT_EQ(e.ErrorMessage(), c.message);
    EXPECT_EQ(e.ErrorLine(), c.line);
    EXPECT_EQ(e.FormError(), 1);
    EXPECT_EQ(e.Var("A"), "kept");
    EXPECT_FALSE(e.ScriptVars().Contains("C"));
  }
}

// An EScriptingPassthroughException leaves Run and reaches the caller. The engine still records
// the error text, does not call PostExecute, and keeps A.
TEST(Errors, PassThroughExceptionsReachTheHost) {
  // Records whether the engine called PostExecute after the failure.
  struct Engine : TTestEngine {
    bool post = false;
    void PostExecute(bool) override { post = true; }
  } e;
  e.AddCommand("FAIL", [](TTestEngine&, const std::string&) -> std::string {
    throw EScriptingPassthroughException("to the host");
  });
  EXPECT_THROW(e.Run(Lines({"SET A = 1", "SET B = FAIL()"})), EScriptingPassthroughException);
  EXPECT_EQ(e.ErrorMessage(), "EScriptingPassthroughException exception on line #2: to the host");
  EXPECT_FALSE(e.post);
  EXPECT_EQ(e.Var("A"), "1");
}

TEST(Errors, MessagesOfTheBaseEngine) {
  // An engine given a script but never opened has no structures.
  TTestEngine e;
  // The stream is set and marked open directly, without the step that builds the argument
  // structures, so ProcessCommand reports the FATAL message instead of running the SET.
  e.SetScriptStream(std::make_unique<TAnsiTextStream>(std::make_unique<TStringStream>("SET A = 1\r\n")));
  e.SetScriptIsOpen(true);
  e.Execute(true);
  ASSERT_EQ(e.Displayed.size(), 1u);
  EXPECT_EQ(e.Displayed[0],
            "FATAL!  Arguments structure not assigned in ProcessCommand\rLines=1\rCommand=SET A = 1");

  // SetError sets the code and message directly, and ClearError resets them to 0 and the empty
  // text.
  e.SetError(7, "custom");
  EXPECT_EQ(e.ErrorCode(), 7);
  EXPECT_EQ(e.ErrorMessage(), "custom");
  e.ClearError();
  EXPECT_EQ(e.ErrorCode(), 0);
  EXPECT_EQ(e.ErrorMessage(), "");
}

// The top-level ELSE switches off "SET X =", so the first run ends without an error. The second
// Execute runs the block again and keeps the variables, so INCVALUE takes N from 1 to 2. Each hook
// sees the same three lines per run, six in all.
TEST(Runs, EachRunStartsAfreshAndEventsSeeEveryLine) {
  TTestEngine e;
  e.AddCommand("INCVALUE", IncValue);
  std::vector<std::string> before, after;
  e.SetBeforeProcessLine([&](TSimpleScriptLanguageEngine& s) { before.push_back(s.Command()); });
  e.SetAfterProcessLine([&](TSimpleScriptLanguageEngine& s) { after.push_back(s.Command()); });
  e.Run(Lines({"SET N = INCVALUE(N)", "ELSE", "SET X ="}));
  EXPECT_EQ(e.Var("N"), "1");
  EXPECT_EQ(e.ErrorMessage(), "");  // ELSE switched the rest off
  // A second run starts with the script's block running again.
  e.Execute(true);
  EXPECT_EQ(e.Var("N"), "2");
  EXPECT_EQ(before, after);
  EXPECT_EQ(before.size(), 6u);

  // A DO on the last line leaves its search pending; the next run does not inherit it.
  TTestEngine pending;
  pending.AddCommand("INCVALUE", IncValue);
  pending.Run(Lines({"SET N = INCVALUE(N)", "DO LATER"}));
  pending.Execute(true);
  EXPECT_EQ(pending.Var("N"), "2");

  TTestEngine failing;
  failing.AddCommand("INCVALUE", IncValue);
  failing.Run(Lines(
      {"SET N = INCVALUE(N)", "SET J = 0", "WHILE J < 2 DO", "SET J = INCVALUE(J)", "ENDWHILE", "SET X ="}));
  EXPECT_EQ(failing.ErrorLine(), 4);  // counted from the last rewind
  failing.Execute(true);
  EXPECT_EQ(failing.Var("N"), "2");
  EXPECT_EQ(failing.Var("J"), "2");
  EXPECT_EQ(failing.ErrorLine(), 4);
  EXPECT_EQ(failing.ErrorMessage(), "EStringListError exception on line #4: List index out of bounds (3)");
}

// SHUFFLE clears every variable and sets them again in the reverse order, so each line must find
// its variables again by name. Trace of OUT: "ab051", "ab151", then "cb251" after A became "c" in
// turn two, with V17 = 51.
TEST(Runs, LinesFindTheirVariablesAfterTheVariablesAreMadeAfresh) {
  TTestEngine e;
  e.AddCommand("INCVALUE", IncValue);
  // Makes every variable anew in the reverse order, so that each one moves.
  e.AddCommand("SHUFFLE", [](TTestEngine& engine, const std::string&) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (size_t i = 0; i < engine.ScriptVars().Count(); ++i)
      kept.emplace_back(engine.ScriptVars().Name(i), engine.ScriptVars().ValueAt(i));
    engine.ScriptVars().Clear();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) engine.ScriptVars().SetValue(it->first, it->second);
    // SHUFFLE returns a quoted empty text, so S holds the empty marker.
    return std::string("\"\"");
  });
  std::vector<std::string> script = {"SET A = \"a\"", "SET B = \"b\"", "SET I = 0", "SET OUT = \"\""};
  // Enough variables that the index grows several times.
  for (int i = 0; i < 40; ++i) script.push_back("SET V" + std::to_string(i) + " = " + std::to_string(i * 3));
  for (const char* line : {"WHILE I < 3 DO", "SET OUT = OUT + A + B + I + V17", "SET S = SHUFFLE()",
                           "SET I = INCVALUE(I)", "IF I = 2 THEN", "SET A = \"c\"", "ENDIF", "ENDWHILE"})
    script.emplace_back(line);
  std::string text;
  for (const std::string& l : script) text.append(l).append("\r\n");
  e.Run(text);
  EXPECT_EQ(e.ErrorMessage(), "");
  EXPECT_EQ(e.Var("OUT"), "ab051ab151cb251");
  // The lower-case names still find every V after three rounds of shuffling.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(e.Var("v" + std::to_string(i)), std::to_string(i * 3));
  EXPECT_FALSE(e.ScriptVars().Contains("V40"));
}

namespace {

// What a run leaves that a host or a later line can see.
struct TRunResult {
  // Name and value pairs in the store's index order, so the order of the variables is compared as
  // well.
  std::vector<std::pair<std::string, std::string>> vars;
  std::string error;
  int errorLine = 0;
  int reportLine = 0;
  std::vector<std::string> displayed;
  std::vector<std::string> debugged;
  bool operator==(const TRunResult&) const = default;
};

// A script run both ways, and the statement limit it runs under.
struct TLoopCase {
  // Labels the case in the scoped trace.
  const char* name;
  std::string script;
  // Defaults to a limit no case reaches unless it sets a lower one.
  int maxStatements = 50'000'000;
};

// Each case run compiled and interpreted leaves the same variables, errors,
// error lines and messages.
void ExpectSameBothWays(const std::vector<TLoopCase>& cases);

// Builds a fresh engine for each call, so the compiled run and the interpreted run share no state.
TRunResult RunLoopScript(const std::string& script, bool interpreted, int maxStatements) {
  TTestEngine e;
  e.AddCommand("INCVALUE", IncValue);
  // LIMITS( value, depth[, total] ): the value, nesting (and total length) limits from here on.
  e.AddCommand("LIMITS", [](TTestEngine& engine, const std::string& args) {
    TScriptLimits l = engine.Limits();
    l.MaxValueLength = static_cast<size_t>(std::stoul(args));
    const std::string rest = args.substr(args.find(',') + 1);
    l.MaxExpressionDepth = std::stoi(rest);
    if (rest.find(',') != std::string::npos)
      l.MaxTotalValueLength = static_cast<size_t>(std::stoul(rest.substr(rest.find(',') + 1)));
    engine.SetLimits(l);
    return std::string("\"\"");
  });
  // REMAKE(): every variable made anew in the reverse order, so that each one moves.
  e.AddCommand("REMAKE", [](TTestEngine& engine, const std::string&) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (size_t i = 0; i < engine.ScriptVars().Count(); ++i)
      kept.emplace_back(engine.ScriptVars().Name(i), engine.ScriptVars().ValueAt(i));
    engine.ScriptVars().Clear();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) engine.ScriptVars().SetValue(it->first, it->second);
    return std::string("\"made\"");
  });
  // Refused lines raise errors and end the run, so the error text and line can be compared instead
  // of only the displays.
  e.RaiseFormErrors = true;
  TScriptLimits limits = e.Limits();
  limits.MaxStatements = maxStatements;
  e.SetLimits(limits);
  // A host that sees every line gets every line interpreted as it stands.
  if (interpreted) e.SetBeforeProcessLine([](TSimpleScriptLanguageEngine&) {});
  e.Run(script);
  // The fields are gathered after Run, in TRunResult's field order.
  TRunResult r{{}, e.ErrorMessage(), e.ErrorLine(), e.ReportLine(), e.Displayed, e.Debugged};
  for (size_t i = 0; i < e.ScriptVars().Count(); ++i)
    r.vars.emplace_back(e.ScriptVars().Name(i), e.ScriptVars().ValueAt(i));
  return r;
}

}  // namespace

// The turns of a loop after its first run compiled: each case is run both ways
// and must leave the same variables, errors, error lines and messages.
TEST(Runs, CompiledLoopsRunAsTheInterpreterDoes) {
  const std::string counted = "SET I = INCVALUE(I)";
  const std::vector<TLoopCase> cases = {
      {"if, else and a second else",
       Lines({"SET I = 0", "WHILE I < 6 DO", counted, "IF I < 3 THEN", "SET A = A + \"a\"", "ELSE",
              "SET B = B + I", "ELSE", "SET C = C + I", "ENDIF", "ENDWHILE", "SET AFTER = I"})},
      {"nested loops, passed-over blocks and comments",
       Lines({"SET I = 0", "WHILE I < 4 DO", "* a remark", "", counted, "SET J = 0", "WHILE J < I DO",
              "SET J = INCVALUE(J)", "IF 1 = 2 THEN", "  IF 1 = 1 THEN", "SET W = \"wrong\"", "  ELSE",
              "SET W = \"wrong too\"", "  ENDIF", "ELSE", "SET S = S + I + J + \" \"", "ENDIF", "ENDWHILE",
              "; another", "ENDWHILE", "SET DONE = \"yes\""})},
      {"a loop that never turns again and one inside a passed-over block",
       Lines({"SET I = 0", "WHILE I < 1 DO", counted, "IF I = 5 THEN", "WHILE I < 9 DO", counted,
              "ENDWHILE", "ENDIF", "ENDWHILE"})},
      {"the statement limit reached inside the loop",
       Lines({"SET I = 0", "WHILE I < 100 DO", counted, "IF I > 1000 THEN", "SET X = 1", "SET Y = 2",
              "ENDIF", "ENDWHILE"}),
       57},
      {"the statement limit reached in a passed-over block",
       Lines({"SET I = 0", "WHILE I < 100 DO", counted, "IF I > 1000 THEN", "SET X = 1", "SET Y = 2",
              "ENDIF", "ENDWHILE"}),
       60},
      {"a failing line in a later turn",
       Lines({"SET I = 0", "WHILE I < 5 DO", counted, "IF I = 3 THEN", "SET X =", "ENDIF", "ENDWHILE"})},
      {"a line of no statement in a later turn",
       Lines({"SET I = 0", "WHILE I < 5 DO", counted, "IF I = 3 THEN", "set x = 1", "ENDIF", "ENDWHILE"})},
      {"user messages, increments and quit",
       Lines({"SET I = 0", "WHILE I < 4 DO", counted, "USER MESSAGE I", "INC( K )", "IF I = 3 THEN", "QUIT",
              "ENDIF", "ENDWHILE", "SET NEVER = 1"})},
      {"an else of the loop's own block",
       Lines({"SET I = 0", "WHILE I < 3 DO", counted, "ELSE", "SET E = E + I", "ENDWHILE", "SET N = I"})},
      {"a procedure called from the loop",
       Lines({"SET I = 0", "WHILE I < 3 DO", counted, "DO ADD", "ENDWHILE", "QUIT", "PROCEDURE ADD",
              "SET P = P + I", "RETURN"})},
      {"a select in the loop",
       Lines({"SET I = 0", "WHILE I < 3 DO", counted, "SELECT I", "CASE 2", "SET T = \"two\"", "ENDCASE",
              "ENDSELECT", "ENDWHILE"})},
      {"a condition without its keyword in a later turn",
       Lines({"SET I = 0", "WHILE I < 3 DO", counted, "IF I = 9 THEN", "IF I = 1", "ENDIF", "ENDIF",
              "ENDWHILE"})},
      {"blocks nested to the limit inside the loop",
       "SET I = 0\r\nWHILE I < 3 DO\r\n" + counted + "\r\n" + Nested(39, "SET D = D + I") + "ENDWHILE\r\n"},
      {"blocks nested past the limit inside the loop",
       "SET I = 0\r\nWHILE I < 3 DO\r\n" + counted + "\r\n" + Nested(40, "SET D = D + I") + "ENDWHILE\r\n"},
      {"constants, variables and lengths compared where they are kept",
       Lines({"SET I = 0", "SET E = \"\"", "WHILE I < 5 DO", counted, "SET S = S + \"a\"+\"b\"",
              "IF \"abab\" < S THEN", "SET A = A + I", "ENDIF", "IF S = MISSING THEN", "SET M = \"never\"",
              "ENDIF", "IF E = MISSING THEN", "SET F = F + I", "ENDIF", "IF LEN(S) > 6 THEN",
              "SET L = LEN(S)", "SET LS = LS + L", "ENDIF", "IF 05 = 5 THEN", "SET N = N + \"n\"", "ENDIF",
              "IF I < \"3\" THEN", "SET B = B + S", "ENDIF", "ENDWHILE"})},
      {"a value limit lowered inside the loop",
       Lines({"SET I = 0", "SET V = \"abcdefghij\"", "WHILE I < 5 DO", counted, "IF I = 3 THEN",
              "SET X = LIMITS(8,64)", "ENDIF", "IF V = \"x\" THEN", "ENDIF", "ENDWHILE"})},
      {"a constant longer than the lowered limit",
       Lines({"SET I = 0", "WHILE I < 5 DO", counted, "IF I = 3 THEN", "SET X = LIMITS(8,64)", "ENDIF",
              "IF I = \"abcdefghij\" THEN", "ENDIF", "ENDWHILE"})},
      {"nesting forbidden inside the loop",
       Lines({"SET I = 0", "WHILE I < 5 DO", counted, "IF I = 3 THEN", "SET X = LIMITS(99,0)", "ENDIF",
              "IF \"a\" = \"b\" THEN", "ENDIF", "ENDWHILE"})},
  };
  ExpectSameBothWays(cases);
  // The cases run what they mean to.
  EXPECT_EQ(RunLoopScript(cases[0].script, false, 50'000'000).vars.back(), std::make_pair(std::string("AFTER"), std::string("6")));
  // Case 3 at 57 statements does hit the limit inside the loop.
  EXPECT_NE(RunLoopScript(cases[3].script, false, 57).error.find("limit of 57 statements"), std::string::npos);
  // Case 14 trace: S grows by "ab" each turn, so "abab" < S holds from turn 3 and A = "345". E and
  // MISSING are both empty, so F = "12345". LEN(S) passes 6 at 8 and 10, so LS = "810". 05 = 5
  // holds in every turn, so N gets five n's. I < "3" holds in turns 1 and 2, so B = "ab" + "abab".
  const TRunResult compared = RunLoopScript(cases[14].script, false, 50'000'000);
  EXPECT_EQ(compared.error, "");
  const std::map<std::string, std::string> vars(compared.vars.begin(), compared.vars.end());
  EXPECT_EQ(vars.at("A"), "345");
  EXPECT_EQ(vars.at("F"), "12345");
  EXPECT_EQ(vars.at("LS"), "810");
  EXPECT_EQ(vars.at("N"), "nnnnn");
  EXPECT_EQ(vars.at("B"), "ababab");
  EXPECT_FALSE(vars.contains("M"));
  for (const int i : {15, 16}) {
    const TRunResult limited = RunLoopScript(cases[i].script, false, 50'000'000);
    EXPECT_NE(limited.error.find("exceeds the limit of 8 characters"), std::string::npos) << limited.error;
    // Counted from the loop's WHILE.
    EXPECT_EQ(limited.errorLine, 6) << limited.error;
  }
  // A depth of 0 makes the next IF with a comparison fail.
  EXPECT_NE(RunLoopScript(cases[17].script, false, 50'000'000).error.find("nesting exceeds the limit of 0"),
            std::string::npos);
}

// The SET lines of a compiled loop: one command's value, X = X + ..., and
// expressions of names and texts, with the limits falling on them, errors in
// them, and variables that a command makes anew between them.
TEST(Runs, CompiledSetLinesRunAsTheInterpreterDoes) {
  const std::string counted = "SET I = INCVALUE(I)";
  const std::string appending =
      Lines({"SET I = 0", "SET E = \"\"", "SET S = \"x\"", "WHILE I < 4 DO", counted, "SET S = S + S",
             "SET T = T + E + E", "SET U = E + U + \"u\"", "SET E = E + \"\"", "SET N = E", "SET C = C + I + \";\"",
             "ENDWHILE"});
  std::vector<TLoopCase> cases = {
      {"a variable appended to itself, and empty values", appending},
      {"a value limit falling on an append line",
       Lines({"SET I = 0", "SET L = \"ab\"", "WHILE I < 9 DO", counted, "IF I = 2 THEN", "SET X = LIMITS(10,64)",
              "ENDIF", "SET L = L + I + \"c\"", "ENDWHILE"})},
      {"the rest of an append line alone past the value limit",
       Lines({"SET I = 0", "SET V = \"abcdef\"", "WHILE I < 5 DO", counted, "IF I = 3 THEN",
              "SET X = LIMITS(10,64)", "ENDIF", "SET R = R + V + V", "ENDWHILE"})},
      {"the total length of the variables passed on an append line",
       Lines({"SET I = 0", "WHILE I < 50 DO", counted, "IF I = 2 THEN", "SET X = LIMITS(1000,64,150)", "ENDIF",
              "SET B = B + \"0123456789\"", "ENDWHILE"})},
      {"the total length passed on a line of one command's value",
       Lines({"SET I = 0", "SET P = \"0123456789\"", "WHILE I < 50 DO", counted, "IF I = 2 THEN",
              "SET X = LIMITS(1000,64,49)", "ENDIF", "SET Q = P + P + I", "SET V = INCVALUE(V)", "ENDWHILE"})},
      {"a command's value too long for a lowered limit",
       Lines({"SET I = 0", "SET V = 95", "WHILE I < 9 DO", counted, "IF I = 2 THEN", "SET X = LIMITS(2,64)", "ENDIF",
              "SET V = INCVALUE(V)", "ENDWHILE"})},
      {"variables made anew by a command between the lines",
       Lines({"SET A = \"a\"", "SET I = 0", "WHILE I < 4 DO", "SET OUT = OUT + A + I", "SET S = REMAKE()", counted,
              "SET A = A + I", "IF I = 2 THEN", "SET K = REMAKE()", "ENDIF", "SET W = OUT", "ENDWHILE"})},
      {"a failing expression in a later turn",
       Lines({"SET I = 0", "WHILE I < 5 DO", counted, "IF I = 3 THEN", "SET X = LIMITS(8,0)", "ENDIF",
              "SET Y = Y + I", "ENDWHILE"})},
  };
  // The statement limit falling on each line of the second and third turns.
  for (int limit = 14; limit < 34; ++limit) cases.push_back({"the statement limit on the appending lines", appending, limit});
  ExpectSameBothWays(cases);
  // The cases run what they mean to.
  const TRunResult appended = RunLoopScript(appending, false, 50'000'000);
  EXPECT_EQ(appended.error, "");
  const std::map<std::string, std::string> vars(appended.vars.begin(), appended.vars.end());
  EXPECT_EQ(vars.at("S"), std::string(16, 'x'));
  EXPECT_EQ(vars.at("T"), "");
  EXPECT_EQ(vars.at("U"), "uuuu");
  EXPECT_EQ(vars.at("E"), "");
  EXPECT_EQ(vars.at("C"), "1;2;3;4;");
  // The limit of 10 is set in turn two. L goes "ab1c2c", then "ab1c2c3c" and "ab1c2c3c4c", exactly
  // 10 characters. Turn five would make it 12 and fails, so L keeps its last value.
  const TRunResult limited = RunLoopScript(cases[1].script, false, 50'000'000);
  EXPECT_NE(limited.error.find("exceeds the limit of 10 characters"), std::string::npos) << limited.error;
  const std::map<std::string, std::string> left(limited.vars.begin(), limited.vars.end());
  EXPECT_EQ(left.at("L"), "ab1c2c3c4c");
  EXPECT_NE(RunLoopScript(cases[3].script, false, 50'000'000).error.find("exceed the limit of 150 characters"),
            std::string::npos);
  EXPECT_NE(RunLoopScript(cases[4].script, false, 50'000'000).error.find("exceed the limit of 49 characters"),
            std::string::npos);
  // V starts at 95 and reaches 97 in turn two, after LIMITS(2,64). Turns three and four give 98
  // and 99, and 100 in turn five is three characters, too long for the limit of 2.
  EXPECT_NE(RunLoopScript(cases[5].script, false, 50'000'000).error.find("exceeds the limit of 2 characters"),
            std::string::npos);
  const TRunResult remade = RunLoopScript(cases[6].script, false, 50'000'000);
  EXPECT_EQ(remade.error, "");
  const std::map<std::string, std::string> moved(remade.vars.begin(), remade.vars.end());
  EXPECT_EQ(moved.at("OUT"), "a0a11a122a1233");
  EXPECT_EQ(moved.at("A"), "a1234");
}

namespace {

// For each case, runs the script without the hook so that later loop turns may compile, then with
// it. All six fields of the two results must match, and the trace names the case and its statement
// limit.
void ExpectSameBothWays(const std::vector<TLoopCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (statements " + std::to_string(c.maxStatements) + ")");
    const TRunResult compiled = RunLoopScript(c.script, false, c.maxStatements);
    const TRunResult interpreted = RunLoopScript(c.script, true, c.maxStatements);
    EXPECT_EQ(compiled.vars, interpreted.vars);
    EXPECT_EQ(compiled.error, interpreted.error);
    EXPECT_EQ(compiled.errorLine, interpreted.errorLine);
    EXPECT_EQ(compiled.reportLine, interpreted.reportLine);
    EXPECT_EQ(compiled.displayed, interpreted.displayed);
    EXPECT_EQ(compiled.debugged, interpreted.debugged);
  }
}

}  // namespace

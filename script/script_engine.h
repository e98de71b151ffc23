#pragma once

#include "script/script_exceptions.h"
#include "script/script_limits.h"
#include "script/script_vars.h"
#include "script/text_stream.h"
#include "script/tokenizer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::script {

// What the lines of a block do.
enum class skip_status : uint8_t {
  IGNORE = 0,      // passed over; a later ELSE or CASE may switch to running
  PROCESS = 1,     // run
  SKIP = 2,        // passed over until the block ends
  PROC_SEARCH = 3  // passed over while a procedure is searched for
};

// One open block: IF, WHILE, SELECT or DO. Entry 0 of the stack is the script's own.
struct Skip_record {
  skip_status status = skip_status::IGNORE;
  // The value of `lines` when the block was opened (the line of its IF, WHILE, SELECT or DO).
  int32_t line_num = 0;
  // The procedure of a DO block, or the selector of a SELECT block (at most 50 characters).
  std::string ProcName;
  int32_t count = 0;
};

// What a command set works out once from the text of an expression that is a
// token of a script line (the command it names, its parameters). The engine
// keeps it with the line for the rest of the run, so that the lines of a loop
// are read once rather than on every turn.
class TPreparedExpression {
 public:
  virtual ~TPreparedExpression() = default;
};

// The generic line-oriented script interpreter. Command sets derive from it
// and plug in through the virtual operations, above all
// PreProcessStringExpression, through which every NAME( args ) of an
// expression passes. One thread at a time uses an engine.
class TSimpleScriptLanguageEngine {
 public:
  using TNotifyEvent = std::function<void(TSimpleScriptLanguageEngine& Sender)>;
  using TMessageEvent = std::function<void(const std::string& Msg)>;
  using TBreakpointEvent = std::function<void(int BreakpointIndex)>;

  // The most blocks open at once.
  static constexpr int kMaxBlocks = 40;
  static constexpr size_t kMaxProcNameLength = 50;

  TSimpleScriptLanguageEngine();
  TSimpleScriptLanguageEngine(const TSimpleScriptLanguageEngine&) = delete;
  TSimpleScriptLanguageEngine& operator=(const TSimpleScriptLanguageEngine&) = delete;
  virtual ~TSimpleScriptLanguageEngine();

  // The class name used in error texts and log places.
  virtual const char* ClassName() const { return "TSimpleScriptLanguageEngine"; }

  // ---- Virtual operations, in the order the command sets know them ----
  virtual void FatalError(const std::string& Msg);
  virtual void DebugMessage(const std::string& Msg);
  virtual void DisplayMessage(const std::string& Msg);
  virtual void CloseScript();
  // The numeric value of a comparison operand (-1 for a text).
  virtual double EvalLeftSide(const std::string& S);
  virtual double EvalRightSide(const std::string& S);
  // Runs the script from its first line. Exceptions of the pass-through family
  // leave it; every other failure ends the run and is kept in the error fields.
  virtual void Execute(bool Reset_All_Values);
  virtual void AllocStructures();
  virtual void FreeStructures();
  virtual void Initialize();
  virtual void OpenScript();
  virtual void PostExecute(bool Reset_All_Values);
  virtual void PreExecute(bool Reset_All_Values);
  // False makes ProcessCommand pass over the current line.
  virtual bool PreProcessCommand();
  virtual void Process_Set();
  // Processes the current line; false ends the run (QUIT).
  virtual bool ProcessCommand();
  // A running line whose first token is no statement keyword.
  virtual void ProcessExtendedCommand();
  // The value of a name that is no variable.
  virtual std::string ReservedVar(std::string_view ValueName);
  // The variable's value ("~NOVALUE~" reads as the empty text); false when there is none.
  virtual bool ResolveUserVar(std::string_view ValueName, std::string& Value);
  // The value of a bare name in an expression.
  virtual void ResolveValue(std::string_view ValueLocation, std::string& Value);
  // Whether ResolveValue and ResolveUserVar give a variable its stored text,
  // as they do here (ReservedVar is asked only for a name that is no
  // variable). The names of the expressions a line keeps are then read
  // straight from their variables during a run. A class whose ResolveValue or
  // ResolveUserVar gives a variable any other value returns false.
  virtual bool VariablesReadAsStored() const { return true; }
  virtual void Show_Form_Error(const std::string& Msg);
  // Applies the built-in functions to S in place; command sets run their commands here.
  virtual void PreProcessStringExpression(std::string& S);
  // Whether PreProcessStringExpression gives S the same text on every call,
  // whatever the variables, the data or the clock: the engine then applies it
  // once for an expression of a script line and keeps the text and its parts.
  // Here: S holds no "(". A class that changes other texts says so here too.
  virtual bool PreProcessIsFixed(std::string_view S);
  // Whether PreProcessStringExpression applies no more to S than this
  // engine's own built-ins do: the engine may then read S's LEN( once and
  // evaluate its argument without handing S over again. Here: false, since a
  // command set that changes other texts must say which it leaves alone.
  virtual bool PreProcessIsBuiltIn(std::string_view S);
  // The value of an expression.
  virtual void String_Expression(std::string_view S, std::string& Result);
  std::string String_Expression(std::string_view S) {
    std::string r;
    String_Expression(S, r);
    return r;
  }

  // ---- Other operations ----
  void SetError(int AErrorCode, const std::string& AErrorMessage);
  void ClearError();
  // The comparison of tokens Start_Param, Start_Param + 1 (operator) and Start_Param + 2.
  bool Evaluate(int Start_Param);
  static double Double_expression(std::string_view S);
  static int32_t IntNumber_expression(std::string_view S);
  // Reads the next line into `command`; false at the end of the script.
  bool NextLine();
  // Positions the script after its first Line_No lines.
  void Rewind(int Line_No);
  // False when nothing could be pushed (all 40 blocks open).
  bool PushSkipRecord();
  void PopSkipRecord();
  void ClearSkipCommand();
  void Process_StartIf(std::string_view key_word);
  void Process_ElseIf();
  void Process_EndIf();
  void Process_EndWhile();
  void Process_StartSelect();
  void Process_StartCase();
  void Process_EndCase();
  void Process_EndSelect();
  void Process_StartCall();
  void Process_HandleCall();
  void Process_EndCall();
  void Process_user();
  void Process_Increment();
  void Process_Decrement();

  // ---- Properties ----
  TAnsiTextStream* ScriptStream() const { return FCommandStream.get(); }
  void SetScriptStream(std::unique_ptr<TAnsiTextStream> Stream) { FCommandStream = std::move(Stream); }
  bool ScriptIsOpen() const { return FScriptIsOpen; }
  void SetScriptIsOpen(bool Value) { FScriptIsOpen = Value; }
  const std::string& ScriptFile() const { return FScriptFile; }
  TScriptVars& ScriptVars() { return FUserVars; }
  const TScriptVars& ScriptVars() const { return FUserVars; }
  int ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  int ErrorLine() const { return FErrorLine; }
  int FormError() const { return Form_Error; }
  const std::string& Command() const {
    FillCommand();
    return command;
  }
  int Lines() const { return lines; }
  // The line number of error reports: lines processed since the run began or
  // since the last rewind (a WHILE turn or a RETURN).
  int ReportLine() const { return static_cast<int>(FReportLine); }
  // The status of the innermost block.
  skip_status CurrentStatus() const {
    return skip_command ? (*skip_command)[Current_if].status : skip_status::PROCESS;
  }
  int CurrentIf() const { return Current_if; }
  TTokenizer* Tokens() const { return tokens.get(); }
  const TScriptLimits& Limits() const { return FLimits; }
  void SetLimits(const TScriptLimits& Value) { FLimits = Value; }

  const TNotifyEvent& BeforeProcessLine() const { return FBeforeProcessLine; }
  void SetBeforeProcessLine(TNotifyEvent Value) { FBeforeProcessLine = std::move(Value); }
  const TNotifyEvent& AfterProcessLine() const { return FAfterProcessLine; }
  void SetAfterProcessLine(TNotifyEvent Value) { FAfterProcessLine = std::move(Value); }
  const TMessageEvent& OnDisplayMessage() const { return FOnDisplayMessage; }
  void SetOnDisplayMessage(TMessageEvent Value) { FOnDisplayMessage = std::move(Value); }
  const TMessageEvent& OnDebugMessage() const { return FOnDebugMessage; }
  void SetOnDebugMessage(TMessageEvent Value) { FOnDebugMessage = std::move(Value); }
  const TBreakpointEvent& OnBreakpoint() const { return FOnBreakpoint; }
  void SetOnBreakpoint(TBreakpointEvent Value) { FOnBreakpoint = std::move(Value); }

 protected:
  // The place for what PreProcessStringExpression works out from S alone, when
  // S is a token of the current script line; nullptr otherwise. Only the call
  // for the token itself gets it, at its start: the expressions the call
  // evaluates in turn get none.
  std::unique_ptr<TPreparedExpression>* TakePreparedSlot() { return std::exchange(FPreparedSlot, nullptr); }
  // The built-ins of this engine change S the same way on every call: S uses
  // none but CHR(. For command sets that add commands to them.
  static bool BuiltInsAreFixed(std::string_view S);
  // The comparison of IF and WHILE: Op read by its first character, the
  // operands as numbers when both are, else as texts.
  bool CompareOperands(const std::string& Left, const std::string& Op, const std::string& Right);
  // Ends the run with an error, as an exception on the current line does.
  void RecordRunError(const char* ClassName, const std::string& Message);
  // The line that error reports name, for a host that runs lines itself.
  void SetReportLine(int ALine) { FReportLine = ALine; }
  // ResolveUserVar of an upper-cased name whose variable the caller keeps the
  // place of (SIZE_MAX at first; see TScriptVars::Find), for this one name.
  bool ResolveUserVarAt(std::string_view AUpperName, size_t& APlace, std::string& AValue) {
    NameHint hint{AUpperName.data(), &APlace, nullptr};
    FNameHint = hint;
    const bool found = ResolveUserVar(AUpperName, AValue);
    FNameHint = NameHint{};
    return found;
  }
  // The value of an expression that a command set prepared (from its slot) on
  // an earlier turn of the line: true when it gave AResult, exactly what
  // String_Expression gives for the expression's text; false to take the usual
  // way. Here: false.
  virtual bool EvaluatePrepared(TPreparedExpression& APrepared, std::string& AResult);
  // What String_Expression gives for a text that PreProcessStringExpression
  // has given: a number as it is, else its parts read.
  void ReadExpressionText(const std::string& AText, std::string& AResult);
  // Raises the limit error of a value longer than a value may be.
  void CheckValueLength(const std::string& AValue) const {
    if (AValue.size() > FLimits.MaxValueLength) ThrowValueTooLong();
  }

  // The current line, trimmed. A line read from the script is copied here
  // only when it is asked for: read it through Command(); a command set that
  // changes it does so through SetCommand, which makes it be split afresh.
  mutable std::string command;
  void SetCommand(std::string_view ALine) {
    command.assign(ALine);
    FCommandLine = SIZE_MAX;
  }
  // Physical lines read since the start of the script: the number of the current line.
  int32_t lines = 0;
  // The block stack, entries 0 to 40; absent until AllocStructures.
  std::unique_ptr<std::array<Skip_record, kMaxBlocks + 1>> skip_command;
  // The index of the innermost block.
  uint8_t Current_if = 0;
  std::unique_ptr<TTokenizer> tokens;
  // Non-zero ends the run.
  int Form_Error = 0;
  // The two line beginnings that end a pending procedure search.
  std::string FastScanDec1;
  std::string FastScanDec2;
  int FastScan = 0;
  std::array<uint8_t, 4000> DBG_Script_Breakpoints;

 private:
  enum class Keyword : uint8_t;
  // One physical line: where its bytes and its trimmed text lie in the script.
  struct LineEntry {
    size_t start;
    size_t length;
    size_t trimmedStart;
    size_t trimmedLength;
  };
  struct LineCache;
  struct LineSplit;
  struct CompiledLoop;
  struct ExpressionScratch;
  struct ExpressionCache;
  struct ExpressionPart;
  class DepthGuard;
  class SlotGuard;
  // The remembered variable place of a name read by ResolveValue: offered for
  // the name at Name only (an override may read others in between).
  struct NameHint {
    const char* Name = nullptr;
    size_t* Place = nullptr;
    // The kept part that spells the name, when it is one.
    const ExpressionPart* Part = nullptr;
  };
  class NameHintGuard;

  // Double_expression's reading of the numbers joined by "+" in S.
  [[gnu::noinline]] static double DoubleOfParts(std::string_view S);
  Skip_record& Innermost() { return (*skip_command)[Current_if]; }
  bool AtEnd() const { return FCursor >= FLines.size(); }
  // The text of `command`, without copying a line read from the script.
  std::string_view CommandView() const {
    if (FCommandLine == SIZE_MAX) return command;
    const LineEntry& l = FLines[FCommandLine];
    return std::string_view(FScriptBytes).substr(l.trimmedStart, l.trimmedLength);
  }
  void FillCommand() const;
  void LoadScript();
  void ReadLineInto(size_t Index, bool Trimmed);
  void RunProcSearch();
  bool ProcessLine();
  void SplitCurrentLine(int TestArg, Keyword& Found);
  // The loop whose WHILE is line AWhile and whose ENDWHILE is the current
  // line, compiled once its first turn has run; nullptr when it has a line
  // that only the interpreter runs as written (a procedure, a SELECT).
  CompiledLoop* LoopAt(size_t AWhile);
  std::unique_ptr<CompiledLoop> CompileLoop(size_t AWhile, size_t AEndWhile);
  // Runs the turns after the first of a compiled loop, as the interpreter
  // would run them line by line from the rewind of its ENDWHILE.
  void RunLoop(const CompiledLoop& ALoop);
  // The lines of a loop passed over from line AFrom to the line before ATo, counted as run.
  void PassLines(size_t AFrom, size_t ATo);
  // Makes line AIndex the current one, as NextLine reads it.
  void EnterLine(size_t AIndex, LineSplit* ASplit);
  // The condition of the current IF or WHILE line.
  bool EvaluateCondition();
  // The kept expression of token Index of the current line; nullptr when the
  // tokens are not the line's own (a command set changed the line or a token).
  ExpressionCache* CachedExpression(int Index);
  void PrepareExpression(ExpressionCache& Cache, const std::string& Text, bool AppendForm);
  // LEN( of the argument whose expression Cache keeps, as ApplyLen gives it.
  void EvaluateLength(ExpressionCache& Cache, std::string& Result);
  // The value of token Index as String_Expression gives it.
  void EvaluateToken(int Index, std::string& Result);
  // The same for the kept expression ACache of token Index of the current line.
  void EvaluateCached(int Index, ExpressionCache* ACache, std::string& Result);
  // Its way for an expression not kept, not yet ready, or handed over.
  [[gnu::noinline]] void EvaluateTokenText(int Index, ExpressionCache* cache, std::string& Result);
  void EvaluateParts(const std::vector<ExpressionPart>& Parts, std::string& Result);
  // The value of a name part, through ResolveValue with the part's kept place.
  void ReadNamePart(const ExpressionPart& APart, std::string& AValue);
  // The stored text (the marker for the empty text) of the variable a name
  // part names, when the run reads variables as stored; nullptr when the part
  // is read through ResolveValue.
  const std::string* StoredValueOf(const ExpressionPart& APart) const;
  // The value of a ready expression of one name whose variable exists, where
  // the variable keeps it, checked as String_Expression checks a value;
  // nullptr otherwise. It stays while no variable is made. ADeeper: the
  // level String_Expression would take is not held by the caller yet.
  const std::string* StoredOperandOf(const ExpressionCache* ACache, bool ADeeper = true);
  // The value of a ready expression whose value never changes, checked as
  // String_Expression checks a value; nullptr for any other.
  const std::string* ConstantOf(const ExpressionCache* ACache);
  ExpressionScratch& ScratchAtDepth();
  ExpressionScratch& NewScratch();
  static Keyword Classify(const std::string& Token);
  void ReadParts(const std::string& Text, ExpressionScratch& Scratch, std::string& Result);
  void AppendChecked(std::string& Result, std::string_view Text) {
    if (Result.size() + Text.size() > FLimits.MaxValueLength) ThrowValueTooLong();
    Result.append(Text);
  }
  [[noreturn, gnu::cold]] void ThrowValueTooLong() const;
  [[noreturn, gnu::cold]] void ThrowVariablesTooLong() const;
  // SET's target is the first part of its expression ("X+...").
  bool StartsWithOwnName(std::string_view Expression) const;
  void Process_SetAppend(const std::string& Expression, ExpressionCache* Cache);
  // Process_Set of a line run for the first time, or of SET X = X + ...
  [[gnu::noinline]] void SetFirstOrAppend(LineSplit* ALine);
  // The end of SET X = X + ...: FSetValue holds the value of the rest, which
  // is appended to X; AHead is X's part as the expression spells it.
  void AppendToSetTarget(std::string_view AHead);
  void StoreSetValue();
  void CountStatement();
  void CheckRunTime();
  // The clock read every 64th line.
  [[gnu::noinline]] void CheckRunClock();
  [[noreturn, gnu::cold]] void ThrowStatementsExceeded() const;
  [[noreturn, gnu::cold]] void ThrowTooDeep() const;
  void ApplyCopy(std::string& S);
  void ApplyChr(std::string& S);
  void ApplyPos(std::string& S);
  void ApplyLen(std::string& S);
  void ApplySysDate(std::string& S);
  void StepCounter(int Delta);

  std::unique_ptr<TAnsiTextStream> FCommandStream;
  bool FScriptIsOpen = false;
  std::string FScriptFile;
  TScriptVars FUserVars;
  int FErrorCode = 0;
  std::string FErrorMessage;
  int FErrorLine = 0;
  int64_t FReportLine = 0;
  TNotifyEvent FBeforeProcessLine;
  TNotifyEvent FAfterProcessLine;
  TMessageEvent FOnDisplayMessage;
  TMessageEvent FOnDebugMessage;
  TBreakpointEvent FOnBreakpoint;
  TScriptLimits FLimits;

  // The script's bytes and an index of its lines, so that a rewind costs no
  // re-reading; the tokens of each line are kept once split.
  std::string FScriptBytes;
  std::vector<LineEntry> FLines;
  std::vector<std::unique_ptr<LineCache>> FLineCache;
  size_t FCursor = 0;
  size_t FCurrentLine = SIZE_MAX;
  // The line `command` stands for, trimmed, until it is copied there; SIZE_MAX when it holds its text.
  mutable size_t FCommandLine = SIZE_MAX;
  // The kept split whose tokens the tokenizer shows now; nullptr for a fresh split.
  LineSplit* FCurrentSplit = nullptr;
  std::unique_ptr<TPreparedExpression>* FPreparedSlot = nullptr;
  NameHint FNameHint;
  // The remembered place of SET's target on the current line; nullptr when the line has none.
  size_t* FSetPlace = nullptr;
  // VariablesReadAsStored, asked when the run starts.
  bool FVariablesAsStored = false;

  // The state of the current run, for its limits.
  std::chrono::steady_clock::time_point FRunStart;
  int64_t FRunStatements = 0;
  uint32_t FRunTicks = 0;
  int FExpressionDepth = 0;
  std::vector<std::unique_ptr<ExpressionScratch>> FScratch;
  // The target of the SET being run, upper-cased: the line's kept name, or FSetNameOwned.
  std::string_view FSetName;
  std::string FSetNameOwned;
  std::string FSetValue;
  // The operands of the IF or WHILE being evaluated.
  std::string FCompareLeft;
  std::string FCompareRight;
  std::string FChrScratch;
};

// Makes engines for a host; the command sets give the real factories.
class TScriptLanguageEngineFactory {
 public:
  virtual ~TScriptLanguageEngineFactory() = default;
  virtual std::unique_ptr<TSimpleScriptLanguageEngine> GetInstance() = 0;
};

}  // namespace tarvex::script

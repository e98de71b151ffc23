#include "script/script_engine.h"

#include "common/date_time.h"
#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/run_cancellation.h"
#include "common/text.h"
#include "script/date_format.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <cstring>

namespace tarvex::script {

using tarvex::common::ExceptionClassName;

namespace {

// The statement keywords, each between dots: a first token is a keyword when
// "." + token + "." occurs here.
constexpr std::string_view kKeywordList =
    ".SET.IF.ELSE.ENDIF.QUIT.COPY(.PROMPT(.USER.WHILE.DO.PROCEDURE.RETURN.ENDWHILE.ROUND(.CHR(.SELECT."
    "ENDSELECT."
    "CASE.ENDCASE.INC(.DEC(.LEN(.POS(.";

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

void UpperInPlace(std::string& s) {
  for (char& c : s) c = Upper(c);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The characters that mean something to the expression reader.
constexpr auto kExpressionSpecials = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'"', '\'', '+', '\\'}) t[c] = true;
  return t;
}();

size_t FindSpecial(std::string_view s, size_t from) {
  for (size_t i = from; i < s.size(); ++i)
    if (kExpressionSpecials[static_cast<unsigned char>(s[i])]) return i;
  return std::string_view::npos;
}

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// An expression that is a number as a whole is its own value.
bool IsWholeNumber(const std::string& s) {
  if (s.empty()) return false;
  const bool signedNumber = (s[0] == '+' || s[0] == '-') && s.size() > 1 && IsDigit(s[1]);
  if (!IsDigit(s[0]) && !signedNumber) return false;
  // Counters and codes are plain digits; only other texts need the full reading.
  if (AllDigits(s)) return true;
  double unused;
  return tarvex::common::TryParseDouble(s, unused);
}

// Splits the argument text of COPY( and POS( at commas outside quotes into at
// most MaxParts parts; further commas are dropped and their text joins the last
// part. Quotes stay in the parts; parentheses are not tracked.
std::vector<std::string> SplitArguments(std::string_view text, size_t MaxParts) {
  std::vector<std::string> parts(1);
  bool dq = false, sq = false;
  for (char c : text) {
    if (c == '"' && !sq) dq = !dq;
    if (c == '\'' && !dq) sq = !sq;
    if (c == ',' && !dq && !sq) {
      if (parts.size() < MaxParts) parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  return parts;
}


// Reads a text as parts joined by "+" outside quotes, handing each to OnPart
// with whether it is literal (it held a quote; its quotes are dropped) or a
// name. A backslash before a quote keeps both and opens or closes nothing.
template <class OnPart>
void ScanParts(std::string_view Text, std::string& part, OnPart&& onPart) {
  part.clear();
  bool dq = false, sq = false, literal = false;
  auto finish = [&] {
    onPart(literal, std::string_view(part));
    part.clear();
    literal = false;
  };
  const size_t n = Text.size();
  size_t i = 0;
  while (i < n) {
    // Ordinary characters go over in runs.
    size_t run = std::min(FindSpecial(Text, i), n);
    if (run > i) {
      part.append(Text, i, run - i);
      i = run;
      if (i == n) break;
    }
    const char c = Text[i];
    if (c == '\\' && i + 1 < n && (Text[i + 1] == '"' || Text[i + 1] == '\'')) {
      part.append(Text, i, 2);
      i += 2;
      continue;
    }
    if (c == '"') {
      if (sq) {
        part += c;
      } else {
        dq = !dq;
        if (dq) literal = true;
      }
    } else if (c == '\'') {
      if (dq) {
        part += c;
      } else {
        sq = !sq;
        if (sq) literal = true;
      }
    } else if (c == '+' && !dq && !sq) {
      finish();
    } else {
      part += c;
    }
    ++i;
  }
  if (!part.empty()) finish();
}
}  // namespace

enum class TSimpleScriptLanguageEngine::Keyword : uint8_t {
  NotFound,  // no keyword: a comment or an extended command
  Other,     // found in the list but names no statement ("SET.IF")
  SET,
  IF,
  ELSE,
  ENDIF,
  QUIT,
  USER,
  WHILE,
  DO,
  PROCEDURE,
  RETURN,
  ENDWHILE,
  SELECT,
  ENDSELECT,
  CASE,
  ENDCASE,
  INC,
  DEC,
  Function  // COPY( PROMPT( ROUND( CHR( LEN( POS(: nothing as statements
};

// One part of an expression read by ReadParts: a literal, or a name whose value stands there.
struct TSimpleScriptLanguageEngine::ExpressionPart {
  ExpressionPart(bool ALiteral, std::string_view AText) : literal(ALiteral), text(AText) {
    if (literal) return;
    // What ResolveValue works out from a name, once.
    dotted = text.find('.') != std::string::npos;
    upper = text;
    UpperInPlace(upper);
  }
  bool literal;
  std::string text;
  // A name: holds a "." (it reads as the empty text); upper-cased, as variables are looked up.
  bool dotted = false;
  std::string upper;
  // Where the variable of a name was found last (TScriptVars' hint).
  mutable size_t place = SIZE_MAX;
};

// An expression of a line as it was read the first time.
struct TSimpleScriptLanguageEngine::ExpressionCache {
  // What the expression is, once ready, for the way its value is taken.
  enum class Shape : uint8_t {
    Constant,  // a fixed text whose value is `value` whatever the variables hold
    Parts,     // a fixed text of parts that read variables
    Length,    // LEN( of a fixed text: `lengthOf`
    Other      // handed to the command set or to String_Expression on every call
  };
  bool ready = false;
  Shape shape = Shape::Other;
  // The value of a Constant: the number, or the literal parts joined.
  std::string value;
  // PreProcessStringExpression gives it a fixed text: `parts` (or `number`) stand for it.
  bool fixed = false;
  // The fixed text is a number, which is its own value.
  bool number = false;
  std::string text;  // the fixed text
  std::vector<ExpressionPart> parts;
  // SET X = X + ...: the fixed text begins with X, and `parts` are those of the rest.
  bool ownName = false;
  // What the command set keeps for an expression whose text is not fixed.
  std::unique_ptr<TPreparedExpression> prepared;
  // LEN( of a text read by the built-ins alone: its argument's expression.
  std::unique_ptr<ExpressionCache> lengthOf;
};

// The split of one line with one token cap.
struct TSimpleScriptLanguageEngine::LineSplit {
  bool ready = false;
  bool unterminated = false;
  Keyword keyword = Keyword::NotFound;
  std::vector<std::string> tokens;
  // SET: the target's name, upper-cased, once the line has run, and where its
  // variable was; the token of its expression, and whether that begins with the target.
  bool setReady = false;
  std::string setName;
  size_t setPlace = SIZE_MAX;
  int setIndex = 4;
  bool setOwnName = false;
  // The expressions of the tokens 2 to 4 (SET's expression, the operands of IF
  // and WHILE), by token number.
  std::array<ExpressionCache, 5> expressions;
};

// A WHILE loop of SET, IF, ELSE, ENDIF, nested WHILE lines and lines that run
// as they stand, one step per line from its WHILE to its ENDWHILE. Its turns
// run without reading, trimming, splitting and classifying each line again:
// the blocks are pushed and popped, the statements counted and the lines
// numbered exactly as the interpreter does, and the lines passed over by a
// condition are jumped over, counted as the interpreter counts them.
struct TSimpleScriptLanguageEngine::CompiledLoop {
  enum class Kind : uint8_t { Pass, Set, Line, If, Else, EndIf, While, EndWhile };
  struct Step {
    Kind kind;
    // IF, ELSE: the step of the next ELSE or ENDIF of the block; WHILE: its
    // ENDWHILE; ENDWHILE: its WHILE.
    uint32_t jump = 0;
    LineSplit* split = nullptr;
  };
  size_t first = 0;  // the line of the WHILE
  std::vector<Step> steps;
  // The most blocks open at once inside the loop, its own included.
  int depth = 0;
};

// The splits of one line, kept for each of the two token caps.
struct TSimpleScriptLanguageEngine::LineCache {
  LineSplit full;    // up to 256 tokens
  LineSplit search;  // three tokens, while a procedure is searched for
  // A WHILE line: its loop, once compiled (or found not to compile).
  bool loopTried = false;
  std::unique_ptr<CompiledLoop> loop;
};

// Buffers reused by String_Expression at one nesting depth.
struct TSimpleScriptLanguageEngine::ExpressionScratch {
  std::string work;
  std::string part;
  std::string value;
};

// Offers a token's prepared slot to the next String_Expression, and withdraws
// it when that call did not take it.
class TSimpleScriptLanguageEngine::SlotGuard {
 public:
  SlotGuard(TSimpleScriptLanguageEngine& e, std::unique_ptr<TPreparedExpression>* slot) : engine(e) {
    engine.FPreparedSlot = slot;
  }
  ~SlotGuard() { engine.FPreparedSlot = nullptr; }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

 private:
  TSimpleScriptLanguageEngine& engine;
};

// Offers a name's remembered place to the ResolveValue or ResolveUserVar call
// for that name, and withdraws it however the call ends.
class TSimpleScriptLanguageEngine::NameHintGuard {
 public:
  NameHintGuard(TSimpleScriptLanguageEngine& e, const char* name, size_t* place,
                const ExpressionPart* part = nullptr)
      : engine(e) {
    engine.FNameHint = NameHint{name, place, part};
  }
  ~NameHintGuard() { engine.FNameHint = NameHint{}; }
  NameHintGuard(const NameHintGuard&) = delete;
  NameHintGuard& operator=(const NameHintGuard&) = delete;

 private:
  TSimpleScriptLanguageEngine& engine;
};

class TSimpleScriptLanguageEngine::DepthGuard {
 public:
  explicit DepthGuard(TSimpleScriptLanguageEngine& e) : engine(e) {
    if (engine.FExpressionDepth >= engine.FLimits.MaxExpressionDepth) [[unlikely]]
      engine.ThrowTooDeep();
    ++engine.FExpressionDepth;
  }
  ~DepthGuard() { --engine.FExpressionDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  TSimpleScriptLanguageEngine& engine;
};

TSimpleScriptLanguageEngine::TSimpleScriptLanguageEngine() : FLimits(DefaultScriptLimits()) {
  DBG_Script_Breakpoints.fill(255);
}

TSimpleScriptLanguageEngine::~TSimpleScriptLanguageEngine() {
  FCommandStream.reset();
  FUserVars.Clear();
  FScriptIsOpen = false;
  FreeStructures();
}

// ---- Messages ----

void TSimpleScriptLanguageEngine::FatalError(const std::string& Msg) {
  DisplayMessage("FATAL!  " + Msg + "\rLines=" + std::to_string(lines) + "\rCommand=" + Command());
}

void TSimpleScriptLanguageEngine::DebugMessage(const std::string& Msg) {
  if (FOnDebugMessage) FOnDebugMessage(Msg);
}

void TSimpleScriptLanguageEngine::DisplayMessage(const std::string& Msg) {
  if (FOnDisplayMessage) FOnDisplayMessage(Msg);
}

void TSimpleScriptLanguageEngine::Show_Form_Error(const std::string& Msg) {
  if (Msg.empty()) return;
  DisplayMessage("File:   " + FScriptFile + "\rLine #: " + std::to_string(FReportLine + 1) + "\r" + Msg);
}

void TSimpleScriptLanguageEngine::SetError(int AErrorCode, const std::string& AErrorMessage) {
  FErrorCode = AErrorCode;
  FErrorMessage = AErrorMessage;
  FErrorLine = static_cast<int>(FReportLine);
}

void TSimpleScriptLanguageEngine::ClearError() {
  FErrorLine = 0;
  FErrorCode = 0;
  FErrorMessage.clear();
}

// ---- Life cycle ----

void TSimpleScriptLanguageEngine::CloseScript() {
  FCommandStream.reset();
  FScriptIsOpen = false;
}

void TSimpleScriptLanguageEngine::AllocStructures() {
  tokens = std::make_unique<TTokenizer>();
  skip_command = std::make_unique<std::array<Skip_record, kMaxBlocks + 1>>();
  (*skip_command)[0].status = skip_status::PROCESS;
  Current_if = 0;
}

void TSimpleScriptLanguageEngine::FreeStructures() {
  tokens.reset();
  skip_command.reset();
  Current_if = 0;
}

void TSimpleScriptLanguageEngine::Initialize() {
  if (skip_command) {
    for (int i = 1; i <= kMaxBlocks; ++i) (*skip_command)[i] = Skip_record{};
    // Each run starts with the script's own block running, even when the run
    // before switched it off (an ELSE or ENDCASE outside any block).
    (*skip_command)[0] = Skip_record{};
    (*skip_command)[0].status = skip_status::PROCESS;
  }
  Current_if = 0;
  FReportLine = 0;
  SetCommand({});
  // A DO on the last line leaves its search pending; it must not leak into the next run.
  FastScanDec1.clear();
  FastScanDec2.clear();
  FastScan = 0;
}

void TSimpleScriptLanguageEngine::OpenScript() {
  if (!FScriptIsOpen) return;
  try {
    AllocStructures();
    Initialize();
  } catch (...) {
    FreeStructures();
    CloseScript();
  }
}

void TSimpleScriptLanguageEngine::PreExecute(bool) {}
void TSimpleScriptLanguageEngine::PostExecute(bool) {}
bool TSimpleScriptLanguageEngine::PreProcessCommand() {
  return true;
}


// ---- Reading the script ----

void TSimpleScriptLanguageEngine::LoadScript() {
  // Tokens shown from the old line cache, and a line not yet copied, must not outlive it.
  if (tokens) tokens->Detach();
  FillCommand();
  FScriptBytes.clear();
  FLines.clear();
  FLineCache.clear();
  FCursor = 0;
  FCurrentLine = SIZE_MAX;
  if (!FCommandStream) return;

  const int64_t size = FCommandStream->Size();
  FCommandStream->Seek(0, TSeekOrigin::soBeginning);
  FScriptBytes.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
  size_t got = 0;
  while (got < FScriptBytes.size()) {
    int64_t n =
        FCommandStream->Read(FScriptBytes.data() + got, static_cast<int64_t>(FScriptBytes.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  FScriptBytes.resize(got);
  FCommandStream->Seek(0, TSeekOrigin::soBeginning);

  // The lines as TAnsiTextStream.ReadLn reads them: up to CR or LF; after a CR
  // the next byte is taken as its LF and dropped, whatever it is.
  const std::string_view bytes = FScriptBytes;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t start = pos;
    size_t end = pos;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
    pos = end;
    if (pos < bytes.size()) {
      const bool cr = bytes[pos] == '\r';
      ++pos;
      if (cr && pos < bytes.size()) ++pos;
    }
    std::string_view trimmed = TrimView(bytes.substr(start, end - start));
    FLines.push_back(
        LineEntry{start, end - start, static_cast<size_t>(trimmed.data() - bytes.data()), trimmed.size()});
  }
  FLineCache.resize(FLines.size());
}

void TSimpleScriptLanguageEngine::ReadLineInto(size_t Index, bool Trimmed) {
  FCurrentLine = Index;
  if (Trimmed) {
    // Most lines are run and never shown: the text is copied when asked for.
    FCommandLine = Index;
    return;
  }
  const LineEntry& l = FLines[Index];
  SetCommand(std::string_view(FScriptBytes).substr(l.start, l.length));
}


void TSimpleScriptLanguageEngine::FillCommand() const {
  if (FCommandLine == SIZE_MAX) return;
  command.assign(CommandView());
  FCommandLine = SIZE_MAX;
}

bool TSimpleScriptLanguageEngine::NextLine() {
  const bool notEnd = !AtEnd();
  if (notEnd) {
    ReadLineInto(FCursor++, true);
  } else {
    FillCommand();
    std::string_view t = TrimView(command);
    if (t.size() != command.size()) command = std::string(t);
  }
  ++lines;
  if (notEnd && !FastScanDec1.empty()) RunProcSearch();
  return notEnd;
}

void TSimpleScriptLanguageEngine::RunProcSearch() {
  // The upper-cased line is compared with the name as written, so only an
  // upper-case name can be found.
  auto begins = [](std::string_view line, const std::string& dec) {
    if (line.size() < dec.size()) return false;
    for (size_t i = 0; i < dec.size(); ++i)
      if (Upper(line[i]) != dec[i]) return false;
    return true;
  };
  FastScan = 1;
  while (!AtEnd() && FastScan) {
    const std::string_view line = CommandView();
    if (!line.empty() && line[0] != '*' && (begins(line, FastScanDec1) || begins(line, FastScanDec2))) FastScan = 0;
    if (FastScan) {
      ReadLineInto(FCursor++, true);
      ++lines;
      CheckRunTime();
    }
  }
  FastScanDec1.clear();
  FastScanDec2.clear();
}

void TSimpleScriptLanguageEngine::Rewind(int Line_No) {
  FReportLine = 0;
  const size_t n = static_cast<size_t>(std::clamp<int64_t>(Line_No, 0, static_cast<int64_t>(FLines.size())));
  if (n > 0) ReadLineInto(n - 1, false);
  FCursor = n;
}

// ---- Running ----

void TSimpleScriptLanguageEngine::RecordRunError(const char* ClassName, const std::string& Message) {
  Form_Error = 1;
  FErrorLine = static_cast<int>(FReportLine);
  FErrorMessage =
      std::string(ClassName) + " exception on line #" + std::to_string(FReportLine) + ": " + Message;
}

inline void TSimpleScriptLanguageEngine::CountStatement() {
  // A stopping server cancels the run here, between two lines.
  tarvex::common::CheckRunCancelled();
  if (++FRunStatements > FLimits.MaxStatements) [[unlikely]]
    ThrowStatementsExceeded();
  CheckRunTime();
}

inline void TSimpleScriptLanguageEngine::CheckRunTime() {
  // Reading the clock on every line would cost more than most statements.
  if ((++FRunTicks & 63) == 0) [[unlikely]]
    CheckRunClock();
}

void TSimpleScriptLanguageEngine::CheckRunClock() {
  if (std::chrono::steady_clock::now() - FRunStart > FLimits.MaxRunTime)
    throw EScriptLimitException("Script exceeded its run time limit of " +
                                std::to_string(FLimits.MaxRunTime.count()) + " ms");
}

void TSimpleScriptLanguageEngine::ThrowTooDeep() const {
  throw EScriptLimitException("Expression nesting exceeds the limit of " +
                              std::to_string(FLimits.MaxExpressionDepth) + " levels");
}

void TSimpleScriptLanguageEngine::ThrowStatementsExceeded() const {
  throw EScriptLimitException("Script exceeded its limit of " + std::to_string(FLimits.MaxStatements) +
                              " statements");
}

void TSimpleScriptLanguageEngine::Execute(bool Reset_All_Values) {
  PreExecute(Reset_All_Values);
  if (FScriptIsOpen) {
    Initialize();
    FReportLine = 0;
    // A run starts clean, so a second run after a failed one runs and reports
    // only its own error, and its blocks remember lines counted from its start.
    lines = 0;
    Form_Error = 0;
    ClearError();
    LoadScript();
    FRunStart = std::chrono::steady_clock::now();
    FRunStatements = 0;
    FRunTicks = 0;
    FExpressionDepth = 0;
    FVariablesAsStored = VariablesReadAsStored();

    bool more = true;
    while (more && Form_Error == 0 && !AtEnd()) {
      const auto place = [this] {
        return std::string(ClassName()) + ".Execute: line #" + std::to_string(FReportLine);
      };
      try {
        if (NextLine()) {
          ++FReportLine;
          CountStatement();
          more = ProcessCommand();
        }
      } catch (const EScriptingPassthroughException& e) {
        RecordRunError(e.ClassName(), e.what());
        tarvex::common::LogException(e, place());
        throw;
      } catch (const tarvex::common::ERunCancelled& e) {
        // Leaves without PostExecute: a cancelled run has no normal end.
        RecordRunError(e.ClassName(), e.what());
        tarvex::common::LogMsg(0, FErrorMessage, tarvex::common::kLogInfo, place());
        throw;
      } catch (const std::exception& e) {
        RecordRunError(ExceptionClassName(e), e.what());
        tarvex::common::LogException(e, place());
        break;
      } catch (...) {
        RecordRunError("Exception", "unknown failure");
        tarvex::common::LogError(FErrorMessage, place());
        break;
      }
    }
  }
  PostExecute(Reset_All_Values);
}

bool TSimpleScriptLanguageEngine::ProcessCommand() {
  if (FBeforeProcessLine) FBeforeProcessLine(*this);
  bool result;
  try {
    result = ProcessLine();
  } catch (...) {
    if (FAfterProcessLine) FAfterProcessLine(*this);
    throw;
  }
  if (FAfterProcessLine) FAfterProcessLine(*this);
  return result;
}

TSimpleScriptLanguageEngine::Keyword TSimpleScriptLanguageEngine::Classify(const std::string& Token) {
  static constexpr struct {
    std::string_view name;
    Keyword keyword;
  } kStatements[] = {
      {"SET", Keyword::SET},
      {"IF", Keyword::IF},
      {"ELSE", Keyword::ELSE},
      {"ENDIF", Keyword::ENDIF},
      {"QUIT", Keyword::QUIT},
      {"USER", Keyword::USER},
      {"WHILE", Keyword::WHILE},
      {"DO", Keyword::DO},
      {"PROCEDURE", Keyword::PROCEDURE},
      {"RETURN", Keyword::RETURN},
      {"ENDWHILE", Keyword::ENDWHILE},
      {"SELECT", Keyword::SELECT},
      {"ENDSELECT", Keyword::ENDSELECT},
      {"CASE", Keyword::CASE},
      {"ENDCASE", Keyword::ENDCASE},
      {"INC(", Keyword::INC},
      {"DEC(", Keyword::DEC},
      {"COPY(", Keyword::Function},
      {"PROMPT(", Keyword::Function},
      {"ROUND(", Keyword::Function},
      {"CHR(", Keyword::Function},
      {"LEN(", Keyword::Function},
      {"POS(", Keyword::Function},
  };
  for (const auto& s : kStatements)
    if (Token == s.name) return s.keyword;
  // A token such as "SET.IF" is found in the list, yet names no statement.
  const std::string dotted = "." + Token + ".";
  return kKeywordList.find(dotted) != std::string_view::npos ? Keyword::Other : Keyword::NotFound;
}

void TSimpleScriptLanguageEngine::SplitCurrentLine(int TestArg, Keyword& Found) {
  // The split of a line read from the script is kept; `command` changed by a
  // command set is split afresh.
  LineSplit* cached = nullptr;
  FCurrentSplit = nullptr;
  if (FCurrentLine < FLines.size()) {
    const LineEntry& l = FLines[FCurrentLine];
    // Read as it stands when it still lies where the line was read into and
    // has its length; else compared.
    const bool asRead = FCommandLine == FCurrentLine;
    if (asRead || (command.size() == l.trimmedLength &&
                   std::memcmp(command.data(), FScriptBytes.data() + l.trimmedStart, l.trimmedLength) == 0)) {
      auto& cache = FLineCache[FCurrentLine];
      if (!cache) cache = std::make_unique<LineCache>();
      cached = TestArg == 2 ? &cache->search : &cache->full;
    }
  }
  if (!cached) {
    tokens->Split(CommandView(), TestArg);
    Found = tokens->Count() > 0 ? Classify(tokens->GetArg(1)) : Keyword::NotFound;
    return;
  }
  if (!cached->ready) {
    cached->unterminated = SplitTokens(CommandView(), TestArg, cached->tokens);
    cached->keyword = cached->tokens.empty() ? Keyword::NotFound : Classify(cached->tokens.front());
    cached->ready = true;
  }
  tokens->Share(cached->tokens);
  if (cached->unterminated) throw tarvex::common::Exception("Unterminated string encountered");
  FCurrentSplit = cached;
  Found = cached->keyword;
}

inline TSimpleScriptLanguageEngine::ExpressionCache* TSimpleScriptLanguageEngine::CachedExpression(int Index) {
  if (!FCurrentSplit || Index < 1 || Index >= static_cast<int>(FCurrentSplit->expressions.size()) ||
      &tokens->ArgList() != &FCurrentSplit->tokens)
    return nullptr;
  return &FCurrentSplit->expressions[static_cast<size_t>(Index)];
}

void TSimpleScriptLanguageEngine::PrepareExpression(ExpressionCache& Cache, const std::string& Text,
                                                    bool AppendForm) {
  Cache.fixed = PreProcessIsFixed(Text);
  if (Cache.fixed) {
    // Applied once, as String_Expression applies it on every call.
    ExpressionScratch& scratch = ScratchAtDepth();
    scratch.work.assign(Text);
    PreProcessStringExpression(scratch.work);
    Cache.text = scratch.work;
    Cache.ownName = AppendForm && StartsWithOwnName(Cache.text);
    std::string_view read = Cache.text;
    if (Cache.ownName) {
      read.remove_prefix(FSetName.size() + 1);
    } else {
      Cache.number = IsWholeNumber(Cache.text);
    }
    if (!Cache.number)
      ScanParts(read, scratch.part, [&](bool literal, std::string_view part) {
        // Literals side by side read as one.
        if (literal && !Cache.parts.empty() && Cache.parts.back().literal)
          Cache.parts.back().text.append(part);
        else
          Cache.parts.emplace_back(literal, part);
      });
    if (!Cache.ownName) {
      // A number, or literals alone, read the same on every call.
      bool constant = true;
      if (Cache.number) {
        Cache.value = Cache.text;
      } else {
        for (const ExpressionPart& part : Cache.parts) {
          if (!part.literal) constant = false;
          if (constant) Cache.value += part.text;
        }
      }
      if (constant) {
        Cache.shape = ExpressionCache::Shape::Constant;
      } else {
        Cache.value.clear();
        Cache.shape = ExpressionCache::Shape::Parts;
      }
    }
  } else if (Text.starts_with("LEN(") && Text.find("CHR(") == std::string::npos &&
             Text.find("SYSDATE(") == std::string::npos && PreProcessIsBuiltIn(Text)) {
    // As ApplyLen reads its argument: all between "LEN(" and the last character.
    const std::string inner = Text.size() > 5 ? Text.substr(4, Text.size() - 5) : std::string();
    // Only an argument of a fixed text: one that runs commands is handed over each time.
    auto argument = std::make_unique<ExpressionCache>();
    DepthGuard depth(*this);
    PrepareExpression(*argument, inner, false);
    if (argument->fixed) {
      Cache.lengthOf = std::move(argument);
      Cache.shape = ExpressionCache::Shape::Length;
    }
  }
  Cache.ready = true;
}

void TSimpleScriptLanguageEngine::EvaluateLength(ExpressionCache& Cache, std::string& Result) {
  // The depths of String_Expression and of ApplyLen's String_Expression of the argument.
  DepthGuard outer(*this);
  DepthGuard inner(*this);
  size_t length;
  // The argument's depth is held already (inner).
  if (const std::string* stored = StoredOperandOf(&Cache, false)) {
    // One name: its length, without a copy of its text.
    length = stored->size();
  } else {
    std::string& value = ScratchAtDepth().work;
    value.clear();
    if (Cache.number)
      AppendChecked(value, Cache.text);
    else
      EvaluateParts(Cache.parts, value);
    length = value.size();
  }
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, length).ptr;
  Result.clear();
  AppendChecked(Result, std::string_view(digits, static_cast<size_t>(end - digits)));
}

TSimpleScriptLanguageEngine::ExpressionScratch& TSimpleScriptLanguageEngine::ScratchAtDepth() {
  const size_t depth = static_cast<size_t>(std::max(FExpressionDepth, 1));
  if (depth <= FScratch.size()) [[likely]]
    return *FScratch[depth - 1];
  return NewScratch();
}

TSimpleScriptLanguageEngine::ExpressionScratch& TSimpleScriptLanguageEngine::NewScratch() {
  while (FScratch.size() < static_cast<size_t>(std::max(FExpressionDepth, 1)))
    FScratch.push_back(std::make_unique<ExpressionScratch>());
  return *FScratch[static_cast<size_t>(std::max(FExpressionDepth, 1)) - 1];
}

inline void TSimpleScriptLanguageEngine::ReadNamePart(const ExpressionPart& APart, std::string& AValue) {
  NameHintGuard hint(*this, APart.text.data(), &APart.place, &APart);
  ResolveValue(APart.text, AValue);
}

inline const std::string* TSimpleScriptLanguageEngine::StoredValueOf(const ExpressionPart& APart) const {
  // A name with a "." is read as the empty text, and one that is no variable
  // is ReservedVar's: both through ResolveValue.
  if (!FVariablesAsStored || APart.dotted) return nullptr;
  return FUserVars.Find(APart.upper, APart.place);
}

const std::string* TSimpleScriptLanguageEngine::StoredOperandOf(const ExpressionCache* ACache, bool ADeeper) {
  if (!ACache || !ACache->ready || ACache->shape != ExpressionCache::Shape::Parts || ACache->parts.size() != 1)
    return nullptr;
  const std::string* stored = StoredValueOf(ACache->parts.front());
  if (!stored) return nullptr;
  // As String_Expression takes it: at one level deeper (unless the caller
  // holds that level), and no longer than a value may be.
  if (ADeeper && FExpressionDepth >= FLimits.MaxExpressionDepth) [[unlikely]]
    ThrowTooDeep();
  static const std::string kEmpty;
  if (*stored == kNoValue) return &kEmpty;
  CheckValueLength(*stored);
  return stored;
}

void TSimpleScriptLanguageEngine::EvaluateParts(const std::vector<ExpressionPart>& Parts, std::string& Result) {
  std::string* value = nullptr;
  for (const ExpressionPart& part : Parts) {
    if (part.literal) {
      AppendChecked(Result, part.text);
    } else if (const std::string* stored = StoredValueOf(part)) {
      if (*stored != kNoValue) AppendChecked(Result, *stored);
    } else if (Result.empty()) {
      // The first text of the expression is the name's value itself: read into place.
      ReadNamePart(part, Result);
      if (Result.size() > FLimits.MaxValueLength) [[unlikely]]
        ThrowValueTooLong();
    } else {
      if (!value) value = &ScratchAtDepth().value;
      ReadNamePart(part, *value);
      AppendChecked(Result, *value);
    }
  }
}

const std::string* TSimpleScriptLanguageEngine::ConstantOf(const ExpressionCache* ACache) {
  if (!ACache || !ACache->ready || ACache->shape != ExpressionCache::Shape::Constant) return nullptr;
  // As String_Expression takes it: at one level deeper, and no longer than a value may be.
  if (FExpressionDepth >= FLimits.MaxExpressionDepth) [[unlikely]]
    ThrowTooDeep();
  CheckValueLength(ACache->value);
  return &ACache->value;
}

void TSimpleScriptLanguageEngine::EvaluateToken(int Index, std::string& Result) {
  EvaluateCached(Index, CachedExpression(Index), Result);
}

inline void TSimpleScriptLanguageEngine::EvaluateCached(int Index, ExpressionCache* cache, std::string& Result) {
  if (cache && cache->ready) [[likely]] {
    switch (cache->shape) {
      case ExpressionCache::Shape::Constant:
        Result.assign(*ConstantOf(cache));
        return;
      case ExpressionCache::Shape::Parts: {
        DepthGuard depth(*this);
        Result.clear();
        EvaluateParts(cache->parts, Result);
        return;
      }
      case ExpressionCache::Shape::Length:
        EvaluateLength(*cache->lengthOf, Result);
        return;
      case ExpressionCache::Shape::Other:
        if (cache->prepared) {
          DepthGuard depth(*this);
          if (EvaluatePrepared(*cache->prepared, Result)) return;
        }
        break;
    }
  }
  EvaluateTokenText(Index, cache, Result);
}

void TSimpleScriptLanguageEngine::EvaluateTokenText(int Index, ExpressionCache* cache, std::string& Result) {
  const std::string& text = tokens->GetArg(Index);
  if (!cache) {
    String_Expression(text, Result);
    return;
  }
  if (!cache->ready) {
    {
      DepthGuard depth(*this);
      PrepareExpression(*cache, text, false);
    }
    // Evaluated as prepared, at the depth every later turn takes.
    if (cache->fixed || cache->lengthOf) {
      EvaluateToken(Index, Result);
      return;
    }
  }
  SlotGuard slot(*this, &cache->prepared);
  String_Expression(text, Result);
}

bool TSimpleScriptLanguageEngine::ProcessLine() {
  if (!PreProcessCommand() || TrimView(CommandView()).empty()) return true;
  if (!tokens) {
    FatalError("Arguments structure not assigned in ProcessCommand");
    return true;
  }
  const skip_status status = CurrentStatus();
  // While a procedure is searched for only the first three tokens matter.
  const int testArg = status == skip_status::PROC_SEARCH ? 2 : TTokenizer::kMaxTokens - 1;
  Keyword keyword;
  SplitCurrentLine(testArg, keyword);
  if (tokens->Count() == 0) return true;

  if (keyword == Keyword::NotFound) {
    const char first = tokens->GetArg(1)[0];
    if (first != '*' && first != ';' && status == skip_status::PROCESS) ProcessExtendedCommand();
    return true;
  }
  if (status == skip_status::PROC_SEARCH) {
    if (keyword == Keyword::PROCEDURE) Process_HandleCall();
    return true;
  }
  const bool runs = status == skip_status::PROCESS;
  switch (keyword) {
    case Keyword::IF:
      Process_StartIf("THEN");
      break;
    case Keyword::WHILE:
      Process_StartIf("DO");
      break;
    case Keyword::SELECT:
      Process_StartSelect();
      break;
    case Keyword::SET:
      if (runs) Process_Set();
      break;
    case Keyword::QUIT:
      if (runs) return false;
      break;
    case Keyword::USER:
      if (runs) Process_user();
      break;
    case Keyword::DO:
      if (runs) Process_StartCall();
      break;
    case Keyword::PROCEDURE:
      if (runs) Process_HandleCall();
      break;
    case Keyword::RETURN:
      if (runs) Process_EndCall();
      break;
    case Keyword::INC:
      if (runs) Process_Increment();
      break;
    case Keyword::DEC:
      if (runs) Process_Decrement();
      break;
    case Keyword::ELSE:
      Process_ElseIf();
      break;
    case Keyword::ENDIF:
      Process_EndIf();
      break;
    case Keyword::ENDWHILE:
      Process_EndWhile();
      break;
    case Keyword::ENDSELECT:
      Process_EndSelect();
      break;
    case Keyword::CASE:
      Process_StartCase();
      break;
    case Keyword::ENDCASE:
      Process_EndCase();
      break;
    default:
      break;
  }
  return true;
}

void TSimpleScriptLanguageEngine::ProcessExtendedCommand() {
  Show_Form_Error("Invalid keyword detected in [" + Command() + "]");
}

// ---- Blocks ----

bool TSimpleScriptLanguageEngine::PushSkipRecord() {
  if (!skip_command) {
    FatalError("Skip structure not assigned in PushSkipRecord");
    return false;
  }
  if (Current_if >= kMaxBlocks) {
    FatalError("Maximum IFs exceeded during form generation!");
    return false;
  }
  ++Current_if;
  Skip_record& r = Innermost();
  r.status = skip_status::IGNORE;
  r.line_num = 0;
  r.ProcName.clear();
  r.count = 0;
  return true;
}

void TSimpleScriptLanguageEngine::PopSkipRecord() {
  if (!skip_command) {
    FatalError("Skip structure not assigned in PopSkipRecord");
    return;
  }
  if (Current_if > 0) --Current_if;
}

void TSimpleScriptLanguageEngine::ClearSkipCommand() {
  while (skip_command && Current_if > 0) PopSkipRecord();
}

void TSimpleScriptLanguageEngine::Process_StartIf(std::string_view key_word) {
  if (Current_if >= kMaxBlocks) {
    Show_Form_Error("Too many nested IFs!");
    return;
  }
  // THEN (DO) is the fifth token; a line too short to hold it lacks it as well.
  if (tokens->Count() < 5 || tokens->GetArg(5) != key_word) {
    Show_Form_Error("KEYWORD NOT FOUND [" + std::string(key_word) + "]");
    return;
  }
  if (!PushSkipRecord()) return;
  Innermost().line_num = lines;
  if ((*skip_command)[Current_if - 1].status != skip_status::PROCESS) {
    Innermost().status = skip_status::SKIP;
    return;
  }
  Innermost().status = EvaluateCondition() ? skip_status::PROCESS : skip_status::IGNORE;
}

bool TSimpleScriptLanguageEngine::EvaluateCondition() {
  // The left operand is evaluated once: a command there (Next( H )) must not run twice.
  // A constant operand is compared where it is kept.
  ExpressionCache* const leftCache = CachedExpression(2);
  ExpressionCache* const rightCache = CachedExpression(4);
  const std::string* left = ConstantOf(leftCache);
  // A variable's text is compared where it is kept when nothing before the
  // comparison could make a variable and move it: the right operand runs no
  // command, and no debug handler sees the operand.
  if (!left && !FOnDebugMessage && rightCache && rightCache->ready &&
      (rightCache->shape == ExpressionCache::Shape::Constant || rightCache->shape == ExpressionCache::Shape::Parts))
    left = StoredOperandOf(leftCache);
  if (!left) {
    EvaluateToken(2, FCompareLeft);
    left = &FCompareLeft;
  }
  if (FOnDebugMessage) {
    DebugMessage("Evaluating \"" + tokens->GetArg(2) + " " + tokens->GetArg(3) + " " + tokens->GetArg(4));
    DebugMessage(std::string(11, ' ') + "\"" + tokens->GetArg(2) + "=[" + *left + "]");
  }
  const std::string* right = ConstantOf(rightCache);
  if (!right) right = StoredOperandOf(rightCache);
  if (!right) {
    EvaluateToken(4, FCompareRight);
    right = &FCompareRight;
  }
  return CompareOperands(*left, tokens->GetArg(3), *right);
}

void TSimpleScriptLanguageEngine::Process_ElseIf() {
  if (!skip_command) {
    FatalError("Skip structure not assigned in Process_ElseIf");
    return;
  }
  Skip_record& r = Innermost();
  if (r.status == skip_status::IGNORE)
    r.status = skip_status::PROCESS;
  else if (r.status == skip_status::PROCESS)
    r.status = skip_status::IGNORE;
}

void TSimpleScriptLanguageEngine::Process_EndIf() {
  PopSkipRecord();
}

void TSimpleScriptLanguageEngine::Process_EndWhile() {
  if (skip_command && Current_if > 0 && Innermost().status == skip_status::PROCESS) {
    // The first turn has run: the others run compiled where the loop compiles.
    if (CompiledLoop* loop = LoopAt(static_cast<size_t>(std::max(Innermost().line_num - 1, 0)))) {
      RunLoop(*loop);
      return;
    }
    lines = Innermost().line_num - 1;
    Rewind(lines);
  }
  PopSkipRecord();
}

TSimpleScriptLanguageEngine::CompiledLoop* TSimpleScriptLanguageEngine::LoopAt(size_t AWhile) {
  // A line traced or stepped through by a host runs as it stands.
  if (FBeforeProcessLine || FAfterProcessLine) return nullptr;
  const size_t endWhile = FCurrentLine;
  if (AWhile >= endWhile || endWhile >= FLines.size() || !FCurrentSplit || !FLineCache[endWhile] ||
      FCurrentSplit != &FLineCache[endWhile]->full || !FLineCache[AWhile])
    return nullptr;
  LineCache& cache = *FLineCache[AWhile];
  if (!cache.loopTried) {
    cache.loopTried = true;
    cache.loop = CompileLoop(AWhile, endWhile);
  }
  CompiledLoop* loop = cache.loop.get();
  if (!loop || loop->first + loop->steps.size() != endWhile + 1) return nullptr;
  // Every block the loop opens must open, as it does in the interpreter.
  if (Current_if - 1 + loop->depth > kMaxBlocks) return nullptr;
  return loop;
}

std::unique_ptr<TSimpleScriptLanguageEngine::CompiledLoop> TSimpleScriptLanguageEngine::CompileLoop(
    size_t AWhile, size_t AEndWhile) {
  using Kind = CompiledLoop::Kind;
  auto loop = std::make_unique<CompiledLoop>();
  loop->first = AWhile;
  std::vector<uint32_t> open;      // the steps of the blocks open, innermost last
  std::vector<uint32_t> pending;   // per open block: its IF or ELSE step that waits for the next
  for (size_t i = AWhile; i <= AEndWhile; ++i) {
    const uint32_t at = static_cast<uint32_t>(i - AWhile);
    CompiledLoop::Step step{Kind::Pass};
    if (FLines[i].trimmedLength > 0) {
      // Every line of the loop was split on its first turn, with the full cap.
      if (!FLineCache[i] || !FLineCache[i]->full.ready || FLineCache[i]->full.unterminated) return nullptr;
      LineSplit& split = FLineCache[i]->full;
      step.split = &split;
      auto closes = [&](Kind AOpener) {
        return !open.empty() && loop->steps[open.back()].kind == AOpener;
      };
      auto hasKeyword = [&](const char* AWord) { return split.tokens.size() >= 5 && split.tokens[4] == AWord; };
      switch (split.tokens.empty() ? Keyword::Other : split.keyword) {
        case Keyword::NotFound: {
          const char c = split.tokens.front()[0];
          step.kind = c == '*' || c == ';' ? Kind::Pass : Kind::Line;
          break;
        }
        case Keyword::Other:
        case Keyword::Function:
          break;
        case Keyword::SET:
          step.kind = Kind::Set;
          break;
        case Keyword::USER:
        case Keyword::INC:
        case Keyword::DEC:
          step.kind = Kind::Line;
          break;
        case Keyword::IF:
        case Keyword::WHILE: {
          const bool isIf = split.keyword == Keyword::IF;
          // A condition line without its THEN or DO is reported where it stands.
          if (!hasKeyword(isIf ? "THEN" : "DO")) return nullptr;
          step.kind = isIf ? Kind::If : Kind::While;
          open.push_back(at);
          pending.push_back(at);
          loop->depth = std::max(loop->depth, static_cast<int>(open.size()));
          break;
        }
        case Keyword::ELSE:
          // An ELSE of a WHILE block switches the loop itself: left to the interpreter.
          if (!closes(Kind::If)) return nullptr;
          step.kind = Kind::Else;
          loop->steps[pending.back()].jump = at;
          pending.back() = at;
          break;
        case Keyword::ENDIF:
          if (!closes(Kind::If)) return nullptr;
          step.kind = Kind::EndIf;
          loop->steps[pending.back()].jump = at;
          open.pop_back();
          pending.pop_back();
          break;
        case Keyword::ENDWHILE:
          if (!closes(Kind::While)) return nullptr;
          step.kind = Kind::EndWhile;
          step.jump = open.back();
          loop->steps[open.back()].jump = at;
          open.pop_back();
          pending.pop_back();
          if (open.empty() && i != AEndWhile) return nullptr;
          break;
        default:
          // QUIT, procedures and SELECT blocks.
          return nullptr;
      }
    }
    if (i == AWhile && step.kind != Kind::While) return nullptr;
    loop->steps.push_back(step);
  }
  if (!open.empty()) return nullptr;
  return loop;
}

inline void TSimpleScriptLanguageEngine::EnterLine(size_t AIndex, LineSplit* ASplit) {
  FCurrentLine = AIndex;
  FCommandLine = AIndex;
  FCursor = AIndex + 1;
  lines = static_cast<int32_t>(AIndex + 1);
  ++FReportLine;
  CountStatement();
  if (ASplit) {
    tokens->Share(ASplit->tokens);
    FCurrentSplit = ASplit;
  }
}

void TSimpleScriptLanguageEngine::PassLines(size_t AFrom, size_t ATo) {
  for (size_t i = AFrom; i < ATo; ++i) EnterLine(i, nullptr);
}

void TSimpleScriptLanguageEngine::RunLoop(const CompiledLoop& ALoop) {
  using Kind = CompiledLoop::Kind;
  // The ENDWHILE of the first turn: back to the WHILE, its block closed.
  FReportLine = 0;
  PopSkipRecord();
  const size_t first = ALoop.first;
  size_t pc = 0;
  for (;;) {
    // A failure recorded without an exception ends the run before the next line.
    if (Form_Error != 0) return;
    const CompiledLoop::Step& step = ALoop.steps[pc];
    const size_t line = first + pc;
    EnterLine(line, step.split);
    if (step.kind == Kind::Pass) {
      ++pc;
      continue;
    }
    if (step.kind == Kind::Line) {
      ProcessLine();
      ++pc;
      continue;
    }
    // A line the command set passes over: the interpreter takes the rest from here.
    if (!PreProcessCommand()) return;
    // A block's part runs, or its lines up to the next ELSE or its end are passed over.
    auto enter = [&](bool ARuns) {
      if (ARuns) {
        Innermost().status = skip_status::PROCESS;
        ++pc;
      } else {
        Innermost().status = skip_status::IGNORE;
        PassLines(line + 1, first + step.jump);
        pc = step.jump;
      }
    };
    switch (step.kind) {
      case Kind::Set:
        Process_Set();
        ++pc;
        break;
      case Kind::If:
      case Kind::While:
        PushSkipRecord();
        Innermost().line_num = lines;
        enter(EvaluateCondition());
        break;
      case Kind::Else:
        enter(Innermost().status == skip_status::IGNORE);
        break;
      case Kind::EndIf:
        PopSkipRecord();
        ++pc;
        break;
      case Kind::EndWhile: {
        const bool again = Innermost().status == skip_status::PROCESS;
        PopSkipRecord();
        if (again) {
          FReportLine = 0;
          pc = step.jump;
        } else if (pc + 1 == ALoop.steps.size()) {
          return;
        } else {
          ++pc;
        }
        break;
      }
      default:
        ++pc;
        break;
    }
  }
}

void TSimpleScriptLanguageEngine::Process_StartSelect() {
  // Nothing is pushed past the limit: pushing anyway would change the enclosing block.
  if (Current_if >= kMaxBlocks) {
    Show_Form_Error("Too many nested IFs!");
    return;
  }
  if (!PushSkipRecord()) return;
  Innermost().line_num = lines;
  if ((*skip_command)[Current_if - 1].status != skip_status::PROCESS) {
    Innermost().status = skip_status::SKIP;
    return;
  }
  Innermost().ProcName = tokens->GetArg(2).substr(0, kMaxProcNameLength);
}

void TSimpleScriptLanguageEngine::Process_StartCase() {
  if (!skip_command) {
    FatalError("Skip structure not assigned in Process_StartCase");
    return;
  }
  if (Innermost().status != skip_status::IGNORE) return;
  tokens->SetArg(3, "=");
  tokens->SetArg(4, Innermost().ProcName);
  if (Evaluate(2)) Innermost().status = skip_status::PROCESS;
}

void TSimpleScriptLanguageEngine::Process_EndCase() {
  if (!skip_command) {
    FatalError("Skip structure not assigned in Process_EndCase");
    return;
  }
  if (Innermost().status == skip_status::PROCESS) Innermost().status = skip_status::SKIP;
}

void TSimpleScriptLanguageEngine::Process_EndSelect() {
  PopSkipRecord();
}

void TSimpleScriptLanguageEngine::Process_StartCall() {
  if (!skip_command) {
    FatalError("Skip structure not assigned in Process_StartCall");
    return;
  }
  if (Current_if >= kMaxBlocks) return;
  std::string name = tokens->GetArg(2).substr(0, kMaxProcNameLength);
  if (!PushSkipRecord()) return;
  Skip_record& r = Innermost();
  r.line_num = lines;
  r.ProcName = name;
  r.status = skip_status::PROC_SEARCH;
  FastScanDec1 = "PROCEDURE " + name;
  FastScanDec2 = "PROC " + name;
}

void TSimpleScriptLanguageEngine::Process_HandleCall() {
  if (!skip_command) return;
  Skip_record& r = Innermost();
  if (r.status == skip_status::PROC_SEARCH && r.ProcName == tokens->GetArg(2))
    r.status = skip_status::PROCESS;
}

void TSimpleScriptLanguageEngine::Process_EndCall() {
  if (!skip_command || Current_if == 0 || Innermost().status != skip_status::PROCESS) return;
  lines = Innermost().line_num;
  PopSkipRecord();
  Rewind(lines);
}

// ---- Statements ----

void TSimpleScriptLanguageEngine::Process_Set() {
  LineSplit* line = FCurrentSplit && &tokens->ArgList() == &FCurrentSplit->tokens ? FCurrentSplit : nullptr;
  if (line && line->setReady && !line->setOwnName) [[likely]] {
    // SET X = expression on a line run before: the target, the expression's
    // token and whether it begins with the target were worked out then.
    FSetName = line->setName;
    FSetPlace = &line->setPlace;
    struct PlaceReset {
      size_t*& place;
      ~PlaceReset() { place = nullptr; }
    } placeReset{FSetPlace};
    // The line's own tokens: its kept expression is the token's.
    EvaluateCached(line->setIndex, &line->expressions[static_cast<size_t>(line->setIndex)], FSetValue);
    StoreSetValue();
    return;
  }
  SetFirstOrAppend(line);
}

void TSimpleScriptLanguageEngine::SetFirstOrAppend(LineSplit* line) {
  FSetPlace = line ? &line->setPlace : nullptr;
  struct PlaceReset {
    size_t*& place;
    ~PlaceReset() { place = nullptr; }
  } placeReset{FSetPlace};
  int index;
  bool ownName;
  if (line && line->setReady) {
    FSetName = line->setName;
    index = line->setIndex;
    ownName = line->setOwnName;
  } else {
    FSetNameOwned = tokens->GetArg(2);
    UpperInPlace(FSetNameOwned);
    FSetName = FSetNameOwned;
    index = tokens->GetArg(3) == "=" ? 4 : 3;
    ownName = StartsWithOwnName(tokens->GetArg(index));
    if (line) {
      line->setName = FSetNameOwned;
      line->setIndex = index;
      line->setOwnName = ownName;
      line->setReady = true;
      FSetName = line->setName;
    }
  }
  if (ownName) {
    const std::string& expression = tokens->GetArg(index);
    ExpressionCache* cache = CachedExpression(index);
    if (cache && !cache->ready) {
      DepthGuard depth(*this);
      PrepareExpression(*cache, expression, true);
    }
    Process_SetAppend(expression, cache);
    return;
  }
  EvaluateToken(index, FSetValue);
  StoreSetValue();
}

inline void TSimpleScriptLanguageEngine::StoreSetValue() {
  const bool stored = FSetPlace ? FUserVars.Store(FSetName, FSetValue, FLimits.MaxTotalValueLength, *FSetPlace)
                                : FUserVars.Store(FSetName, FSetValue, FLimits.MaxTotalValueLength);
  if (!stored) ThrowVariablesTooLong();
}

void TSimpleScriptLanguageEngine::ThrowVariablesTooLong() const {
  throw EScriptLimitException("Script variables exceed the limit of " +
                              std::to_string(FLimits.MaxTotalValueLength) + " characters");
}

bool TSimpleScriptLanguageEngine::StartsWithOwnName(std::string_view Expression) const {
  const size_t n = FSetName.size();
  if (n == 0 || Expression.size() <= n || Expression[n] != '+') return false;
  if (IsDigit(FSetName[0])) return false;
  for (char c : FSetName)
    if (!(IsDigit(c) || (c >= 'A' && c <= 'Z') || c == '_')) return false;
  return tarvex::common::SameText(Expression.substr(0, n), FSetName);
}

// SET X = X + ...: a text built up piece by piece (a response body, record by
// record) would be copied whole at every step; the pieces are appended to X in
// place instead. The expression is prepared as a whole, exactly as
// String_Expression does, and read as its first part (X) followed by the rest.
void TSimpleScriptLanguageEngine::Process_SetAppend(const std::string& Expression, ExpressionCache* Cache) {
  DepthGuard depth(*this);
  FSetValue.clear();
  if (Cache && Cache->fixed) {
    // The expression's text is fixed: its parts were read once.
    if (!Cache->ownName) {
      if (Cache->number)
        AppendChecked(FSetValue, Cache->text);
      else
        EvaluateParts(Cache->parts, FSetValue);
      StoreSetValue();
      return;
    }
    EvaluateParts(Cache->parts, FSetValue);
    AppendToSetTarget(std::string_view(Cache->text).substr(0, FSetName.size()));
    return;
  }
  ExpressionScratch& scratch = ScratchAtDepth();
  std::string& work = scratch.work;
  work.assign(Expression);
  {
    SlotGuard slot(*this, Cache ? &Cache->prepared : nullptr);
    PreProcessStringExpression(work);
  }
  if (!StartsWithOwnName(work)) {
    // The preparation changed the head of the expression: read it the usual way.
    if (IsWholeNumber(work))
      AppendChecked(FSetValue, work);
    else
      ReadParts(work, scratch, FSetValue);
    StoreSetValue();
    return;
  }
  const std::string rest = work.substr(FSetName.size() + 1);
  ReadParts(rest, scratch, FSetValue);
  AppendToSetTarget(std::string_view(work).substr(0, FSetName.size()));
}

void TSimpleScriptLanguageEngine::AppendToSetTarget(std::string_view AHead) {
  size_t unplaced = SIZE_MAX;
  size_t& place = FSetPlace ? *FSetPlace : unplaced;
  const std::string* current = FUserVars.Find(FSetName, place);
  if (current && *current != kNoValue) {
    if (current->size() + FSetValue.size() > FLimits.MaxValueLength) ThrowValueTooLong();
    if (!FUserVars.Append(FSetName, FSetValue, FLimits.MaxTotalValueLength, place)) ThrowVariablesTooLong();
    return;
  }
  // X is unset or empty: its part reads as it always does.
  std::string head;
  ResolveValue(AHead, head);
  head.append(FSetValue);
  if (head.size() > FLimits.MaxValueLength) ThrowValueTooLong();
  FSetValue.swap(head);
  StoreSetValue();
}

void TSimpleScriptLanguageEngine::Process_user() {
  if (tokens->GetArg(2) != "MESSAGE") return;
  std::string text = String_Expression(tokens->GetArg(3)).substr(0, 255).substr(0, 70);
  if (!text.empty()) DisplayMessage(text);
}

void TSimpleScriptLanguageEngine::StepCounter(int Delta) {
  const std::string name = tokens->GetArg(2);
  std::string value;
  if (!ResolveUserVar(tarvex::common::UpperCase(name), value)) value.clear();
  const int64_t next = static_cast<int64_t>(tarvex::common::StrToIntDef(value, 0)) + Delta;
  std::string text = std::to_string(static_cast<int32_t>(next));
  FUserVars.Store(name, text);
}

void TSimpleScriptLanguageEngine::Process_Increment() {
  StepCounter(1);
}
void TSimpleScriptLanguageEngine::Process_Decrement() {
  StepCounter(-1);
}

// ---- Values ----

std::string TSimpleScriptLanguageEngine::ReservedVar(std::string_view) {
  return {};
}

bool TSimpleScriptLanguageEngine::ResolveUserVar(std::string_view ValueName, std::string& Value) {
  size_t* place = FNameHint.Name == ValueName.data() ? FNameHint.Place : nullptr;
  FNameHint = NameHint{};
  const std::string* stored = place ? FUserVars.Find(ValueName, *place) : FUserVars.Find(ValueName);
  if (!stored) return false;
  if (*stored == kNoValue)
    Value.clear();
  else
    Value.assign(*stored);
  return true;
}

void TSimpleScriptLanguageEngine::ResolveValue(std::string_view ValueLocation, std::string& Value) {
  size_t* place = FNameHint.Name == ValueLocation.data() ? FNameHint.Place : nullptr;
  const ExpressionPart* part = place ? FNameHint.Part : nullptr;
  FNameHint = NameHint{};
  if (part) {
    // A name of a kept expression: what follows was worked out once.
    if (part->dotted) {
      Value.clear();
      return;
    }
    bool found;
    {
      NameHintGuard hint(*this, part->upper.data(), place);
      found = ResolveUserVar(part->upper, Value);
    }
    if (!found) Value = ReservedVar(ValueLocation);
    return;
  }
  if (ValueLocation.find('.') != std::string_view::npos) {
    Value.clear();
    return;
  }
  // Names are short: the upper-cased copy lives on the stack.
  char buffer[64];
  std::string heap;
  std::string_view upper;
  if (ValueLocation.size() <= sizeof buffer) {
    for (size_t i = 0; i < ValueLocation.size(); ++i) buffer[i] = Upper(ValueLocation[i]);
    upper = std::string_view(buffer, ValueLocation.size());
  } else {
    heap.assign(ValueLocation);
    UpperInPlace(heap);
    upper = heap;
  }
  bool found;
  {
    NameHintGuard hint(*this, place ? upper.data() : nullptr, place);
    found = ResolveUserVar(upper, Value);
  }
  if (!found) Value = ReservedVar(ValueLocation);
}

void TSimpleScriptLanguageEngine::ThrowValueTooLong() const {
  throw EScriptLimitException("Value exceeds the limit of " + std::to_string(FLimits.MaxValueLength) +
                              " characters");
}


void TSimpleScriptLanguageEngine::String_Expression(std::string_view S, std::string& Result) {
  // The slot offered belongs to S: only this call's PreProcessStringExpression may have it.
  std::unique_ptr<TPreparedExpression>* slot = std::exchange(FPreparedSlot, nullptr);
  DepthGuard depth(*this);
  ExpressionScratch& scratch = ScratchAtDepth();
  scratch.work.clear();
  scratch.work.append(S);
  {
    SlotGuard offered(*this, slot);
    PreProcessStringExpression(scratch.work);
  }
  ReadExpressionText(scratch.work, Result);
}

void TSimpleScriptLanguageEngine::ReadExpressionText(const std::string& AText, std::string& AResult) {
  AResult.clear();
  if (IsWholeNumber(AText))
    AppendChecked(AResult, AText);
  else
    ReadParts(AText, ScratchAtDepth(), AResult);
}

bool TSimpleScriptLanguageEngine::EvaluatePrepared(TPreparedExpression&, std::string&) {
  return false;
}

void TSimpleScriptLanguageEngine::ReadParts(const std::string& Text, ExpressionScratch& Scratch,
                                            std::string& Result) {
  // A text is read as parts joined by "+": a quoted part is itself without its
  // quotes, a bare part is the value of the name it spells.
  //
  // The two commonest shapes skip the general reading: a bare name (an
  // operand) and one double-quoted text (a command's answer).
  const size_t special = FindSpecial(Text, 0);
  if (special == std::string::npos) {
    if (!Text.empty()) {
      ResolveValue(Text, Result);
      if (Result.size() > FLimits.MaxValueLength) ThrowValueTooLong();
    }
    return;
  }
  if (Text.size() >= 2 && Text.front() == '"' && Text.back() == '"' &&
      FindSpecial(Text, 1) == Text.size() - 1) {
    AppendChecked(Result, std::string_view(Text).substr(1, Text.size() - 2));
    return;
  }
  ScanParts(Text, Scratch.part, [&](bool literal, std::string_view part) {
    if (literal) {
      AppendChecked(Result, part);
    } else {
      ResolveValue(part, Scratch.value);
      AppendChecked(Result, Scratch.value);
    }
  });
}

// ---- Numbers and comparisons ----

double TSimpleScriptLanguageEngine::Double_expression(std::string_view S) {
  if (!S.empty()) {
    // A text that begins with a letter reads as -1 at its first character.
    const unsigned char first = static_cast<unsigned char>(S[0]);
    if (first >= 65 && first <= 122) return -1;
    // Plain digits, the usual operand, read without the general path.
    if (S.size() <= 15) {
      int64_t v = 0;
      size_t i = 0;
      while (i < S.size() && IsDigit(S[i])) v = v * 10 + (S[i++] - '0');
      if (i == S.size()) return static_cast<double>(v);
    }
  }
  return DoubleOfParts(S);
}

double TSimpleScriptLanguageEngine::DoubleOfParts(std::string_view S) {
  double sum = 0;
  std::string number;
  auto add = [&] {
    double v;
    if (tarvex::common::TryParseDouble(number, v))
      sum += v;
    else
      sum = -1;
    number.clear();
  };
  for (char c : S) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '+') {
      add();
    } else if (c == '-' || c == '.' || IsDigit(c)) {
      number += c;
    } else if (u >= 65 && u <= 122) {
      return -1;
    }
  }
  if (!number.empty()) add();
  return sum;
}

int32_t TSimpleScriptLanguageEngine::IntNumber_expression(std::string_view S) {
  const double v = std::trunc(Double_expression(S));
  // Out-of-range values stop at the ends of the range instead of wrapping.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

double TSimpleScriptLanguageEngine::EvalLeftSide(const std::string& S) {
  return Double_expression(S);
}
double TSimpleScriptLanguageEngine::EvalRightSide(const std::string& S) {
  return Double_expression(S);
}

bool TSimpleScriptLanguageEngine::CompareOperands(const std::string& Left, const std::string& Op,
                                                  const std::string& Right) {
  const double a = EvalLeftSide(Left);
  const double b = EvalRightSide(Right);
  int order;
  if (a + b >= 0) {
    order = a < b ? -1 : (a > b ? 1 : 0);
  } else {
    const int c = Left.compare(Right);
    order = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (Op.empty()) return false;
  const bool orEqual = Op.size() > 1 && Op[1] == '=';
  switch (Op[0]) {
    case '<':
      return orEqual ? order <= 0 : order < 0;
    case '=':
      return order == 0;
    case '>':
      return orEqual ? order >= 0 : order > 0;
    default:
      return false;
  }
}

bool TSimpleScriptLanguageEngine::Evaluate(int Start_Param) {
  std::string left = String_Expression(tokens->GetArg(Start_Param));
  std::string right = String_Expression(tokens->GetArg(Start_Param + 2));
  return CompareOperands(left, tokens->GetArg(Start_Param + 1), right);
}

// ---- Built-in functions ----

bool TSimpleScriptLanguageEngine::PreProcessIsFixed(std::string_view S) {
  return S.find('(') == std::string_view::npos;
}

bool TSimpleScriptLanguageEngine::PreProcessIsBuiltIn(std::string_view) {
  return false;
}

bool TSimpleScriptLanguageEngine::BuiltInsAreFixed(std::string_view S) {
  // COPY(, POS( and LEN( read values, SYSDATE( the clock; CHR( only its text.
  return !S.starts_with("COPY(") && !S.starts_with("POS(") && !S.starts_with("LEN(") &&
         S.find("SYSDATE(") == std::string_view::npos;
}

void TSimpleScriptLanguageEngine::PreProcessStringExpression(std::string& S) {
  // The engine keeps nothing for an expression: what it would keep it keeps itself.
  TakePreparedSlot();
  // Every built-in is written with its parenthesis.
  if (S.find('(') == std::string::npos) return;
  if (S.starts_with("COPY(")) ApplyCopy(S);
  if (S.find("CHR(") != std::string::npos) ApplyChr(S);
  if (S.starts_with("POS(")) ApplyPos(S);
  if (S.starts_with("LEN(")) ApplyLen(S);
  if (S.find("SYSDATE(") != std::string::npos) ApplySysDate(S);
}

void TSimpleScriptLanguageEngine::ApplyCopy(std::string& S) {
  std::string args = S.substr(5, 255);
  if (!args.empty()) args.pop_back();
  const std::vector<std::string> parts = SplitArguments(args, 3);
  const std::string source = String_Expression(parts[0]);
  const int32_t from = IntNumber_expression(parts.size() > 1 ? parts[1] : std::string());
  const int32_t len = IntNumber_expression(parts.size() > 2 ? parts[2] : std::string());
  if (from == 0 || len == 0 || parts.size() != 3) {
    S = args;
    return;
  }
  // As the platform's Copy: a start before the first character starts at it.
  const size_t start = from < 1 ? 0 : static_cast<size_t>(from - 1);
  const std::string piece = (len < 0 || start >= source.size()) ? std::string() : source.substr(start, len);
  S = "\"" + piece + "\"";
}

void TSimpleScriptLanguageEngine::ApplyChr(std::string& S) {
  std::string& out = FChrScratch;
  out.clear();
  size_t pos = 0;
  for (;;) {
    const size_t at = S.find("CHR(", pos);
    if (at == std::string::npos) break;
    const size_t close = S.find(')', at + 4);
    // Without a closing parenthesis the text stays as it is.
    if (close == std::string::npos) break;
    out.append(S, pos, at - pos);
    int32_t code;
    out += '"';
    if (tarvex::common::TryParseInt32(std::string_view(S).substr(at + 4, close - at - 4), code) &&
        code >= 0 && code <= 255)
      out += static_cast<char>(code);
    out += '"';
    pos = close + 1;
  }
  if (pos == 0) return;
  out.append(S, pos, std::string::npos);
  S.swap(out);
}

void TSimpleScriptLanguageEngine::ApplyPos(std::string& S) {
  std::string args = S.substr(4, 255);
  if (!args.empty()) args.pop_back();
  const std::vector<std::string> parts = SplitArguments(args, 2);
  const std::string needle = String_Expression(parts[0]);
  const std::string haystack = String_Expression(parts.size() > 1 ? parts[1] : std::string());
  const size_t at = needle.empty() ? std::string::npos : haystack.find(needle);
  S = std::to_string(at == std::string::npos ? 0 : at + 1);
}

void TSimpleScriptLanguageEngine::ApplyLen(std::string& S) {
  const std::string_view inner =
      S.size() > 5 ? std::string_view(S).substr(4, S.size() - 5) : std::string_view();
  std::string value;
  String_Expression(inner, value);
  S = std::to_string(value.size());
}

void TSimpleScriptLanguageEngine::ApplySysDate(std::string& S) {
  const size_t at = S.find("SYSDATE(");
  const size_t close = S.find(')', at + 8);
  if (close == std::string::npos) return;
  std::string format = tarvex::common::RemoveQuotes(std::string_view(S).substr(at + 8, close - at - 8));
  if (format.empty()) format = "mm/dd/yyyy";
  try {
    const std::string text = FormatScriptDate(format, tarvex::common::Now());
    S.replace(at, close - at + 1, "\"" + text + "\"");
  } catch (const std::exception& e) {
    // Not raised: the run ends after the current line.
    RecordRunError(ExceptionClassName(e), e.what());
    tarvex::common::LogException(e, "ScriptLanguageEngine.Execute: line #" + std::to_string(FReportLine));
  }
}

}  // namespace tarvex::script

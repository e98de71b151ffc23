#include "rest/read_plan.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>

#include "common/exception.h"
#include "common/logging.h"
#include "common/run_cancellation.h"
#include "common/text.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/tarvex_v8_data_access_object.h"
#include "rest/rest_script_processor.h"
#include "script/script_language_common.h"
#include "script/tokenizer.h"
#include "script/v8_output_commands.h"

namespace tarvex::rest {

namespace {

using script::EScriptLimitException;
using script::EScriptingPassthroughException;

// Reads the lines of a script in order, each taken when it has the form asked for.
class TLineReader {
 public:
  explicit TLineReader(const std::vector<std::string>& ALines) : FLines(ALines) {}

  bool AtEnd() const { return FNext >= FLines.size(); }
  // The number (from 1) of the line taken last.
  int32_t Number() const { return static_cast<int32_t>(FNext); }
  bool NextIs(std::string_view AExact, size_t AAhead = 0) const {
    return FNext + AAhead < FLines.size() && FLines[FNext + AAhead] == AExact;
  }
  bool Take(std::string_view AExact) {
    if (!NextIs(AExact)) return false;
    ++FNext;
    return true;
  }
  // The next line when it begins with APrefix and ends with ASuffix; what
  // stands between them goes to AMiddle.
  const std::string* TakeFramed(std::string_view APrefix, std::string_view ASuffix,
                                std::string* AMiddle = nullptr) {
    if (AtEnd()) return nullptr;
    const std::string& line = FLines[FNext];
    if (line.size() < APrefix.size() + ASuffix.size() || !line.starts_with(APrefix) || !line.ends_with(ASuffix))
      return nullptr;
    if (AMiddle) *AMiddle = line.substr(APrefix.size(), line.size() - APrefix.size() - ASuffix.size());
    ++FNext;
    return &line;
  }

 private:
  const std::vector<std::string>& FLines;
  size_t FNext = 0;
};

// A literal whose reading is its own text: it holds nothing the tokenizer,
// the expression reader, the command dispatcher or the unescaping of the
// response would change.
bool IsPlainLiteral(std::string_view AText) {
  return AText.find_first_of("\"'\\+(") == std::string_view::npos;
}

// The expression of a "SET RESPONSEBODY = ..." line as the engine splits it,
// when it is RESPONSEBODY followed by the parts given, literals standing for
// plain texts: RESPONSEBODY+"A"+FIELDS+"B" gives A and B.
bool ReadBodyAppend(const std::string& ALine, bool AWithFields, std::string& ABefore, std::string& AAfter) {
  std::vector<std::string> tokens;
  if (script::SplitTokens(ALine, script::TTokenizer::kMaxTokens - 1, tokens)) return false;
  if (tokens.size() != 4 || tokens[0] != "SET" || tokens[1] != "RESPONSEBODY" || tokens[2] != "=") return false;
  std::string_view expression = tokens[3];
  constexpr std::string_view kHead = "RESPONSEBODY+\"";
  if (!expression.starts_with(kHead) || !expression.ends_with("\"")) return false;
  expression = expression.substr(kHead.size(), expression.size() - kHead.size() - 1);
  if (AWithFields) {
    constexpr std::string_view kFields = "\"+FIELDS+\"";
    const size_t at = expression.find(kFields);
    if (at == std::string_view::npos) return false;
    ABefore = expression.substr(0, at);
    AAfter = expression.substr(at + kFields.size());
  } else {
    ABefore = expression;
    AAfter.clear();
  }
  return IsPlainLiteral(ABefore) && IsPlainLiteral(AAfter);
}

bool ReadCount(std::string_view AText, int64_t& ACount) {
  return common::TryParseInt64(AText, ACount) && ACount > 0;
}

// UnescapeQuotes without its trimming: the host trims the whole body once.
std::string WithoutQuoteEscapes(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i)
    if (!(AText[i] == '\\' && i + 1 < AText.size() && (AText[i + 1] == '"' || AText[i + 1] == '\'')))
      out += AText[i];
  return out;
}

// The characters a text grows by as a command's answer holds it (QuoteAnswer):
// a backslash before each double quote, and before each single quote that
// follows a backslash.
size_t QuoteEscapes(std::string_view AText) {
  size_t escapes = 0;
  for (size_t i = 0; i < AText.size(); ++i)
    if (AText[i] == '"' || (AText[i] == '\'' && i > 0 && AText[i - 1] == '\\')) ++escapes;
  return escapes;
}

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What Open and Locate answer when they succeed.
const std::string kSucceeded = "SUCCESS";

}  // namespace

// ---- What the plans share ----

std::vector<std::string> TScriptPlan::ScriptLines(std::string_view AScript) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < AScript.size()) {
    size_t end = pos;
    while (end < AScript.size() && AScript[end] != '\r' && AScript[end] != '\n') ++end;
    lines.push_back(common::Trim(AScript.substr(pos, end - pos)));
    pos = end;
    if (pos < AScript.size()) {
      const bool cr = AScript[pos] == '\r';
      ++pos;
      if (cr && pos < AScript.size()) ++pos;
    }
  }
  return lines;
}

bool TScriptPlan::Serves(const TRESTScriptProcessor& AProcessor) {
  return !script::ScriptDebugLogged() && !AProcessor.BeforeProcessLine() && !AProcessor.AfterProcessLine() &&
         !AProcessor.OnDebugMessage();
}

void TScriptPlan::Run(TRESTScriptProcessor& AProcessor) {
  FStatements = 0;
  FTicks = 0;
  FRunStart = NowMilliseconds();
  AProcessor.Initialize();
  AProcessor.Form_Error = 0;
  AProcessor.ClearError();
  auto place = [&] {
    return std::string(AProcessor.ClassName()) + ".Execute: line #" + std::to_string(AProcessor.ReportLine());
  };
  try {
    RunPlan(AProcessor);
  } catch (const EScriptingPassthroughException& e) {
    Discard();
    AProcessor.RecordRunError(e.ClassName(), e.what());
    common::LogException(e, place());
    throw;
  } catch (const common::ERunCancelled& e) {
    // A cancelled run has no normal end, as in the script.
    Discard();
    AProcessor.RecordRunError(e.ClassName(), e.what());
    common::LogMsg(0, AProcessor.ErrorMessage(), common::kLogInfo, place());
    throw;
  } catch (const std::exception& e) {
    Discard();
    AProcessor.RecordRunError(common::ExceptionClassName(e), e.what());
    common::LogException(e, place());
  } catch (...) {
    Discard();
    AProcessor.RecordRunError("Exception", "unknown failure");
    common::LogError(AProcessor.ErrorMessage(), place());
  }
}

void TScriptPlan::RunLine(TRESTScriptProcessor& AProcessor, const std::string& AText, int32_t ANumber) {
  AProcessor.SetReportLine(ANumber);
  AProcessor.RunLine(AText);
}

void TScriptPlan::CountStatements(TRESTScriptProcessor& AProcessor, int64_t ACount) {
  // A stopping server cancels the run here, between two records, as the script between two lines.
  common::CheckRunCancelled();
  const script::TScriptLimits& limits = AProcessor.Limits();
  FStatements += ACount;
  if (FStatements > limits.MaxStatements)
    throw EScriptLimitException("Script exceeded its limit of " + std::to_string(limits.MaxStatements) +
                                " statements");
  // Reading the clock on every turn would cost more than a record.
  if ((++FTicks & 63) == 0 && NowMilliseconds() - FRunStart > limits.MaxRunTime.count())
    throw EScriptLimitException("Script exceeded its run time limit of " +
                                std::to_string(limits.MaxRunTime.count()) + " ms");
}

// ---- Compiling ----

std::unique_ptr<TReadPlan> TReadPlan::Compile(std::string_view AScript) {
  return KeptPlanCopy<TReadPlan>(AScript, &TReadPlan::CompileScript);
}

std::unique_ptr<TReadPlan> TReadPlan::CompileScript(std::string_view AScript) {
  const std::vector<std::string> lines = ScriptLines(AScript);
  TLineReader in(lines);
  std::unique_ptr<TReadPlan> plan(new TReadPlan());
  auto keep = [&](std::vector<TLine>& AInto, const std::string& ALine) {
    AInto.push_back({ALine, in.Number()});
  };
  auto take = [&](std::vector<TLine>& AInto, std::string_view AExact) {
    if (!in.Take(AExact)) return false;
    keep(AInto, std::string(AExact));
    return true;
  };
  auto takeFramed = [&](std::vector<TLine>& AInto, std::string_view APrefix, std::string_view ASuffix) {
    const std::string* line = in.TakeFramed(APrefix, ASuffix);
    if (line) keep(AInto, *line);
    return line != nullptr;
  };

  // The object: created (no parent first), cleared, filtered, its columns included, opened.
  if (!takeFramed(plan->FPrologue, "SET BOHandle = CreateBO( ", " )")) return nullptr;
  if (!take(plan->FPrologue, "SET rstat = ClearIncluded( BOHandle )")) return nullptr;
  while (takeFramed(plan->FPrologue, "SET rstat = SetFilter( BOHandle, ", " )")) {
  }
  if (!takeFramed(plan->FPrologue, "SET rstat = IncludeWithAlias( BOHandle, ", ")")) return nullptr;
  if (!take(plan->FOpen, "SET rstat = Open( BOHandle )")) return nullptr;
  if (!in.Take("IF rstat = \"SUCCESS\" THEN")) return nullptr;

  // The collection header; a JSON read marks its first record, a CSV read ends its header line.
  if (!takeFramed(plan->FHeader, "SET RESPONSEBODY = \"", "\"")) return nullptr;
  const bool json = in.Take("SET first = \"TRUE\"");
  take(plan->FHeader, "SET RESPONSEBODY = RESPONSEBODY + FIELDS + CHR(13) + CHR(10)");

  // The lines of one record: the comma between JSON records, the record's
  // text in its format, and the text around it.
  auto recordLines = [&] {
    if (json) {
      if (!in.Take("IF first = \"TRUE\" THEN") || !in.Take("SET first = \"FALSE\"") || !in.Take("ELSE") ||
          !in.Take("SET RESPONSEBODY = RESPONSEBODY + \",\"") || !in.Take("ENDIF"))
        return false;
      plan->FCommaBetween = true;
    }
    std::string format;
    if (!in.TakeFramed("SET FIELDS = GetIncludedAttributesXMLWithIDs( BOHandle, \"", "\" )", &format))
      return false;
    if (format != "XML" && format != "JSON" && format != "CSV") return false;
    plan->FHandle = "BOHandle";
    plan->FFormat = format;
    plan->FRecordLine = in.Number();
    if (in.Take("SET RESPONSEBODY = RESPONSEBODY + FIELDS + CHR(13) + CHR(10)")) {
      plan->FRecordSuffix = "\r\n";
      return true;
    }
    const std::string* append = in.TakeFramed("SET RESPONSEBODY = RESPONSEBODY + \"", "\"");
    return append && ReadBodyAppend(*append, true, plan->FRecordPrefix, plan->FRecordSuffix);
  };

  if (takeFramed(plan->FLocate, "SET rstat = Locate( BOHandle, ", " )")) {
    plan->FWalk = TWalk::Located;
    if (!in.Take("IF rstat = \"SUCCESS\" THEN") || !recordLines() || !in.Take("ENDIF")) return nullptr;
  } else {
    if (!in.Take("SET rstat = EOF( BOHandle )") || !in.Take("SET rowcnt = 1")) return nullptr;
    if (in.NextIs("WHILE rstat = \"FALSE\" DO") && in.NextIs("SET rstat = Next( BOHandle )", 1)) {
      // The walk to the record numbered start.
      const int32_t first = in.Number() + 1;
      std::string start;
      if (!in.Take("WHILE rstat = \"FALSE\" DO") || !in.Take("SET rstat = Next( BOHandle )") ||
          !in.Take("SET rstat = EOF( BOHandle )") || !in.Take("IF rstat = \"FALSE\" THEN") ||
          !in.Take("SET rowcnt = IncValue( rowcnt )") || !in.TakeFramed("IF rowcnt = ", " THEN", &start) ||
          !ReadCount(start, plan->FStart) || !in.Take("SET rstat = \"TRUE\"") || !in.Take("ENDIF") ||
          !in.Take("ENDIF") || !in.Take("ENDWHILE"))
        return nullptr;
      plan->FSkipLoopLines = in.Number() - first + 1;
      if (!in.Take("SET rstat = EOF( BOHandle )") || !in.Take("SET rowcnt = 1")) return nullptr;
    }
    const int32_t first = in.Number() + 1;
    if (!in.Take("WHILE rstat = \"FALSE\" DO") || !recordLines() || !in.Take("SET rstat = Next( BOHandle )") ||
        !in.Take("SET rstat = EOF( BOHandle )") || !in.Take("SET rowcnt = IncValue( rowcnt )"))
      return nullptr;
    std::string end;
    if (in.TakeFramed("IF rowcnt = ", " THEN", &end)) {
      int64_t endRow = 0;
      if (!ReadCount(end, endRow) || endRow < 2 || !in.Take("SET rstat = \"TRUE\"") || !in.Take("ENDIF"))
        return nullptr;
      plan->FLimit = endRow - 1;
    }
    if (!in.Take("ENDWHILE")) return nullptr;
    plan->FRecordLoopLines = in.Number() - first + 1;
  }
  if (json != plan->FCommaBetween) return nullptr;

  // The collection footer; the answer when the object did not open.
  const std::string* footer = in.TakeFramed("SET RESPONSEBODY = RESPONSEBODY + \"", "\"");
  std::string unused;
  if (!footer || !ReadBodyAppend(*footer, false, plan->FFooter, unused)) return nullptr;
  if (!in.Take("ELSE")) return nullptr;
  if (!take(plan->FOpenFailed, "SET errmsg = \"Unable to open BO.  Open status = \" + rstat")) return nullptr;
  if (!in.Take("ENDIF")) return nullptr;

  // The object closed; a failure answered 400.
  if (!take(plan->FEpilogue, "SET rstat = ClearIncluded( BOHandle )") ||
      !take(plan->FEpilogue, "SET rstat = Close( BOHandle )") ||
      !take(plan->FEpilogue, "SET rstat = ClearIncluded( BOHandle )"))
    return nullptr;
  if (!in.Take("IF errmsg = \"\" THEN") || !in.Take("ELSE") ||
      !take(plan->FFailureAnswer, "SET RESPONSECODE = \"400\"") ||
      !take(plan->FFailureAnswer, "SET RESPONSEBODY = errmsg") || !in.Take("ENDIF") || !in.AtEnd())
    return nullptr;
  plan->FScriptLines = in.Number();
  return plan;
}

// ---- Running ----

void TReadPlan::RunPlan(TRESTScriptProcessor& AProcessor) {
  FBody.reset();
  // Every line of the script is read once on the way through; the loops add theirs on each turn.
  CountStatements(AProcessor, FScriptLines);
  RunLines(AProcessor, FPrologue);
  ExpectRecords(AProcessor);
  RunLines(AProcessor, FOpen);
  const bool opened = AProcessor.CompareOperands(AProcessor.ScriptVars().Value("RSTAT"), "=", kSucceeded);
  if (opened) {
    RunLines(AProcessor, FHeader);
    RunRecords(AProcessor);
  } else {
    RunLines(AProcessor, FOpenFailed);
  }
  RunLines(AProcessor, FEpilogue);
  // IF errmsg = "" compares as the engine compares.
  if (!AProcessor.CompareOperands(AProcessor.ScriptVars().Value("ERRMSG"), "=", "")) {
    FBody.reset();
    RunLines(AProcessor, FFailureAnswer);
  }
}

void TReadPlan::ExpectRecords(TRESTScriptProcessor& AProcessor) {
  // A page's records, the ones skipped to reach its start and the step that finds its end.
  if (FWalk != TWalk::All || FLimit <= 0) return;
  auto* dao = dynamic_cast<tarvex::dataaccess::TTarvexV8DataAccessObject*>(AProcessor.ResolveHandle(FHandle));
  if (!dao) return;
  const int64_t records = std::min<int64_t>(FStart + FLimit + 1, std::numeric_limits<int32_t>::max());
  dao->ExpectRecords(static_cast<int32_t>(records));
}

void TReadPlan::RunLines(TRESTScriptProcessor& AProcessor, const std::vector<TLine>& ALines) {
  for (const TLine& line : ALines) RunLine(AProcessor, line.Text, line.Number);
}

void TReadPlan::RunRecords(TRESTScriptProcessor& AProcessor) {
  using TDAO = tarvex::dataaccess::TTarvexAbstractDataAccessObject;
  // The header as the script's lines wrote it.
  const std::string header = AProcessor.ScriptVars().Value("RESPONSEBODY");
  std::string body = WithoutQuoteEscapes(header);
  FEscapedLength = header.size();

  TDAO* dao = AProcessor.ResolveHandle(FHandle);
  // The commands of the loop, as the script runs them on the object: EOF of
  // no object answers INVALIDHANDLE, which ends a walk as TRUE does.
  auto atEnd = [&] { return !dao || dao->Eof(); };
  auto next = [&] {
    if (!dao) return;
    dao->ClearError();
    // On a closed object NEXT answers its failure and moves nothing.
    if (dao->DataObjectState().Contains(tarvex::dataaccess::TDataObjectState::dosActive)) dao->Next();
  };
  script::TRecordWriter* writer = nullptr;
  if (dao) {
    // GetIncludedAttributesXMLWithIDs writes the included columns under the
    // handle's alias list; without one each record is the empty text.
    if (const std::vector<std::string>* aliases = AProcessor.FindAliases(FHandle))
      writer = &AProcessor.RecordWriter(*aliases, dao, FFormat, true, dao->Columns());
  }
  bool first = true;
  // The body takes its share of the memory of script values, as the script's RESPONSEBODY does.
  script::TMemoryShare share(script::ScriptValueBudget());
  size_t shared = 0;
  // The body as the script holds it is longer by the escapes of the quotes in
  // the records' texts (QuoteAnswer); they are counted once the body comes
  // near its limit, from where they were counted last.
  size_t counted = body.size();
  const size_t otherVariables = AProcessor.ScriptVars().TotalLength() - header.size();
  auto checkLength = [&] {
    const script::TScriptLimits& limits = AProcessor.Limits();
    if (FEscapedLength + (body.size() - counted) > limits.MaxValueLength) {
      FEscapedLength += QuoteEscapes(std::string_view(body).substr(counted));
      counted = body.size();
    }
    if (FEscapedLength > limits.MaxValueLength)
      throw EScriptLimitException("Value exceeds the limit of " + std::to_string(limits.MaxValueLength) +
                                  " characters");
    if (otherVariables + FEscapedLength > limits.MaxTotalValueLength)
      throw EScriptLimitException("Script variables exceed the limit of " +
                                  std::to_string(limits.MaxTotalValueLength) + " characters");
    // A quarter more each time keeps this off the records' path.
    if (body.capacity() > shared) {
      shared = body.capacity() + body.capacity() / 4;
      script::GrowScriptShare(share, shared);
    }
  };
  auto record = [&] {
    AProcessor.SetReportLine(FRecordLine);
    const size_t start = body.size();
    if (FCommaBetween && !first) body += ',';
    first = false;
    body += FRecordPrefix;
    if (writer) writer->Write(body);
    body += FRecordSuffix;
    FEscapedLength += body.size() - start;
    checkLength();
  };

  if (FWalk == TWalk::Located) {
    RunLines(AProcessor, FLocate);
    if (AProcessor.CompareOperands(AProcessor.ScriptVars().Value("RSTAT"), "=", kSucceeded)) record();
  } else {
    bool end = atEnd();
    int64_t row = 1;
    if (FStart > 0) {
      // To the record numbered start of the filtered records.
      while (!end) {
        CountStatements(AProcessor, FSkipLoopLines);
        next();
        end = atEnd();
        if (!end && ++row == FStart) break;
      }
      end = atEnd();
      row = 1;
    }
    while (!end) {
      CountStatements(AProcessor, FRecordLoopLines);
      record();
      next();
      end = atEnd();
      ++row;
      if (FLimit > 0 && row == FLimit + 1) end = true;
    }
  }
  body += FFooter;
  FEscapedLength += FFooter.size();
  checkLength();
  // The host trims the body; most bodies begin and end with a character it keeps.
  auto trimmed = [](char c) { return common::Trim(std::string_view(&c, 1)).empty(); };
  if (!body.empty() && (trimmed(body.front()) || trimmed(body.back()))) body = common::Trim(body);
  FBody = std::move(body);
}

}  // namespace tarvex::rest

#include "rest/write_plan.h"

#include <algorithm>

#include "common/exception.h"
#include "common/text.h"
#include "rest/rest_script_processor.h"
#include "script/parser.h"
#include "script/script_engine.h"
#include "script/script_exceptions.h"
#include "script/tokenizer.h"

namespace tarvex::rest {

namespace {

using script::skip_status;

bool IsName(std::string_view AText) {
  if (AText.empty() || (AText[0] >= '0' && AText[0] <= '9')) return false;
  return std::all_of(AText.begin(), AText.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A word in double quotes: letters, digits and underscores, which every
// reading of the script leaves as they are. AWord receives it.
bool IsQuotedWord(std::string_view AText, std::string& AWord) {
  if (AText.size() < 2 || AText.front() != '"' || AText.back() != '"') return false;
  const std::string_view word = AText.substr(1, AText.size() - 2);
  if (!word.empty() && !IsName(word) && !std::all_of(word.begin(), word.end(), [](char c) {
        return (c >= '0' && c <= '9');
      }))
    return false;
  AWord = word;
  return true;
}

// A column name that the reading of a command's parameters takes as it stands.
bool IsPlainColumn(std::string_view AText) {
  return !AText.empty() && AText.find_first_of("\"'\\+(),=<>") == std::string_view::npos;
}

// The statements that open or close a block: no plan runs them but IF, ELSE and ENDIF.
bool OpensOrClosesBlock(const std::string& AKeyword) {
  static constexpr std::string_view kKeywords[] = {"WHILE",     "ENDWHILE", "SELECT", "ENDSELECT", "CASE",
                                                   "ENDCASE",   "PROCEDURE", "RETURN", "DO",       "QUIT",
                                                   "IF",        "ELSE",      "ENDIF"};
  return std::find(std::begin(kKeywords), std::end(kKeywords), AKeyword) != std::end(kKeywords);
}

}  // namespace

std::unique_ptr<TWritePlan> TWritePlan::Compile(std::string_view AScript) {
  return KeptPlanCopy<TWritePlan>(AScript, &TWritePlan::CompileScript);
}

std::unique_ptr<TWritePlan> TWritePlan::CompileScript(std::string_view AScript) {
  std::unique_ptr<TWritePlan> plan(new TWritePlan());
  const std::vector<std::string> lines = ScriptLines(AScript);
  plan->FLines.reserve(lines.size());
  size_t depth = 0;
  std::vector<std::string> tokens;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i];
    TLine line{TKind::Interpret, static_cast<int32_t>(i + 1), {}, {}, {}, {}, {}, {}};
    if (text.empty()) {
      line.Kind = TKind::Empty;
      plan->FLines.push_back(std::move(line));
      continue;
    }
    // A line the interpreter splits with a quote left open fails even where it is passed over.
    if (script::SplitTokens(text, script::TTokenizer::kMaxTokens - 1, tokens) || tokens.empty()) return nullptr;
    const std::string& keyword = tokens[0];
    if (keyword == "IF") {
      if (tokens.size() != 5 || !IsName(tokens[1]) || tokens[2] != "=" || tokens[4] != "THEN" ||
          !IsQuotedWord(tokens[3], line.Word))
        return nullptr;
      line.Kind = TKind::If;
      line.Variable = tokens[1];
      plan->FDepth = std::max(plan->FDepth, ++depth);
      // The interpreter refuses blocks nested deeper than it keeps.
      if (depth >= static_cast<size_t>(script::TSimpleScriptLanguageEngine::kMaxBlocks)) return nullptr;
    } else if (keyword == "ELSE" || keyword == "ENDIF") {
      if (tokens.size() != 1) return nullptr;
      line.Kind = keyword == "ELSE" ? TKind::Else : TKind::EndIf;
      if (line.Kind == TKind::EndIf && depth > 0) --depth;
    } else if (keyword == "SET") {
      line.Kind = TKind::Interpret;
      line.Text = text;
      std::string word;
      if (tokens.size() == 4 && IsName(tokens[1]) && tokens[2] == "=") {
        const std::string& expression = tokens[3];
        constexpr std::string_view kSetValue = "SetValue(";
        if (IsQuotedWord(expression, word)) {
          line.Kind = TKind::SetWord;
          line.Word = word;
        } else if (expression.starts_with(kSetValue) && expression.ends_with(")")) {
          // SetValue( handle, "column", host-set variable ): the column set to the body's value.
          const std::string_view args =
              std::string_view(expression).substr(kSetValue.size(), expression.size() - kSetValue.size() - 1);
          std::vector<bool> quoted;
          std::vector<std::string> params;
          try {
            params = script::ParseScriptParams(args, -1, "SetValue", &quoted);
          } catch (const std::exception&) {
            params.clear();
          }
          if (params.size() == 3 && quoted.size() == 3 && !quoted[0] && quoted[1] && !quoted[2] &&
              IsName(params[0]) && IsPlainColumn(params[1]) && IsName(params[2])) {
            line.Kind = TKind::SetValue;
            line.Text = expression;
          }
        }
        if (line.Kind != TKind::Interpret) line.Variable = common::UpperCase(tokens[1]);
      }
    } else if (OpensOrClosesBlock(keyword)) {
      return nullptr;
    } else {
      // Any other first word is a command the interpreter reads as a statement of its own.
      return nullptr;
    }
    plan->FLines.push_back(std::move(line));
  }
  return plan;
}

void TWritePlan::RunPlan(TRESTScriptProcessor& AProcessor) {
  // The blocks as the interpreter keeps them: the outermost runs, and an
  // ELSE outside every block switches it (see Process_ElseIf).
  std::vector<skip_status> blocks;
  blocks.reserve(FDepth + 1);
  blocks.push_back(skip_status::PROCESS);
  std::string left;
  for (const TLine& line : FLines) {
    AProcessor.SetReportLine(line.Number);
    CountStatements(AProcessor, 1);
    const bool runs = blocks.back() == skip_status::PROCESS;
    switch (line.Kind) {
      case TKind::Empty:
        break;
      case TKind::If: {
        skip_status status = skip_status::SKIP;
        if (runs) {
          AProcessor.ResolveValue(line.Variable, left);
          status = AProcessor.CompareOperands(left, "=", line.Word) ? skip_status::PROCESS : skip_status::IGNORE;
        }
        blocks.push_back(status);
        break;
      }
      case TKind::Else:
        if (blocks.back() == skip_status::IGNORE)
          blocks.back() = skip_status::PROCESS;
        else if (blocks.back() == skip_status::PROCESS)
          blocks.back() = skip_status::IGNORE;
        break;
      case TKind::EndIf:
        if (blocks.size() > 1) blocks.pop_back();
        break;
      case TKind::SetWord:
        if (runs) Store(AProcessor, line.Variable, line.Word);
        break;
      case TKind::SetValue:
        if (runs) SetValue(AProcessor, line);
        break;
      case TKind::Interpret:
        if (runs) RunLine(AProcessor, line.Text, line.Number);
        break;
    }
  }
}

void TWritePlan::SetValue(TRESTScriptProcessor& AProcessor, const TLine& ALine) {
  // The expression as the interpreter evaluates it: the command run, its answer read.
  std::string value;
  AProcessor.String_Expression(ALine.Text, value);
  Store(AProcessor, ALine.Variable, std::move(value));
}

void TWritePlan::Store(TRESTScriptProcessor& AProcessor, const std::string& AVariable, std::string AValue) {
  const size_t limit = AProcessor.Limits().MaxTotalValueLength;
  if (!AProcessor.ScriptVars().Store(AVariable, AValue, limit))
    throw script::EScriptLimitException("Script variables exceed the limit of " + std::to_string(limit) +
                                        " characters");
}

}  // namespace tarvex::rest

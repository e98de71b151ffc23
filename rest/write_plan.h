#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rest/read_plan.h"

namespace tarvex::rest {

// A write script (POST and PUT of a record, TAbstractRESTBO::BuildCreateScript
// and BuildUpdateScript, of a resource of its own or of a document's rows)
// compiled for its runs. Its lines are run in order with the interpreter's
// blocks, each counted and numbered as the interpreter counts them, so that
// a run of the plan does what a run of the script does. The plan takes on
// itself what it can do without the interpreter reading a line: the IF, ELSE
// and ENDIF lines, a variable set to a fixed word and the value of each
// column set into the object (SetValue of a body value); every other line
// (open, insert, post, the answer) runs through the processor's interpreter
// as it stands.
//
// A plan holds no request text: the body's values reach it, as they reach
// the script, in the host-set variables. The records of one body are written
// by the same script, so one plan serves them all.
//
// A script of any other shape compiles to no plan and is interpreted.
class TWritePlan : public TScriptPlan {
 public:
  // The plan of AScript; nullptr when it holds a line the plan cannot run.
  // The last few compiled are kept, and a plan is copied from them.
  static std::unique_ptr<TWritePlan> Compile(std::string_view AScript);

 private:
  template <class Plan>
  friend std::unique_ptr<Plan> KeptPlanCopy(std::string_view, std::unique_ptr<Plan> (*)(std::string_view));
  TWritePlan() = default;
  TWritePlan(const TWritePlan&) = default;
  static std::unique_ptr<TWritePlan> CompileScript(std::string_view AScript);

  enum class TKind {
    Interpret,  // run through the interpreter
    Empty,      // counted, nothing to run
    If,         // IF <variable> = "<word>" THEN
    Else,
    EndIf,
    SetWord,    // SET <variable> = "<word>"
    SetValue,   // SET <variable> = SetValue( <handle>, "<column>", <host-set variable> )
  };
  struct TLine {
    TKind Kind;
    int32_t Number;
    std::string Text;       // Interpret: the line
    std::string Variable;   // If, SetWord, SetValue: the variable, upper-cased
    std::string Word;       // If, SetWord: the word
    std::string Handle;     // SetValue: the handle as written
    std::string Column;     // SetValue: the column
    std::string ValueName;  // SetValue: the host-set variable
  };

  void RunPlan(TRESTScriptProcessor& AProcessor) override;
  // The SetValue command, its answer stored as SET stores it.
  void SetValue(TRESTScriptProcessor& AProcessor, const TLine& ALine);
  void Store(TRESTScriptProcessor& AProcessor, const std::string& AVariable, std::string AValue);

  std::vector<TLine> FLines;
  // The deepest nesting of IF blocks.
  size_t FDepth = 0;
};

}  // namespace tarvex::rest

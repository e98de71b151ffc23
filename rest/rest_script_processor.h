#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/exception.h"
#include "script/v8_script_language.h"

namespace tarvex::rest {

class TReadPlan;
class TScriptPlan;
class TWritePlan;

// A REST filter on a column the resource does not have.
TARVEX_EXCEPTION(EUnknownFilterColumn, common::EScriptingPassthroughException);
// A REST filter that the object could not set.
TARVEX_EXCEPTION(EFilterNotSet, common::EScriptingPassthroughException);

// Why a REST filter on AColumn cannot select records of ADAO, or "" when it
// can: a child object's records are also selected by the columns of its
// parent document, and any object's by a subsidiary column (see
// IsSubsidiaryColumn). Both REST APIs refuse such a filter with this text.
std::string UnknownFilterColumnProblem(dataaccess::TTarvexAbstractDataAccessObject& ADAO, const std::string& AColumn);

// The Retail Pro 8 processor of the REST scripts. The business objects hand
// every request text to the script as a variable that the host sets (see
// TScriptValue), so that no request text is ever read as script. LOCATE
// already takes an unquoted variable name as that variable's value; here
// SETVALUE and SETFILTER do the same for the host-set variables, and only
// for them, so the value reaches the record exactly as the request sent it.
//
// A read script may come with its plan (TReadPlan), a write script with its
// own (TWritePlan), which then runs in place of the interpreter.
class TRESTScriptProcessor : public script::TTarvexV8ScrLang {
 public:
  explicit TRESTScriptProcessor(tarvex::dataaccess::TRdaDBWrapper* AAdapter);
  ~TRESTScriptProcessor() override;

  const char* ClassName() const override { return "TRESTScriptProcessor"; }

  // The plan of the script set, made by TReadPlan::Compile from the same text.
  void SetReadPlan(std::unique_ptr<TReadPlan> APlan);
  bool HasReadPlan() const { return FReadPlan != nullptr; }
  // The plan of the write script set, made by TWritePlan::Compile from the
  // same text; the records of one body share it.
  void SetWritePlan(std::shared_ptr<TWritePlan> APlan);
  // Runs the plan when there is one that may run, else interprets the script.
  void Execute(bool Reset_All_Values) override;
  // The response body as the host sends it: what the plan wrote, or
  // RESPONSEBODY with the escapes of its quotes taken away. Taken once.
  std::string TakeResponseText();
  // Whether the last Execute ran the plan.
  bool RanPlan() const { return FPlanRan; }

 protected:
  // The text of the host-set variable that an unquoted parameter names.
  std::optional<std::string> ResolveValueParam(const std::string& AParam, bool AQuoted) override;
  // A filter on a column the object does not have would pass every record:
  // it ends the run with EUnknownFilterColumn (400). A child object's records
  // are also selected by the columns of its parent document, and any object
  // by a subsidiary column (see IsSubsidiaryColumn).
  void CheckFilterColumn(TDAO& ADAO, const std::string& AColumn) override;
  // A filter that is not set would let records through that it should keep
  // out: it ends the run with EFilterNotSet (400).
  std::string FilterNotSet(const std::string& AColumn, std::string AAnswer) override;

 private:
  // The plans run the lines they do not run themselves through this processor.
  friend class TScriptPlan;
  friend class TReadPlan;
  friend class TWritePlan;
  // Runs one line of the script as a run of it does.
  void RunLine(const std::string& ALine);

  std::unique_ptr<TReadPlan> FReadPlan;
  std::shared_ptr<TWritePlan> FWritePlan;
  bool FPlanRan = false;
};

}  // namespace tarvex::rest

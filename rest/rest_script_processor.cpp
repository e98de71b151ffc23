/*
 * Runs a REST script either through the interpreter or through a read or write plan set
 * beforehand, and hands the host the response body of whichever ran. Execute takes the
 * connection's request lock and runs the plan through the adapter's Host, between the same
 * PreExecute and PostExecute a script run has. TakeResponseText reads the plan's body only when
 * that plan ran. The processor also reads unquoted host-set variable names as their texts, and
 * turns filters on unknown columns or filters that cannot be set into pass-through exceptions.
 */
#include "rest/rest_script_processor.h"

#include "common/ks_common.h"
#include "common/text.h"
#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/rda_db_wrapper.h"
#include "rest/abstract_rest_bo.h"
#include "rest/read_plan.h"
#include "rest/script_values.h"
#include "rest/write_plan.h"

namespace tarvex::rest {

TRESTScriptProcessor::TRESTScriptProcessor(tarvex::dataaccess::TRdaDBWrapper* AAdapter)
    : script::TTarvexV8ScrLang(AAdapter) {}

TRESTScriptProcessor::~TRESTScriptProcessor() = default;

void TRESTScriptProcessor::SetReadPlan(std::unique_ptr<TReadPlan> APlan) {
  FReadPlan = std::move(APlan);
}

void TRESTScriptProcessor::SetWritePlan(std::shared_ptr<TWritePlan> APlan) {
  FWritePlan = std::move(APlan);
}

void TRESTScriptProcessor::Execute(bool Reset_All_Values) {
  FPlanRan = false;
  // The read plan is taken when both are set. With neither, or with no adapter, no open script, or
  // tracing or logging that Serves refuses, the script is interpreted.
  TScriptPlan* plan = FReadPlan ? static_cast<TScriptPlan*>(FReadPlan.get()) : FWritePlan.get();
  if (!plan || !Adapter() || !ScriptIsOpen() || !TScriptPlan::Serves(*this)) {
    TTarvexV8ScrLang::Execute(Reset_All_Values);
    return;
  }
  // As the script would run: one request on the connection, on its thread.
  std::unique_lock<std::recursive_mutex> request = Adapter()->LockRequest();
  FPlanRan = true;
  Adapter()->Host([&] {
    PreExecute(Reset_All_Values);
    plan->Run(*this);
    PostExecute(Reset_All_Values);
  });
}

std::string TRESTScriptProcessor::TakeResponseText() {
  // A plan that ran but wrote no body, and any interpreted run, answer RESPONSEBODY.
  if (FPlanRan && FReadPlan && FReadPlan->Body()) return FReadPlan->TakeBody();
  return common::UnescapeQuotes(ScriptVars().Value("RESPONSEBODY"));
}

void TRESTScriptProcessor::RunLine(const std::string& ALine) {
  SetCommand(ALine);
  ProcessCommand();
}

std::optional<std::string> TRESTScriptProcessor::ResolveValueParam(const std::string& AParam, bool AQuoted) {
  // Quoted parameters and names that are not FILTERVALUEn or BODYVALUEn keep the interpreter's own
  // reading (nullopt).
  if (AQuoted || !IsScriptValueName(AParam)) return std::nullopt;
  std::string value;
  if (!ResolveUserVar(common::UpperCase(AParam), value)) return std::nullopt;
  return value;
}

std::string UnknownFilterColumnProblem(dataaccess::TTarvexAbstractDataAccessObject& ADAO, const std::string& AColumn) {
  if (IsSubsidiaryColumn(AColumn) || ADAO.IsFilterColumn(AColumn)) return "";
  if (auto* parent = ADAO.Parent(); parent && parent->IsFilterColumn(AColumn)) return "";
  return "Invalid request: the filter column \"" + AColumn + "\" is not a column of the resource";
}

void TRESTScriptProcessor::CheckFilterColumn(TDAO& ADAO, const std::string& AColumn) {
  if (std::string problem = UnknownFilterColumnProblem(ADAO, AColumn); !problem.empty())
    throw EUnknownFilterColumn(problem);
}

std::string TRESTScriptProcessor::FilterNotSet(const std::string& AColumn, std::string AAnswer) {
  throw EFilterNotSet("Invalid request: the filter on \"" + AColumn + "\" cannot be set (" + AAnswer + ")");
}

}  // namespace tarvex::rest

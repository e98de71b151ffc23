#include "rest/rest_script_processor.h"

#include "common/text.h"
#include "dataaccess/abstract_data_access_object.h"
#include "rest/abstract_rest_bo.h"
#include "rest/script_values.h"

namespace tarvex::rest {

std::optional<std::string> TRESTScriptProcessor::ResolveValueParam(const std::string& AParam, bool AQuoted) {
  if (AQuoted || !IsScriptValueName(AParam)) return std::nullopt;
  std::string value;
  if (!ResolveUserVar(common::UpperCase(AParam), value)) return std::nullopt;
  return value;
}

void TRESTScriptProcessor::CheckFilterColumn(TDAO& ADAO, const std::string& AColumn) {
  if (IsSubsidiaryColumn(AColumn) || ADAO.IsFilterColumn(AColumn)) return;
  if (TDAO* parent = ADAO.Parent(); parent && parent->IsFilterColumn(AColumn)) return;
  throw EUnknownFilterColumn("Invalid request: the filter column \"" + AColumn +
                             "\" is not a column of the resource");
}

}  // namespace tarvex::rest

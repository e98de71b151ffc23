#include "rest/rest_script_processor.h"

#include "common/text.h"
#include "rest/script_values.h"

namespace tarvex::rest {

std::optional<std::string> TRESTScriptProcessor::ResolveValueParam(const std::string& AParam, bool AQuoted) {
  if (AQuoted || !IsScriptValueName(AParam)) return std::nullopt;
  std::string value;
  if (!ResolveUserVar(common::UpperCase(AParam), value)) return std::nullopt;
  return value;
}

}  // namespace tarvex::rest

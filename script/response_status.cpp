/*
 * Turns a script's RESPONSECODE text into an HTTP status and builds the error body used for a
 * rejected code.
 */
#include "script/response_status.h"

#include "common/text.h"

namespace tarvex::script {

std::optional<int32_t> ScriptResponseStatus(const std::string& ACode) {
  int64_t status = 200;
  // For example, "abc" answers 200 and "404" gives 404, while "600" or "199" give nullopt.
  if (!common::TryParseInt64(ACode, status)) return 200;
  if (status < kLowestScriptStatus || status > kHighestScriptStatus) return std::nullopt;
  return static_cast<int32_t>(status);
}

std::string InvalidResponseCodeText(const std::string& ACode) {
  return "The script set an invalid response code: \"" + ACode + "\" (a response code is a number from " +
         std::to_string(kLowestScriptStatus) + " to " + std::to_string(kHighestScriptStatus) + ")";
}

}  // namespace tarvex::script

#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvex::script {

// The HTTP status a script's RESPONSECODE asks for. A text that is no whole
// number answers 200, as it always has; a number outside 200 to 599 is no
// status an answer with a body may carry (1xx would make the client wait for
// another answer, 0 or 1000 are none) and gives nullopt: the host then
// answers 500 with InvalidResponseCodeText.
inline constexpr int32_t kLowestScriptStatus = 200;
inline constexpr int32_t kHighestScriptStatus = 599;
std::optional<int32_t> ScriptResponseStatus(const std::string& ACode);
// The body of the 500 that answers a RESPONSECODE outside that range.
std::string InvalidResponseCodeText(const std::string& ACode);

}  // namespace tarvex::script

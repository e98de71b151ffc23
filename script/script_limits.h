#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarvex::script {

// Bounds on one run of a script. Scripts come from devices and requests, so a
// loop that never ends, a value that doubles each turn or a call nested without
// end must stop as a script error instead of taking the server with it. The
// defaults sit far above what the scripts of devices and REST requests need.
struct TScriptLimits {
  // Lines handed to statement processing in one run.
  int32_t MaxStatements = 50'000'000;
  // Wall-clock time of one run.
  std::chrono::milliseconds MaxRunTime{std::chrono::minutes(5)};
  // Characters in one value (a variable, or an expression's result).
  size_t MaxValueLength = 64u << 20;
  // Characters in all variables together, names included.
  size_t MaxTotalValueLength = 256u << 20;
  // Expressions evaluated inside one another, as built-ins and commands do with
  // their arguments.
  int MaxExpressionDepth = 64;
};

// The limits a new engine starts with; hosts set them once from their settings.
TScriptLimits DefaultScriptLimits();
void SetDefaultScriptLimits(const TScriptLimits& Limits);

}  // namespace tarvex::script

#include "script/script_limits.h"

#include <mutex>

namespace tarvex::script {
namespace {
std::mutex gLimitsLock;
TScriptLimits gDefaultLimits;
}  // namespace

TScriptLimits DefaultScriptLimits() {
  std::lock_guard lock(gLimitsLock);
  return gDefaultLimits;
}

void SetDefaultScriptLimits(const TScriptLimits& Limits) {
  std::lock_guard lock(gLimitsLock);
  gDefaultLimits = Limits;
}

}  // namespace tarvex::script

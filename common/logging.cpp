// Placeholder until the background writer arrives: keeps the level, drops entries.
#include "common/logging.h"

#include <atomic>

namespace tarvex::common {
namespace {
std::atomic<int> gLevel{0};
std::atomic<bool> gEnabled{false};
}  // namespace

void StartLogger(const std::string&, bool) {}
void LogMsg(int, const std::string&, const std::string&, const std::string&) {}
void LogEnter(int, const std::string&) {}
void LogExit(int, const std::string&) {}
void LogDebug(const std::string&, const std::string&) {}
void LogException(const std::exception&, const std::string&) {}
void LogError(const std::string&, const std::string&) {}
void SetLogLevel(int level) { gLevel = level; }
int GetLogLevel() { return gLevel; }
void SetLoggingEnabled(bool enabled) { gEnabled = enabled; }
bool GetLoggingEnabled() { return gEnabled; }
void ReadLogSwitches() {}

}  // namespace tarvex::common

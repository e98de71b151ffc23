#pragma once

#include <exception>
#include <string>

namespace tarvex::common {

// The type column of a log line: always 9 characters.
inline constexpr const char* kLogInfo = " INFO    ";
inline constexpr const char* kLogWarning = " WARNING ";
inline constexpr const char* kLogError = " ERROR   ";
inline constexpr const char* kLogDebug = " DEBUG   ";
inline constexpr const char* kLogEnter = " >> ENTER";
inline constexpr const char* kLogExit = " << EXIT ";

// The free logging procedures: they forward to the one process-wide logger and
// do nothing while it does not exist. None of them ever throws.
void StartLogger(const std::string& moduleName, bool includeTime);
void LogMsg(int level, const std::string& msg, const std::string& type, const std::string& area);
void LogEnter(int level, const std::string& area);
void LogExit(int level, const std::string& area);
void LogDebug(const std::string& msg, const std::string& method);
void LogException(const std::exception& e, const std::string& method);
void LogError(const std::string& msg, const std::string& method);
void SetLogLevel(int level);
int GetLogLevel();
void SetLoggingEnabled(bool enabled);
bool GetLoggingEnabled();
void ReadLogSwitches();

}  // namespace tarvex::common

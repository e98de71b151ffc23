#pragma once

#include <chrono>
#include <cstdint>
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
// Reads -loglevel and -logmachine; runs once by itself before main().
void ReadLogSwitches();

// Waits until every entry logged before the call is in the file; false when a
// write failed or no logger runs. For the shut-down and for tests.
bool FlushLog();
// As FlushLog, waiting at most ATimeout (a stop that must end in time).
bool FlushLog(std::chrono::milliseconds ATimeout);
// Log entries dropped so far because the queue was full (LogQueueLimit).
uint64_t LogEntriesDropped();
// Writes what is still queued and ends the writer; later entries are dropped.
// The server's shut-down calls it; a normal exit runs it as well.
void StopLogger();

// Process-wide settings the logger takes when it starts.
// The log folder: "logs/" until set; StartLogger makes that one absolute
// (the program folder + "logs/").
void SetLogFolder(const std::string& folder);
std::string GetLogFolder();
// The first part of each log file name ("Tarvex"); empty until set.
void SetLogFilePrefix(const std::string& prefix);
std::string GetLogFilePrefix();
// The bytes of entries the writer may have queued (16 MiB); beyond them the
// least important entries are dropped (see TLogThread).
void SetLogQueueLimit(int64_t bytes);
int64_t GetLogQueueLimit();
// Log files kept by the clean-up (30).
void SetLogFilesToKeep(int count);
int GetLogFilesToKeep();
// Adds the machine description to the log header; set by -logmachine.
void SetLogMachineInfo(bool enabled);
bool GetLogMachineInfo();

}  // namespace tarvex::common

/*
 * Keeps the one process-wide TKSLogger behind an atomic pointer and forwards each free logging
 * call to it, doing nothing while that pointer is null. The level and the enabled flag are stored
 * in atomics whether or not a logger exists, and StartLogger hands the stored values to the logger
 * it creates before publishing it. Folder and prefix sit in a mutex-guarded struct; the queue
 * limit, files to keep and machine-info flag are plain atomics. The command-line switches are read
 * during static initialization.
 */
#include "common/logging.h"

#include "common/command_line.h"
#include "common/log_logger.h"
#include "common/text.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tarvex::common {
namespace {

// Kept before the logger exists; a logger made later starts with them.
std::atomic<int> gKeptLevel{0};
std::atomic<bool> gKeptEnabled{false};
std::atomic<bool> gLogMachineInfo{false};
// Only stored and returned here; no running logger is told when it changes.
std::atomic<int> gLogFilesToKeep{30};
// Kept even after it is passed to a running logger, so GetLogQueueLimit returns the last value
// set.
std::atomic<int64_t> gLogQueueLimit{kDefaultLogQueueLimit};
// Stored with release in StartLogger and read with acquire in Logger, so a thread that sees the
// pointer also sees the settings applied before the store.
std::atomic<TKSLogger*> gLogger{nullptr};

// Strings cannot be atomics, so one mutex guards both, and the getters return copies taken under
// it.
struct TextSettings {
  std::mutex lock;
  std::string folder = "logs/";
  std::string prefix;
};

// A function-local static is built on its first call, so it exists whichever static initializer
// reaches it first.
TextSettings& Texts() {
  static TextSettings texts;
  return texts;
}

std::mutex& StartLock() {
  static std::mutex lock;
  return lock;
}

TKSLogger* Logger() {
  return gLogger.load(std::memory_order_acquire);
}

// The switches are read as the library is loaded, before main() runs.
[[maybe_unused]] const bool kSwitchesRead = (ReadLogSwitches(), true);

}  // namespace

// The lock makes two concurrent first calls create one logger; every later call returns at once.
void StartLogger(const std::string& moduleName, bool includeTime) {
  std::lock_guard guard(StartLock());
  if (Logger()) return;
  // Never freed: threads may log until the very end of the process. At exit
  // StopLogger writes what is queued and ends the writer.
  auto* logger = new TKSLogger(moduleName, includeTime);
  // Level and enabled are set before the pointer is published, so no log call reaches a logger
  // that still has its defaults.
  logger->SetLogLevel(gKeptLevel.load());
  logger->SetLoggingEnabled(gKeptEnabled.load());
  logger->StartLogging();
  gLogger.store(logger, std::memory_order_release);
  // Only the call that created the logger gets this far, so StopLogger is registered once.
  std::atexit(StopLogger);
}

void LogMsg(int level, const std::string& msg, const std::string& type, const std::string& area) {
  if (auto* l = Logger()) l->log(level, msg, type, area);
}

void LogEnter(int level, const std::string& area) {
  if (auto* l = Logger()) l->logenter(level, area);
}

void LogExit(int level, const std::string& area) {
  if (auto* l = Logger()) l->logexit(level, area);
}

void LogDebug(const std::string& msg, const std::string& method) {
  if (auto* l = Logger()) l->dbg(msg, method);
}

void LogException(const std::exception& e, const std::string& method) {
  if (auto* l = Logger()) l->exc(e, method);
}

void LogError(const std::string& msg, const std::string& method) {
  if (auto* l = Logger()) l->err(msg, method);
}

// Stored as well as passed on, so a logger started later begins with it.
void SetLogLevel(int level) {
  gKeptLevel.store(level);
  if (auto* l = Logger()) l->SetLogLevel(level);
}

// Once a logger exists its own level wins over the stored one.
int GetLogLevel() {
  auto* l = Logger();
  return l ? l->LogLevel() : gKeptLevel.load();
}

void SetLoggingEnabled(bool enabled) {
  gKeptEnabled.store(enabled);
  if (auto* l = Logger()) l->SetLoggingEnabled(enabled);
}

bool GetLoggingEnabled() {
  auto* l = Logger();
  return l ? l->LoggingEnabled() : gKeptEnabled.load();
}

// A blank or missing switch changes nothing. For -loglevel a value of 3 sets level 3 and enables
// logging; 0 sets level 0 and disables it; a value that is no number keeps the current level.
void ReadLogSwitches() {
  std::string value;
  GetSwitchValue("loglevel", "-/", true, value);
  value = Trim(value);
  if (!value.empty()) {
    int level = StrToIntDef(value, GetLogLevel());
    SetLogLevel(level);
    SetLoggingEnabled(level != 0);
  }
  GetSwitchValue("logmachine", "-/", true, value);
  value = Trim(value);
  if (!value.empty()) {
    char c = value[0];
    // Only the first character counts: "yes", "True" and "1" turn it on, anything else such as "0"
    // or "no" turns it off.
    SetLogMachineInfo(c == '1' || c == 'T' || c == 't' || c == 'Y' || c == 'y');
    SetLoggingEnabled(GetLogLevel() != 0);
  }
}

uint64_t LogEntriesDropped() {
  auto* l = Logger();
  return l ? l->DroppedCount() : 0;
}

bool FlushLog() {
  auto* l = Logger();
  // False as well when no logger exists.
  return l && l->Flush();
}

bool FlushLog(std::chrono::milliseconds ATimeout) {
  auto* l = Logger();
  return l && l->Flush(ATimeout);
}

// The logger stays allocated and published, so log calls made after it still reach a valid object.
void StopLogger() {
  if (auto* l = Logger()) l->EndLogging();
}

void SetLogFolder(const std::string& folder) {
  auto& t = Texts();
  std::lock_guard guard(t.lock);
  t.folder = folder;
}

std::string GetLogFolder() {
  auto& t = Texts();
  std::lock_guard guard(t.lock);
  return t.folder;
}

void SetLogFilePrefix(const std::string& prefix) {
  auto& t = Texts();
  std::lock_guard guard(t.lock);
  t.prefix = prefix;
}

std::string GetLogFilePrefix() {
  auto& t = Texts();
  std::lock_guard guard(t.lock);
  return t.prefix;
}

void SetLogQueueLimit(int64_t bytes) {
  gLogQueueLimit.store(bytes);
  if (auto* l = Logger()) l->SetQueueLimit(bytes);
}

int64_t GetLogQueueLimit() {
  return gLogQueueLimit.load();
}

void SetLogFilesToKeep(int count) {
  gLogFilesToKeep.store(count);
}
int GetLogFilesToKeep() {
  return gLogFilesToKeep.load();
}
void SetLogMachineInfo(bool enabled) {
  gLogMachineInfo.store(enabled);
}
bool GetLogMachineInfo() {
  return gLogMachineInfo.load();
}

}  // namespace tarvex::common

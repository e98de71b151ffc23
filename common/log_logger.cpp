#include "common/log_logger.h"

#include "common/app_folders.h"
#include "common/exception.h"
#include "common/log_header.h"
#include "common/logging.h"

#include <filesystem>
#include <system_error>

namespace tarvex::common {

namespace {
constexpr size_t kAreaWidth = 50;
}  // namespace

TKSLogger::TKSLogger(std::string moduleName, bool includeTime)
    : FModuleName(std::move(moduleName)), FIncludeTime(includeTime) {}

TKSLogger::~TKSLogger() {
  EndLogging();
}

void TKSLogger::SetClock(TLogClock clock) {
  std::lock_guard guard(FStartLock);
  if (!FLogThread) FClock = std::move(clock);
}

void TKSLogger::log(int level, const std::string& msg, const std::string& type, const std::string& area) {
  if (FLogLevel.load(std::memory_order_relaxed) < level || !FActive.load(std::memory_order_acquire)) return;
  try {
    std::string text;
    text.reserve(type.size() + kAreaWidth + 3 + msg.size());
    text += type;
    text += '|';
    text.append(area, 0, kAreaWidth);
    if (area.size() < kAreaWidth) text.append(kAreaWidth - area.size(), ' ');
    text += "| ";
    text += msg;
    FLogThread->Enqueue(std::move(text), level);
  } catch (...) {
    // Logging never raises into its caller.
  }
}

void TKSLogger::logenter(int level, const std::string& area) {
  log(level, "BEGIN", kLogEnter, area);
}

void TKSLogger::logexit(int level, const std::string& area) {
  log(level, "END", kLogExit, area);
}

void TKSLogger::logvalue(int level, const std::string& valueName, const std::string& value, int dots,
                         const std::string& type, const std::string& area) {
  std::string text = valueName;
  if (dots > 0 && text.size() < static_cast<size_t>(dots))
    text.append(static_cast<size_t>(dots) - text.size(), '.');
  log(level, text + value, type, area);
}

void TKSLogger::dbg(const std::string& msg, const std::string& method) {
  if (LoggingEnabled()) log(9, msg, kLogDebug, method);
}

void TKSLogger::exc(const std::exception& e, const std::string& method) {
  try {
    std::string text = ExceptionClassName(e);
    if (!method.empty()) text += " in " + method + ": " + e.what();
    log(0, text, kLogError, "");
  } catch (...) {
  }
}

void TKSLogger::err(const std::string& msg, const std::string& method) {
  log(0, msg, kLogError, method);
}

void TKSLogger::StartLogging() {
  std::lock_guard guard(FStartLock);
  if (FLogThread) return;
  try {
    std::string folder = GetLogFolder();
    if (folder == "logs/") {
      folder = LogsDir();
      SetLogFolder(folder);
    }
    std::error_code ignored;  // a folder that cannot be made shows as failed writes
    std::filesystem::create_directories(folder, ignored);
    FLogOutput = std::make_unique<TLogOutput>(FModuleName, FIncludeTime, folder, GetLogFilePrefix(), FClock);
    FLogThread = std::make_unique<TLogThread>(*FLogOutput, folder, FModuleName, GetLogFilesToKeep(), FClock);
    FLogThread->SetQueueLimit(GetLogQueueLimit());
    FLogThread->Start();
    FActive.store(true, std::memory_order_release);
    for (const std::string& line : LogHeaderLines(GetLogMachineInfo())) log(0, line, kLogInfo, "");
    // A failure from before the logger ran would otherwise never reach the log.
    std::string folderError = AppFoldersError();
    if (!folderError.empty()) err(folderError, "InitAppFolders");
  } catch (...) {
  }
}

void TKSLogger::EndLogging() {
  FActive.store(false, std::memory_order_release);
  std::lock_guard guard(FStartLock);
  if (FLogThread) FLogThread->Terminate();
}

uint64_t TKSLogger::DroppedCount() const {
  std::lock_guard guard(FStartLock);
  return FLogThread ? FLogThread->DroppedCount() : 0;
}

bool TKSLogger::Flush() {
  return Flush(std::chrono::milliseconds::max());
}

bool TKSLogger::Flush(std::chrono::milliseconds ATimeout) {
  TLogThread* thread;
  {
    std::lock_guard guard(FStartLock);
    thread = FLogThread.get();
  }
  return thread && thread->Flush(ATimeout);
}

void TKSLogger::SetQueueLimit(int64_t bytes) {
  std::lock_guard guard(FStartLock);
  if (FLogThread) FLogThread->SetQueueLimit(bytes);
}

std::string TKSLogger::FileName(TDateTime when) const {
  return FLogOutput ? FLogOutput->FileName(when) : std::string();
}

}  // namespace tarvex::common

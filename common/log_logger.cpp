/*
 * Formats log entries on the calling thread and hands each to a writer thread that owns the file
 * output. StartLogging builds the output and the writer under a lock and only then marks the
 * logger active. log drops entries while the logger is inactive, and EndLogging clears the active
 * flag before stopping the writer.
 */
#include "common/log_logger.h"

#include "common/app_folders.h"
#include "common/exception.h"
#include "common/log_header.h"
#include "common/logging.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarvex::common {

namespace {
// Areas are cut or padded to this width so that messages line up: "Main" is followed by 46 spaces.
constexpr size_t kAreaWidth = 50;

bool IsControl(unsigned char AByte) {
  // Tab is left as it is because it cannot break a line; DEL (0x7f) counts as a control character.
  return (AByte < 0x20 && AByte != '\t') || AByte == 0x7f;
}

// Appends the text with its control characters escaped.
void AppendEscaped(std::string& AOut, std::string_view AText) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : AText) {
    const auto byte = static_cast<unsigned char>(c);
    if (!IsControl(byte)) {
      AOut += c;
    } else if (c == '\r') {
      AOut += "\\r";
    } else if (c == '\n') {
      AOut += "\\n";
    } else {
      AOut += "\\x";
      AOut += kHex[byte >> 4];
      AOut += kHex[byte & 0xf];
    }
  }
}
}  // namespace

std::string EscapeLogText(std::string_view AText) {
  std::string text;
  text.reserve(AText.size());
  AppendEscaped(text, AText);
  return text;
}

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
    // One entry is one line: a line break a text from outside brings (a user
    // name, a path, a body) must not let it write lines of its own.
    const bool plain = std::none_of(msg.begin(), msg.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); }) &&
                       std::none_of(area.begin(), area.end(), [](char c) { return IsControl(static_cast<unsigned char>(c)); });
    std::string escapedArea;
    // The plain case avoids copying the area. Escaping happens before the cut to kAreaWidth, so
    // the width counts escaped characters.
    const std::string& shownArea = plain ? area : (escapedArea = EscapeLogText(area));
    std::string text;
    // The 3 extra bytes are the "|" after the type and the "| " before the message.
    text.reserve(type.size() + kAreaWidth + 3 + msg.size());
    text += type;
    text += '|';
    text.append(shownArea, 0, kAreaWidth);
    if (shownArea.size() < kAreaWidth) text.append(kAreaWidth - shownArea.size(), ' ');
    text += "| ";
    if (plain)
      text += msg;
    else
      AppendEscaped(text, msg);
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
  // With dots 8, "Count" becomes "Count..." before the value; a name already that long is not cut.
  if (dots > 0 && text.size() < static_cast<size_t>(dots))
    text.append(static_cast<size_t>(dots) - text.size(), '.');
  log(level, text + value, type, area);
}

void TKSLogger::dbg(const std::string& msg, const std::string& method) {
  // The log level must also be at least 9, which log checks.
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
  // A second call does nothing, even after EndLogging, so the writer is never replaced.
  if (FLogThread) return;
  try {
    std::string folder = GetLogFolder();
    if (folder == "logs/") {
      folder = LogsDir();
      // The resolved folder is stored back through SetLogFolder so that later readers of the
      // setting get the same path.
      SetLogFolder(folder);
    }
    std::error_code ignored;  // a folder that cannot be made shows as failed writes
    std::filesystem::create_directories(folder, ignored);
    FLogOutput = std::make_unique<TLogOutput>(FModuleName, FIncludeTime, folder, GetLogFilePrefix(), FClock);
    // The output is built first because the writer is given a reference to it; both get the clock
    // as SetClock left it.
    FLogThread = std::make_unique<TLogThread>(*FLogOutput, folder, FModuleName, GetLogFilesToKeep(), FClock);
    FLogThread->SetQueueLimit(GetLogQueueLimit());
    FLogThread->Start();
    // The flag is set only once the writer runs, so the header lines below are the first entries
    // accepted; set any earlier, log could reach a null writer.
    FActive.store(true, std::memory_order_release);
    for (const std::string& line : LogHeaderLines(GetLogMachineInfo())) log(0, line, kLogInfo, "");
    // A failure from before the logger ran would otherwise never reach the log.
    std::string folderError = AppFoldersError();
    if (!folderError.empty()) err(folderError, "InitAppFolders");
  } catch (...) {
  }
}

void TKSLogger::EndLogging() {
  // The flag is cleared before taking the lock, so log calls stop queueing at once even while
  // another thread holds the lock.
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
    // The pointer is taken under the lock and the wait runs outside it, so SetQueueLimit and
    // DroppedCount need not wait for the flush.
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

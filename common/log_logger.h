#pragma once

#include "common/log_output.h"
#include "common/log_thread.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvex::common {

// The text with each control character but the tab written as an escape (CR
// as "\r", LF as "\n", any other as "\x" and two hex digits): the logger
// writes every message and area so, so that one entry stays one line.
std::string EscapeLogText(std::string_view AText);

// The logger: formats entries on the caller's thread and hands them to its
// writer thread. The process-wide one is made by StartLogger (logging.h); tests
// make their own.
class TKSLogger {
 public:
  TKSLogger(std::string moduleName, bool includeTime);
  // Ends logging (what is queued is written first) and waits for the writer.
  ~TKSLogger();
  TKSLogger(const TKSLogger&) = delete;
  TKSLogger& operator=(const TKSLogger&) = delete;

  // Replaces the clock of the time stamps and file names; before StartLogging.
  void SetClock(TLogClock clock);

  // Queues AType|area|" "msg when LogLevel >= level, their control characters
  // escaped (EscapeLogText); never throws.
  void log(int level, const std::string& msg, const std::string& type, const std::string& area);
  void logenter(int level, const std::string& area);
  void logexit(int level, const std::string& area);
  // valueName padded with "." to dots characters, then value.
  void logvalue(int level, const std::string& valueName, const std::string& value, int dots,
                const std::string& type, const std::string& area);
  // Debug entries need LoggingEnabled and level 9.
  void dbg(const std::string& msg, const std::string& method);
  // "<class> in <method>: <message>", or the class name alone without a method.
  void exc(const std::exception& e, const std::string& method);
  void err(const std::string& msg, const std::string& method);

  // Makes the log folder, starts the writer and queues the header; once only.
  void StartLogging();
  // Stops taking entries, writes what is still queued and ends the writer.
  void EndLogging();
  // Waits until what was logged before the call is written; false when a
  // write failed meanwhile or no writer runs to write it.
  bool Flush();
  bool Flush(std::chrono::milliseconds ATimeout);
  // The bytes the writer's queue may hold; see TLogThread.
  void SetQueueLimit(int64_t bytes);
  // Entries dropped so far for want of queue room; 0 before logging starts.
  uint64_t DroppedCount() const;

  int LogLevel() const { return FLogLevel.load(std::memory_order_relaxed); }
  void SetLogLevel(int level) { FLogLevel.store(level, std::memory_order_relaxed); }
  bool LoggingEnabled() const { return FLoggingEnabled.load(std::memory_order_relaxed); }
  void SetLoggingEnabled(bool enabled) { FLoggingEnabled.store(enabled, std::memory_order_relaxed); }
  // The file the writer appends to at the given time.
  std::string FileName(TDateTime when) const;

 private:
  std::string FModuleName;
  bool FIncludeTime;
  TLogClock FClock;
  std::atomic<int> FLogLevel{0};
  std::atomic<bool> FLoggingEnabled{false};
  std::atomic<bool> FActive{false};
  mutable std::mutex FStartLock;
  std::unique_ptr<TLogOutput> FLogOutput;
  std::unique_ptr<TLogThread> FLogThread;
};

}  // namespace tarvex::common

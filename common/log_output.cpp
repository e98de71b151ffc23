/*
 * Owns the log file's descriptor and writes lines to it. OpenLog names the file from the clock at
 * the moment it opens, so a batch begun after midnight goes to the new day's file. WriteLine
 * resumes partial writes through the overridable WriteBytes, and CloseLog resets the descriptor.
 */
#include "common/log_output.h"

#include "common/date_time.h"
#include "common/non_visual_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarvex::common {

TLogOutput::TLogOutput(std::string moduleName, bool includeTime, std::string folder, std::string prefix,
                       TLogClock clock)
    : FModuleName(std::move(moduleName)),
      FIncludeTime(includeTime),
      FFolder(std::move(folder)),
      FPrefix(std::move(prefix)),
      FClock(clock ? std::move(clock) : TLogClock(Now)) {}

TLogOutput::~TLogOutput() {
  CloseLog();
}

std::string TLogOutput::FileName(TDateTime opened) const {
  std::string name = FPrefix + "_" + FormatDateTime("yyyymmdd", opened);
  if (FIncludeTime) name += "_" + FormatDateTime("hhnnsszzz", opened);
  return BuildPath({FFolder, name + ".log"});
}

TDateTime TLogOutput::Time() const {
  return FClock();
}

bool TLogOutput::OpenLog() {
  CloseLog();
  // O_APPEND puts each write at the file's end, and O_CLOEXEC keeps the descriptor out of programs
  // started by exec.
  FFile = ::open(FileName(Time()).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  return FFile >= 0;
}

bool TLogOutput::WriteMsg(const std::string& msg) {
  size_t written = 0;
  return WriteLine(msg + "\r\n", written);
}

bool TLogOutput::WriteLine(const std::string& line, size_t& written) {
  if (FFile < 0) return false;
  while (written < line.size()) {
    const ssize_t n = WriteBytes(line.data() + written, line.size() - written);
    // An interrupted write is retried. A zero return counts as failure, so the loop cannot spin
    // forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

ssize_t TLogOutput::WriteBytes(const char* data, size_t size) {
  return ::write(FFile, data, size);
}

void TLogOutput::CloseLog() {
  if (FFile >= 0) ::close(FFile);
  FFile = -1;
}

}  // namespace tarvex::common

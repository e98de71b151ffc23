#pragma once

#include "common/variant.h"

#include <sys/types.h>

#include <functional>
#include <string>

namespace tarvex::common {

// The clock of the log writer; tests replace it to cross midnight.
using TLogClock = std::function<TDateTime()>;

// The day's log file: folder + prefix + "_yyyymmdd[_hhnnsszzz].log", opened for
// one batch of lines and closed after it.
class TLogOutput {
 public:
  TLogOutput(std::string moduleName, bool includeTime, std::string folder, std::string prefix,
             TLogClock clock = nullptr);
  virtual ~TLogOutput();
  TLogOutput(const TLogOutput&) = delete;
  TLogOutput& operator=(const TLogOutput&) = delete;

  // Opens (appending) or creates the file named for the current time.
  bool OpenLog();
  // Writes msg and CR LF; false when the line could not be written whole.
  bool WriteMsg(const std::string& msg);
  // Writes the part of line (already ended by CR LF) from written on and moves
  // written past what reached the file, so that after a failure only the rest
  // is written again; true when the whole line is in the file.
  bool WriteLine(const std::string& line, size_t& written);
  void CloseLog();

  std::string FileName(TDateTime opened) const;
  TDateTime Time() const;

 protected:
  // One write to the open file; what write(2) returns.
  virtual ssize_t WriteBytes(const char* data, size_t size);

 private:
  std::string FModuleName;
  bool FIncludeTime;
  std::string FFolder;
  std::string FPrefix;
  TLogClock FClock;
  int FFile = -1;
};

}  // namespace tarvex::common

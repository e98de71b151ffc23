#pragma once

// A recording about to be made: the files the recorder writes, the environment
// a program is started with to be recorded, and the test's own marks in the
// same order as the operations.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "op_log_format.h"

namespace tarvex::powercut {

class TRecording {
 public:
  // A recording into ALog (and its .data and .shared files), of the operations
  // under AFolders but for those under ASkipped.
  TRecording(std::string ALog, std::vector<std::string> AFolders, std::vector<std::string> ASkipped = {});
  ~TRecording();
  TRecording(const TRecording&) = delete;
  TRecording& operator=(const TRecording&) = delete;

  // The variables that make a program started with them record: the
  // recorder preloaded (after the sanitizer's runtime when this process has
  // one: see PreloadList) and the recording's files and folders.
  std::vector<std::pair<std::string, std::string>> Environment(const std::string& ARecorder) const;

  // A line of the test's own, numbered among the operations; its number.
  uint64_t Mark(const std::string& AText);
  // The number the next operation will have.
  uint64_t Now();

  const std::string& Log() const { return FLog; }

 private:
  std::string FLog;
  std::vector<std::string> FFolders, FSkipped;
  TSharedState* FShared = nullptr;
  int FLogFd = -1;
};

// The preload list for ARecorder: "<the sanitizer runtime this process
// runs>:<ARecorder>", or ARecorder alone in a build without one. The
// runtime has to come first, or it refuses to start; a program built as this
// test is links the same runtime.
std::string PreloadList(const std::string& ARecorder);

}  // namespace tarvex::powercut

#pragma once

#include <string>

#include "common/exception.h"

namespace tarvex::common {

// A folder whose lock another running process holds.
TARVEX_EXCEPTION(EFolderInUse, Exception);

// Holds an flock on the file tarvexv8.lock in a folder for the object's life,
// so that two copies of the server never work on the same data at once (the
// single-instance lock is per lock folder, and a copy started with another one
// would otherwise take up the running copy's held files). The lock file holds
// the process id of its holder, for the message of the copy that is refused.
// The system drops the lock when the process ends, however it ends.
class TFolderLock {
 public:
  static constexpr const char* kFileName = "tarvexv8.lock";

  // Takes the lock without waiting. Raises EFolderInUse naming the folder, AWhat
  // (what the folder holds) and the process that holds it, or Exception when
  // the lock file cannot be opened.
  TFolderLock(const std::string& AFolder, const std::string& AWhat);
  ~TFolderLock();
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

 private:
  int FHandle = -1;
};

}  // namespace tarvex::common

#include "common/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/non_visual_utils.h"
#include "common/text.h"

namespace tarvex::common {

TFolderLock::TFolderLock(const std::string& AFolder, const std::string& AWhat) {
  const std::string path = BuildPath({AFolder, kFileName});
  // Not inherited: a program the server starts (the ECM processor) must not
  // keep the lock after the server has ended.
  FHandle = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (FHandle < 0)
    throw Exception("The lock file " + path + " of " + AWhat + " cannot be opened: " + std::strerror(errno));
  int rc;
  do rc = ::flock(FHandle, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    char holder[32] = {};
    const ssize_t n = ::pread(FHandle, holder, sizeof holder - 1, 0);
    ::close(FHandle);
    FHandle = -1;
    if (error != EWOULDBLOCK)
      throw Exception("The lock file " + path + " cannot be locked: " + std::strerror(error));
    const std::string pid = n > 0 ? Trim(std::string(holder, static_cast<size_t>(n))) : std::string();
    throw EFolderInUse(
        AFolder + " (" + AWhat + ") is in use by another running copy of TarvexV8" +
        (pid.empty() ? std::string() : " (process " + pid + ")") +
        ": this copy ends without touching it. Stop that copy, or give this one folders of its own");
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Only the message of a refused copy reads it: a failure here costs nothing else.
  if (::ftruncate(FHandle, 0) == 0) (void)!::pwrite(FHandle, pid.data(), pid.size(), 0);
}

TFolderLock::~TFolderLock() {
  if (FHandle >= 0) ::close(FHandle);
}

}  // namespace tarvex::common

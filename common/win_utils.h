#pragma once

#include "common/exception.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// Drives, processes and the environment. A drive here is a mount point, named
// by its absolute path ("/", "/mnt/data").
namespace tarvex::common {

// A programming error caught by a check, such as a drive that is no path.
TARVEX_EXCEPTION(EAssertionFailed, Exception);

struct TDriveInfo {
  std::string TypeName;
  std::string VolumeName;  // the mounted device or file system source
  uint64_t FileSystemFlags = 0;
  uint64_t FreeBytes = 0;
  uint64_t SizeBytes = 0;
  std::string ReadWrite;  // "n/a", "R/O" or "R/W"
  std::string Serial;     // 8 upper-case hexadecimal digits
};

// The mount points of the machine's storage, in mount order.
std::vector<std::string> GetMountPoints();
// True when the drive reports a size.
bool DiskInDrive(const std::string& drive);
// True when a file cannot be created (read-only file system) or removed again
// in the drive's root.
bool IsDiskWriteProtected(const std::string& drive);
// 2 "Floppy", 3 "Fixed", 4 "Network", 5 "CDROM", 6 "RAM", else "Unknown".
std::string DriveTypeName(int driveType);
// False when the drive is not mounted; then info is left as it was.
bool GetDriveInfo(const std::string& drive, TDriveInfo& info);

// The variable's value, at most 254 characters, trimmed; empty when unset.
std::string GetEnvVar(const std::string& name);

// Starts program with its arguments (never through a shell, so no argument is
// read as a command) in workingFolder (the current one when empty), in a new
// process group. On failure the result is the system error code and errorText
// its message; the started process is the caller's to wait for. The show flag
// has no meaning without a desktop and is kept for the callers.
int RunProcess(const std::string& program, const std::vector<std::string>& arguments, bool show,
               const std::string& workingFolder, std::string& errorText, pid_t& process);
// RunProcess, then waits without a time limit until the process has ended.
// 0 when it was started and has ended.
int RunAndWait(const std::string& program, const std::vector<std::string>& arguments, bool show,
               const std::string& workingFolder, std::string& errorText);
// Starts a program with its arguments, or opens another file with the desktop's
// opener, and does not wait; failure raises "Could not run file : " + file.
void ShellExecuteFile(const std::string& file, const std::vector<std::string>& arguments);

}  // namespace tarvex::common

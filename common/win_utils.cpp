#include "common/win_utils.h"

#include "common/non_visual_utils.h"
#include "common/text.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tarvex::common {
namespace {

struct MountEntry {
  std::string source, point, type;
};

// /proc/self/mounts writes blanks and the like as \ooo.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      int v = 0;
      bool ok = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = s[i + k];
        if (c < '0' || c > '7') ok = false;
        v = v * 8 + (c - '0');
      }
      if (ok) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool IsNetworkType(const std::string& t) {
  static const char* kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "glusterfs"};
  for (const char* k : kTypes)
    if (t == k) return true;
  return t.rfind("fuse.sshfs", 0) == 0;
}

// Storage a person would call a drive: devices, network shares, the root overlay.
bool IsStorage(const MountEntry& m) {
  return (!m.source.empty() && m.source[0] == '/') || IsNetworkType(m.type) || m.type == "overlay";
}

std::vector<MountEntry> ReadMounts() {
  std::vector<MountEntry> mounts;
  std::ifstream in("/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    MountEntry m;
    if (!(fields >> m.source >> m.point >> m.type)) continue;
    m.source = Unescape(m.source);
    m.point = Unescape(m.point);
    mounts.push_back(std::move(m));
  }
  return mounts;
}

int DriveTypeCode(const MountEntry& m) {
  if (IsNetworkType(m.type)) return 4;
  if (m.type == "iso9660" || m.type == "udf") return 5;
  if (m.type == "tmpfs" || m.type == "ramfs") return 6;
  if (IsStorage(m)) return 3;
  return 0;
}

// The caller's file and line come from the compiler built-ins, which both GCC and
// clang 14 offer (clang 14 cannot use std::source_location with this libstdc++).
void CheckDrive(const std::string& drive, const char* text, const char* file = __builtin_FILE(),
                int line = __builtin_LINE()) {
  if (drive.empty() || drive[0] != '/')
    throw EAssertionFailed(std::string(text) + " (" + file + ", line " + std::to_string(line) + ")");
}

std::string ErrorText(int code) {
  return Trim(std::strerror(code));
}

}  // namespace

std::vector<std::string> GetMountPoints() {
  std::vector<std::string> points;
  for (const auto& m : ReadMounts()) {
    std::error_code ec;
    // Single files mounted into place (a container's /etc/hosts) are no drives.
    if (!IsStorage(m) || !std::filesystem::is_directory(m.point, ec)) continue;
    if (std::find(points.begin(), points.end(), m.point) == points.end()) points.push_back(m.point);
  }
  return points;
}

bool DiskInDrive(const std::string& drive) {
  CheckDrive(drive, "Invalid drive path in DiskInDrive");
  struct statvfs st {};
  return statvfs(drive.c_str(), &st) == 0 && st.f_blocks > 0;
}

bool IsDiskWriteProtected(const std::string& drive) {
  CheckDrive(drive, "Invalid drive path in IsDiskWriteProtected");
  std::string pattern = AddBackslash(drive) + "RWROXXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return errno == EROFS;
  close(fd);
  return unlink(pattern.c_str()) != 0;
}

std::string DriveTypeName(int driveType) {
  switch (driveType) {
    case 2:
      return "Floppy";
    case 3:
      return "Fixed";
    case 4:
      return "Network";
    case 5:
      return "CDROM";
    case 6:
      return "RAM";
    default:
      return "Unknown";
  }
}

bool GetDriveInfo(const std::string& drive, TDriveInfo& info) {
  CheckDrive(drive, "Invalid drive path in GetDriveInfo");
  const MountEntry* found = nullptr;
  auto mounts = ReadMounts();
  // The last mount on a point is the one in effect.
  for (const auto& m : mounts)
    if (m.point == drive) found = &m;
  if (!found) return false;

  TDriveInfo d;
  d.VolumeName = found->source;
  int type = DriveTypeCode(*found);
  d.TypeName = DriveTypeName(type);
  struct statvfs st {};
  if (statvfs(drive.c_str(), &st) == 0) {
    d.FileSystemFlags = st.f_flag;
    d.Serial = DWordToHex(static_cast<uint32_t>(st.f_fsid));
    if (type == 3) {
      d.SizeBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
      d.FreeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    }
  } else {
    d.Serial = DWordToHex(0);
  }
  d.ReadWrite = "n/a";
  if (DiskInDrive(drive)) d.ReadWrite = IsDiskWriteProtected(drive) ? "R/O" : "R/W";
  info = d;
  return true;
}

std::string GetEnvVar(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return "";
  return Trim(std::string(v).substr(0, 254));
}

int RunProcess(const std::string& program, const std::vector<std::string>& arguments, bool /*show*/,
               const std::string& workingFolder, std::string& errorText, pid_t& process) {
  errorText.clear();
  process = 0;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // The program gets standard input, output and error only: never the server's
  // sockets, store or log files, which it would otherwise hold open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Nor the server's blocked signals: with SIGTERM blocked it could not be
  // stopped as the service stops (every thread of the server blocks the stop
  // signals, which only its own stop takes).
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  int rc = program.empty() ? ENOENT
                           : posix_spawnp(&process, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    process = 0;
    errorText = ErrorText(rc);
  }
  return rc;
}

int RunAndWait(const std::string& program, const std::vector<std::string>& arguments, bool show,
               const std::string& workingFolder, std::string& errorText) {
  pid_t pid = 0;
  int rc = RunProcess(program, arguments, show, workingFolder, errorText, pid);
  if (rc != 0) return rc;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    rc = errno;
    errorText = ErrorText(rc);
    return rc;
  }
  return 0;
}

void ShellExecuteFile(const std::string& file, const std::vector<std::string>& arguments) {
  std::string program = file;
  std::vector<std::string> args = arguments;
  std::error_code ec;
  bool runnable = access(file.c_str(), X_OK) == 0 && !std::filesystem::is_directory(file, ec);
  if (!runnable && access(file.c_str(), F_OK) == 0) {
    // A document or folder rather than a program: the desktop's opener takes it.
    program = "xdg-open";
    args.insert(args.begin(), file);
  }
  std::string error;
  pid_t pid = 0;
  if (RunProcess(program, args, true, "", error, pid) != 0) throw Exception("Could not run file : " + file);
  // Nobody waits for it, so reap it when it ends rather than leave a zombie.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace tarvex::common

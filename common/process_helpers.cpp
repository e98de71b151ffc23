#include "common/process_helpers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/logging.h"
#include "common/win_utils.h"

namespace tarvex::common {

namespace {

constexpr int kPingBlockSize = 16;

std::mutex gLockFolderLock;
std::string gLockFolder;  // empty: the default

std::string DefaultLockFolder() {
  if (geteuid() == 0) return "/run/tarvex";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
    return std::string(runtime) + "/tarvex";
  return "/tmp/tarvex-" + std::to_string(geteuid());
}

// A name becomes one file name: nothing that could lead out of the folder.
bool IsUsableName(const std::string& name) {
  return !name.empty() && name.size() <= 200 && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

[[noreturn]] void AbortMutex(const std::string& name, const std::string& reason) {
  const std::string text = "Mutex \"" + name + "\" unavailable: " + reason;
  LogError(text, "TMutex.Create");
  throw EAbort(text);
}

// Makes the lock folder when missing and accepts it only when it is a real folder of ours that
// nobody else may write in.
void PrepareLockFolder(const std::string& folder, const std::string& mutexName) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    AbortMutex(mutexName, "cannot create the lock folder " + folder + ": " + std::strerror(errno));
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0)
    AbortMutex(mutexName, "cannot examine the lock folder " + folder + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) AbortMutex(mutexName, "the lock folder " + folder + " is not a folder");
  if (info.st_uid != geteuid())
    AbortMutex(mutexName, "the lock folder " + folder + " belongs to another user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    AbortMutex(mutexName, "others may write in the lock folder " + folder);
}

std::string SharedMemError(const char* call, int error) {
  return std::string("TSharedMem failed to construct - ") + call + " failed [" + std::to_string(error) + "]";
}

// A parameter text as the started program's arguments: split at blanks, a double-quoted part
// kept whole, as a command line reads.
std::vector<std::string> CommandLineArguments(const std::string& params) {
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (char c : params) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) arguments.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) arguments.push_back(current);
  return arguments;
}

// The process-wide objects of the single-instance check; they live until the process ends.
std::unique_ptr<TMutex> gInstanceMutex;
std::unique_ptr<TSharedMem> gPingMemory;

}  // namespace

void SetLockFolder(const std::string& folder) {
  std::lock_guard lock(gLockFolderLock);
  gLockFolder = folder;
}

std::string LockFolder() {
  std::lock_guard lock(gLockFolderLock);
  return gLockFolder.empty() ? DefaultLockFolder() : gLockFolder;
}

THandledObject::~THandledObject() {
  if (FHandle >= 0) close(FHandle);
}

TMutex::TMutex(const std::string& Name, bool AGlobal) {
  if (!IsUsableName(Name)) AbortMutex(Name, "not a usable name");
  const std::string folder = LockFolder();
  PrepareLockFolder(folder, Name);
  // A local mutex belongs to the caller's session, as a global one belongs to the machine.
  const std::string file = folder + "/" +
                           (AGlobal ? "Global." + Name : "Local." + std::to_string(getsid(0)) + "." + Name) +
                           ".lock";
  FHandle = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (FHandle < 0) AbortMutex(Name, "cannot open " + file + ": " + std::strerror(errno));
  struct stat info {};
  if (fstat(FHandle, &info) != 0 || !S_ISREG(info.st_mode)) AbortMutex(Name, file + " is not a lock file");

  // A lock that no process holds is as good as a mutex that did not exist yet.
  if (AGlobal && flock(FHandle, LOCK_EX | LOCK_NB) == 0) {
    FOwner = std::this_thread::get_id();
    FCount = 1;
  }
}

// Closing the handle (base class) drops the file lock.
TMutex::~TMutex() = default;

bool TMutex::Get(int TimeOut) {
  const auto self = std::this_thread::get_id();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeOut < 0 ? 0 : TimeOut);
  std::unique_lock lock(FStateLock);
  if (FOwner == self) {
    ++FCount;
    return true;
  }
  auto free = [this] { return FOwner == std::thread::id(); };
  if (TimeOut < 0)
    FReleased.wait(lock, free);
  else if (!FReleased.wait_until(lock, deadline, free))
    return false;
  // Reserved for this thread while it waits for the other processes.
  FOwner = self;
  lock.unlock();
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const bool locked = LockFile(TimeOut < 0 ? kInfinite : std::max<int>(0, static_cast<int>(left.count())));
  lock.lock();
  if (!locked) {
    FOwner = std::thread::id();
    FReleased.notify_one();
    return false;
  }
  FCount = 1;
  return true;
}

bool TMutex::LockFile(int timeOut) {
  if (timeOut < 0) {
    while (flock(FHandle, LOCK_EX) != 0)
      if (errno != EINTR) return false;
    return true;
  }
  // flock has no timed wait: a limited wait looks again every few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeOut);
  for (;;) {
    if (flock(FHandle, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool TMutex::Release() {
  std::lock_guard lock(FStateLock);
  if (FOwner != std::this_thread::get_id()) return false;
  if (--FCount > 0) return true;
  const bool unlocked = flock(FHandle, LOCK_UN) == 0;
  FOwner = std::thread::id();
  FReleased.notify_one();
  return unlocked;
}

TSharedMem::TSharedMem(const std::string& Name, bool AGlobal, int ASize) : FName(Name), FSize(ASize) {
  // Shared-memory names are one path component after the leading "/".
  if (!IsUsableName(Name) || ASize <= 0) throw Exception(SharedMemError("CreateFileMapping", EINVAL));
  const std::string systemName = "/" + Name;
  // Only the service user may open the block: no other local user can read or change it.
  FHandle = shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  FCreated = FHandle >= 0;
  if (!FCreated && errno == EEXIST) FHandle = shm_open(systemName.c_str(), O_RDWR, 0600);
  if (FHandle < 0) throw Exception(SharedMemError("CreateFileMapping", errno));

  struct stat info {};
  if (fstat(FHandle, &info) == 0 && info.st_uid != geteuid()) {
    // Another user's block of the same name: neither read nor trusted.
    close(FHandle);
    FHandle = -1;
    throw Exception("TSharedMem failed to construct - the block \"" + Name + "\" belongs to another user");
  }
  // A block that exists may still be growing to its size in the process that created it.
  if (fstat(FHandle, &info) != 0 || (info.st_size < ASize && ftruncate(FHandle, ASize) != 0)) {
    int error = errno;
    if (FCreated) shm_unlink(systemName.c_str());
    throw Exception(SharedMemError("CreateFileMapping", error));
  }
  if (AGlobal) {
    // The handle is inheritable, as a global block's is meant to be.
    int flags = fcntl(FHandle, F_GETFD);
    if (flags >= 0) fcntl(FHandle, F_SETFD, flags & ~FD_CLOEXEC);
  }
  void* view = mmap(nullptr, static_cast<size_t>(ASize), PROT_READ | PROT_WRITE, MAP_SHARED, FHandle, 0);
  if (view == MAP_FAILED) {
    int error = errno;
    if (FCreated) shm_unlink(systemName.c_str());
    throw Exception(SharedMemError("MapViewOfFile", error));
  }
  FFileView = view;
}

TSharedMem::~TSharedMem() {
  if (FFileView) munmap(FFileView, static_cast<size_t>(FSize));
  // Shared memory outlives its last user unless its name is removed; the creator removes it.
  if (FCreated) shm_unlink(("/" + FName).c_str());
}

void OpenPingMemory(const std::string& name) {
  if (gPingMemory) return;
  gPingMemory = std::make_unique<TSharedMem>(name, true, kPingBlockSize);
  static_cast<uint8_t*>(gPingMemory->FileView())[0] = 0;
}

void SetPingFlag(uint8_t value) {
  if (gPingMemory) static_cast<uint8_t*>(gPingMemory->FileView())[0] = value;
}

std::string InstanceBlockName(const std::string& ABlockName) {
  // FNV-1a of the lock folder: short, stable, and one component of a name.
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : LockFolder()) hash = (hash ^ c) * 1099511628211ULL;
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".%u.%016llx", static_cast<unsigned>(geteuid()),
                static_cast<unsigned long long>(hash));
  return ABlockName + suffix;
}

bool IsOnlyInstance(const std::string& AMutexName, const std::string& ABlockName, const std::string& AProgram,
                    const std::string& AParams) {
  auto mutex = std::make_unique<TMutex>(AMutexName, true);
  // The first instance owns the mutex since creating it; in any other it is held elsewhere.
  const bool only = mutex->Get(0);
  if (!only && !AProgram.empty()) ShellExecuteFile(AProgram, CommandLineArguments(AParams));
  OpenPingMemory(InstanceBlockName(ABlockName));
  SetPingFlag(1);
  if (only) {
    gInstanceMutex = std::move(mutex);
  } else {
    gPingMemory.reset();
  }
  return only;
}

}  // namespace tarvex::common

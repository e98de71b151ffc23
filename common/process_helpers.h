#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/exception.h"

namespace tarvex::common {

// Ends an operation without a message of its own; whoever catches it shows
// nothing. Reason() keeps why, for a caller that must say it (the start-up).
class EAbort : public Exception {
 public:
  EAbort() : Exception("") {}
  explicit EAbort(std::string reason) : Exception(""), FReason(std::move(reason)) {}
  const char* ClassName() const noexcept override { return "EAbort"; }
  const std::string& Reason() const noexcept { return FReason; }

 private:
  std::string FReason;
};

// The folder for the lock files of named mutexes. Only the service user may write in it, so no
// other local user can take a lock and keep the server from starting. Default: /run/tarvex for
// root, else $XDG_RUNTIME_DIR/tarvex, else /tmp/tarvex-<uid>. It is made (mode 0700) when missing
// and refused when another user owns it or others may write in it.
void SetLockFolder(const std::string& folder);
std::string LockFolder();

// Owns one system handle (a file descriptor here) and closes it on destruction.
class THandledObject {
 public:
  THandledObject() = default;
  virtual ~THandledObject();
  THandledObject(const THandledObject&) = delete;
  THandledObject& operator=(const THandledObject&) = delete;

 protected:
  int FHandle = -1;
};

// A mutex shared between processes by name: an flock on a file in the lock folder, owned by one
// thread at a time and recursive for that thread. A global one is visible to every session of the
// machine and, when no process holds it yet, owned by the creating thread from the start. The
// system drops the lock when the owning process ends, however it ends. A name the folder cannot
// hold, or a lock file that cannot be opened, fails with EAbort.
class TMutex : public THandledObject {
 public:
  static constexpr int kInfinite = -1;

  TMutex(const std::string& Name, bool AGlobal);
  ~TMutex() override;

  // Waits up to TimeOut milliseconds (kInfinite: without limit); true when ownership was granted.
  bool Get(int TimeOut);
  // Gives up one level of ownership; false when the calling thread does not own the mutex.
  bool Release();

 private:
  bool LockFile(int timeOut);

  // Ownership among the threads of this process; the file lock keeps other processes out.
  std::mutex FStateLock;
  std::condition_variable FReleased;
  std::thread::id FOwner;  // none while nobody owns it
  int FCount = 0;          // ownership levels of FOwner
};

// A named block of shared memory (POSIX shared memory), readable and writable by the service
// user only; a block of that name that another user made is refused. The object that created
// the block removes its name again on destruction.
class TSharedMem : public THandledObject {
 public:
  TSharedMem(const std::string& Name, bool AGlobal, int ASize);
  ~TSharedMem() override;

  const std::string& Name() const { return FName; }
  int Size() const { return FSize; }
  // True when this object created the block, false when it opened one that existed.
  bool Created() const { return FCreated; }
  void* FileView() const { return FFileView; }

 private:
  std::string FName;
  int FSize = 0;
  bool FCreated = false;
  void* FFileView = nullptr;
};

// The single-instance check: true when this process now holds the global mutex AMutexName, which it
// keeps, with the instance block ABlockName, until it ends. Otherwise another process holds it;
// AProgram (when not empty) is then opened with AParams, and false is returned. The block's
// system name carries the user and the lock folder (InstanceBlockName), so copies of other users
// or of other lock folders never meet.
bool IsOnlyInstance(const std::string& AMutexName, const std::string& ABlockName, const std::string& AProgram,
                    const std::string& AParams);
// The system name of the instance block ABlockName for this user and lock folder.
std::string InstanceBlockName(const std::string& ABlockName);
// Creates the process's instance block (16 bytes) once and clears its first byte.
void OpenPingMemory(const std::string& name);
// Writes the first byte of the instance block.
void SetPingFlag(uint8_t value);

}  // namespace tarvex::common

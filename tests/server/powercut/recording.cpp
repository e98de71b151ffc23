/*
 * Prepares the files one recording is made into and the environment that makes a started program
 * record into them. The constructor maps a shared file holding a process-shared, robust mutex and
 * the next sequence number, empties the log and data files, and keeps the log open for appending.
 * Environment hands the log path and the colon-joined folder lists to the preloaded recorder. Mark
 * and Now take numbers from the same mapped counter under the same lock, so the test's marks are
 * numbered among the operations.
 */
#include "recording.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tarvex::powercut {

namespace {

// Colon-separated: {"/a", "/b"} gives "/a:/b", and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& AParts) {
  std::string text;
  for (const std::string& part : AParts) text += (text.empty() ? "" : ":") + part;
  return text;
}

// Reads errno as the call just before it left it, so it is called straight after the failing call.
[[noreturn]] void Fail(const std::string& AWhat) {
  throw std::runtime_error(AWhat + ": " + std::strerror(errno));
}

// Holds the mapped mutex for its own scope. Because the mutex is robust, a lock whose owner died
// returns EOWNERDEAD with the lock held; marking it consistent lets later lockers go on instead of
// failing.
class TSharedLock {
 public:
  explicit TSharedLock(TSharedState* AState) : FState(AState) {
    if (pthread_mutex_lock(&FState->Lock) == EOWNERDEAD) pthread_mutex_consistent(&FState->Lock);
  }
  ~TSharedLock() { pthread_mutex_unlock(&FState->Lock); }
  TSharedLock(const TSharedLock&) = delete;
  TSharedLock& operator=(const TSharedLock&) = delete;

 private:
  TSharedState* FState;
};

}  // namespace

TRecording::TRecording(std::string ALog, std::vector<std::string> AFolders, std::vector<std::string> ASkipped)
    : FLog(std::move(ALog)), FFolders(std::move(AFolders)), FSkipped(std::move(ASkipped)) {
  const std::string shared = FLog + kSharedSuffix;
  // O_TRUNC together with ftruncate gives a zero-filled state of exactly one TSharedState, so
  // nothing of an earlier recording carries over.
  const int fd = ::open(shared.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot make " + shared);
  if (::ftruncate(fd, sizeof(TSharedState)) != 0) Fail("cannot size " + shared);
  // MAP_SHARED makes every process that maps this file see the same mutex and counter. The mapping
  // stays valid after the descriptor is closed.
  void* map = ::mmap(nullptr, sizeof(TSharedState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) Fail("cannot map " + shared);
  FShared = static_cast<TSharedState*>(map);
  // Process-shared, because the lock is taken from several processes through the mapping; robust,
  // so a process dying while it holds the lock does not stop the others.
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&FShared->Lock, &attributes);
  pthread_mutexattr_destroy(&attributes);
  FShared->NextSeq = 0;
  // Creates or empties both the log and its data file, so a new recording starts from empty files.
  for (const char* suffix : {"", kDataSuffix}) {
    const std::string name = FLog + suffix;
    const int file = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) Fail("cannot make " + name);
    ::close(file);
  }
  // O_APPEND makes each mark land at the log's current end, whatever else has been appended
  // through other opens of it.
  FLogFd = ::open(FLog.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (FLogFd < 0) Fail("cannot open " + FLog);
}

TRecording::~TRecording() {
  if (FLogFd >= 0) ::close(FLogFd);
  if (FShared) ::munmap(FShared, sizeof(TSharedState));
}

std::vector<std::pair<std::string, std::string>> TRecording::Environment(const std::string& ARecorder) const {
  return {{"LD_PRELOAD", PreloadList(ARecorder)},
          {kLogVariable, FLog},
          {kFoldersVariable, Joined(FFolders)},
          {kSkipVariable, Joined(FSkipped)}};
}

// Line breaks become spaces so a mark stays one log line: "a\nb" is logged as "<seq> <pid> mark a
// b". The number is taken and the line written under one lock, so the lines stay in number order.
uint64_t TRecording::Mark(const std::string& AText) {
  std::string text = AText;
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  TSharedLock lock(FShared);
  const uint64_t seq = FShared->NextSeq++;
  const std::string line = std::to_string(seq) + " " + std::to_string(::getpid()) + " mark " + text + "\n";
  if (::write(FLogFd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    Fail("cannot write " + FLog);
  return seq;
}

// The number the next operation will take, not the last one handed out.
uint64_t TRecording::Now() {
  TSharedLock lock(FShared);
  return FShared->NextSeq;
}

// Scans this process's own mappings; a path starts at the line's first '/'.
std::string PreloadList(const std::string& ARecorder) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t at = line.find('/');
    if (at == std::string::npos) continue;
    const std::string path = line.substr(at);
    const size_t slash = path.rfind('/');
    // Compares the first nine characters of the file name, so a name such as libasan.so.8 matches.
    if (path.compare(slash + 1, 9, "libasan.s") == 0) return path + ":" + ARecorder;
  }
  return ARecorder;
}

}  // namespace tarvex::powercut

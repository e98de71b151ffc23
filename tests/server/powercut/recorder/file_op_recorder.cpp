// The recorder of file operations: preloaded into a program (LD_PRELOAD), it
// stands in front of libc's file calls and writes, in the order they took
// effect, every write, truncate, create, rename, link, unlink, mkdir, rmdir and
// every fsync, fdatasync and syncfs the program makes under the folders named by
// TARVEX_RECORD_FOLDERS (format: op_log_format.h). Anything else is passed on
// untouched.
//
// A recorded operation runs under the recording's lock, shared by every process
// that records, and its line is written before the lock is let go: the order of
// the lines is the order in which the operations took effect, across threads
// and processes. An fsync holds the lock while it runs, so a write that overtook
// it is never taken as synced.
//
// What goes past libc's exported symbols is not seen: stdio's own writes (its
// internal write; a whole replay compared with the folders tells them), writes
// through a shared mapping (recorded as "unseen", as are the calls whose
// effect the replay does not model, so that it fails instead of guessing).
//
// Kept to libc and built without sanitizers: a preloaded library must not bring
// a sanitizer runtime of its own (the program's comes first in the preload
// list). Inside, libc is called only through the pointers the next library
// gives (dlsym RTLD_NEXT), never by the names exported here.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "op_log_format.h"

namespace {

using tarvex::powercut::TSharedState;

// ---- The next library's functions ----

template <class F>
F Next(const char* AName, F& ASlot) {
  // Looks up the next library's function on its first use and keeps it in the slot. The atomic
  // load and store let threads call at once: a race only repeats the lookup.
  F found = __atomic_load_n(&ASlot, __ATOMIC_ACQUIRE);
  if (!found) {
    found = reinterpret_cast<F>(dlsym(RTLD_NEXT, AName));
    __atomic_store_n(&ASlot, found, __ATOMIC_RELEASE);
  }
  return found;
}
// REAL(write) expands to Next("write", gReal_write): the libc write the program would have reached
// without this library.
#define REAL(name) Next(#name, gReal_##name)
// Each slot starts null and is filled on its first use through REAL.
#define DECLARE_REAL(ret, name, ...) ret (*gReal_##name)(__VA_ARGS__) = nullptr

DECLARE_REAL(int, open, const char*, int, ...);
DECLARE_REAL(int, open64, const char*, int, ...);
DECLARE_REAL(int, openat, int, const char*, int, ...);
DECLARE_REAL(int, openat64, int, const char*, int, ...);
DECLARE_REAL(int, __open_2, const char*, int);
DECLARE_REAL(int, __open64_2, const char*, int);
DECLARE_REAL(int, __openat_2, int, const char*, int);
DECLARE_REAL(int, __openat64_2, int, const char*, int);
DECLARE_REAL(int, creat, const char*, mode_t);
DECLARE_REAL(int, creat64, const char*, mode_t);
DECLARE_REAL(int, mkstemp, char*);
DECLARE_REAL(int, mkstemp64, char*);
DECLARE_REAL(int, mkstemps, char*, int);
DECLARE_REAL(int, mkstemps64, char*, int);
DECLARE_REAL(int, mkostemp, char*, int);
DECLARE_REAL(int, mkostemp64, char*, int);
DECLARE_REAL(int, mkostemps, char*, int, int);
DECLARE_REAL(int, mkostemps64, char*, int, int);
DECLARE_REAL(FILE*, fopen, const char*, const char*);
DECLARE_REAL(FILE*, fopen64, const char*, const char*);
DECLARE_REAL(FILE*, freopen, const char*, const char*, FILE*);
DECLARE_REAL(FILE*, freopen64, const char*, const char*, FILE*);
DECLARE_REAL(int, fclose, FILE*);
DECLARE_REAL(ssize_t, write, int, const void*, size_t);
DECLARE_REAL(ssize_t, pwrite, int, const void*, size_t, off_t);
DECLARE_REAL(ssize_t, pwrite64, int, const void*, size_t, off_t);
DECLARE_REAL(ssize_t, writev, int, const struct iovec*, int);
DECLARE_REAL(ssize_t, pwritev, int, const struct iovec*, int, off_t);
DECLARE_REAL(ssize_t, pwritev64, int, const struct iovec*, int, off_t);
DECLARE_REAL(ssize_t, pwritev2, int, const struct iovec*, int, off_t, int);
DECLARE_REAL(ssize_t, pwritev64v2, int, const struct iovec*, int, off_t, int);
DECLARE_REAL(int, ftruncate, int, off_t);
DECLARE_REAL(int, ftruncate64, int, off_t);
DECLARE_REAL(int, truncate, const char*, off_t);
DECLARE_REAL(int, fallocate, int, int, off_t, off_t);
DECLARE_REAL(int, fallocate64, int, int, off_t, off_t);
DECLARE_REAL(int, posix_fallocate, int, off_t, off_t);
DECLARE_REAL(int, posix_fallocate64, int, off_t, off_t);
DECLARE_REAL(int, fsync, int);
DECLARE_REAL(int, fdatasync, int);
DECLARE_REAL(int, syncfs, int);
DECLARE_REAL(void, sync, void);
DECLARE_REAL(int, rename, const char*, const char*);
DECLARE_REAL(int, renameat, int, const char*, int, const char*);
DECLARE_REAL(int, renameat2, int, const char*, int, const char*, unsigned);
DECLARE_REAL(int, link, const char*, const char*);
DECLARE_REAL(int, linkat, int, const char*, int, const char*, int);
DECLARE_REAL(int, unlink, const char*);
DECLARE_REAL(int, unlinkat, int, const char*, int);
DECLARE_REAL(int, remove, const char*);
DECLARE_REAL(int, mkdir, const char*, mode_t);
DECLARE_REAL(int, mkdirat, int, const char*, mode_t);
DECLARE_REAL(int, rmdir, const char*);
DECLARE_REAL(int, chmod, const char*, mode_t);
DECLARE_REAL(int, fchmod, int, mode_t);
DECLARE_REAL(int, close, int);
DECLARE_REAL(int, close_range, unsigned, unsigned, int);
DECLARE_REAL(int, dup, int);
DECLARE_REAL(int, dup2, int, int);
DECLARE_REAL(int, dup3, int, int, int);
DECLARE_REAL(void*, mmap, void*, size_t, int, int, int, off_t);
DECLARE_REAL(void*, mmap64, void*, size_t, int, int, int, off_t);
DECLARE_REAL(ssize_t, sendfile, int, int, off_t*, size_t);
DECLARE_REAL(ssize_t, sendfile64, int, int, off_t*, size_t);
DECLARE_REAL(ssize_t, copy_file_range, int, off_t*, int, off_t*, size_t, unsigned);

// ---- The recording ----

constexpr size_t kPathMax = PATH_MAX * 2;
// Only the first 16 folders of each list are read; later entries are dropped by ReadRoots.
constexpr int kMaxRoots = 16;

// Every global here is initialised at compile time (constinit, no member
// initialisers): a library loaded before this one may call in before this
// library's own initialisers ran, which would then undo what the first call set.
struct TRoots {
  // Each path is a strdup copy kept for the life of the process.
  char* Paths[kMaxRoots];
  size_t Lengths[kMaxRoots];
  int Count;
};

// Set once by Init. While false, every wrapper passes its call on and records nothing.
constinit bool gOn = false;
constinit pthread_once_t gOnce = PTHREAD_ONCE_INIT;
constinit TRoots gWatched{}, gSkipped{};
// Index i holds the device of gWatched.Paths[i]; syncfs compares against these to decide whether a
// sync counts.
constinit dev_t gWatchedDevices[kMaxRoots]{};
constinit int gLogFd = -1, gDataFd = -1;
// The mapping of <log>.shared; TLock and TLine use its lock and its counter.
constinit TSharedState* gShared = nullptr;

// What the recorder knows of a descriptor. Unknown until it is opened through
// the recorder or first written; a descriptor of a file outside the folders
// (a socket, the log) is Ignored until it is closed.
enum class TFdState : unsigned char { Unknown, Watched, Ignored };
// A zeroed entry is Unknown, which is how Forget resets it. Dev and Ino are the file's id written
// on every line about the descriptor.
struct TFdEntry {
  TFdState State;
  bool Sync;
  bool Dir;
  dev_t Dev;
  ino_t Ino;
};
// A descriptor at or above 65536 has no entry; EntryOf gives null for it, so its calls are passed
// on unrecorded.
constexpr int kMaxFd = 1 << 16;
constinit TFdEntry gFds[kMaxFd]{};

TFdEntry* EntryOf(int AFd) {
  return AFd >= 0 && AFd < kMaxFd ? &gFds[AFd] : nullptr;
}

// Puts the descriptor back to Unknown, so its next write or sync looks up its file again.
void Forget(int AFd) {
  if (TFdEntry* entry = EntryOf(AFd)) *entry = TFdEntry{};
}

// Lexically normal: no ".", "..", or doubled "/"; APath absolute.
void Normalise(char* APath) {
  // Example: "/a/./b//../c" becomes "/a/c". "." parts and empty parts are dropped, and ".."
  // removes the last part kept; at the root there is nothing to remove, so "/.." stays "/".
  char out[kPathMax];
  size_t length = 0;
  const char* p = APath;
  while (*p) {
    while (*p == '/') ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && *end != '/') ++end;
    const size_t part = static_cast<size_t>(end - p);
    if (part == 1 && p[0] == '.') {
    } else if (part == 2 && p[0] == '.' && p[1] == '.') {
      while (length > 0 && out[length - 1] != '/') --length;
      // Also removes the '/' that led the removed part, so "/a/b" minus "b" is "/a", not "/a/".
      if (length > 0) --length;
    } else if (length + 1 + part < sizeof out) {
      out[length++] = '/';
      memcpy(out + length, p, part);
      length += part;
    }
    p = end;
  }
  // Nothing kept means the root.
  if (length == 0) out[length++] = '/';
  out[length] = '\0';
  memcpy(APath, out, length + 1);
}

// A result that does not start with '/' is not a path (procfs names sockets and pipes as
// "socket:[...]" and "pipe:[...]"), so it is taken as no path at all.
bool ProcFdPath(int AFd, char* AOut, size_t ASize) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", AFd);
  const ssize_t n = readlink(link, AOut, ASize - 1);
  if (n <= 0) return false;
  AOut[n] = '\0';
  return AOut[0] == '/';
}

// The absolute path of APath as seen from ADirFd, its folder's symbolic links
// resolved (the last part is kept: it may not exist yet, or be a link itself).
bool Resolve(int ADirFd, const char* APath, char* AOut) {
  if (!APath) return false;
  char joined[kPathMax];
  if (APath[0] == '/') {
    if (strlen(APath) >= sizeof joined) return false;
    strcpy(joined, APath);
  } else {
    char base[kPathMax];
    if (ADirFd == AT_FDCWD) {
      if (!getcwd(base, sizeof base)) return false;
    } else if (!ProcFdPath(ADirFd, base, sizeof base)) {
      return false;
    }
    if (snprintf(joined, sizeof joined, "%s/%s", base, APath) >= static_cast<int>(sizeof joined))
      return false;
  }
  // Only the folder part goes to realpath. The last part may not exist yet, and a link there must
  // stay a name of its own.
  Normalise(joined);
  char* slash = strrchr(joined, '/');
  char folder[kPathMax];
  if (slash == joined) {
    strcpy(folder, "/");
  } else {
    memcpy(folder, joined, static_cast<size_t>(slash - joined));
    folder[slash - joined] = '\0';
  }
  char real[PATH_MAX];
  // A folder that does not exist, such as one not made yet, cannot be resolved, so the lexical
  // path is used as it is.
  if (!realpath(folder, real)) {
    strcpy(AOut, joined);
    return true;
  }
  // For "/" the last part is empty, so the path is returned as "/" instead of being joined.
  if (strcmp(joined, "/") == 0) {
    strcpy(AOut, "/");
    return true;
  }
  // Example: with /tmp/x a link to /data/x, "/tmp/x/f" becomes "/data/x/f". The separator is left
  // out when the folder is "/", so no "//" appears.
  snprintf(AOut, kPathMax, "%s%s%s", real, strcmp(real, "/") == 0 ? "" : "/", slash + 1);
  return true;
}

// A root matches only at a part boundary: "/live/one" matches "/live/one" and "/live/one/a", never
// "/live/oneX".
bool Under(const TRoots& ARoots, const char* APath) {
  for (int i = 0; i < ARoots.Count; ++i) {
    const size_t n = ARoots.Lengths[i];
    if (strncmp(APath, ARoots.Paths[i], n) == 0 && (APath[n] == '\0' || APath[n] == '/')) return true;
  }
  return false;
}

// A path under a skipped folder is not watched even though a watched folder holds it.
bool IsWatched(const char* APath) {
  return Under(gWatched, APath) && !Under(gSkipped, APath);
}

// Splits the list at ':' and passes over empty entries and entries as long as PATH_MAX. Each entry
// is resolved with realpath so that it compares equal to the paths Resolve gives; an entry that
// cannot be resolved is kept as written.
void ReadRoots(const char* AList, TRoots& ARoots, bool AKeepDevices) {
  if (!AList) return;
  const char* p = AList;
  while (*p && ARoots.Count < kMaxRoots) {
    const char* end = strchr(p, ':');
    const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (n > 0 && n < PATH_MAX) {
      char path[PATH_MAX], real[PATH_MAX];
      memcpy(path, p, n);
      path[n] = '\0';
      const char* chosen = realpath(path, real) ? real : path;
      ARoots.Paths[ARoots.Count] = strdup(chosen);
      ARoots.Lengths[ARoots.Count] = strlen(chosen);
      struct stat info {};
      // Devices are kept only for the watched list, at the same index as the path.
      if (AKeepDevices && stat(chosen, &info) == 0) gWatchedDevices[ARoots.Count] = info.st_dev;
      ++ARoots.Count;
    }
    if (!end) break;
    p = end + 1;
  }
}

// The .shared file is opened without O_CREAT, so it must already exist: the process that starts
// the recording makes it, and without it this process records nothing. Only REAL functions are
// used here, since the exported open would re-enter pthread_once from inside Init.
void Init() {
  const char* log = getenv(tarvex::powercut::kLogVariable);
  if (!log || !*log) return;
  char name[PATH_MAX];
  snprintf(name, sizeof name, "%s%s", log, tarvex::powercut::kSharedSuffix);
  const int shared = REAL(open)(name, O_RDWR | O_CLOEXEC);
  if (shared < 0) {
    fprintf(stderr, "file_op_recorder: %s cannot be opened: %s; nothing is recorded\n", name,
            strerror(errno));
    return;
  }
  // The descriptor can be closed once the mapping is made; the mapping lasts for the life of the
  // process.
  void* map = REAL(mmap)(nullptr, sizeof(TSharedState), PROT_READ | PROT_WRITE, MAP_SHARED, shared, 0);
  REAL(close)(shared);
  if (map == MAP_FAILED) return;
  gShared = static_cast<TSharedState*>(map);
  // Both files are opened for appending and made when missing, so every recording process adds to
  // the same two files.
  gLogFd = REAL(open)(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  snprintf(name, sizeof name, "%s%s", log, tarvex::powercut::kDataSuffix);
  gDataFd = REAL(open)(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  ReadRoots(getenv(tarvex::powercut::kFoldersVariable), gWatched, true);
  ReadRoots(getenv(tarvex::powercut::kSkipVariable), gSkipped, false);
  // Recording is on only when the log and the data file are open and at least one watched folder
  // was read.
  gOn = gLogFd >= 0 && gDataFd >= 0 && gWatched.Count > 0;
}

// The first call from any thread runs Init; calls from other threads wait until it has finished.
bool On() {
  pthread_once(&gOnce, Init);
  return gOn;
}

class TLock {
 public:
  TLock() {
    // The mutex is robust: EOWNERDEAD means a process that recorded died holding it. Marking it
    // consistent lets the others go on; a robust mutex unlocked without that can never be locked
    // again.
    if (pthread_mutex_lock(&gShared->Lock) == EOWNERDEAD) pthread_mutex_consistent(&gShared->Lock);
  }
  ~TLock() { pthread_mutex_unlock(&gShared->Lock); }
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;
};

// Keeps errno of the call that was passed on across the recorder's own calls.
class TKeepErrno {
 public:
  // Built after the real call has returned, so the fstat, lseek and write calls the recorder makes
  // afterwards leave the caller's errno as the real call set it.
  TKeepErrno() : FErrno(errno) {}
  ~TKeepErrno() { errno = FErrno; }
  TKeepErrno(const TKeepErrno&) = delete;
  TKeepErrno& operator=(const TKeepErrno&) = delete;

 private:
  int FErrno;
};

// Retries after EINTR and after partial writes, and gives up quietly on any other error or a zero
// count. It goes through REAL(write), so the recorder's own lines are never recorded.
void WriteAll(int AFd, const char* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t n = REAL(write)(AFd, AData, ASize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    AData += n;
    ASize -= static_cast<size_t>(n);
  }
}

// A line builder: the sequence number and pid first, then the fields.
class TLine {
 public:
  explicit TLine(const char* AVerb) {
    // Takes the next shared sequence number, so a TLine must be built with TLock held: the counter
    // is a plain field in shared memory, and the lock is what keeps two processes from taking the
    // same number.
    Add("%llu %d %s", static_cast<unsigned long long>(gShared->NextSeq++), static_cast<int>(getpid()), AVerb);
  }
  void Add(const char* AFormat, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, AFormat);
    const int n = vsnprintf(FText + FLength, sizeof FText - FLength, AFormat, args);
    va_end(args);
    // vsnprintf returns the length it wanted to write. When that does not fit, FLength stops at
    // the last byte, so the text stays terminated and later Adds write nothing.
    if (n > 0) FLength = FLength + static_cast<size_t>(n) < sizeof FText ? FLength + n : sizeof FText - 1;
  }
  void AddId(dev_t ADev, ino_t AIno) {
    Add(" %llu:%llu", static_cast<unsigned long long>(ADev), static_cast<unsigned long long>(AIno));
  }
  // The same escaping as EscapedPath: a space is written "%20" and a '%' "%25".
  void AddPath(const char* APath) {
    Add(" ");
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(APath); *p; ++p) {
      if (*p > ' ' && *p <= '~' && *p != '%')
        Add("%c", *p);
      else
        Add("%%%02X", *p);
    }
  }
  // The newline is added only if there is room. The line is written when the TLine is destroyed,
  // and because it is declared after the TLock it is destroyed first, while the lock is still
  // held.
  ~TLine() {
    if (FLength < sizeof FText - 1) FText[FLength++] = '\n';
    WriteAll(gLogFd, FText, FLength);
  }
  TLine(const TLine&) = delete;
  TLine& operator=(const TLine&) = delete;

 private:
  // Enough for two paths escaped at three bytes per byte, plus the numbers and the verb.
  char FText[3 * kPathMax + 256];
  size_t FLength = 0;
};

// The descriptor of a file under the folders is taken as opened now (the lock held).
void Watch(int AFd, const char* APath, bool ACreated, bool ATruncated, bool ASync, bool AUnseenOpen) {
  // The recorded id and mode come from fstat of the open file, not from the call's arguments. With
  // no entry (a descriptor beyond the table) or a failed fstat, nothing is recorded and the entry
  // is left as it was.
  TFdEntry* entry = EntryOf(AFd);
  struct stat info {};
  if (!entry || fstat(AFd, &info) != 0) return;
  *entry = {TFdState::Watched, ASync, S_ISDIR(info.st_mode), info.st_dev, info.st_ino};
  TLine line("open");
  line.AddId(info.st_dev, info.st_ino);
  line.Add(" %c ", entry->Dir ? 'd' : 'f');
  // "-" stands for no flags at all; otherwise the letters follow one another, such as "ct".
  if (!ACreated && !ATruncated && !ASync && !AUnseenOpen) line.Add("-");
  if (ACreated) line.Add("c");
  if (ATruncated) line.Add("t");
  if (ASync) line.Add("s");
  if (AUnseenOpen) line.Add("u");
  line.Add(" %o", static_cast<unsigned>(info.st_mode & 07777));
  line.AddPath(APath);
}

void Unseen(const TFdEntry& AEntry, const char* AReason) {
  TLine line("unseen");
  line.AddId(AEntry.Dev, AEntry.Ino);
  line.Add(" %s", AReason);
}

// The entry of a descriptor that is to be written or synced: Watched when its
// file is under the folders (a descriptor the recorder did not see opened is
// looked up and recorded as opened now), else Ignored.
TFdEntry* Classify(int AFd) {
  // An Unknown descriptor is looked up through /proc only once: outside the folders it becomes
  // Ignored until it is forgotten; inside them it is recorded as opened now, with 'u', and its
  // sync flag is taken from the descriptor's current status flags.
  TFdEntry* entry = EntryOf(AFd);
  if (!entry) return nullptr;
  if (entry->State == TFdState::Unknown) {
    char path[kPathMax];
    if (!ProcFdPath(AFd, path, sizeof path) || !IsWatched(path)) {
      entry->State = TFdState::Ignored;
    } else {
      // The lock is taken only for Watch, because Watch writes a line. The callers take the lock
      // themselves after Classify returns.
      TLock lock;
      const int flags = fcntl(AFd, F_GETFL);
      Watch(AFd, path, false, false, flags >= 0 && (flags & (O_SYNC | O_DSYNC)), true);
    }
  }
  return entry->State == TFdState::Watched ? entry : nullptr;
}

// The entry still names the descriptor's file (the lock held): a descriptor
// closed behind the recorder's back and used again is looked up anew.
TFdEntry* Recheck(int AFd, TFdEntry* AEntry) {
  struct stat info {};
  // Same device and inode: the entry still names this descriptor's file, and nothing is looked up
  // again.
  if (fstat(AFd, &info) == 0 && info.st_dev == AEntry->Dev && info.st_ino == AEntry->Ino) return AEntry;
  char path[kPathMax];
  if (!ProcFdPath(AFd, path, sizeof path) || !IsWatched(path)) {
    AEntry->State = TFdState::Ignored;
    return nullptr;
  }
  // The descriptor now names another watched file, so it is recorded as opened now, with 'u', over
  // the old entry.
  const int flags = fcntl(AFd, F_GETFL);
  Watch(AFd, path, false, false, flags >= 0 && (flags & (O_SYNC | O_DSYNC)), true);
  return AEntry;
}

// Bytes written at AOffset, from the pieces (the lock held).
void RecordWrite(const TFdEntry& AEntry, off_t AOffset, const struct iovec* APieces, int ACount,
                 size_t ATotal) {
  // Every recorder appends to .data under the same lock, so the file's size before these bytes is
  // the offset at which they start, and that offset goes into the line.
  struct stat data {};
  fstat(gDataFd, &data);
  size_t left = ATotal;
  for (int i = 0; i < ACount && left > 0; ++i) {
    // Only the bytes the call reported written are copied, from the pieces in order. Example:
    // pieces of 4 and 6 bytes with 7 written copy all 4 of the first and 3 of the second.
    const size_t n = APieces[i].iov_len < left ? APieces[i].iov_len : left;
    WriteAll(gDataFd, static_cast<const char*>(APieces[i].iov_base), n);
    left -= n;
  }
  TLine line("write");
  line.AddId(AEntry.Dev, AEntry.Ino);
  line.Add(" %lld %zu %lld %c", static_cast<long long>(AOffset), ATotal, static_cast<long long>(data.st_size),
           AEntry.Sync ? 's' : '-');
}

// Records the size fstat reports after the call, so after posix_fallocate the line holds the size
// the file grew to.
void RecordSize(const TFdEntry& AEntry, int AFd) {
  struct stat info {};
  if (fstat(AFd, &info) != 0) return;
  TLine line("trunc");
  line.AddId(AEntry.Dev, AEntry.Ino);
  line.Add(" %lld", static_cast<long long>(info.st_size));
}

void RecordPathOp(const char* AVerb, const char* APath, const char* ASecond = nullptr, long AMode = -1) {
  TLine line(AVerb);
  line.AddPath(APath);
  if (ASecond) line.AddPath(ASecond);
  // A negative AMode means the verb takes no mode; a mode is written in octal.
  if (AMode >= 0) line.Add(" %lo", AMode);
}

// ---- The calls ----

// A write at AOffset (-1: at the descriptor's position, which the write moves).
template <class Call>
ssize_t Written(int AFd, off_t AOffset, const struct iovec* APieces, int ACount, Call ACall) {
  // Undecided or ignored descriptors are passed on without the lock. For a watched one the lock is
  // held across the real call, so the line's place in the log is where the write took effect, and
  // no fsync can fall between the two.
  TFdEntry* entry = On() ? Classify(AFd) : nullptr;
  if (!entry) return ACall();
  TLock lock;
  entry = Recheck(AFd, entry);
  const ssize_t n = ACall();
  // Failed writes and writes of zero bytes leave no line.
  if (!entry || n <= 0) return n;
  TKeepErrno keep;
  // A write at the descriptor's position has moved it by n, so the write began n before the new
  // position: ending at 10 after 4 bytes gives 6. With O_APPEND the position is the end of the
  // file afterwards, so the same sum holds.
  const off_t at = AOffset >= 0 ? AOffset : lseek(AFd, 0, SEEK_CUR) - n;
  RecordWrite(*entry, at, APieces, ACount, static_cast<size_t>(n));
  return n;
}

// A call that changes the descriptor's size.
template <class Call>
int Sized(int AFd, Call ACall) {
  TFdEntry* entry = On() ? Classify(AFd) : nullptr;
  if (!entry) return ACall();
  TLock lock;
  entry = Recheck(AFd, entry);
  const int result = ACall();
  // A failed call leaves no line. posix_fallocate reports failure as a non-zero error number
  // instead of -1, which this test also catches.
  if (!entry || result != 0) return result;
  TKeepErrno keep;
  RecordSize(*entry, AFd);
  return result;
}

template <class Call>
int Synced(int AFd, Call ACall) {
  TFdEntry* entry = On() ? Classify(AFd) : nullptr;
  if (!entry) return ACall();
  TLock lock;
  entry = Recheck(AFd, entry);
  const int result = ACall();
  if (!entry || result != 0) return result;
  TKeepErrno keep;
  TLine line("fsync");
  line.AddId(entry->Dev, entry->Ino);
  return result;
}

bool IsDirectory(const char* APath) {
  struct stat info {};
  // A link is not followed: a link to a folder is not a folder, just as remove() unlinks the link.
  return fstatat(AT_FDCWD, APath, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

// A name that is there counts as existing even when it is a link that leads nowhere.
bool Exists(const char* APath) {
  struct stat info {};
  return fstatat(AT_FDCWD, APath, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// An open of APath from ADirFd.
template <class Call>
int Opened(int ADirFd, const char* APath, int AFlags, Call ACall) {
  char path[kPathMax];
  // An open that is not watched still forgets the new number, so no entry left by a descriptor
  // that used the number before it applies; Forget ignores -1.
  if (!On() || !Resolve(ADirFd, APath, path) || !IsWatched(path)) {
    const int fd = ACall();
    Forget(fd);
    return fd;
  }
  TLock lock;
  // Checked under the lock and before the call, so "created" means the name was not there just
  // before this open.
  const bool existed = Exists(path);
  const int fd = ACall();
  if (fd < 0) return fd;
  TKeepErrno keep;
  // O_TMPFILE includes O_DIRECTORY among its bits, so the test compares the whole value. Such a
  // file has no name, so only its id is recorded, as unseen.
  if ((AFlags & O_TMPFILE) == O_TMPFILE) {
    Forget(fd);
    TFdEntry unnamed{};
    struct stat info {};
    fstat(fd, &info);
    unnamed.Dev = info.st_dev;
    unnamed.Ino = info.st_ino;
    Unseen(unnamed, "tmpfile");
    return fd;
  }
  const bool writable = (AFlags & O_ACCMODE) != O_RDONLY;
  // 't' is recorded only for a file that existed and was opened for writing with O_TRUNC; a new
  // file opened with O_CREAT|O_TRUNC is recorded with 'c' alone.
  Watch(fd, path, !existed, existed && (AFlags & O_TRUNC) && writable, AFlags & (O_SYNC | O_DSYNC), false);
  return fd;
}

// A file made from a template (mkstemp and its kin): its folder tells whether it is watched.
template <class Call>
int MadeFromTemplate(char* ATemplate, int AFlags, Call ACall) {
  // The name is not known until the call fills in the template, so whether it is watched is judged
  // from the template's folder: "x" is looked up as ".", "/x" as "/", "/d/x" as "/d".
  char folder[kPathMax];
  char probe[kPathMax];
  bool watched = false;
  if (On() && ATemplate && strlen(ATemplate) + 2 < sizeof probe) {
    snprintf(probe, sizeof probe, "%s", ATemplate);
    char* slash = strrchr(probe, '/');
    if (slash) *slash = '\0';
    watched = Resolve(AT_FDCWD, slash ? (slash == probe ? "/" : probe) : ".", folder) && IsWatched(folder);
  }
  if (!watched) {
    const int fd = ACall();
    Forget(fd);
    return fd;
  }
  TLock lock;
  const int fd = ACall();
  if (fd < 0) return fd;
  TKeepErrno keep;
  char path[kPathMax];
  // After the call the template holds the real name; such a file is always new.
  if (Resolve(AT_FDCWD, ATemplate, path)) Watch(fd, path, true, false, AFlags & (O_SYNC | O_DSYNC), false);
  return fd;
}

// "r" gives O_RDONLY, "r+" O_RDWR, "w" O_WRONLY|O_CREAT|O_TRUNC, "a+" O_RDWR|O_CREAT|O_APPEND.
// Only O_TRUNC is used by the caller.
int OpenFlagsOfMode(const char* AMode) {
  int flags = strchr(AMode, '+') ? O_RDWR : O_RDONLY;
  if (AMode[0] == 'w') flags = (flags == O_RDWR ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  if (AMode[0] == 'a') flags = (flags == O_RDWR ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  return flags;
}

// A stream opened. The C++ library's file streams write through write(),
// which is recorded; stdio's own writes (fwrite, fprintf) go through libc's
// internal write and are not: the test that replays a whole recording
// compares it with the folders as the program left them, which tells them.
template <class Call>
FILE* StreamOpened(const char* APath, const char* AMode, Call ACall) {
  char path[kPathMax];
  if (!On() || !AMode || !Resolve(AT_FDCWD, APath, path) || !IsWatched(path)) {
    FILE* stream = ACall();
    if (stream) Forget(fileno(stream));
    return stream;
  }
  TLock lock;
  const bool existed = Exists(path);
  FILE* stream = ACall();
  if (!stream) return stream;
  TKeepErrno keep;
  const int flags = OpenFlagsOfMode(AMode);
  const int fd = fileno(stream);
  // A stream is never recorded with 's', since its mode string has no way to ask for synced
  // writes.
  Watch(fd, path, !existed, existed && (flags & O_TRUNC), false, false);
  return stream;
}

// A folder operation on one or two paths, recorded when either is watched.
template <class Call>
int PathOp(const char* AVerb, int ADirFd, const char* APath, int ADirFd2, const char* APath2, long AMode,
           Call ACall) {
  char first[kPathMax], second[kPathMax];
  // The second path is resolved only when the first one was. The call is recorded when either path
  // is watched, so a move into or out of the folders keeps both names.
  const bool one = On() && Resolve(ADirFd, APath, first);
  const bool two = APath2 && one && Resolve(ADirFd2, APath2, second);
  if (!one || !(IsWatched(first) || (two && IsWatched(second)))) return ACall();
  TLock lock;
  const char* verb = AVerb;
  // remove() takes a folder as rmdir does.
  if (strcmp(AVerb, "remove") == 0) verb = IsDirectory(first) ? "rmdir" : "unlink";
  const int result = ACall();
  if (result != 0) return result;
  TKeepErrno keep;
  RecordPathOp(verb, first, two ? second : nullptr, AMode);
  return result;
}

// Open's mode argument is read only when O_CREAT or O_TMPFILE is given; otherwise 0 is passed on.
int ModeArgument(int AFlags, va_list AArgs) {
  return (AFlags & O_CREAT) || (AFlags & O_TMPFILE) == O_TMPFILE ? va_arg(AArgs, int) : 0;
}

bool IsWatchedSharedMapping(int AProt, int AFlags, int AFd) {
  // Only a writable shared mapping changes the file; private and read-only mappings are passed
  // over.
  return (AProt & PROT_WRITE) && (AFlags & MAP_SHARED) && AFd >= 0 && On() && Classify(AFd);
}

// syncfs covers a whole file system, so it counts only when its descriptor is on the device of a
// watched folder.
bool SameDeviceAsWatched(int AFd) {
  struct stat info {};
  if (fstat(AFd, &info) != 0) return false;
  for (int i = 0; i < gWatched.Count; ++i)
    if (gWatchedDevices[i] == info.st_dev) return true;
  return false;
}

void RecordSyncAll() {
  TLine line("syncfs");
}

}  // namespace

// ---- The exported names ----

extern "C" {

// The variadic mode is read here, before the call is handed to Opened, which does the recording.
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeArgument(flags, args);
  va_end(args);
  return Opened(AT_FDCWD, path, flags, [&] { return REAL(open)(path, flags, mode); });
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeArgument(flags, args);
  va_end(args);
  return Opened(AT_FDCWD, path, flags, [&] { return REAL(open64)(path, flags, mode); });
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeArgument(flags, args);
  va_end(args);
  return Opened(dirfd, path, flags, [&] { return REAL(openat)(dirfd, path, flags, mode); });
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeArgument(flags, args);
  va_end(args);
  return Opened(dirfd, path, flags, [&] { return REAL(openat64)(dirfd, path, flags, mode); });
}
// The fortified forms take no mode; they are passed the flags as given.
int __open_2(const char* path, int flags) {
  return Opened(AT_FDCWD, path, flags, [&] { return REAL(__open_2)(path, flags); });
}
int __open64_2(const char* path, int flags) {
  return Opened(AT_FDCWD, path, flags, [&] { return REAL(__open64_2)(path, flags); });
}
int __openat_2(int dirfd, const char* path, int flags) {
  return Opened(dirfd, path, flags, [&] { return REAL(__openat_2)(dirfd, path, flags); });
}
int __openat64_2(int dirfd, const char* path, int flags) {
  return Opened(dirfd, path, flags, [&] { return REAL(__openat64_2)(dirfd, path, flags); });
}
// creat is open with these flags, so Opened is given them to tell a new file from a truncated one.
int creat(const char* path, mode_t mode) {
  return Opened(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, [&] { return REAL(creat)(path, mode); });
}
int creat64(const char* path, mode_t mode) {
  return Opened(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, [&] { return REAL(creat64)(path, mode); });
}

int mkstemp(char* name) {
  return MadeFromTemplate(name, 0, [&] { return REAL(mkstemp)(name); });
}
int mkstemp64(char* name) {
  return MadeFromTemplate(name, 0, [&] { return REAL(mkstemp64)(name); });
}
int mkstemps(char* name, int suffix) {
  return MadeFromTemplate(name, 0, [&] { return REAL(mkstemps)(name, suffix); });
}
int mkstemps64(char* name, int suffix) {
  return MadeFromTemplate(name, 0, [&] { return REAL(mkstemps64)(name, suffix); });
}
// Unlike mkstemp, the flags are passed through, so O_SYNC or O_DSYNC reaches Watch as 's'.
int mkostemp(char* name, int flags) {
  return MadeFromTemplate(name, flags, [&] { return REAL(mkostemp)(name, flags); });
}
int mkostemp64(char* name, int flags) {
  return MadeFromTemplate(name, flags, [&] { return REAL(mkostemp64)(name, flags); });
}
int mkostemps(char* name, int suffix, int flags) {
  return MadeFromTemplate(name, flags, [&] { return REAL(mkostemps)(name, suffix, flags); });
}
int mkostemps64(char* name, int suffix, int flags) {
  return MadeFromTemplate(name, flags, [&] { return REAL(mkostemps64)(name, suffix, flags); });
}

FILE* fopen(const char* path, const char* mode) {
  return StreamOpened(path, mode, [&] { return REAL(fopen)(path, mode); });
}
FILE* fopen64(const char* path, const char* mode) {
  return StreamOpened(path, mode, [&] { return REAL(fopen64)(path, mode); });
}
FILE* freopen(const char* path, const char* mode, FILE* stream) {
  // The old stream's descriptor is forgotten before freopen, which may hand the same number back
  // for the new file.
  if (stream) Forget(fileno(stream));
  return StreamOpened(path, mode, [&] { return REAL(freopen)(path, mode, stream); });
}
FILE* freopen64(const char* path, const char* mode, FILE* stream) {
  if (stream) Forget(fileno(stream));
  return StreamOpened(path, mode, [&] { return REAL(freopen64)(path, mode, stream); });
}
int fclose(FILE* stream) {
  // Cleared before the stream is closed, as close does.
  if (stream) Forget(fileno(stream));
  return REAL(fclose)(stream);
}

ssize_t write(int fd, const void* data, size_t size) {
  // A single piece, so every kind of write goes through RecordWrite the same way; -1 means at the
  // position.
  const struct iovec piece { const_cast<void*>(data), size };
  return Written(fd, -1, &piece, 1, [&] { return REAL(write)(fd, data, size); });
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  const struct iovec piece { const_cast<void*>(data), size };
  return Written(fd, offset, &piece, 1, [&] { return REAL(pwrite)(fd, data, size, offset); });
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  const struct iovec piece { const_cast<void*>(data), size };
  return Written(fd, offset, &piece, 1, [&] { return REAL(pwrite64)(fd, data, size, offset); });
}
// The pieces are passed to RecordWrite as they are, and it copies only the bytes the call wrote.
ssize_t writev(int fd, const struct iovec* pieces, int count) {
  return Written(fd, -1, pieces, count, [&] { return REAL(writev)(fd, pieces, count); });
}
ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  return Written(fd, offset, pieces, count, [&] { return REAL(pwritev)(fd, pieces, count, offset); });
}
ssize_t pwritev64(int fd, const struct iovec* pieces, int count, off_t offset) {
  return Written(fd, offset, pieces, count, [&] { return REAL(pwritev64)(fd, pieces, count, offset); });
}
// The call's flags go to libc; the offset recorded is the one given.
ssize_t pwritev2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
  return Written(fd, offset, pieces, count, [&] { return REAL(pwritev2)(fd, pieces, count, offset, flags); });
}
ssize_t pwritev64v2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
  return Written(fd, offset, pieces, count,
                 [&] { return REAL(pwritev64v2)(fd, pieces, count, offset, flags); });
}

int ftruncate(int fd, off_t size) {
  return Sized(fd, [&] { return REAL(ftruncate)(fd, size); });
}
int ftruncate64(int fd, off_t size) {
  return Sized(fd, [&] { return REAL(ftruncate64)(fd, size); });
}
int posix_fallocate(int fd, off_t offset, off_t size) {
  return Sized(fd, [&] { return REAL(posix_fallocate)(fd, offset, size); });
}
int posix_fallocate64(int fd, off_t offset, off_t size) {
  return Sized(fd, [&] { return REAL(posix_fallocate64)(fd, offset, size); });
}
// A range punched, zeroed or collapsed changes bytes the recording does not hold.
int fallocate(int fd, int mode, off_t offset, off_t size) {
  // A mode of 0 only allocates, which Sized records as a new size. Any other mode changes a
  // range's bytes, so an unseen line comes first, with the lock let go before Sized takes it
  // again.
  if (mode != 0 && On())
    if (TFdEntry* entry = Classify(fd)) {
      TLock lock;
      Unseen(*entry, "fallocate");
    }
  return Sized(fd, [&] { return REAL(fallocate)(fd, mode, offset, size); });
}
int fallocate64(int fd, int mode, off_t offset, off_t size) {
  if (mode != 0 && On())
    if (TFdEntry* entry = Classify(fd)) {
      TLock lock;
      Unseen(*entry, "fallocate");
    }
  return Sized(fd, [&] { return REAL(fallocate64)(fd, mode, offset, size); });
}
// Unlike Sized, the requested size is recorded; stat after the call gives the file's id.
int truncate(const char* path, off_t size) {
  char resolved[kPathMax];
  if (!On() || !Resolve(AT_FDCWD, path, resolved) || !IsWatched(resolved)) return REAL(truncate)(path, size);
  TLock lock;
  const int result = REAL(truncate)(path, size);
  struct stat info {};
  if (result == 0 && stat(resolved, &info) == 0) {
    TKeepErrno keep;
    TLine line("trunc");
    line.AddId(info.st_dev, info.st_ino);
    line.Add(" %lld", static_cast<long long>(size));
  }
  return result;
}
// Goes through the wrapper above, so both names are recorded the same way.
int truncate64(const char* path, off_t size) {
  return truncate(path, size);
}

int fsync(int fd) {
  return Synced(fd, [&] { return REAL(fsync)(fd); });
}
int fdatasync(int fd) {
  return Synced(fd, [&] { return REAL(fdatasync)(fd); });
}
// A sync of another device is passed on and not recorded.
int syncfs(int fd) {
  if (!On() || !SameDeviceAsWatched(fd)) return REAL(syncfs)(fd);
  TLock lock;
  const int result = REAL(syncfs)(fd);
  if (result == 0) {
    TKeepErrno keep;
    RecordSyncAll();
  }
  return result;
}
// sync is recorded whenever recording is on, on any device; it has no result that could fail.
void sync(void) {
  if (!On()) return REAL(sync)();
  TLock lock;
  REAL(sync)();
  TKeepErrno keep;
  RecordSyncAll();
}

int rename(const char* from, const char* to) {
  return PathOp("rename", AT_FDCWD, from, AT_FDCWD, to, -1, [&] { return REAL(rename)(from, to); });
}
int renameat(int fromdir, const char* from, int todir, const char* to) {
  return PathOp("rename", fromdir, from, todir, to, -1,
                [&] { return REAL(renameat)(fromdir, from, todir, to); });
}
// An exchange of two names is a change the replay does not model.
int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  return PathOp((flags & RENAME_EXCHANGE) ? "exchange" : "rename", fromdir, from, todir, to, -1,
                [&] { return REAL(renameat2)(fromdir, from, todir, to, flags); });
}
int link(const char* from, const char* to) {
  return PathOp("link", AT_FDCWD, from, AT_FDCWD, to, -1, [&] { return REAL(link)(from, to); });
}
int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  // AT_EMPTY_PATH with an empty name links the descriptor's own file, as for a file made with
  // O_TMPFILE. It is recorded as "exchange", with "." resolved from the descriptor to the path
  // procfs gives it.
  const bool byDescriptor = (flags & AT_EMPTY_PATH) && from && !*from;
  return PathOp(byDescriptor ? "exchange" : "link", fromdir, byDescriptor ? "." : from, todir, to, -1,
                [&] { return REAL(linkat)(fromdir, from, todir, to, flags); });
}
int unlink(const char* path) {
  return PathOp("unlink", AT_FDCWD, path, AT_FDCWD, nullptr, -1, [&] { return REAL(unlink)(path); });
}
int unlinkat(int dirfd, const char* path, int flags) {
  // AT_REMOVEDIR makes this an rmdir; the second descriptor is unused since there is no second
  // path.
  return PathOp((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", dirfd, path, AT_FDCWD, nullptr, -1,
                [&] { return REAL(unlinkat)(dirfd, path, flags); });
}
int remove(const char* path) {
  return PathOp("remove", AT_FDCWD, path, AT_FDCWD, nullptr, -1, [&] { return REAL(remove)(path); });
}
// The mode is recorded as requested, masked to its permission bits, before the umask applies.
int mkdir(const char* path, mode_t mode) {
  return PathOp("mkdir", AT_FDCWD, path, AT_FDCWD, nullptr, static_cast<long>(mode & 07777),
                [&] { return REAL(mkdir)(path, mode); });
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
  return PathOp("mkdir", dirfd, path, AT_FDCWD, nullptr, static_cast<long>(mode & 07777),
                [&] { return REAL(mkdirat)(dirfd, path, mode); });
}
int rmdir(const char* path) {
  return PathOp("rmdir", AT_FDCWD, path, AT_FDCWD, nullptr, -1, [&] { return REAL(rmdir)(path); });
}

int chmod(const char* path, mode_t mode) {
  char resolved[kPathMax];
  if (!On() || !Resolve(AT_FDCWD, path, resolved) || !IsWatched(resolved)) return REAL(chmod)(path, mode);
  TLock lock;
  // The mode is read back from the file after the call, so the recorded value is what the file now
  // has.
  const int result = REAL(chmod)(path, mode);
  struct stat info {};
  if (result == 0 && stat(resolved, &info) == 0) {
    TKeepErrno keep;
    TLine line("chmod");
    line.AddId(info.st_dev, info.st_ino);
    line.Add(" %o", static_cast<unsigned>(info.st_mode & 07777));
  }
  return result;
}
int fchmod(int fd, mode_t mode) {
  TFdEntry* entry = On() ? Classify(fd) : nullptr;
  if (!entry) return REAL(fchmod)(fd, mode);
  TLock lock;
  // The requested mode is recorded, masked to its permission bits.
  const int result = REAL(fchmod)(fd, mode);
  if (result == 0) {
    TKeepErrno keep;
    TLine line("chmod");
    line.AddId(entry->Dev, entry->Ino);
    line.Add(" %o", static_cast<unsigned>(mode & 07777));
  }
  return result;
}

int close(int fd) {
  // Cleared before the real close: once the close is done, another thread may already hold the
  // same number again, and clearing then would wipe that new descriptor's entry.
  Forget(fd);
  return REAL(close)(fd);
}
int close_range(unsigned first, unsigned last, int flags) {
  // With CLOSE_RANGE_CLOEXEC the descriptors stay open, so their entries are kept. The loop stops
  // at the table's end, since last may be as high as ~0u.
  if (!(flags & CLOSE_RANGE_CLOEXEC))
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(kMaxFd); ++fd)
      Forget(static_cast<int>(fd));
  return REAL(close_range)(first, last, flags);
}
int dup(int fd) {
  // The copy names the same file, so it takes the same entry. A failed dup returns -1, which has
  // no entry.
  const int copy = REAL(dup)(fd);
  if (TFdEntry* to = EntryOf(copy)) *to = EntryOf(fd) ? *EntryOf(fd) : TFdEntry{};
  return copy;
}
int dup2(int fd, int to) {
  const int copy = REAL(dup2)(fd, to);
  // When the two numbers are equal, dup2 changes nothing, so neither does the table.
  if (copy >= 0 && copy != fd)
    if (TFdEntry* entry = EntryOf(copy)) *entry = EntryOf(fd) ? *EntryOf(fd) : TFdEntry{};
  return copy;
}
int dup3(int fd, int to, int flags) {
  const int copy = REAL(dup3)(fd, to, flags);
  if (copy >= 0)
    if (TFdEntry* entry = EntryOf(copy)) *entry = EntryOf(fd) ? *EntryOf(fd) : TFdEntry{};
  return copy;
}

void* mmap(void* address, size_t size, int prot, int flags, int fd, off_t offset) {
  // The unseen line is written before the mapping is made, whether or not mmap then succeeds.
  if (IsWatchedSharedMapping(prot, flags, fd)) {
    TLock lock;
    Unseen(*EntryOf(fd), "mapped");
  }
  return REAL(mmap)(address, size, prot, flags, fd, offset);
}
void* mmap64(void* address, size_t size, int prot, int flags, int fd, off_t offset) {
  if (IsWatchedSharedMapping(prot, flags, fd)) {
    TLock lock;
    Unseen(*EntryOf(fd), "mapped");
  }
  return REAL(mmap64)(address, size, prot, flags, fd, offset);
}

// Only the descriptor written to matters; in is only read.
ssize_t sendfile(int out, int in, off_t* offset, size_t count) {
  if (On())
    if (TFdEntry* entry = Classify(out)) {
      TLock lock;
      Unseen(*entry, "sendfile");
    }
  return REAL(sendfile)(out, in, offset, count);
}
ssize_t sendfile64(int out, int in, off_t* offset, size_t count) {
  if (On())
    if (TFdEntry* entry = Classify(out)) {
      TLock lock;
      Unseen(*entry, "sendfile");
    }
  return REAL(sendfile64)(out, in, offset, count);
}
// The out descriptor is the file that changes.
ssize_t copy_file_range(int in, off_t* inOffset, int out, off_t* outOffset, size_t count, unsigned flags) {
  if (On())
    if (TFdEntry* entry = Classify(out)) {
      TLock lock;
      Unseen(*entry, "copy_file_range");
    }
  return REAL(copy_file_range)(in, inOffset, out, outOffset, count, flags);
}

}  // extern "C"

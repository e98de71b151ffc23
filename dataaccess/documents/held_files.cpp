#include "dataaccess/documents/held_files.h"

#include "common/logging.h"
#include "dataaccess/documents/held_limits.h"
#include "dataaccess/documents/pending_file.h"
#include "dataaccess/rda2/sqlite_rda_server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::dataaccess::documents {

namespace {

std::string ErrnoText(int AError) {
  return std::strerror(AError);
}

// What the file system tells of a file: enough to see a change made from outside.
struct TIdentity {
  bool Exists = false;
  uint64_t Device = 0, Inode = 0;
  int64_t Size = -1, ChangedNs = 0, ModifiedNs = 0;
  bool operator==(const TIdentity&) const = default;
};

TIdentity IdentityOf(const struct stat& AInfo) {
  return {true,
          static_cast<uint64_t>(AInfo.st_dev),
          static_cast<uint64_t>(AInfo.st_ino),
          static_cast<int64_t>(AInfo.st_size),
          static_cast<int64_t>(AInfo.st_ctim.tv_sec) * 1'000'000'000 + AInfo.st_ctim.tv_nsec,
          static_cast<int64_t>(AInfo.st_mtim.tv_sec) * 1'000'000'000 + AInfo.st_mtim.tv_nsec};
}

TIdentity IdentityAt(const std::string& APath) {
  struct stat info {};
  if (::stat(APath.c_str(), &info) != 0) return {};
  return IdentityOf(info);
}

// The versions of the files the process has seen, by path.
struct TKnownFile {
  uint64_t Number = 0;
  TIdentity Identity;
};
std::mutex gLock;
std::unordered_map<std::string, TKnownFile> gFiles;
uint64_t gLastNumber = 0;
// The held files finalised last, oldest first: enough to answer the sessions
// that raced a finalisation.
constexpr size_t kFinalisedKept = 4096;
std::deque<std::string> gFinalisedOrder;
// Each with the connection that finalised it.
std::unordered_map<std::string, const void*> gFinalised;
// The held files claimed by finalisations that run now.
std::unordered_set<std::string> gClaimed;

void RememberFinalised(const std::string& APath, const void* AConnection) {
  if (!gFinalised.insert_or_assign(APath, AConnection).second) return;
  gFinalisedOrder.push_back(APath);
  if (gFinalisedOrder.size() > kFinalisedKept) {
    gFinalised.erase(gFinalisedOrder.front());
    gFinalisedOrder.pop_front();
  }
}

// The version of the file that has AIdentity now (gLock held): the known one
// when nothing changed it, else a new number.
THeldFileVersion VersionOf(const std::string& APath, const TIdentity& AIdentity) {
  if (!AIdentity.Exists) {
    gFiles.erase(APath);
    return {};
  }
  TKnownFile& known = gFiles[APath];
  if (known.Number == 0 || !(known.Identity == AIdentity)) known = {++gLastNumber, AIdentity};
  return {true, known.Number};
}

// A file's new version (gLock held): a number of its own whatever its identity.
THeldFileVersion NewVersion(const std::string& APath) {
  const TIdentity identity = IdentityAt(APath);
  if (!identity.Exists) return VersionOf(APath, identity);
  gFiles[APath] = {++gLastNumber, identity};
  return {true, gLastNumber};
}

// The file's folder made durable: a rename reaches the disk with it.
void SyncFolder(const std::string& APath) {
  const std::string folder = std::filesystem::path(APath).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> ReadHeldFile(const std::string& APath, THeldFileVersion& AVersion) {
  std::lock_guard lock(gLock);
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    AVersion = VersionOf(APath, {});
    if (error == ENOENT) return std::nullopt;
    throw EV8DAOException("Cannot open cache file " + APath + ": " + ErrnoText(error));
  }
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } close{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    throw EV8DAOException("Cannot read cache file " + APath + ": " + ErrnoText(errno));
  std::string bytes(static_cast<size_t>(std::max<off_t>(info.st_size, 0)), '\0');
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 4096);
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EV8DAOException("Cannot read cache file " + APath + ": " + ErrnoText(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  AVersion = VersionOf(APath, IdentityOf(info));
  return bytes;
}

THeldFileVersion CurrentHeldFile(const std::string& APath) {
  std::lock_guard lock(gLock);
  return VersionOf(APath, IdentityAt(APath));
}

namespace {

// The new held documents of a write, counted against their users' limits
// before anything takes its place; no longer counted unless the write is kept.
class TAdmitted {
 public:
  explicit TAdmitted(const std::vector<THeldFileWrite>& AWrites) {
    try {
      for (const THeldFileWrite& write : AWrites) Admit(write.Path, write.Owner, write.Expected);
    } catch (...) {
      // No destructor runs for a half-made one: the files admitted so far go back here.
      Release();
      throw;
    }
  }
  TAdmitted(const std::string& APath, const std::string* AOwner, const THeldFileVersion& AExpected) {
    Admit(APath, *AOwner, AExpected);
  }
  ~TAdmitted() {
    if (!FKept) Release();
  }
  TAdmitted(const TAdmitted&) = delete;
  TAdmitted& operator=(const TAdmitted&) = delete;
  void Keep() const { FKept = true; }

 private:
  void Release() const {
    for (const std::string& path : FPaths) ReleaseHeldDocument(path);
  }
  void Admit(const std::string& APath, const std::string& AOwner, const THeldFileVersion& AExpected) {
    if (AExpected.Exists || AOwner.empty()) return;
    AdmitHeldDocument(APath, AOwner);
    FPaths.push_back(APath);
  }
  std::vector<std::string> FPaths;
  mutable bool FKept = false;
};

}  // namespace

bool WriteHeldFile(const std::string& APath, std::string_view ABytes, const THeldFileVersion& AExpected,
                   THeldFileVersion& AWritten, const std::string& AOwner) {
  TPendingFile pending(APath + ".tmpXXXXXX", 0);
  pending.Write(ABytes);
  {
    std::lock_guard lock(gLock);
    if (VersionOf(APath, IdentityAt(APath)) != AExpected) return false;
    const TAdmitted admitted(APath, &AOwner, AExpected);
    pending.ReplaceAs(APath);
    admitted.Keep();
    AWritten = NewVersion(APath);
  }
  SyncFolder(APath);
  if (!AExpected.Exists && !AOwner.empty()) ExpireHeldDocuments();
  return true;
}

namespace {

// A batch's commit note: "held-work.<six characters>.commit" beside the held
// files, one line "<pending name>\t<held file>" a file; written first as
// "held-work.tmp<six characters>".
constexpr std::string_view kBatchNoteStart = "held-work.";
constexpr std::string_view kBatchNoteEnd = ".commit";
constexpr std::string_view kBatchNotePending = "held-work.tmp";

std::string FolderOf(const std::string& APath) {
  const std::string folder = std::filesystem::path(APath).parent_path().string();
  return folder.empty() ? std::string(".") : folder;
}

}  // namespace

std::optional<size_t> WriteHeldFiles(std::vector<THeldFileWrite>& AWrites) {
  if (AWrites.empty()) return std::nullopt;
  for (size_t i = 1; i < AWrites.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (AWrites[j].Path == AWrites[i].Path) return i;
  // One file takes its place in one step already.
  if (AWrites.size() == 1) {
    THeldFileWrite& write = AWrites.front();
    if (!WriteHeldFile(write.Path, write.Bytes, write.Expected, write.Written, write.Owner)) return 0;
    return std::nullopt;
  }
  std::vector<std::unique_ptr<TPendingFile>> pending;
  std::string note;
  for (const THeldFileWrite& write : AWrites) {
    pending.push_back(std::make_unique<TPendingFile>(write.Path + ".tmpXXXXXX", 0));
    pending.back()->Write(write.Bytes);
    note += pending.back()->Path() + '\t' + write.Path + '\n';
  }
  const std::string folder = FolderOf(AWrites.front().Path);
  TPendingFile noteFile(folder + "/" + std::string(kBatchNotePending) + "XXXXXX", 0);
  noteFile.Write(note);
  const std::string notePath = folder + "/" + std::string(kBatchNoteStart) +
                               noteFile.Path().substr(noteFile.Path().size() - 6) +
                               std::string(kBatchNoteEnd);
  {
    std::lock_guard lock(gLock);
    for (size_t i = 0; i < AWrites.size(); ++i)
      if (VersionOf(AWrites[i].Path, IdentityAt(AWrites[i].Path)) != AWrites[i].Expected) return i;
    const TAdmitted admitted(AWrites);
    noteFile.ReplaceAs(notePath);
    admitted.Keep();
    SyncFolder(notePath);
    // Committed: should a rename fail or the process die from here, the next
    // start puts the rest in place by the note.
    for (size_t i = 0; i < AWrites.size(); ++i) {
      pending[i]->ReplaceAs(AWrites[i].Path);
      AWrites[i].Written = NewVersion(AWrites[i].Path);
    }
  }
  SyncFolder(notePath);
  if (::unlink(notePath.c_str()) != 0)
    common::LogError("The commit note " + notePath + " could not be deleted: " + ErrnoText(errno),
                     "WriteHeldFiles");
  if (std::any_of(AWrites.begin(), AWrites.end(),
                  [](const THeldFileWrite& AWrite) { return !AWrite.Expected.Exists && !AWrite.Owner.empty(); }))
    ExpireHeldDocuments();
  return std::nullopt;
}

THeldFileRemoval RemoveHeldFile(const std::string& APath, const THeldFileVersion& AExpected) {
  {
    std::lock_guard lock(gLock);
    const THeldFileVersion current = VersionOf(APath, IdentityAt(APath));
    if (!current.Exists) return THeldFileRemoval::Gone;
    if (current != AExpected) return THeldFileRemoval::Changed;
    if (::unlink(APath.c_str()) != 0)
      throw EV8DAOException("The held file " + APath + " could not be deleted: " + ErrnoText(errno));
    gFiles.erase(APath);
  }
  ReleaseHeldDocument(APath);
  SyncFolder(APath);
  return THeldFileRemoval::Removed;
}

bool RemoveHeldFileUnchangedSince(const std::string& APath, std::chrono::system_clock::time_point ABefore) {
  {
    std::lock_guard lock(gLock);
    const TIdentity identity = IdentityAt(APath);
    const int64_t before =
        std::chrono::duration_cast<std::chrono::nanoseconds>(ABefore.time_since_epoch()).count();
    if (identity.Exists && (identity.ModifiedNs >= before || identity.ChangedNs >= before)) return false;
    if (identity.Exists && ::unlink(APath.c_str()) != 0)
      throw EV8DAOException("The held file " + APath + " could not be deleted: " + ErrnoText(errno));
    gFiles.erase(APath);
    if (!identity.Exists) {
      ReleaseHeldDocument(APath);
      return false;
    }
  }
  ReleaseHeldDocument(APath);
  SyncFolder(APath);
  return true;
}

THeldFileFate HeldFileFate(const std::string& APath) {
  std::lock_guard lock(gLock);
  if (gClaimed.contains(APath)) return THeldFileFate::Finalising;
  return gFinalised.contains(APath) ? THeldFileFate::Finalised : THeldFileFate::Unknown;
}

bool FinalisedOn(const std::string& APath, const void* AConnection) {
  std::lock_guard lock(gLock);
  const auto finalised = gFinalised.find(APath);
  return AConnection && finalised != gFinalised.end() && finalised->second == AConnection;
}

// ---- Claims ----

THeldFileClaim::TOutcome THeldFileClaim::Claim(const std::string& APath, const THeldFileVersion& AExpected) {
  {
    std::lock_guard lock(gLock);
    const THeldFileVersion current = VersionOf(APath, IdentityAt(APath));
    if (!current.Exists) return TOutcome::Gone;
    if (current != AExpected) return TOutcome::Changed;
    const std::string claimed = APath + ".finalising";
    if (std::rename(APath.c_str(), claimed.c_str()) != 0)
      throw EV8DAOException("The held file " + APath + " could not be claimed: " + ErrnoText(errno));
    gFiles.erase(APath);
    gClaimed.insert(APath);
    FPath = APath;
    FClaimed = claimed;
  }
  // On the disk before the store commits the document: a power cut that kept
  // the commit and lost the claim would leave the document held as well.
  SyncFolder(APath);
  return TOutcome::Claimed;
}

void THeldFileClaim::Done(const void* AConnection) {
  if (FClaimed.empty()) return;
  {
    std::lock_guard lock(gLock);
    gClaimed.erase(FPath);
    RememberFinalised(FPath, AConnection);
  }
  ReleaseHeldDocument(FPath);
  std::error_code ec;
  std::filesystem::remove(FClaimed, ec);
  if (ec)
    common::LogError("The held file " + FClaimed + " could not be deleted: " + ec.message(), "Finalise");
  FClaimed.clear();
}

THeldFileVersion THeldFileClaim::GiveBack() {
  if (FClaimed.empty()) return CurrentHeldFile(FPath);
  std::lock_guard lock(gLock);
  gClaimed.erase(FPath);
  const std::string claimed = std::exchange(FClaimed, std::string());
  // No session writes a file that is claimed: the place is free.
  if (IdentityAt(FPath).Exists || std::rename(claimed.c_str(), FPath.c_str()) != 0) {
    common::LogError("The held file " + FPath + " could not be given back; it is kept as " + claimed,
                     "Finalise");
    return VersionOf(FPath, IdentityAt(FPath));
  }
  return NewVersion(FPath);
}

THeldFileClaim::~THeldFileClaim() {
  if (!FClaimed.empty()) GiveBack();
}

// ---- Taken up at start ----

namespace {

constexpr std::string_view kClaimedSuffix = ".finalising";

bool EndsWith(std::string_view AText, std::string_view AEnd) {
  return AText.size() >= AEnd.size() && AText.substr(AText.size() - AEnd.size()) == AEnd;
}

// A held file's bytes written under TPendingFile's temporary name: "<file>.xml.tmp" and six
// characters; the same of a note written with held files ("<file>.answer.tmp...").
bool IsPartWritten(std::string_view AName) {
  for (std::string_view end : {std::string_view(".xml.tmp"), std::string_view(".answer.tmp")}) {
    const size_t at = AName.rfind(end);
    if (at != std::string_view::npos && AName.size() == at + end.size() + 6) return true;
  }
  return false;
}

void LogTakeUp(const std::string& ALine) {
  common::LogMsg(0, ALine, common::kLogInfo, "TakeUpHeldFiles");
}

}  // namespace

namespace {

// The batches of held-file writes a killed process left: those whose note
// was made are put in place (their files first, before the part-written ones
// go), those whose note was not are rolled back with it.
void TakeUpHeldBatches(const std::string& ACacheFolder, THeldFilesTakenUp& AResult) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> notes;
  for (fs::directory_iterator it(ACacheFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kBatchNotePending) && name.size() == kBatchNotePending.size() + 6) {
      fs::remove(it->path(), ec);
      if (ec) {
        common::LogError(
            "The unfinished commit note " + it->path().string() + " could not be deleted: " + ec.message(),
            "TakeUpHeldFiles");
        ec.clear();
        continue;
      }
      LogTakeUp("Held files written together never committed: rolled back (" + it->path().string() + ")");
      ++AResult.Uncommitted;
    } else if (name.starts_with(kBatchNoteStart) && EndsWith(name, kBatchNoteEnd)) {
      notes.push_back(it->path());
    }
  }
  for (const fs::path& note : notes) {
    std::ifstream in(note, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    bool whole = !in.bad();
    for (size_t at = 0; whole && at < text.size();) {
      const size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      const std::string pending = line.substr(0, tab);
      const std::string held = line.substr(tab + 1);
      if (!fs::exists(pending, ec)) continue;  // in place before the stop
      if (std::rename(pending.c_str(), held.c_str()) != 0) {
        common::LogError(
            "Held file " + held + " of a committed write could not be put in place: " + ErrnoText(errno),
            "TakeUpHeldFiles");
        whole = false;
        continue;
      }
      LogTakeUp("Held file " + held + " of a committed write put in place");
      ++AResult.Committed;
    }
    if (!whole) {
      ++AResult.Kept;
      continue;
    }
    SyncFolder(note.string());
    fs::remove(note, ec);
    ec.clear();
  }
}

}  // namespace

THeldFilesTakenUp TakeUpHeldFiles(const std::string& ACacheFolder, const std::set<std::string>& AStored,
                                  std::set<std::string>& AStillClaimed) {
  namespace fs = std::filesystem;
  THeldFilesTakenUp result;
  std::error_code ec;
  if (ACacheFolder.empty() || !fs::is_directory(ACacheFolder, ec)) return result;
  TakeUpHeldBatches(ACacheFolder, result);
  std::vector<fs::path> found;
  for (fs::directory_iterator it(ACacheFolder, ec), end; !ec && it != end; it.increment(ec))
    found.push_back(it->path());
  if (ec) {
    common::LogError("The held files of " + ACacheFolder + " cannot be listed: " + ec.message(),
                     "TakeUpHeldFiles");
    return result;
  }
  for (const fs::path& file : found) {
    const std::string name = file.filename().string();
    if (IsPartWritten(name)) {
      fs::remove(file, ec);
      if (ec) {
        common::LogError(
            "The part-written held file " + file.string() + " could not be deleted: " + ec.message(),
            "TakeUpHeldFiles");
        ++result.Kept;
      } else {
        LogTakeUp("Held file " + file.string() + " was written part-way and never in place: deleted");
        ++result.Removed;
      }
      continue;
    }
    // The store committed the document with its note: only deleting the file was left to do.
    auto finish = [&](const std::string& AHeldName) {
      fs::remove(file, ec);
      if (ec) {
        common::LogError(
            "Held file " + file.string() + " of a stored document could not be deleted: " + ec.message(),
            "TakeUpHeldFiles");
        AStillClaimed.insert(AHeldName);
        ++result.Kept;
      } else {
        LogTakeUp("Finalisation of " + AHeldName +
                  " finished: the store holds the document, its held file is deleted");
        ++result.Finished;
      }
    };
    if (!EndsWith(name, kClaimedSuffix)) {
      // Left by a run that did not sync its claims: the power cut kept the
      // store's commit and took the claim.
      if (AStored.contains(name) && !fs::exists(file.string() + std::string(kClaimedSuffix), ec))
        finish(name);
      continue;
    }
    const std::string heldName = name.substr(0, name.size() - kClaimedSuffix.size());
    const fs::path heldPath = file.parent_path() / heldName;
    if (AStored.contains(heldName)) {
      finish(heldName);
      continue;
    }
    // The store never took the document: it is held as it was before the finalisation began.
    if (fs::exists(heldPath, ec) || std::rename(file.c_str(), heldPath.c_str()) != 0) {
      common::LogError("Held file " + file.string() +
                           " of an unfinished finalisation could not be given back as " + heldPath.string() +
                           "; it is kept as it is",
                       "TakeUpHeldFiles");
      ++result.Kept;
      continue;
    }
    LogTakeUp("Finalisation of " + heldName +
              " rolled back: the store does not hold the document, it is held again");
    ++result.RolledBack;
  }
  if (result.Finished + result.RolledBack + result.Removed + result.Committed + result.Uncommitted > 0)
    SyncFolder(ACacheFolder + "/.");
  return result;
}

THeldFilesTakenUp TakeUpHeldFiles(const std::string& ACacheFolder, const std::string& ADataFolder) {
  std::set<std::string> stored = rda2::NotedHeldFiles(ADataFolder);
  std::set<std::string> stillClaimed;
  const THeldFilesTakenUp result = TakeUpHeldFiles(ACacheFolder, stored, stillClaimed);
  // A note outlives its file only while the file could not be deleted.
  for (const std::string& name : stillClaimed) stored.erase(name);
  rda2::ForgetNotedHeldFiles(ADataFolder, stored);
  // The held documents as this start finds them, then those no one changed for too long.
  CountHeldDocuments(ACacheFolder);
  ExpireHeldDocuments(true);
  if (result.Finished + result.RolledBack + result.Removed + result.Kept + result.Committed +
          result.Uncommitted >
      0)
    LogTakeUp("Held files left by the last run: " + std::to_string(result.Finished) +
              " finalisations finished, " + std::to_string(result.RolledBack) + " rolled back, " +
              std::to_string(result.Committed) + " files of committed writes put in place, " +
              std::to_string(result.Uncommitted) + " uncommitted writes rolled back, " +
              std::to_string(result.Removed) + " part-written files deleted, " + std::to_string(result.Kept) +
              " kept");
  return result;
}

}  // namespace tarvex::dataaccess::documents

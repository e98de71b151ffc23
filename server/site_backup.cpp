#include "server/site_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

#include "common/exception.h"
#include "common/folder_lock.h"
#include "common/text.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/rda2/store_admin.h"
#include "server/encrypted_file.h"

namespace tarvex::server::configtool {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSettingsFiles[] = {"Tarvex.cfg", kIniFileName, kSecretsFileName, "tarvexcert.pem",
                                          "tarvexkey.pem"};
constexpr const char* kStateFolders[] = {"Cache", "Web", "PrintLayouts", "ImpExp"};
// A finalisation's claim on its held file, as the server names it.
constexpr const char* kClaimedSuffix = ".finalising";
// How often the held documents are listed again for files that moved while they were copied.
constexpr int kCachePasses = 5;

[[noreturn]] void FailOn(const std::string& AWhat, const fs::path& APath, int AError = errno) {
  throw common::Exception(AWhat + " " + APath.string() + ": " + std::strerror(AError));
}

// The store's own files, which its copy stands for, and a lock no copy may take along.
bool IsStoreFile(const std::string& AName) {
  return AName.starts_with(rda2::kRdaDatabaseFileName) || AName == common::TFolderLock::kFileName;
}

void SyncPath(const fs::path& APath) {
  const int fd = ::open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    FailOn("Could not sync", APath, error);
  }
  ::close(fd);
}

void MakeFolder(const fs::path& AFolder, mode_t AMode) {
  if (::mkdir(AFolder.c_str(), AMode) != 0 && errno != EEXIST) FailOn("Could not make the folder", AFolder);
}

// The bytes of a file, or nothing when it went away before it could be opened
// (a held file a finalisation claimed, a pending one put in place).
bool ReadWhole(const fs::path& AFile, std::string& ABytes) {
  const int fd = ::open(AFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    FailOn("Could not read", AFile);
  }
  ABytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      FailOn("Could not read", AFile, error);
    }
    ABytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Writes a whole file under a temporary name beside it, synced, then gives it its
// name: a stop at any moment leaves no file half written under that name.
void WriteWhole(const fs::path& AFile, const std::string& ABytes, mode_t AMode) {
  std::string temporary = AFile.string() + ".tmpXXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) FailOn("Could not write a file beside", AFile);
  size_t done = 0;
  while (done < ABytes.size()) {
    const ssize_t n = ::write(fd, ABytes.data() + done, ABytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      FailOn("Could not write", AFile, error);
    }
    done += static_cast<size_t>(n);
  }
  if (::fchmod(fd, AMode) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0 ||
      ::rename(temporary.c_str(), AFile.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    FailOn("Could not write", AFile, error);
  }
}

// Copies the regular files and folders below AFrom into ATo (made), the store's
// own files left out; symbolic links are not followed. The names copied.
std::set<std::string> CopyTree(const fs::path& AFrom, const fs::path& ATo, mode_t AFileMode,
                               const std::set<std::string>& ASkip = {}) {
  std::set<std::string> copied;
  std::error_code ec;
  if (!fs::is_directory(AFrom, ec)) return copied;
  MakeFolder(ATo, 0700);
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(AFrom, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) throw common::Exception("Could not list " + AFrom.string() + ": " + ec.message());
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    if (IsStoreFile(name) || ASkip.contains(name)) continue;
    const fs::file_status status = fs::symlink_status(entry, ec);
    if (fs::is_directory(status)) {
      CopyTree(entry, ATo / name, AFileMode);
      copied.insert(name);
      continue;
    }
    std::string bytes;
    if (!fs::is_regular_file(status) || !ReadWhole(entry, bytes)) continue;
    WriteWhole(ATo / name, bytes, AFileMode);
    copied.insert(name);
  }
  SyncPath(ATo);
  return copied;
}

// The held documents: listed again while files moved as they were copied (a
// claimed file's new name, a pending file's place), so none is missed.
size_t CopyHeldDocuments(const fs::path& ACache, const fs::path& ATo) {
  std::set<std::string> copied;
  for (int pass = 0; pass < kCachePasses; ++pass) {
    const std::set<std::string> now = CopyTree(ACache, ATo, 0600, copied);
    if (now.empty()) break;
    copied.insert(now.begin(), now.end());
  }
  return copied.size();
}

// A held file whose document the store's copy holds: its finalisation was
// stored while the held documents were being copied.
size_t LeaveOutFinalised(const fs::path& ABackupData, const fs::path& ABackupCache) {
  size_t left = 0;
  std::error_code ec;
  for (const std::string& name : rda2::NotedHeldFiles(ABackupData))
    for (const std::string& file : {name, name + kClaimedSuffix})
      if (fs::remove(ABackupCache / file, ec)) ++left;
  return left;
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Who owns what a program of root's restores in a folder: the folder's owner.
struct TOwner {
  uid_t Uid = static_cast<uid_t>(-1);
  gid_t Gid = static_cast<gid_t>(-1);
  static TOwner Of(const fs::path& AFolder) {
    struct stat info {};
    if (::geteuid() != 0 || ::stat(AFolder.c_str(), &info) != 0) return {};
    return {info.st_uid, info.st_gid};
  }
  void Give(const fs::path& APath) const {
    if (Uid != static_cast<uid_t>(-1) && ::lchown(APath.c_str(), Uid, Gid) != 0)
      FailOn("Could not hand over", APath);
  }
};

// A folder the restore writes, made when missing, of the owner of the folder it is in.
void MakeSiteFolder(const fs::path& AFolder) {
  std::error_code ec;
  if (fs::is_directory(AFolder, ec)) return;
  MakeSiteFolder(AFolder.parent_path());
  MakeFolder(AFolder, 0750);
  TOwner::Of(AFolder.parent_path()).Give(AFolder);
}

bool HoldsFiles(const fs::path& AFolder) {
  std::error_code ec;
  for (fs::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != common::TFolderLock::kFileName) return true;
  return false;
}

// The folder locks the server holds while it runs: taken here, no server can
// start on the folders while they are restored. A lock file made here is
// handed to the folder's owner, whose server must be able to open it.
std::unique_ptr<common::TFolderLock> LockLike(const fs::path& AFolder, const char* AWhat) {
  try {
    auto lock = std::make_unique<common::TFolderLock>(AFolder.string(), AWhat);
    TOwner::Of(AFolder).Give(AFolder / common::TFolderLock::kFileName);
    return lock;
  } catch (const common::EFolderInUse& e) {
    throw common::Exception(std::string(e.what()) + "; stop the server first (systemctl stop tarvexv8)");
  }
}

void RestoreSettings(const fs::path& ABackup, const fs::path& ASettingsDir) {
  for (const char* name : kSettingsFiles) {
    std::string bytes;
    if (!ReadWhole(ABackup / "settings" / name, bytes)) continue;
    // As tarvex-config writes Tarvex.cfg: readable by the folder's group (the service's) only.
    ReplaceFileContent((ASettingsDir / name).string(), bytes);
  }
}

// The files of a backup folder into a site folder: what the backup holds is
// written there (the held documents exactly: none the backup lacks is kept).
void RestoreTree(const fs::path& AFrom, const fs::path& ATo, bool AExact) {
  MakeSiteFolder(ATo);
  const TOwner owner = TOwner::Of(ATo);
  std::error_code ec;
  if (AExact)
    for (fs::directory_iterator it(ATo, ec), end; !ec && it != end; it.increment(ec))
      if (!IsStoreFile(it->path().filename().string()) && !fs::exists(AFrom / it->path().filename()))
        fs::remove_all(it->path(), ec);
  for (fs::directory_iterator it(AFrom, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = ATo / it->path().filename();
    if (IsStoreFile(it->path().filename().string())) continue;
    if (it->is_directory()) {
      RestoreTree(it->path(), target, AExact);
      continue;
    }
    std::string bytes;
    if (!ReadWhole(it->path(), bytes)) continue;
    WriteWhole(target, bytes, 0640);
    owner.Give(target);
  }
  SyncPath(ATo);
}

}  // namespace

void BackupSite(const TToolSite& ASite, const std::string& AFolder, std::ostream& AErr) {
  const fs::path backup(AFolder);
  std::error_code ec;
  if (fs::exists(backup, ec) && HoldsFiles(backup))
    throw EToolRefusal(AFolder + " holds files: a backup goes into a new or empty folder");
  MakeFolder(backup, 0700);
  if (::chmod(backup.c_str(), 0700) != 0) FailOn("Could not make private", backup);
  for (const char* folder : {"settings", "data", "state"}) MakeFolder(backup / folder, 0700);

  for (const char* name : kSettingsFiles) {
    std::string bytes;
    if (ReadWhole(fs::path(ASite.SettingsDir) / name, bytes)) WriteWhole(backup / "settings" / name, bytes, 0600);
  }
  const fs::path state(ASite.StateDir);
  // The held documents first, then the store (see the head of site_backup.h).
  const size_t held = CopyHeldDocuments(state / "Cache", backup / "state" / "Cache");
  for (const char* folder : kStateFolders)
    if (std::string(folder) != "Cache") CopyTree(state / folder, backup / "state" / folder, 0600);
  const fs::path data(ASite.Store.DbDir);
  // A data folder that is the state folder too holds the state's folders, copied above.
  const std::set<std::string> stateNames(std::begin(kStateFolders), std::end(kStateFolders));
  CopyTree(data, backup / "data", 0600, fs::equivalent(data, state, ec) ? stateNames : std::set<std::string>{});
  rda2::BackupRdaDatabase(data, backup / "data" / rda2::kRdaDatabaseFileName);
  const size_t finalised = LeaveOutFinalised(backup / "data", backup / "state" / "Cache");
  WriteWhole(backup / "BACKUP",
             "TarvexV8 site backup, taken " + Now() + "\nsettings from " + ASite.SettingsDir + "\nstore from " +
                 ASite.Store.DbDir + "\nstate from " + ASite.StateDir + "\nrestore: tarvex-config restore " +
                 AFolder + "\n",
             0600);
  for (const char* folder : {"settings", "data", "state", "."}) SyncPath(backup / folder);
  AErr << "tarvex-config: backup written to " << AFolder << " (the store, " << held - std::min(held, finalised)
       << " files of held documents, the settings); it holds the site's keys: keep it private\n";
}

void RestoreSite(const std::string& ASettingsDir, const std::string& AStateDir, const std::string& AFolder,
                 bool AReplace, std::ostream& AErr) {
  const fs::path backup(AFolder);
  std::error_code ec;
  if (!fs::is_regular_file(backup / "data" / rda2::kRdaDatabaseFileName, ec) || !fs::is_directory(backup / "settings", ec))
    throw EToolRefusal(AFolder + " is no backup of tarvex-config (it has no data/" + rda2::kRdaDatabaseFileName +
                       " and settings/)");
  // The data folder the restored settings name.
  const TIniSettings store = ReadIniSettings((backup / "settings" / kIniFileName).string());
  const fs::path data(store.DbDir);
  const fs::path cache = fs::path(AStateDir) / "Cache";
  MakeSiteFolder(data);
  MakeSiteFolder(cache);
  const auto dataLock = LockLike(data, "the store");
  const auto cacheLock = fs::equivalent(data, cache, ec) ? nullptr : LockLike(cache, "the held documents");
  if (!AReplace && (fs::exists(data / rda2::kRdaDatabaseFileName, ec) || HoldsFiles(cache)))
    throw EToolRefusal("the site holds a store (" + (data / rda2::kRdaDatabaseFileName).string() +
                       ") or held documents already; restore --replace puts the backup in their place");

  RestoreSettings(backup, ASettingsDir);
  const bool newStore = !fs::exists(data / rda2::kRdaDatabaseFileName, ec);
  rda2::RestoreRdaDatabase(backup / "data" / rda2::kRdaDatabaseFileName, data);
  if (newStore) TOwner::Of(data).Give(data / rda2::kRdaDatabaseFileName);
  RestoreTree(backup / "data", data, false);
  for (const char* folder : kStateFolders)
    if (fs::is_directory(backup / "state" / folder, ec))
      RestoreTree(backup / "state" / folder, fs::path(AStateDir) / folder, std::string(folder) == "Cache");
  AErr << "tarvex-config: " << AFolder << " restored: the settings in " << ASettingsDir << ", the store in "
       << store.DbDir << ", the held documents in " << cache.string() << "\n";
}

}  // namespace tarvex::server::configtool

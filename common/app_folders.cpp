/*
 * Works out the program's folders once per process and keeps them in a function-local static that
 * every folder accessor reads. The sources are the program file's location, the temporary and
 * current folders, the drive root and the start-up choices. BuildAppFolders gets the settings,
 * state and log folders from ChosenFolders and hangs the cache, import/export, web and layout
 * folders under the state folder; it creates only the cache folder, and syncs it. The first
 * accessor call, or InitAppFolders, fills the values. AppFoldersError only reads a pointer
 * published after that fill, and RootWriteProblemAtStart repeats the folder choice without
 * creating anything.
 */
#include "common/app_folders.h"

#include "common/command_line.h"
#include "common/logging.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tarvex::common {
namespace {

// An empty path stays empty rather than becoming "/", so callers can still tell an unknown folder.
std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}


// Uses the error_code overload, so an unreadable current folder gives an empty string instead of
// an exception.
std::string CurrentFolder() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : WithSlash(cwd.string());
}

// An unset or empty TMPDIR means "/tmp"; a value that is not an existing folder gives empty, and
// BuildAppFolders then puts the clip folder under the drive root.
std::string TemporaryFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = (env && *env) ? env : "/tmp";
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? WithSlash(dir) : std::string();
}

std::string RootFromEnvironment() {
  const char* env = std::getenv("TARVEX_DRIVE_ROOT");
  return WithSlash((env && *env) ? env : "/");
}

// A non-empty switch value wins; an empty one falls through to the environment variable.
std::string Choice(const char* ASwitch, const char* AVariable) {
  std::string value;
  if (GetSwitchValue(ASwitch, "-/", true, value) && !value.empty()) return value;
  const char* env = std::getenv(AVariable);
  return (env && *env) ? env : "";
}

// Stored with release order only after the static is fully built, so the acquire load in
// AppFoldersError sees either null or complete values.
std::atomic<const TAppFolders*> gFilled{nullptr};

const TAppFolders& Folders() {
  // Static initialisation runs once, and concurrent first callers wait for it; an unreadable
  // program file falls back to the current folder.
  static const TAppFolders folders = [] {
    std::string current = CurrentFolder();
    std::string exe = ProgramFileFolder();
    if (exe.empty()) exe = current;
    return BuildAppFolders(exe, TemporaryFolder(), current, DriveRoot(), FolderChoicesFromStart());
  }();
  gFilled.store(&folders, std::memory_order_release);
  return folders;
}

}  // namespace

TFolderChoices FolderChoicesFromStart() {
  return {Choice("settingsdir", "TARVEX_SETTINGS_DIR"), Choice("statedir", "TARVEX_STATE_DIR"),
          Choice("logsdir", "TARVEX_LOGS_DIR")};
}

bool IsInstalledProgramFolder(const std::string& exeDir) {
  // Adding the slash first makes "/usr" itself count, while "/usrlocal" does not.
  return WithSlash(exeDir).starts_with("/usr/");
}

std::string ProgramFileFolder() {
  std::error_code ec;
  // The link to the running program's file under /proc; a failure gives empty, which callers
  // replace with the current folder.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  return WithSlash(exe.parent_path().string());
}

TFolderChoices ChosenFolders(const std::string& exeDir, const TFolderChoices& choices) {
  const bool installed = IsInstalledProgramFolder(exeDir);
  const std::string own = WithSlash(exeDir);
  auto chosen = [](const std::string& AChoice, const std::string& ADefault) {
    return AChoice.empty() ? ADefault : WithSlash(AChoice);
  };
  // Example: exeDir "/opt/tv" with no choices gives "/opt/tv/", "/opt/tv/" and "/opt/tv/logs/";
  // "/usr/sbin" gives the /etc, /var/lib and /var/log folders; a choice "/srv/x" becomes
  // "/srv/x/".
  return {chosen(choices.SettingsDir, installed ? kInstalledSettingsDir : own),
          chosen(choices.StateDir, installed ? kInstalledStateDir : own),
          chosen(choices.LogsDir, installed ? kInstalledLogsDir : own + "logs/")};
}

std::string RootWriteProblem(const std::string& AFolder, const std::string& AWhat) {
  struct stat info {};
  // Only an effective user of root matters; a missing folder, or one that root owns, raises no
  // problem.
  if (::geteuid() != 0 || AFolder.empty() || ::stat(AFolder.c_str(), &info) != 0 || info.st_uid == 0) return {};
  const passwd* owner = ::getpwuid(info.st_uid);
  // getpwuid gives null for a user id with no entry, so the number is shown instead.
  const std::string name = owner ? owner->pw_name : "number " + std::to_string(info.st_uid);
  return "This program runs as root, and " + AFolder + " (" + AWhat + ") belongs to the user " + name +
         ": what it wrote there would be root's, and the programs of " + name +
         " (the service) could not use it. Run it as that user (sudo -u " + name +
         "), or give it folders of its own (-settingsdir:, -statedir:, -logsdir:)";
}

std::string RootWriteProblemAtStart() {
  std::string exe = ProgramFileFolder();
  // Uses the same fallback as Folders, so it checks the folders that will later be built.
  if (exe.empty()) exe = CurrentFolder();
  const TFolderChoices folders = ChosenFolders(exe, FolderChoicesFromStart());
  std::string problem = RootWriteProblem(folders.StateDir, "the state folder");
  // Only the first problem is reported: the state folder is checked before the log folder.
  if (problem.empty()) problem = RootWriteProblem(folders.LogsDir, "the log folder");
  return problem;
}

TAppFolders BuildAppFolders(const std::string& exeDir, const std::string& tempDir,
                            const std::string& currentDir, const std::string& driveRoot,
                            const TFolderChoices& choices) {
  TAppFolders f;
  f.ExeDir = WithSlash(exeDir);
  const TFolderChoices chosen = ChosenFolders(exeDir, choices);
  f.SettingsDir = chosen.SettingsDir;
  f.StateDir = chosen.StateDir;
  f.LogsDir = chosen.LogsDir;
  f.TempDir = WithSlash(tempDir);
  f.CurrentDir = WithSlash(currentDir);
  f.PluginsDir = f.ExeDir;
  f.CacheDir = f.StateDir + "Cache/";
  f.ImpExpDir = f.StateDir + "ImpExp/";
  f.WebDir = f.StateDir + "Web/";
  f.LayoutsDir = f.StateDir + "PrintLayouts/";
  f.RetailDir = WithSlash(driveRoot.empty() ? "/" : driveRoot) + "Retail/";
  f.PromoDir = f.RetailDir + "RProProm/";
  // Example: an empty TempDir with driveRoot "/mnt/d/" gives "/mnt/d/temp/KSClip/".
  f.ClipDir = f.TempDir.empty() ? WithSlash(driveRoot.empty() ? "/" : driveRoot) + "temp/KSClip/"
                                : f.TempDir + "KSClip/";

  // Without its folder the cache would write into whatever the current folder
  // is; switching the cache off (and saying so) is the safe choice. Held
  // documents are answered once their file and the Cache folder are synced, so
  // the Cache folder's own name must be on the disk before.
  std::error_code ec;
  // CacheDir ends in "/", so its parent_path is the Cache folder itself, and that folder is
  // created.
  CreateFoldersDurably(std::filesystem::path(f.CacheDir).parent_path(), ec);
  // A path that exists but is not a folder is reported as "not a folder" when no error code was
  // set.
  if (ec || !std::filesystem::is_directory(f.CacheDir)) {
    f.Error = "Cache folder " + f.CacheDir + " could not be created (" +
              (ec ? ec.message() : std::string("not a folder")) + "); caching is switched off";
    f.CacheDir.clear();
    LogError(f.Error, "InitAppFolders");
  }
  return f;
}

bool CreateFoldersDurably(const std::filesystem::path& AFolder, std::error_code& AError) {
  std::vector<std::filesystem::path> made;
  // Walks upward and collects each missing folder, deepest first. It stops at the first one that
  // exists, or at a path equal to its own parent (the root).
  for (auto at = AFolder; !at.empty() && !std::filesystem::exists(at, AError) && !AError;
       at = at.parent_path()) {
    made.push_back(at);
    if (at == at.parent_path()) break;
  }
  if (AError) return false;
  std::filesystem::create_directories(AFolder, AError);
  if (AError) return false;
  // A new folder's name lives in its parent, so each parent is synced. Example: for "/a/b/c" with
  // only "/a" present it syncs "/a/b", then "/a".
  for (const auto& folder : made) {
    const auto holder = folder.parent_path().empty() ? std::filesystem::path(".") : folder.parent_path();
    const int fd = ::open(holder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // errno is read before close can change it.
    if (fd < 0 || ::fsync(fd) != 0) AError.assign(errno, std::generic_category());
    if (fd >= 0) ::close(fd);
    if (AError) return false;
  }
  return true;
}

void InitAppFolders() {
  Folders();
}

const std::string& ExeDir() {
  return Folders().ExeDir;
}
const std::string& SettingsDir() {
  return Folders().SettingsDir;
}
const std::string& StateDir() {
  return Folders().StateDir;
}
const std::string& LogsDir() {
  return Folders().LogsDir;
}
const std::string& TempDir() {
  return Folders().TempDir;
}
const std::string& CurrentDir() {
  return Folders().CurrentDir;
}
const std::string& PluginsDir() {
  return Folders().PluginsDir;
}
const std::string& CacheDir() {
  return Folders().CacheDir;
}
const std::string& ImpExpDir() {
  return Folders().ImpExpDir;
}
const std::string& WebDir() {
  return Folders().WebDir;
}
const std::string& LayoutsDir() {
  return Folders().LayoutsDir;
}
const std::string& RetailDir() {
  return Folders().RetailDir;
}
const std::string& PromoDir() {
  return Folders().PromoDir;
}
const std::string& ClipDir() {
  return Folders().ClipDir;
}
std::string AppFoldersError() {
  const TAppFolders* f = gFilled.load(std::memory_order_acquire);
  return f ? f->Error : std::string();
}

const std::string& DriveRoot() {
  // Read once; later changes to the environment are not seen.
  static const std::string root = RootFromEnvironment();
  return root;
}

std::string MapWindowsPath(const std::string& path) {
  std::string rest = path;
  bool rooted = false;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z'))) {
    rest.erase(0, 2);
    rooted = true;
  }
  for (char& c : rest)
    if (c == '\\') c = '/';
  if (!rooted) return rest;
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return DriveRoot() + rest;
}

}  // namespace tarvex::common

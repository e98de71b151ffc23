#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// The application folders. Each value ends in "/" and is filled once, on first
// use, from the program file's location; after that the values never change.
// Three of them may be put elsewhere (a service keeps its settings, state and
// logs where the system's layout has them); each defaults to the program's
// own folder, or to the system's folder for it when the program is installed
// under /usr.
namespace tarvex::common {

// The folders put elsewhere; an empty one keeps its default.
struct TFolderChoices {
  std::string SettingsDir;  // tarvexv8.ini, Tarvex.cfg and the TLS files
  std::string StateDir;     // Cache/, ImpExp/, Web/ and PrintLayouts/
  std::string LogsDir;      // the log files (default: logs/ of the program folder)
};

// The choices the program was started with: the switches -settingsdir:,
// -statedir: and -logsdir:, else the environment variables TARVEX_SETTINGS_DIR,
// TARVEX_STATE_DIR and TARVEX_LOGS_DIR.
TFolderChoices FolderChoicesFromStart();

// Where a program installed under /usr (the packages' /usr/sbin and /usr/bin)
// keeps its settings, state and logs unless told otherwise: the system's
// folders for them. It never writes under /usr.
inline constexpr const char* kInstalledSettingsDir = "/etc/tarvexv8/";
inline constexpr const char* kInstalledStateDir = "/var/lib/tarvexv8/";
inline constexpr const char* kInstalledLogsDir = "/var/log/tarvexv8/";
bool IsInstalledProgramFolder(const std::string& exeDir);
// The folder of the running program's file, ending in "/"; empty when unknown.
std::string ProgramFileFolder();

// The three folders with their defaults filled in: the choices, else the
// system's folders for a program installed under /usr, else the program's
// own folder (and its logs/ for the logs).
TFolderChoices ChosenFolders(const std::string& exeDir, const TFolderChoices& choices);

// Why a program run by root must not write into AFolder (AWhat says what it
// holds): it belongs to another user, whose programs (the service) could not
// use what root would leave there. Empty when it may: not root, no such
// folder, or one of root's.
std::string RootWriteProblem(const std::string& AFolder, const std::string& AWhat);
// The same for the state and log folders the program was started for,
// looked at before anything is made in them; empty when there is none.
std::string RootWriteProblemAtStart();

// The folder values and what went wrong while they were made.
struct TAppFolders {
  std::string ExeDir;
  std::string SettingsDir;
  std::string StateDir;
  std::string LogsDir;
  std::string TempDir;
  std::string CurrentDir;
  std::string PluginsDir;
  std::string CacheDir;  // empty when the Cache folder could not be created: the cache is off
  std::string ImpExpDir;
  std::string WebDir;
  std::string LayoutsDir;
  std::string RetailDir;
  std::string PromoDir;
  std::string ClipDir;
  std::string Error;  // why the Cache folder is off, empty when all is well
};

// Computes the folder values from their sources and creates the Cache folder
// (only that one; the server creates the others). A Cache folder that cannot be
// made is logged as an error and leaves CacheDir empty.
TAppFolders BuildAppFolders(const std::string& exeDir, const std::string& tempDir,
                            const std::string& currentDir, const std::string& driveRoot,
                            const TFolderChoices& choices = {});

// Creates AFolder and the folders above it that are missing, and syncs the
// folder holding each new one, so that a power cut keeps them all. False, with
// AError, when one could not be made or synced.
bool CreateFoldersDurably(const std::filesystem::path& AFolder, std::error_code& AError);

// Fills the process-wide values once; later calls do nothing.
void InitAppFolders();

const std::string& ExeDir();
const std::string& SettingsDir();
const std::string& StateDir();
const std::string& LogsDir();
const std::string& TempDir();
const std::string& CurrentDir();
const std::string& PluginsDir();
const std::string& CacheDir();
const std::string& ImpExpDir();
const std::string& WebDir();
const std::string& LayoutsDir();
const std::string& RetailDir();
const std::string& PromoDir();
const std::string& ClipDir();
// Why the Cache folder is off; empty when it is not, or when the folders have
// not been filled yet (asking does not fill them).
std::string AppFoldersError();

// The folder that stands for the program's drive: the environment variable
// TARVEX_DRIVE_ROOT, "/" when it is not set; it always ends in "/".
const std::string& DriveRoot();

// A Windows path from a setting ("c:\retail") as a path here: the drive becomes
// DriveRoot() and backslashes become "/".
std::string MapWindowsPath(const std::string& path);

}  // namespace tarvex::common

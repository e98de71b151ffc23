#pragma once

#include <string>

// The application folders. Each value ends in "/" and is filled once, on first
// use, from the program file's location; after that the values never change.
namespace tarvex::common {

// The folder values and what went wrong while they were made.
struct TAppFolders {
  std::string ExeDir;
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
                            const std::string& currentDir, const std::string& driveRoot);

// Fills the process-wide values once; later calls do nothing.
void InitAppFolders();

const std::string& ExeDir();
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

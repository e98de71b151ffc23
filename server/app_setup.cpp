/*
 * Creates the server's data folders and writes the start-up log's folder report and its warnings
 * about missing Retail Pro files. CurrentAppFolders copies the process-wide folder values into one
 * record. The parameterless CreateAppFolders and LogDirectories read that record once and pass it
 * to their record forms, which callers can also give a record of their own. MissingRetailFiles
 * only builds the warning lines and LogMissingRetailFiles logs them, so the lines can be had
 * without logging.
 */
#include "server/app_setup.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "common/logging.h"

namespace tarvex::server {
namespace {

// Every line of the folder report goes out at info level with an empty area.
void LogInfo(const std::string& ALine) {
  common::LogMsg(0, ALine, common::kLogInfo, "");
}

}  // namespace

void CreateAppFolders(const common::TAppFolders& AFolders) {
  for (const std::string* folder :
       {&AFolders.CacheDir, &AFolders.ImpExpDir, &AFolders.WebDir, &AFolders.LayoutsDir}) {
    // An empty Cache folder value means the cache is already switched off.
    if (folder->empty()) continue;
    std::error_code ec;
    // With an error code, a path that cannot be examined reads as not a folder, so creation is
    // still tried and its failure is what gets logged.
    if (std::filesystem::is_directory(*folder, ec)) continue;
    std::filesystem::create_directories(*folder, ec);
    // The second check also catches a path that is still not a folder although no error was
    // reported; the log then says "not a folder".
    if (ec || !std::filesystem::is_directory(*folder))
      common::LogError("Folder " + *folder + " could not be created (" +
                           (ec ? ec.message() : std::string("not a folder")) + ")",
                       std::string(kMainFormClassName) + ".CreateAppFolders");
  }
}

void CreateAppFolders() {
  CreateAppFolders(CurrentAppFolders());
}

void LogDirectories(const common::TAppFolders& AFolders) {
  LogInfo("");
  LogInfo("Directories");
  LogInfo(std::string(35, '='));
  LogInfo("ExeDir......." + AFolders.ExeDir);
  LogInfo("PluginsDir..." + AFolders.PluginsDir);
  LogInfo("CacheDir....." + AFolders.CacheDir);
  LogInfo("ImpExpDir...." + AFolders.ImpExpDir);
  LogInfo("WebDir......." + AFolders.WebDir);
  LogInfo("LayoutsDir..." + AFolders.LayoutsDir);
  LogInfo("PromoDir....." + AFolders.PromoDir);
  LogInfo("SettingsDir.." + AFolders.SettingsDir);
  LogInfo("LogsDir......" + AFolders.LogsDir);
  LogInfo("");
}

void LogDirectories() {
  const common::TAppFolders folders = CurrentAppFolders();
  LogDirectories(folders);
  LogMissingRetailFiles(folders);
}

std::vector<std::string> MissingRetailFiles(const common::TAppFolders& AFolders) {
  // What goes without each: read quietly as empty at every use, or not at all.
  const std::pair<std::string, const char*> files[] = {
      {AFolders.RetailDir + "RPro/setup1.dat", "the Retail Pro settings it holds are empty"},
      {AFolders.PromoDir + "RProProm.mdb", "promotions are off"},
  };
  std::vector<std::string> lines;
  for (const auto& [path, without] : files) {
    std::error_code ec;
    // An error while checking counts as missing.
    if (!std::filesystem::exists(path, ec))
      lines.push_back("Retail Pro file " + path + " was not found: " + without + ".");
  }
  return lines;
}

void LogMissingRetailFiles(const common::TAppFolders& AFolders) {
  for (const std::string& line : MissingRetailFiles(AFolders))
    common::LogMsg(0, line, common::kLogWarning, std::string(kMainFormClassName) + ".Initialize");
}

common::TAppFolders CurrentAppFolders() {
  common::TAppFolders f;
  f.ExeDir = common::ExeDir();
  f.SettingsDir = common::SettingsDir();
  f.StateDir = common::StateDir();
  f.LogsDir = common::LogsDir();
  f.TempDir = common::TempDir();
  f.CurrentDir = common::CurrentDir();
  f.PluginsDir = common::PluginsDir();
  f.CacheDir = common::CacheDir();
  f.ImpExpDir = common::ImpExpDir();
  f.WebDir = common::WebDir();
  f.LayoutsDir = common::LayoutsDir();
  f.RetailDir = common::RetailDir();
  f.PromoDir = common::PromoDir();
  f.ClipDir = common::ClipDir();
  f.Error = common::AppFoldersError();
  return f;
}

}  // namespace tarvex::server

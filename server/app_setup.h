#pragma once

#include <string>
#include <vector>

#include "common/app_folders.h"

namespace tarvex::server {

// The class name the start-up's log areas and messages carry ("TfrmTarvexV8Main.ReadINI").
inline constexpr const char* kMainFormClassName = "TfrmTarvexV8Main";

// Creates the Cache, ImpExp, Web and PrintLayouts folders, in that order, where
// they do not exist. A folder that cannot be made is logged as an error and
// the others are still made: the server runs without it, and the part that
// needs it fails and says so when it is used.
void CreateAppFolders(const common::TAppFolders& AFolders);
// The same for the process-wide folder values.
void CreateAppFolders();

// Writes the "Directories" block of the log: the program folder and the data folders.
// The process-wide form also says which Retail Pro files are missing.
void LogDirectories(const common::TAppFolders& AFolders);
void LogDirectories();

// The Retail Pro files the server reads beside the store (RPro/setup1.dat of
// the Retail folder, RProProm.mdb of the promotions folder) that are missing,
// one line each saying what goes without it; logged once at start-up as
// warnings, since at each use they are passed over without a word.
std::vector<std::string> MissingRetailFiles(const common::TAppFolders& AFolders);
void LogMissingRetailFiles(const common::TAppFolders& AFolders);

// The process-wide folder values as one record.
common::TAppFolders CurrentAppFolders();

}  // namespace tarvex::server

#pragma once

#include <memory>
#include <string>

#include "server/ini_settings.h"

namespace tarvex::dataaccess {
class TRdaDBPool;
}

namespace tarvex::server {

// The version and build texts the device configuration reports.
inline constexpr const char* kApplicationVersion = "9.20";
inline constexpr const char* kApplicationBuild = "764.001";
// The module name of the logger and the first part of the log file names.
inline constexpr const char* kApplicationName = "Tarvex";

// Creates the shared services in numbered steps: the user-data cipher (2), the
// configuration and the data folders (4), the logger (5), the connection pool
// with the database login of ASettings (6), the statistics (7), the
// data-access registry (10) and its classes (11 to 19), then the promotions
// configuration and the folder block of the log (19). A failure is shown as
// "<class> in TfrmTarvexV8Main.Initialize(<step>): <message>" and raised again.
void Initialize(const TIniSettings& ASettings);

// Gives the script commands what they take from the configuration in force
// (mail, folders, version texts); again after each reading of Tarvex.cfg.
void PublishCommandSettings();

// Takes down what Initialize made, in reverse order: the sessions (whose
// connections close), the connection pool and the data-access registry. The
// listeners must be stopped before.
void Finalize();

// The connection pool of Initialize; nullptr before and after.
dataaccess::TRdaDBPool* RdaDBPool();

}  // namespace tarvex::server

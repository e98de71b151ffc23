#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dataaccess/rda2/sqlite_rda_server.h"

namespace tarvex::server {

inline constexpr const char* kIniFileName = "tarvexv8.ini";
inline constexpr const char* kIniSection = "TARVEXV8";

// What tarvexv8.ini gives for a key it lacks. The database password is the
// build's built-in one; it is a setting so that an installation can change it
// without a new build. The default user name is the same text as the default
// password.
struct TIniDefaults {
  std::string DbDir = "c:\\retail";
  std::string DbPassword = "quintole";
};

TIniDefaults IniDefaults();
void SetIniDefaults(const TIniDefaults& ADefaults);

// The Retail Pro data folder and database login from tarvexv8.ini.
struct TIniSettings {
  // A local path: a Windows path in the file ("c:\retail") is mapped to the
  // drive-root folder.
  std::string DbDir;
  std::string DbUsr;
  std::string DbPwd;
  // STOREBUSYTIMEOUT: how long a write to the store waits for other writers, in ms.
  int32_t StoreBusyTimeoutMs = static_cast<int32_t>(rda2::kDefaultRdaBusyTimeout.count());
};

// The longest STOREBUSYTIMEOUT, in ms (a day).
inline constexpr int64_t kMaxStoreBusyTimeoutMs = 24 * 60 * 60 * 1000;

// Reads DIR, USR, PWD and STOREBUSYTIMEOUT of the "TARVEXV8" section (USR and
// PWD of secrets.ini beside the file win); a missing file or key gives its default. A STOREBUSYTIMEOUT that is no whole number from
// 0 to kMaxStoreBusyTimeoutMs raises ESettingsError naming it, the value and the range.
TIniSettings ReadIniSettings(const std::string& APath);

// The ports the listeners were given by the configuration.
struct TListenerPorts {
  int32_t ScriptServer = 0;
  int32_t MessagingServer = 0;
  int32_t RESTServer = 0;
};

// The start-up's reading of the settings. ALoadConfiguration loads the
// configuration, gives the listeners their ports and returns them; then
// tarvexv8.ini of AProgramFolder is read, RProDataDir is set and the values are
// logged (never the password). A failure is shown in a message box, logged and
// raised again.
TIniSettings ReadINI(const std::string& AProgramFolder,
                     const std::function<TListenerPorts()>& ALoadConfiguration);

// The Retail Pro data folder that login connections are opened with; set by ReadINI.
std::string RProDataDir();
void SetRProDataDir(const std::string& ADir);

}  // namespace tarvex::server

/*
 * Reads the server's settings from tarvexv8.ini and keeps two pieces of process-wide state, the
 * fallback defaults and the data folder, under one mutex. ReadINI runs the configuration callback
 * first, then calls ReadIniSettings, stores the data folder and the store's busy timeout, and logs
 * every value except the password. SetIniDefaults must come before a read for its defaults to
 * apply.
 */
#include "server/ini_settings.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "common/app_folders.h"
#include "common/exception.h"
#include "common/ini_file.h"
#include "common/logging.h"
#include "common/message_box.h"
#include "common/non_visual_utils.h"
#include "server/app_setup.h"
#include "server/server_settings.h"

namespace tarvex::server {
namespace {

// Guards both gDefaults and gRProDataDir; each accessor copies under it, so callers get a snapshot
// rather than a reference.
std::mutex gLock;
TIniDefaults gDefaults;
std::string gRProDataDir;

}  // namespace

TIniDefaults IniDefaults() {
  std::lock_guard lock(gLock);
  return gDefaults;
}

void SetIniDefaults(const TIniDefaults& ADefaults) {
  std::lock_guard lock(gLock);
  gDefaults = ADefaults;
}

TIniSettings ReadIniSettings(const std::string& APath) {
  // The defaults are copied once, so a concurrent SetIniDefaults cannot mix two sets within one
  // read.
  TIniDefaults defaults = IniDefaults();
  common::IniFile ini = common::IniFile::Load(APath);
  TIniSettings settings;
  settings.DbDir = common::MapWindowsPath(ini.ReadString(kIniSection, "DIR", defaults.DbDir));
  // The store's login from secrets.ini beside the file when it names it there.
  const common::IniFile secrets = LoadSecretsFile(APath);
  // USR and PWD are chosen separately. A secrets.ini that holds only PWD still takes the user name
  // from tarvexv8.ini.
  const common::IniFile& login = secrets.ValueExists(kIniSection, "USR") ? secrets : ini;
  const common::IniFile& password = secrets.ValueExists(kIniSection, "PWD") ? secrets : ini;
  settings.DbUsr = login.ReadString(kIniSection, "USR", defaults.DbPassword);
  settings.DbPwd = password.ReadString(kIniSection, "PWD", defaults.DbPassword);
  // Starts at the struct's default, so a missing key keeps it. The range check caps the value at
  // 86,400,000, which fits int32_t, so the cast below cannot overflow. Example:
  // STOREBUSYTIMEOUT=5000 gives 5000 ms.
  int64_t busyTimeout = settings.StoreBusyTimeoutMs;
  ReadWholeNumberSetting(ini, APath, kIniSection, "STOREBUSYTIMEOUT", 0, kMaxStoreBusyTimeoutMs, "ms",
                         busyTimeout);
  settings.StoreBusyTimeoutMs = static_cast<int32_t>(busyTimeout);
  return settings;
}

TIniSettings ReadINI(const std::string& AProgramFolder,
                     const std::function<TListenerPorts()>& ALoadConfiguration) {
  const std::string method = std::string(kMainFormClassName) + ".ReadINI";
  const std::string area = std::string(kMainFormClassName) + ",ReadINI";
  common::LogEnter(9, method);
  try {
    TListenerPorts ports;
    // Without a callback every port stays 0 and is logged as 0.
    if (ALoadConfiguration) ports = ALoadConfiguration();
    std::string path = common::BuildPath({AProgramFolder, kIniFileName});
    common::LogMsg(9, "Reading configuration file from " + path + "...", common::kLogInfo, area);
    TIniSettings settings = ReadIniSettings(path);
    SetRProDataDir(settings.DbDir);
    rda2::SetRdaBusyTimeout(std::chrono::milliseconds(settings.StoreBusyTimeoutMs));
    // At the level of the other settings: a site's log shows every setting but the password.
    common::LogMsg(0, "     DbDir..................." + settings.DbDir, common::kLogInfo, area);
    common::LogMsg(0, "     DbUsr..................." + settings.DbUsr, common::kLogInfo, area);
    common::LogMsg(0, "     STOREBUSYTIMEOUT........" + std::to_string(settings.StoreBusyTimeoutMs) + " ms",
                   common::kLogInfo, area);
    common::LogMsg(0, "     Script server port......" + std::to_string(ports.ScriptServer), common::kLogInfo,
                   area);
    common::LogMsg(0, "     Messaging server port..." + std::to_string(ports.MessagingServer),
                   common::kLogInfo, area);
    common::LogMsg(0, "     REST server port........" + std::to_string(ports.RESTServer), common::kLogInfo,
                   area);
    common::LogExit(9, method);
    return settings;
  } catch (const std::exception& e) {
    common::ShowMessage(std::string(common::ExceptionClassName(e)) + " in " + method + ": " + e.what());
    common::LogException(e, method);
    common::LogExit(9, method);
    throw;
  }
}

// Empty until ReadINI or SetRProDataDir has run.
std::string RProDataDir() {
  std::lock_guard lock(gLock);
  return gRProDataDir;
}

void SetRProDataDir(const std::string& ADir) {
  std::lock_guard lock(gLock);
  gRProDataDir = ADir;
}

}  // namespace tarvex::server

#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/ini_file.h"
#include "server/cors.h"
#include "server/http_listener.h"
#include "server/key_settings.h"
#include "server/metrics.h"
#include "server/script_server.h"

namespace tarvex::server {

// A tarvexv8.ini the server cannot start with: a value out of its range, or
// keys in a file that other users may read.
TARVEX_EXCEPTION(ESettingsError, TListenerExceptionBase);

inline constexpr const char* kKeysSection = "KEYS";
inline constexpr const char* kLimitsSection = "LIMITS";

// The limits and time-outs of the server, as tarvexv8.ini gives them (section
// "LIMITS"); a missing key keeps its default. Sizes are in bytes, times in seconds.
struct TLimitSettings {
  int64_t RESTMaxBodySize = 32 << 20;
  int64_t ScriptMaxBodySize = 32 << 20;
  int64_t MessagingMaxBodySize = 64 << 10;
  int64_t MaxHeadSize = 64 << 10;
  int64_t MaxHeaderFields = 100;
  int64_t MaxThreads = 128;
  int64_t MaxQueued = 256;
  int64_t MaxConnections = 4096;
  int64_t MaxConnectionsPerAddress = 256;
  int64_t HeadTimeout = 10;
  int64_t BodyTimeout = 120;
  int64_t MinBodyRate = 1024;
  int64_t IdleTimeout = 15;
  // Microseconds a thread waits on the connection it answered for the next request.
  int64_t NextRequestWait = 1000;
  int64_t SocketTimeout = 30;
  int64_t MaxSessions = 500;
  int64_t SessionIdleLimit = 12 * 60 * 60;
  int64_t LoginFailureLimit = 10;
  int64_t LoginFailureWindow = 60;
  int64_t LoginBlockTime = 30;
  int64_t LoginBrakeEntries = 10000;
  int64_t LoginAddressFailureLimit = 50;
  int64_t LogQueueLimit = 16 << 20;
  int64_t BodyMemoryBudget = int64_t{1} << 30;
  int64_t ScriptMemoryBudget = int64_t{2} << 30;
  int64_t ShutdownTimeout = 10;
  // The second REST API: records per page when a read names no limit, and at most.
  int64_t V2PageDefault = 100;
  int64_t V2PageMax = 1000;
  // The largest body of a write, and of a log-in (taken before any log-in).
  int64_t V2MaxBodySize = 1 << 20;
  int64_t V2LoginBodySize = 4096;
  // How long the answer of a write with an Idempotency-Key is kept, for how many
  // keys of all users and of each, and the longest key taken.
  int64_t V2IdempotencyRetention = 24 * 60 * 60;
  int64_t V2IdempotencyEntries = 100000;
  int64_t V2IdempotencyKeysPerUser = 10000;
  int64_t V2IdempotencyKeyLength = 255;
  int64_t ListenerBodyMemory = int64_t{512} << 20;
  int64_t AddressBodyMemory = int64_t{128} << 20;
  int64_t RESTLoginsOfMACUsers = 0;
  int64_t ScriptMaxFirstLine = 65536;
  int64_t AnswerTimeout = 120;
  int64_t HeldDocumentWait = 30;
  int64_t HeldTextMemory = int64_t{256} << 20;
  // Held documents: how many new ones each user may have, how many there may
  // be in all, and the days one no one changes is kept (0: for ever).
  int64_t HeldDocumentsPerUser = 1000;
  int64_t HeldDocuments = 100000;
  int64_t HeldDocumentExpiry = 90;
  // Seconds a client is told to wait (Retry-After) before it sends again what
  // a busy or full store, or a limit of its user's, refused for now.
  int64_t RetryAfter = 10;
};

// One whole-number key of a section: its name, its member in the settings S,
// its range and unit.
template <class S>
struct TWholeNumberSetting {
  const char* Name;
  int64_t S::*Member;
  int64_t Min;
  int64_t Max;
  const char* Unit;
};
// One key of the "LIMITS" section.
using TLimitSetting = TWholeNumberSetting<TLimitSettings>;
const std::vector<TLimitSetting>& LimitSettingTable();

// Everything tarvexv8.ini sets beyond the data folder and its login.
struct TServerSettings {
  TKeySettings Keys;
  TScriptServerSettings ScriptServer;
  TLimitSettings Limits;
  TMetricsSettings Metrics;
  TCorsSettings Cors;
  // Which keys the file set (for the start-up log, which never shows a key).
  std::vector<std::string> KeysSet;
};

// Reads the "KEYS", "LIMITS", "METRICS" and "CORS" sections of the file; a missing file or key
// gives the defaults. The keys of secrets.ini beside it win over the file's.
// Raises ESettingsError for a value outside its range and for a file that
// holds keys (or a secrets.ini) that users other than its owner may read.
TServerSettings ReadServerSettings(const std::string& AIniPath);

// The site's secrets beside tarvexv8.ini: the store's login (USR and PWD of
// "TARVEXV8") and the "KEYS" section, out of the file that a package keeps as
// its template, so that an upgrade's new template never shows them.
inline constexpr const char* kSecretsFileName = "secrets.ini";
std::string SecretsFilePath(const std::string& AIniPath);
// secrets.ini beside AIniPath; empty when there is none. Raises ESettingsError
// for one that others may read or change.
common::IniFile LoadSecretsFile(const std::string& AIniPath);
// Raises ESettingsError when users other than the file's owner may read it
// (root's file may be read by its group) or anyone else may change it.
void CheckPrivateSettingsFile(const std::string& APath, const char* AWhat);

// The "LIMITS" section, as the server takes it (ESettingsError otherwise).
TLimitSettings ReadLimitSettings(const common::IniFile& AIni, const std::string& AIniPath);

// Reads the whole number of [ASection] AName into AValue; a missing key keeps
// AValue. Raises ESettingsError naming the file, the key and the range for a
// text that is no whole number from AMin to AMax (AUnit says what it counts).
void ReadWholeNumberSetting(const common::IniFile& AIni, const std::string& AIniPath, const char* ASection,
                            const char* AName, int64_t AMin, int64_t AMax, const char* AUnit, int64_t& AValue);

// Whether a listener can be given AAddress as its local address: an IP
// address, or a name that resolves to one (as "localhost").
bool IsListenAddress(const std::string& AAddress);

// A setting's line of the start-up log: its name, dots, its value.
std::string SettingLogLine(const std::string& AName, const std::string& AValue);

// Puts the keys in force: the configuration and user-data keys, the REST
// login and envelope key, the script key and the peer marker. Before the
// configuration is first read.
void ApplyKeySettings(const TServerSettings& ASettings);

// The listener limits of the settings with the given body size.
THttpListenerLimits ListenerLimits(const TLimitSettings& ALimits, int64_t AMaxBodySize);

// Raises the process's open-file limit towards what the connection limits of
// the three listeners need (as far as the hard limit allows) and logs it.
void RaiseDescriptorLimit(const TLimitSettings& ALimits);

// Writes every limit and which keys were set (never their values), once at start-up.
void LogServerSettings(const TServerSettings& ASettings);

}  // namespace tarvex::server

/*
 * Reads tarvexv8.ini and an optional secrets file beside it into TServerSettings, then puts parts
 * of the result in force. Keys come through kKeySettings, which maps each name to a string field;
 * limits come through LimitSettingTable, which maps each name to a member pointer with a range and
 * a unit. ReadServerSettings loads both files, takes keys, checks file permissions, then reads
 * limits, metrics and CORS. The same limit table drives reading, range checks and the log, so a
 * row added there is read and logged with no other change. ApplyKeySettings, ListenerLimits and
 * RaiseDescriptorLimit turn a read result into running state.
 */
#include "server/server_settings.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>

#include "common/ini_file.h"
#include "common/logging.h"
#include "common/text.h"
#include "server/config_file.h"
#include "server/user_data_cipher.h"

namespace tarvex::server {
namespace {

// The int32 maximum held as int64, so the table bounds of limits later used as int compare in one
// type.
constexpr int64_t kMaxInt = std::numeric_limits<int32_t>::max();
// Seconds in a day: 86400.
constexpr int64_t kDay = 24 * 60 * 60;

const std::string& Area() {
  static const std::string area = "TServerSettings";
  return area;
}

// One key of the "KEYS" section and where its value goes.
struct TKeySetting {
  const char* Name;
  // Returns the address of this key's field inside a settings object; captureless lambdas convert
  // to this function pointer type.
  std::string* (*Field)(TServerSettings&);
};

// clang-format off
const TKeySetting kKeySettings[] = {
    {"ConfigurationKey", [](TServerSettings& s) { return &s.Keys.ConfigurationKey; }},
    {"UserDataKey",      [](TServerSettings& s) { return &s.Keys.UserDataKey; }},
    {"LoginKey",         [](TServerSettings& s) { return &s.Keys.LoginKey; }},
    {"ScriptKey",        [](TServerSettings& s) { return &s.ScriptServer.ScriptKey; }},
    {"PeerMarker",       [](TServerSettings& s) { return &s.ScriptServer.PeerMarker; }},
};
// clang-format on

bool IsHexText(const std::string& AText) {
  // Casting to unsigned char keeps isxdigit defined for bytes above 127. An empty text passes
  // here, so callers check the length as well.
  return std::all_of(AText.begin(), AText.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string Quoted(const std::string& AText) {
  return "\"" + AText + "\"";
}

}  // namespace

// Built once on the first call and shared by ReadLimitSettings and LogServerSettings; each row
// gives the key name, the member of TLimitSettings, the inclusive range and the unit shown in
// errors and the log.
const std::vector<TLimitSetting>& LimitSettingTable() {
  using L = TLimitSettings;
  // clang-format off
  static const std::vector<TLimitSetting> table = {
      // name                   member                   min   max              unit
      {"RESTMaxBodySize",       &L::RESTMaxBodySize,       0,  int64_t{1} << 40, "bytes"},
      {"ScriptMaxBodySize",     &L::ScriptMaxBodySize,     0,  int64_t{1} << 40, "bytes"},
      {"MessagingMaxBodySize",  &L::MessagingMaxBodySize,  0,  int64_t{1} << 40, "bytes"},
      {"MaxHeadSize",           &L::MaxHeadSize,         1024, 1 << 20,          "bytes"},
      {"MaxHeaderFields",       &L::MaxHeaderFields,       1,  10000,            "fields"},
      {"MaxThreads",            &L::MaxThreads,            1,  10000,            "threads per listener"},
      {"MaxQueued",             &L::MaxQueued,             1,  100000,           "requests per listener"},
      {"MaxConnections",        &L::MaxConnections,        1,  1000000,          "connections per listener"},
      {"MaxConnectionsPerAddress", &L::MaxConnectionsPerAddress, 1, 1000000,       "connections per address and listener"},
      {"HeadTimeout",           &L::HeadTimeout,           1,  kDay,             "seconds"},
      {"BodyTimeout",           &L::BodyTimeout,           1,  kDay,             "seconds"},
      {"MinBodyRate",           &L::MinBodyRate,           0,  int64_t{1} << 40, "bytes per second"},
      {"IdleTimeout",           &L::IdleTimeout,           1,  kDay,             "seconds"},
      {"NextRequestWait",       &L::NextRequestWait,       0,  1'000'000,        "microseconds a thread waits for a connection's next request"},
      {"SocketTimeout",         &L::SocketTimeout,         1,  kDay,             "seconds"},
      {"MaxSessions",           &L::MaxSessions,           1,  kMaxInt,          "sessions"},
      {"SessionIdleLimit",      &L::SessionIdleLimit,      1,  365 * kDay,       "seconds"},
      {"LoginFailureLimit",     &L::LoginFailureLimit,     1,  kMaxInt,          "failed log-ins"},
      {"LoginFailureWindow",    &L::LoginFailureWindow,    1,  kDay,             "seconds"},
      {"LoginBlockTime",        &L::LoginBlockTime,        0,  kDay,             "seconds"},
      {"LoginBrakeEntries",     &L::LoginBrakeEntries,     1,  10000000,         "user and address pairs and addresses"},
      {"LoginAddressFailureLimit", &L::LoginAddressFailureLimit, 1, kMaxInt,       "failed log-ins from one address"},
      {"LogQueueLimit",         &L::LogQueueLimit,     65536,  int64_t{1} << 40, "bytes"},
      {"BodyMemoryBudget",      &L::BodyMemoryBudget,   1 << 20, int64_t{1} << 40, "bytes for all request bodies"},
      {"ScriptMemoryBudget",    &L::ScriptMemoryBudget, 1 << 20, int64_t{1} << 40, "bytes for all scripts"},
      {"ShutdownTimeout",       &L::ShutdownTimeout,       1,  kDay,             "seconds"},
      {"V2PageDefault",         &L::V2PageDefault,         1,  100000,           "records"},
      {"V2PageMax",             &L::V2PageMax,             1,  100000,           "records"},
      {"V2MaxBodySize",         &L::V2MaxBodySize,         1,  int64_t{1} << 40, "bytes"},
      {"V2LoginBodySize",       &L::V2LoginBodySize,      64,  1 << 20,          "bytes"},
      {"V2IdempotencyRetention", &L::V2IdempotencyRetention, 1, 365 * kDay,      "seconds"},
      {"V2IdempotencyEntries",  &L::V2IdempotencyEntries,  1,  10000000,         "keys of all users"},
      {"V2IdempotencyKeysPerUser", &L::V2IdempotencyKeysPerUser, 1, 10000000,     "keys of each user"},
      {"V2IdempotencyKeyLength", &L::V2IdempotencyKeyLength, 1,  65536,           "characters of a key"},
      {"ListenerBodyMemory",    &L::ListenerBodyMemory, 1 << 20, int64_t{1} << 40, "bytes for the bodies of one listener"},
      {"AddressBodyMemory",     &L::AddressBodyMemory,  1 << 16, int64_t{1} << 40, "bytes for the bodies from one address, per listener"},
      {"RESTLoginsOfMACUsers",  &L::RESTLoginsOfMACUsers,  0,  1,                "1: users with a MAC list may log in over REST"},
      {"ScriptMaxFirstLine",    &L::ScriptMaxFirstLine,  256, 1 << 24,          "characters of a script request's first line"},
      {"AnswerTimeout",         &L::AnswerTimeout,         1,  kDay,             "seconds for a whole answer"},
      {"HeldDocumentWait",      &L::HeldDocumentWait,      1,  kDay,             "seconds a request waits for a held document another request is changing"},
      {"HeldTextMemory",        &L::HeldTextMemory,        0,  int64_t{1} << 40, "bytes of line text the held documents keep between writes"},
      {"HeldDocumentsPerUser",  &L::HeldDocumentsPerUser,  1,  kMaxInt,          "held documents a user may hold at once (of those made since the start)"},
      {"HeldDocuments",         &L::HeldDocuments,         1,  kMaxInt,          "held documents in all"},
      {"HeldDocumentExpiry",    &L::HeldDocumentExpiry,    0,  36500,            "days a held document no one changes is kept (0: for ever)"},
      {"RetryAfter",            &L::RetryAfter,            1,  kDay,             "seconds a client is told to wait when the store is busy or full"},
  };
  // clang-format on
  return table;
}

std::string SecretsFilePath(const std::string& AIniPath) {
  // The secrets file sits in the folder of the ini file, whatever the ini file is called.
  return (std::filesystem::path(AIniPath).parent_path() / kSecretsFileName).string();
}

void CheckPrivateSettingsFile(const std::string& APath, const char* AWhat) {
  // Secrets in a file that others may read are secrets of everyone on the
  // machine. A group may read a file of root's: root:tarvexv8 0640 gives them
  // to the service, which cannot change them; a user's own file stays private.
  struct stat info {};
  // A file that cannot be stat-ed is not refused. It is refused when others may read or write it,
  // when the group may write it, or when the group may read it and root does not own it: 0600 of
  // any owner passes, 0640 of root passes, 0640 of uid 1000 raises.
  if (stat(APath.c_str(), &info) == 0 &&
      ((info.st_mode & (S_IROTH | S_IWOTH | S_IWGRP)) != 0 || ((info.st_mode & S_IRGRP) != 0 && info.st_uid != 0)))
    throw ESettingsError(APath + " holds " + AWhat + " and other users may read or change it; make it readable " +
                         "by its owner only (chmod 600), or by root and the service's group only (chown " +
                         "root:tarvexv8, chmod 640)");
}

common::IniFile LoadSecretsFile(const std::string& AIniPath) {
  const std::string path = SecretsFilePath(AIniPath);
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, gives an empty IniFile, so every
  // ValueExists on it is false and all keys come from the ini.
  if (!std::filesystem::exists(path, ec)) return {};
  CheckPrivateSettingsFile(path, "secrets");
  return common::IniFile::Load(path);
}

TLimitSettings ReadLimitSettings(const common::IniFile& AIni, const std::string& AIniPath) {
  TLimitSettings limits;
  // Keys that are absent keep the TLimitSettings defaults, because ReadWholeNumberSetting leaves
  // the member untouched.
  for (const TLimitSetting& row : LimitSettingTable())
    ReadWholeNumberSetting(AIni, AIniPath, kLimitsSection, row.Name, row.Min, row.Max, row.Unit, limits.*row.Member);
  // Range checks work per row; this check ties two rows together, for example V2PageDefault=500
  // with V2PageMax=200 raises.
  if (limits.V2PageDefault > limits.V2PageMax)
    throw ESettingsError(AIniPath + ": [" + kLimitsSection + "] V2PageDefault=" + std::to_string(limits.V2PageDefault) +
                         " is above V2PageMax=" + std::to_string(limits.V2PageMax) +
                         " (a page a read gets without a limit must be one it may ask for)");
  return limits;
}

TServerSettings ReadServerSettings(const std::string& AIniPath) {
  const common::IniFile ini = common::IniFile::Load(AIniPath);
  const common::IniFile secrets = LoadSecretsFile(AIniPath);
  TServerSettings settings;
  bool keysInIni = false;
  for (const TKeySetting& key : kKeySettings) {
    // secrets.ini beside the file wins: the site's keys stay out of a template.
    const bool secret = secrets.ValueExists(kKeysSection, key.Name);
    const common::IniFile& from = secret ? secrets : ini;
    // A key in neither file keeps its built-in value and stays out of KeysSet, which the log
    // reports as built-in.
    if (!from.ValueExists(kKeysSection, key.Name)) continue;
    const std::string value = from.ReadString(kKeysSection, key.Name, "");
    if (value.empty())
      throw ESettingsError((secret ? SecretsFilePath(AIniPath) : AIniPath) + ": [" + kKeysSection + "] " +
                           key.Name + " is empty; leave the key out to keep the built-in value");
    *key.Field(settings) = value;
    settings.KeysSet.emplace_back(key.Name);
    // Only a key taken from the ini itself makes the ini's permissions matter; keys from the
    // secrets file were checked when it loaded.
    keysInIni = keysInIni || !secret;
  }
  // Runs whether or not PeerMarker was set, so the built-in value must also be 40 hex digits.
  if (settings.ScriptServer.PeerMarker.size() != 40 || !IsHexText(settings.ScriptServer.PeerMarker))
    throw ESettingsError(AIniPath + ": [" + kKeysSection + "] PeerMarker must be 40 hexadecimal digits");
  if (keysInIni) CheckPrivateSettingsFile(AIniPath, "keys");

  settings.Limits = ReadLimitSettings(ini, AIniPath);
  // The table keeps ScriptMaxFirstLine at 256 or more, so the cast to size_t never sees a negative
  // value.
  settings.ScriptServer.MaxFirstLineLength = static_cast<size_t>(settings.Limits.ScriptMaxFirstLine);
  settings.Metrics = ReadMetricsSettings(ini, AIniPath);
  settings.Cors = ReadCorsSettings(ini, AIniPath);
  return settings;
}

void ReadWholeNumberSetting(const common::IniFile& AIni, const std::string& AIniPath, const char* ASection,
                            const char* AName, int64_t AMin, int64_t AMax, const char* AUnit, int64_t& AValue) {
  // Absent: AValue keeps the value the caller put in, which is how defaults survive.
  if (!AIni.ValueExists(ASection, AName)) return;
  const std::string text = common::Trim(AIni.ReadString(ASection, AName, ""));
  int64_t value = 0;
  // The text is trimmed first: MaxThreads=" 0 " becomes "0", which is below the minimum of 1 and
  // raises an error quoting "0" with the range 1 to 10000 and "(threads per listener)".
  if (!common::TryParseInt64(text, value) || value < AMin || value > AMax) {
    // A unit that is a note in parentheses already ("(0 turns it off)") is shown as it is.
    const std::string unit = AUnit[0] == '(' ? std::string(AUnit) : "(" + std::string(AUnit) + ")";
    throw ESettingsError(AIniPath + ": [" + ASection + "] " + AName + "=" + Quoted(text) +
                         " is not a whole number from " + std::to_string(AMin) + " to " +
                         std::to_string(AMax) + " " + unit);
  }
  AValue = value;
}

bool IsListenAddress(const std::string& AAddress) {
  // A text no host can be named by (an address is read below without a
  // look-up) is refused before the name is looked up.
  Poco::Net::IPAddress ip;
  // IP literals go straight on; any other text must use only letters, digits, '-' and '.', or it
  // is refused without a look-up.
  if (!Poco::Net::IPAddress::tryParse(AAddress, ip) &&
      AAddress.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") != std::string::npos)
    return false;
  try {
    // Building the address can look up a host name; any Poco exception from that means the text
    // cannot be listened on.
    Poco::Net::SocketAddress address(AAddress, 0);
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

std::string SettingLogLine(const std::string& AName, const std::string& AValue) {
  // Five spaces of indent before the name, then dots to column 28: "     MaxThreads" is 15
  // characters and gets 13 dots; "     MaxConnectionsPerAddress" is 29 and gets the minimum of 3.
  std::string line = "     " + AName;
  // Dots up to the column of the values, and never fewer than three: a long
  // name must not run into its value.
  line.resize(std::max<size_t>(line.size() + 3, 28), '.');
  return line + AValue;
}

void ApplyKeySettings(const TServerSettings& ASettings) {
  // Sends the keys to the four places that use them; the key values only go here and never reach
  // the log.
  SetKeySettings(ASettings.Keys);
  SetScriptServerSettings(ASettings.ScriptServer);
  Configuration().SetConfigurationKey(ASettings.Keys.ConfigurationKey);
  UserDataCipher().SetKey(ASettings.Keys.UserDataKey);
}

// Builds one listener's limits from the shared limits, with that listener's own body size. The
// int32 casts stay in range because every row cast here has a table maximum of 1000000 or less.
THttpListenerLimits ListenerLimits(const TLimitSettings& ALimits, int64_t AMaxBodySize) {
  using std::chrono::seconds;
  THttpListenerLimits limits;
  limits.MaxBodySize = AMaxBodySize;
  limits.MaxHeadSize = ALimits.MaxHeadSize;
  limits.MaxHeaderFields = static_cast<int32_t>(ALimits.MaxHeaderFields);
  limits.MaxThreads = static_cast<int32_t>(ALimits.MaxThreads);
  limits.MaxQueued = static_cast<int32_t>(ALimits.MaxQueued);
  limits.MaxConnections = static_cast<int32_t>(ALimits.MaxConnections);
  limits.MaxConnectionsPerAddress = static_cast<int32_t>(ALimits.MaxConnectionsPerAddress);
  limits.MinBodyRate = ALimits.MinBodyRate;
  limits.HeadTimeout = seconds(ALimits.HeadTimeout);
  limits.BodyTimeout = seconds(ALimits.BodyTimeout);
  limits.IdleTimeout = seconds(ALimits.IdleTimeout);
  limits.NextRequestWait = std::chrono::microseconds(ALimits.NextRequestWait);
  limits.SocketTimeout = seconds(ALimits.SocketTimeout);
  limits.AnswerTimeout = seconds(ALimits.AnswerTimeout);
  limits.BodyMemoryShare = ALimits.ListenerBodyMemory;
  limits.AddressBodyMemory = ALimits.AddressBodyMemory;
  return limits;
}

void RaiseDescriptorLimit(const TLimitSettings& ALimits) {
  // Three listeners, their connections, and room for files, the store and the log.
  const rlim_t wanted = static_cast<rlim_t>(3 * ALimits.MaxConnections + 1024);
  rlimit limit{};
  // The soft limit is only ever raised, never lowered; a failing getrlimit or setrlimit leaves it
  // as it is and logs nothing.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  const rlim_t before = limit.rlim_cur;
  // Capped at the hard limit, which an unprivileged process cannot exceed; a capped result is
  // logged as a warning with the number that was wanted.
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  std::string text = "Open-file limit raised from " + std::to_string(before) + " to " + std::to_string(limit.rlim_cur);
  if (limit.rlim_cur < wanted)
    text += " (the hard limit; MaxConnections would need " + std::to_string(wanted) + ")";
  common::LogMsg(0, text, limit.rlim_cur < wanted ? common::kLogWarning : common::kLogInfo, Area());
}

void LogServerSettings(const TServerSettings& ASettings) {
  common::LogMsg(0, "Limits (tarvexv8.ini [" + std::string(kLimitsSection) + "])", common::kLogInfo, Area());
  for (const TLimitSetting& row : LimitSettingTable())
    common::LogMsg(0, SettingLogLine(row.Name, std::to_string(ASettings.Limits.*row.Member) + " " + row.Unit),
                   common::kLogInfo, Area());
  std::string keys;
  for (const TKeySetting& key : kKeySettings) {
    const bool set = std::find(ASettings.KeysSet.begin(), ASettings.KeysSet.end(), key.Name) !=
                     ASettings.KeysSet.end();
    // Only whether each key was set or built-in is written, never its value.
    keys += std::string(keys.empty() ? "" : ", ") + key.Name + (set ? " (set)" : " (built-in)");
  }
  common::LogMsg(0, "Keys (tarvexv8.ini [" + std::string(kKeysSection) + "]): " + keys, common::kLogInfo, Area());
  LogMetricsSettings(ASettings.Metrics);
  LogCorsSettings(ASettings.Cors);
}

}  // namespace tarvex::server

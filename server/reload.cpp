/*
 * Compares the settings in force with those a reload has just read from Tarvex.cfg and
 * tarvexv8.ini, and builds the settings a reload puts in force. CompareConfig and CompareIni add
 * one text line per differing setting to TReloadChanges: to Applied when the setting takes effect
 * while serving, to NeedRestart otherwise. The Compare and CompareList templates format these
 * lines and hide secret values. ReloadedSettings applies the same IsReloadableLimit test that
 * CompareIni uses to split [LIMITS], and ReloadKeepsSession and StoreKeepsSession decide, one
 * session at a time, whether a log-in survives the new entries.
 */
#include "server/reload.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

#include "common/text.h"

namespace tarvex::server {
namespace {

// The [LIMITS] keys a reload puts in force: each is read where it is used, or
// set into its owner under that owner's lock.
constexpr std::array<std::string_view, 15> kReloadableLimits = {
    "MaxSessions",        "SessionIdleLimit",   "RESTLoginsOfMACUsers", "LoginFailureLimit",
    "LoginFailureWindow", "LoginBlockTime",     "LoginBrakeEntries",    "LoginAddressFailureLimit",
    "LogQueueLimit",      "BodyMemoryBudget",   "ScriptMemoryBudget",   "ShutdownTimeout",
    "HeldDocumentWait",   "HeldTextMemory",     "ScriptMaxFirstLine",
};

// Strings are shown in double quotes, so an empty or space-padded value stays visible in the log
// line. Callers widen integer settings to int64_t so that this one overload serves them all.
std::string Text(const std::string& AValue) {
  return "\"" + AValue + "\"";
}
std::string Text(int64_t AValue) {
  return std::to_string(AValue);
}
std::string Text(bool AValue) {
  return AValue ? "true" : "false";
}

// One setting: its new value and the one in force before (applied) or still
// in force (needing a restart); a secret only as changed.
template <class T>
void Compare(TReloadChanges& AChanges, bool AApplied, const std::string& AName, const T& ABefore, const T& AAfter,
             bool ASecret = false) {
  // Equal values add no line, so files read back unchanged leave TReloadChanges empty.
  if (ABefore == AAfter) return;
  // Example: an SMTP port going from 25 to 587 gives "Tarvex.cfg SMTP Port=587 (was 25)" when
  // applied, and "... Port=587 (running: 25)" when the old value stays in force until a restart.
  std::string line = AName + "=" + Text(AAfter) + (AApplied ? " (was " : " (running: ") + Text(ABefore) + ")";
  // The whole line is replaced, so neither value of a secret reaches the text; it still goes to
  // the list that AApplied picks.
  if (ASecret) line = AName + " changed";
  (AApplied ? AChanges.Applied : AChanges.NeedRestart).push_back(std::move(line));
}

// A list of the configuration: which names it gained, lost and changed.
template <class T>
void CompareList(std::vector<std::string>& ALines, const std::string& AName, const TNamedList<T>& ABefore,
                 const TNamedList<T>& AAfter) {
  // Whole-list equality is tested first, so the name-by-name walk runs only when something
  // differs.
  if (ABefore == AAfter) return;
  std::vector<std::string> added, removed, changed;
  for (const auto& entry : AAfter) {
    // Entries are matched by name, not by position; for a name given twice, only the entry Find
    // returns is compared.
    const T* old = ABefore.Find(entry.Name);
    if (!old)
      added.push_back(entry.Name);
    else if (!(*old == entry.Object))
      changed.push_back(entry.Name);
  }
  // Names that are in the running list but missing from the read list count as removed.
  for (const auto& entry : ABefore)
    if (!AAfter.Find(entry.Name)) removed.push_back(entry.Name);
  std::string text;
  // The groups are joined in the fixed order added, removed, changed, and empty groups are
  // skipped; for example, user B new and user C gone gives ": added B; removed C".
  for (const auto& [what, names] : {std::pair{"added", &added}, std::pair{"removed", &removed},
                                    std::pair{"changed", &changed}}) {
    if (names->empty()) continue;
    text += (text.empty() ? ": " : "; ") + std::string(what) + " " + common::JoinText(*names, ", ");
  }
  // Only the order (or a name given twice) differs.
  if (text.empty()) text = ": reordered";
  // Every list change is added to ALines, which CompareConfig passes as Applied.
  ALines.push_back("Tarvex.cfg " + AName + text);
}

// EndPoints hold pointers, so they are compared by value, in order; a different count or order
// counts as a change.
bool SameMessaging(const TMessagingSettings& A, const TMessagingSettings& B) {
  if (A.HasChildren != B.HasChildren || A.Username != B.Username || A.Password != B.Password ||
      A.EndPoints.size() != B.EndPoints.size())
    return false;
  for (size_t i = 0; i < A.EndPoints.size(); ++i)
    if (!(*A.EndPoints[i] == *B.EndPoints[i])) return false;
  return true;
}

void CompareCustomizations(TReloadChanges& AChanges, const TCustomizations& ABefore,
                           const TCustomizations& AAfter) {
  // Each customization field is reached through a member pointer held in a variant, and the lambda
  // receives it with that field's type.
  for (const TCustomizationField& field : CustomizationFields())
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(ABefore.*member)>;
          // int32_t fields are widened so that they format through the int64_t Text overload.
          if constexpr (std::is_same_v<T, int32_t>)
            Compare<int64_t>(AChanges, true, std::string("Tarvex.cfg CUSTOMIZATIONS ") + field.Name, ABefore.*member,
                             AAfter.*member);
          else
            Compare(AChanges, true, std::string("Tarvex.cfg CUSTOMIZATIONS ") + field.Name, ABefore.*member,
                    AAfter.*member);
        },
        field.Member);
}

}  // namespace

// The name must match one of the 15 entries exactly, letter case included.
bool IsReloadableLimit(std::string_view AName) {
  return std::find(kReloadableLimits.begin(), kReloadableLimits.end(), AName) != kReloadableLimits.end();
}

void CompareConfig(const TConfigState& ARunning, const TConfigState& ARead, TReloadChanges& AChanges) {
  const TTarvexConfig& a = *ARunning.Config;
  const TTarvexConfig& b = *ARead.Config;
  std::vector<std::string>& applied = AChanges.Applied;
  // List changes (users, devices, EFT processors) are always reported as applied.
  CompareList(applied, "USERS", a.UserList, b.UserList);
  CompareList(applied, "DEVICES", a.DeviceList, b.DeviceList);
  CompareList(applied, "EFTPROCESSORS", a.EFTProcessorList, b.EFTProcessorList);
  const std::string assignments = "Tarvex.cfg EFTASSIGNMENTS ";
  Compare(AChanges, true, assignments + "cc", a.cc, b.cc);
  Compare(AChanges, true, assignments + "dc", a.dc, b.dc);
  Compare(AChanges, true, assignments + "gc", a.gc, b.gc);
  Compare(AChanges, true, assignments + "chk", a.chk, b.chk);
  const std::string flags = "Tarvex.cfg FLAGS ";
  // LoggingLevel is taken from the state rather than from the config snapshot.
  Compare<int64_t>(AChanges, true, flags + "LoggingLevel", ARunning.LoggingLevel, ARead.LoggingLevel);
  Compare<int64_t>(AChanges, true, flags + "PromoLoggingLevel", a.PromoLoggingLevel, b.PromoLoggingLevel);
  Compare<int64_t>(AChanges, true, flags + "DefaultSbsNo", a.DefaultSbsNo, b.DefaultSbsNo);
  Compare<int64_t>(AChanges, true, flags + "DefaultStoreNo", a.DefaultStoreNo, b.DefaultStoreNo);
  Compare(AChanges, true, flags + "ECMDir", a.ECMDir, b.ECMDir);
  Compare(AChanges, true, flags + "ECMProcInDir", a.ECMProcInDir, b.ECMProcInDir);
  Compare(AChanges, true, flags + "ECMUsername", a.ECMUsername, b.ECMUsername);
  Compare(AChanges, true, flags + "ECMPassword", a.ECMPassword, b.ECMPassword, true);
  // A single line without values, so the messaging password is never shown.
  if (!SameMessaging(ARunning.Messaging, ARead.Messaging)) applied.push_back("Tarvex.cfg MESSAGING changed");
  const std::string smtp = "Tarvex.cfg SMTP ";
  Compare(AChanges, true, smtp + "Host", a.SMTP.Host, b.SMTP.Host);
  Compare<int64_t>(AChanges, true, smtp + "Port", a.SMTP.Port, b.SMTP.Port);
  Compare(AChanges, true, smtp + "Username", a.SMTP.Username, b.SMTP.Username);
  Compare(AChanges, true, smtp + "Password", a.SMTP.Password, b.SMTP.Password, true);
  Compare(AChanges, true, smtp + "DefaultFromAddr", a.SMTP.DefaultFromAddr, b.SMTP.DefaultFromAddr);
  Compare(AChanges, true, smtp + "DefaultFromName", a.SMTP.DefaultFromName, b.SMTP.DefaultFromName);
  Compare(AChanges, true, smtp + "UseTLS", a.SMTP.UseTLS, b.SMTP.UseTLS);
  CompareCustomizations(AChanges, a.Customizations, b.Customizations);
  // The listeners keep the ports they took when they started.
  const std::string ports = "Tarvex.cfg PORTS ";
  // A changed port goes to NeedRestart.
  Compare<int64_t>(AChanges, false, ports + "ScriptServerPort", a.ScriptServerPort, b.ScriptServerPort);
  Compare<int64_t>(AChanges, false, ports + "MessageServerPort", a.MessageServerPort, b.MessageServerPort);
  Compare<int64_t>(AChanges, false, ports + "RESTServerPort", a.RESTServerPort, b.RESTServerPort);
}

void CompareIni(const TIniSettings& ARunningIni, const TServerSettings& ARunning, const TIniSettings& AReadIni,
                const TServerSettings& ARead, TReloadChanges& AChanges) {
  const std::string section = std::string(kIniFileName) + " [" + kIniSection + "] ";
  // The store is opened with these once, at the start.
  Compare(AChanges, false, section + "DIR", ARunningIni.DbDir, AReadIni.DbDir);
  Compare(AChanges, false, section + "USR", ARunningIni.DbUsr, AReadIni.DbUsr);
  Compare(AChanges, false, section + "PWD", ARunningIni.DbPwd, AReadIni.DbPwd, true);
  // Each connection takes it when it opens: the log-ins from now on.
  Compare<int64_t>(AChanges, true, section + "STOREBUSYTIMEOUT", ARunningIni.StoreBusyTimeoutMs,
                   AReadIni.StoreBusyTimeoutMs);

  // Stored files, devices and sessions depend on the keys: they change with a restart only.
  const std::string keys = std::string(kIniFileName) + " [" + kKeysSection + "] ";
  // Every key is a secret and needs a restart.
  Compare(AChanges, false, keys + "ConfigurationKey", ARunning.Keys.ConfigurationKey,
          ARead.Keys.ConfigurationKey, true);
  Compare(AChanges, false, keys + "UserDataKey", ARunning.Keys.UserDataKey, ARead.Keys.UserDataKey, true);
  Compare(AChanges, false, keys + "LoginKey", ARunning.Keys.LoginKey, ARead.Keys.LoginKey, true);
  Compare(AChanges, false, keys + "ScriptKey", ARunning.ScriptServer.ScriptKey, ARead.ScriptServer.ScriptKey,
          true);
  Compare(AChanges, false, keys + "PeerMarker", ARunning.ScriptServer.PeerMarker,
          ARead.ScriptServer.PeerMarker, true);

  const std::string limits = std::string(kIniFileName) + " [" + kLimitsSection + "] ";
  // Each row pairs a key name with a member pointer; a row counts as applied only when
  // IsReloadableLimit names it, and every other row goes to NeedRestart.
  for (const TLimitSetting& row : LimitSettingTable())
    Compare(AChanges, IsReloadableLimit(row.Name), limits + row.Name,
            ARunning.Limits.*row.Member, ARead.Limits.*row.Member);

  const std::string metrics = std::string(kIniFileName) + " [" + kMetricsSection + "] ";
  const TMetricsSettings& m = ARunning.Metrics;
  const TMetricsSettings& n = ARead.Metrics;
  // Every metrics setting goes to NeedRestart.
  Compare(AChanges, false, metrics + "Port", m.Port, n.Port);
  Compare(AChanges, false, metrics + "BindAddress", m.BindAddress, n.BindAddress);
  Compare(AChanges, false, metrics + "MaxConnections", m.MaxConnections, n.MaxConnections);
  Compare(AChanges, false, metrics + "MaxThreads", m.MaxThreads, n.MaxThreads);
  Compare(AChanges, false, metrics + "MaxQueued", m.MaxQueued, n.MaxQueued);
  Compare(AChanges, false, metrics + "MaxHeadSize", m.MaxHeadSize, n.MaxHeadSize);
  Compare(AChanges, false, metrics + "MaxBodySize", m.MaxBodySize, n.MaxBodySize);

  const std::string cors = std::string(kIniFileName) + " [" + kCorsSection + "] ";
  // The origins are joined with spaces and compared as one string, so a change of order alone
  // reports a change.
  Compare(AChanges, true, cors + "AllowedOrigins", common::JoinText(ARunning.Cors.AllowedOrigins, " "),
          common::JoinText(ARead.Cors.AllowedOrigins, " "));
  Compare(AChanges, true, cors + "MaxAge", ARunning.Cors.MaxAge, ARead.Cors.MaxAge);
}

TServerSettings ReloadedSettings(const TServerSettings& ARunning, const TServerSettings& ARead) {
  // Starts from a copy of the running settings, so anything not copied below, such as DbDir or the
  // keys, keeps its running value until a restart.
  TServerSettings settings = ARunning;
  for (const TLimitSetting& row : LimitSettingTable())
    if (IsReloadableLimit(row.Name)) settings.Limits.*row.Member = ARead.Limits.*row.Member;
  settings.ScriptServer.MaxFirstLineLength = ARead.ScriptServer.MaxFirstLineLength;
  settings.Cors = ARead.Cors;
  return settings;
}

// Rules: no entry after the reload keeps the session; an inactive entry ends it; a new entry keeps
// it only if it lists no MAC addresses; a changed entry keeps it only if its MAC list and password
// are both unchanged.
bool ReloadKeepsSession(const TTarvexUser* ABefore, const TTarvexUser* AAfter) {
  // Without an entry the store's user logs in unrestricted; the store decides (StoreKeepsSession).
  if (!AAfter) return true;
  if (!AAfter->Active) return false;
  // An entry new to the file restricts a user who logged in without one when it lists MAC addresses.
  if (!ABefore) return AAfter->EncryptedMacAddresses.empty();
  // Other fields of the entry may change without ending the session.
  return ABefore->EncryptedMacAddresses == AAfter->EncryptedMacAddresses &&
         ABefore->EncryptedPassword == AAfter->EncryptedPassword;
}

bool StoreKeepsSession(const std::vector<rda2::RdaUser>& AStoreUsers, const std::string& AUsername) {
  // Returns true when any active store user's name matches, letter case ignored; an empty list
  // returns false.
  return std::any_of(AStoreUsers.begin(), AStoreUsers.end(), [&](const rda2::RdaUser& AUser) {
    return AUser.active && common::SameText(AUser.name, AUsername);
  });
}

}  // namespace tarvex::server

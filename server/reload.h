#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/rda2/store_admin.h"
#include "server/endpoints.h"
#include "server/ini_settings.h"
#include "server/server_settings.h"
#include "server/tarvex_config.h"

namespace tarvex::server {

// What a reload found changed in the settings files, one line a setting:
// what it applied while the server serves, and what only a restart can put
// in force. Secrets are named, never shown.
struct TReloadChanges {
  std::vector<std::string> Applied;
  std::vector<std::string> NeedRestart;
  bool Empty() const { return Applied.empty() && NeedRestart.empty(); }
};

// The whole running state of Tarvex.cfg that a reload compares.
struct TConfigState {
  TConfigSnapshot Config;
  TMessagingSettings Messaging;
  int LoggingLevel = 0;
};

// Whether a [LIMITS] key is put in force by a reload; the others bound the
// listeners, which take their limits when they start, or are in the API
// description the server made at its start.
bool IsReloadableLimit(std::string_view AName);

// The changes of Tarvex.cfg (its listener ports need a restart).
void CompareConfig(const TConfigState& ARunning, const TConfigState& ARead, TReloadChanges& AChanges);
// The changes of tarvexv8.ini: [TARVEXV8], [KEYS], [LIMITS], [METRICS] and [CORS].
void CompareIni(const TIniSettings& ARunningIni, const TServerSettings& ARunning, const TIniSettings& AReadIni,
                const TServerSettings& ARead, TReloadChanges& AChanges);

// The settings a reload puts in force: ARead's reloadable limits and CORS
// over ARunning, whose other values stay as they run.
TServerSettings ReloadedSettings(const TServerSettings& ARunning, const TServerSettings& ARead);

// Whether a session of a user stays once Tarvex.cfg's entry of that user has
// gone from ABefore to AAfter (either nullptr where the file has none): it
// ends when the entry restricts the user anew (made inactive, given other MAC
// addresses or another password), so that the user's next request must log
// in again under the new entry. An entry removed restricts no more.
bool ReloadKeepsSession(const TTarvexUser* ABefore, const TTarvexUser* AAfter);
// Whether the store still lets the session's user log in: it lists the name
// (letter case ignored, as its log-ins match it) and has not disabled it.
bool StoreKeepsSession(const std::vector<rda2::RdaUser>& AStoreUsers, const std::string& AUsername);

}  // namespace tarvex::server

/*
 * Tests reload handling. CompareConfig and CompareIni sort each difference between the running
 * settings and newly read ones into lines applied now and lines that need a restart.
 * ReloadedSettings builds what is put in force, IsReloadableLimit classifies each row of the limit
 * table, and ReloadKeepsSession decides whether a session outlives a change to its user's entry.
 * The helpers build minimal users and config states, so each case differs only in what it sets.
 */
#include "server/reload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tarvex::server;

namespace {

// Only the name, active flag, encrypted MAC list and encrypted password are set; every other field
// keeps its default.
TTarvexUser User(const std::string& AName, bool AActive = true, std::vector<std::string> AMacs = {},
                 const std::string& APassword = "") {
  TTarvexUser user;
  user.Username = AName;
  user.Active = AActive;
  user.EncryptedMacAddresses = std::move(AMacs);
  user.EncryptedPassword = APassword;
  return user;
}

// Wraps a copy of AConfig in a const shared pointer. The level defaults to 5, so passing 3 shows
// up as "LoggingLevel=3 (was 5)".
TConfigState State(const TTarvexConfig& AConfig, int ALevel = 5) {
  TConfigState state;
  state.Config = std::make_shared<const TTarvexConfig>(AConfig);
  state.LoggingLevel = ALevel;
  return state;
}

// Whole-line match, so an expected line must equal the produced text exactly.
bool Has(const std::vector<std::string>& ALines, const std::string& ALine) {
  return std::find(ALines.begin(), ALines.end(), ALine) != ALines.end();
}

}  // namespace

TEST(Reload, TheConfigurationsChangesAreAppliedButItsPortsAndSecretsAreNotShown) {
  TTarvexConfig before;
  before.UserList.Add("ann", User("ann"));
  before.UserList.Add("bob", User("bob"));
  before.SMTP.Password = "old secret";
  before.ECMPassword = "old";
  TTarvexConfig after = before;
  // Index 1 is bob while ann is still first; the later Delete(0) removes ann. This yields "added
  // cy; removed ann; changed bob".
  after.UserList.Object(1).Active = false;
  after.UserList.Add("cy", User("cy"));
  after.UserList.Delete(0);
  after.SMTP.Password = "new secret";
  after.SMTP.Host = "mail.example";
  after.ECMPassword = "new";
  after.RESTServerPort = 8080;
  after.Customizations.CFHomeDelivery = true;
  after.Customizations.CFInvoiceItemLimit = 50;
  TReloadChanges changes;
  CompareConfig(State(before), State(after, 3), changes);
  EXPECT_TRUE(Has(changes.Applied, "Tarvex.cfg USERS: added cy; removed ann; changed bob"));
  EXPECT_TRUE(Has(changes.Applied, "Tarvex.cfg FLAGS LoggingLevel=3 (was 5)"));
  EXPECT_TRUE(Has(changes.Applied, "Tarvex.cfg SMTP Host=\"mail.example\" (was \"\")"));
  EXPECT_TRUE(Has(changes.Applied, "Tarvex.cfg SMTP Password changed"));
  EXPECT_TRUE(Has(changes.Applied, "Tarvex.cfg FLAGS ECMPassword changed"));
  EXPECT_TRUE(Has(changes.Applied, "Tarvex.cfg CUSTOMIZATIONS CFHomeDelivery=true (was false)"));
  EXPECT_TRUE(Has(changes.Applied, "Tarvex.cfg CUSTOMIZATIONS CFInvoiceItemLimit=50 (was 2147483647)"));
  // The port is the only line that needs a restart, and it shows the running value rather than the
  // old configuration's.
  EXPECT_EQ(changes.NeedRestart, std::vector<std::string>{"Tarvex.cfg PORTS RESTServerPort=8080 (running: 80)"});
  // No password text may appear. A quoted new value, as Host is shown, would leave "new\"" in a
  // line.
  for (const std::string& line : changes.Applied) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("new\""), std::string::npos) << line;
  }

  // Identical states give no line in either list.
  TReloadChanges none;
  CompareConfig(State(before), State(before), none);
  EXPECT_TRUE(none.Empty());
}

TEST(Reload, EachSettingOfTheIniIsAppliedOrNeedsARestart) {
  TIniSettings ini;
  ini.DbPwd = "old";
  TServerSettings running;
  TIniSettings readIni = ini;
  readIni.DbPwd = "new";
  readIni.StoreBusyTimeoutMs = 100;
  TServerSettings read = running;
  read.Keys.LoginKey = "another login key";
  read.Limits.LoginFailureLimit = 3;
  read.Limits.ScriptMaxFirstLine = 1024;
  read.ScriptServer.MaxFirstLineLength = 1024;
  read.Limits.RESTMaxBodySize = 1000;
  read.Limits.V2PageMax = 50;
  read.Metrics.Port = 9999;
  read.Cors.AllowedOrigins = {"https://shop.example"};
  TReloadChanges changes;
  CompareIni(ini, running, readIni, read, changes);
  // The whole vector is compared, so the lines' order is part of what is tested.
  EXPECT_EQ(changes.Applied,
            (std::vector<std::string>{"tarvexv8.ini [TARVEXV8] STOREBUSYTIMEOUT=100 (was 5000)",
                                      "tarvexv8.ini [LIMITS] LoginFailureLimit=3 (was 10)",
                                      "tarvexv8.ini [LIMITS] ScriptMaxFirstLine=1024 (was 65536)",
                                      "tarvexv8.ini [CORS] AllowedOrigins=\"https://shop.example\" (was \"\")"}));
  // Lines that need a restart report the value still running; a secret is only said to have
  // changed.
  EXPECT_EQ(changes.NeedRestart,
            (std::vector<std::string>{"tarvexv8.ini [TARVEXV8] PWD changed", "tarvexv8.ini [KEYS] LoginKey changed",
                                      "tarvexv8.ini [LIMITS] RESTMaxBodySize=1000 (running: 33554432)",
                                      "tarvexv8.ini [LIMITS] V2PageMax=50 (running: 1000)",
                                      "tarvexv8.ini [METRICS] Port=9999 (running: 9431)"}));

  // What is put in force: the reloadable values, every other as it runs.
  const TServerSettings reloaded = ReloadedSettings(running, read);
  // Reloadable values come from the read settings; the rest stay as they run.
  EXPECT_EQ(reloaded.Limits.LoginFailureLimit, 3);
  EXPECT_EQ(reloaded.ScriptServer.MaxFirstLineLength, 1024u);
  EXPECT_EQ(reloaded.Cors, read.Cors);
  EXPECT_EQ(reloaded.Limits.RESTMaxBodySize, running.Limits.RESTMaxBodySize);
  EXPECT_EQ(reloaded.Limits.V2PageMax, running.Limits.V2PageMax);
  EXPECT_EQ(reloaded.Keys.LoginKey, running.Keys.LoginKey);
  EXPECT_EQ(reloaded.Metrics.Port, running.Metrics.Port);
}

TEST(Reload, EveryLimitIsEitherReloadableOrNamedAsNeedingARestart) {
  // The listeners' limits, the /v2 description's, the idempotency keys', the held documents' and the
  // store's Retry-After: each is read once, where it is made.
  const std::vector<std::string> restart = {
      "RESTMaxBodySize", "ScriptMaxBodySize", "MessagingMaxBodySize", "MaxHeadSize", "MaxHeaderFields",
      "MaxThreads", "MaxQueued", "MaxConnections", "MaxConnectionsPerAddress", "HeadTimeout", "BodyTimeout",
      "MinBodyRate", "IdleTimeout", "NextRequestWait", "SocketTimeout", "AnswerTimeout", "ListenerBodyMemory",
      "AddressBodyMemory", "V2PageDefault", "V2PageMax", "V2MaxBodySize", "V2LoginBodySize",
      "V2IdempotencyRetention", "V2IdempotencyEntries", "V2IdempotencyKeysPerUser", "V2IdempotencyKeyLength",
      "HeldDocumentsPerUser", "HeldDocuments", "HeldDocumentExpiry", "RetryAfter"};
  for (const TLimitSetting& row : LimitSettingTable()) {
    const bool needsRestart = std::find(restart.begin(), restart.end(), row.Name) != restart.end();
    // Each table row must be exactly one of the two: reloadable, or in the restart list. A new row
    // that is neither makes this fail.
    EXPECT_NE(IsReloadableLimit(row.Name), needsRestart) << row.Name;
  }
}

TEST(Reload, ASessionEndsWhenItsUsersEntryDisablesOrRestrictsItAnew) {
  const TTarvexUser ann = User("ann", true, {"MAC1"}, "PW");
  struct Case {
    const char* Name;
    std::optional<TTarvexUser> Before;
    std::optional<TTarvexUser> After;
    bool Kept;
  };
  // A session ends only when the entry newly disables or restricts it: inactive, other MACs,
  // another password, or a new entry with MACs or inactive. A new employee id or a removed entry
  // keeps it.
  const Case cases[] = {
      {"no entry before or after", std::nullopt, std::nullopt, true},
      {"unchanged", ann, ann, true},
      {"another employee id", ann, [&] { TTarvexUser u = ann; u.EmployeeID = 7; return u; }(), true},
      {"removed: the store's user is no longer restricted", ann, std::nullopt, true},
      {"made inactive", ann, User("ann", false, {"MAC1"}, "PW"), false},
      {"other MAC addresses", ann, User("ann", true, {"MAC2"}, "PW"), false},
      {"another password", ann, User("ann", true, {"MAC1"}, "PW2"), false},
      {"a new entry without MAC addresses", std::nullopt, User("ann"), true},
      {"a new entry with MAC addresses", std::nullopt, User("ann", true, {"MAC1"}), false},
      {"a new inactive entry", std::nullopt, User("ann", false), false},
  };
  // A null pointer stands for no entry on that side.
  for (const Case& c : cases)
    EXPECT_EQ(ReloadKeepsSession(c.Before ? &*c.Before : nullptr, c.After ? &*c.After : nullptr), c.Kept) << c.Name;
}

// A hang-up of the real program: it reads tarvexv8.ini and Tarvex.cfg again,
// puts in force what can change while it serves, keeps every session but those
// of users the store or Tarvex.cfg removed or disabled, says in its log what it applied and
// what needs a restart, and changes nothing when a file does not load.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "dataaccess/rda2/store_admin.h"
#include "server/tarvex_config.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"

namespace tarvex::server::testing {
namespace {

// Counts every start of APart in AText, overlapping ones too, because each search resumes one
// character after the last hit: "aa" in "aaa" counts 2.
size_t Occurrences(const std::string& AText, const std::string& APart) {
  size_t count = 0;
  for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++count;
  return count;
}

// Sends the hang-up and waits until the log says the reload ended (its ANth),
// done or refused; the log as it then stands.
std::string Reload(E2EServer& AServer, size_t ANth) {
  ::kill(AServer.Pid(), SIGHUP);
  // A reload that never ends is reported as a non-fatal failure after 30 seconds, and the log is
  // still returned so the caller's checks run and print it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const std::string log = AServer.LogText();
    // Ended reloads that were done and ended reloads that were refused are counted together, so
    // ANth must be the running total of hang-ups sent since the start. Passing 1 after two reloads
    // would return at once with a log that already holds an older end.
    if (Occurrences(log, "Reload: done") + Occurrences(log, "nothing is changed: the settings in force stay") >=
        ANth)
      return log;
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "no end of reload " << ANth << "\n" << log;
      return log;
    }
    // Polls the log every 10 ms rather than blocking, since the end of the reload shows only as a
    // line in the log file.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The log from the ANth reload on.
std::string ReloadPart(const std::string& ALog, size_t ANth) {
  // Each pass looks for the next "Reload: reading " after the last one found, so ANth=2 lands on
  // the second reload. The part returned then holds only what that reload and any later ones
  // logged, and not the earlier "applied" lines.
  size_t at = 0;
  for (size_t i = 0; i < ANth; ++i) at = ALog.find("Reload: reading ", at + 1);
  return at == std::string::npos ? "" : ALog.substr(at);
}

// The tokens of one user's sessions. Each log-in round adds one token over the v1 API and one over
// the v2 API.
struct TSessions {
  std::vector<std::string> V1;
  std::vector<std::string> V2;
};

// Each round opens its own connection and logs in twice: once over v1 with auth headers, and once
// over v2 with a JSON body. ACount=8 therefore makes 16 sessions, which is why the tests compare
// 16 statuses.
TSessions LogInSessions(uint16_t APort, int ACount, const std::string& AUser = E2EServer::kUser,
                        const std::string& APassword = E2EServer::kPassword) {
  TSessions sessions;
  for (int i = 0; i < ACount; ++i) {
    LoopbackClient client(APort);
    const HttpReply v1 = client.Send(
        "POST", "/v1/rest/auth", "",
        {{"tvx-auth-username", AUser}, {"tvx-auth-password", APassword}, {"tvx-auth-workstation", "1"}});
    EXPECT_EQ(v1.Status, 200) << v1.Body;
    // The v1 token comes back in a reply header. A refused log-in records an empty token after the
    // failed expectation.
    sessions.V1.push_back(v1.Response.get("tvx-auth-token", ""));
    const HttpReply v2 = client.Send("POST", "/v2/auth",
                                     "{\"username\":\"" + AUser + "\",\"password\":\"" + APassword +
                                         "\",\"workstation\":\"1\"}",
                                     {{"Content-Type", "application/json"}});
    EXPECT_EQ(v2.Status, 200) << v2.Body;
    Poco::JSON::Parser parser;
    // The v2 token is the "token" member of the JSON object in the reply body.
    sessions.V2.push_back(
        parser.parse(v2.Body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("token"));
  }
  return sessions;
}

// The status each session's next read is answered with.
std::vector<int> Reads(uint16_t APort, const TSessions& ASessions) {
  // Statuses come in the order of V1 then V2. For two log-in rounds that gives four entries: two
  // v1 reads followed by two v2 reads.
  std::vector<int> statuses;
  // One connection carries every read. Each request names its session by its token, so the
  // connection itself is not tied to a user.
  LoopbackClient client(APort);
  for (const std::string& token : ASessions.V1)
    statuses.push_back(
        client.Send("GET", "/v1/rest/customer?limit=1", "", {{"tvx-auth-token", token}, {"Accept", "application/xml"}})
            .Status);
  for (const std::string& token : ASessions.V2)
    statuses.push_back(client.Send("GET", "/v2/customers?limit=1", "", {{"Authorization", "Bearer " + token}}).Status);
  return statuses;
}

// Only the name and the active flag are set; every other field keeps the default of TTarvexUser.
TTarvexUser ConfiguredUser(const std::string& AName, bool AActive) {
  TTarvexUser user;
  user.Username = AName;
  user.Active = AActive;
  return user;
}

// Sends a CORS preflight for a POST from AOrigin. The tests read 204 as an origin that is allowed
// and 401 as one that is refused.
int PreflightStatus(uint16_t APort, const std::string& AOrigin) {
  LoopbackClient client(APort);
  return client
      .Send("OPTIONS", "/v2/customers", "",
            {{"Origin", AOrigin}, {"Access-Control-Request-Method", "POST"}})
      .Status;
}

TEST(E2EReloadTest, AHangUpAppliesUsersLimitsAndCorsAndKeepsEverySession) {
  E2EServer server;
  server.Start();
  const TSessions sessions = LogInSessions(server.RESTPort(), 8);
  // 8 rounds of 2 APIs each gives 16 sessions, all expected to read with 200.
  const std::vector<int> allServed(16, 200);
  ASSERT_EQ(Reads(server.RESTPort(), sessions), allServed);
  EXPECT_EQ(PreflightStatus(server.RESTPort(), "http://page.example"), 401) << "no CORS before it is set";

  // A user and a device more, a limit that applies now and one that needs a restart, an origin.
  server.WriteConfig([](TTarvexConfig& AConfig) {
    // The configuration gains a user and a device; the tests expect the reload to log both as
    // added.
    AConfig.UserList.Add("visitor", ConfiguredUser("visitor", true));
    TTarvexDevice device;
    device.DeviceID = "HANDHELD-7";
    device.Active = true;
    AConfig.DeviceList.Add("HANDHELD-7", device);
  });
  // LoginFailureWindow is expected to apply at once, while MaxThreads is only reported as needing
  // a restart, with the running value 128.
  server.WriteIni("[LIMITS]\r\nLoginFailureWindow=600\r\nMaxThreads=64\r\n"
                  "[CORS]\r\nAllowedOrigins=http://page.example\r\n");
  std::string log = ReloadPart(Reload(server, 1), 1);
  EXPECT_NE(log.find("Reload: applied Tarvex.cfg USERS: added visitor"), std::string::npos) << log;
  EXPECT_NE(log.find("Reload: applied Tarvex.cfg DEVICES: added HANDHELD-7"), std::string::npos) << log;
  EXPECT_NE(log.find("Reload: applied tarvexv8.ini [LIMITS] LoginFailureWindow=600 (was 60)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Reload: needs a restart: tarvexv8.ini [LIMITS] MaxThreads=64 (running: 128)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Reload: applied tarvexv8.ini [CORS] AllowedOrigins=\"http://page.example\" (was \"\")"),
            std::string::npos)
      << log;
  // No user was removed or disabled, so every one of the 16 sessions stays.
  EXPECT_NE(log.find("16 session(s) kept"), std::string::npos) << log;
  EXPECT_EQ(Reads(server.RESTPort(), sessions), allServed);
  EXPECT_EQ(PreflightStatus(server.RESTPort(), "http://page.example"), 204);
  EXPECT_EQ(PreflightStatus(server.RESTPort(), "http://other.example"), 401);

  // The demo user made inactive: its sessions end and it cannot log in; active again, it can.
  server.WriteConfig([](TTarvexConfig& AConfig) {
    // The demo user is entered again under its own name, now inactive. All 16 sessions belong to
    // that user, so all of them are expected to end.
    AConfig.UserList.Add(E2EServer::kUser, ConfiguredUser(E2EServer::kUser, false));
  });
  log = ReloadPart(Reload(server, 2), 2);
  EXPECT_NE(log.find("Reload: 16 session(s) ended, of users the store removed or disabled or Tarvex.cfg disabled"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("0 session(s) kept"), std::string::npos) << log;
  EXPECT_EQ(Reads(server.RESTPort(), sessions), std::vector<int>(16, 401));
  EXPECT_EQ(RESTLogin(server.RESTPort()).Status, 401);
  server.WriteConfig([](TTarvexConfig& AConfig) {
    AConfig.UserList.Add(E2EServer::kUser, ConfiguredUser(E2EServer::kUser, true));
  });
  // Only the log-in that follows checks this reload; its log is not inspected.
  Reload(server, 3);
  EXPECT_EQ(RESTLogin(server.RESTPort()).Status, 200);

  // The second failed log-in within the window now brakes the pair: the right password is refused too.
  server.WriteIni("[LIMITS]\r\nLoginFailureLimit=2\r\n[CORS]\r\nAllowedOrigins=http://page.example\r\n");
  log = ReloadPart(Reload(server, 4), 4);
  EXPECT_NE(log.find("Reload: applied tarvexv8.ini [LIMITS] LoginFailureLimit=2 (was 10)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Reload: applied tarvexv8.ini [LIMITS] LoginFailureWindow=60 (was 600)"), std::string::npos)
      << log;
  LoopbackClient client(server.RESTPort());
  // Two wrong passwords inside the window reach LoginFailureLimit=2.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(client
                  .Send("POST", "/v1/rest/auth", "",
                        {{"tvx-auth-username", E2EServer::kUser},
                         {"tvx-auth-password", "wrong"},
                         {"tvx-auth-workstation", "1"}})
                  .Status,
              401);
  EXPECT_EQ(RESTLogin(server.RESTPort()).Status, 401) << "braked after two failures";
  EXPECT_EQ(server.Stop(), 0);
}

// The store's users change outside the server (tarvex-config users): the
// reload ends the sessions of those it removed or disabled, and only those.
TEST(E2EReloadTest, AHangUpEndsTheSessionsOfUsersTheStoreRemovedOrDisabled) {
  E2EServer server;
  server.Start();
  // The users are added straight to the store while the server runs, outside any request to it.
  rda2::AddRdaUser(server.DataDir(), "clerk", "clerk's password");
  rda2::AddRdaUser(server.DataDir(), "temp", "temp's password");
  const TSessions demo = LogInSessions(server.RESTPort(), 2);
  // Letter case as a log-in may give it: the store matches names without it.
  const TSessions clerk = LogInSessions(server.RESTPort(), 2, "CLERK", "clerk's password");
  const TSessions temp = LogInSessions(server.RESTPort(), 1, "temp", "temp's password");
  std::string log = ReloadPart(Reload(server, 1), 1);
  // 2 + 2 + 1 rounds of 2 sessions each gives 10 sessions, and the first reload has nothing to
  // change.
  EXPECT_NE(log.find("nothing changed; 0 applied, 0 need a restart, 10 session(s) kept"), std::string::npos) << log;

  // clerk is disabled and temp is removed, but the running server learns of this only at the next
  // hang-up.
  rda2::SetRdaUserActive(server.DataDir(), "clerk", false);
  ASSERT_TRUE(rda2::RemoveRdaUser(server.DataDir(), "temp"));
  EXPECT_EQ(Reads(server.RESTPort(), clerk), std::vector<int>(4, 200)) << "the sessions stay until the reload";
  log = ReloadPart(Reload(server, 2), 2);
  // 6 ended: clerk's 4 sessions plus temp's 2. The names are logged as the log-ins gave them, so
  // clerk appears as CLERK.
  EXPECT_NE(log.find("Reload: 6 session(s) ended, of users the store removed or disabled or Tarvex.cfg disabled or "
                     "restricted anew (MAC addresses, password): CLERK, temp\r\n"),
            std::string::npos)
      << log;
  // The 4 sessions kept are the demo user's 2 rounds.
  EXPECT_NE(log.find("4 session(s) kept"), std::string::npos) << log;
  EXPECT_EQ(Reads(server.RESTPort(), clerk), std::vector<int>(4, 401));
  EXPECT_EQ(Reads(server.RESTPort(), temp), std::vector<int>(2, 401));
  EXPECT_EQ(Reads(server.RESTPort(), demo), std::vector<int>(4, 200));
  EXPECT_EQ(server.Stop(), 0);
}

TEST(E2EReloadTest, AFileThatDoesNotLoadChangesNothing) {
  E2EServer server;
  // The origin is allowed from the start, so each case can show that it is still allowed after a
  // refused reload.
  server.WriteIni("[CORS]\r\nAllowedOrigins=http://page.example\r\n");
  server.Start();
  const TSessions sessions = LogInSessions(server.RESTPort(), 2);
  // Holds the bytes of the usual Tarvex.cfg so that each case can put the file back.
  const std::string config = ReadFileBytes(server.ProgramDir() + "Tarvex.cfg");

  struct Case {
    const char* Name;
    std::string Ini;
    std::string Config;
    const char* Reason;
  };
  const Case cases[] = {
      {"a limit out of its range", "[LIMITS]\r\nMaxSessions=0\r\n[CORS]\r\nAllowedOrigins=http://other.example\r\n",
       config, "MaxSessions=\"0\" is not a whole number from 1"},
      {"an origin that is none", "[CORS]\r\nAllowedOrigins=http://other.example/path\r\n", config,
       "AllowedOrigins holds \"http://other.example/path\", which is no origin"},
      {"a configuration that does not decipher", "[CORS]\r\nAllowedOrigins=http://other.example\r\n",
       "not a cipher text", "Tarvex.cfg"},
      {"no configuration", "[CORS]\r\nAllowedOrigins=http://other.example\r\n", "", "Tarvex.cfg is not there"},
  };
  // Kept by hand because Reload counts the refused ends as well as the done ones.
  size_t reloads = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    server.WriteIni(c.Ini);
    const std::string file = server.ProgramDir() + "Tarvex.cfg";
    // An empty Config stands for a missing file; any other value is written as the file's raw
    // bytes.
    if (c.Config.empty())
      std::filesystem::remove(file);
    else
      WriteFileBytes(file, c.Config);
    ++reloads;
    const std::string log = ReloadPart(Reload(server, reloads), reloads);
    EXPECT_NE(log.find(c.Reason), std::string::npos) << log;
    EXPECT_NE(log.find("nothing is changed: the settings in force stay"), std::string::npos) << log;
    // A refused reload must log no "applied" line at all, not even for parts that did load.
    EXPECT_EQ(log.find("Reload: applied"), std::string::npos) << log;
    EXPECT_EQ(PreflightStatus(server.RESTPort(), "http://page.example"), 204);
    EXPECT_EQ(PreflightStatus(server.RESTPort(), "http://other.example"), 401);
    // Both rounds of log-in made 2 sessions each, 4 in all, and all of them still read.
    EXPECT_EQ(Reads(server.RESTPort(), sessions), std::vector<int>(4, 200));
    // Puts the usual configuration back, so the next case fails only for its own reason. The ini
    // is rewritten by the next case anyway.
    WriteFileBytes(file, config);
  }
  // A clean stop after four refused reloads shows that the server still runs on the settings it
  // had.
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarvex::server::testing

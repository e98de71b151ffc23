// What the log-ins over /v1 and /v2 answer a guesser and write to the log: one
// answer for every refused log-in, whatever refused it; a workstation that is
// no whole number in range refused for itself, before any password is tried;
// and user names with line breaks written as one log line each.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/crypt.h"
#include "server/tarvex_config.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

HttpReply V1LogIn(uint16_t APort, const std::string& AUser, const std::string& APassword,
                  const std::string& AWorkstation = "1") {
  LoopbackClient client(APort);
  return client.Send("POST", "/v1/rest/auth", "",
                     {{"tvx-auth-username", AUser}, {"tvx-auth-password", APassword},
                      {"tvx-auth-workstation", AWorkstation}});
}

std::string JSONText(const std::string& AText) {
  std::string out = "\"";
  for (const char c : AText) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "\"";
}

// The detail of a problem answer.
std::string Detail(const HttpReply& AReply) {
  try {
    Poco::JSON::Parser parser;
    return parser.parse(AReply.Body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("detail");
  } catch (const std::exception&) {
    return "(no problem: " + AReply.Body + ")";
  }
}

HttpReply V2LogIn(uint16_t APort, const std::string& AUser, const std::string& APassword,
                  const std::string& AWorkstation = "\"1\"") {
  LoopbackClient client(APort);
  return client.Send("POST", "/v2/auth",
                     "{\"username\":" + JSONText(AUser) + ",\"password\":" + JSONText(APassword) +
                         ",\"workstation\":" + AWorkstation + "}",
                     {{"Content-Type", "application/json"}});
}

// The demo user configured as AAdjust makes it, with the program started.
void StartWithUser(E2EServer& AServer, const std::function<void(TTarvexUser&)>& AAdjust) {
  AServer.WriteConfig([&](TTarvexConfig& AConfig) {
    TTarvexUser user;
    user.Username = E2EServer::kUser;
    user.Active = true;
    AAdjust(user);
    AConfig.UserList.Add(E2EServer::kUser, user);
  });
  AServer.Start();
}

// A right password refused for the user's Active flag or MAC list is answered
// as a wrong one, over both APIs; only the log tells which.
TEST(E2ELoginAnswersTest, ARightPasswordRefusedIsAnsweredAsAWrongOne) {
  struct Case {
    const char* Name;
    std::function<void(TTarvexUser&)> Adjust;
    const char* Reason;
  };
  const std::vector<Case> cases = {
      {"inactive", [](TTarvexUser& AUser) { AUser.Active = false; }, "user inactive"},
      {"MAC list",
       [](TTarvexUser& AUser) { AUser.EncryptedMacAddresses = {common::TCrypt("11grain sheets11").EncStr("00-11-22-33-44-55")}; },
       "bad MAC out of 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    E2EServer server;
    StartWithUser(server, c.Adjust);
    const uint16_t port = server.RESTPort();
    const HttpReply v1Right = V1LogIn(port, E2EServer::kUser, E2EServer::kPassword);
    const HttpReply v1Wrong = V1LogIn(port, E2EServer::kUser, "wrong");
    EXPECT_EQ(v1Right.Status, 401);
    EXPECT_EQ(v1Right.Body, "Authentication failed (bad password)");
    EXPECT_EQ(v1Wrong.Status, v1Right.Status);
    EXPECT_EQ(v1Wrong.Body, v1Right.Body);
    const HttpReply v2Right = V2LogIn(port, E2EServer::kUser, E2EServer::kPassword);
    const HttpReply v2Wrong = V2LogIn(port, E2EServer::kUser, "wrong");
    EXPECT_EQ(v2Right.Status, 401);
    EXPECT_EQ(v2Right.Response.getContentType(), "application/problem+json");
    EXPECT_EQ(Detail(v2Right), "Authentication failed (bad password)");
    EXPECT_EQ(v2Wrong.Status, v2Right.Status);
    EXPECT_EQ(v2Wrong.Body, v2Right.Body);
    EXPECT_TRUE(server.AwaitLog(std::string("Log-in of user \"quintole\" from 127.0.0.1 refused: ") + c.Reason));
    EXPECT_TRUE(server.AwaitLog("Log-in of user \"quintole\" from 127.0.0.1 refused: bad password"));
    EXPECT_EQ(server.Stop(), 0);
  }
}

// A workstation no document could carry is refused naming it, over both
// APIs; no password is tried for it, so the brake counts nothing.
TEST(E2ELoginAnswersTest, AWorkstationThatIsNoWholeNumberInRangeIsRefusedNamingIt) {
  E2EServer server;
  server.WriteIni("[LIMITS]\r\nLoginFailureLimit=3\r\n");
  server.Start();
  const uint16_t port = server.RESTPort();
  for (const std::string workstation : {"0", "-5", "99999999999999999999", "x1"}) {
    SCOPED_TRACE(workstation);
    const std::string expected =
        "Invalid request: the workstation \"" + workstation + "\" is not a whole number from 1 to 2147483647";
    for (int i = 0; i < 2; ++i) {
      const HttpReply v1 = V1LogIn(port, E2EServer::kUser, E2EServer::kPassword, workstation);
      EXPECT_EQ(v1.Status, 400);
      EXPECT_EQ(v1.Body, expected);
      const HttpReply v2 = V2LogIn(port, E2EServer::kUser, E2EServer::kPassword, JSONText(workstation));
      EXPECT_EQ(v2.Status, 400);
      EXPECT_EQ(v2.Response.getContentType(), "application/problem+json");
      EXPECT_EQ(Detail(v2), expected);
    }
  }
  // As a JSON number too.
  EXPECT_EQ(V2LogIn(port, E2EServer::kUser, E2EServer::kPassword, "-5").Status, 400);
  // Sixteen refusals, and the brake's limit is three: the right password is still taken.
  EXPECT_EQ(V1LogIn(port, E2EServer::kUser, E2EServer::kPassword, "2").Status, 200);
  EXPECT_EQ(V2LogIn(port, E2EServer::kUser, E2EServer::kPassword, "7").Status, 200);
  EXPECT_EQ(server.Stop(), 0);
}

// A log-in name that holds a line break, logged by the brake as it came,
// would write a line of its own into the day's log.
TEST(E2ELoginAnswersTest, ALogInNameWithLineBreaksIsOneLineOfTheLog) {
  E2EServer server;
  server.Start();
  const std::string forged = "2026-01-01 00:00:00.000 |  WARNING |TR4 | FORGED";
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(V2LogIn(server.RESTPort(), "x\r\n" + forged, "wrong").Status, 401);
  EXPECT_TRUE(server.AwaitLog("blocked for"));
  EXPECT_TRUE(server.AwaitLog("x\\r\\n" + forged));
  std::istringstream log(server.LogText());
  for (std::string line; std::getline(log, line);) EXPECT_NE(line.rfind(forged, 0), 0u) << "a forged line: " << line;
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarvex::server::testing

// The session counters the metrics read: sessions ended by a log-out and
// user name and address pairs braked for failing too often.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/crypt.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "support/fake_connector.h"

namespace tarvex::server {
namespace {

// The session list gets a fake connector and no config source (nullptr).
class SessionCountersTest : public ::testing::Test {
 protected:
  SessionCountersTest()
      : FCipher("11grain sheets11"),
        FSessions(std::make_shared<testing::FakeConnector>(), nullptr, FCipher) {}

  // The address is fixed, so every attempt here falls under one user name and address pair for the
  // brake. The status comes back as the return value and the token through AToken.
  int Login(const std::string& APassword, std::string& AToken) {
    int status = 0;
    FSessions.Authenticate("key", "ann", APassword, AToken, "1", status, "", "192.0.2.7");
    return status;
  }

  common::TCrypt FCipher;
  TSessionList FSessions;
};

// SecurityStatistics is global and shared across tests, so each check compares against the value
// read before. A repeated logout and an unknown token add nothing.
TEST_F(SessionCountersTest, ALogoutIsCountedOnceAndAnUnknownTokenNever) {
  const int32_t before = SecurityStatistics.SessionsLoggedOut;
  std::string token;
  ASSERT_EQ(Login("secret", token), 200);
  FSessions.Logout(token);
  FSessions.Logout(token);
  FSessions.Logout("no such token");
  EXPECT_EQ(SecurityStatistics.SessionsLoggedOut, before + 1);
}

TEST_F(SessionCountersTest, EachTimeThePairIsBrakedIsCounted) {
  // Three failures within 60 seconds brake the pair for 30 seconds, and the brake remembers at
  // most 100 pairs.
  FSessions.SetLoginBrake({3, std::chrono::seconds(60), std::chrono::seconds(30), 100});
  const int32_t brakes = SecurityStatistics.LoginBrakes;
  const int32_t refused = SecurityStatistics.ThrottledLogins;
  std::string token;
  // The third wrong password starts the brake, which is counted once.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Login("wrong", token), 401);
  EXPECT_EQ(SecurityStatistics.LoginBrakes, brakes + 1);
  // While braked, even the right password gets 401 and adds to ThrottledLogins.
  EXPECT_EQ(Login("secret", token), 401) << "braked";
  EXPECT_EQ(SecurityStatistics.ThrottledLogins, refused + 1);
  EXPECT_EQ(SecurityStatistics.LoginBrakes, brakes + 1) << "a braked attempt brakes nothing further";
}

}  // namespace
}  // namespace tarvex::server

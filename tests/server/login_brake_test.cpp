// The login brake on its own, with a clock the test moves.
#include "server/login_brake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/date_time.h"
#include "common/logging.h"
#include "support/temp_folder.h"

namespace tarvex::server {
namespace {

using std::chrono::seconds;

class LoginBrakeTest : public ::testing::Test {
 protected:
  LoginBrakeTest() {
    Brake.SetClock([this] { return Now.load(); });
  }
  // Settings: 3 failures of a pair or 5 of an address within 60 s block for 30 s.
  void Use(size_t AMaxEntries) { Brake.SetSettings({3, seconds(60), seconds(30), AMaxEntries, 5}); }
  void Fail(const std::string& AUser, const std::string& AAddress, int ATimes = 1) {
    for (int i = 0; i < ATimes; ++i) Brake.Failed(AUser, AAddress, Now);
  }
  bool Blocked(const std::string& AUser, const std::string& AAddress) { return Brake.Blocked(AUser, AAddress, Now); }
  void Later(std::chrono::steady_clock::duration ATime) { Now.store(Now.load() + ATime); }

  // The brake's own thread reads it to log the ends of blocks.
  std::atomic<TLoginBrake::TTime> Now{std::chrono::steady_clock::now()};
  TLoginBrake Brake;
};

TEST_F(LoginBrakeTest, FailuresWithManyUserNamesBlockTheirAddress) {
  Use(100);
  for (const char* user : {"ann", "bob", "cid", "dee"}) Fail(user, "10.0.0.1");
  EXPECT_FALSE(Blocked("eve", "10.0.0.1"));
  Fail("fay", "10.0.0.1");
  // Every user name from there, a name never tried too; other addresses are not touched.
  EXPECT_TRUE(Blocked("eve", "10.0.0.1"));
  EXPECT_TRUE(Blocked("ann", "10.0.0.1"));
  EXPECT_FALSE(Blocked("ann", "10.0.0.2"));
  Later(seconds(31));
  EXPECT_FALSE(Blocked("eve", "10.0.0.1"));
  // A log-in that succeeds clears its pair, not its address's count.
  Fail("ann", "10.0.0.1", 2);
  Brake.Succeeded("ann", "10.0.0.1");
  Fail("bob", "10.0.0.1", 2);
  EXPECT_FALSE(Blocked("cid", "10.0.0.1"));
  Fail("cid", "10.0.0.1");
  EXPECT_TRUE(Blocked("cid", "10.0.0.1"));
}

TEST_F(LoginBrakeTest, ABlockOutlastsAFloodThatFillsTheTable) {
  Use(20);
  Fail("carol", "10.0.0.1", 3);
  ASSERT_TRUE(Blocked("carol", "10.0.0.1"));
  // Many addresses, two failures each: far more entries than the table holds.
  for (int i = 0; i < 500; ++i) {
    Fail("user" + std::to_string(i), "10.1." + std::to_string(i / 200) + "." + std::to_string(i % 200), 2);
    Later(std::chrono::milliseconds(10));
  }
  EXPECT_LE(Brake.Count(), 20u);
  EXPECT_TRUE(Blocked("carol", "10.0.0.1"));
  EXPECT_FALSE(Blocked("carol", "10.0.0.9"));
  Later(seconds(31));
  EXPECT_FALSE(Blocked("carol", "10.0.0.1"));
}

TEST_F(LoginBrakeTest, WhenOnlyBlocksRemainTheAddressIsBlocked) {
  Use(4);
  // 10.0.0.1: a blocked pair and a blocked address (its unblocked pair bob makes room later).
  Fail("ann", "10.0.0.1", 3);
  Fail("bob", "10.0.0.1", 2);
  ASSERT_TRUE(Blocked("anyone", "10.0.0.1"));
  Later(seconds(1));
  // 10.0.0.2: a blocked pair; now only its address entry is not blocked.
  Fail("dee", "10.0.0.2", 3);
  EXPECT_FALSE(Blocked("eve", "10.0.0.2"));
  // The pair of a new user name from there finds no room: its address answers for it.
  Fail("eve", "10.0.0.2");
  EXPECT_TRUE(Blocked("eve", "10.0.0.2"));
  EXPECT_TRUE(Blocked("anyone", "10.0.0.2"));
  // An address the brake does not hold finds no room at all: every such
  // address is refused until the first block ends.
  Fail("fay", "10.0.0.3");
  EXPECT_TRUE(Blocked("gus", "10.0.0.4"));
  EXPECT_LE(Brake.Count(), 4u);
  Later(seconds(29));
  EXPECT_FALSE(Blocked("gus", "10.0.0.4"));
  EXPECT_FALSE(Blocked("ann", "10.0.0.1"));
  // The blocks made a second later end a second later.
  EXPECT_TRUE(Blocked("dee", "10.0.0.2"));
  EXPECT_TRUE(Blocked("anyone", "10.0.0.2"));
  Later(seconds(1));
  EXPECT_FALSE(Blocked("anyone", "10.0.0.2"));
}

TEST(LoginBrakeLog, EachBlockAndItsEndIsLoggedWithAddressAndUserName) {
  testing::TempFolder logs;
  common::SetLogFolder(logs.Path());
  common::SetLogFilePrefix("Brake");
  common::SetLogLevel(0);
  common::StartLogger("Brake", false);
  {
    TLoginBrake brake;
    // A real clock: the ends are logged when they come, without a further attempt.
    brake.SetSettings({2, seconds(60), seconds(1), 100, 3});
    const auto now = std::chrono::steady_clock::now();
    brake.Failed("carol", "10.0.0.7", now);
    brake.Failed("carol", "10.0.0.7", now);
    brake.Failed("dave", "10.0.0.8", now);
    brake.Failed("erin", "10.0.0.8", now);
    brake.Failed("fred", "10.0.0.8", now);
    const auto deadline = std::chrono::steady_clock::now() + seconds(20);
    std::string log;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(common::FlushLog());
      log = testing::ReadFileBytes(
          logs.File("Brake_" + common::FormatDateTime("yyyymmdd", common::Now()) + ".log"));
    } while (log.find("from 10.0.0.8 no longer blocked") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline);
    for (const char* line :
         {"Log-ins of user \"carol\" from 10.0.0.7 blocked for 1 s after 2 failed log-ins",
          "Log-ins of user \"carol\" from 10.0.0.7 no longer blocked",
          "Log-ins from 10.0.0.8 blocked for 1 s after 3 failed log-ins of any user names (the last: \"fred\")",
          "Log-ins from 10.0.0.8 no longer blocked (blocked after failed log-ins, the last of user \"fred\")"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  common::StopLogger();
}

}  // namespace
}  // namespace tarvex::server

/*
 * Tests TSessionList. Authenticate checks a user and password through a fake connector and a
 * config snapshot, opens a store connection for each session, and returns a 32-digit hex token.
 * CheckAuthentication finds a session by token in any letter case, renews its last access and adds
 * a history record. Logout, Clear, EndSessionsOf and the limits remove sessions from the list. A
 * session's connection closes only once no caller still holds the session's shared pointer.
 * SessionLimitsTest swaps in a clock the test moves, to check idle ends, the session cap and the
 * login brake. SecurityStatistics counters are compared by difference.
 */
#include "server/sessions.h"

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "server/statistics.h"
#include "support/fake_connector.h"

namespace tarvex::server {
namespace {

using testing::FakeConnector;

const std::string kLoginKey = "k4tmoravel62pq9d";

// Exactly 32 characters, all digits or upper-case A to F. Lower case is rejected, so issued tokens
// must be upper case.
bool IsToken(const std::string& AText) {
  if (AText.size() != 32) return false;
  for (char c : AText)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

class SessionsTest : public ::testing::Test {
 protected:
  // The configuration lists one active user with two MAC addresses and one inactive user. The MAC
  // addresses are encrypted with the same cipher the session list is given, so it can decrypt and
  // compare them. Users absent from the list still log in when the password is right, as the other
  // tests show.
  SessionsTest() {
    TTarvexConfig config;
    TTarvexUser alice;
    alice.Username = "alice";
    alice.Active = true;
    alice.EncryptedMacAddresses = {FUserCipher.EncStr("00:1A:2B:3C:4D:5E"),
                                   FUserCipher.EncStr("00:1A:2B:3C:4D:5F")};
    config.UserList.Add("alice", alice);
    TTarvexUser bob;
    bob.Username = "bob";
    bob.Active = false;
    config.UserList.Add("bob", bob);
    FConfig = std::make_shared<const TTarvexConfig>(std::move(config));
  }

  struct Login {
    int Status = 0;
    std::string Token;
  };
  // Gives no client address, and defaults to no MAC address and workstation "1".
  Login Authenticate(const std::string& AUser, const std::string& APassword, const std::string& AMac = "",
                     const std::string& AWorkstation = "1") {
    Login login;
    Sessions.Authenticate(kLoginKey, AUser, APassword, login.Token, AWorkstation, login.Status, AMac);
    return login;
  }

  // Members initialise in declaration order. The cipher and FConfig are declared before Sessions
  // because Sessions uses them when it is built.
  common::TCrypt FUserCipher{"11grain sheets11"};
  TConfigSnapshot FConfig;
  std::shared_ptr<FakeConnector> Connector = std::make_shared<FakeConnector>();
  // The config source captures this and returns the current FConfig each time it is called.
  TSessionList Sessions{Connector, [this] { return FConfig; }, FUserCipher};
};

TEST_F(SessionsTest, LoginsGiveDistinctTokensFoundInAnyLetterCase) {
  Login first = Authenticate("carol", "secret");
  Login second = Authenticate("carol", "secret");
  ASSERT_EQ(first.Status, 200);
  ASSERT_EQ(second.Status, 200);
  EXPECT_TRUE(IsToken(first.Token)) << first.Token;
  EXPECT_TRUE(IsToken(second.Token)) << second.Token;
  EXPECT_NE(first.Token, second.Token);
  EXPECT_EQ(Sessions.Count(), 2u);
  EXPECT_EQ(Connector->OpenCount(), 2);

  // The token is looked up in lower case and still finds the session.
  auto session = Sessions.CheckAuthentication(common::LowerCase(first.Token));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->User().Username, "carol");
  EXPECT_EQ(session->User().EmployeeName, "carol");
  EXPECT_TRUE(session->User().Active);
  EXPECT_NE(session->RdaDb(), nullptr);
  // Each successful CheckAuthentication adds one history record: 1 after the first lookup, 2 after
  // the second.
  EXPECT_EQ(session->HistoryCount(), 1u);
  EXPECT_GE(session->LastAccess(), session->LoginDatetime());
  EXPECT_EQ(Sessions.CheckAuthentication(first.Token), session);
  EXPECT_EQ(session->HistoryCount(), 2u);
  EXPECT_EQ(Sessions.CheckAuthentication("00000000000000000000000000000000"), nullptr);
  session.reset();

  // Logging out an unknown token changes nothing.
  Sessions.Logout("not a token");
  EXPECT_EQ(Sessions.Count(), 2u);
  Sessions.Logout(first.Token);
  EXPECT_EQ(Sessions.CheckAuthentication(first.Token), nullptr);
  EXPECT_NE(Sessions.CheckAuthentication(second.Token), nullptr);
  // The second session still holds its own connection.
  EXPECT_EQ(Connector->OpenCount(), 1);  // the logout closed its connection
  // A login never changes the configured users.
  EXPECT_EQ(FConfig->UserList.Count(), 2u);
}

// One text answers every refused log-in: a right password refused for its
// user's MAC list or Active flag must not tell a guesser that it was right.
TEST_F(SessionsTest, RefusedLoginsGiveOneTextCountAndLeaveNothingOpen) {
  struct Case {
    const char* User;
    const char* Password;
    const char* Mac;
  };
  // Covers a wrong password, a connector failure, an empty user name, a MAC user with a wrong
  // password, a listed user at an unlisted MAC in either letter case, and an inactive user. Every
  // case must give 401 with the same text and count as both FailedAuths and BadPassword. None may
  // leave a session or connection behind.
  const Case cases[] = {
      {"carol", "wrong", ""},
      {"carol", "explode", ""},
      {"", "secret", ""},
      {"alice", "wrong", "00:1A:2B:3C:4D:5E"},
      {"alice", "secret", "00:1A:2B:3C:4D:60"},
      {"ALICE", "secret", "11:22:33:44:55:66"},
      {"bob", "secret", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.User) + "/" + c.Password + "/" + c.Mac);
    const int32_t failed = SecurityStatistics.FailedAuths.load();
    const int32_t badPassword = SecurityStatistics.BadPassword.load();
    Login login = Authenticate(c.User, c.Password, c.Mac);
    EXPECT_EQ(login.Status, 401);
    EXPECT_EQ(login.Token, "Authentication failed (bad password)");
    EXPECT_EQ(SecurityStatistics.FailedAuths.load(), failed + 1);
    EXPECT_EQ(SecurityStatistics.BadPassword.load(), badPassword + 1);
    EXPECT_EQ(Sessions.Count(), 0u);
    EXPECT_EQ(Connector->OpenCount(), 0);
  }
}

TEST_F(SessionsTest, AUserWithAMacListLogsInFromAListedMacOnly) {
  // User names match in any letter case: "Alice" is the configured user with the MAC list.
  Login listed = Authenticate("Alice", "secret", "00:1A:2B:3C:4D:5F");
  EXPECT_EQ(listed.Status, 200);
  EXPECT_TRUE(IsToken(listed.Token));
  // Leaving the MAC address out is no way around the list.
  Login without = Authenticate("Alice", "secret", "");
  EXPECT_EQ(without.Status, 401);
  EXPECT_EQ(without.Token, "Authentication failed (bad password)");
  // REST sends none: such a user is refused there unless the site allows it.
  const auto viaREST = [&](const char* AUser) {
    Login login;
    // The REST channel passes no MAC address and no client address.
    Sessions.Authenticate(kLoginKey, AUser, "secret", login.Token, "1", login.Status, "", "", TLoginChannel::REST);
    return login;
  };
  EXPECT_EQ(viaREST("alice").Token, "Authentication failed (bad password)");
  EXPECT_EQ(viaREST("carol").Status, 200);
  TSessionLimits limits = Sessions.Limits();
  limits.RESTLoginsOfMACUsers = true;
  Sessions.SetLimits(limits);
  EXPECT_EQ(viaREST("alice").Status, 200);
  // Allowing REST log-ins for MAC users does not relax the check for script log-ins.
  EXPECT_EQ(Authenticate("alice", "secret", "").Status, 401);
  // Three sessions remain: the listed MAC, the REST user without a list, and the MAC user over
  // REST once allowed.
  EXPECT_EQ(Sessions.Count(), 3u);
}

TEST_F(SessionsTest, WorkstationIsTheWholeNumberGivenOrOneWhenNoneIsNamed) {
  for (const auto& [text, expected] : std::vector<std::pair<std::string, int>>{
           {"7", 7}, {"", 1}, {"2147483647", 2147483647}, {"007", 7}}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(Authenticate("carol", "secret", "", text).Status, 200);
    EXPECT_EQ(Connector->LastWorkstation(), expected);
  }
}

// A workstation that is no whole number in range is the request's fault: no
// password is tried for it, and the brake counts nothing.
TEST_F(SessionsTest, AWorkstationOutOfRangeIsRefusedNamingItBeforeThePasswordIsTried) {
  // Refused: zero, negatives, an explicit '+', letters, surrounding spaces, decimals, one past the
  // largest 32-bit int, and an overflowing number. Each gets 400 and no failed-auth count, and no
  // connection is opened.
  for (const std::string text : {"0", "-5", "+5", "abc", " 7", "7 ", "1.0", "2147483648", "99999999999999999999"}) {
    SCOPED_TRACE(text);
    const int32_t failed = SecurityStatistics.FailedAuths.load();
    Login login;
    Sessions.Authenticate(kLoginKey, "carol", "secret", login.Token, text, login.Status, "", "10.0.0.9");
    EXPECT_EQ(login.Status, 400);
    EXPECT_EQ(login.Token, "Invalid request: the workstation \"" + text + "\" is not a whole number from 1 to 2147483647");
    EXPECT_EQ(SecurityStatistics.FailedAuths.load(), failed);
    EXPECT_EQ(Connector->OpenCount(), 0);
  }
  // Beyond the brake's limit of failures from one address, a good log-in from there still passes.
  for (int i = 0; i < 12; ++i) {
    Login login;
    Sessions.Authenticate(kLoginKey, "carol", "secret", login.Token, "0", login.Status, "", "10.0.0.9");
  }
  Login good;
  Sessions.Authenticate(kLoginKey, "carol", "secret", good.Token, "3", good.Status, "", "10.0.0.9");
  EXPECT_EQ(good.Status, 200);
}

// The request's shared pointer keeps the session and its connection alive after the logout. The
// connection closes only when the pointer is reset.
TEST_F(SessionsTest, SessionLoggedOutDuringARequestLivesUntilTheRequestEnds) {
  Login login = Authenticate("carol", "secret");
  auto running = Sessions.CheckAuthentication(login.Token);
  ASSERT_NE(running, nullptr);
  auto record = running->AddHistory();
  Sessions.Logout(login.Token);
  EXPECT_EQ(Sessions.CheckAuthentication(login.Token), nullptr);
  EXPECT_EQ(Connector->OpenCount(), 1);
  // The request goes on with its session and finishes its record.
  record->SetStatus(200);
  EXPECT_EQ(running->History().back()->Status(), 200);
  running.reset();
  EXPECT_EQ(Connector->OpenCount(), 0);
}

// 1500 records go in, and only the newest kHistoryLimit are kept. The oldest kept is "script 500",
// and the last added stays at the back.
TEST_F(SessionsTest, HistoryKeepsTheNewestThousandRecords) {
  Login login = Authenticate("carol", "secret");
  auto session = Sessions.CheckAuthentication(login.Token);
  std::shared_ptr<TTarvexRequestRecord> last;
  for (int i = 0; i < 1500; ++i) {
    last = session->AddHistory();
    last->SetScriptName("script " + std::to_string(i));
  }
  auto history = session->History();
  ASSERT_EQ(history.size(), TTarvexAuthentication::kHistoryLimit);
  EXPECT_EQ(history.front()->ScriptName(), "script 500");
  EXPECT_EQ(history.back(), last);
}

// Nothing holds a session here, so each connection closes at once.
TEST_F(SessionsTest, ClearEndsEverySession) {
  Authenticate("carol", "secret");
  Authenticate("dave", "secret");
  Sessions.Clear();
  EXPECT_EQ(Sessions.Count(), 0u);
  EXPECT_EQ(Connector->OpenCount(), 0);
}

// The predicate compares user names with SameText, so the "Carol" session ends as well. The call
// returns 2, and both ends are counted as reload ends.
TEST_F(SessionsTest, SessionsOfPickedUsersEndAndTheOthersStay) {
  const Login carol = Authenticate("carol", "secret");
  const Login dave = Authenticate("dave", "secret");
  const Login carolAgain = Authenticate("Carol", "secret");
  auto inUse = Sessions.CheckAuthentication(carol.Token);
  const int32_t before = SecurityStatistics.SessionsEndedByReload.load();
  EXPECT_EQ(Sessions.EndSessionsOf([](const std::string& AUser) { return common::SameText(AUser, "carol"); }), 2u);
  EXPECT_EQ(SecurityStatistics.SessionsEndedByReload.load() - before, 2);
  EXPECT_EQ(Sessions.CheckAuthentication(carol.Token), nullptr);
  EXPECT_EQ(Sessions.CheckAuthentication(carolAgain.Token), nullptr);
  EXPECT_NE(Sessions.CheckAuthentication(dave.Token), nullptr);
  // A request still running keeps its session's connection until it ends.
  EXPECT_EQ(Connector->OpenCount(), 2);
  inUse.reset();
  EXPECT_EQ(Connector->OpenCount(), 1);
  // A predicate that matches no one ends nothing and returns 0.
  EXPECT_EQ(Sessions.EndSessionsOf([](const std::string&) { return false; }), 0u);
  EXPECT_EQ(Sessions.Count(), 1u);
}

// Eight workers each log in, look up, set the device, add history and log out 200 times. On even
// rounds the logout comes while the worker still holds the session, on odd rounds after it lets
// go. A monitor thread reads every session's device and history meanwhile. A failed login, a
// failed lookup or a session of another user counts as a mismatch.
TEST_F(SessionsTest, ConcurrentLoginsChecksAndLogoutsStayConsistent) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::thread monitor([&] {
    while (!stop.load()) {
      for (const auto& [token, session] : Sessions.Sessions()) {
        if (!IsToken(token)) mismatches.fetch_add(1);
        (void)session->Device();
        for (const auto& record : session->History()) (void)record->Values();
      }
    }
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      const std::string user = "user" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        std::string token;
        int status = 0;
        Sessions.Authenticate(kLoginKey, user, "secret", token, "1", status, "");
        auto session = Sessions.CheckAuthentication(token);
        if (status != 200 || !session || session->User().Username != user) {
          mismatches.fetch_add(1);
          continue;
        }
        session->SetDevice("device " + user);
        session->AddHistory()->SetStatus(200);
        if (i % 2 == 0) Sessions.Logout(token);  // logged out while this request still holds it
        session.reset();
        if (i % 2 != 0) Sessions.Logout(token);
      }
    });
  }
  for (auto& worker : workers) worker.join();
  stop = true;
  monitor.join();
  EXPECT_EQ(mismatches.load(), 0);
  // At the end no session and no connection may remain.
  EXPECT_EQ(Sessions.Count(), 0u);
  EXPECT_EQ(Connector->OpenCount(), 0);
}

// A duplicate makes set::insert return false in .second, which fails the check.
TEST(SessionTokenTest, TokensAreHexAndDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string token = NewSessionToken();
    ASSERT_TRUE(IsToken(token)) << token;
    EXPECT_TRUE(seen.insert(token).second);
  }
}

}  // namespace
}  // namespace tarvex::server

namespace tarvex::server {
namespace {

// A session list on a clock the test moves.
class SessionLimitsTest : public ::testing::Test {
 protected:
  // The list reads the time from Now instead of the real clock. Now is atomic because the list's
  // own threads read it too.
  SessionLimitsTest() {
    Sessions.SetClock([this] { return Now.load(); });
  }

  // On a refusal the returned token holds the error text instead of a token.
  std::string Login(const std::string& AUser = "carol", const std::string& APassword = "secret",
                    const std::string& AAddress = "") {
    std::string token;
    int status = 0;
    Sessions.Authenticate("k", AUser, APassword, token, "1", status, "", AAddress);
    LastStatus = status;
    return token;
  }

  // Only the test thread moves the clock, so a separate load and store is enough here.
  void Later(std::chrono::steady_clock::duration ATime) { Now.store(Now.load() + ATime); }

  // The list's own threads read it (idle sessions, the ends of login blocks).
  std::atomic<std::chrono::steady_clock::time_point> Now{std::chrono::steady_clock::now()};
  int LastStatus = 0;
  common::TCrypt Cipher{"11grain sheets11"};
  std::shared_ptr<testing::FakeConnector> Connector = std::make_shared<testing::FakeConnector>();
  // The config source returns an empty configuration on every call.
  TSessionList Sessions{Connector, [] { return std::make_shared<const TTarvexConfig>(); }, Cipher};
};

// The cap is 500 sessions with a 60-second idle limit. At 40 s the used session is renewed. At 70
// s the idle one has waited 70 s and ends, while the used one has waited only 30 s.
TEST_F(SessionLimitsTest, AnIdleSessionEndsAndItsTokenIsUnknown) {
  Sessions.SetLimits({500, std::chrono::seconds(60)});
  const int32_t endedBefore = SecurityStatistics.IdleSessionsEnded;
  const std::string used = Login();
  const std::string idle = Login();
  Later(std::chrono::seconds(40));
  ASSERT_NE(Sessions.CheckAuthentication(used), nullptr);  // use renews the time
  Later(std::chrono::seconds(30));
  EXPECT_EQ(Sessions.CheckAuthentication(idle), nullptr);
  EXPECT_NE(Sessions.CheckAuthentication(used), nullptr);
  EXPECT_EQ(Sessions.Count(), 1u);
  EXPECT_EQ(Connector->OpenCount(), 1);  // the ended session's connection is closed
  EXPECT_EQ(SecurityStatistics.IdleSessionsEnded - endedBefore, 1);
}

// Logins happen at 0, 1 and 2 s. tokens[0] is used at 3 s, leaving tokens[1] (last used at 1 s)
// the longest unused. The fourth login gets 200 and ends that session rather than being refused.
TEST_F(SessionLimitsTest, ALoginBeyondTheCapEndsTheSessionUnusedLongest) {
  Sessions.SetLimits({3, std::chrono::hours(12)});
  const int32_t endedBefore = SecurityStatistics.SessionsEndedForLimit;
  std::vector<std::string> tokens;
  for (int i = 0; i < 3; ++i) {
    tokens.push_back(Login());
    Later(std::chrono::seconds(1));
  }
  ASSERT_NE(Sessions.CheckAuthentication(tokens[0]), nullptr);  // now tokens[1] is unused longest
  const std::string fourth = Login();
  EXPECT_EQ(LastStatus, 200);
  EXPECT_EQ(Sessions.Count(), 3u);
  EXPECT_EQ(Sessions.CheckAuthentication(tokens[1]), nullptr);
  for (const std::string& token : {tokens[0], tokens[2], fourth}) EXPECT_NE(Sessions.CheckAuthentication(token), nullptr);
  EXPECT_EQ(SecurityStatistics.SessionsEndedForLimit - endedBefore, 1);
  EXPECT_EQ(Connector->OpenCount(), 3);
}

// No request is made during the wait, so only the list's own sweeper can end the session. The loop
// polls every 20 ms for up to 10 s, until the connection is closed.
TEST(SessionSweeper, IdleSessionsEndWithoutAnyRequest) {
  // A short limit on the real clock: the sweeper must end the session by itself
  // (and close its connection, which happens just after it leaves the list).
  common::TCrypt cipher{"11grain sheets11"};
  auto connector = std::make_shared<testing::FakeConnector>();
  TSessionList sessions{connector, [] { return std::make_shared<const TTarvexConfig>(); }, cipher};
  sessions.SetLimits({500, std::chrono::seconds(1)});
  std::string token;
  int status = 0;
  sessions.Authenticate("k", "carol", "secret", token, "1", status, "");
  ASSERT_EQ(status, 200);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (connector->OpenCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sessions.Count(), 0u);
  EXPECT_EQ(connector->OpenCount(), 0);
}

// "CAROL" is braked as well, so the pair's user name is compared without regard to case. The two
// braked attempts raise ThrottledLogins by 2.
TEST_F(SessionLimitsTest, RepeatedFailuresBrakeOnlyTheirUserAndAddress) {
  Sessions.SetLoginBrake({3, std::chrono::seconds(60), std::chrono::seconds(30), 100});
  const int32_t throttledBefore = SecurityStatistics.ThrottledLogins;
  for (int i = 0; i < 3; ++i) {
    Login("carol", "wrong", "10.0.0.1");
    EXPECT_EQ(LastStatus, 401);
  }
  // Braked: even the right password is not tried, and the answer is the usual one.
  std::string token = Login("carol", "secret", "10.0.0.1");
  EXPECT_EQ(LastStatus, 401);
  EXPECT_EQ(token, "Authentication failed (bad password)");
  Login("CAROL", "secret", "10.0.0.1");
  EXPECT_EQ(LastStatus, 401);
  EXPECT_EQ(SecurityStatistics.ThrottledLogins - throttledBefore, 2);
  // Another address, another user name, and the same pair after the brake are served.
  Login("carol", "secret", "10.0.0.2");
  EXPECT_EQ(LastStatus, 200);
  Login("dave", "secret", "10.0.0.1");
  EXPECT_EQ(LastStatus, 200);
  // 31 seconds passes the 30-second block, so the pair is served again.
  Later(std::chrono::seconds(31));
  Login("carol", "secret", "10.0.0.1");
  EXPECT_EQ(LastStatus, 200);
}

// The failures come at 0, 31, 62 s and so on. Any three of them span at least 62 s, more than the
// 60-second window, so the brake never starts.
TEST_F(SessionLimitsTest, FailuresSpreadBeyondTheWindowDoNotBrake) {
  Sessions.SetLoginBrake({3, std::chrono::seconds(60), std::chrono::seconds(30), 100});
  for (int i = 0; i < 6; ++i) {
    Login("carol", "wrong", "10.0.0.1");
    Later(std::chrono::seconds(31));
  }
  Login("carol", "secret", "10.0.0.1");
  EXPECT_EQ(LastStatus, 200);
}

// Each of 1000 distinct user names fails once from the same address. The brake keeps no more than
// its limit of 50 pairs.
TEST(LoginBrake, RemembersABoundedNumberOfPairs) {
  TLoginBrake brake;
  brake.SetSettings({2, std::chrono::seconds(60), std::chrono::seconds(30), 50});
  const auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) brake.Failed("user" + std::to_string(i), "10.0.0.1", now);
  EXPECT_LE(brake.Count(), 50u);
}

}  // namespace
}  // namespace tarvex::server

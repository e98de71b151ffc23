/*
 * Tests the listener counters and the history lines shown by the monitor. Counters must stay exact
 * when many threads change them. ResetStatistics clears the three global listener records and
 * their histories, and a THistoryList keeps only its newest 1001 lines. BuildHistoryLine places a
 * time stamp and three fields at fixed columns in a line kHistoryLineWidth wide, while the script
 * history drops the trailing blanks. PromotionsStatusText names each promotions table reported
 * unreadable. Tests that touch the global statistics call ResetStatistics so that their counts do
 * not leak into other tests.
 */
#include "server/statistics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/date_time.h"
#include "promotions/promo_table_faults.h"

using namespace tarvex::server;
using tarvex::common::EncodeDate;
using tarvex::common::EncodeTime;

namespace {

// A fixed moment, so expected lines can start with its stamp; the stamp shows seconds only, so the
// 321 ms never appear.
const tarvex::common::TDateTime kWhen = EncodeDate(2024, 3, 7) + EncodeTime(9, 5, 4, 321);

std::string Blanks(size_t n) {
  return std::string(n, ' ');
}

}  // namespace

// Eight threads of 20000 rounds each. Every round raises and then lowers Connections, so it must
// end at 0. Every round also adds one to either Successes or Failures, so their sum must equal
// Requests, 160000.
TEST(ListenerStatistics, CountersStayExactUnderConcurrentRequests) {
  TListenerStatistics stats;
  constexpr int kThreads = 8;
  constexpr int kRequests = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&stats, t] {
      for (int i = 0; i < kRequests; ++i) {
        ++stats.Connections;
        ++stats.Requests;
        // The parity of the thread and of the round choose the counter, so each thread splits its
        // rounds 10000 and 10000 and both counters are hit at the same time.
        ++(i % 2 == t % 2 ? stats.Successes : stats.Failures);
        --stats.Connections;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stats.Connections, 0);
  EXPECT_EQ(stats.Requests, kThreads * kRequests);
  EXPECT_EQ(stats.Successes + stats.Failures, kThreads * kRequests);
}

TEST(ListenerStatistics, ResetStatisticsClearsTheListenerRecordsAndHistories) {
  // Gives each of the three global records a nonzero count and each history a line, so the checks
  // below show that ResetStatistics clears them all.
  ScriptServerStats.Requests = 5;
  RESTServerStats.BadAuthTokens = 3;
  RESTServerStats.ProtocolVersionMismatch = 2;
  MessagingServerStats.Connections = 1;
  AddScriptHistory("SCRIPT", "", "one");
  AddHistoryLine(RESTHistory, "GET", "127.0.0.1", "200");
  MessagingHistory.Add("x");

  ResetStatistics();

  for (TListenerStatistics* s : {&ScriptServerStats, &RESTServerStats, &MessagingServerStats}) {
    EXPECT_EQ(s->Connections, 0);
    EXPECT_EQ(s->Requests, 0);
    EXPECT_EQ(s->Successes, 0);
    EXPECT_EQ(s->Failures, 0);
    EXPECT_EQ(s->BadAuthTokens, 0);
    EXPECT_EQ(s->MissingProtocol, 0);
    EXPECT_EQ(s->ProtocolVersionMismatch, 0);
  }
  EXPECT_EQ(ScriptHistory.Count(), 0u);
  EXPECT_EQ(RESTHistory.Count(), 0u);
  EXPECT_EQ(MessagingHistory.Count(), 0u);
}

// With 1500 adds and a limit of 1001, the first 499 lines ("0" to "498") are dropped, so the kept
// lines run from "499" to "1499".
TEST(History, KeepsTheNewest1001LinesOldestRemovedFirst) {
  THistoryList list;
  for (int i = 0; i < 1500; ++i) list.Add(std::to_string(i));
  std::vector<std::string> lines = list.Lines();
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines.front(), "499");
  EXPECT_EQ(lines.back(), "1499");
}

// Four writers add 2400 lines while a fifth thread copies the list; no copy may exceed the limit.
TEST(History, LimitHoldsWhileThreadsAddAndTheMonitorCopies) {
  THistoryList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 600; ++i)
        AddHistoryLine(list, "GET", "127.0.0." + std::to_string(t), std::to_string(i));
    });
  threads.emplace_back([&list] {
    for (int i = 0; i < 200; ++i) EXPECT_LE(list.Lines().size(), 1001u);
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(list.Count(), 1001u);
  // Lines added through AddHistoryLine keep their full padded width, unlike the script history
  // below.
  for (const std::string& line : list.Lines()) EXPECT_EQ(line.size(), kHistoryLineWidth);
}

TEST(History, LineLayout) {
  struct Case {
    const char* name;
    std::string f1, f2, f3;
    std::string expected;  // the line without its trailing blanks
  } cases[] = {
      {"fields at columns 22, 44 and 66", "GET", "127.0.0.1", "200",
       "2024-03-07 09:05:04 |GET" + Blanks(19) + "127.0.0.1" + Blanks(13) + "200"},
      {"empty first fields keep their columns", "", "", "Script missing AUTHTOKEN",
       "2024-03-07 09:05:04 |" + Blanks(44) + "Script missing AUTHTOKEN"},
      {"a long field is overwritten by the next", std::string(30, 'a'), "user", "Success.",
       "2024-03-07 09:05:04 |" + std::string(22, 'a') + "user" + std::string(4, 'a') + Blanks(14) +
           "Success."},
      {"no fields", "", "", "", "2024-03-07 09:05:04 |"},
  };
  // In the third case the 30 'a's fill offsets 21 to 50. "user" is written over offsets 43 to 46,
  // leaving 4 'a's at 47 to 50 and blanks at 51 to 64, and "Success." still starts at 65.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = BuildHistoryLine(kWhen, c.f1, c.f2, c.f3);
    EXPECT_EQ(line.size(), kHistoryLineWidth);
    // Every line is padded with blanks up to kHistoryLineWidth, so each case lists only the
    // visible part.
    EXPECT_EQ(line, c.expected + Blanks(kHistoryLineWidth - c.expected.size()));
  }
}

// The message starts at offset 65, so in a 255-character line only 190 of its 300 characters fit.
TEST(History, AMessageOf300CharactersIsCutAtTheLineEnd) {
  std::string message(300, 'm');
  std::string line = BuildHistoryLine(kWhen, "POST", "10.0.0.2", message);
  ASSERT_EQ(line.size(), 255u);
  EXPECT_EQ(line.substr(65), std::string(190, 'm'));
}

TEST(History, ScriptHistoryDropsTrailingBlanksTheRESTHistoryKeepsThem) {
  ResetStatistics();
  AddScriptHistory("AUTH", "joe", "Authenticated");
  AddHistoryLine(RESTHistory, "DELETE", "127.0.0.1", "401 - Not authenticated");
  std::string script = ScriptHistory.Lines().at(0);
  std::string rest = RESTHistory.Lines().at(0);
  // The script line ends right after its message: 65 characters of prefix and padded fields plus
  // the 13 of "Authenticated", 78 in all.
  EXPECT_EQ(script.size(), 65u + std::string("Authenticated").size());
  // From offset 19 come the blank and bar, then "AUTH" padded to 22 characters and "joe" padded to
  // 22.
  EXPECT_EQ(script.substr(19), " |AUTH" + Blanks(18) + "joe" + Blanks(19) + "Authenticated");
  EXPECT_EQ(rest.size(), kHistoryLineWidth);
  EXPECT_EQ(rest.substr(19, 9), " |DELETE ");
  EXPECT_EQ(rest.substr(43, 10), "127.0.0.1 ");
  EXPECT_EQ(rest.substr(65, 23), "401 - Not authenticated");
  // The time stamp is "yyyy-mm-dd hh:nn:ss".
  for (size_t i : {4u, 7u}) EXPECT_EQ(script[i], '-');
  EXPECT_EQ(script[10], ' ');
  for (size_t i : {13u, 16u}) EXPECT_EQ(script[i], ':');
  // Reset again so the lines added here do not show in other tests.
  ResetStatistics();
}

TEST(History, LoginMessageSaysWhetherTheLoginSucceeded) {
  // Only 200 gives "Authenticated"; each other status must say the login failed and give its
  // number.
  EXPECT_EQ(LoginHistoryMessage(200), "Authenticated");
  for (int status : {400, 401, 403, 500}) {
    std::string message = LoginHistoryMessage(status);
    EXPECT_EQ(message.find("Authenticated"), std::string::npos) << message;
    EXPECT_NE(message.find("failed"), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(status)), std::string::npos) << message;
  }
}

TEST(PromotionsStatus, NamesEachTableThatCannotBeReadUntilItCan) {
  namespace promotions = tarvex::promotions;
  // The table faults are global, so they are cleared first and again at the end.
  promotions::ClearPromoTableFaults();
  EXPECT_EQ(PromotionsStatusText(), "");
  promotions::ReportUnreadablePromoTable("BOGO", "Table \"BOGO\" not found in \"/p/RProProm.mdb\"");
  promotions::ReportUnreadablePromoTable("QtyDisc", "Column \"ToQty\" not found in table \"QtyDisc\"");
  // One line per unreadable table, with a newline between lines and none after the last.
  EXPECT_EQ(PromotionsStatusText(),
            "The promotions table \"BOGO\" cannot be read, so its rules give no discounts: Table \"BOGO\" not "
            "found in \"/p/RProProm.mdb\"\n"
            "The promotions table \"QtyDisc\" cannot be read, so its rules give no discounts: Column \"ToQty\" "
            "not found in table \"QtyDisc\"");
  // Reporting BOGO readable removes its line from the text.
  promotions::ReportReadablePromoTable("BOGO");
  EXPECT_EQ(PromotionsStatusText().find("BOGO"), std::string::npos);
  promotions::ClearPromoTableFaults();
  EXPECT_EQ(PromotionsStatusText(), "");
}

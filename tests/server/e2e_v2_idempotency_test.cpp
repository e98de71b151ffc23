// Idempotency-Keys of the second REST API on the real TarvexV8 program: each
// user's keys within a share of their own, whatever others send; keys bounded
// in length; kept answers that outlive a restart, for records, held documents,
// their lines and their finalisation.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dataaccess/rda2/demo_seed.h"
#include "support/e2e_server.h"
#include "support/e2e_v2_fixture.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

// The number of Idempotency-Keys each user may hold, written into the server's settings. The first
// test expects exactly this many of one user's keyed posts to get 201.
constexpr int kShare = 12;
// The longest key the server takes. The key-length test sends a key this long and expects 201,
// then sends one character more and expects 400.
constexpr size_t kKeyLength = 32;
// A second seeded user beside the fixture's default one, so that its keys can be shown to stay
// outside the default user's share.
constexpr const char* kClerk = "clerk";
constexpr const char* kClerkPassword = "clerk-password";

class E2EV2IdempotencyTest : public E2EV2Fixture {
 protected:
  static void SetUpTestSuite() {
    // Settings are passed as Name=Value lines, each ended by CRLF. The seed callback writes demo
    // data holding both users before the server runs.
    StartServer("V2IdempotencyKeysPerUser=" + std::to_string(kShare) +
                    "\r\nV2IdempotencyKeyLength=" + std::to_string(kKeyLength) + "\r\n",
                [](E2EServer& AServer) {
                  rda2::SeedOptions seed;
                  seed.retailFolder = AServer.RetailDir();
                  seed.passwordIterations = 1000;
                  seed.overwrite = true;
                  seed.users = {{E2EServer::kUser, E2EServer::kPassword}, {kClerk, kClerkPassword}};
                  rda2::SeedDemoData(AServer.DataDir(), seed);
                });
  }

  // An empty AKey sends no Idempotency-Key header at all. The last step of the first test relies
  // on this for its keyless write.
  static HttpReply Post(const std::string& AToken, const std::string& APath, const std::string& AKey,
                        const std::string& ABody) {
    Headers headers = Bearer(AToken, {{"Content-Type", "application/json"}});
    if (!AKey.empty()) headers.emplace_back("Idempotency-Key", AKey);
    return Send("POST", APath, headers, ABody);
  }

  // Counts customers with this last name. The limit of 50 caps the count, which is more than
  // enough for the 12 fillers here.
  static size_t CustomersNamed(const std::string& AToken, const std::string& ALastName) {
    return Data(Send("GET", "/v2/customers?fields=Cust%20Sid&limit=50&filter=Last%20Name,EQ," + ALastName,
                     Bearer(AToken)))
        ->size();
  }

  // The same answer: status, the headers a retry is given, and body.
  static void ExpectSameAnswer(const HttpReply& AFirst, const HttpReply& AAgain, const std::string& AWhat) {
    // Location and ETag default to "", so a header that is missing from both answers counts as the
    // same.
    EXPECT_EQ(AAgain.Status, AFirst.Status) << AWhat << ": " << AAgain.Body;
    EXPECT_EQ(AAgain.Response.get("Location", ""), AFirst.Response.get("Location", "")) << AWhat;
    EXPECT_EQ(AAgain.Response.get("ETag", ""), AFirst.Response.get("ETag", "")) << AWhat;
    EXPECT_EQ(AAgain.Body, AFirst.Body) << AWhat;
  }
};

TEST_F(E2EV2IdempotencyTest, OneUsersKeysFillItsOwnShareAndNoOtherUsersWhileSessionsRace) {
  const std::string clerk = Token(kClerk, kClerkPassword);
  const HttpReply clerkFirst = Post(clerk, "/v2/customers", "clerk-1", "{\"Last Name\":\"ClerkKept\"}");
  ASSERT_EQ(clerkFirst.Status, 201) << clerkFirst.Body;

  // Four sessions of one user send twice the share of new keys at once; the
  // other user retries its key and sends new ones meanwhile.
  constexpr int kSessions = 4;
  // This is 6 keys for each of 4 sessions, 24 in all, which is twice the share of 12. So exactly
  // 12 must be refused.
  constexpr int kKeysEach = kShare / 2;
  std::vector<std::string> tokens;
  // Token() without arguments logs in the default user, so all four sessions draw on one user's
  // share.
  for (int i = 0; i < kSessions; ++i) tokens.push_back(Token());
  std::mutex lock;
  std::map<std::string, HttpReply> answers;  // by key
  std::vector<HttpReply> clerkRetries;
  // The latch counts 5: four filler threads and the clerk's thread. All of them begin posting
  // together.
  std::latch start(kSessions + 1);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s)
    threads.emplace_back([&, s] {
      start.arrive_and_wait();
      for (int k = 0; k < kKeysEach; ++k) {
        const std::string key = "fill-" + std::to_string(s) + "-" + std::to_string(k);
        HttpReply reply = Post(tokens[static_cast<size_t>(s)], "/v2/customers", key, "{\"Last Name\":\"Filler\",\"First Name\":\"" + key + "\"}");
        // Only the record of the answer is under the lock, so the posts themselves run
        // concurrently.
        std::lock_guard guard(lock);
        answers[key] = std::move(reply);
      }
    });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 2 * kKeysEach; ++i) {
      // The clerk resends the same key and body 12 times while the fillers race.
      HttpReply reply = Post(clerk, "/v2/customers", "clerk-1", "{\"Last Name\":\"ClerkKept\"}");
      std::lock_guard guard(lock);
      clerkRetries.push_back(std::move(reply));
    }
  });
  for (std::thread& thread : threads) thread.join();

  int kept = 0;
  for (const auto& [key, reply] : answers) {
    if (reply.Status == 201) {
      ++kept;
      continue;
    }
    ExpectProblem(reply, 429, "limit-reached", "V2IdempotencyKeysPerUser=" + std::to_string(kShare));
    // A missing Retry-After reads as "0", which fails the check that follows. The upper bound is
    // one day, 86400 seconds.
    const int retryAfter = std::stoi(reply.Response.get("Retry-After", "0"));
    EXPECT_GT(retryAfter, 0) << key;
    EXPECT_LE(retryAfter, 24 * 60 * 60) << key;
  }
  // Exactly 12 of 24 keys were kept, and exactly 12 Filler customers exist, so a refused request
  // wrote no record.
  EXPECT_EQ(kept, kShare);
  EXPECT_EQ(CustomersNamed(clerk, "Filler"), static_cast<size_t>(kShare));
  // The other user's key kept its answer throughout, and its share is its own.
  for (const HttpReply& retry : clerkRetries) ExpectSameAnswer(clerkFirst, retry, "the clerk's retry");
  // A single ClerkKept customer shows the retries were answered from the kept answer, not carried
  // out again.
  EXPECT_EQ(CustomersNamed(clerk, "ClerkKept"), 1u);
  // The clerk can still take a new key while the default user's share is full.
  EXPECT_EQ(Post(clerk, "/v2/customers", "clerk-2", "{\"Last Name\":\"ClerkNew\"}").Status, 201);
  // A kept key of the full user still answers; a write without a key is taken.
  for (const auto& [key, reply] : answers)
    if (reply.Status == 201) {
      // A kept key of the full user is still answered; one such key is enough, hence the break.
      ExpectSameAnswer(reply, Post(tokens[0], "/v2/customers", key,
                                   "{\"Last Name\":\"Filler\",\"First Name\":\"" + key + "\"}"),
                       key);
      break;
    }
  // A write with no key uses no share, so it is accepted even with the share full.
  EXPECT_EQ(Post(tokens[0], "/v2/customers", "", "{\"Last Name\":\"Keyless\"}").Status, 201);
}

TEST_F(E2EV2IdempotencyTest, AKeyIsOfPrintableCharactersAndWithinItsLength) {
  const std::string token = Token(kClerk, kClerkPassword);
  // A key of exactly kKeyLength characters is accepted.
  const std::string longest(kKeyLength, 'k');
  EXPECT_EQ(Post(token, "/v2/customers", longest, "{\"Last Name\":\"LongKey\"}").Status, 201);
  // These are refused: one character over the length, a 60000-character key, and a key holding
  // non-ASCII bytes.
  for (const std::string& key : {longest + "k", std::string(60000, 'k'), std::string("caf\xC3\xA9")}) {
    // The trace keeps the first 40 characters, so the long key is not printed in full.
    SCOPED_TRACE(key.substr(0, 40));
    ExpectProblem(Post(token, "/v2/customers", key, "{\"Last Name\":\"BadKey\"}"), 400, "invalid-idempotency-key");
  }
  // None of the refused posts created a customer.
  EXPECT_EQ(CustomersNamed(token, "BadKey"), 0u);
}

TEST_F(E2EV2IdempotencyTest, KeptAnswersOfRecordsHeldDocumentsLinesAndFinalisationsOutliveARestart) {
  std::string token = Token(kClerk, kClerkPassword);
  // Each request is kept so it can be resent after the restart, together with its first answer to
  // compare against.
  struct TWrite {
    std::string Path;
    std::string Key;
    std::string Body;
    HttpReply First;
  };
  std::vector<TWrite> writes;
  // The returned reference points into writes and is invalidated by the next push_back. Callers
  // therefore copy the Location out at once.
  auto write = [&](const std::string& APath, const std::string& AKey, const std::string& ABody) -> HttpReply& {
    writes.push_back({APath, AKey, ABody, Post(token, APath, AKey, ABody)});
    EXPECT_EQ(writes.back().First.Status, 201) << APath << ": " << writes.back().First.Body;
    return writes.back().First;
  };
  write("/v2/customers", "restart-customer", "{\"Last Name\":\"Restarted\"}");
  const std::string invoice =
      write("/v2/invoices", "restart-invoice", "{\"Comment1\":\"restarted\"}").Response.get("Location", "");
  write(invoice + "/items", "restart-item", "{\"Lookup ALU\":\"ALU-0002\",\"Qty\":1,\"Price\":10}");
  write(invoice + "/tenders", "restart-tender", "{\"AMT\":10}");
  const std::string order =
      write("/v2/salesorders", "restart-order", "{\"Cust Sid\":\"10000003\"}").Response.get("Location", "");
  write(order + "/items", "restart-order-item", "{\"Item SID\":\"20000002\",\"Qty\":2}");
  // A finalisation posts an empty body under its own key.
  write(invoice + "/finalise", "restart-finalise", "");
  write(order + "/finalise", "restart-order-finalise", "");

  // Stop must report 0. Every write is then resent on a fresh token, and each answer must equal
  // its first.
  ASSERT_EQ(Server->Stop(), 0);
  Server->Start();
  token = Token(kClerk, kClerkPassword);
  for (const TWrite& kept : writes) ExpectSameAnswer(kept.First, Post(token, kept.Path, kept.Key, kept.Body), kept.Key);
  EXPECT_EQ(CustomersNamed(token, "Restarted"), 1u);
  // writes[6] is the invoice finalisation, and its Location is the stored invoice. One item and
  // one tender there show the resent line posts added nothing.
  const std::string stored = writes[6].First.Response.get("Location", "");
  EXPECT_EQ(Data(Send("GET", stored + "/items", Bearer(token)))->size(), 1u);
  EXPECT_EQ(Data(Send("GET", stored + "/tenders", Bearer(token)))->size(), 1u);
  // Only one invoice carries Comment1 "restarted", so the resent invoice post made no second
  // invoice.
  EXPECT_EQ(Data(Send("GET", "/v2/invoices?fields=Invoice%20SID&limit=50&filter=Comment1,EQ,restarted",
                      Bearer(token)))
                ->size(),
            1u);
  // A finalisation's key taken for another document is another request's.
  ExpectProblem(Post(token, order + "/finalise", "restart-finalise", ""), 422, "idempotency-key-reused");
}

}  // namespace
}  // namespace tarvex::server::testing

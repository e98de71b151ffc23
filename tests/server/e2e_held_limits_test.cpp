// The held documents' limits on the real TarvexV8 program: each user's new
// held documents within a share, all of them within a bound, whatever the
// sessions and APIs they come over; a voided or finalised one gives its place
// back.
#include <gtest/gtest.h>

#include <latch>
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

// Each user may hold at most 3 new held documents, and all users together at most 5; the suite
// writes both values into the server's settings.
constexpr int kShare = 3;
constexpr int kAll = 5;
// A second seeded user, so that the bound of 5 can be reached by two users together.
constexpr const char* kClerk = "clerk";
constexpr const char* kClerkPassword = "clerk-password";

class E2EHeldLimitsTest : public E2EV2Fixture {
 protected:
  static void SetUpTestSuite() {
    // The two limits go to the server as settings lines ended by CR LF, and the seed step gives
    // the server both users.
    StartServer("HeldDocumentsPerUser=" + std::to_string(kShare) + "\r\nHeldDocuments=" + std::to_string(kAll) +
                    "\r\n",
                [](E2EServer& AServer) {
                  rda2::SeedOptions seed;
                  seed.retailFolder = AServer.RetailDir();
                  seed.passwordIterations = 1000;
                  seed.overwrite = true;
                  seed.users = {{E2EServer::kUser, E2EServer::kPassword}, {kClerk, kClerkPassword}};
                  rda2::SeedDemoData(AServer.DataDir(), seed);
                });
  }

  // Posts a JSON held document over /v2; AResource selects invoices or salesorders, and both kinds
  // count against the same limits.
  static HttpReply NewHeld(const std::string& AToken, const std::string& AResource = "invoices") {
    return Send("POST", "/v2/" + AResource, Bearer(AToken, {{"Content-Type", "application/json"}}),
                "{\"Comment1\":\"limited\"}");
  }

  // Makes the same kind of held document over the /v1 REST port, with XML and the v1 token header,
  // so a share used over /v2 can be checked over /v1.
  static HttpReply NewHeldV1(const std::string& AToken) {
    LoopbackClient client(Server->RESTPort());
    return client.Send("POST", "/v1/rest/invoice",
                       "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>",
                       {{"tvx-auth-token", AToken}, {"Accept", "application/xml"}});
  }
};

TEST_F(E2EHeldLimitsTest, SessionsOfOneUserRacingMakeNoMoreHeldDocumentsThanItsShare) {
  constexpr int kSessions = 4;
  std::vector<std::string> tokens;
  for (int i = 0; i < kSessions; ++i) tokens.push_back(Token());
  std::mutex lock;
  std::vector<HttpReply> replies;
  // The latch releases all four threads at once, so their posts race against the share.
  std::latch start(kSessions);
  std::vector<std::thread> sessions;
  for (int s = 0; s < kSessions; ++s)
    sessions.emplace_back([&, s] {
      start.arrive_and_wait();
      for (int i = 0; i < kShare; ++i) {
        // Even attempts make invoices and odd ones make sales orders: 4 sessions × 3 attempts give
        // 12 posts, and only 3 may succeed.
        HttpReply reply = NewHeld(tokens[static_cast<size_t>(s)], i % 2 == 0 ? "invoices" : "salesorders");
        // All threads push into the same vector, so each push is made under the mutex.
        std::lock_guard guard(lock);
        replies.push_back(std::move(reply));
      }
    });
  for (std::thread& session : sessions) session.join();
  std::vector<std::string> made;
  for (const HttpReply& reply : replies) {
    // A 201 keeps its Location as the document's URL; every other reply must be a 429 problem that
    // names the share and carries Retry-After.
    if (reply.Status == 201) {
      made.push_back(reply.Response.get("Location", ""));
      continue;
    }
    ExpectProblem(reply, 429, "limit-reached", "HeldDocumentsPerUser=" + std::to_string(kShare));
    EXPECT_FALSE(reply.Response.get("Retry-After", "").empty());
  }
  ASSERT_EQ(made.size(), static_cast<size_t>(kShare));
  // Over /v1 the same share: refused 429, naming it.
  const HttpReply login = RESTLogin(Server->RESTPort());
  const std::string v1 = login.Response.get("tvx-auth-token", "");
  const HttpReply refused = NewHeldV1(v1);
  EXPECT_EQ(refused.Status, 429) << refused.Body;
  EXPECT_NE(refused.Body.find("HeldDocumentsPerUser=" + std::to_string(kShare)), std::string::npos) << refused.Body;

  // A voided document and a finalised one give their places back.
  EXPECT_EQ(Send("DELETE", made[0], Bearer(tokens[0])).Status, 204);
  // The place freed by the void is taken over /v1, so the next /v2 post is refused again.
  EXPECT_EQ(NewHeldV1(v1).Status, 200);
  EXPECT_EQ(NewHeld(tokens[1]).Status, 429);
  EXPECT_EQ(Send("POST", made[1] + "/finalise", Bearer(tokens[1])).Status, 201);
  EXPECT_EQ(NewHeld(tokens[1]).Status, 201);
}

TEST_F(E2EHeldLimitsTest, AllUsersTogetherMakeNoMoreHeldDocumentsThanTheBound) {
  const std::string ada = Token();
  const std::string clerk = Token(kClerk, kClerkPassword);
  for (int i = 0; i < kShare; ++i) ASSERT_EQ(NewHeld(ada).Status, 201);
  // The first user fills its share of 3, and the clerk's 2 bring the total to the bound of 5.
  for (int i = kShare; i < kAll; ++i) ASSERT_EQ(NewHeld(clerk, "salesorders").Status, 201);
  // The clerk has a place of its share left, but not of all.
  ExpectProblem(NewHeld(clerk), 429, "limit-reached", "HeldDocuments=" + std::to_string(kAll));
}

}  // namespace
}  // namespace tarvex::server::testing

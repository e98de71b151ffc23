// Pages of other origins and the real program: the origins of [CORS] get
// their preflights answered and may read the answers; any other origin gets
// no CORS header and the answers it always had; the API descriptions are
// readable from anywhere. Tried by requests as a browser sends them, and in a
// real headless chromium (skipped, saying so, where none is installed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "support/e2e_server.h"
#include "support/e2e_v2_fixture.h"
#include "support/loopback_http.h"
#include "support/validators.h"

namespace tarvex::server::testing {
namespace {

using Poco::JSON::Object;

constexpr const char* kPage = "http://page.example:8080";

// Prefix test: rfind from position 0 only matches at the start, so any header named
// "Access-Control-..." counts; the comparison is case-sensitive, so it relies on the server's
// spelling of the names.
bool HasCorsHeader(const HttpReply& AReply) {
  for (const auto& [name, value] : AReply.Response)
    if (name.rfind("Access-Control-", 0) == 0) return true;
  return false;
}

class E2ECorsTest : public E2EV2Fixture {
 protected:
  static void SetUpTestSuite() {
    StartServer(std::string("\r\n[CORS]\r\nAllowedOrigins=") + kPage + ", https://shop.example\r\nMaxAge=120\r\n");
  }
};

TEST_F(E2ECorsTest, APreflightOfAnAllowedOriginIsAnsweredBeforeAnyLogIn) {
  // The paths cover the v2 log-in, a collection, a nested resource and a v1 resource, and no
  // request carries credentials, so each 204 shows the preflight is answered before any
  // authentication.
  for (const char* path : {"/v2/auth", "/v2/customers", "/v2/invoices/123/items", "/v1/rest/customer"}) {
    SCOPED_TRACE(path);
    const HttpReply preflight = Send("OPTIONS", path,
                                     {{"Origin", kPage},
                                      {"Access-Control-Request-Method", "POST"},
                                      {"Access-Control-Request-Headers", "authorization,content-type,idempotency-key"}});
    EXPECT_EQ(preflight.Status, 204);
    EXPECT_EQ(preflight.Response.get("Access-Control-Allow-Origin", ""), kPage);
    EXPECT_EQ(preflight.Response.get("Access-Control-Allow-Methods", ""), "GET, POST, PUT, PATCH, DELETE");
    const std::string allowed = preflight.Response.get("Access-Control-Allow-Headers", "");
    // Checked by substring, so order and extra names do not matter; If-Match and tvx-auth-token
    // were never requested, which shows the answer is a fixed list rather than an echo of the
    // request.
    for (const char* header : {"Authorization", "Content-Type", "Idempotency-Key", "If-Match", "tvx-auth-token"})
      EXPECT_NE(allowed.find(header), std::string::npos) << header;
    EXPECT_EQ(preflight.Response.get("Access-Control-Max-Age", ""), "120");
    EXPECT_EQ(preflight.Response.get("Vary", ""), "Origin");
    EXPECT_TRUE(preflight.Body.empty());
  }
  // Origins compare as browsers send them: letter case and the scheme's own port do not count.
  EXPECT_EQ(Send("OPTIONS", "/v2/customers",
                 {{"Origin", "https://SHOP.example:443"}, {"Access-Control-Request-Method", "GET"}})
                .Status,
            204);
}

TEST_F(E2ECorsTest, AnAllowedOriginReadsTheAnswersAndTheirHeaders) {
  // The bearer token lets the GET succeed, so the CORS headers are checked on a 200 answer.
  const std::string token = Token();
  const HttpReply page = Send("GET", "/v2/customers?limit=1", {{"Origin", kPage}, {"Authorization", "Bearer " + token}});
  ASSERT_EQ(page.Status, 200) << page.Body;
  EXPECT_EQ(page.Response.get("Access-Control-Allow-Origin", ""), kPage);
  EXPECT_EQ(page.Response.get("Access-Control-Expose-Headers", ""), "ETag, Location, Link, tvx-auth-token");
  EXPECT_NE(page.Response.get("Vary", "").find("Origin"), std::string::npos);
  // Refusals too: the page can read why.
  const HttpReply refused = Send("GET", "/v2/customers", {{"Origin", kPage}});
  EXPECT_EQ(refused.Status, 401);
  EXPECT_EQ(refused.Response.get("Access-Control-Allow-Origin", ""), kPage);
  // The v1 log-in takes its credentials in tvx-auth headers; its 200 shows the first API's answers
  // get the header too.
  const HttpReply v1 = Send("POST", "/v1/rest/auth", Headers{{"Origin", kPage},
                                                     {"tvx-auth-username", E2EServer::kUser},
                                                     {"tvx-auth-password", E2EServer::kPassword},
                                                     {"tvx-auth-workstation", "1"}});
  EXPECT_EQ(v1.Status, 200);
  EXPECT_EQ(v1.Response.get("Access-Control-Allow-Origin", ""), kPage);
}

TEST_F(E2ECorsTest, AnotherOriginGetsNoCorsHeaderAndTheAnswersItAlwaysHad) {
  const std::string token = Token();
  // None of these is allowed: another host, the allowed host on its default port, another port,
  // and the literal "null" that browsers send for opaque origins.
  for (const char* origin : {"http://evil.example", "http://page.example", "http://page.example:8081", "null"}) {
    SCOPED_TRACE(origin);
    const HttpReply preflight = Send("OPTIONS", "/v2/customers", {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
    // With no CORS handling, OPTIONS reaches the API itself: unauthenticated v2 answers 401, and
    // v1 answers 405 "Method not allowed".
    EXPECT_EQ(preflight.Status, 401) << "the API's own answer";
    EXPECT_FALSE(HasCorsHeader(preflight));
    const HttpReply v1Preflight =
        Send("OPTIONS", "/v1/rest/customer", {{"Origin", origin}, {"Access-Control-Request-Method", "GET"}});
    EXPECT_EQ(v1Preflight.Status, 405);
    EXPECT_EQ(v1Preflight.Body, "Method not allowed");
    EXPECT_FALSE(HasCorsHeader(v1Preflight));
    const HttpReply read = Send("GET", "/v2/customers?limit=1", {{"Origin", origin}, {"Authorization", "Bearer " + token}});
    EXPECT_EQ(read.Status, 200);
    EXPECT_FALSE(HasCorsHeader(read));
    // Vary must not name Origin for an origin that is not allowed.
    EXPECT_EQ(read.Response.get("Vary", "").find("Origin"), std::string::npos);
  }
  // Without an Origin a /v1 answer is as it was.
  const HttpReply plain = Send("GET", "/v1/rest/customer");
  EXPECT_EQ(plain.Status, 401);
  EXPECT_FALSE(HasCorsHeader(plain));
}

TEST_F(E2ECorsTest, TheDescriptionsAreReadableFromAnyOrigin) {
  for (const char* path : {"/v1/openapi.json", "/v2/openapi.json"}) {
    SCOPED_TRACE(path);
    // Each description is fetched both without an Origin and from an origin that is not allowed;
    // both answers must carry "*".
    for (const Headers& headers : {Headers{}, Headers{{"Origin", "http://evil.example"}}}) {
      const HttpReply description = Send("GET", path, headers);
      EXPECT_EQ(description.Status, 200);
      EXPECT_EQ(description.Response.get("Access-Control-Allow-Origin", ""), "*");
    }
    const HttpReply preflight =
        Send("OPTIONS", path, {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "GET"}});
    // A preflight for a description is answered 204 with only GET allowed, whatever the origin.
    EXPECT_EQ(preflight.Status, 204);
    EXPECT_EQ(preflight.Response.get("Access-Control-Allow-Origin", ""), "*");
    EXPECT_EQ(preflight.Response.get("Access-Control-Allow-Methods", ""), "GET");
  }
}

// Chromium from the setting TARVEX_CHROMIUM, else on the PATH.
std::string Chromium() {
  // A non-empty TARVEX_CHROMIUM wins; an empty value counts as unset.
  if (const char* set = std::getenv("TARVEX_CHROMIUM"); set && *set) return set;
  // The two names are tried in order; an empty result from FindValidator means the name was not
  // found.
  for (const char* name : {"chromium", "chromium-browser"})
    if (std::string found = FindValidator(name); !found.empty()) return found;
  return "";
}

TEST(E2EBrowserTest, AChromiumPageOfAnotherOriginLogsInPagesAndPostsOverV2) {
  const std::string chromium = Chromium();
  const std::string node = FindValidator("node");
  // The test is skipped, not failed, when either program is missing; the message names chromium if
  // it is missing, else node.
  if (chromium.empty() || node.empty())
    GTEST_SKIP() << "no " << (chromium.empty() ? "chromium (apt install chromium, or TARVEX_CHROMIUM)" : "node")
                 << ": the browser test is skipped";
  // Both port numbers go to the script, and only the first becomes an allowed origin, so pages
  // served on the second are of another origin.
  THeldPort allowedPage;
  THeldPort otherPage;
  E2EServer server;
  // The ini is written before Start, so the program starts with this [CORS] section.
  server.WriteIni("[CORS]\r\nAllowedOrigins=http://127.0.0.1:" + std::to_string(allowedPage.Port()) + "\r\n");
  server.Start();
  const std::string api = "http://127.0.0.1:" + std::to_string(server.RESTPort());
  // The script receives, in this order: chromium, the API base, the allowed page's port, the other
  // page's port, the user and the password.
  const CommandResult run =
      RunCommand({node, std::string(TARVEX_TEST_SOURCE_DIR) + "/browser/cross_origin_page.js", chromium, api,
                  std::to_string(allowedPage.Port()), std::to_string(otherPage.Port()), E2EServer::kUser,
                  E2EServer::kPassword});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  Object::Ptr seen;
  Poco::JSON::Parser parser;
  // Output before the result is skipped: parsing starts at the last {"allowed". If that text is
  // missing, rfind gives npos, substr throws, and ASSERT_NO_THROW reports the whole output.
  ASSERT_NO_THROW(seen = parser.parse(run.Output.substr(run.Output.rfind("{\"allowed\""))).extract<Object::Ptr>())
      << run.Output;
  const Object::Ptr allowed = seen->getObject("allowed");
  ASSERT_TRUE(allowed) << run.Output;
  ASSERT_FALSE(allowed->has("exception")) << run.Output;
  EXPECT_EQ(allowed->getValue<int>("login"), 200) << run.Output;
  EXPECT_EQ(allowed->getValue<int>("firstPage"), 200) << run.Output;
  EXPECT_EQ(allowed->getValue<int>("firstPageRecords"), 2) << run.Output;
  // A Link value starting with </v2/customers? shows the page could read Link, which is exposed by
  // Access-Control-Expose-Headers.
  EXPECT_EQ(allowed->getValue<std::string>("link").rfind("</v2/customers?", 0), 0u) << run.Output;
  EXPECT_EQ(allowed->getValue<int>("secondPage"), 200) << run.Output;
  EXPECT_GE(allowed->getValue<int>("secondPageRecords"), 1) << run.Output;
  EXPECT_EQ(allowed->getValue<int>("created"), 201) << run.Output;
  EXPECT_EQ(allowed->getValue<std::string>("location").rfind("/v2/customers/", 0), 0u) << run.Output;
  EXPECT_FALSE(allowed->getValue<std::string>("etag").empty()) << run.Output;
  EXPECT_EQ(allowed->getValue<int>("readBack"), 200) << run.Output;
  EXPECT_EQ(allowed->getValue<std::string>("lastName"), "Hopper") << run.Output;
  const Object::Ptr other = seen->getObject("other");
  ASSERT_TRUE(other) << run.Output;
  // fetch reports the refused cross-origin log-in as this TypeError, while the description,
  // allowed for "*", still reads 200.
  EXPECT_EQ(other->getValue<std::string>("login"), "TypeError: Failed to fetch") << run.Output;
  EXPECT_EQ(other->getValue<int>("description"), 200) << run.Output;
  // The server must also stop with 0.
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarvex::server::testing

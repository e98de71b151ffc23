// The second REST API of the real TarvexV8 program, over real HTTP.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include <pugixml.hpp>

#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text.h"
#include "dataaccess/rda2/demo_seed.h"
#include "support/e2e_server.h"
#include "support/e2e_v2_fixture.h"
#include "support/loopback_http.h"
#include "support/raw_socket.h"

namespace tarvex::server::testing {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// One server serves the whole suite and its store is shared, so records one test makes are seen by
// the others; tests that count records use last names no other test uses.
class E2EV2Test : public E2EV2Fixture {
 protected:
  // Passed as V2MaxBodySize; a body of one Last Name of 4096 x's, plus its 16 bytes of JSON around
  // it, is over it and answered 413.
  static constexpr int kMaxBody = 4096;
  // A second user of the store besides the demo's.
  static constexpr const char* kClerk = "clerk";
  static constexpr const char* kClerkPassword = "clerk-password";

  static void SetUpTestSuite() {
    // Default page of 3 and largest of 50: the tests below expect 3 records on an unbounded page
    // and refuse limit=51.
    StartServer("V2MaxBodySize=" + std::to_string(kMaxBody) + "\r\nV2PageDefault=3\r\nV2PageMax=50\r\n",
                [](E2EServer& AServer) {
                  // Both users are seeded into the data folder, overwriting what was there, so
                  // clerk can log in beside the demo user.
                  rda2::SeedOptions seed;
                  seed.retailFolder = AServer.RetailDir();
                  seed.passwordIterations = 1000;
                  seed.overwrite = true;
                  seed.users = {{E2EServer::kUser, E2EServer::kPassword}, {kClerk, kClerkPassword}};
                  rda2::SeedDemoData(AServer.DataDir(), seed);
                });
  }

  // A new customer of the JSON body: its path, and its ETag in ATag.
  static std::string NewCustomer(const std::string& AToken, const std::string& ABody, std::string* ATag = nullptr) {
    // A failed POST is only recorded here, not stopped, so the caller then gets an empty path and
    // tag.
    HttpReply created = Send("POST", "/v2/customers", Bearer(AToken, {{"Content-Type", "application/json"}}), ABody);
    EXPECT_EQ(created.Status, 201) << created.Body;
    if (ATag) *ATag = created.Response.get("ETag", "");
    return created.Response.get("Location", "");
  }
};

TEST_F(E2EV2Test, LogInTakesBothTokenHeadersAndLogOutEndsTheSession) {
  HttpReply ok = LogIn();
  ASSERT_EQ(ok.Status, 200) << ok.Body;
  EXPECT_EQ(ok.Response.getContentType(), "application/json");
  Object::Ptr login = ParseObject(ok.Body);
  const std::string token = login->getValue<std::string>("token");
  EXPECT_FALSE(token.empty());
  EXPECT_GT(login->getValue<int>("idleLimitSeconds"), 0);
  EXPECT_FALSE(login->getValue<std::string>("expiresAt").empty());

  // Each refused log-in is checked by status and by the problem type's last word.
  ExpectProblem(LogIn("not-the-password"), 401, "login-failed");
  // Cut-off JSON is unreadable-body; JSON that reads but lacks password and workstation is
  // invalid-body.
  ExpectProblem(Send("POST", "/v2/auth", {{"Content-Type", "application/json"}}, "{\"username\":1"), 400,
                "unreadable-body");
  ExpectProblem(Send("POST", "/v2/auth", {{"Content-Type", "application/json"}}, "{\"username\":\"a\"}"), 400,
                "invalid-body");
  ExpectProblem(Send("POST", "/v2/auth", {{"Content-Type", "text/plain"}}, "x"), 415, "unsupported-media-type");

  // The same token is taken in either the Bearer form or the tvx-auth-token field of /v1.
  EXPECT_EQ(Send("GET", "/v2/customers?limit=1", Bearer(token)).Status, 200);
  EXPECT_EQ(Send("GET", "/v2/customers?limit=1", {{"tvx-auth-token", token}}).Status, 200);
  ExpectProblem(Send("GET", "/v2/customers"), 401, "not-authenticated");
  // No token is not-authenticated; a well-formed token the server never gave is invalid-token.
  ExpectProblem(Send("GET", "/v2/customers", Bearer("0123456789ABCDEF0123456789ABCDEF")), 401, "invalid-token");

  // After log-out the same token is refused as one the server does not know.
  EXPECT_EQ(Send("DELETE", "/v2/auth", Bearer(token)).Status, 204);
  ExpectProblem(Send("GET", "/v2/customers", Bearer(token)), 401, "invalid-token");
}

// A request sent as written, its body in chunks of the sizes given.
std::string InChunks(const std::string& AHead, const std::string& ABody, size_t AChunk) {
  // Each chunk is its size in hex, a CRLF, the bytes and a CRLF, then a zero chunk closes the
  // body. The 23-byte body {"Last Name":"Chunked"} in chunks of 5 goes as four "5" chunks and one
  // "3". AHead must end with the CRLF of its last field and hold no blank line.
  std::string request = AHead + "Transfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < ABody.size(); at += AChunk) {
    const std::string part = ABody.substr(at, AChunk);
    // 32 bytes hold any size_t in hex with its CRLF.
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", part.size());
    request += line + part + "\r\n";
  }
  return request + "0\r\n\r\n";
}

std::string Exchange(uint16_t APort, const std::string& ARequest) {
  // A fresh raw connection for each request; the answer comes back as text, head and body, for
  // StatusOf and BodyOf.
  RawConnection connection(APort);
  EXPECT_TRUE(connection.Send(ARequest));
  return connection.ReadAnswer();
}

// A raw answer of that status that is a problem of that kind.
void ExpectRawProblem(const std::string& AAnswer, int AStatus, const std::string& AKind) {
  EXPECT_EQ(StatusOf(AAnswer), AStatus) << AAnswer;
  // The exact field line is searched in the raw head, so the server's spelling and spacing of it
  // must match.
  EXPECT_NE(AAnswer.find("Content-Type: application/problem+json\r\n"), std::string::npos) << AAnswer;
  Object::Ptr problem;
  // If the body is not JSON, only this helper stops; the test goes on.
  ASSERT_NO_THROW(problem = ParseObject(BodyOf(AAnswer))) << AAnswer;
  EXPECT_EQ(problem->getValue<std::string>("type"), "https://tarvex.invalid/problems/" + AKind) << AAnswer;
}

TEST_F(E2EV2Test, BodiesAreReadAndBoundAlikeWhetherChunkedOrOfADeclaredLength) {
  const std::string credentials = std::string("{\"username\":\"") + E2EServer::kUser + "\",\"password\":\"" +
                                  E2EServer::kPassword + "\",\"workstation\":\"1\"}";
  const std::string login = "POST /v2/auth HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n";
  // A log-in in chunks is a log-in.
  const std::string chunked = Exchange(Server->RESTPort(), InChunks(login, credentials, 7));
  ASSERT_EQ(StatusOf(chunked), 200) << chunked;
  const std::string token = ParseObject(BodyOf(chunked))->getValue<std::string>("token");
  EXPECT_EQ(Send("GET", "/v2/customers?limit=1", Bearer(token)).Status, 200);

  // Before a log-in the log-in bound (V2LoginBodySize, 4096 by default) holds for both framings.
  const std::string padded = "{\"username\":\"" + std::string(5000, 'u') + "\",\"password\":\"p\",\"workstation\":\"1\"}";
  // Chunked, the bound is met while the chunks arrive; with Content-Length it is met from the
  // declared size.
  ExpectRawProblem(Exchange(Server->RESTPort(), InChunks(login, padded, 1000)), 413, "body-too-large");
  ExpectRawProblem(Exchange(Server->RESTPort(), login + "Content-Length: " + std::to_string(padded.size()) +
                                                    "\r\n\r\n" + padded),
                   413, "body-too-large");

  // A write's bound (V2MaxBodySize) the same.
  const std::string write = "POST /v2/customers HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                            "Authorization: Bearer " + token + "\r\n";
  const std::string record = "{\"Last Name\":\"Chunked\"}";
  const std::string created = Exchange(Server->RESTPort(), InChunks(write, record, 5));
  ASSERT_EQ(StatusOf(created), 201) << created;
  EXPECT_EQ(ParseObject(BodyOf(created))->getValue<std::string>("Last Name"), "Chunked");
  // kMaxBody x's plus the JSON around them is over V2MaxBodySize by 16 bytes.
  const std::string large = "{\"Last Name\":\"" + std::string(kMaxBody, 'x') + "\"}";
  ExpectRawProblem(Exchange(Server->RESTPort(), InChunks(write, large, 1024)), 413, "body-too-large");
  // Declared far beyond every bound: answered from the head, by /v2.
  ExpectRawProblem(Exchange(Server->RESTPort(), write + "Content-Length: 400000000\r\n\r\n"), 413,
                   "body-too-large");
}

TEST_F(E2EV2Test, CustomerPagesAreTypedJSONWithTheirNextPage) {
  const std::string token = Token();
  HttpReply first = Send("GET", "/v2/customers", Bearer(token));
  ASSERT_EQ(first.Status, 200) << first.Body;
  EXPECT_EQ(first.Response.getContentType(), "application/json");
  Object::Ptr page = ParseObject(first.Body);
  Array::Ptr data = page->getArray("data");
  // The default page of the settings.
  ASSERT_EQ(data->size(), 3u) << first.Body;
  Object::Ptr customer = data->getObject(0);
  EXPECT_TRUE(customer->get("Cust Sid").isString()) << first.Body;
  EXPECT_TRUE(customer->has("Last Name"));
  // Typed values: no number or Boolean of the store comes as a text.
  for (const std::string& name : customer->getNames()) {
    const Poco::Dynamic::Var value = customer->get(name);
    if (name == "Active" && !value.isEmpty()) {
      EXPECT_TRUE(value.isBoolean()) << name;
    }
    if (name == "Charge Limit" && !value.isEmpty()) {
      EXPECT_TRUE(value.isNumeric()) << name;
    }
  }

  // The next pages, by the link each page gives, until the last: no record twice.
  std::vector<std::string> seen;
  std::string next = "/v2/customers?fields=Cust%20Sid,Last%20Name&limit=2";
  // At most 100 pages, so a next link that never empties ends the loop.
  for (int pages = 0; !next.empty() && pages < 100; ++pages) {
    HttpReply reply = Send("GET", next, Bearer(token));
    ASSERT_EQ(reply.Status, 200) << next << " " << reply.Body;
    Object::Ptr body = ParseObject(reply.Body);
    Array::Ptr records = body->getArray("data");
    for (size_t i = 0; i < records->size(); ++i) {
      Object::Ptr record = records->getObject(static_cast<unsigned>(i));
      // Only the two fields asked for come back.
      EXPECT_EQ(record->size(), 2u);
      const std::string sid = record->getValue<std::string>("Cust Sid");
      EXPECT_EQ(std::count(seen.begin(), seen.end(), sid), 0) << sid;
      seen.push_back(sid);
    }
    // A next that is missing or null ends the walk.
    next = body->get("next").isEmpty() ? "" : body->getValue<std::string>("next");
  }
  // More than 3 records means the walk crossed pages and that seen[1] and seen[2] exist for the
  // reads below.
  EXPECT_GT(seen.size(), 3u);

  HttpReply one = Send("GET", "/v2/customers/" + seen[1] + "?fields=Cust%20Sid", Bearer(token));
  ASSERT_EQ(one.Status, 200) << one.Body;
  EXPECT_EQ(ParseObject(one.Body)->getValue<std::string>("Cust Sid"), seen[1]);
  EXPECT_FALSE(one.Response.get("ETag", "").empty());
  ExpectProblem(Send("GET", "/v2/customers/999999999999", Bearer(token)), 404, "not-found");

  // A filter is column, operator and value joined by commas.
  HttpReply filtered = Send("GET", "/v2/customers?fields=Cust%20Sid&filter=Cust%20Sid,EQ," + seen[2], Bearer(token));
  ASSERT_EQ(filtered.Status, 200) << filtered.Body;
  Array::Ptr match = ParseObject(filtered.Body)->getArray("data");
  ASSERT_EQ(match->size(), 1u) << filtered.Body;
  EXPECT_EQ(match->getObject(0)->getValue<std::string>("Cust Sid"), seen[2]);

  HttpReply sorted = Send("GET", "/v2/customers?fields=Cust%20Sid&sort=Cust%20Sid&limit=50", Bearer(token));
  ASSERT_EQ(sorted.Status, 200) << sorted.Body;
  Array::Ptr ascending = ParseObject(sorted.Body)->getArray("data");
  ASSERT_GT(ascending->size(), 3u);
  // Cust Sid is compared as a number through stoll and must rise strictly, so the sorted page also
  // has no id twice.
  for (size_t i = 1; i < ascending->size(); ++i)
    EXPECT_LT(std::stoll(ascending->getObject(static_cast<unsigned>(i - 1))->getValue<std::string>("Cust Sid")),
              std::stoll(ascending->getObject(static_cast<unsigned>(i))->getValue<std::string>("Cust Sid")));
}

TEST_F(E2EV2Test, BadQueriesAreProblemsNamingTheFault) {
  const std::string token = Token();
  struct Case {
    const char* Query;
    const char* Kind;
  };
  // Limit must be 1 to 50 (V2PageMax); cols is refused as invalid-query; a field that exists but
  // cannot be sorted on is invalid-query, while "-Cust Sid" is refused as an unknown field, so a
  // leading minus gives no descending sort.
  const Case cases[] = {
      {"limit=-1", "invalid-query"},
      {"limit=abc", "invalid-query"},
      {"limit=0", "invalid-query"},
      {"limit=51", "invalid-query"},
      {"limit=", "invalid-query"},
      {"offset=-3", "invalid-query"},
      {"cols=Cust%20Sid", "invalid-query"},
      {"fields=No%20Such%20Thing", "unknown-field"},
      {"sort=No%20Such%20Thing", "unknown-field"},
      {"sort=First%20Name", "invalid-query"},
      {"sort=-Cust%20Sid", "unknown-field"},
      {"filter=Cust%20Sid,XX,1", "bad-filter"},
      {"filter=Cust%20Sid", "bad-filter"},
      {"filter=No%20Such%20Column,EQ,1", "bad-filter"},
      // Refused rather than dropped, which would answer what the filter keeps out.
      {"filter=Last%20Name,EQ,%5Bx", "bad-filter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Query);
    ExpectProblem(Send("GET", std::string("/v2/customers?") + c.Query, Bearer(token)), 400, c.Kind);
  }
  // Unknown path 404, an Accept the server cannot give 406, a method the collection does not take
  // 405.
  ExpectProblem(Send("GET", "/v2/nothing", Bearer(token)), 404, "not-found");
  ExpectProblem(Send("GET", "/v2/customers", Bearer(token, {{"Accept", "text/html"}})), 406, "not-acceptable");
  ExpectProblem(Send("DELETE", "/v2/customers", Bearer(token)), 405, "method-not-allowed");
}

TEST_F(E2EV2Test, AFilterValueReachesTheFilterAsItWasSent) {
  const std::string token = Token();
  const Headers json = Bearer(token, {{"Content-Type", "application/json"}});
  // Texts that read as a number, a date or another text if converted on the way.
  const std::vector<std::string> texts = {"01234", "1e3", "12.50", "+5", "-0", "2024-03-15", "null"};
  // Each text is stored and answered back exactly as sent.
  for (const std::string& text : texts) {
    HttpReply created = Send("POST", "/v2/customers", json, "{\"Last Name\":\"AsSent\",\"First Name\":\"" + text + "\"}");
    ASSERT_EQ(created.Status, 201) << created.Body;
    EXPECT_EQ(ParseObject(created.Body)->getValue<std::string>("First Name"), text);
  }
  auto found = [&](const std::string& AFilter) {
    std::string encoded;
    // &, +, ;, =, ?, # and % are escaped, so "+5" does not arrive as a space and a value cannot
    // end the filter early; the ";" added before it is left bare and joins the two conditions.
    Poco::URI::encode(AFilter, "&+;=?#%", encoded);
    HttpReply reply = Send("GET", "/v2/customers?fields=First%20Name&limit=50&filter=Last%20Name,EQ,AsSent;" + encoded,
                           Bearer(token));
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    std::vector<std::string> names;
    Array::Ptr data = ParseObject(reply.Body)->getArray("data");
    for (size_t i = 0; i < data->size(); ++i)
      names.push_back(data->getObject(static_cast<unsigned>(i))->getValue<std::string>("First Name"));
    return names;
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // Each text finds one record, itself, among the AsSent customers.
    EXPECT_EQ(found("First Name,EQ," + text), std::vector<std::string>{text});
  }
  // A text column compares texts: "12.5" is not "12.50", nor "1000" "1e3".
  EXPECT_TRUE(found("First Name,EQ,12.5").empty());
  EXPECT_TRUE(found("First Name,EQ,1000").empty());
  EXPECT_TRUE(found("First Name,EQ,1234").empty());
}

TEST_F(E2EV2Test, WritesAnswerTheRecordAndIfMatchGuardsThem) {
  const std::string token = Token();
  const Headers json = Bearer(token, {{"Content-Type", "application/json"}});
  HttpReply created = Send("POST", "/v2/customers", json, "{\"First Name\":\"Ada\",\"Last Name\":\"Lovelace\"}");
  ASSERT_EQ(created.Status, 201) << created.Body;
  const std::string location = created.Response.get("Location", "");
  // rfind at 0 checks the path starts with /v2/customers/.
  ASSERT_EQ(location.rfind("/v2/customers/", 0), 0u) << location;
  Object::Ptr record = ParseObject(created.Body);
  EXPECT_EQ(record->getValue<std::string>("Last Name"), "Lovelace");
  // What the store completed comes back too.
  EXPECT_EQ(location, "/v2/customers/" + record->getValue<std::string>("Cust Sid"));
  const std::string tag = created.Response.get("ETag", "");
  ASSERT_FALSE(tag.empty());

  HttpReply read = Send("GET", location, Bearer(token));
  ASSERT_EQ(read.Status, 200);
  // A read answers the same ETag the write did while nothing has changed.
  EXPECT_EQ(read.Response.get("ETag", ""), tag);

  HttpReply changed =
      Send("PATCH", location, Bearer(token, {{"Content-Type", "application/json"}, {"If-Match", tag}}),
           "{\"Last Name\":\"Byron\"}");
  ASSERT_EQ(changed.Status, 200) << changed.Body;
  EXPECT_EQ(ParseObject(changed.Body)->getValue<std::string>("Last Name"), "Byron");
  const std::string newTag = changed.Response.get("ETag", "");
  // A change gives the record a new tag.
  EXPECT_NE(newTag, tag);

  // The old tag no longer matches: nothing changes.
  ExpectProblem(Send("PUT", location, Bearer(token, {{"Content-Type", "application/json"}, {"If-Match", tag}}),
                     "{\"Last Name\":\"Stale\"}"),
                412, "precondition-failed");
  ExpectProblem(Send("DELETE", location, Bearer(token, {{"If-Match", tag}})), 412, "precondition-failed");
  EXPECT_EQ(ParseObject(Send("GET", location, Bearer(token)).Body)->getValue<std::string>("Last Name"), "Byron");

  // Bodies the server does not take.
  ExpectProblem(Send("PATCH", location, Bearer(token, {{"Content-Type", "text/plain"}}), "x"), 415,
                "unsupported-media-type");
  // Unknown field, a number for a text, an array body and a body over kMaxBody each get their own
  // problem.
  ExpectProblem(Send("PATCH", location, json, "{\"No Such\":1}"), 400, "unknown-field");
  ExpectProblem(Send("PATCH", location, json, "{\"Last Name\":5}"), 400, "invalid-value");
  ExpectProblem(Send("PATCH", location, json, "[1,2]"), 400, "unreadable-body");
  ExpectProblem(Send("PATCH", location, json, "{\"Last Name\":\"" + std::string(kMaxBody, 'x') + "\"}"), 413,
                "body-too-large");

  // Deleting with the current tag works; a second delete, with no If-Match, finds nothing.
  EXPECT_EQ(Send("DELETE", location, Bearer(token, {{"If-Match", newTag}})).Status, 204);
  ExpectProblem(Send("GET", location, Bearer(token)), 404, "not-found");
  ExpectProblem(Send("DELETE", location, Bearer(token)), 404, "not-found");
}

TEST_F(E2EV2Test, RacingChangesWithOneIfMatchGiveOneChangeAndPreconditionFailures) {
  // Each change from its own session, so that no session's turn orders them.
  constexpr int kRacers = 6;
  std::vector<std::string> tokens;
  // Six tokens from six log-ins, one per racer.
  for (int i = 0; i < kRacers; ++i) tokens.push_back(Token());
  HttpReply created = Send("POST", "/v2/customers", Bearer(tokens[0], {{"Content-Type", "application/json"}}),
                           "{\"Last Name\":\"Race\"}");
  ASSERT_EQ(created.Status, 201) << created.Body;
  const std::string location = created.Response.get("Location", "");
  std::string tag = created.Response.get("ETag", "");
  // Three rounds in turn; each uses the tag the previous winner left (set at the end of the loop),
  // and DELETE comes last since it ends the record.
  for (const char* method : {"PUT", "PATCH", "DELETE"}) {
    SCOPED_TRACE(method);
    std::vector<HttpReply> replies(kRacers);
    // Each thread waits at the latch until all six are ready, so the requests go out together.
    std::latch start(kRacers);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i)
      racers.emplace_back([&, i] {
        LoopbackClient client(Server->RESTPort());
        // Each round writes values of its own: a change to what the record holds already keeps its tag.
        const std::string body =
            std::string(method) == "DELETE" ? "" : "{\"Last Name\":\"" + std::string(method) + " " + std::to_string(i) + "\"}";
        start.arrive_and_wait();
        // Each thread writes only its own slot; the slots are read after the joins.
        replies[i] = client.Send(method, location, body,
                                 Bearer(tokens[i], {{"Content-Type", "application/json"}, {"If-Match", tag}}));
      });
    for (std::thread& racer : racers) racer.join();
    // Exactly one reply may be other than 412: 200 for PUT and PATCH, 204 for DELETE.
    int won = -1;
    for (int i = 0; i < kRacers; ++i) {
      if (replies[i].Status == 412) {
        ExpectProblem(replies[i], 412, "precondition-failed");
        continue;
      }
      EXPECT_EQ(replies[i].Status, std::string(method) == "DELETE" ? 204 : 200) << replies[i].Body;
      EXPECT_EQ(won, -1) << "two changes won with one tag";
      won = i;
    }
    ASSERT_NE(won, -1);
    HttpReply now = Send("GET", location, Bearer(tokens[0]));
    if (std::string(method) == "DELETE") {
      ExpectProblem(now, 404, "not-found");
      // After DELETE the record is gone, so no round follows.
      break;
    }
    // The record holds the winner's change and answers the winner's tag.
    ASSERT_EQ(now.Status, 200) << now.Body;
    EXPECT_EQ(ParseObject(now.Body)->getValue<std::string>("Last Name"), std::string(method) + " " + std::to_string(won));
    // The winner's reply carries the tag a read now answers.
    EXPECT_EQ(now.Response.get("ETag", ""), replies[won].Response.get("ETag", ""));
    tag = now.Response.get("ETag", "");
  }
}

// The store reads many spellings of an id as one record; a record's turn was
// keyed by the spelling, so that changes of one record under one If-Match,
// each spelt its own way, all wrote. An id has one spelling: any other names
// no record.
TEST_F(E2EV2Test, AnIdSpeltAnotherWayNamesNoRecordSoRacingChangesUnderOneTagGiveOneChange) {
  const std::string token = Token();
  std::string tag;
  const std::string location = NewCustomer(token, "{\"Last Name\":\"Spelt\"}", &tag);
  const std::string id = location.substr(location.rfind('/') + 1);
  // Leading zeros, a plus, an encoded space before or after and a ".0" each spell the id another
  // way.
  for (const std::string& spelling : {"0" + id, "+" + id, "%20" + id, id + "%20", id + ".0", "00" + id}) {
    SCOPED_TRACE(spelling);
    ExpectProblem(Send("GET", "/v2/customers/" + spelling, Bearer(token)), 404, "not-found");
    ExpectProblem(Send("PATCH", "/v2/customers/" + spelling, Bearer(token, {{"Content-Type", "application/json"}}),
                       "{\"Address1\":\"x\"}"),
                  404, "not-found");
  }
  // A document's id in a lines path, and a line's own id, alike.
  HttpReply invoice = Send("POST", "/v2/invoices", Bearer(token, {{"Content-Type", "application/json"}}), "{\"Comment1\":\"spelt\"}");
  ASSERT_EQ(invoice.Status, 201) << invoice.Body;
  const std::string invoicePath = invoice.Response.get("Location", "");
  const std::string invoiceID = invoicePath.substr(invoicePath.rfind('/') + 1);
  EXPECT_EQ(Send("GET", invoicePath + "/items", Bearer(token)).Status, 200);
  ExpectProblem(Send("GET", "/v2/invoices/0" + invoiceID + "/items", Bearer(token)), 404, "not-found");
  ExpectProblem(Send("POST", "/v2/invoices/+" + invoiceID + "/finalise", Bearer(token)), 404, "not-found");
  ExpectProblem(Send("GET", invoicePath + "/items/01", Bearer(token)), 404, "not-found");

  // Eight sessions change the record at once, one tag, four spellings of its id.
  constexpr int kRacers = 8;
  std::vector<std::string> tokens;
  for (int i = 0; i < kRacers; ++i) tokens.push_back(Token());
  // Racer i uses prefixes[i % 4], so racers 0 and 4 use the plain id and the other six spell it
  // another way.
  const std::string prefixes[] = {"", "0", "+", "00"};
  // Ten rounds, each under the tag the previous round left.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<HttpReply> replies(kRacers);
    std::latch start(kRacers);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i)
      racers.emplace_back([&, i] {
        LoopbackClient client(Server->RESTPort());
        const std::string body = "{\"Address1\":\"round " + std::to_string(round) + " racer " + std::to_string(i) + "\"}";
        start.arrive_and_wait();
        replies[i] = client.Send("PATCH", "/v2/customers/" + prefixes[i % 4] + id, body,
                                 Bearer(tokens[i], {{"Content-Type", "application/json"}, {"If-Match", tag}}));
      });
    for (std::thread& racer : racers) racer.join();
    int won = -1;
    for (int i = 0; i < kRacers; ++i) {
      // Only racers 0 and 4 can change the record; every other spelling must be 404, never 412 or
      // 200.
      if (i % 4 != 0) {
        ExpectProblem(replies[i], 404, "not-found");
      } else if (replies[i].Status != 412) {
        EXPECT_EQ(replies[i].Status, 200) << replies[i].Body;
        EXPECT_EQ(won, -1) << "two changes won with one tag";
        won = i;
      }
    }
    ASSERT_NE(won, -1);
    const HttpReply now = Send("GET", location, Bearer(token));
    ASSERT_EQ(now.Status, 200) << now.Body;
    EXPECT_EQ(ParseObject(now.Body)->getValue<std::string>("Address1"),
              "round " + std::to_string(round) + " racer " + std::to_string(won));
    // The winner's own reply holds its value, not another racer's.
    EXPECT_EQ(ParseObject(replies[won].Body)->getValue<std::string>("Address1"),
              "round " + std::to_string(round) + " racer " + std::to_string(won));
    tag = now.Response.get("ETag", "");
  }
}

// What the listener refuses before a handler sees it is answered, on a /v2
// path, as a problem like every other fault there; /v1 and the other paths
// keep their bare answers.
TEST_F(E2EV2Test, TheListenersOwnRefusalsOfAV2PathAreProblems) {
  struct Case {
    const char* Name;
    std::string Head;
    int Status;
    const char* Kind;
    const char* Detail;
  };
  std::string manyFields;
  // 101 extra fields, plus Host, make 102 fields in the head.
  for (int i = 0; i < 101; ++i) manyFields += "X-Field-" + std::to_string(i) + ": 1\r\n";
  // The same six heads are built for the /v2 path and the /v1 path so the two can be compared.
  const auto cases = [&](const std::string& APath) {
    return std::vector<Case>{
        {"two Host fields", "GET " + APath + " HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "bad-request",
         "more than one Host field"},
        {"no Host", "GET " + APath + " HTTP/1.1\r\n\r\n", 400, "bad-request", "needs a Host field"},
        {"101 fields", "GET " + APath + " HTTP/1.1\r\nHost: a\r\n" + manyFields + "\r\n", 400, "bad-request",
         "header fields"},
        {"a coding", "POST " + APath + " HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 400,
         "bad-request", "chunked"},
        {"a 70 KB head", "GET " + APath + " HTTP/1.1\r\nHost: a\r\nX-Large: " + std::string(70 << 10, 'x') + "\r\n\r\n",
         431, "head-too-large", "MaxHeadSize"},
        {"HTTP/9.9", "GET " + APath + " HTTP/9.9\r\nHost: a\r\n\r\n", 505, "http-version-not-supported",
         "HTTP/1.1"},
    };
  };
  // On /v2 each refusal is a problem: type, the same status, a title, and a detail naming the rule
  // broken.
  for (const Case& c : cases("/v2/customers")) {
    SCOPED_TRACE(c.Name);
    RawConnection connection(Server->RESTPort());
    ASSERT_TRUE(connection.Send(c.Head));
    const std::string answer = connection.ReadAnswer();
    ASSERT_EQ(StatusOf(answer), c.Status) << answer.substr(0, 300);
    EXPECT_NE(answer.find("Content-Type: application/problem+json\r\n"), std::string::npos) << answer.substr(0, 300);
    const Poco::JSON::Object::Ptr problem = ParseObject(BodyOf(answer));
    EXPECT_EQ(problem->getValue<std::string>("type"), std::string("https://tarvex.invalid/problems/") + c.Kind);
    EXPECT_EQ(problem->getValue<int>("status"), c.Status);
    EXPECT_FALSE(problem->getValue<std::string>("title").empty());
    EXPECT_NE(problem->getValue<std::string>("detail").find(c.Detail), std::string::npos) << BodyOf(answer);
  }
  // On /v1 the same refusal has the same status but no Content-Type and an empty body.
  for (const Case& c : cases("/v1/rest/customer")) {
    SCOPED_TRACE(std::string("v1: ") + c.Name);
    RawConnection connection(Server->RESTPort());
    ASSERT_TRUE(connection.Send(c.Head));
    const std::string answer = connection.ReadAnswer();
    EXPECT_EQ(StatusOf(answer), c.Status) << answer.substr(0, 300);
    EXPECT_EQ(answer.find("Content-Type"), std::string::npos) << answer.substr(0, 300);
    EXPECT_EQ(BodyOf(answer), "");
  }
}

TEST_F(E2EV2Test, ARetriedPostWithItsIdempotencyKeyCreatesOneRecord) {
  const std::string token = Token();
  // Every call uses the key it is given with a body that differs only by last name.
  auto post = [&](const std::string& AKey, const std::string& ALastName) {
    return Send("POST", "/v2/customers",
                Bearer(token, {{"Content-Type", "application/json"}, {"Idempotency-Key", AKey}}),
                "{\"Last Name\":\"" + ALastName + "\"}");
  };
  auto count = [&](const std::string& ALastName) {
    HttpReply reply =
        Send("GET", "/v2/customers?fields=Cust%20Sid&limit=50&filter=Last%20Name,EQ," + ALastName, Bearer(token));
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    return ParseObject(reply.Body)->getArray("data")->size();
  };
  HttpReply first = post("retry-1", "Idempotent");
  ASSERT_EQ(first.Status, 201) << first.Body;
  // The retry answers what the first request did: same status, same body byte for byte, same
  // Location.
  HttpReply again = post("retry-1", "Idempotent");
  EXPECT_EQ(again.Status, 201);
  EXPECT_EQ(again.Body, first.Body);
  EXPECT_EQ(again.Response.get("Location", ""), first.Response.get("Location", ""));
  EXPECT_EQ(count("Idempotent"), 1u);
  // The key of another request is not taken for this one.
  ExpectProblem(post("retry-1", "Other"), 422, "idempotency-key-reused");

  // Retries that race: one record, the same answer for all.
  std::vector<HttpReply> replies(4);
  std::vector<std::thread> threads;
  // No latch here: four threads with one key; each writes its own element, and the vector is not
  // resized while they run, so the elements stay where they are.
  for (HttpReply& reply : replies) threads.emplace_back([&] { reply = post("race-1", "Racing"); });
  for (std::thread& thread : threads) thread.join();
  for (const HttpReply& reply : replies) {
    EXPECT_EQ(reply.Status, 201) << reply.Body;
    EXPECT_EQ(reply.Response.get("Location", ""), replies[0].Response.get("Location", ""));
  }
  EXPECT_EQ(count("Racing"), 1u);
}

TEST_F(E2EV2Test, AnIdempotencyKeyIsEachUsersOwn) {
  const std::string ada = Token();
  // A second user, seeded in SetUpTestSuite.
  const std::string clerk = Token(kClerk, kClerkPassword);
  auto post = [&](const std::string& AToken, const std::string& ALastName) {
    return Send("POST", "/v2/customers",
                Bearer(AToken, {{"Content-Type", "application/json"}, {"Idempotency-Key", "shared-key"}}),
                "{\"Last Name\":\"" + ALastName + "\"}");
  };
  HttpReply first = post(ada, "KeyOwner");
  ASSERT_EQ(first.Status, 201) << first.Body;
  // Another user's request with the same key and body is a request of its own:
  // a record of its own, not the first user's answer.
  HttpReply other = post(clerk, "KeyOwner");
  ASSERT_EQ(other.Status, 201) << other.Body;
  EXPECT_NE(other.Response.get("Location", ""), first.Response.get("Location", ""));
  // Its retries answer its own record, and its key with another body is its own reuse.
  EXPECT_EQ(post(clerk, "KeyOwner").Response.get("Location", ""), other.Response.get("Location", ""));
  ExpectProblem(post(clerk, "Clerk's own"), 422, "idempotency-key-reused");
  // The same user, logged in with the name in other letters, retries its own request.
  const std::string shouted = Token(common::UpperCase(E2EServer::kUser));
  HttpReply retried = post(shouted, "KeyOwner");
  EXPECT_EQ(retried.Status, 201);
  EXPECT_EQ(retried.Response.get("Location", ""), first.Response.get("Location", ""));
  Array::Ptr owners = Data(Send("GET", "/v2/customers?fields=Cust%20Sid&limit=50&filter=Last%20Name,EQ,KeyOwner", Bearer(ada)));
  // Two KeyOwner records: the demo user's and clerk's.
  EXPECT_EQ(owners->size(), 2u);
}

TEST_F(E2EV2Test, PagesEndWithAnEmptyNextAndAnOffsetPastTheEndReadsNothing) {
  const std::string token = Token();
  // The number of customers, by the pages' own links.
  size_t count = 0;
  // The count is taken by following the links at 50 a page, so it matches what the server pages
  // over.
  for (std::string next = "/v2/customers?fields=Cust%20Sid&limit=50"; !next.empty();) {
    HttpReply page = Send("GET", next, Bearer(token));
    ASSERT_EQ(page.Status, 200) << page.Body;
    Object::Ptr body = ParseObject(page.Body);
    count += body->getArray("data")->size();
    next = body->get("next").isEmpty() ? "" : body->getValue<std::string>("next");
    // A bound against links that never end.
    ASSERT_LT(count, 10000u);
  }
  ASSERT_GT(count, 2u);
  struct Case {
    size_t Offset;
    size_t Records;
    bool Next;
  };
  // With limit 1: offset count-2 reads one and links on, count-1 reads the last with no link,
  // count and beyond read nothing; 1 << 40 is 1099511627776 and still answers 200 with nothing.
  for (const Case& c : {Case{count - 2, 1, true}, Case{count - 1, 1, false}, Case{count, 0, false},
                        Case{count + 1000, 0, false}, Case{size_t{1} << 40, 0, false}}) {
    SCOPED_TRACE(c.Offset);
    HttpReply page = Send("GET", "/v2/customers?fields=Cust%20Sid&limit=1&offset=" + std::to_string(c.Offset), Bearer(token));
    ASSERT_EQ(page.Status, 200) << page.Body;
    Object::Ptr body = ParseObject(page.Body);
    EXPECT_EQ(body->getArray("data")->size(), c.Records);
    EXPECT_EQ(!body->get("next").isEmpty(), c.Next) << page.Body;
    // The Link field is there exactly when next is.
    EXPECT_EQ(page.Response.has("Link"), c.Next);
  }
  // 1099511627777 is one past 1 << 40 and is refused; the limit is beyond 64 bits; "1e3" and "+5"
  // are not plain digits.
  for (const char* query : {"offset=1099511627777", "limit=99999999999999999999", "offset=1e3", "limit=+5"})
    ExpectProblem(Send("GET", std::string("/v2/customers?") + query, Bearer(token)), 400, "invalid-query");
}

TEST_F(E2EV2Test, EachQueryKeyEachFieldAndEachBodyNameComesOnce) {
  const std::string token = Token();
  const Headers json = Bearer(token, {{"Content-Type", "application/json"}});
  std::string tag;
  const std::string location = NewCustomer(token, "{\"Last Name\":\"Once\"}", &tag);
  // A field named twice in other letters, a key given twice and a field repeated on one record are
  // each refused.
  for (const std::string& uri : {std::string("/v2/customers?fields=Cust%20Sid,cust%20sid"),
                                 std::string("/v2/customers?limit=1&limit=2"),
                                 std::string("/v2/customers?filter=Last%20Name,EQ,a&filter=Last%20Name,EQ,b"),
                                 location + "?fields=Last%20Name,Last%20Name"}) {
    SCOPED_TRACE(uri);
    ExpectProblem(Send("GET", uri, Bearer(token)), 400, "invalid-query");
  }
  // A name given twice: which of its values a peer before the server took is not known.
  for (const char* body : {"{\"Last Name\":\"A\",\"Last Name\":\"B\"}", "{\"Last Name\":\"A\",\"last name\":\"B\"}"}) {
    SCOPED_TRACE(body);
    ExpectProblem(Send("PATCH", location, json, body), 400, "invalid-body");
  }
  // A log-in body naming the user twice is refused even though the second name is the real one.
  ExpectProblem(Send("POST", "/v2/auth", {{"Content-Type", "application/json"}},
                     std::string("{\"username\":\"x\",\"username\":\"") + E2EServer::kUser + "\",\"password\":\"" +
                         E2EServer::kPassword + "\",\"workstation\":\"1\"}"),
                400, "invalid-body");
  // An unchanged tag shows that none of the refused PATCHes wrote anything.
  EXPECT_EQ(Send("GET", location, Bearer(token)).Response.get("ETag", ""), tag);
}

TEST_F(E2EV2Test, IfMatchIsAListOfStrongTagsOverAnyNumberOfFieldLines) {
  const std::string token = Token();
  const std::string location = NewCustomer(token, "{\"Last Name\":\"Tagged\"}");
  struct Case {
    std::vector<std::string> Lines;  // {tag} stands for the record's tag
    int Status;
  };
  // A weak tag, an empty tag and a tag that is not the record's never match; the record's tag
  // anywhere in a list, or on a second field line, matches, as does "*".
  const Case cases[] = {
      {{"W/{tag}"}, 412},           {{"\"\""}, 412},          {{"\"other\""}, 412}, {{"\"other\", W/{tag}"}, 412},
      {{"\"other\", {tag}"}, 200}, {{"{tag},\"other\""}, 200}, {{"\"other\"", "{tag}"}, 200}, {{"*"}, 200},
  };
  int round = 0;
  for (const Case& c : cases) {
    // Read again each round, since every change that succeeds gives a new tag.
    const std::string tag = Send("GET", location, Bearer(token)).Response.get("ETag", "");
    Headers headers = Bearer(token, {{"Content-Type", "application/json"}});
    std::string shown;
    for (std::string line : c.Lines) {
      // Only the first "{tag}" of a line is replaced; five is its length.
      if (const size_t at = line.find("{tag}"); at != std::string::npos) line.replace(at, 5, tag);
      headers.emplace_back("If-Match", line);
      shown += "[" + line + "]";
    }
    SCOPED_TRACE(shown);
    // A new name each round, so a change that succeeds always changes the record and its tag.
    const std::string name = "Tagged " + std::to_string(++round);
    HttpReply reply = Send("PATCH", location, headers, "{\"Last Name\":\"" + name + "\"}");
    EXPECT_EQ(reply.Status, c.Status) << reply.Body;
    const std::string now = ParseObject(Send("GET", location, Bearer(token)).Body)->getValue<std::string>("Last Name");
    // The record holds the new name exactly when the PATCH was answered 200.
    EXPECT_EQ(now == name, c.Status == 200) << now;
  }
  EXPECT_EQ(Send("DELETE", location, Bearer(token, {{"If-Match", "*"}})).Status, 204);
  // A record that is gone matches no tag, not even "*".
  ExpectProblem(Send("DELETE", location, Bearer(token, {{"If-Match", "*"}})), 412, "precondition-failed");
}

TEST_F(E2EV2Test, APatchWithNullEmptiesAValueAndNeverTheRecordID) {
  const std::string token = Token();
  const Headers json = Bearer(token, {{"Content-Type", "application/json"}});
  const std::string location = NewCustomer(token, "{\"First Name\":\"Nils\",\"Last Name\":\"Nullable\"}");
  HttpReply emptied = Send("PATCH", location, json, "{\"First Name\":null}");
  ASSERT_EQ(emptied.Status, 200) << emptied.Body;
  Object::Ptr record = ParseObject(Send("GET", location, Bearer(token)).Body);
  // The emptied value reads as a JSON null; the other fields are kept.
  EXPECT_TRUE(record->isNull("First Name"));
  EXPECT_EQ(record->getValue<std::string>("Last Name"), "Nullable");
  const std::string tag = Send("GET", location, Bearer(token)).Response.get("ETag", "");
  // The id the store set: refused, whatever is sent (a null was answered 500).
  for (const char* body : {"{\"Cust Sid\":null}", "{\"Cust Sid\":\"1\"}", "{\"Cust Sid\":true}"}) {
    SCOPED_TRACE(body);
    ExpectProblem(Send("PATCH", location, json, body), 400, "read-only-field");
  }
  // The same tag shows that none of the three changed the record.
  EXPECT_EQ(Send("GET", location, Bearer(token)).Response.get("ETag", ""), tag);
}

TEST_F(E2EV2Test, XMLAndCSVAreWellFormedAndDeclared) {
  const std::string token = Token();
  HttpReply xml = Send("GET", "/v2/customers?fields=Cust%20Sid,Last%20Name&limit=2",
                       Bearer(token, {{"Accept", "application/xml"}}));
  ASSERT_EQ(xml.Status, 200) << xml.Body;
  EXPECT_EQ(xml.Response.getContentType(), "application/xml");
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(xml.Body.c_str())) << xml.Body;
  size_t records = 0;
  // Each child of the root is one Customer with one attribute child per field asked for: two.
  for (pugi::xml_node record : document.first_child().children()) {
    ++records;
    EXPECT_STREQ(record.name(), "Customer");
    EXPECT_EQ(std::distance(record.children("attribute").begin(), record.children("attribute").end()), 2);
  }
  EXPECT_EQ(records, 2u);
  // The XML root carries the next link as an attribute.
  EXPECT_FALSE(std::string(document.first_child().attribute("next").value()).empty());

  HttpReply csv = Send("GET", "/v2/customers?fields=Cust%20Sid,Last%20Name&limit=2",
                       Bearer(token, {{"Accept", "text/csv"}}));
  ASSERT_EQ(csv.Status, 200) << csv.Body;
  EXPECT_EQ(csv.Response.getContentType(), "text/csv");
  EXPECT_EQ(csv.Body.rfind("Cust Sid,Last Name\r\n", 0), 0u) << csv.Body;
  // Three newlines: the header line and the two records.
  EXPECT_EQ(std::count(csv.Body.begin(), csv.Body.end(), '\n'), 3) << csv.Body;

  // A record written in CSV and in XML reads back in JSON.
  HttpReply fromCSV = Send("POST", "/v2/customers", Bearer(token, {{"Content-Type", "text/csv"}}),
                           "First Name,Last Name\r\n\"Grace, M.\",Hopper\r\n");
  ASSERT_EQ(fromCSV.Status, 201) << fromCSV.Body;
  EXPECT_EQ(ParseObject(fromCSV.Body)->getValue<std::string>("First Name"), "Grace, M.");
  HttpReply fromXML = Send("POST", "/v2/customers", Bearer(token, {{"Content-Type", "application/xml"}}),
                           "<Customer><attribute name=\"Last Name\">Turing</attribute></Customer>");
  ASSERT_EQ(fromXML.Status, 201) << fromXML.Body;
  EXPECT_EQ(ParseObject(fromXML.Body)->getValue<std::string>("Last Name"), "Turing");
}

TEST_F(E2EV2Test, InventoryReadsByPath) {
  const std::string token = Token();
  // One item is read first to learn an Item Sid that exists, then it is read by its path.
  HttpReply items = Send("GET", "/v2/inventory?fields=Item%20Sid,Description1&limit=1", Bearer(token));
  ASSERT_EQ(items.Status, 200) << items.Body;
  Array::Ptr data = ParseObject(items.Body)->getArray("data");
  ASSERT_EQ(data->size(), 1u);
  const std::string sid = data->getObject(0)->getValue<std::string>("Item Sid");
  HttpReply one = Send("GET", "/v2/inventory/" + sid, Bearer(token));
  ASSERT_EQ(one.Status, 200) << one.Body;
  EXPECT_EQ(ParseObject(one.Body)->getValue<std::string>("Item Sid"), sid);
}

TEST_F(E2EV2Test, AHeldInvoiceIsBuiltByPathFinalisedAndThenRefusesEveryChange) {
  const std::string token = Token();
  const Headers json = Bearer(token, {{"Content-Type", "application/json"}});
  // Customer 3 is David Baker.
  HttpReply created = Send("POST", "/v2/invoices", json, "{\"Bill To Cust SID\":\"10000003\",\"Comment2\":\"by the door\"}");
  // The billed customer's name is filled in from the store.
  ASSERT_EQ(created.Status, 201) << created.Body;
  const std::string invoice = created.Response.get("Location", "");
  ASSERT_EQ(invoice.rfind("/v2/invoices/", 0), 0u) << invoice;
  EXPECT_EQ(ParseObject(created.Body)->getValue<std::string>("BTC Last Name"), "Baker");
  // "Held" is the document's own: no body sets it.
  ExpectProblem(Send("PATCH", invoice, json, "{\"Held\":\"0\"}"), 400, "read-only-field");

  HttpReply item = Send("POST", invoice + "/items", json, "{\"Lookup ALU\":\"ALU-0002\",\"Qty\":2,\"Price\":12.5}");
  ASSERT_EQ(item.Status, 201) << item.Body;
  const std::string line = item.Response.get("Location", "");
  EXPECT_EQ(line, invoice + "/items/1");
  EXPECT_EQ(Send("POST", invoice + "/items", json, "{\"Lookup ALU\":\"ALU-0003\",\"Qty\":1}").Status, 201);
  HttpReply changed = Send("PATCH", line, json, "{\"Qty\":3}");
  ASSERT_EQ(changed.Status, 200) << changed.Body;
  EXPECT_EQ(ParseObject(changed.Body)->getValue<int>("Qty"), 3);
  EXPECT_EQ(Send("DELETE", invoice + "/items/2", Bearer(token)).Status, 204);
  HttpReply tender = Send("POST", invoice + "/tenders", json, "{\"AMT\":37.5}");
  ASSERT_EQ(tender.Status, 201) << tender.Body;
  EXPECT_EQ(Send("PATCH", invoice, json, "{\"Comment1\":\"gift\"}").Status, 200);

  HttpReply finalised = Send("POST", invoice + "/finalise", Bearer(token));
  // Finalising answers 201 with the stored document's path; the rest of the test uses that path.
  ASSERT_EQ(finalised.Status, 201) << finalised.Body;
  const std::string stored = finalised.Response.get("Location", "");
  ASSERT_EQ(stored.rfind("/v2/invoices/", 0), 0u) << stored;
  Object::Ptr document = ParseObject(finalised.Body);
  EXPECT_EQ(document->getValue<std::string>("Comment1"), "gift");
  EXPECT_EQ(document->getValue<std::string>("Comment2"), "by the door");
  HttpReply items = Send("GET", stored + "/items?fields=Item_Pos,Lookup%20ALU,Qty,Price", Bearer(token));
  ASSERT_EQ(items.Status, 200) << items.Body;
  Array::Ptr rows = ParseObject(items.Body)->getArray("data");
  ASSERT_EQ(rows->size(), 1u) << items.Body;
  EXPECT_EQ(rows->getObject(0)->getValue<std::string>("Lookup ALU"), "ALU-0002");
  EXPECT_EQ(rows->getObject(0)->getValue<int>("Qty"), 3);
  EXPECT_EQ(rows->getObject(0)->getValue<double>("Price"), 12.5);
  HttpReply tenders = Send("GET", stored + "/tenders", Bearer(token));
  ASSERT_EQ(tenders.Status, 200) << tenders.Body;
  ASSERT_EQ(ParseObject(tenders.Body)->getArray("data")->size(), 1u) << tenders.Body;

  // A stored document answers 409 to any change, and keeps what it holds.
  const struct {
    const char* Method;
    std::string Path;
    const char* Body;
  } changes[] = {
      {"PATCH", stored, "{\"Comment2\":\"x\"}"},
      {"PUT", stored, "{\"Comment2\":\"x\"}"},
      {"DELETE", stored, ""},
      {"POST", stored + "/finalise", ""},
      {"POST", stored + "/items", "{\"Lookup ALU\":\"ALU-0002\",\"Qty\":1}"},
      {"PATCH", stored + "/items/1", "{\"Qty\":9}"},
      {"DELETE", stored + "/items/1", ""},
  };
  // Every change of the stored document or its lines, even a second finalise, is answered 409.
  for (const auto& change : changes) {
    SCOPED_TRACE(std::string(change.Method) + " " + change.Path);
    ExpectProblem(Send(change.Method, change.Path, json, change.Body), 409, "conflict");
  }
  EXPECT_EQ(ParseObject(Send("GET", stored + "/items/1", Bearer(token)).Body)->getValue<int>("Qty"), 3);

  // The lines of a document that does not exist.
  ExpectProblem(Send("GET", "/v2/invoices/999999/items", Bearer(token)), 404, "not-found");
  ExpectProblem(Send("POST", "/v2/invoices/999999/tenders", json, "{\"AMT\":1}"), 404, "not-found");
  ExpectProblem(Send("POST", "/v2/invoices/999999/finalise", Bearer(token)), 404, "not-found");
}

TEST_F(E2EV2Test, AHeldSalesOrderTakesItemsAndIsStored) {
  const std::string token = Token();
  const Headers json = Bearer(token, {{"Content-Type", "application/json"}});
  HttpReply created = Send("POST", "/v2/salesorders", json, "{\"Cust Sid\":\"10000003\",\"Note\":\"call first\"}");
  ASSERT_EQ(created.Status, 201) << created.Body;
  const std::string order = created.Response.get("Location", "");
  // Lines of a sales order are added by path, like an invoice's.
  HttpReply item = Send("POST", order + "/items", json, "{\"Item SID\":\"20000002\",\"Qty\":2}");
  ASSERT_EQ(item.Status, 201) << item.Body;
  HttpReply items = Send("GET", order + "/items?fields=Pos,Qty", Bearer(token));
  ASSERT_EQ(items.Status, 200) << items.Body;
  EXPECT_EQ(ParseObject(items.Body)->getArray("data")->size(), 1u) << items.Body;
  HttpReply finalised = Send("POST", order + "/finalise", Bearer(token));
  ASSERT_EQ(finalised.Status, 201) << finalised.Body;
  const std::string stored = finalised.Response.get("Location", "");
  EXPECT_EQ(ParseObject(finalised.Body)->getValue<std::string>("Note"), "call first");
  // Once stored, the order refuses both a change and a new line with 409.
  ExpectProblem(Send("PATCH", stored, json, "{\"Note\":\"x\"}"), 409, "conflict");
  ExpectProblem(Send("POST", stored + "/items", json, "{\"Item SID\":\"20000002\",\"Qty\":1}"), 409, "conflict");
}

TEST_F(E2EV2Test, TheDescriptionIsServedWithoutALogIn) {
  // No token is sent: the description needs no log-in.
  HttpReply reply = Send("GET", "/v2/openapi.json");
  ASSERT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Response.getContentType(), "application/json");
  Object::Ptr document = ParseObject(reply.Body);
  EXPECT_EQ(document->getValue<std::string>("openapi"), "3.1.0");
  EXPECT_TRUE(document->getObject("paths")->has("/v2/customers/{sid}"));
  // The first API's description is still its own.
  HttpReply v1 = Send("GET", "/v1/openapi.json");
  // /v1 still serves its own description, of an older OpenAPI version.
  EXPECT_EQ(ParseObject(v1.Body)->getValue<std::string>("openapi"), "3.0.3");
}

}  // namespace
}  // namespace tarvex::server::testing

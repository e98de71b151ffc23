// The REST API of the real TarvexV8 program, over real HTTP.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Shares one running server among every test of the suite; each request opens its own loopback
// client on the REST port, so no connection state carries over between calls.
class E2ERestTest : public ::testing::Test {
 protected:
  // Runs once before the first test, so tokens, logins and stored records persist from test to
  // test within the suite.
  static void SetUpTestSuite() {
    Server = new E2EServer();
    Server->Start();
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  // Headers and body are optional, so a bare call sends a request with neither a token nor an
  // Accept header.
  static HttpReply Send(const std::string& AMethod, const std::string& AUri, const Headers& AHeaders = {},
                        const std::string& ABody = "") {
    LoopbackClient client(Server->RESTPort());
    return client.Send(AMethod, AUri, ABody, AHeaders);
  }

  // Sends the three log-in headers that a valid log-in needs; passing another password gives the
  // failing variant.
  static HttpReply Login(const std::string& APassword = E2EServer::kPassword) {
    return Send("POST", "/v1/rest/auth",
                {{"tvx-auth-username", E2EServer::kUser},
                 {"tvx-auth-password", APassword},
                 {"tvx-auth-workstation", "1"}});
  }

  // Returns an empty string if the log-in fails, and the EXPECT records the failure without
  // stopping the calling test.
  static std::string Token() {
    HttpReply reply = Login();
    EXPECT_EQ(reply.Status, 200);
    return reply.Response.get("tvx-auth-token", "");
  }

  static inline E2EServer* Server = nullptr;
};

TEST_F(E2ERestTest, EveryAnswerCarriesTheFixedHeadersAndOtherMethodsAre405) {
  const std::vector<std::pair<std::string, std::string>> fixed = {
      {"Server", "TARVEX"},
      {"X-Powered-By", "Retail Pro 8"},
      {"Accept", "application/xml,application/json,application/csv"},
      {"Accept-Charset", "utf-8, iso-8859-1, iso-8859-5, unicode-1-1;q=0.8"},
      {"Allow", "DELETE,GET,POST,PUT"},
      {"Cache-Control", "no-transform"},
  };
  // The lower-case "get" shows that methods are compared case-sensitively, so it answers 405 as
  // HEAD and OPTIONS do.
  for (const std::string method : {"HEAD", "OPTIONS", "get"}) {
    SCOPED_TRACE(method);
    HttpReply reply = Send(method, "/v1/rest/customer");
    EXPECT_EQ(reply.Status, 405);
    // An answer to HEAD carries no body, so only the other two methods have their text checked.
    if (method != "HEAD") {
      EXPECT_EQ(reply.Body, "Method not allowed");
    }
    // The "<absent>" default makes a missing header fail with a readable value rather than an
    // empty string.
    for (const auto& [name, value] : fixed) EXPECT_EQ(reply.Response.get(name, "<absent>"), value) << name;
  }
  // A 401 for a missing token carries the same fixed headers, so they are added whatever the
  // outcome.
  HttpReply unauthenticated = Send("GET", "/v1/rest/customer");
  for (const auto& [name, value] : fixed) EXPECT_EQ(unauthenticated.Response.get(name, "<absent>"), value);
}

TEST_F(E2ERestTest, LoginAnswers) {
  HttpReply ok = Login();
  EXPECT_EQ(ok.Status, 200);
  EXPECT_FALSE(ok.Response.get("tvx-auth-token", "").empty());
  EXPECT_EQ(ok.Body, "");

  // A known user with the wrong password is told apart from a malformed log-in by status 401 and
  // its own text.
  HttpReply wrong = Login("not-the-password");
  EXPECT_EQ(wrong.Status, 401);
  EXPECT_EQ(wrong.Body, "Authentication failed (bad password)");

  struct Case {
    const char* Name;
    Headers Sent;
  };
  // Each case is malformed rather than wrong: a token sent along with a log-in, no workstation
  // header, or an empty user name. All three answer 400 "Invalid request".
  const Case invalid[] = {
      {"token sent along",
       {{"tvx-auth-username", "quintole"},
        {"tvx-auth-password", "quintole"},
        {"tvx-auth-workstation", "1"},
        {"tvx-auth-token", "ABC"}}},
      {"no workstation", {{"tvx-auth-username", "quintole"}, {"tvx-auth-password", "quintole"}}},
      {"empty user", {{"tvx-auth-username", ""}, {"tvx-auth-password", "x"}, {"tvx-auth-workstation", "1"}}},
  };
  for (const Case& c : invalid) {
    HttpReply reply = Send("POST", "/v1/rest/auth", c.Sent);
    EXPECT_EQ(reply.Status, 400) << c.Name;
    EXPECT_EQ(reply.Body, "Invalid request") << c.Name;
  }
  // The resource name "auth" is compared exactly, and so is the path of a log-in.
  for (const char* path : {"/v1/rest/AUTH", "/x/y/auth", "/v1/rest/x/auth", "/v1/rest/x%2Fauth"}) {
    // None of these paths is the log-in resource, so the request is treated as any other resource
    // without a token: 401 "Not authenticated" and no token issued.
    HttpReply other = Send(
        "POST", path,
        {{"tvx-auth-username", "quintole"}, {"tvx-auth-password", "quintole"}, {"tvx-auth-workstation", "1"}});
    EXPECT_EQ(other.Status, 401) << path;
    EXPECT_EQ(other.Body, "Not authenticated") << path;
    EXPECT_EQ(other.Response.get("tvx-auth-token", ""), "") << path;
  }
}

TEST_F(E2ERestTest, TokenChecksLogoutAndUnknownResources) {
  HttpReply none = Send("GET", "/v1/rest/customer");
  EXPECT_EQ(none.Status, 401);
  EXPECT_EQ(none.Body, "Not authenticated");
  // A token of the right shape that was never issued is refused with a different text from a
  // missing one.
  HttpReply unknown = Send("GET", "/v1/rest/customer", {{"tvx-auth-token", "0123456789ABCDEF"}});
  EXPECT_EQ(unknown.Status, 401);
  EXPECT_EQ(unknown.Body, "Invalid auth token");

  const std::string token = Token();
  // A resource is only ever at /v1/rest/<resource>: the path names it whole, not by its last segment.
  for (const std::string uri :
       {"/v1/rest/nosuchthing", "/customer", "/v1/rest/customer/", "/x/y/customer?limit=1",
        "/v1/rest/inventory/customer", "/v1/rest/inventory/../customer", "/v1/rest/inventory%2fcustomer",
        "/v1/rest/inventory%2Fcustomer", "/v1/REST/customer", "/V1/rest/customer", "/v1/rest//customer",
        "/v1/rest/customer/x"}) {
    // Every URI in the list differs from /v1/rest/customer by case, an extra or missing segment, a
    // trailing slash, an encoded slash or a dot segment, and each answers 404.
    HttpReply reply = Send("GET", uri, {{"tvx-auth-token", token}, {"Accept", "application/xml"}});
    EXPECT_EQ(reply.Status, 404) << uri;
    EXPECT_EQ(reply.Body, "Resource not found") << uri;
  }
  // The query string is not part of the resource name, so the exact path with "?limit=1" is found.
  HttpReply exact = Send("GET", "/v1/rest/customer?limit=1", {{"tvx-auth-token", token}, {"Accept", "application/xml"}});
  EXPECT_EQ(exact.Status, 200);

  // DELETE on the auth resource ends the session; the same token is then refused exactly as an
  // unissued one.
  HttpReply logout = Send("DELETE", "/v1/rest/auth", {{"tvx-auth-token", token}});
  EXPECT_EQ(logout.Status, 200);
  EXPECT_EQ(logout.Body, "");
  HttpReply after = Send("GET", "/v1/rest/customer", {{"tvx-auth-token", token}});
  EXPECT_EQ(after.Status, 401);
  EXPECT_EQ(after.Body, "Invalid auth token");
}

TEST_F(E2ERestTest, CustomersInEachRepresentation) {
  const std::string token = Token();
  struct Case {
    const char* Accept;
    const char* Opening;
    const char* Closing;
  };
  // Each case gives the prefix and suffix the body must have in that representation. CSV has
  // nothing to close, so its Closing is empty.
  const Case cases[] = {
      {"application/xml", "<Customers><Customer>", "</Customer></Customers>"},
      {"application/json", "Customer:[{", "}]"},
      {"application/csv", "\"Cust Sid\",\"Last Name\"\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Accept);
    // Column names and the filter value use %20 for their spaces; the filter selects one demo
    // customer by its SID.
    HttpReply reply =
        Send("GET", "/v1/rest/customer?cols=Cust%20Sid,Last%20Name&filters=Cust%20Sid,EQ,10000004",
             {{"tvx-auth-token", token}, {"Accept", c.Accept}});
    EXPECT_EQ(reply.Status, 200);
    // rfind(prefix, 0) returns 0 only when the body starts with the prefix.
    EXPECT_EQ(reply.Body.rfind(c.Opening, 0), 0u) << reply.Body;
    EXPECT_NE(reply.Body.find("10000004"), std::string::npos) << reply.Body;
    // The body ends in the two CRs every answer of a business object carries.
    ASSERT_GE(reply.Body.size(), 2u);
    EXPECT_EQ(reply.Body.substr(reply.Body.size() - 2), "\r\r");
    // Strips the two trailing CRs before checking the closing text. With the empty CSV Closing,
    // substr(size()) yields "", so that check always passes.
    const std::string body = reply.Body.substr(0, reply.Body.size() - 2);
    EXPECT_EQ(body.substr(body.size() - std::string(c.Closing).size()), c.Closing) << reply.Body;
  }
}

TEST_F(E2ERestTest, PostPutAndDeleteOfCustomers) {
  const std::string token = Token();
  const Headers xml = {{"tvx-auth-token", token}, {"Accept", "application/xml"}};
  const std::string two =
      "<Customers><Customer><ATT id=\"First Name\">Ada</ATT><ATT id=\"Last Name\">Byron</ATT></Customer>"
      "<Customer><ATT id=\"First Name\">Alan</ATT><ATT id=\"Last Name\">Turing</ATT></Customer></Customers>";
  // Two records in one POST body; the answer gives a result for each.
  HttpReply created = Send("POST", "/v1/rest/customer", xml, two);
  ASSERT_EQ(created.Status, 200) << created.Body;
  // One Customers element around the two records' results.
  EXPECT_EQ(created.Body.rfind("<Customers>", 0), 0u) << created.Body;
  EXPECT_EQ(created.Body.substr(created.Body.size() - 12), "</Customers>");
  // Counts occurrences of "<Customer>", restarting one character past each hit; "<Customers>" does
  // not match because its sixth character differs.
  size_t records = 0;
  for (size_t at = created.Body.find("<Customer>"); at != std::string::npos;
       at = created.Body.find("<Customer>", at + 1))
    ++records;
  EXPECT_EQ(records, 2u) << created.Body;

  // The second record's id, from its result.
  const size_t idStart = created.Body.rfind("'Cust Sid'>") + 11;
  // The id runs up to the next '<', the closing tag of that value.
  const std::string sid = created.Body.substr(idStart, created.Body.find('<', idStart) - idStart);
  ASSERT_FALSE(sid.empty()) << created.Body;
  HttpReply found =
      Send("GET", "/v1/rest/customer?cols=Cust%20Sid,Last%20Name&filters=Cust%20Sid,EQ," + sid, xml);
  ASSERT_EQ(found.Status, 200);
  EXPECT_NE(found.Body.find("Turing"), std::string::npos) << found.Body;

  const std::string json = "{\"Customers\":[{\"Last Name\":\"Hopper\"}]}";
  // The update body is JSON while the filter picks the record by the SID read from the XML result,
  // so one record is changed in another representation.
  HttpReply updated = Send("PUT", "/v1/rest/customer?filters=Cust%20Sid,EQ," + sid,
                           {{"tvx-auth-token", token}, {"Accept", "application/json"}}, json);
  EXPECT_EQ(updated.Status, 200) << updated.Body;
  EXPECT_EQ(updated.Body.rfind("{\"Customers\":[", 0), 0u) << updated.Body;
  EXPECT_EQ(updated.Body.substr(updated.Body.size() - 2), "]}");

  HttpReply renamed = Send("GET", "/v1/rest/customer?cols=Last%20Name&filters=Cust%20Sid,EQ," + sid, xml);
  EXPECT_NE(renamed.Body.find("Hopper"), std::string::npos) << renamed.Body;

  // After the delete the same filter finds no record, so the name no longer appears.
  HttpReply deleted = Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + sid, xml);
  EXPECT_EQ(deleted.Status, 200) << deleted.Body;
  HttpReply gone = Send("GET", "/v1/rest/customer?cols=Last%20Name&filters=Cust%20Sid,EQ," + sid, xml);
  EXPECT_EQ(gone.Body.find("Hopper"), std::string::npos) << gone.Body;

  // CSV: a header line of names, then one line per record; no collection around the results.
  HttpReply csv = Send("POST", "/v1/rest/customer", {{"tvx-auth-token", token}, {"Accept", "application/csv"}},
                       "\"First Name\",\"Last Name\"\r\nGrace,Kelly\r\n");
  EXPECT_EQ(csv.Status, 200) << csv.Body;
  EXPECT_EQ(csv.Body.find("Customers"), std::string::npos) << csv.Body;

  // A body in a representation without a reader cannot be read: 400 saying so, nothing stored.
  HttpReply html =
      Send("POST", "/v1/rest/customer", {{"tvx-auth-token", token}, {"Accept", "text/html"}}, two);
  EXPECT_EQ(html.Status, 400);
  EXPECT_NE(html.Body.find("the Accept header names no representation to read the body in"), std::string::npos)
      << html.Body;
}

// Reads the SID of one item, then filters both quantities and prices by it; each answer must
// contain that SID.
TEST_F(E2ERestTest, QuantitiesAndPricesWithTheirFilter) {
  const std::string token = Token();
  const Headers xml = {{"tvx-auth-token", token}, {"Accept", "application/xml"}};
  HttpReply items = Send("GET", "/v1/rest/inventory?cols=Item%20Sid&limit=1", xml);
  ASSERT_EQ(items.Status, 200) << items.Body;
  // Takes the text after the first `">`, relying on it closing the opening tag of the first column
  // value, and reads up to the next '<'.
  const size_t idStart = items.Body.find("\">") + 2;
  const std::string sid = items.Body.substr(idStart, items.Body.find('<', idStart) - idStart);
  ASSERT_FALSE(sid.empty()) << items.Body;
  for (const std::string resource : {"quantities", "prices"}) {
    SCOPED_TRACE(resource);
    HttpReply reply =
        Send("GET", "/v1/rest/" + resource + "?cols=Item%20Sid&filters=Item%20Sid,EQ," + sid, xml);
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    EXPECT_NE(reply.Body.find(sid), std::string::npos) << reply.Body;
  }
}

// A filter the lines of a document cannot apply answered every line of the
// month's first invoice, as if it had chosen them.
TEST_F(E2ERestTest, AFilterTheLinesCannotApplyIsRefusedNotPassedOver) {
  const Headers xml = {{"tvx-auth-token", Token()}, {"Accept", "application/xml"}};
  HttpReply invoices = Send("GET", "/v1/rest/invoice?cols=Invoice%20SID&limit=2", xml);
  ASSERT_EQ(invoices.Status, 200) << invoices.Body;
  std::vector<std::string> sids;
  // Each `">` ends the opening tag of one invoice SID; the value runs from two characters past it
  // to the next '<'. The search restarts two characters on.
  for (size_t at = invoices.Body.find("\">"); at != std::string::npos; at = invoices.Body.find("\">", at + 2))
    sids.push_back(invoices.Body.substr(at + 2, invoices.Body.find('<', at) - at - 2));
  ASSERT_EQ(sids.size(), 2u) << invoices.Body;
  const std::string second = sids[1];
  // Invc_Sid is a filter the invoice lines cannot apply, so the request must fail with 400 instead
  // of answering every line unfiltered.
  const HttpReply passedOver = Send("GET", "/v1/rest/invoiceitem?cols=Invc_Sid&filters=Invc_Sid,EQ," + second, xml);
  EXPECT_EQ(passedOver.Status, 400) << passedOver.Body;
  EXPECT_NE(passedOver.Body.find("the filter on \"Invc_Sid\" cannot be applied to InvoiceItems"), std::string::npos)
      << passedOver.Body;
  // Filtering on "Invoice SID" does apply: the lines of the second invoice are answered and none
  // of the first invoice's.
  const HttpReply chosen = Send("GET", "/v1/rest/invoiceitem?cols=Invc_Sid&filters=Invoice%20SID,EQ," + second, xml);
  ASSERT_EQ(chosen.Status, 200) << chosen.Body;
  EXPECT_NE(chosen.Body.find(">" + second + "<"), std::string::npos) << chosen.Body;
  EXPECT_EQ(chosen.Body.find(">" + sids[0] + "<"), std::string::npos) << chosen.Body;
}

}  // namespace
}  // namespace tarvex::server::testing

// Bad input at the REST socket of the real TarvexV8 program: each is answered
// 400 with a message that names what was wrong, and nothing is stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_rest_fixture.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

using namespace std::string_literals;

// Sends requests to the running program over loopback with the fixture's session token. SendAs
// lets each case choose its own method, Accept header and body.
class E2EBadInputTest : public E2ERESTFixture {
 protected:
  HttpReply SendAs(const std::string& AMethod, const std::string& AUri, const std::string& AAccept,
                   const std::string& ABody) {
    // Every case carries the token header, so its 400 comes from the input under test and not from
    // a missing login.
    return FClient->Send(AMethod, AUri, ABody, {{"tvx-auth-token", FToken}, {"Accept", AAccept}});
  }
  // The customers of one last name: what a refused create would have stored.
  size_t CustomersNamed(const std::string& ALastName) {
    // Lists the Last Name column of customers filtered on that exact name and counts the values.
    // Zero after the body tests shows that no refused request stored a record.
    return Values(Send("GET", "/v1/rest/customer?cols=Last%20Name&filters=Last%20Name,EQ," + ALastName),
                  "Last Name")
        .size();
  }
};

// One bad request, together with the text its 400 answer must contain.
struct TBadRequest {
  const char* Case;
  const char* Method;
  std::string Uri;
  const char* Accept;
  std::string Body;
  // A text the answer must hold: it names what was wrong.
  const char* Named;
};

TEST_F(E2EBadInputTest, BadQueriesPathsAndFiltersAre400NamingTheFault) {
  // The cases cover filters naming unknown columns, one of them in a DELETE, and filters with no
  // operator, no column, an empty item or an unclosed quote. Others put NUL or a broken escape in
  // the path or query, or a query value that is not UTF-8. Filter numbers count from 1, so in
  // "Cust Sid,EQ,1;;;" the first empty item after a semicolon is filter 2.
  const std::vector<TBadRequest> cases = {
      {"unknown filter column", "GET", "/v1/rest/customer?filters=NoSuchCol,EQ,1", "application/xml", "",
       "the filter column \"NoSuchCol\" is not a column of the resource"},
      {"unknown filter column of a write", "DELETE",
       "/v1/rest/customer?filters=Cust%20Sid,EQ,1;NoSuchCol,EQ,1", "application/xml", "",
       "the filter column \"NoSuchCol\" is not a column of the resource"},
      {"filter column holding NUL", "GET", "/v1/rest/customer?filters=Cust%00Sid,EQ,1", "application/xml", "",
       "the query parameter filters holds the control character 0x00"},
      {"filter without operator", "GET", "/v1/rest/customer?filters=Cust%20Sid", "application/xml", "",
       "the filter \"Cust Sid\" names no operator"},
      {"empty filter items", "GET", "/v1/rest/customer?filters=Cust%20Sid,EQ,1;;;", "application/xml", "",
       "filter 2 of \"Cust Sid,EQ,1;;;\" is empty"},
      {"filter without a column", "GET", "/v1/rest/customer?filters=,EQ,1", "application/xml", "",
       "names no column"},
      {"filter with an open quote", "GET", "/v1/rest/customer?filters=%22Cust%20Sid,EQ,1", "application/xml",
       "", "double quote that is not closed"},
      {"path holding NUL", "GET", "/v1/rest/customer%00", "application/xml", "",
       "the path holds the control character 0x00"},
      {"broken escape in the path", "GET", "/v1/rest/cust%zzomer", "application/xml", "",
       "the path holds a broken percent escape (\"%zz\")"},
      {"query that is no UTF-8", "GET", "/v1/rest/customer?cols=%c3%28", "application/xml", "",
       "the query parameter cols is not UTF-8"},
      {"broken escape in the query", "GET", "/v1/rest/customer?limit=%4", "application/xml", "",
       "the query parameter limit holds a broken percent escape"},
  };
  for (const TBadRequest& c : cases) {
    SCOPED_TRACE(c.Case);
    const HttpReply reply = SendAs(c.Method, c.Uri, c.Accept, c.Body);
    // Every case must be 400, and the body must hold the case's text, so a generic refusal fails
    // the test.
    EXPECT_EQ(reply.Status, 400) << reply.Body;
    EXPECT_NE(reply.Body.find(c.Named), std::string::npos) << reply.Body;
  }
  // The same requests done right are served.
  EXPECT_EQ(Send("GET", "/v1/rest/customer?cols=Cust%20Sid&filters=Cust%20Sid,EQ,1").Status, 200);
  EXPECT_EQ(Send("GET", "/v1/rest/customer?cols=Last%20Name&filters=Last%20Name,EQ,Mu%C3%B1oz").Status, 200);
}

TEST_F(E2EBadInputTest, EmptyOrUnreadableBodiesAre400AndStoreNothing) {
  const std::string uri = "/v1/rest/customer";
  const std::vector<TBadRequest> cases = {
      {"body of no named representation", "POST", uri, "*/*",
       "<Customers><Customer><ATT0 id=\"Last Name\">Quote</ATT0></Customer></Customers>",
       "the Accept header names no representation to read the body in; the representations read are "
       "application/xml, application/json, application/csv"},
      {"body of an unread representation", "PUT", uri + "?filters=Cust%20Sid,EQ,1", "text/plain",
       "<Customers><Customer><ATT0 id=\"Last Name\">Quote</ATT0></Customer></Customers>",
       "the Accept header names no representation to read the body in"},
      {"empty XML body", "POST", uri, "application/xml", "", "the body is empty"},
      {"blank JSON body", "POST", uri, "application/json", " \r\n", "the body is empty"},
      {"empty CSV body", "POST", uri, "application/csv", "", "the body is empty"},
      {"XML root alone", "POST", uri, "application/xml", "<Customers></Customers>",
       "the body holds no record"},
      {"JSON without records", "POST", uri, "application/json", "{\"Tabs\":[]}", "the body holds no record"},
      {"CSV header only", "POST", uri, "application/csv", "\"Last Name\"\r\n", "the body holds no record"},
      {"CSV with an unbalanced quote", "POST", uri, "application/csv",
       "\"Last Name\",\"First Name\"\r\n\"Quote,Ann\r\n",
       "the body cannot be read as CSV (The quote at position 26 opens a CSV field that is never closed)"},
      {"XML cut short", "POST", uri, "application/xml", "<Customers><Customer><ATT0 id=\"Last Name\">Quote",
       "the body cannot be read as XML"},
      {"JSON that is no object", "POST", uri, "application/json", "[1,2]", "the body cannot be read as JSON"},
      {"raw NUL in an XML value", "POST", uri, "application/xml",
       "<Customers><Customer><ATT0 id=\"Last Name\">Quo\0te</ATT0></Customer></Customers>"s,
       "the value of \"Last Name\" in record 1 holds a character that XML does not allow (0x00 at position "
       "3)"},
      {"JSON \\u0000 in a value", "POST", uri, "application/json",
       "{\"Tabs\":[{\"Last Name\":\"Quote\\u0000\"}]}",
       "the value of \"Last Name\" in record 1 holds a character that XML does not allow (0x00 at position "
       "5)"},
      {"control character in a CSV value", "POST", uri, "application/csv", "\"Last Name\"\r\nQuo\x01te\r\n",
       "the value of \"Last Name\" in record 1 holds a character that XML does not allow (0x01 at position "
       "3)"},
      {"NUL in a PUT value", "PUT", uri + "?filters=Cust%20Sid,EQ,1", "application/xml",
       "<Customers><Customer><ATT0 id=\"First Name\">A\0</ATT0></Customer></Customers>"s,
       "the value of \"First Name\" in record 1 holds a character that XML does not allow (0x00 at position "
       "1)"},
  };
  // Each create case uses the last name Quote, so a single count afterwards covers them all.
  for (const TBadRequest& c : cases) {
    SCOPED_TRACE(c.Case);
    const HttpReply reply = SendAs(c.Method, c.Uri, c.Accept, c.Body);
    EXPECT_EQ(reply.Status, 400) << reply.Body;
    EXPECT_NE(reply.Body.find(c.Named), std::string::npos) << reply.Body;
  }
  // No customer named Quote exists after all the refused POST and PUT requests.
  EXPECT_EQ(CustomersNamed("Quote"), 0u);
}

}  // namespace
}  // namespace tarvex::server::testing

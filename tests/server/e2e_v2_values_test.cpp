// What the second REST API takes and gives as values, on the real TarvexV8 program over real
// HTTP: every write is read back, and a refused one leaves nothing behind.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_server.h"
#include "support/e2e_v2_fixture.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// The zone the suite's server runs in, given as a rule so that no zone file of
// the machine is read: Central European time, +01:00 in winter, +02:00 in summer.
constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Parses the whole reply body as one JSON object; single records, pages and login answers all go
// through here, since a page is itself an object holding "data".
Object::Ptr JSONObject(const HttpReply& AReply) {
  return ParseObject(AReply.Body);
}

// A page's rows are the "data" array of its body's object; callers reach this only for replies
// that are pages.
Array::Ptr Rows(const HttpReply& AReply) {
  return JSONObject(AReply)->getArray("data");
}

// Percent-encodes a filter for a query string: letters, digits and the separators , - . : _ pass
// unchanged, and every other byte becomes %XX in upper-case hex. Each byte of a multi-byte UTF-8
// character is encoded on its own. For example, "Last Name,EQ,X" becomes "Last%20Name,EQ,X" and
// "+01:00" becomes "%2B01:00", so the plus of an offset is not read back as a space.
std::string Encoded(std::string AText) {
  std::string out;
  for (const char c : AText) {
    // isalnum takes an unsigned char value; bytes of 0x80 and above would be negative as a signed
    // char.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == ',' || c == '-' || c == '.' || c == ':' || c == '_') {
      out += c;
    } else {
      // Four bytes hold '%', two hex digits and the terminator.
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      out += escape;
    }
  }
  return out;
}

// A GET of /v1 in a session of its own, to see what the store keeps.
HttpReply V1Read(uint16_t APort, const std::string& AUri) {
  // Logs in through the /v1 auth resource, which takes its credentials as headers rather than a
  // body, and passes the token from the login reply's headers on to the one read.
  LoopbackClient v1(APort);
  const HttpReply login = v1.Send("POST", "/v1/rest/auth", "",
                                  {{"tvx-auth-username", E2EServer::kUser},
                                   {"tvx-auth-password", E2EServer::kPassword},
                                   {"tvx-auth-workstation", "1"}});
  return v1.Send("GET", AUri, "", {{"tvx-auth-token", login.Response.get("tvx-auth-token", "")}});
}

// A /v2 session of the demo data's user on a connection of its own.
class TV2Session {
 public:
  // Logs in with JSON credentials and keeps the body's "token" member. A failed login is recorded
  // as a non-fatal expectation, so the constructor still runs to its end.
  explicit TV2Session(uint16_t APort) : FClient(APort) {
    const HttpReply login = FClient.Send("POST", "/v2/auth",
                                         std::string("{\"username\":\"") + E2EServer::kUser + "\",\"password\":\"" +
                                             E2EServer::kPassword + "\",\"workstation\":\"1\"}",
                                         {{"Content-Type", "application/json"}});
    EXPECT_EQ(login.Status, 200) << login.Body;
    FToken = JSONObject(login)->getValue<std::string>("token");
  }
  // A request of the session; a body is JSON unless AHeaders says otherwise.
  HttpReply Send(const std::string& AMethod, const std::string& AUri, const std::string& ABody = "",
                 Headers AHeaders = {}) {
    // Each request carries the bearer token, added after any headers the caller gave.
    AHeaders.emplace_back("Authorization", "Bearer " + FToken);
    bool typed = false;
    // A caller's own Content-Type wins, so XML and CSV bodies keep their type. Only a non-empty
    // body without one is labelled JSON, and a body-less GET or DELETE carries no Content-Type at
    // all.
    for (const auto& header : AHeaders) typed = typed || header.first == "Content-Type";
    if (!ABody.empty() && !typed) AHeaders.emplace_back("Content-Type", "application/json");
    return FClient.Send(AMethod, AUri, ABody, AHeaders);
  }
  // How many customers the filter finds.
  size_t Customers(const std::string& AFilter) {
    // Asks only for Cust Sid on one page of at most 50 rows, so the count tops out at 50. The
    // tests only compare it with 0 or 1.
    const HttpReply reply = Send("GET", "/v2/customers?fields=Cust%20Sid&limit=50&filter=" + Encoded(AFilter));
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    // A failed request has already been recorded above; answering 0 keeps the rows of an error
    // body from being read.
    return reply.Status == 200 ? Rows(reply)->size() : 0;
  }

 private:
  // One connection per session; FToken is set once by the constructor and sent on every request.
  LoopbackClient FClient;
  std::string FToken;
};

class E2EV2ValuesTest : public E2EV2Fixture {
 protected:
  // One server serves the whole suite. It runs under the CET rule so that date offsets are known,
  // and it has metrics enabled for the counting test.
  static void SetUpTestSuite() {
    StartServer("", [](E2EServer& AServer) {
      AServer.SetEnvironment({{"TZ", kZone}});
      AServer.UseMetrics();
    });
  }
  // A fresh login for each test, so no test reuses another's session.
  void SetUp() override { Session = std::make_unique<TV2Session>(Server->RESTPort()); }

  HttpReply Send(const std::string& AMethod, const std::string& AUri, const std::string& ABody = "",
                 const Headers& AHeaders = {}) {
    return Session->Send(AMethod, AUri, ABody, AHeaders);
  }

  std::unique_ptr<TV2Session> Session;
};

TEST_F(E2EV2ValuesTest, AHeldOrdersDepositIsAnsweredAndAddressedByItsNumberAndARetryAddsNone) {
  const HttpReply order = Send("POST", "/v2/salesorders", R"({"Cust Sid":"10000003","Note":"deposits"})");
  ASSERT_EQ(order.Status, 201) << order.Body;
  // Deposits are a collection under the held order's own Location.
  const std::string deposits = order.Response.get("Location", "") + "/deposits";

  // Sent three times with its key: one deposit, answered alike each time.
  std::vector<HttpReply> tries;
  // The same Idempotency-Key three times must give one deposit. Each answer equals the first byte
  // for byte, including its Location ending in /1.
  for (int i = 0; i < 3; ++i)
    tries.push_back(Send("POST", deposits, R"({"Tender":0,"Tendered Amt":10})", {{"Idempotency-Key", "deposit-1"}}));
  for (const HttpReply& reply : tries) {
    EXPECT_EQ(reply.Status, 201) << reply.Body;
    EXPECT_EQ(reply.Body, tries[0].Body);
    EXPECT_EQ(reply.Response.get("Location", ""), deposits + "/1");
  }
  // A fatal check comes before tries[0]'s body is parsed.
  ASSERT_EQ(tries[0].Status, 201);
  EXPECT_EQ(JSONObject(tries[0])->getValue<int>("Invoice Number"), 1);
  EXPECT_EQ(Rows(Send("GET", deposits))->size(), 1u);

  // The next deposit takes the next number; each is read, changed and deleted by its number.
  const HttpReply second = Send("POST", deposits, R"({"Tender":0,"Tendered Amt":4})");
  ASSERT_EQ(second.Status, 201) << second.Body;
  EXPECT_EQ(second.Response.get("Location", ""), deposits + "/2");
  const HttpReply read = Send("GET", deposits + "/1");
  ASSERT_EQ(read.Status, 200) << read.Body;
  EXPECT_EQ(JSONObject(read)->getValue<double>("Tendered Amt"), 10);
  // The PATCH carries the ETag of the read just made as If-Match.
  const HttpReply changed = Send("PATCH", deposits + "/1", R"({"Tendered Amt":12.5})", {{"If-Match", read.Response.get("ETag", "")}});
  ASSERT_EQ(changed.Status, 200) << changed.Body;
  EXPECT_EQ(JSONObject(Send("GET", deposits + "/1"))->getValue<double>("Tendered Amt"), 12.5);
  EXPECT_EQ(Send("DELETE", deposits + "/2").Status, 204);
  ExpectProblem(Send("GET", deposits + "/2"), 404, "not-found");
  // Only Invoice Number is asked for, so the one remaining row is checked by its number alone.
  const Array::Ptr left = Rows(Send("GET", deposits + "?fields=Invoice%20Number"));
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->getObject(0)->getValue<int>("Invoice Number"), 1);

  // Stored, the order keeps the deposit with its number.
  const HttpReply stored = Send("POST", order.Response.get("Location", "") + "/finalise");
  ASSERT_EQ(stored.Status, 201) << stored.Body;
  const HttpReply kept = Send("GET", stored.Response.get("Location", "") + "/deposits/1");
  ASSERT_EQ(kept.Status, 200) << kept.Body;
  EXPECT_EQ(JSONObject(kept)->getValue<double>("Tendered Amt"), 12.5);
}

TEST_F(E2EV2ValuesTest, AnXMLBodyThatIsNotOneRecordOfTheResourceIsRefusedWithItsFault) {
  const std::string name = R"(<attribute name="Last Name">XmlRefused</attribute>)";
  // Each case is a body, the problem kind expected and a part of its detail. unreadable-body is
  // for text that does not read as XML or that uses a declaration or entity the reader refuses.
  // invalid-body is for well-formed XML that is not one record's shape. invalid-value is for
  // markup inside a value. null="true" is taken further down, while null="yes" is refused here.
  const struct {
    std::string Body;
    const char* Kind;
    const char* Detail;
  } refused[] = {
      {"<Customer>" + name + R"(<atribute name="Notes">x</atribute></Customer>)", "invalid-body",
       "<Customer> holds the element <atribute>"},
      {"<Customer>" + name + "</Customer><Customer>" + name + "</Customer>", "unreadable-body",
       "a second root element <Customer>"},
      {"<Customer>" + name + "</Customer>tail", "unreadable-body", "text outside the root element"},
      {"<Inventory>" + name + "</Inventory>", "invalid-body", "the root element <Inventory> is not <Customer>"},
      {"<Customers><Customer>" + name + "</Customer></Customers>", "invalid-body", "the root element <Customers>"},
      {"<Customer>" + name + R"(<attribute name="Notes"><b>x</b></attribute></Customer>)", "invalid-value",
       "the value of \"Notes\" holds the element <b>"},
      {"<Customer>" + name + R"(<attribute name="Notes">a&nbsp;b</attribute></Customer>)", "unreadable-body",
       "the value of \"Notes\" holds \"&nbsp;\""},
      {"<Customer>" + name + R"(<attribute name="Notes">a & b</attribute></Customer>)", "unreadable-body",
       "the value of \"Notes\" holds \"&\""},
      {"<!DOCTYPE Customer><Customer>" + name + "</Customer>", "unreadable-body", "a document type declaration"},
      {R"(<!DOCTYPE c [<!ENTITY x "y">]><Customer>)" + name + R"(<attribute name="Notes">&x;</attribute></Customer>)",
       "unreadable-body", "a document type declaration"},
      {"<Customer>" + name + R"(<attribute nme="Notes">x</attribute></Customer>)", "invalid-body",
       "has the XML attribute nme=\"Notes\""},
      {"<Customer>" + name + R"(<attribute name="Notes" null="yes"/></Customer>)", "invalid-body",
       "has the XML attribute null=\"yes\""},
      {"<Customer>stray" + name + "</Customer>", "invalid-body", "<Customer> holds text outside its <attribute> elements"},
      {"<Customer>" + name + name + "</Customer>", "invalid-body", "the body names \"Last Name\" twice"},
      {"<Customer>" + name + R"(<attribute name="Notes">x</Customer>)", "unreadable-body", "the body cannot be read as XML"},
  };
  // Every case uses the last name XmlRefused, so one filter after each refusal shows that it
  // stored nothing.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Body);
    ExpectProblem(Send("POST", "/v2/customers", r.Body, {{"Content-Type", "application/xml"}}), 400, r.Kind, r.Detail);
    EXPECT_EQ(Session->Customers("Last Name,EQ,XmlRefused"), 0u);
  }

  // What XML says a value is, is what is stored: comments and CDATA sections
  // inside a value, the five entities and character references.
  const struct {
    // Value is the raw XML text between the attribute tags, and Stored is the text the JSON read
    // must give back.
    const char* Value;
    const char* Stored;
  } taken[] = {
      {"ab<!-- c -->cd", "ab" "cd"},
      {"a &amp; b &lt;&#233;&#xE9;&gt; &quot;&apos;", "a & b <\xC3\xA9\xC3\xA9> \"'"},
      {"<![CDATA[<b>&nbsp;</b>]]>!", "<b>&nbsp;</b>!"},
  };
  for (const auto& t : taken) {
    SCOPED_TRACE(t.Value);
    // Each value is wrapped in a full document with an XML declaration, whitespace between
    // elements and a First Name marked null, so those parts are shown to be accepted as well.
    const HttpReply created =
        Send("POST", "/v2/customers",
             std::string("<?xml version=\"1.0\"?>\n<Customer>\n  ") + name + "\n  <attribute name=\"Notes\">" +
                 t.Value + "</attribute>\n  <attribute name=\"First Name\" null=\"true\"/>\n</Customer>\n",
             {{"Content-Type", "application/xml"}});
    ASSERT_EQ(created.Status, 201) << created.Body;
    const Object::Ptr record = JSONObject(Send("GET", created.Response.get("Location", "")));
    EXPECT_EQ(record->getValue<std::string>("Notes"), t.Stored);
    // A null attribute reads back as an empty JSON value.
    EXPECT_TRUE(record->get("First Name").isEmpty());
    // Each record is deleted so that the three cases don't add up.
    EXPECT_EQ(Send("DELETE", created.Response.get("Location", "")).Status, 204);
  }
}

TEST_F(E2EV2ValuesTest, ACharacterTheStoreCannotKeepIsRefusedInABodyAFilterAndThePath) {
  const struct {
    // Type is the Content-Type sent. The JSON cases send the same character once as an escape and
    // once as raw UTF-8.
    const char* Type;
    std::string Body;
    const char* Kind;
    const char* Detail;
  } refused[] = {
      {"application/json", R"({"Last Name":"Unkept","Notes":"a\u2603b"})", "invalid-value",
       "the value of \"Notes\" holds a character that the server cannot keep (U+2603 at position 1)"},
      {"application/json", R"({"Last Name":"Unkept","Notes":"a\ufffeb"})", "invalid-value",
       "the value of \"Notes\" holds the non-character U+FFFE (at position 1)"},
      {"application/json", "{\"Last Name\":\"Unkept\",\"Notes\":\"a\xE2\x98\x83" "b\"}", "invalid-value",
       "the value of \"Notes\" holds a character that the server cannot keep (U+2603 at position 1)"},
      {"application/xml", R"(<Customer><attribute name="Last Name">Unkept</attribute><attribute name="Notes">&#x263a;</attribute></Customer>)",
       "invalid-value", "the value of \"Notes\" holds a character that the server cannot keep (U+263A at position 0)"},
      {"text/csv", "Last Name,Notes\r\nUnkept,\xE2\x98\x83\r\n", "invalid-value", "(U+2603 at position 0)"},
      {"application/json", "{\"Last Name\":\"Unkept\",\"N\xE2\x98\x83tes\":\"x\"}", "unknown-field",
       "an attribute name of the body holds a character that the server cannot keep (U+2603 at position 1"},
      {"application/json", "{\"Last Name\":\"Unkept\xFF\"}", "unreadable-body",
       "the body is not UTF-8 (byte 0xFF at position 20)"},
      {"application/xml", "<Customer><attribute name=\"Last Name\">Unkept\xFF</attribute></Customer>", "unreadable-body",
       "the body is not UTF-8 (byte 0xFF at position 44)"},
  };
  // The positions counted differ by case. A value counts characters from 0, so the 'b' after "a"
  // would be at 1. A body that is not UTF-8 counts bytes of the whole body, so in {"Last
  // Name":"Unkept\xFF"} the bad byte follows 20 bytes. In the XML body, <Customer> (10 bytes),
  // <attribute name="Last Name"> (28) and Unkept (6) also put it at 44.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Body);
    ExpectProblem(Send("POST", "/v2/customers", r.Body, {{"Content-Type", r.Type}}), 400, r.Kind, r.Detail);
    EXPECT_EQ(Session->Customers("Last Name,EQ,Unkept"), 0u);
  }

  // Characters CP1252 has are kept, and found again by a filter.
  const HttpReply kept = Send("POST", "/v2/customers", R"({"Last Name":"Kept","Notes":"caf\u00e9 \u20ac"})");
  ASSERT_EQ(kept.Status, 201) << kept.Body;
  // The reply gives the stored text as raw UTF-8, not as the JSON escapes that were sent, so the
  // raw bytes are compared.
  EXPECT_EQ(JSONObject(Send("GET", kept.Response.get("Location", "")))->getValue<std::string>("Notes"),
            "caf\xC3\xA9 \xE2\x82\xAC");
  // A filter in the same text finds exactly that record.
  EXPECT_EQ(Session->Customers("Notes,EQ,caf\xC3\xA9 \xE2\x82\xAC"), 1u);

  // A record that holds "?" is not what a filter of another character finds.
  ASSERT_EQ(Send("POST", "/v2/customers", R"({"Last Name":"Asked","Notes":"a?b"})").Status, 201);
  const struct {
    std::string Uri;
    const char* Kind;
    const char* Detail;
  } targets[] = {
      {"/v2/customers?filter=Notes,EQ,a%E2%98%95b", "invalid-query",
       "the query parameter filter holds a character that the server cannot keep (U+2615 at position 10 of its decoded text)"},
      {"/v2/customers?filter=Notes,EQ,a%FFb", "invalid-query",
       "the query parameter filter is not UTF-8 (byte 0xFF at position 10 of its decoded text)"},
      {"/v2/customers?filter=Notes,EQ,a%01b", "invalid-query", "the query parameter filter holds the control character 0x01"},
      {"/v2/customers?fields=Notes%EF%BF%BE", "invalid-query", "the query parameter fields holds the non-character U+FFFE"},
      {"/v2/customers/a%E2%98%95b", "invalid-path",
       "the path holds a character that the server cannot keep (U+2615 at position 15 of its decoded text)"},
      {"/v2/customers/%FF", "invalid-path", "the path is not UTF-8 (byte 0xFF at position 14 of its decoded text)"},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.Uri);
    ExpectProblem(Send("GET", t.Uri), 400, t.Kind, t.Detail);
  }
}

TEST_F(E2EV2ValuesTest, ANumberBeyondItsAttributesRangeOrNotFiniteIsRefused) {
  // Cust Id and Price Level are 32-bit attributes, so the detail quotes these bounds.
  const std::string int32Range = "outside the range of the attribute (-2147483648 to 2147483647)";
  const struct {
    const char* Resource;
    const char* Type;
    std::string Body;
    const char* Kind;
    std::string Detail;
  } refused[] = {
      {"customers", "application/json", R"({"Last Name":"Ranged","Cust Id":99999999999})", "invalid-value",
       "the value of \"Cust Id\" (99999999999) is " + int32Range},
      {"customers", "application/json", R"({"Last Name":"Ranged","Cust Id":-2147483649})", "invalid-value",
       "(-2147483649) is " + int32Range},
      {"customers", "application/json", R"({"Last Name":"Ranged","Cust Id":18446744073709551615})", "invalid-value",
       "(18446744073709551615) is " + int32Range},
      {"customers", "application/json", R"({"Last Name":"Ranged","Price Level":3000000000})", "invalid-value",
       "the value of \"Price Level\" (3000000000) is " + int32Range},
      {"customers", "text/csv", "Last Name,Cust Id\r\nRanged,99999999999\r\n", "invalid-value",
       "the value of \"Cust Id\" (99999999999) is " + int32Range},
      {"customers", "text/csv", "Last Name,Charge Limit\r\nRanged,inf\r\n", "invalid-value",
       "the value of \"Charge Limit\" is not a number (\"inf\")"},
      {"customers", "text/csv", "Last Name,Charge Limit\r\nRanged,nan\r\n", "invalid-value", "is not a number (\"nan\")"},
      {"customers", "text/csv", "Last Name,Charge Limit\r\nRanged,1e999\r\n", "invalid-value", "is not a number (\"1e999\")"},
      {"customers", "text/csv", "Last Name,Charge Limit\r\nRanged,12abc\r\n", "invalid-value", "is not a number (\"12abc\")"},
      {"customers", "application/xml",
       R"(<Customer><attribute name="Last Name">Ranged</attribute><attribute name="Cust Id">2147483648</attribute></Customer>)",
       "invalid-value", "(2147483648) is " + int32Range},
      {"customers", "application/json", R"({"Last Name":"Ranged","Charge Limit":1e999})", "unreadable-body", "1e999"},
      {"invoices", "application/json", R"({"Comment1":"Ranged","Bill To Cust SID":"99999999999999999999"})",
       "invalid-value",
       "the value of \"Bill To Cust SID\" (99999999999999999999) is outside the range of the attribute "
       "(-9223372036854775808 to 9223372036854775807)"},
      {"invoices", "application/json", R"({"Comment1":"Ranged","Bill To Cust SID":"abc"})", "invalid-value",
       "the value of \"Bill To Cust SID\" (\"abc\") is not a whole number"},
  };
  // All cases share the last name or comment "Ranged", so the two filters after the loop check
  // together that none was stored.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.Body);
    ExpectProblem(Send("POST", std::string("/v2/") + r.Resource, r.Body, {{"Content-Type", r.Type}}), 400, r.Kind,
                  r.Detail);
  }
  EXPECT_EQ(Session->Customers("Last Name,EQ,Ranged"), 0u);
  EXPECT_EQ(Rows(Send("GET", "/v2/invoices?fields=Invoice%20SID&filter=Comment1,EQ,Ranged"))->size(), 0u);

  // The bounds themselves are kept as they were sent.
  for (const char* id : {"2147483647", "-2147483648"}) {
    const HttpReply created = Send("POST", "/v2/customers", std::string(R"({"Last Name":"Bound","Cust Id":)") + id + "}");
    ASSERT_EQ(created.Status, 201) << created.Body;
    EXPECT_EQ(JSONObject(Send("GET", created.Response.get("Location", "")))->get("Cust Id").convert<std::string>(), id);
  }
}

TEST_F(E2EV2ValuesTest, ADateIsAnInstantStoredAsTheServersLocalTimeAndAnsweredWithItsOffset) {
  // The server runs at +01:00 in March and +02:00 in July.
  const struct {
    const char* Sent;
    const char* Answered;
  } taken[] = {
      {"2024-03-01T10:00:00+02:00", "2024-03-01T09:00:00+01:00"},
      {"2024-03-01T08:00:00Z", "2024-03-01T09:00:00+01:00"},
      {"2024-07-01T10:00:00z", "2024-07-01T12:00:00+02:00"},
      // A fraction of 0 is none.
      {"2024-03-01T05:30:00.000-02:30", "2024-03-01T09:00:00+01:00"},
      {"2024-03-01t09:00:00+01:00", "2024-03-01T09:00:00+01:00"},
      // A day alone is the server's day.
      {"2024-03-01", "2024-03-01T00:00:00+01:00"},
  };
  for (const auto& t : taken) {
    SCOPED_TRACE(t.Sent);
    const HttpReply created =
        Send("POST", "/v2/customers", std::string(R"({"Last Name":"Dated","Last Sale Date":")") + t.Sent + "\"}");
    ASSERT_EQ(created.Status, 201) << created.Body;
    // Both the create's answer and a later read give the same converted text.
    EXPECT_EQ(JSONObject(created)->getValue<std::string>("Last Sale Date"), t.Answered);
    EXPECT_EQ(JSONObject(Send("GET", created.Response.get("Location", "")))->getValue<std::string>("Last Sale Date"),
              t.Answered);
    EXPECT_EQ(Send("DELETE", created.Response.get("Location", "")).Status, 204);
  }
  // The store keeps the local time, as the first API reads it.
  const HttpReply kept =
      Send("POST", "/v2/customers", R"({"Last Name":"DatedKept","Last Sale Date":"2024-03-01T10:00:00+02:00"})");
  ASSERT_EQ(kept.Status, 201) << kept.Body;
  // The record is found on /v1 by the Cust Sid that the create answered.
  const std::string sid = JSONObject(kept)->getValue<std::string>("Cust Sid");
  const HttpReply first =
      V1Read(Server->RESTPort(), "/v1/rest/customer?cols=Last%20Sale%20Date&filters=Cust%20Sid,EQ," + sid);
  // /v1 shows the stored local 09:00 for the 10:00 at +02:00 that was sent; the check needs only
  // the text that follows a '>'.
  EXPECT_NE(first.Body.find(">2024-03-01T09:00:00"), std::string::npos) << first.Body;
  // A filter's instant is the same local time.
  EXPECT_EQ(Session->Customers("Last Sale Date,EQ,2024-03-01T08:00:00Z;Last Name,EQ,DatedKept"), 1u);
  EXPECT_EQ(Session->Customers("Last Sale Date,EQ,2024-03-01T09:00:00+01:00;Last Name,EQ,DatedKept"), 1u);
  // The month an invoices' Created Date filter chooses is its instant's month here:
  // 03:30 at +03:00 on the 1st is the 1st here, 00:30 at +03:00 the day before.
  const std::string month =
      JSONObject(Send("GET", "/v2/invoices/30000001?fields=Created%20Date"))->getValue<std::string>("Created Date").substr(0, 8);
  auto chosen = [&](const std::string& AFrom) {
    const HttpReply page =
        Send("GET", "/v2/invoices?fields=Invoice%20SID&limit=500&filter=" + Encoded("Created Date,GE," + AFrom));
    EXPECT_EQ(page.Status, 200) << page.Body;
    return page.Body.find("30000001") != std::string::npos;
  };
  // 03:30 at +03:00 is 00:30 UTC, which is 01:30 or 02:30 on the 1st here. 00:30 at +03:00 is
  // 21:30 UTC the day before, which is 22:30 or 23:30 here. So the first filter chooses the
  // invoice and the second does not.
  EXPECT_TRUE(chosen(month + "01T03:30:00+03:00"));
  EXPECT_FALSE(chosen(month + "01T00:30:00+03:00"));

  // Refused forms: no offset, text after it, 30 February, hour 24, no seconds, a one-digit offset
  // hour, a dot with no fraction, a word and a bare number.
  for (const char* sent : {"2024-03-01T10:00:00", "2024-03-01T10:00:00+02:00junk", "2024-03-01T10:00:00Zx",
                           "2024-02-30T10:00:00Z", "2024-03-01T24:00:00Z", "2024-03-01T10:00Z",
                           "2024-03-01T10:00:00+2:00", "2024-03-01T10:00:00.Z", "yesterday", "45352"}) {
    SCOPED_TRACE(sent);
    ExpectProblem(Send("POST", "/v2/customers", std::string(R"({"Last Name":"Undated","Last Sale Date":")") + sent + "\"}"),
                  400, "invalid-value", "the value of \"Last Sale Date\" is not a date and time of RFC 3339");
  }
  // The store keeps a date to the second: a fraction would be dropped.
  ExpectProblem(Send("POST", "/v2/customers", R"({"Last Name":"Undated","Last Sale Date":"2024-03-01T08:00:00.25Z"})"),
                400, "invalid-value", "gives a fraction of a second, and the store keeps a date to the second");
  // 02:30 on the night the clocks go back is two instants; the store keeps the
  // local time, which reads back as one of them: the other is refused.
  int refused = 0;
  // Under kZone, clocks go back at 03:00 local on the last Sunday of October, here the 27th.
  // 00:30Z is 02:30 at +02:00 and 01:30Z is 02:30 at +01:00: one local time for two instants. The
  // test takes whichever one the server keeps, as long as exactly one is refused.
  for (const char* sent : {"2024-10-27T00:30:00Z", "2024-10-27T01:30:00Z"}) {
    SCOPED_TRACE(sent);
    const HttpReply reply =
        Send("POST", "/v2/customers", std::string(R"({"Last Name":"Undated","Last Sale Date":")") + sent + "\"}");
    if (reply.Status == 400) {
      ++refused;
      ExpectProblem(reply, 400, "invalid-value", "names a local time the server's clock shows twice");
      continue;
    }
    ASSERT_EQ(reply.Status, 201) << reply.Body;
    const std::string answered = JSONObject(reply)->getValue<std::string>("Last Sale Date");
    EXPECT_EQ(answered, std::string(sent) == "2024-10-27T00:30:00Z" ? "2024-10-27T02:30:00+02:00"
                                                                       : "2024-10-27T02:30:00+01:00");
    EXPECT_EQ(Send("DELETE", reply.Response.get("Location", "")).Status, 204);
  }
  EXPECT_EQ(refused, 1);
  // The accepted instant was deleted, so no Undated record remains.
  EXPECT_EQ(Session->Customers("Last Name,EQ,Undated"), 0u);
}

// The date the server stamps a new held invoice with, as /v2 answers it and
// as /v1 reads it, and the test's clock then, in seconds since 1970 (UTC).
struct TStamp {
  // The Created Date as /v2 answers it, with its offset.
  std::string V2;
  // The first date-time found in the /v1 read, which has no offset, or the whole /v1 body when
  // none is found, so that a failed comparison shows it.
  std::string V1;
  // The test's clock, read just after the create was answered.
  std::time_t Now = 0;
};

TStamp NewInvoiceStamp(uint16_t APort) {
  // A session of its own, so this works on any server the caller has started.
  TV2Session session(APort);
  TStamp stamp;
  const HttpReply created = session.Send("POST", "/v2/invoices", R"({"Comment1":"stamped"})");
  EXPECT_EQ(created.Status, 201) << created.Body;
  stamp.Now = std::time(nullptr);
  stamp.V2 = JSONObject(created)->getValue<std::string>("Created Date");
  const std::string sid = JSONObject(created)->getValue<std::string>("Invoice SID");
  const HttpReply read = V1Read(APort, "/v1/rest/invoice?cols=Created%20Date&filters=Invoice%20SID,EQ," + sid);
  // The first date-time in the /v1 body, without any offset; found[1] is its captured group.
  const std::smatch found = [&] {
    std::smatch match;
    std::regex_search(read.Body, match, std::regex(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d))"));
    return match;
  }();
  stamp.V1 = found.empty() ? read.Body : found[1].str();
  return stamp;
}

// Seconds since 1970 of an RFC 3339 date-time with its offset.
std::time_t Instant(const std::string& AText) {
  std::tm parts{};
  // Reads the first 19 characters as date and time and answers 0 when they don't parse.
  if (!strptime(AText.c_str(), "%Y-%m-%dT%H:%M:%S", &parts)) return 0;
  // timegm reads the fields as UTC; the offset is applied below.
  std::time_t instant = timegm(&parts);
  // The search starts after the seconds so that the date's hyphens are not taken as a negative
  // offset; the digits of a fraction are not in the set and are skipped.
  const size_t zone = AText.find_first_of("Z+-", 19);
  if (zone == std::string::npos || AText[zone] == 'Z') return instant;
  // For "+05:30", the characters after the sign give 05 and those after the colon 30: 5*60+30 =
  // 330 minutes.
  const int minutes = std::stoi(AText.substr(zone + 1, 2)) * 60 + std::stoi(AText.substr(zone + 4, 2));
  // A positive offset is subtracted: 10:00+05:30 is 04:30 UTC, that is 19800 seconds less than
  // timegm gave for 10:00.
  return instant - (AText[zone] == '-' ? -1 : 1) * minutes * 60;
}

// A server of its own, not the suite's, since this test restarts it under another zone.
TEST(E2EV2DatesTest, TheServersZoneConvertsDatesBothWaysAndItsOwnStampsAreAnsweredInIt) {
  E2EServer server;
  server.SetEnvironment({{"TZ", "UTC0"}});
  server.Start();
  std::string location;
  {
    TV2Session session(server.RESTPort());
    const HttpReply created =
        session.Send("POST", "/v2/customers", R"({"Last Name":"Zoned","Last Sale Date":"2024-03-01T10:00:00Z"})");
    ASSERT_EQ(created.Status, 201) << created.Body;
    location = created.Response.get("Location", "");
    // Under UTC0 the answer carries "Z".
    EXPECT_EQ(JSONObject(session.Send("GET", location))->getValue<std::string>("Last Sale Date"), "2024-03-01T10:00:00Z");
  }
  // Groups: 1 is the date and time, 2 is optional milliseconds and 3 is the offset.
  const std::regex stamped(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d{3})?(Z|[+-]\d\d:\d\d))");
  std::smatch parts;
  TStamp utc = NewInvoiceStamp(server.RESTPort());
  ASSERT_TRUE(std::regex_match(utc.V2, parts, stamped)) << utc.V2;
  EXPECT_EQ(parts[3].str(), "Z");
  // /v1 reads the same local time that /v2 answers before its offset.
  EXPECT_EQ(parts[1].str(), utc.V1);
  // The stamp lies within an hour of the test's clock, so it was not shifted by a zone.
  EXPECT_LT(std::abs(static_cast<double>(Instant(utc.V2) - utc.Now)), 3600) << utc.V2;

  // The same store under a zone of +05:30: its local times are that zone's now.
  ASSERT_EQ(server.Stop(), 0);
  // POSIX TZ offsets are west-positive, so "-5:30" is +05:30.
  server.SetEnvironment({{"TZ", "<+0530>-5:30"}});
  server.Start();
  TV2Session session(server.RESTPort());
  // The stored local 10:00 now reads as 10:00 at +05:30, since the store keeps no offset.
  EXPECT_EQ(JSONObject(session.Send("GET", location))->getValue<std::string>("Last Sale Date"),
            "2024-03-01T10:00:00+05:30");
  // 10:00Z is stored as local 15:30.
  const HttpReply changed = session.Send("PATCH", location, R"({"Last Sale Date":"2024-03-01T10:00:00Z"})");
  ASSERT_EQ(changed.Status, 200) << changed.Body;
  EXPECT_EQ(JSONObject(session.Send("GET", location))->getValue<std::string>("Last Sale Date"),
            "2024-03-01T15:30:00+05:30");
  TStamp india = NewInvoiceStamp(server.RESTPort());
  ASSERT_TRUE(std::regex_match(india.V2, parts, stamped)) << india.V2;
  EXPECT_EQ(parts[3].str(), "+05:30");
  EXPECT_EQ(parts[1].str(), india.V1);
  // The stamp names the instant it was made, not one 5:30 hours later.
  EXPECT_LT(std::abs(static_cast<double>(Instant(india.V2) - india.Now)), 3600) << india.V2;
}

TEST_F(E2EV2ValuesTest, ASalesOrderAnswersItsIdAndIsReadByIt) {
  const HttpReply page = Send("GET", "/v2/salesorders?limit=20");
  ASSERT_EQ(page.Status, 200) << page.Body;
  const Array::Ptr orders = Rows(page);
  ASSERT_GT(orders->size(), 0u);
  for (size_t i = 0; i < orders->size(); ++i) {
    // getObject takes an unsigned index.
    const Object::Ptr order = orders->getObject(static_cast<unsigned>(i));
    ASSERT_TRUE(order->has("SO Sid")) << page.Body.substr(0, 300);
    const Poco::Dynamic::Var sid = order->get("SO Sid");
    // The id must be a JSON string, and it is used as it stands in the record's path.
    ASSERT_TRUE(sid.isString()) << page.Body.substr(0, 300);
    const HttpReply one = Send("GET", "/v2/salesorders/" + sid.extract<std::string>() + "?fields=SO%20Sid,SO%20Number");
    ASSERT_EQ(one.Status, 200) << one.Body;
    EXPECT_EQ(JSONObject(one)->getValue<std::string>("SO Sid"), sid.extract<std::string>());
  }
  const HttpReply held = Send("POST", "/v2/salesorders", R"({"Cust Sid":"10000003"})");
  ASSERT_EQ(held.Status, 201) << held.Body;
  EXPECT_EQ(held.Response.get("Location", ""), "/v2/salesorders/" + JSONObject(held)->getValue<std::string>("SO Sid"));
  // The id cannot be changed by a PATCH.
  ExpectProblem(Send("PATCH", held.Response.get("Location", ""), R"({"SO Sid":"5"})"), 400, "read-only-field");

  // The description says so.
  const HttpReply description = SendOnce(Server->RESTPort(), "GET", "/v2/openapi.json");
  const Object::Ptr schemas = JSONObject(description)->getObject("components")->getObject("schemas");
  const Array::Ptr required = schemas->getObject("SalesOrder")->getArray("required");
  ASSERT_GT(required->size(), 1u);
  // The description lists SO Sid first among the required members.
  EXPECT_EQ(required->getElement<std::string>(0), "SO Sid");
  EXPECT_TRUE(schemas->getObject("SalesOrderFields")->getObject("properties")->has("SO Sid"));
}

TEST_F(E2EV2ValuesTest, ProblemJSONAloneIsNoRecordsFormAndACarriageReturnReachesAnXMLReader) {
  // problem+json is the form of a fault, no record's: taken alone, it takes none (406).
  ExpectProblem(Send("GET", "/v2/customers?limit=1", "", {{"Accept", "application/problem+json"}}), 406, "not-acceptable");
  // When both are accepted, the record comes as plain JSON.
  const HttpReply both = Send("GET", "/v2/customers?limit=1", "", {{"Accept", "application/json, application/problem+json"}});
  EXPECT_EQ(both.Status, 200);
  EXPECT_EQ(both.Response.getContentType(), "application/json");

  // A carriage return reaches an XML reader as it was stored.
  const HttpReply lines = Send("POST", "/v2/customers", R"({"Last Name":"Lines","Notes":"one\r\ntwo\rthree"})");
  ASSERT_EQ(lines.Status, 201) << lines.Body;
  const HttpReply one = Send("GET", lines.Response.get("Location", "") + "?fields=Notes", "", {{"Accept", "application/xml"}});
  ASSERT_EQ(one.Status, 200);
  // In the raw XML each carriage return is written as the reference &#13;, while line feeds stay
  // literal. A reader turns a literal CR or CR LF into LF, so only the reference brings the CR
  // through.
  EXPECT_NE(one.Body.find("one&#13;\ntwo&#13;three"), std::string::npos) << one.Body;
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(one.Body.c_str()));
  // pugixml reads the value back with each CR in place.
  EXPECT_STREQ(document.child("Customer").child("attribute").child_value(), "one\r\ntwo\rthree");
  const HttpReply page = Send("GET", "/v2/customers?fields=Notes&filter=Last%20Name,EQ,Lines", "", {{"Accept", "application/xml"}});
  pugi::xml_document collection;
  ASSERT_TRUE(collection.load_string(page.Body.c_str())) << page.Body;
  // A page has the same form, with its records under a Customers root.
  EXPECT_STREQ(collection.child("Customers").child("Customer").child("attribute").child_value(), "one\r\ntwo\rthree");
}

TEST_F(E2EV2ValuesTest, ATextThatReadsAsADateIsAnsweredAsStoredInEveryRepresentation) {
  const HttpReply made = Send("POST", "/v2/customers", R"({"Last Name":"Datelike","First Name":"12/05/2024","Notes":"2024-03-15"})");
  ASSERT_EQ(made.Status, 201) << made.Body;
  const std::string one = made.Response.get("Location", "") + "?fields=First%20Name,Notes";
  const HttpReply json = Send("GET", one);
  // The whole JSON body is compared, so no text has been made into a date or reformatted.
  EXPECT_EQ(json.Body, R"({"First Name":"12/05/2024","Notes":"2024-03-15"})");
  const HttpReply xml = Send("GET", one, "", {{"Accept", "application/xml"}});
  EXPECT_NE(xml.Body.find(R"(<attribute name="First Name">12/05/2024</attribute>)"), std::string::npos) << xml.Body;
  EXPECT_NE(xml.Body.find(R"(<attribute name="Notes">2024-03-15</attribute>)"), std::string::npos) << xml.Body;
  const HttpReply csv = Send("GET", one, "", {{"Accept", "text/csv"}});
  // CSV gives a header row, then the values, each line ended by CR LF.
  EXPECT_EQ(csv.Body, "First Name,Notes\r\n12/05/2024,2024-03-15\r\n");
  const HttpReply page = Send("GET", "/v2/customers?fields=First%20Name&filter=Last%20Name,EQ,Datelike", "", {{"Accept", "text/csv"}});
  EXPECT_EQ(page.Body, "First Name\r\n12/05/2024\r\n");
}

TEST_F(E2EV2ValuesTest, YesNoColumnsAreBooleansAndAmountsNumbersInTheirShortestForm) {
  const HttpReply held = Send("POST", "/v2/invoices", R"({"Comment1":"typed"})");
  ASSERT_EQ(held.Status, 201) << held.Body;
  const std::string invoice = held.Response.get("Location", "");
  // An item and a tender give Amount Due and Over Tendered values to read.
  ASSERT_EQ(Send("POST", invoice + "/items", R"({"Lookup ALU":"ALU-0004","Qty":1})").Status, 201);
  ASSERT_EQ(Send("POST", invoice + "/tenders", R"({"AMT":100})").Status, 201);
  const Object::Ptr read = JSONObject(Send("GET", invoice + "?fields=Held,Amount%20Due,Over%20Tendered,Invc%20Total"));
  // Held is a JSON boolean, not a string or a number.
  EXPECT_TRUE(read->get("Held").isBoolean()) << read->get("Held").convert<std::string>();
  EXPECT_TRUE(read->getValue<bool>("Held"));
  for (const char* amount : {"Amount Due", "Over Tendered"}) {
    SCOPED_TRACE(amount);
    EXPECT_TRUE(read->get(amount).isNumeric()) << read->get(amount).convert<std::string>();
  }
  const HttpReply stored = Send("POST", invoice + "/finalise");
  ASSERT_EQ(stored.Status, 201) << stored.Body;
  EXPECT_TRUE(JSONObject(stored)->get("Held").isBoolean());
  // A stored invoice answers Held as false.
  EXPECT_FALSE(JSONObject(stored)->getValue<bool>("Held"));

  // A number reads back as the double that was sent, in the shortest text that is that double.
  const HttpReply precise = Send("POST", "/v2/customers", R"({"Last Name":"Precise","Charge Limit":123456789.123456789})");
  ASSERT_EQ(precise.Status, 201) << precise.Body;
  const HttpReply back = Send("GET", precise.Response.get("Location", "") + "?fields=Charge%20Limit");
  // The double nearest to 123456789.123456789 needs 17 significant digits, 123456789.12345679, to
  // read back as the same double.
  EXPECT_EQ(back.Body, R"({"Charge Limit":123456789.12345679})");
  // Seeded prices are the cents they name.
  const HttpReply items = Send("GET", "/v2/invoices/30000005/items?fields=Price");
  ASSERT_EQ(items.Status, 200) << items.Body;
  // Every price has exactly two decimals, and a single page answers "next" as null.
  EXPECT_TRUE(std::regex_match(items.Body, std::regex(R"(\{"data":\[(\{"Price":\d+\.\d\d\},?)+\],"next":null\})")))
      << items.Body;

  // The description types them alike.
  const HttpReply description = SendOnce(Server->RESTPort(), "GET", "/v2/openapi.json");
  const Object::Ptr fields = JSONObject(description)->getObject("components")->getObject("schemas")->getObject("InvoiceFields")->getObject("properties");
  // The description gives each type as an array whose first element is the type name.
  EXPECT_EQ(fields->getObject("Held")->getArray("type")->getElement<std::string>(0), "boolean");
  EXPECT_EQ(fields->getObject("Amount Due")->getArray("type")->getElement<std::string>(0), "number");
  EXPECT_EQ(fields->getObject("Over Tendered")->getArray("type")->getElement<std::string>(0), "number");
}

// A sample's value in a Prometheus text; -1 when it is not there.
double Sample(const std::string& AText, const std::string& AName) {
  // The name must start a line and be followed by a space, so a longer name with the same start is
  // not matched.
  const size_t at = AText.find("\n" + AName + " ");
  // at + size + 2 skips the leading newline and the space, and stod stops at the end of the
  // number.
  return at == std::string::npos ? -1 : std::stod(AText.substr(at + AName.size() + 2));
}

TEST_F(E2EV2ValuesTest, V2RequestsAreCountedByTheRESTListenerAndByResource) {
  // The session's login happened in SetUp, before this read, so it is not among the counted
  // requests.
  const std::string before = SendOnce(Server->MetricsPort(), "GET", "/metrics").Body;
  ASSERT_EQ(Send("GET", "/v2/inventory?limit=1").Status, 200);
  ASSERT_EQ(Send("GET", "/v2/inventory?limit=1").Status, 200);
  // limit=0 is refused, which counts as the one failure.
  ExpectProblem(Send("GET", "/v2/inventory?limit=0"), 400, "invalid-query");
  const std::string after = SendOnce(Server->MetricsPort(), "GET", "/metrics").Body;
  const std::string rest = "{listener=\"rest\"}";
  EXPECT_EQ(Sample(after, "tarvex_listener_requests_total" + rest) - Sample(before, "tarvex_listener_requests_total" + rest), 3);
  EXPECT_EQ(Sample(after, "tarvex_listener_successes_total" + rest) - Sample(before, "tarvex_listener_successes_total" + rest), 2);
  EXPECT_EQ(Sample(after, "tarvex_listener_failures_total" + rest) - Sample(before, "tarvex_listener_failures_total" + rest), 1);
  // By resource, told apart from /v1's (inventory there).
  const std::string reads = "tarvex_http_requests_total{listener=\"rest\",resource=\"v2 inventory\",method=\"GET\",status=\"200\"}";
  // The labelled series may not exist before the first such request, and Sample then gives -1, so
  // the earlier value is taken as at least 0.
  EXPECT_EQ(Sample(after, reads) - std::max(0.0, Sample(before, reads)), 2) << after;
}

}  // namespace
}  // namespace tarvex::server::testing

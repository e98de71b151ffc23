// Values a client sends that the server cannot keep as sent, at the REST socket of the
// real TarvexV8 program: each is answered 400 naming it, and nothing of the request is
// stored or changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_rest_fixture.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

using namespace std::string_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Fixture for the REST input tests. Each helper goes through the fixture's logged-in client
// `FClient` and its token `FToken`, so every request runs in the one session the fixture opened.
// The tests create records under a distinctive Last Name, check that nothing under that name was
// stored after a refusal, and delete what they created before they end.
class E2EInputValuesTest : public E2ERESTFixture {
 protected:
  // Sends only two headers, the session token and `AAccept`, and no Content-Type. Each test pairs
  // a body with the Accept value of the representation that body is written in.
  HttpReply SendAs(const std::string& AMethod, const std::string& AUri, const std::string& AAccept,
                   const std::string& ABody = "") {
    return FClient->Send(AMethod, AUri, ABody, {{"tvx-auth-token", FToken}, {"Accept", AAccept}});
  }
  // The values of ACol of the customers of one last name (AName as a query writes it).
  std::vector<std::string> CustomersNamed(const std::string& AName, const std::string& ACol = "Cust Sid") {
    // `AName` goes into the filter unchanged, so a name outside plain letters must already be
    // percent-encoded, for example "Caf%C3%A9Enc". The result is empty when no customer matches,
    // which the tests use to prove that nothing was stored.
    return ReadColumn("customer", ACol, "filters=Last%20Name,EQ," + AName);
  }
  // Posts one customer in JSON; its answer.
  HttpReply PostCustomer(const std::string& AMembers) {
    return SendAs("POST", "/v1/rest/customer", "application/json", "{\"Tabs\":[{" + AMembers + "}]}");
  }
  // A new held invoice of these ATT elements besides "Held"; its SID, or "".
  std::string NewHeldInvoice(const std::string& AValues) {
    // Uses the fixture's plain `Send`, not `SendAs`, so the XML body goes without a chosen Accept
    // header.
    const HttpReply created = Send("POST", "/v1/rest/invoice",
                                   "<Invoices><Invoice><ATT id=\"Held\">1</ATT>" + AValues + "</Invoice></Invoices>");
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT. A
    // failure is recorded, "" is returned, and the caller stops at its own
    // `ASSERT_FALSE(sid.empty())`.
    EXPECT_EQ(created.Status, 200) << created.Body;
    const std::vector<std::string> sid = Values(created, "Invoice SID");
    EXPECT_EQ(sid.size(), 1u) << created.Body;
    return sid.empty() ? std::string() : sid[0];
  }
  // The record id a POST answered in JSON, or "".
  static std::string AnsweredID(const HttpReply& AReply, const std::string& AColumn) {
    // Matches only a member whose value is a quoted string, and only its first occurrence in the
    // body. A numeric or null member gives "".
    const std::string key = "\"" + AColumn + "\":\"";
    const size_t at = AReply.Body.find(key);
    if (at == std::string::npos) return "";
    const size_t begin = at + key.size();
    // The value ends at the next quote, so an escaped quote inside it would cut it short. If no
    // closing quote exists, `find` gives npos and `substr` takes the rest of the body.
    return AReply.Body.substr(begin, AReply.Body.find('"', begin) - begin);
  }
};

TEST_F(E2EInputValuesTest, RecordIdsThatAreNoNumbersTheStoreGivesAre400NamingTheValue) {
  struct Case {
    const char* Resource;
    const char* Column;
    const char* Value;
  };
  // Every case is a value the server must refuse rather than store or round: text, hex, fractions,
  // exponents, zero, negatives and values past 64 bits. 4611686018427387904 is one more than
  // 4611686018427387903, the greatest id a client may choose (see the next test).
  // 9223372036854775807 is the greatest signed 64-bit value.
  const std::vector<Case> cases = {
      {"customer", "Cust Sid", "abc"},
      {"customer", "Cust Sid", "0x10"},
      {"customer", "Cust Sid", "99999999999999999999"},
      {"customer", "Cust Sid", "0"},
      {"customer", "Cust Sid", "-7"},
      {"customer", "Cust Sid", "12.5"},
      {"customer", "Cust Sid", "1e3"},
      {"customer", "Cust Sid", "9223372036854775807"},
      {"customer", "Cust Sid", "4611686018427387904"},
      {"inventory", "Item Sid", "abc"},
      {"inventory", "Item Sid", "0"},
      {"inventory", "Item Sid", "9223372036854775807"},
  };
  // Each case is a separate POST, and each must fail on its own. The message must quote the value
  // exactly as sent, and it names record 1 because every body holds a single record.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Resource) + " " + c.Column + " " + c.Value);
    const std::string body =
        "{\"Tabs\":[{\"" + std::string(c.Column) + "\":\"" + c.Value + "\",\"Last Name\":\"Idless\","
        "\"Description1\":\"Idless\"}]}";
    const HttpReply reply = SendAs("POST", "/v1/rest/"s + c.Resource, "application/json", body);
    EXPECT_EQ(reply.Status, 400) << reply.Body;
    EXPECT_NE(reply.Body.find("the "s + c.Column + " \"" + c.Value + "\" of record 1 is not a record id"),
              std::string::npos)
        << reply.Body;
  }
  // Both resources are checked by the name and description the bodies carried. This proves that no
  // refused POST stored anything.
  EXPECT_TRUE(CustomersNamed("Idless").empty());
  EXPECT_TRUE(ReadColumn("inventory", "Item Sid", "filters=Description1,EQ,Idless").empty());
}

// A client that takes the top of the id range must not leave the server unable to number later
// records. Creating without an id is tried while the chosen record exists (round 0) and again
// after it is deleted (round 1).
TEST_F(E2EInputValuesTest, AChosenRecordIdNeverLeavesTheServerWithoutIdsToGive) {
  // The greatest id a client may choose is taken, and so is any below it.
  const HttpReply chosen = PostCustomer("\"Cust Sid\":\"4611686018427387903\",\"Last Name\":\"Chosen\"");
  ASSERT_EQ(chosen.Status, 200) << chosen.Body;
  // The answer must echo the chosen id, and a read by Last Name must find exactly that one record.
  EXPECT_EQ(AnsweredID(chosen, "Cust Sid"), "4611686018427387903");
  EXPECT_EQ(CustomersNamed("Chosen"), std::vector<std::string>{"4611686018427387903"});
  // Creates without an id go on being served, also after the chosen record is deleted.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const HttpReply given = PostCustomer("\"Last Name\":\"Given\"");
    ASSERT_EQ(given.Status, 200) << given.Body;
    const std::string id = AnsweredID(given, "Cust Sid");
    EXPECT_FALSE(id.empty()) << given.Body;
    // Each given record is deleted again within its round, so the test leaves no customers behind.
    EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id).Status, 200);
    if (round == 0) {
      // Done only in round 0, so round 1 checks that ids are still given out once the top record
      // is gone.
      EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ,4611686018427387903").Status, 200);
    }
  }
  // Inventory items alike.
  const HttpReply item = SendAs("POST", "/v1/rest/inventory", "application/json",
                                "{\"Tabs\":[{\"Item Sid\":\"9223372036854775807\",\"Description1\":\"Max\"}]}");
  // The greatest signed 64-bit value is above the range a client may choose, so it is refused. The
  // following create without an id must still be served.
  EXPECT_EQ(item.Status, 400) << item.Body;
  const HttpReply next = SendAs("POST", "/v1/rest/inventory", "application/json",
                                "{\"Tabs\":[{\"Description1\":\"After max\"}]}");
  EXPECT_EQ(next.Status, 200) << next.Body;
  const std::string itemID = AnsweredID(next, "Item Sid");
  EXPECT_EQ(Send("DELETE", "/v1/rest/inventory?filters=Item%20Sid,EQ," + itemID).Status, 200);
}

TEST_F(E2EInputValuesTest, AFilterThatCannotBeSetRefusesTheRequestNamingIt) {
  const HttpReply created = PostCustomer("\"Last Name\":\"Guarded\",\"First Name\":\"Kept\"");
  ASSERT_EQ(created.Status, 200) << created.Body;
  const std::string id = AnsweredID(created, "Cust Sid");
  // "%5B" puts a "[" into the Last Name filter, which the server cannot set. If that clause were
  // dropped instead of refused, the DELETE and PUT would match the record by its Cust Sid alone.
  const std::string guard = "filters=Cust%20Sid,EQ," + id + ";Last%20Name,EQ,%5BNobody";
  const std::string named = "the filter \"Last Name,EQ,[Nobody\" cannot be set";
  // After each of the three requests, the callback checks that First Name is still "Kept". That
  // proves neither the DELETE nor the PUT acted on the record.
  ExpectEachAnswers(
      {
          {"DELETE", "/v1/rest/customer?" + guard, ""},
          {"PUT", "/v1/rest/customer?" + guard,
           "<Customers><Customer><ATT0 id=\"First Name\">Changed</ATT0></Customer></Customers>"},
          {"GET", "/v1/rest/customer?cols=Cust%20Sid&" + guard, ""},
      },
      400, named, [&] { EXPECT_EQ(CustomersNamed("Guarded", "First Name"), std::vector<std::string>{"Kept"}); });
  // The same refusal must come with a bracket alone as the value, with no other filter clause
  // beside it.
  const HttpReply whole = Send("GET", "/v1/rest/customer?cols=Cust%20Sid&filters=Last%20Name,EQ,%5B");
  EXPECT_EQ(whole.Status, 400) << whole.Body;
  EXPECT_NE(whole.Body.find("the filter \"Last Name,EQ,[\" cannot be set"), std::string::npos) << whole.Body;
  // Without the bracket the guard holds as before: nothing matches, nothing is deleted.
  EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id + ";Last%20Name,EQ,Nobody").Status,
            404);
  // The 404 DELETE above matched nothing, so the record still exists and is removed here by its
  // Cust Sid alone.
  EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id).Status, 200);
}

TEST_F(E2EInputValuesTest, LenientBodiesAre400NamingTheFaultAndStoreNothing) {
  const std::string record = "{\"Last Name\":\"Lenient\"}";
  const std::string xmlRecord = "<Customer><ATT0 id=\"Last Name\">Lenient</ATT0></Customer>";
  struct Case {
    const char* Accept;
    std::string Body;
    const char* Named;
  };
  // Positions are zero-based offsets into the body. `{"Tabs":[` is 9 characters and the record is
  // 23, so the closing `]}` ends at offset 34. "xyz" in the first case and the second "Tabs" key
  // in the third case both start at offset 34.
  const std::vector<Case> cases = {
      {"application/json", "{\"Tabs\":[" + record + "]}xyz", "Text after the end of the body at position 34"},
      {"application/json", "{\"Tabs\":[" + record + "]} {}", "Text after the end of the body"},
      {"application/json", "{\"Tabs\":[" + record + "],\"Tabs\":[" + record + "]}",
       "A second array of records at position 34"},
      {"application/json", "{\"Tabs\":[" + record + "],\"More\":[]}", "A second array of records"},
      {"application/json", "{\"Tabs\":[" + record + "]", "Unexpected end of data"},
      {"application/json", "{\"Tabs\":[" + record + "],\"n\":1 x}", "Invalid character"},
      {"application/xml", "<Customers>" + xmlRecord + "</Customers><Customers>" + xmlRecord + "</Customers>",
       "A second root element at position"},
      {"application/xml", "<Customers>" + xmlRecord + "</Customers>tail", "Text after the root element"},
      {"application/xml", "<Customers>" + xmlRecord, "Unexpected end of data"},
      {"application/xml", "<Invoices>" + xmlRecord + "</Invoices>",
       "The root element <Invoices> is not <Customers>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    for (const char* method : {"POST", "PUT"}) {
      // PUT adds a filter on Cust Sid 1. The body must be refused before any record is looked up,
      // so both methods expect the same message.
      const HttpReply reply = SendAs(method, "/v1/rest/customer"s + (method == "PUT"s ? "?filters=Cust%20Sid,EQ,1" : ""),
                                     c.Accept, c.Body);
      EXPECT_EQ(reply.Status, 400) << method << " " << reply.Body;
      EXPECT_NE(reply.Body.find(c.Named), std::string::npos) << method << " " << reply.Body;
    }
  }
  // None of the 20 refused requests, ten cases for each method, stored anything under "Lenient".
  EXPECT_TRUE(CustomersNamed("Lenient").empty());
  // The test client's own wrapper and a well-formed tail are read as before.
  for (const std::string& body :
       {"{\"Tabs\":[" + record + "],\"note\":\"kept\"}\r\n"s,
        "<?xml version=\"1.0\"?><Tabs>" + xmlRecord + "</Tabs><!-- end -->\r\n"}) {
    // A JSON member after the array, an XML declaration, a trailing comment and a closing CRLF are
    // all well-formed tails. Both bodies must be stored, and they are removed by the loop after
    // this one.
    const HttpReply reply = SendAs("POST", "/v1/rest/customer", body[0] == '{' ? "application/json" : "application/xml", body);
    EXPECT_EQ(reply.Status, 200) << reply.Body;
  }
  for (const std::string& id : CustomersNamed("Lenient"))
    EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id).Status, 200);
}

// ZIP and First Name are text columns, and their values are chosen so that a numeric comparison
// would give the opposite results. Cust Sid is numeric and is tried with a leading zero.
TEST_F(E2EInputValuesTest, TextColumnsCompareAsTextsAndNumericColumnsAsNumbers) {
  const HttpReply created = PostCustomer("\"Last Name\":\"Textual\",\"ZIP\":\"01234\",\"First Name\":\"1e3\"");
  ASSERT_EQ(created.Status, 200) << created.Body;
  const std::string id = AnsweredID(created, "Cust Sid");
  struct Case {
    const char* Filter;
    size_t Found;
  };
  // As texts, "01234" differs from "1234", and it sorts below "1" because '0' comes before '1'. So
  // GT,1 finds nothing and LT,1 finds the record. "1e3" sorts after "1000" because 'e' comes after
  // '0', so neither EQ nor LT with 1000 matches, while EQ and GE with "1e3" do.
  const std::vector<Case> cases = {
      {"ZIP,EQ,1234", 0},          {"ZIP,EQ,01234", 1},          {"ZIP,NE,1234", 1},
      {"ZIP,GT,1", 0},             {"ZIP,LT,1", 1},              {"First%20Name,EQ,1000", 0},
      {"First%20Name,EQ,1e3", 1},  {"First%20Name,GE,1e3", 1},   {"First%20Name,LT,1000", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Filter);
    EXPECT_EQ(ReadColumn("customer", "Cust Sid", "filters=Last%20Name,EQ,Textual;"s + c.Filter).size(), c.Found);
  }
  // A numeric column keeps comparing as numbers, with a value written with a leading zero too.
  EXPECT_EQ(ReadColumn("customer", "Cust Sid", "filters=Cust%20Sid,EQ,0" + id).size(), 1u);
  EXPECT_EQ(ReadColumn("customer", "Cust Sid", "filters=Last%20Name,EQ,Textual;Cust%20Sid,GT,9").size(), 1u);
  EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id).Status, 200);
}

// The query form of a text: '+' would read as a blank, and so on.
std::string QueryText(const std::string& AText) {
  // Percent-encodes every byte except ASCII letters, digits, '-', '.' and '_'. For example,
  // "12/05/2024" becomes "12%2F05%2F2024", and "+5" becomes "%2B5" so it is not read as " 5".
  std::string out;
  for (const char c : AText) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')
      out += c;
    else {
      char hex[4];
      // `hex` holds three characters and the terminating NUL. The byte is cast to unsigned char
      // first, so a byte of 0x80 or above prints as two hex digits instead of a sign-extended
      // value.
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

// The value of AColumn in a /v2 answer of one record, or "(none)".
std::string V2Member(const HttpReply& AReply, const std::string& AColumn) {
  // Like `AnsweredID`, but it gives "(none)" instead of "". An expected empty text can then be
  // told apart from a member that is missing or not a string, such as null.
  const std::string key = "\"" + AColumn + "\":\"";
  const size_t at = AReply.Body.find(key);
  if (at == std::string::npos) return "(none)";
  const size_t begin = at + key.size();
  return AReply.Body.substr(begin, AReply.Body.find('"', begin) - begin);
}

// Texts that read as a date, a number or another text if converted on the way.
const std::vector<std::string> kLookAlikes = {"12/05/2024", "2024-03-15", "12.50", "+5", "1e3", "01234"};

// Each look-alike is written over /v2, read back over /v2, and searched for over /v1. The text
// must survive all three unchanged.
TEST_F(E2EInputValuesTest, ATextColumnStoresATextAsSentAndItsFilterFindsIt) {
  const Headers v2 = {{"Authorization", "Bearer " + FToken}, {"Content-Type", "application/json"}};
  std::vector<std::string> ids;
  // /v2 answers a create with 201 and echoes the stored Last Name. Here the Cust Sid is read as a
  // quoted string, so a bare number would be collected as "(none)".
  for (const std::string& text : kLookAlikes) {
    SCOPED_TRACE(text);
    const HttpReply created =
        FClient->Send("POST", "/v2/customers", "{\"Last Name\":\"" + text + "\",\"First Name\":\"Kept\"}", v2);
    ASSERT_EQ(created.Status, 201) << created.Body;
    EXPECT_EQ(V2Member(created, "Last Name"), text) << created.Body;
    ids.push_back(V2Member(created, "Cust Sid"));
  }
  // The expected result is exactly `ids[i]`. A filter on one look-alike must not match the record
  // of another, as "12.50" and "+5" might if they were converted to numbers.
  for (size_t i = 0; i < kLookAlikes.size(); ++i) {
    const std::string& text = kLookAlikes[i];
    SCOPED_TRACE(text);
    // Read back as it was sent.
    const HttpReply record = FClient->Send("GET", "/v2/customers/" + ids[i] + "?fields=Last%20Name", "", v2);
    ASSERT_EQ(record.Status, 200) << record.Body;
    EXPECT_EQ(V2Member(record, "Last Name"), text) << record.Body;
    // A /v1 filter on the text finds the record and no other of the table.
    EXPECT_EQ(ReadColumn("customer", "Cust Sid", "filters=First%20Name,EQ,Kept;Last%20Name,EQ," + QueryText(text)),
              std::vector<std::string>{ids[i]});
  }
  // Cleanup over /v1 by each collected Cust Sid.
  for (const std::string& id : ids) EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id).Status, 200);
}

// UDF1 Date is a date column and UDF2 Date is a text column. The same short date "12/05/2024" is
// sent to both, and only the date column may turn it into a date.
TEST_F(E2EInputValuesTest, ADateColumnReadsAShortDateAsTheDateATextColumnKeepsIt) {
  const Headers v2 = {{"Authorization", "Bearer " + FToken}, {"Content-Type", "application/json"}};
  // /v1 takes a short date for a date column; UDF2 Date is a text column despite its name.
  const HttpReply created = PostCustomer("\"Last Name\":\"Dated\",\"UDF1 Date\":\"12/05/2024\"");
  // The date column is set on create over /v1. The text column is set afterwards by a /v2 PATCH,
  // so both APIs write their value.
  ASSERT_EQ(created.Status, 200) << created.Body;
  const std::string id = AnsweredID(created, "Cust Sid");
  const HttpReply changed = FClient->Send("PATCH", "/v2/customers/" + id, "{\"UDF2 Date\":\"12/05/2024\"}", v2);
  ASSERT_EQ(changed.Status, 200) << changed.Body;
  const HttpReply record = FClient->Send("GET", "/v2/customers/" + id + "?fields=UDF1%20Date,UDF2%20Date", "", v2);
  ASSERT_EQ(record.Status, 200) << record.Body;
  EXPECT_EQ(V2Member(record, "UDF2 Date"), "12/05/2024") << record.Body;
  // "12/05/2024" reads as month, day, year, so the date column holds 2024-12-05. `substr(0, 10)`
  // keeps the date and drops any time part the answer adds.
  EXPECT_EQ(V2Member(record, "UDF1 Date").substr(0, 10), "2024-12-05") << record.Body;
  struct Case {
    const char* Filter;
    size_t Found;
  };
  // The date column is compared as a date in either the short or the ISO form: GE 2024-01-01 finds
  // the record, GE 2025-01-01 does not, and LT 12/06/2024 finds it. The text column matches only
  // its own exact text.
  const std::vector<Case> cases = {
      {"UDF1%20Date,EQ,12/05/2024", 1}, {"UDF1%20Date,GE,2024-01-01", 1}, {"UDF1%20Date,GE,2025-01-01", 0},
      {"UDF1%20Date,LT,12/06/2024", 1}, {"UDF1%20Date,GT,12/05/2024", 0}, {"UDF2%20Date,EQ,12/05/2024", 1},
      {"UDF2%20Date,EQ,12/06/2024", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Filter);
    EXPECT_EQ(ReadColumn("customer", "Cust Sid", "filters=Last%20Name,EQ,Dated;"s + c.Filter).size(), c.Found);
  }
  EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id).Status, 200);
}

// The short date is written to the held invoice. It is checked only after finalisation, when the
// invoice is read from the store by the SID that the PUT answered.
TEST_F(E2EInputValuesTest, AHeldInvoiceReadsAShortDateAsTheDateOfADateColumnWhenFinalised) {
  const std::string sid = NewHeldInvoice("<ATT id=\"Charge Due Date\">12/05/2024</ATT>");
  ASSERT_FALSE(sid.empty());
  // Setting Held to 0 finalises the held invoice. The SID of the stored invoice is taken from this
  // answer, not from the SID of the held one.
  const HttpReply finalised = Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + sid,
                                   "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
  ASSERT_EQ(finalised.Status, 200) << finalised.Body;
  const std::vector<std::string> stored = Values(finalised, "Invoice SID");
  ASSERT_EQ(stored.size(), 1u) << finalised.Body;
  const HttpReply record = FClient->Send("GET", "/v2/invoices/" + stored[0] + "?fields=Charge%20Due%20Date", "",
                                         {{"Authorization", "Bearer " + FToken}});
  ASSERT_EQ(record.Status, 200) << record.Body;
  EXPECT_EQ(V2Member(record, "Charge Due Date").substr(0, 10), "2024-12-05") << record.Body;
}

// Whether a text is well-formed UTF-8 (no stray byte, no surrogate, no overlong form).
bool IsUtf8(const std::string& AText) {
  // Walks the text one sequence at a time. The lead byte fixes the sequence length, and every
  // following byte must have the form 10xxxxxx.
  for (size_t i = 0; i < AText.size();) {
    const auto b = static_cast<unsigned char>(AText[i]);
    // 0xC0 and 0xC1 can only start overlong two-byte forms, and leads above 0xF4 would encode
    // beyond U+10FFFF, so all of these get length 0 and are rejected.
    size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > AText.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(AText[i + k]) & 0xC0) != 0x80) return false;
    // A three-byte form with lead 0xE0 needs a second byte of at least 0xA0. Lower values are
    // overlong. The check after it rejects lead 0xED with a second byte of 0xA0 or more, which
    // encodes a UTF-16 surrogate.
    if (b == 0xE0 && static_cast<unsigned char>(AText[i + 1]) < 0xA0) return false;
    if (b == 0xED && static_cast<unsigned char>(AText[i + 1]) >= 0xA0) return false;
    // The same limits for four-byte forms: lead 0xF0 below 0x90 is overlong, and lead 0xF4 at 0x90
    // or more is past U+10FFFF.
    if (b == 0xF0 && static_cast<unsigned char>(AText[i + 1]) < 0x90) return false;
    if (b == 0xF4 && static_cast<unsigned char>(AText[i + 1]) >= 0x90) return false;
    i += len;
  }
  return true;
}

// One name is written five ways: as a JSON escape, as raw UTF-8 in JSON, as an XML character
// reference, as raw UTF-8 in XML, and in CSV. All five must be stored as the same text, so that
// one filter finds them all.
TEST_F(E2EInputValuesTest, OneTextEncodingInsideAndUtf8Answers) {
  const std::string cafe = "Caf\xC3\xA9";  // as UTF-8
  struct Write {
    const char* Accept;
    std::string Body;
  };
  const std::vector<Write> writes = {
      {"application/json", "{\"Tabs\":[{\"Last Name\":\"Caf\\u00e9Enc\",\"First Name\":\"escape\"}]}"},
      {"application/json", "{\"Tabs\":[{\"Last Name\":\"" + cafe + "Enc\",\"First Name\":\"raw\"}]}"},
      {"application/xml",
       "<Customers><Customer><ATT0 id=\"Last Name\">Caf&#233;Enc</ATT0><ATT1 id=\"First Name\">ref</ATT1>"
       "</Customer></Customers>"},
      {"application/xml",
       "<Customers><Customer><ATT0 id=\"Last Name\">" + cafe + "Enc</ATT0><ATT1 id=\"First Name\">xraw</ATT1>"
       "</Customer></Customers>"},
      {"application/csv", "\"Last Name\",\"First Name\"\r\n\"" + cafe + "Enc\",csv\r\n"},
  };
  for (const Write& w : writes) {
    const HttpReply reply = SendAs("POST", "/v1/rest/customer", w.Accept, w.Body);
    EXPECT_EQ(reply.Status, 200) << w.Body << " " << reply.Body;
  }
  // One filter finds every one of them, and each answer is valid in its representation.
  const std::string query = "/v1/rest/customer?cols=Cust%20Sid,Last%20Name,First%20Name&filters=Last%20Name,EQ,Caf%C3%A9Enc";
  for (const char* accept : {"application/xml", "application/json", "application/csv"}) {
    SCOPED_TRACE(accept);
    const HttpReply reply = SendAs("GET", query, accept);
    ASSERT_EQ(reply.Status, 200) << reply.Body;
    EXPECT_TRUE(IsUtf8(reply.Body)) << reply.Body;
    size_t found = 0;
    // Counts every occurrence of the name, restarting one byte past each match. Each stored record
    // carries the name once in each answer, so the count must equal the five writes.
    for (size_t at = reply.Body.find(cafe + "Enc"); at != std::string::npos; at = reply.Body.find(cafe + "Enc", at + 1))
      ++found;
    EXPECT_EQ(found, writes.size()) << reply.Body;
  }
  // The filter's percent-encoded name and the raw UTF-8 in the bodies must reach the same stored
  // value.
  EXPECT_EQ(CustomersNamed("Caf%C3%A9Enc").size(), writes.size());
  // A value longer than its field is cut on a character boundary: ZIP keeps ten characters.
  std::string long_zip;
  // 11 two-byte sequences make 22 bytes. ZIP keeps ten characters, so the stored value must be the
  // first 20 bytes, with no half sequence at the end.
  for (int i = 0; i < 11; ++i) long_zip += "\xC3\xA9";
  const HttpReply cut = PostCustomer("\"Last Name\":\"" + cafe + "Enc\",\"ZIP\":\"" + long_zip + "\"");
  ASSERT_EQ(cut.Status, 200) << cut.Body;
  const std::string cutID = AnsweredID(cut, "Cust Sid");
  const std::vector<std::string> zips = ReadColumn("customer", "ZIP", "filters=Cust%20Sid,EQ," + cutID);
  ASSERT_EQ(zips.size(), 1u);
  // This record shares the Last Name, so the cleanup loop below removes it with the other five.
  EXPECT_EQ(zips[0], long_zip.substr(0, 20));
  for (const std::string& id : CustomersNamed("Caf%C3%A9Enc"))
    EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id).Status, 200);
}

TEST_F(E2EInputValuesTest, TextsTheEncodingCannotKeepAre400NamingTheAttribute) {
  struct Case {
    const char* Accept;
    std::string Body;
    const char* Named;
  };
  // A "position" is the byte offset within the value. 'a' and 'x' take one byte, so those cases
  // give position 1, and in the CSV case three, two and three bytes precede the refused character,
  // giving position 8. For a body that is not UTF-8, the position is the offset in the whole body:
  // 45 bytes of JSON and 48 bytes of XML come before the bad byte.
  const std::vector<Case> cases = {
      {"application/json", "{\"Tabs\":[{\"Last Name\":\"Unkept\",\"First Name\":\"\\u0141ukasz\"}]}",
       "the value of \"First Name\" in record 1 holds a character that the server cannot keep (U+0141 at position 0)"},
      {"application/json", "{\"Tabs\":[{\"Last Name\":\"Unkept\",\"First Name\":\"\xC5\x81ukasz\"}]}",
       "the value of \"First Name\" in record 1 holds a character that the server cannot keep (U+0141 at position 0)"},
      {"application/json", "{\"Tabs\":[{\"Last Name\":\"Unkept\",\"First Name\":\"a\\ud83d\\ude00\"}]}",
       "the value of \"First Name\" in record 1 holds a character that the server cannot keep (U+1F600 at position 1)"},
      {"application/json", "{\"Tabs\":[{\"Last Name\":\"Unkept\",\"First Name\":\"x\\uFFFE\"}]}",
       "the value of \"First Name\" in record 1 holds the non-character U+FFFE (at position 1)"},
      {"application/json", "{\"Tabs\":[{\"Last Name\":\"Unkept\",\"First Name\":\"x\\ud800\"}]}",
       "is half of a surrogate pair"},
      {"application/xml",
       "<Customers><Customer><ATT0 id=\"Last Name\">Unkept</ATT0><ATT1 id=\"First Name\">&#321;</ATT1>"
       "</Customer></Customers>",
       "the value of \"First Name\" in record 1 holds a character that the server cannot keep (U+0141"},
      {"application/xml",
       "<Customers><Customer><ATT0 id=\"Last Name\">Unkept</ATT0><ATT1 id=\"First Name\">\xEF\xBF\xBE</ATT1>"
       "</Customer></Customers>",
       "holds the non-character U+FFFE"},
      {"application/csv", "\"Last Name\",\"First Name\"\r\nUnkept,\xE2\x82\xACok\xE2\x84\xA2\xEF\xB7\x90\r\n",
       "the value of \"First Name\" in record 1 holds the non-character U+FDD0 (at position 8)"},
      {"application/json", "{\"Tabs\":[{\"Last Name\":\"Unkept\",\"First Name\":\"\xFF\xFE\"}]}",
       "the body is not UTF-8 (byte 0xFF at position 45)"},
      {"application/json", "{\"Tabs\":[{\"Last Name\":\"Unkept\",\"First Name\":\"\xC0\xAF\"}]}",
       "the body is not UTF-8 (byte 0xC0 at position 45)"},
      {"application/xml",
       "<Customers><Customer><ATT0 id=\"Last Name\">Unkept\xED\xA0\x80</ATT0></Customer></Customers>",
       "the body is not UTF-8 (byte 0xED at position 48)"},
  };
  // Each refusal must name the attribute and record, and the answer itself must be valid UTF-8,
  // even though it quotes text the server could not keep.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    const HttpReply reply = SendAs("POST", "/v1/rest/customer", c.Accept, c.Body);
    EXPECT_EQ(reply.Status, 400) << reply.Body;
    EXPECT_NE(reply.Body.find(c.Named), std::string::npos) << reply.Body;
    EXPECT_TRUE(IsUtf8(reply.Body)) << reply.Body;
  }
  EXPECT_TRUE(CustomersNamed("Unkept").empty());
  // The query alike: a character outside the code page is refused, not made "?".
  const HttpReply query = Send("GET", "/v1/rest/customer?filters=Last%20Name,EQ,%C5%81");
  EXPECT_EQ(query.Status, 400) << query.Body;
  EXPECT_NE(query.Body.find("the query parameter filters holds a character that the server cannot keep (U+0141"),
            std::string::npos)
      << query.Body;
  // Every character CP1252 has is kept: the euro sign, the trade mark and a Latin-1 letter.
  const HttpReply kept = PostCustomer("\"Last Name\":\"Unkept\",\"First Name\":\"\xE2\x82\xAC\xE2\x84\xA2\xC3\xBF\"");
  ASSERT_EQ(kept.Status, 200) << kept.Body;
  EXPECT_EQ(CustomersNamed("Unkept", "First Name"), std::vector<std::string>{"\xE2\x82\xAC\xE2\x84\xA2\xC3\xBF"});
  EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + AnsweredID(kept, "Cust Sid")).Status, 200);
}

// One customer record of the three /v1 representations: the body of a POST or
// PUT of (name, value) pairs, and its Accept header.
struct TRepresentation {
  // Compared by content in `CustomerBody`, so the three spellings "XML", "JSON" and "CSV" select
  // the body layout.
  const char* Name;
  const char* Accept;
};
// Each test that loops over this table runs once for each of the three /v1 representations.
const TRepresentation kRepresentations[] = {
    {"XML", "application/xml"}, {"JSON", "application/json"}, {"CSV", "application/csv"}};

// Values are inserted as given, with no escaping, so callers pass names and values that need none
// in any of the three formats.
std::string CustomerBody(const TRepresentation& AFormat, const std::vector<std::pair<std::string, std::string>>& AValues) {
  std::string body;
  // `AFormat.Name` is a `const char*`. Comparing it with a `std::string` literal compares the
  // contents, not the pointers.
  if (AFormat.Name == "XML"s) {
    body = "<Customers><Customer>";
    for (size_t i = 0; i < AValues.size(); ++i)
      body += "<ATT" + std::to_string(i) + " id=\"" + AValues[i].first + "\">" + AValues[i].second + "</ATT" +
              std::to_string(i) + ">";
    return body + "</Customer></Customers>";
  }
  if (AFormat.Name == "JSON"s) {
    body = "{\"Tabs\":[{";
    for (size_t i = 0; i < AValues.size(); ++i)
      body += (i ? "," : "") + ("\"" + AValues[i].first + "\":\"" + AValues[i].second + "\"");
    return body + "}]}";
  }
  // CSV is anything not named XML or JSON: a quoted header line of names, then one quoted line of
  // values, both ending in CRLF.
  std::string names;
  std::string values;
  for (size_t i = 0; i < AValues.size(); ++i) {
    names += (i ? "," : "") + ("\"" + AValues[i].first + "\"");
    values += (i ? "," : "") + ("\"" + AValues[i].second + "\"");
  }
  return names + "\r\n" + values + "\r\n";
}

// A text that looks like a short date is stored as sent in a text column over
// /v1 in each representation, and a date column still reads it as its date;
// both read back so, and the filters of both APIs find them by it.
TEST_F(E2EInputValuesTest, OverV1AShortDateReachesATextColumnAsSentAndADateColumnAsItsDate) {
  // GET requests carry no body, so these headers omit Content-Type.
  const Headers v2 = {{"Authorization", "Bearer " + FToken}};
  for (const TRepresentation& format : kRepresentations) {
    SCOPED_TRACE(format.Name);
    const std::string last = "Dated"s + format.Name;
    // Address1 and UDF2 Date take the short dates as text. UDF1 Date and Last Sale Date are read
    // as dates, in month/day/year and year/month/day form.
    const HttpReply created =
        SendAs("POST", "/v1/rest/customer", format.Accept,
               CustomerBody(format, {{"Last Name", last}, {"Address1", "12/05/2024"}, {"UDF2 Date", "01/02/03"},
                                     {"UDF1 Date", "12/05/2024"}, {"Last Sale Date", "2024/03/15"}}));
    ASSERT_EQ(created.Status, 200) << created.Body;
    const std::vector<std::string> ids = CustomersNamed(last);
    ASSERT_EQ(ids.size(), 1u);
    const std::string& id = ids[0];
    // Reads the named fields of the one created record over /v2. A failed status is only recorded,
    // so the field checks still report what came back.
    auto readBack = [&](const std::string& AFields) {
      const HttpReply record = FClient->Send("GET", "/v2/customers/" + id + "?fields=" + AFields, "", v2);
      EXPECT_EQ(record.Status, 200) << record.Body;
      return record;
    };
    // "01/02/03" must stay as sent in the text column. The date columns must read as 2024-12-05
    // and 2024-03-15.
    HttpReply record = readBack("Address1,UDF2%20Date,UDF1%20Date,Last%20Sale%20Date");
    EXPECT_EQ(V2Member(record, "Address1"), "12/05/2024") << record.Body;
    EXPECT_EQ(V2Member(record, "UDF2 Date"), "01/02/03") << record.Body;
    EXPECT_EQ(V2Member(record, "UDF1 Date").substr(0, 10), "2024-12-05") << record.Body;
    EXPECT_EQ(V2Member(record, "Last Sale Date").substr(0, 10), "2024-03-15") << record.Body;
    // A PUT alike.
    const HttpReply changed = SendAs("PUT", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id, format.Accept,
                                     CustomerBody(format, {{"Address1", "2024/12/06"}, {"UDF1 Date", "12/06/2024"}}));
    ASSERT_EQ(changed.Status, 200) << changed.Body;
    record = readBack("Address1,UDF1%20Date");
    EXPECT_EQ(V2Member(record, "Address1"), "2024/12/06") << record.Body;
    EXPECT_EQ(V2Member(record, "UDF1 Date").substr(0, 10), "2024-12-06") << record.Body;
    // The text is found by itself, the date by the date in either form.
    for (const std::string& filter : {"Address1,EQ,2024/12/06"s, "UDF2%20Date,EQ,01/02/03"s,
                                      "UDF1%20Date,EQ,12/06/2024"s, "UDF1%20Date,EQ,2024-12-06"s}) {
      SCOPED_TRACE(filter);
      EXPECT_EQ(ReadColumn("customer", "Cust Sid", "filters=Last%20Name,EQ," + last + ";" + filter),
                std::vector<std::string>{id});
      // /v2 spells the parameter "filter", where /v1 spells it "filters". The same clause must
      // find the same record over both APIs.
      const HttpReply page = FClient->Send("GET", "/v2/customers?fields=Cust%20Sid&filter=Last%20Name,EQ," + last +
                                                      ";" + filter, "", v2);
      EXPECT_EQ(V2Member(page, "Cust Sid"), id) << page.Body;
    }
    // A text column is compared as text, so the ISO timestamp form of the date stored in Address1
    // must find nothing.
    EXPECT_TRUE(ReadColumn("customer", "Cust Sid",
                           "filters=Last%20Name,EQ," + last + ";Address1,EQ,2024-12-06T00:00:00")
                    .empty());
    EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id).Status, 200);
  }
}

// A held line's Serial Number, and "Serial Type #", which names the same field of the
// store, read over /v2 as over /v1: a line written over /v1 holds the name it was sent,
// the other empty; one written over /v2 gives both names its value, as the store keeps one.
TEST_F(E2EInputValuesTest, AHeldLinesSerialNumberReadsTheSameOverBothAPIs) {
  // /v2 gets a JSON Content-Type, and only the /v2 write sends a body.
  const Headers v2 = {{"Authorization", "Bearer " + FToken}, {"Content-Type", "application/json"}};
  const std::string sid = NewHeldInvoice("");
  ASSERT_FALSE(sid.empty());
  const std::string held = "filters=Invoice%20SID,EQ," + sid;
  // Builds one /v1 invoice line of an ALU and quantity 1 plus a single extra column. `AColumn`
  // picks which of the two names the value is written under.
  auto v1Line = [](const std::string& AColumn, const std::string& AValue) {
    return "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">1</ATT>"
           "<ATT id=\"" +
           AColumn + "\">" + AValue + "</ATT></InvoiceItem></InvoiceItems>";
  };
  // The three lines are added in order (/v1 "Serial Number", /v2 "Serial Number", /v1 "Serial Type
  // #"), and every expected list below follows that order.
  ASSERT_EQ(Send("POST", "/v1/rest/invoiceitem?" + held, v1Line("Serial Number", "SN-0771")).Status, 200);
  ASSERT_EQ(FClient
                ->Send("POST", "/v2/invoices/" + sid + "/items",
                       R"({"Lookup ALU":"ALU-0002","Serial Number":"SN-0772"})", v2)
                .Status,
            201);
  ASSERT_EQ(Send("POST", "/v1/rest/invoiceitem?" + held, v1Line("Serial Type #", "ST-0773")).Status, 200);

  const HttpReply v1 = Send("GET", "/v1/rest/invoiceitem?cols=Serial%20Number,Serial%20Type%20%23&" + held);
  // /v1 returns an empty text for the name a line was not written under, except for the /v2 line,
  // which shows its value under both names.
  EXPECT_EQ(Values(v1, "Serial Number"), (std::vector<std::string>{"SN-0771", "SN-0772", ""})) << v1.Body;
  EXPECT_EQ(Values(v1, "Serial Type #"), (std::vector<std::string>{"", "SN-0772", "ST-0773"})) << v1.Body;
  // /v2 returns null where /v1 returns an empty text. The whole body is compared, so the member
  // order and "next":null are part of what must match.
  const HttpReply lines = FClient->Send(
      "GET", "/v2/invoices/" + sid + "/items?fields=Serial%20Number,Serial%20Type%20%23", "", v2);
  EXPECT_EQ(
      lines.Body,
      R"({"data":[{"Serial Number":"SN-0771","Serial Type #":null},{"Serial Number":"SN-0772","Serial Type #":"SN-0772"},)"
      R"({"Serial Number":null,"Serial Type #":"ST-0773"}],"next":null})");
}

// A held invoice keeps a text as it was sent, in its own values and its lines,
// through its held file (read by another session) and its finalisation; a
// date column reads a short date as its date all the way to the store.
TEST_F(E2EInputValuesTest, AHeldInvoiceKeepsAShortDateTextAsSentUpToTheStore) {
  // The SID is held in a one-element vector so that it compares directly with the column lists
  // that `ReadColumn` returns.
  const std::vector<std::string> sid = {
      NewHeldInvoice("<ATT id=\"Comment1\">12/05/2024</ATT><ATT id=\"Charge Due Date\">12/05/2024</ATT>")};
  ASSERT_FALSE(sid[0].empty());
  const std::string held = "filters=Invoice%20SID,EQ," + sid[0];
  const HttpReply line = Send("POST", "/v1/rest/invoiceitem?" + held,
                              "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">1</ATT>"
                              "<ATT id=\"Lot Number\">01/02/03</ATT></InvoiceItem></InvoiceItems>");
  ASSERT_EQ(line.Status, 200) << line.Body;
  // Read as held by this session and, from its held file, by another one.
  auto expectKept = [&](LoopbackClient& AClient, const std::string& AToken, const std::string& ASID) {
    // Uses the given client and token, not the fixture's, so the same checks can run in a second
    // session.
    const Headers v2 = {{"Authorization", "Bearer " + AToken}};
    const HttpReply invoice =
        AClient.Send("GET", "/v2/invoices/" + ASID + "?fields=Comment1,Charge%20Due%20Date", "", v2);
    ASSERT_EQ(invoice.Status, 200) << invoice.Body;
    EXPECT_EQ(V2Member(invoice, "Comment1"), "12/05/2024") << invoice.Body;
    EXPECT_EQ(V2Member(invoice, "Charge Due Date").substr(0, 10), "2024-12-05") << invoice.Body;
    // The stored line keeps its Lot Number as the held one does.
    const HttpReply lines = AClient.Send("GET", "/v2/invoices/" + ASID + "/items?fields=Lot%20Number", "", v2);
    ASSERT_EQ(lines.Status, 200) << lines.Body;
    EXPECT_EQ(V2Member(lines, "Lot Number"), "01/02/03") << lines.Body;
  };
  // First read within the session that created the held invoice.
  expectKept(*FClient, FToken, sid[0]);
  {
    // A new client logs in as a separate session. It has only the held file to read the invoice
    // from, so its checks show that the file kept the texts as sent.
    LoopbackClient other(Server->RESTPort());
    const std::string token = LogIn(other);
    expectKept(other, token, sid[0]);
  }
  // The held invoice's filters: the text by itself, the date by its date.
  for (const std::string& filter : {"Comment1,EQ,12/05/2024"s, "Charge%20Due%20Date,EQ,12/05/2024"s,
                                    "Charge%20Due%20Date,GE,2024-12-01"s}) {
    SCOPED_TRACE(filter);
    // Every clause also carries the held SID, so a match can only be this invoice.
    EXPECT_EQ(ReadColumn("invoice", "Invoice SID", held + ";" + filter), sid);
  }
  // Comment1 is a text column, so the ISO timestamp form of its short date must not match.
  EXPECT_TRUE(ReadColumn("invoice", "Invoice SID", held + ";Comment1,EQ,2024-12-05T00:00:00").empty());
  const HttpReply finalised = Send("PUT", "/v1/rest/invoice?" + held,
                                   "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
  ASSERT_EQ(finalised.Status, 200) << finalised.Body;
  // The stored invoice may carry a different SID from the held one, so the final check reads it by
  // the SID this PUT answered.
  const std::vector<std::string> stored = Values(finalised, "Invoice SID");
  ASSERT_EQ(stored.size(), 1u) << finalised.Body;
  expectKept(*FClient, FToken, stored[0]);
}

// A value its column cannot take is refused 400 naming the column and the
// value, over /v1 in each representation, for a new record and a change, and
// nothing of the record is stored; /v2 refuses it as an invalid value.
TEST_F(E2EInputValuesTest, AValueTheColumnCannotTakeIs400NamingItAndNothingOfTheRecordIsStored) {
  // Charge Balance starts as 7.5, and First Name as "Before". Both are checked after every refused
  // change.
  const HttpReply original = PostCustomer("\"Last Name\":\"Valued\",\"First Name\":\"Before\",\"Charge Balance\":\"7.5\"");
  ASSERT_EQ(original.Status, 200) << original.Body;
  const std::string id = AnsweredID(original, "Cust Sid");
  struct Case {
    const char* Column;
    const char* Value;
    const char* Reason;
  };
  // Each case gives a column, a value it cannot take, and the reason the message must give. "1.5"
  // and "1.5x" are both refused for a whole-number column.
  const Case cases[] = {
      {"Charge Balance", "not a number", "is not a number"},
      {"UDF1 Date", "yesterday", "is not a date"},
      {"Station", "1.5x", "is not a whole number"},
      {"Station", "1.5", "is not a whole number"},
      {"Accept Checks", "maybe", "is neither true nor false"},
  };
  for (const TRepresentation& format : kRepresentations) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format.Name) + " " + c.Column + " " + c.Value);
      // The expected message quotes the value first, then the column, then the reason.
      const std::string named = "The value \""s + c.Value + "\" of \"" + c.Column + "\" " + c.Reason;
      const HttpReply posted = SendAs("POST", "/v1/rest/customer", format.Accept,
                                      CustomerBody(format, {{"Last Name", "Unvalued"}, {c.Column, c.Value}}));
      EXPECT_EQ(posted.Status, 400) << posted.Body;
      EXPECT_NE(posted.Body.find(named), std::string::npos) << posted.Body;
      EXPECT_TRUE(CustomersNamed("Unvalued").empty());
      // The PUT also carries a valid First Name change. Since the whole change is refused, First
      // Name must still read "Before".
      const HttpReply put = SendAs("PUT", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id, format.Accept,
                                   CustomerBody(format, {{"First Name", "After"}, {c.Column, c.Value}}));
      EXPECT_EQ(put.Status, 400) << put.Body;
      EXPECT_NE(put.Body.find(named), std::string::npos) << put.Body;
      EXPECT_EQ(CustomersNamed("Valued", "First Name"), std::vector<std::string>{"Before"});
    }
  }
  // After 15 refused PUTs, three representations times five cases, the balance is unchanged.
  EXPECT_EQ(CustomersNamed("Valued", "Charge Balance"), std::vector<std::string>{"7.5"});
  // /v2 alike.
  const Headers v2 = {{"Authorization", "Bearer " + FToken}, {"Content-Type", "application/json"}};
  // /v2 reports the same refusal as a problem of type invalid-value that names the column, rather
  // than with the /v1 message.
  const HttpReply v2Post = FClient->Send(
      "POST", "/v2/customers", "{\"Last Name\":\"Unvalued\",\"Charge Balance\":\"not a number\"}", v2);
  EXPECT_EQ(v2Post.Status, 400) << v2Post.Body;
  EXPECT_NE(v2Post.Body.find("problems/invalid-value"), std::string::npos) << v2Post.Body;
  EXPECT_NE(v2Post.Body.find("Charge Balance"), std::string::npos) << v2Post.Body;
  EXPECT_TRUE(CustomersNamed("Unvalued").empty());
  // An empty value is no value, as before: the record is stored.
  const HttpReply empty = PostCustomer("\"Last Name\":\"Unvalued\",\"Charge Balance\":\"\",\"UDF1 Date\":\"\"");
  EXPECT_EQ(empty.Status, 200) << empty.Body;
  const std::string emptyID = AnsweredID(empty, "Cust Sid");
  EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + emptyID).Status, 200);
  // A device's script is answered the refusal, and its record is not posted without the value.
  const ScriptReply script = RunScript(
      "SET C = CreateBO( 5 )\rSET rstat = Open( C )\rSET rstat = Insert( C )\r"
      "SET rstat = SetValue( C, \"Last Name\", \"Unvalued\" )\r"
      "SET answer = SetValue( C, \"Charge Balance\", \"lots\" )\r"
      "SET posted = Post( C )\rSET RESPONSEBODY = answer + \"|\" + posted\r");
  // The script joins SetValue's answer and Post's answer with "|". Neither part may report
  // success.
  EXPECT_EQ(script.Body.find("SUCCESS"), std::string::npos) << script.Body;
  // Without the bar, the split below would have nothing to divide, so the test stops here.
  const size_t bar = script.Body.find('|');
  ASSERT_NE(bar, std::string::npos) << script.Body;
  // Both the answer of SetValue and the answer of Post must carry the refusal, with the value and
  // column named as /v1 names them.
  for (const std::string& answer : {script.Body.substr(0, bar), script.Body.substr(bar + 1)})
    EXPECT_NE(answer.find("lots\" of \"Charge Balance\" is not a number"), std::string::npos) << script.Body;
  // Post did not store the record without the refused value.
  EXPECT_TRUE(CustomersNamed("Unvalued").empty());
  EXPECT_EQ(Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + id).Status, 200);
}

}  // namespace
}  // namespace tarvex::server::testing

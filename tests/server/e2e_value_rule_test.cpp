// Every value a client sends is kept as sent or refused, at the REST socket of the real
// TarvexV8 program, over /v2 and /v1: a line's price, the values the store works out, the
// values a store field would change, two names of one field, what the description says is
// taken, the texts of the answers and what HTTP asks of them. Each write is read back.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_rest_fixture.h"
#include "support/loopback_http.h"
#include "support/raw_socket.h"

namespace tarvex::server::testing {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Parses the reply body as a JSON object. A body that is not JSON, or is JSON but not an object,
// makes the parse or the extract throw, which is why ExpectProblem wraps this call in
// ASSERT_NO_THROW.
Object::Ptr JSON(const HttpReply& AReply) {
  return Poco::JSON::Parser().parse(AReply.Body).extract<Object::Ptr>();
}

// Percent-encodes a text for a query string. Besides what Poco::URI::encode escapes anyway, it
// escapes & ; , = + and #, so a sort name holding one of them cannot split the query or the filter
// list; for example "A+B" becomes "A%2BB".
std::string Encoded(const std::string& AText) {
  std::string out;
  Poco::URI::encode(AText, "&;,=+#", out);
  return out;
}

// Adds /v2 helpers on top of the fixture's client (FClient), session token (FToken) and /v1 calls
// (Send, Values, ReadColumn). Each /v2 request carries the session's bearer token, and the helpers
// check the status each answer must have.
class E2EValueRuleTest : public E2ERESTFixture {
 protected:
  // A /v2 request of the test's session; a body is JSON.
  HttpReply V2(const std::string& AMethod, const std::string& AUri, const std::string& ABody = "",
               Headers AHeaders = {}) {
    // The bearer header is added to whatever headers the caller passes, so a caller can add
    // headers but cannot send a /v2 request without the session token through this helper.
    AHeaders.emplace_back("Authorization", "Bearer " + FToken);
    // Content-Type defaults to JSON only for a non-empty body with no Content-Type of its own. A
    // CSV or XML caller's header is left as it is, and a GET or DELETE with an empty body carries
    // none.
    if (!ABody.empty() && std::none_of(AHeaders.begin(), AHeaders.end(),
                                       [](const auto& AHeader) { return AHeader.first == "Content-Type"; }))
      AHeaders.emplace_back("Content-Type", "application/json");
    return FClient->Send(AMethod, AUri, ABody, AHeaders);
  }
  // A problem answer of the status and kind whose detail holds ADetail.
  static void ExpectProblem(const HttpReply& AReply, int AStatus, const std::string& AKind,
                            const std::string& ADetail) {
    // These checks are EXPECTs, so a wrong status still lets the later checks report. The
    // ASSERT_NO_THROW below returns from this helper only, not from the calling test.
    EXPECT_EQ(AReply.Status, AStatus) << AReply.Body;
    EXPECT_EQ(AReply.Response.getContentType(), "application/problem+json") << AReply.Body;
    Object::Ptr problem;
    ASSERT_NO_THROW(problem = JSON(AReply)) << AReply.Body;
    // The type is a fixed URI prefix followed by the kind; for example, the kind "read-only-field"
    // must give ".../problems/read-only-field".
    EXPECT_EQ(problem->getValue<std::string>("type"), "https://tarvex.invalid/problems/" + AKind) << AReply.Body;
    // The detail is matched as a substring, so callers pass only the part of the message they pin
    // down, such as a quoted field name.
    EXPECT_NE(problem->getValue<std::string>("detail").find(ADetail), std::string::npos) << AReply.Body;
  }
  // A new held document over /v2 (its path), answered 201.
  std::string NewV2Document(const std::string& APath, const std::string& ABody) {
    // Returns the Location header, or an empty string when the answer has none. A failed create
    // therefore yields an empty path, and later requests are built on that empty path.
    const HttpReply created = V2("POST", APath, ABody);
    EXPECT_EQ(created.Status, 201) << created.Body;
    return created.Response.get("Location", "");
  }
  // A line posted under a /v2 document: its answer, 201.
  Object::Ptr NewV2Line(const std::string& ADocument, const std::string& ABody) {
    const HttpReply line = V2("POST", ADocument + "/items", ABody);
    EXPECT_EQ(line.Status, 201) << line.Body;
    // On any status but 201 an empty Object is returned instead of the problem body. A getValue on
    // it then throws, failing the test at that line rather than reading a problem answer as a
    // line.
    return line.Status == 201 ? JSON(line) : Object::Ptr(new Object());
  }
  // The lines of a /v2 document.
  Array::Ptr V2Lines(const std::string& ADocument) {
    const HttpReply lines = V2("GET", ADocument + "/items");
    EXPECT_EQ(lines.Status, 200) << lines.Body;
    // On failure an empty Array is returned, so size checks fail with a count of 0 instead of
    // dereferencing a null pointer.
    return lines.Status == 200 ? JSON(lines)->getArray("data") : Array::Ptr(new Array());
  }
  // A new held document over /v1: its SID.
  std::string NewV1Document(const std::string& AResource, const std::string& AWrapper, const std::string& ARecord,
                            const std::string& AID, const std::string& AValues) {
    // Posts <Wrapper><Record><ATT id="Held">1</ATT>values</Record></Wrapper> to
    // /v1/rest/AResource. With Held at 1 the document is created held, so lines and tenders can
    // still be added before it is finalised.
    const HttpReply created = Send("POST", "/v1/rest/" + AResource,
                                   "<" + AWrapper + "><" + ARecord + "><ATT id=\"Held\">1</ATT>" + AValues + "</" +
                                       ARecord + "></" + AWrapper + ">");
    EXPECT_EQ(created.Status, 200) << created.Body;
    // Reads the AID attribute from the answer. Any count other than exactly one value yields an
    // empty SID.
    const std::vector<std::string> sid = Values(created, AID);
    return sid.size() == 1 ? sid[0] : std::string();
  }
};

// ---- A line's price ----

TEST_F(E2EValueRuleTest, ALineSentWithoutAPriceIsSoldAtItsLevelsPriceOverBothAPIsAndAPriceSentIsKept) {
  // /v2, an invoice: a line without a price takes Orig P$; one given a price (0 too) keeps it.
  const std::string invoice = NewV2Document("/v2/invoices", R"({"Bill To Cust SID":"10000003"})");
  // ALU-0001 with Qty 2 and no Price: the line's Price comes out equal to its Orig P$, 9.99, and
  // Disc Amt stays 0 because there is no gap between the two to explain.
  const Object::Ptr priced = NewV2Line(invoice, R"({"Lookup ALU":"ALU-0001","Qty":2})");
  EXPECT_EQ(priced->getValue<double>("Price"), 9.99);
  EXPECT_EQ(priced->getValue<double>("Orig P$"), 9.99);
  EXPECT_EQ(priced->getValue<double>("Disc Amt"), 0);
  // Price 0 is sent explicitly. It must come back as 0, not be taken as "no price" and replaced by
  // 9.99.
  const Object::Ptr free = NewV2Line(invoice, R"({"Lookup ALU":"ALU-0001","Qty":1,"Price":0})");
  EXPECT_EQ(free->getValue<double>("Price"), 0);
  const Object::Ptr given = NewV2Line(invoice, R"({"Lookup ALU":"ALU-0002","Qty":1,"Price":11})");
  EXPECT_EQ(given->getValue<double>("Price"), 11);
  // A tender of 50 is more than the lines' sum before tax: 2 × 9.99 + 0 + 11 = 30.98.
  ASSERT_EQ(V2("POST", invoice + "/tenders", R"({"AMT":50})").Status, 201);
  // Finalising answers 201 and carries a Location. The lines are then read from that Location, to
  // show that each price survives finalisation.
  const HttpReply stored = V2("POST", invoice + "/finalise");
  ASSERT_EQ(stored.Status, 201) << stored.Body;
  const Array::Ptr lines = V2Lines(stored.Response.get("Location", ""));
  // The lines are expected back in the order they were posted: 9.99, 0, 11.
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ(lines->getObject(0)->getValue<double>("Price"), 9.99);
  EXPECT_EQ(lines->getObject(1)->getValue<double>("Price"), 0);
  EXPECT_EQ(lines->getObject(2)->getValue<double>("Price"), 11);
  // The lines sum to 29.98 before tax, so a total above 20 holds whatever tax is added, yet it
  // fails if the priced lines were dropped.
  EXPECT_GT(JSON(stored)->getValue<double>("Invc Total"), 20) << stored.Body;

  // /v2, a sales order: alike, and a price sent beside the item's ALU is kept.
  const std::string order = NewV2Document("/v2/salesorders", R"({"Cust Sid":"10000003"})");
  // On a sales order too, a line sent without a price takes 9.99 from ALU-0001.
  EXPECT_EQ(NewV2Line(order, R"({"Lookup ALU":"ALU-0001","Qty":1})")->getValue<double>("Price"), 9.99);
  EXPECT_EQ(NewV2Line(order, R"({"Lookup ALU":"ALU-0001","Qty":1,"Price":11})")->getValue<double>("Price"), 11);
  const Array::Ptr orderLines = V2Lines(order);
  ASSERT_EQ(orderLines->size(), 2u);
  // Index 1 is the second line posted, the one sent with Price 11, and it keeps 11 when read back.
  EXPECT_EQ(orderLines->getObject(1)->getValue<double>("Price"), 11);

  // /v1, an invoice: a line without a price is priced, finalised as it reads.
  const std::string sid = NewV1Document("invoice", "Invoices", "Invoice", "Invoice SID",
                                        "<ATT id=\"Bill To Cust SID\">10000003</ATT>");
  // The /v1 invoice must have been created before lines can be filtered on its SID.
  ASSERT_FALSE(sid.empty());
  // /v1 addresses the held invoice with filters=attribute,operator,value; the space in "Invoice
  // SID" is sent as %20.
  const std::string held = "filters=Invoice%20SID,EQ," + sid;
  ASSERT_EQ(Send("POST", "/v1/rest/invoiceitem?" + held,
                 "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0002</ATT><ATT id=\"Qty\">1</ATT>"
                 "</InvoiceItem></InvoiceItems>")
                .Status,
            200);
  // ALU-0002 sent over /v1 without a price reads back 14.99, its level's price. The /v2 line of
  // that item kept the 11 it was sent.
  EXPECT_EQ(ReadColumn("invoiceitem", "Price", held), std::vector<std::string>{"14.99"});
  ASSERT_EQ(Send("POST", "/v1/rest/tender?" + held, "<Tenders><Tender><ATT id=\"AMT\">20</ATT></Tender></Tenders>").Status,
            200);
  // A PUT of Held 0 finalises the held invoice. The answer carries the finalised invoice's SID,
  // which the read below filters on.
  const HttpReply finalised = Send("PUT", "/v1/rest/invoice?" + held,
                                   "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
  ASSERT_EQ(finalised.Status, 200) << finalised.Body;
  const std::vector<std::string> storedSid = Values(finalised, "Invoice SID");
  ASSERT_EQ(storedSid.size(), 1u) << finalised.Body;
  EXPECT_EQ(ReadColumn("invoiceitem", "Price", "filters=Invoice%20SID,EQ," + storedSid[0]),
            std::vector<std::string>{"14.99"});

  // /v1, a sales order: its look-up sets the line's price, over one sent too.
  const std::string so = NewV1Document("so", "SalesOrders", "SalesOrder", "SO Sid", "<ATT id=\"Cust Sid\">10000004</ATT>");
  ASSERT_FALSE(so.empty());
  // Filters are joined with ';': sbs no equal to 1, and SO Sid equal to the new order.
  const std::string soFilter = "filters=sbs%20no,EQ,1;SO%20Sid,EQ," + so;
  ASSERT_EQ(Send("POST", "/v1/rest/soitem?" + soFilter,
                 "<SalesOrderItems><SalesOrderItem><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">1</ATT>"
                 "</SalesOrderItem><SalesOrderItem><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">1</ATT>"
                 "<ATT id=\"Price\">11</ATT></SalesOrderItem></SalesOrderItems>")
                .Status,
            200);
  EXPECT_EQ(ReadColumn("soitem", "Price", soFilter), (std::vector<std::string>{"9.99", "9.99"}));
}

// ---- Values the store works out or sets ----

TEST_F(E2EValueRuleTest, AValueTheStoreWorksOutOrSetsIsRefusedOverV2AndNothingOfTheWriteIsKept) {
  // Comment1 "before" is a marker: it must still read "before" after every PATCH below is refused.
  const std::string invoice = NewV2Document("/v2/invoices", R"({"Bill To Cust SID":"10000003","Comment1":"before"})");
  // One refused write: where it is posted, its body, and a substring the problem detail must hold.
  struct Case {
    std::string Path;
    std::string Body;
    std::string Detail;
  };
  // Each body is otherwise a valid line, so the refusal can only come from its one field that the
  // store sets or works out.
  const Case cases[] = {
      {invoice + "/items", R"({"Lookup ALU":"ALU-0001","Qty":1,"Desc3":"kept?"})", "\"Desc3\" is set by the store"},
      {invoice + "/items", R"({"Lookup ALU":"ALU-0001","Qty":1,"Ext Disc Amt":62883.62})", "\"Ext Disc Amt\""},
      {invoice + "/items", R"({"Lookup ALU":"ALU-0001","Qty":1,"Ext Rcpt P$":1})",
       "\"Ext Rcpt P$\" is worked out by the store"},
  };
  // SCOPED_TRACE labels any failure with the body of the case being tried.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    ExpectProblem(V2("POST", c.Path, c.Body), 400, "read-only-field", c.Detail);
  }
  // Each PATCH pairs an allowed change of Comment1 with a field the store owns. The whole request
  // must be refused, not just the owned field dropped.
  for (const char* body : {R"({"Comment1":"after","Invc Total":5})", R"({"Comment1":"after","Tax Total":1})",
                           R"({"Comment1":"after","Subtotal w/o tax":1})", R"({"Comment1":"after","Status":4})"}) {
    SCOPED_TRACE(body);
    ExpectProblem(V2("PATCH", invoice, body), 400, "read-only-field", "by the store");
  }
  // No line was kept from the refused posts, so a refusal comes before anything is written.
  EXPECT_EQ(V2Lines(invoice)->size(), 0u);
  // Comment1 still reads "before", so no refused PATCH applied its allowed half.
  EXPECT_EQ(JSON(V2("GET", invoice + "?fields=Comment1"))->getValue<std::string>("Comment1"), "before");
  // The description says so.
  const Object::Ptr schemas = JSON(V2("GET", "/v2/openapi.json"))->getObject("components")->getObject("schemas");
  // For each pair, the read schema marks the attribute readOnly, and the matching write schema
  // does not list it at all.
  for (const auto& [schema, attribute] : {std::pair{"InvoiceItemFields", "Desc3"}, std::pair{"InvoiceItemFields", "Ext Disc Amt"},
                                          std::pair{"InvoiceFields", "Invc Total"}, std::pair{"InvoiceFields", "Status"}}) {
    SCOPED_TRACE(attribute);
    // optValue defaults to false, so a property without readOnly counts as writable and fails the
    // check.
    EXPECT_TRUE(schemas->getObject(schema)->getObject("properties")->getObject(attribute)->optValue("readOnly", false));
    // The write schema's name is the read one with "Fields" (6 characters) replaced by "Write":
    // "InvoiceItemFields" gives "InvoiceItemWrite", and "InvoiceFields" gives "InvoiceWrite".
    EXPECT_FALSE(schemas->getObject(std::string(schema).replace(std::string(schema).find("Fields"), 6, "Write"))
                     ->getObject("properties")
                     ->has(attribute));
  }
}

// ---- Values a field would change ----

TEST_F(E2EValueRuleTest, AValueTheStoreWouldChangeIsRefusedAndNullClearsAValue) {
  // A fraction of a line's quantity: /v2 refuses the write, /v1 the finalisation.
  const std::string invoice = NewV2Document("/v2/invoices", R"({"Bill To Cust SID":"10000003"})");
  // Qty 1.5 would lose its fraction in a whole-number field, so /v2 refuses it, and the empty list
  // after shows that no line was made.
  ExpectProblem(V2("POST", invoice + "/items", R"({"Lookup ALU":"ALU-0001","Qty":1.5})"), 400, "invalid-value",
                "\"Qty\" is not an integer");
  EXPECT_EQ(V2Lines(invoice)->size(), 0u);
  const std::string sid = NewV1Document("invoice", "Invoices", "Invoice", "Invoice SID",
                                        "<ATT id=\"Bill To Cust SID\">10000003</ATT>");
  const std::string held = "filters=Invoice%20SID,EQ," + sid;
  // /v1 takes the 1.5 on a held line with 200; the refusal comes only when the invoice is
  // finalised.
  ASSERT_EQ(Send("POST", "/v1/rest/invoiceitem?" + held,
                 "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">1.5</ATT>"
                 "</InvoiceItem></InvoiceItems>")
                .Status,
            200);
  const HttpReply refused = Send("PUT", "/v1/rest/invoice?" + held, "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
  EXPECT_EQ(refused.Status, 400) << refused.Body;
  // The message names the field and the line by number, counting from 1 for the only line.
  EXPECT_NE(refused.Body.find("\"Qty\" of the line 1 cannot be kept by the finalised invoice: the field holds a whole number"),
            std::string::npos)
      << refused.Body;
  // The invoice is read over /v2 by its /v1 SID. The refused finalisation must leave it held.
  EXPECT_TRUE(JSON(V2("GET", "/v2/invoices/" + sid + "?fields=Held"))->getValue<bool>("Held")) << "still held";
  // The line still holds 1.5 as sent; nothing was rounded by the refused finalisation.
  EXPECT_EQ(ReadColumn("invoiceitem", "Qty", held), std::vector<std::string>{"1.5"});

  // null clears a date, a number and a true-or-false, which read back null.
  const HttpReply customer = V2("POST", "/v2/customers",
                                R"({"Last Name":"Cleared","Last Sale Date":"2024-03-01T10:00:00Z","Charge Limit":5,"Accept Checks":true})");
  ASSERT_EQ(customer.Status, 201) << customer.Body;
  const std::string location = customer.Response.get("Location", "");
  // One PATCH sends JSON null for a date, a number and a true-or-false at once. Each must read
  // back as null, not as an empty text, 0 or false.
  const HttpReply cleared = V2("PATCH", location, R"({"Last Sale Date":null,"Charge Limit":null,"Accept Checks":null})");
  ASSERT_EQ(cleared.Status, 200) << cleared.Body;
  // fields takes a comma-separated list, with the spaces in names sent as %20.
  const Object::Ptr read = JSON(V2("GET", location + "?fields=Last%20Sale%20Date,Charge%20Limit,Accept%20Checks"));
  for (const char* name : {"Last Sale Date", "Charge Limit", "Accept Checks"}) EXPECT_TRUE(read->isNull(name)) << name;

  // A quote inside a CSV field that is not quoted; a number beyond 2^53.
  ExpectProblem(V2("POST", "/v2/customers", "Last Name,First Name\r\nQuoted,ab\"cd\"ef\r\n", {{"Content-Type", "text/csv"}}),
                400, "unreadable-body", "a quote within a field that is not quoted");
  // 9007199254740993 is 2^53 + 1. A double cannot hold it and would round it to 9007199254740992,
  // so the value is refused rather than changed.
  ExpectProblem(V2("POST", "/v2/customers", R"({"Last Name":"Quoted","Charge Limit":9007199254740993})"), 400,
                "invalid-value", "more digits than a number keeps");
  // Neither refused body left a customer named Quoted behind.
  EXPECT_TRUE(ReadColumn("customer", "Cust Sid", "filters=Last%20Name,EQ,Quoted").empty());
  // A quoted field keeps its quotes.
  const HttpReply quoted =
      V2("POST", "/v2/customers", "Last Name,First Name\r\nQuoted,\"ab\"\"cd\"\"ef\"\r\n", {{"Content-Type", "text/csv"}});
  // The CSV doubles each quote inside a quoted field, and the field reads back with single quotes:
  // ab"cd"ef.
  ASSERT_EQ(quoted.Status, 201) << quoted.Body;
  EXPECT_EQ(JSON(quoted)->getValue<std::string>("First Name"), "ab\"cd\"ef");
}

// ---- Two names of one field ----

TEST_F(E2EValueRuleTest, TwoNamesOfOneFieldAreOneValueOverV2AndBothNamesServeV1) {
  // Owner is the field's own name and Alias another name of it. Value and Other are different JSON
  // literals, pasted into the body as they are.
  struct Case {
    const char* Path;
    const char* Owner;
    const char* Alias;
    const char* Value;  // JSON
    const char* Other;
  };
  // Two inventory cases share the owner QtyPerCase, each with a different alias.
  const Case cases[] = {
      {"/v2/customers", "UDF2 Date", "UDF 3 Value", R"("AA")", R"("BB")"},
      {"/v2/inventory", "Tax Code", "Tax Name", "1", "2"},
      {"/v2/inventory", "QtyPerCase", "Case Qty", "6", "12"},
      {"/v2/inventory", "QtyPerCase", "Doc Case Quantities", "6", "12"},
      {"/v2/inventory", "Price WT", "Base PWT_", "3.5", "4.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Path) + " " + c.Alias);
    const std::string owner = "\"" + std::string(c.Owner) + "\":";
    const std::string alias = "\"" + std::string(c.Alias) + "\":";
    // The base attribute makes the body a valid record apart from the aliased pair: Last Name for
    // customers, Description1 for inventory.
    const std::string base = std::string(c.Path) == "/v2/customers" ? R"("Last Name":"Aliased",)" : R"("Description1":"Aliased",)";
    // Owner and alias with different values, as in {"Tax Code":1,"Tax Name":2}, are refused as one
    // value given twice.
    ExpectProblem(V2("POST", c.Path, "{" + base + owner + c.Value + "," + alias + c.Other + "}"), 400, "invalid-value",
                  "are one value, and the body gives them different values");
    // The alias sent alone is refused as read-only, and the detail names the owner to write
    // through instead.
    ExpectProblem(V2("POST", c.Path, "{" + base + alias + c.Other + "}"), 400, "read-only-field",
                  "is another name of \"" + std::string(c.Owner) + "\"");
    // Both, as one value, are taken; each reads the value.
    const HttpReply both = V2("POST", c.Path, "{" + base + owner + c.Value + "," + alias + c.Value + "}");
    ASSERT_EQ(both.Status, 201) << both.Body;
    const Object::Ptr record = JSON(V2("GET", both.Response.get("Location", "")));
    // Both names are compared through toString, so a value returned as a number under one name and
    // as text under the other still compares equal.
    EXPECT_EQ(record->get(c.Owner).toString(), record->get(c.Alias).toString());
    // Deleting the record keeps Last Name "Aliased" free, so the /v1 read below finds only the
    // customer /v1 creates.
    EXPECT_EQ(V2("DELETE", both.Response.get("Location", "")).Status, 204);
  }
  // /v1 keeps its names.
  const HttpReply v1 = Send("POST", "/v1/rest/customer",
                            "<Customers><Customer><ATT id=\"Last Name\">Aliased</ATT><ATT id=\"UDF 3 Value\">CC</ATT>"
                            "</Customer></Customers>");
  ASSERT_EQ(v1.Status, 200) << v1.Body;
  // Over /v1 the alias is written directly.
  EXPECT_EQ(ReadColumn("customer", "UDF 3 Value", "filters=Last%20Name,EQ,Aliased"), std::vector<std::string>{"CC"});
  // The owner then reads the value written under the alias.
  EXPECT_EQ(ReadColumn("customer", "UDF2 Date", "filters=Last%20Name,EQ,Aliased"), std::vector<std::string>{"CC"});
}

// ---- What the description says is taken ----

TEST_F(E2EValueRuleTest, TheDescriptionSaysWhatAWriteTakesAndTheServerTakesJustThat) {
  const Object::Ptr document = JSON(V2("GET", "/v2/openapi.json"));
  const Object::Ptr schemas = document->getObject("components")->getObject("schemas");
  // Poco's getObject gives an empty pointer for a missing name, and dereferencing it throws, so a
  // renamed schema or property fails the test here.
  auto property = [&](const std::string& ASchema, const std::string& AName) {
    return schemas->getObject(ASchema)->getObject("properties")->getObject(AName);
  };
  // A whole number as text has a pattern, which the server holds to.
  const std::string whole = property("InvoiceWrite", "Bill To Cust SID")->getValue<std::string>("pattern");
  EXPECT_FALSE(whole.empty());
  ExpectProblem(V2("POST", "/v2/invoices", R"({"Bill To Cust SID":"12x"})"), 400, "invalid-value", "is not a whole number");
  // A picture is Base64.
  EXPECT_EQ(property("CustomerFields", "Customer Image")->getValue<std::string>("contentEncoding"), "base64");
  // A text says what the store keeps.
  EXPECT_NE(property("CustomerWrite", "Last Name")->getValue<std::string>("description").find("Windows-1252"),
            std::string::npos);
  // A Last Name made of the escaped bytes shown is refused as an invalid value, and the detail
  // names the field.
  ExpectProblem(V2("POST", "/v2/customers", "{\"Last Name\":\"\xE4\xB8\x80\"}"), 400, "invalid-value", "\"Last Name\"");
  // sort names the attributes the store keeps an index on.
  const Object::Ptr list = document->getObject("paths")->getObject("/v2/inventory")->getObject("get");
  Array::Ptr sortable;
  for (size_t i = 0; i < list->getArray("parameters")->size(); ++i) {
    const Object::Ptr parameter = list->getArray("parameters")->getObject(static_cast<unsigned>(i));
    if (parameter->getValue<std::string>("name") == "sort") sortable = parameter->getObject("schema")->getArray("enum");
  }
  ASSERT_TRUE(sortable);
  ASSERT_GT(sortable->size(), 0u);
  // Each listed name is tried with limit=1 and a single field, to keep the answers small, and each
  // must give 200. Names are encoded because they may hold spaces or query signs.
  for (size_t i = 0; i < sortable->size(); ++i)
    EXPECT_EQ(V2("GET", "/v2/inventory?limit=1&fields=Item%20Sid&sort=" + Encoded(sortable->getElement<std::string>(static_cast<unsigned>(i)))).Status,
              200);
  // Item Sid is expected to be refused as a sort key with 400.
  EXPECT_EQ(V2("GET", "/v2/inventory?sort=Item%20Sid").Status, 400);
  // The token header is a scheme of its own, and works.
  const Object::Ptr token = document->getObject("components")->getObject("securitySchemes")->getObject("token");
  ASSERT_TRUE(token);
  EXPECT_EQ(token->getValue<std::string>("name"), "tvx-auth-token");
  // Sent through FClient directly with only the tvx-auth-token header, so V2 adds no bearer and
  // the token scheme alone must let it in.
  EXPECT_EQ(FClient->Send("GET", "/v2/customers?limit=1", "", {{"tvx-auth-token", FToken}}).Status, 200);
  // A read by id declares the whole record.
  const Object::Ptr read = document->getObject("paths")->getObject("/v2/customers/{sid}")->getObject("get")->getObject("responses");
  EXPECT_TRUE(read->has("304"));
  EXPECT_TRUE(read->has("405"));
  // The 200 answer of a read by id declares a single content type.
  EXPECT_EQ(read->getObject("200")->getObject("content")->size(), 1u) << "JSON alone";
  // A password is a text.
  const HttpReply login = FClient->Send("POST", "/v2/auth", R"({"username":"quintole","password":1234,"workstation":"1"})",
                                        {{"Content-Type", "application/json"}});
  // The password is sent as the JSON number 1234, without a token. The body is refused as a whole
  // rather than converted.
  ExpectProblem(login, 400, "invalid-body", "password is not a text");
}

// ---- The texts of answers ----

TEST_F(E2EValueRuleTest, AnAnswerQuotesAValueInTheUTF8ItWasSentInAndXMLMarksANullValue) {
  // The detail must quote the sent text in the same UTF-8 bytes, in parentheses and quotes. Each
  // literal is split in two so the hex escape ends before "b", which C++ would otherwise read as
  // part of the escape.
  ExpectProblem(V2("POST", "/v2/invoices", "{\"Bill To Cust SID\":\"a\xE2\x82\xAC" "b\"}"), 400, "invalid-value",
                "(\"a\xE2\x82\xAC" "b\")");
  // An XML element named with the escaped bytes is refused, and the detail quotes the element as
  // sent.
  ExpectProblem(V2("POST", "/v2/customers", "<Customer><attribute name=\"Last Name\">x</attribute><\xC3\xA9l/></Customer>",
                   {{"Content-Type", "application/xml"}}),
                400, "invalid-body", "<\xC3\xA9l>");
  // A value written empty over /v1 reads as null over /v2, in JSON and in XML.
  ASSERT_EQ(Send("POST", "/v1/rest/customer",
                 "<Customers><Customer><ATT id=\"Last Name\">Emptied</ATT><ATT id=\"Address2\"></ATT></Customer></Customers>")
                .Status,
            200);
  // The SID is read back by last name, since the /v1 create answer is not parsed here.
  const std::vector<std::string> sid = ReadColumn("customer", "Cust Sid", "filters=Last%20Name,EQ,Emptied");
  ASSERT_EQ(sid.size(), 1u);
  // The value written empty over /v1 reads back as JSON null over /v2.
  EXPECT_TRUE(JSON(V2("GET", "/v2/customers/" + sid[0] + "?fields=Address2"))->isNull("Address2"));
  // In XML the null is marked by a self-closing attribute element with null="true".
  EXPECT_NE(V2("GET", "/v2/customers/" + sid[0] + "?fields=Address2", "", {{"Accept", "application/xml"}})
                .Body.find("<attribute name=\"Address2\" null=\"true\"/>"),
            std::string::npos);
}

// ---- HTTP ----

TEST_F(E2EValueRuleTest, AnAnswerIsWhatHTTPAsksOfIt) {
  // A 401 names the scheme; with a token sent, why it is refused. /v1 answers as it did.
  LoopbackClient other(Server->RESTPort());
  // A second client on the same port carries no session token, so each request is unauthenticated
  // or carries only the headers given.
  const HttpReply none = other.Send("GET", "/v2/customers");
  EXPECT_EQ(none.Status, 401);
  EXPECT_EQ(none.Response.get("WWW-Authenticate", ""), "Bearer");
  // A bearer token the server does not know adds error="invalid_token" to the challenge.
  const HttpReply bad = other.Send("GET", "/v2/customers", "", {{"Authorization", "Bearer 0123456789ABCDEF"}});
  EXPECT_EQ(bad.Status, 401);
  EXPECT_EQ(bad.Response.get("WWW-Authenticate", ""), "Bearer error=\"invalid_token\"");
  const HttpReply failed = other.Send("POST", "/v2/auth", R"({"username":"quintole","password":"wrong","workstation":"1"})",
                                      {{"Content-Type", "application/json"}});
  // A failed login answers 401 with the plain Bearer challenge.
  EXPECT_EQ(failed.Status, 401);
  EXPECT_EQ(failed.Response.get("WWW-Authenticate", ""), "Bearer");
  const HttpReply v1 = other.Send("GET", "/v1/rest/customer");
  EXPECT_EQ(v1.Status, 401);
  // /v1 answers 401 with no challenge header.
  EXPECT_FALSE(v1.Response.has("WWW-Authenticate"));

  // HEAD answers what GET does, without the body.
  const HttpReply customer = V2("POST", "/v2/customers", R"({"Last Name":"Headed"})");
  ASSERT_EQ(customer.Status, 201);
  const std::string location = customer.Response.get("Location", "");
  // HEAD is tried on a single record and on a list.
  for (const std::string& uri : {location, std::string("/v2/customers?limit=2")}) {
    SCOPED_TRACE(uri);
    const HttpReply get = V2("GET", uri);
    // HEAD goes over a raw socket with Connection: close, so the whole answer can be read until
    // the server closes it, and any body bytes after the headers would show.
    RawConnection raw(Server->RESTPort());
    ASSERT_TRUE(raw.Send("HEAD " + uri + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + FToken +
                         "\r\nConnection: close\r\n\r\n"));
    const std::string head = raw.ReadUntilClosed();
    EXPECT_EQ(StatusOf(head), 200) << head;
    // Content-Length must be the byte size of the body the GET just received.
    EXPECT_NE(head.find("Content-Length: " + std::to_string(get.Body.size()) + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(BodyOf(head), "");
  }
  // If-None-Match with the record's tag: 304, until the record changes.
  const std::string tag = customer.Response.get("ETag", "");
  // If-None-Match lists a tag that does not match and the record's tag marked weak. If-None-Match
  // compares tags weakly, so the weak copy still matches and the answer is 304.
  const HttpReply unchanged = V2("GET", location, "", {{"If-None-Match", "\"other\", W/" + tag}});
  EXPECT_EQ(unchanged.Status, 304);
  EXPECT_EQ(unchanged.Response.get("ETag", ""), tag);
  EXPECT_EQ(unchanged.Body, "");
  // The PATCH changes the record, so its tag changes and the old one no longer matches.
  ASSERT_EQ(V2("PATCH", location, R"({"Last Name":"Headed again"})").Status, 200);
  const HttpReply changed = V2("GET", location, "", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.Status, 200);
  EXPECT_NE(changed.Response.get("ETag", ""), tag);
  // A method a path does not serve: 405 with what it serves.
  const HttpReply wrong = V2("DELETE", "/v2/customers");
  EXPECT_EQ(wrong.Status, 405);
  // The collection serves GET, HEAD and POST, and Allow lists just these.
  EXPECT_EQ(wrong.Response.get("Allow", ""), "GET, HEAD, POST");
}

}  // namespace
}  // namespace tarvex::server::testing

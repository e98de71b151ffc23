// A line of a held invoice or sales order that names its inventory item by
// "Lookup ALU" or "Lookup UPC", through both REST APIs of the real TarvexV8
// program: a key that names no item is refused, and nothing of the line is
// kept, read back after each request.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <string>
#include <utility>
#include <vector>

#include "support/e2e_rest_fixture.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

using Poco::JSON::Object;

struct TDocumentKind {
  const char* Name;
  const char* Resource;  // /v1: the document, its collection and record elements
  const char* Wrapper;
  const char* Record;
  const char* SIDColumn;
  const char* KeyFilter;  // the filters that name one document, before its SID
  const char* ItemResource;
  const char* ItemWrapper;
  const char* ItemRecord;
  const char* V2Documents;  // /v2: the documents' path, and a body that makes one
  const char* V2Body;
};

const TDocumentKind kKinds[] = {
    {"Invoice", "invoice", "Invoices", "Invoice", "Invoice SID", "Subsidiary%20Number,EQ,1;Invoice%20SID,EQ,",
     "invoiceitem", "InvoiceItems", "InvoiceItem", "/v2/invoices", "{\"Comment2\":\"lookup\"}"},
    {"SalesOrder", "so", "SalesOrders", "SalesOrder", "SO Sid", "sbs%20no,EQ,1;SO%20Sid,EQ,", "soitem",
     "SalesOrderItems", "SalesOrderItem", "/v2/salesorders", "{\"Note\":\"lookup\"}"},
};

Object::Ptr ParseObject(const std::string& AText) {
  Poco::JSON::Parser parser;
  return parser.parse(AText).extract<Object::Ptr>();
}

class E2ELineLookupTest : public E2ERESTFixture, public ::testing::WithParamInterface<TDocumentKind> {
 protected:
  const TDocumentKind& Kind() const { return GetParam(); }
  std::string Filters(const std::string& ASID) const { return std::string("filters=") + Kind().KeyFilter + ASID; }

  std::string NewHeld() {
    const TDocumentKind& k = Kind();
    HttpReply created = Send("POST", std::string("/v1/rest/") + k.Resource,
                             std::string("<") + k.Wrapper + "><" + k.Record + "><ATT id=\"Held\">1</ATT></" +
                                 k.Record + "></" + k.Wrapper + ">");
    EXPECT_EQ(created.Status, 200) << created.Body;
    const std::vector<std::string> sid = Values(created, k.SIDColumn);
    return sid.size() == 1 ? sid[0] : std::string();
  }
  // One line of the values (name, text).
  HttpReply PostLine(const std::string& ASID, const std::vector<std::pair<std::string, std::string>>& AValues) {
    const TDocumentKind& k = Kind();
    std::string body = std::string("<") + k.ItemWrapper + "><" + k.ItemRecord + ">";
    for (const auto& [name, value] : AValues) body += "<ATT id=\"" + name + "\">" + value + "</ATT>";
    body += std::string("</") + k.ItemRecord + "></" + k.ItemWrapper + ">";
    return Send("POST", std::string("/v1/rest/") + k.ItemResource + "?" + Filters(ASID), body);
  }
  std::vector<std::string> Quantities(const std::string& ASID) {
    return ReadColumn(Kind().ItemResource, "Qty", Filters(ASID));
  }

  // /v2, on a session of its own.
  static HttpReply SendV2(const std::string& AMethod, const std::string& AUri, const std::string& AToken,
                          const std::string& ABody = "") {
    LoopbackClient client(Server->RESTPort());
    return client.Send(AMethod, AUri, ABody,
                       {{"Authorization", "Bearer " + AToken}, {"Content-Type", "application/json"}});
  }
  static std::string V2Token() {
    LoopbackClient client(Server->RESTPort());
    HttpReply reply = client.Send("POST", "/v2/auth",
                                  std::string("{\"username\":\"") + E2EServer::kUser + "\",\"password\":\"" +
                                      E2EServer::kPassword + "\",\"workstation\":\"1\"}",
                                  {{"Content-Type", "application/json"}});
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    return reply.Status == 200 ? ParseObject(reply.Body)->getValue<std::string>("token") : std::string();
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, E2ELineLookupTest, ::testing::ValuesIn(kKinds),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_P(E2ELineLookupTest, AV1LineWhoseKeyNamesNoItemIsRefused400AndNotKept) {
  const std::string held = NewHeld();
  ASSERT_FALSE(held.empty());
  HttpReply first = PostLine(held, {{"Lookup ALU", "ALU-0001"}, {"Qty", "1"}});
  ASSERT_EQ(first.Status, 200) << first.Body;
  struct TCase {
    std::vector<std::pair<std::string, std::string>> Values;
    std::string Message;
  };
  const TCase cases[] = {
      {{{"Lookup ALU", "NO-SUCH-ALU"}, {"Qty", "2"}}, "No inventory item has Lookup ALU \"NO-SUCH-ALU\""},
      {{{"Lookup UPC", "999999"}, {"Qty", "3"}}, "No inventory item has Lookup UPC \"999999\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    HttpReply refused = PostLine(held, c.Values);
    EXPECT_EQ(refused.Status, 400) << refused.Body;
    EXPECT_NE(refused.Body.find(c.Message), std::string::npos) << refused.Body;
    EXPECT_EQ(Quantities(held), std::vector<std::string>{"1"});
  }
  // A line without a key is taken as its client gives it.
  HttpReply plain = PostLine(held, {{"Qty", "4"}, {"Price", "2.5"}});
  EXPECT_EQ(plain.Status, 200) << plain.Body;
  EXPECT_EQ(Quantities(held), (std::vector<std::string>{"1", "4"}));
}

TEST_P(E2ELineLookupTest, AV2LineWhoseKeyNamesNoItemIsRefused400AndNotKept) {
  const std::string token = V2Token();
  ASSERT_FALSE(token.empty());
  HttpReply created = SendV2("POST", Kind().V2Documents, token, Kind().V2Body);
  ASSERT_EQ(created.Status, 201) << created.Body;
  const std::string document = created.Response.get("Location", "");
  ASSERT_FALSE(document.empty());
  ASSERT_EQ(SendV2("POST", document + "/items", token, "{\"Lookup ALU\":\"ALU-0002\",\"Qty\":1}").Status, 201);
  HttpReply refused = SendV2("POST", document + "/items", token, "{\"Lookup ALU\":\"NO-SUCH-ALU\",\"Qty\":2}");
  EXPECT_EQ(refused.Status, 400) << refused.Body;
  EXPECT_EQ(refused.Response.getContentType(), "application/problem+json");
  EXPECT_NE(refused.Body.find("No inventory item has Lookup ALU \\\"NO-SUCH-ALU\\\""), std::string::npos)
      << refused.Body;
  HttpReply items = SendV2("GET", document + "/items?fields=Qty", token);
  ASSERT_EQ(items.Status, 200) << items.Body;
  Poco::JSON::Array::Ptr rows = ParseObject(items.Body)->getArray("data");
  ASSERT_EQ(rows->size(), 1u) << items.Body;
  EXPECT_EQ(rows->getObject(0)->getValue<int>("Qty"), 1);
}

}  // namespace
}  // namespace tarvex::server::testing

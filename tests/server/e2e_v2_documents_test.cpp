// Invoices and sales orders of /v2 on the real TarvexV8 program: documents of
// every month of the store read and refused alike, and what one document does
// when clients change it at once.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_v2_fixture.h"

namespace tarvex::server::testing {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// The demo's first invoice: a sale of last month, with its items and a tender.
constexpr const char* kLastMonthsInvoice = "/v2/invoices/30000001";

class E2EV2DocumentsTest : public E2EV2Fixture {
 protected:
  static void SetUpTestSuite() { StartServer("V2PageMax=500\r\n"); }

  void SetUp() override {
    FToken = Token();
    FJSON = Bearer(FToken, {{"Content-Type", "application/json"}});
  }

  // The ids the collection answers for the query.
  std::vector<std::string> InvoiceIDs(const std::string& AQuery) {
    std::vector<std::string> ids;
    Array::Ptr data = Data(Send("GET", "/v2/invoices?fields=Invoice%20SID&limit=500" + AQuery, Bearer(FToken)));
    for (size_t i = 0; data && i < data->size(); ++i)
      ids.push_back(data->getObject(static_cast<unsigned>(i))->getValue<std::string>("Invoice SID"));
    return ids;
  }

  // A held invoice with one item; its path.
  std::string HeldInvoice(const std::string& ABody) {
    HttpReply created = Send("POST", "/v2/invoices", FJSON, ABody);
    EXPECT_EQ(created.Status, 201) << created.Body;
    const std::string path = created.Response.get("Location", "");
    EXPECT_EQ(Send("POST", path + "/items", FJSON, "{\"Lookup ALU\":\"ALU-0002\",\"Qty\":2,\"Price\":12.5}").Status, 201);
    return path;
  }

  std::string FToken;
  Headers FJSON;
};

bool Holds(const std::vector<std::string>& AIDs, const std::string& AID) {
  return std::find(AIDs.begin(), AIDs.end(), AID) != AIDs.end();
}

TEST_F(E2EV2DocumentsTest, AHeldInvoiceOfAnEarlierMonthIsReadBackAtItsLocationOnceStored) {
  // Every value the client sends, as the stored invoice answers it.
  const std::vector<std::pair<std::string, std::string>> sent = {
      {"Created Date", "2021-03-15T10:20:30Z"}, {"Comment1", "march sale"}, {"Comment2", "back office"},
      {"Cust PO Num", "PO-77"},                  {"Bill To Cust SID", "10000003"}};
  std::string body = "{";
  for (const auto& [name, value] : sent) body += (body.size() > 1 ? ",\"" : "\"") + name + "\":\"" + value + "\"";
  const std::string held = HeldInvoice(body + "}");
  ASSERT_EQ(Send("POST", held + "/tenders", FJSON, "{\"AMT\":10}").Status, 201);

  HttpReply finalised = Send("POST", held + "/finalise", Bearer(FToken));
  ASSERT_EQ(finalised.Status, 201) << finalised.Body;
  const std::string stored = finalised.Response.get("Location", "");
  ASSERT_EQ(stored.rfind("/v2/invoices/", 0), 0u) << stored;

  HttpReply read = Send("GET", stored, Bearer(FToken));
  ASSERT_EQ(read.Status, 200) << read.Body;
  EXPECT_EQ(read.Body, finalised.Body);
  EXPECT_EQ(read.Response.get("ETag", ""), finalised.Response.get("ETag", ""));
  Object::Ptr invoice = ParseObject(read.Body);
  for (const auto& [name, value] : sent) EXPECT_EQ(invoice->getValue<std::string>(name), value) << name;
  EXPECT_EQ(invoice->getValue<std::string>("BTC Last Name"), "Baker");
  EXPECT_FALSE(invoice->getValue<bool>("Held"));
  EXPECT_EQ(stored, "/v2/invoices/" + invoice->getValue<std::string>("Invoice SID"));

  Array::Ptr items = Data(Send("GET", stored + "/items?fields=Lookup%20ALU,Qty,Price", Bearer(FToken)));
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ(items->getObject(0)->getValue<std::string>("Lookup ALU"), "ALU-0002");
  EXPECT_EQ(items->getObject(0)->getValue<int>("Qty"), 2);
  EXPECT_EQ(items->getObject(0)->getValue<double>("Price"), 12.5);
  EXPECT_EQ(Send("GET", stored + "/items/1", Bearer(FToken)).Status, 200);
  EXPECT_EQ(Data(Send("GET", stored + "/tenders", Bearer(FToken)))->size(), 1u);
  // Stored, it refuses a change as this month's invoices do.
  ExpectProblem(Send("PATCH", stored, FJSON, "{\"Comment2\":\"x\"}"), 409, "conflict");

  // The collection reads one month: the current one, or the month of a Created Date filter.
  const std::string sid = invoice->getValue<std::string>("Invoice SID");
  EXPECT_FALSE(Holds(InvoiceIDs(""), sid));
  EXPECT_TRUE(Holds(InvoiceIDs("&filter=Created%20Date,GE,2021-03-01"), sid));
  EXPECT_TRUE(Holds(InvoiceIDs("&filter=Created%20Date,GE,2021-03-31T23:00:00Z"), sid));
  EXPECT_FALSE(Holds(InvoiceIDs("&filter=Created%20Date,GE,2021-04-01"), sid));

  // The first API keeps the store's rule: a read by SID reads the current month
  // unless a Created Date filter names another.
  const Headers v1 = {{"tvx-auth-token", FToken}, {"Accept", "application/json"}};
  HttpReply thisMonth = Send("GET", "/v1/rest/invoice?cols=Invoice%20SID&filters=Invoice%20SID,EQ," + sid, v1);
  EXPECT_EQ(thisMonth.Body.find(sid), std::string::npos) << thisMonth.Body;
  HttpReply march = Send("GET", "/v1/rest/invoice?cols=Invoice%20SID&filters=Invoice%20SID,EQ," + sid +
                                    ";Created%20Date,GE,2021-03-01", v1);
  EXPECT_EQ(march.Status, 200) << march.Body;
  EXPECT_NE(march.Body.find(sid), std::string::npos) << march.Body;
}

TEST_F(E2EV2DocumentsTest, AStoredInvoiceOfAPastMonthIsReadWithItsLinesAndRefusesEveryChange) {
  HttpReply read = Send("GET", kLastMonthsInvoice, Bearer(FToken));
  ASSERT_EQ(read.Status, 200) << read.Body;
  EXPECT_EQ(ParseObject(read.Body)->getValue<std::string>("Invoice SID"), "30000001");
  const std::string tag = read.Response.get("ETag", "");
  ASSERT_FALSE(tag.empty());
  EXPECT_FALSE(Holds(InvoiceIDs(""), "30000001"));

  const std::string invoice = kLastMonthsInvoice;
  Array::Ptr items = Data(Send("GET", invoice + "/items?fields=Item_Pos,Qty", Bearer(FToken)));
  ASSERT_GE(items->size(), 1u);
  const std::string pos = std::to_string(items->getObject(0)->getValue<int>("Item_Pos"));
  HttpReply item = Send("GET", invoice + "/items/" + pos, Bearer(FToken));
  ASSERT_EQ(item.Status, 200) << item.Body;
  Array::Ptr tenders = Data(Send("GET", invoice + "/tenders?fields=TENDER_NO", Bearer(FToken)));
  ASSERT_EQ(tenders->size(), 1u);
  const std::string tender = invoice + "/tenders/" + std::to_string(tenders->getObject(0)->getValue<int>("TENDER_NO"));
  const std::string tenderTag = Send("GET", tender, Bearer(FToken)).Response.get("ETag", "");
  const std::string line = invoice + "/items/" + pos;

  // Each with the tag the client read of what it changes: the refusal is the
  // store's, not a precondition's.
  const struct {
    const char* Method;
    std::string Path;
    const char* Body;
    std::string Tag;
  } changes[] = {
      {"PATCH", invoice, "{\"Comment2\":\"x\"}", tag},
      {"PUT", invoice, "{\"Comment2\":\"x\"}", tag},
      {"DELETE", invoice, "", tag},
      {"POST", invoice + "/finalise", "", ""},
      {"POST", invoice + "/items", "{\"Lookup ALU\":\"ALU-0002\",\"Qty\":1}", ""},
      {"PATCH", line, "{\"Qty\":9}", item.Response.get("ETag", "")},
      {"DELETE", line, "", item.Response.get("ETag", "")},
      {"POST", invoice + "/tenders", "{\"AMT\":1}", ""},
      {"DELETE", tender, "", tenderTag},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(std::string(change.Method) + " " + change.Path);
    Headers headers = Bearer(FToken, {{"Content-Type", "application/json"}});
    if (!change.Tag.empty()) headers.emplace_back("If-Match", change.Tag);
    ExpectProblem(Send(change.Method, change.Path, headers, change.Body), 409, "conflict");
    HttpReply after = Send("GET", invoice, Bearer(FToken));
    ASSERT_EQ(after.Status, 200) << after.Body;
    EXPECT_EQ(after.Response.get("ETag", ""), tag);
  }
  EXPECT_EQ(Send("GET", line, Bearer(FToken)).Body, item.Body);
  EXPECT_EQ(Send("GET", tender, Bearer(FToken)).Response.get("ETag", ""), tenderTag);
  EXPECT_EQ(Data(Send("GET", invoice + "/items", Bearer(FToken)))->size(), items->size());
}

}  // namespace
}  // namespace tarvex::server::testing

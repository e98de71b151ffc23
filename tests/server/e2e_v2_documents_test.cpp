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
  HttpReply heldRead = Send("GET", held + "?fields=Held,Amount%20Due", Bearer(FToken));
  ASSERT_TRUE(ParseObject(heldRead.Body)->get("Held").isBoolean()) << heldRead.Body;
  EXPECT_TRUE(ParseObject(heldRead.Body)->getValue<bool>("Held"));
  // Worked out from the total and the tenders: a value sent could not be kept.
  ExpectProblem(Send("PATCH", held, FJSON, "{\"Amount Due\":5}"), 400, "read-only-field");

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
  // Typed as what they hold, as a sales order's are.
  ASSERT_TRUE(invoice->get("Held").isBoolean()) << read.Body;
  EXPECT_FALSE(invoice->getValue<bool>("Held"));
  EXPECT_TRUE(invoice->get("Amount Due").isNumeric()) << read.Body;
  EXPECT_TRUE(invoice->get("Over Tendered").isNumeric()) << read.Body;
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
  // A date of a month the store shows no invoice of: stored, the invoice could not be read again.
  ExpectProblem(Send("POST", "/v2/invoices", FJSON, "{\"Created Date\":\"1850-06-01T00:00:00Z\"}"), 400, "invalid-value");
  const std::string other = HeldInvoice("{\"Comment1\":\"kept in its month\"}");
  ExpectProblem(Send("PATCH", other, FJSON, "{\"Created Date\":\"1899-12-31T23:59:59Z\"}"), 400, "invalid-value");
  EXPECT_EQ(Send("PATCH", other, FJSON, "{\"Created Date\":\"1900-01-01T00:00:00Z\"}").Status, 200);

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

TEST_F(E2EV2DocumentsTest, EverySalesOrderAnswersTheIdItIsReadByHeldOrStored) {
  // The store keeps a sales order's SID beside its attributes: a record without
  // it could not be read again from a page.
  HttpReply created = Send("POST", "/v2/salesorders", FJSON, "{\"Note\":\"addressed\"}");
  ASSERT_EQ(created.Status, 201) << created.Body;
  const std::string held = created.Response.get("Location", "");
  EXPECT_EQ(held, "/v2/salesorders/" + ParseObject(created.Body)->getValue<std::string>("SO Sid"));
  ASSERT_EQ(Send("POST", held + "/items", FJSON, "{\"Item SID\":\"20000002\",\"Qty\":1}").Status, 201);
  HttpReply finalised = Send("POST", held + "/finalise", Bearer(FToken));
  ASSERT_EQ(finalised.Status, 201) << finalised.Body;
  const std::string stored = finalised.Response.get("Location", "");
  EXPECT_EQ(stored, "/v2/salesorders/" + ParseObject(finalised.Body)->getValue<std::string>("SO Sid"));

  // Sales orders are in no month: the page holds the demo's and this one, each read by its id.
  Array::Ptr orders = Data(Send("GET", "/v2/salesorders?fields=SO%20Sid,SO%20Number&sort=SO%20Sid&limit=500", Bearer(FToken)));
  ASSERT_GE(orders->size(), 2u);
  bool listed = false;
  for (size_t i = 0; i < orders->size(); ++i) {
    Object::Ptr order = orders->getObject(static_cast<unsigned>(i));
    const std::string path = "/v2/salesorders/" + order->getValue<std::string>("SO Sid");
    SCOPED_TRACE(path);
    listed = listed || path == stored;
    HttpReply read = Send("GET", path + "?fields=SO%20Number", Bearer(FToken));
    ASSERT_EQ(read.Status, 200) << read.Body;
    EXPECT_EQ(ParseObject(read.Body)->getValue<int>("SO Number"), order->getValue<int>("SO Number"));
  }
  EXPECT_TRUE(listed);
  ExpectProblem(Send("PATCH", stored, FJSON, "{\"SO Sid\":\"5\"}"), 400, "read-only-field");
}

TEST_F(E2EV2DocumentsTest, AFilterOnTheCreatedDateChoosesTheMonthAndNothingElse) {
  // Any date of the month chooses it, the attribute named in any letter case.
  const std::string created =
      ParseObject(Send("GET", kLastMonthsInvoice, Bearer(FToken)).Body)->getValue<std::string>("Created Date");
  const std::vector<std::string> month = InvoiceIDs("&filter=Created%20Date,GE," + created.substr(0, 8) + "01");
  EXPECT_TRUE(Holds(month, "30000001"));
  EXPECT_EQ(InvoiceIDs("&filter=created%20date,GE," + created.substr(0, 8) + "28T23:59:59Z"), month);
  EXPECT_TRUE(InvoiceIDs("&filter=Created%20Date,GE,2000-01-31T23:59:59Z").empty()) << "no sale in January 2000";
  // Filters the store would pass over (it compares no invoice with them) or cannot set.
  for (const char* filter : {"Created%20Date,EQ,2024-03-05", "Created%20Date,LT,2000-01-01", "Created%20Date,NL",
                             "Created%20Date,GE,2024-03-01;Created%20Date,GE,2024-02-01", "Created%20Date,GE,abc",
                             "Created%20Date,GE,1899-12-31", "Created%20Date,GE,1e300", "Created%20Date,GE,"}) {
    SCOPED_TRACE(filter);
    ExpectProblem(Send("GET", std::string("/v2/invoices?filter=") + filter, Bearer(FToken)), 400, "bad-filter");
  }
}

TEST_F(E2EV2DocumentsTest, AFinalisationIsMadeOnceHoweverOftenAndByWhomeverItIsAsked) {
  const std::string held = HeldInvoice("{\"Comment1\":\"finalised once\"}");
  HttpReply first = Send("POST", held + "/finalise", Bearer(FToken));
  ASSERT_EQ(first.Status, 201) << first.Body;
  // Asked again by the session that finalised it, by either id: it is finalised, by no other session.
  for (const std::string& path : {held, first.Response.get("Location", "")}) {
    SCOPED_TRACE(path);
    const HttpReply again = Send("POST", path + "/finalise", Bearer(FToken));
    ExpectProblem(again, 409, "conflict");
    EXPECT_EQ(ParseObject(again.Body)->getValue<std::string>("detail"),
              "The invoice is finalised and cannot be changed");
  }
  // Read by its held id it is there no more: a read is not refused, it finds nothing.
  for (const std::string& path : {held, held + "/items", held + "/tenders", held + "/items/1"}) {
    SCOPED_TRACE(path);
    ExpectProblem(Send("GET", path, Bearer(FToken)), 404, "not-found");
  }

  // Sessions that finalise one held invoice at once: one stores it.
  const std::string raced = HeldInvoice("{\"Comment1\":\"finalised by one\"}");
  constexpr int kSessions = 4;
  std::vector<std::string> tokens;
  for (int i = 0; i < kSessions; ++i) tokens.push_back(Token());
  std::vector<HttpReply> replies(kSessions);
  std::latch start(kSessions);
  std::vector<std::thread> sessions;
  for (int i = 0; i < kSessions; ++i)
    sessions.emplace_back([&, i] {
      start.arrive_and_wait();
      replies[i] = Send("POST", raced + "/finalise", Bearer(tokens[i]));
    });
  for (std::thread& session : sessions) session.join();
  int stored = 0;
  for (const HttpReply& reply : replies) {
    if (reply.Status == 201) {
      ++stored;
      EXPECT_EQ(Send("GET", reply.Response.get("Location", ""), Bearer(FToken)).Status, 200);
    } else {
      ExpectProblem(reply, 409, "conflict");
    }
  }
  EXPECT_EQ(stored, 1);
  EXPECT_EQ(Data(Send("GET", "/v2/invoices?fields=Invoice%20SID&limit=500&filter=Comment1,EQ,finalised%20by%20one",
                      Bearer(FToken)))->size(),
            1u);
}

TEST_F(E2EV2DocumentsTest, ALineIsAnsweredAsItIsReadAfterItsPostAndItsChange) {
  // The answer of a write is the line as written, read in the write's own turn:
  // it is what a read of the line gives afterwards, tag and all.
  struct TCase {
    const char* Document;
    const char* DocumentBody;
    const char* Lines;
    const char* Posted;
    const char* Changed;
  };
  const TCase cases[] = {
      {"/v2/invoices", "{\"Comment1\":\"as read\"}", "items", "{\"Lookup ALU\":\"ALU-0002\",\"Qty\":2,\"Price\":12.5}",
       "{\"Qty\":3}"},
      {"/v2/invoices", "{\"Comment1\":\"as read\"}", "tenders", "{\"AMT\":10}", "{\"AMT\":12.25}"},
      {"/v2/salesorders", "{\"Note\":\"as read\"}", "items", "{\"Item SID\":\"20000002\",\"Qty\":1}", "{\"Qty\":4}"},
      {"/v2/salesorders", "{\"Note\":\"as read\"}", "deposits", "{\"Tender\":0,\"Tendered Amt\":5}",
       "{\"Tendered Amt\":6}"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Document) + "/" + c.Lines);
    HttpReply document = Send("POST", c.Document, FJSON, c.DocumentBody);
    ASSERT_EQ(document.Status, 201) << document.Body;
    const std::string lines = document.Response.get("Location", "") + "/" + c.Lines;
    HttpReply posted = Send("POST", lines, FJSON, c.Posted);
    ASSERT_EQ(posted.Status, 201) << posted.Body;
    const std::string line = posted.Response.get("Location", "");
    HttpReply read = Send("GET", line, Bearer(FToken));
    ASSERT_EQ(read.Status, 200) << read.Body;
    EXPECT_EQ(posted.Body, read.Body);
    EXPECT_EQ(posted.Response.get("ETag", ""), read.Response.get("ETag", ""));
    HttpReply changed = Send("PATCH", line, Bearer(FToken, {{"Content-Type", "application/json"},
                                                            {"If-Match", read.Response.get("ETag", "")}}),
                             c.Changed);
    ASSERT_EQ(changed.Status, 200) << changed.Body;
    read = Send("GET", line, Bearer(FToken));
    EXPECT_EQ(changed.Body, read.Body);
    EXPECT_EQ(changed.Response.get("ETag", ""), read.Response.get("ETag", ""));
  }
}

TEST_F(E2EV2DocumentsTest, ALinePostedWhileTheInvoiceIsFinalisedIsStoredWithItOrRefused) {
  const std::string other = Token();
  // The two requests meet in either order: each round shows one of them.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::string held = HeldInvoice("{\"Comment1\":\"raced line\"}");
    HttpReply finalised, line;
    std::latch start(2);
    std::thread finaliser([&] {
      start.arrive_and_wait();
      finalised = Send("POST", held + "/finalise", Bearer(FToken));
    });
    std::thread poster([&] {
      start.arrive_and_wait();
      line = Send("POST", held + "/items", Bearer(other, {{"Content-Type", "application/json"}}),
                  "{\"Lookup ALU\":\"ALU-0003\",\"Qty\":1}");
    });
    finaliser.join();
    poster.join();
    ASSERT_EQ(finalised.Status, 201) << finalised.Body;
    const std::string stored = finalised.Response.get("Location", "");
    Array::Ptr items = Data(Send("GET", stored + "/items?fields=Lookup%20ALU", Bearer(FToken)));
    // A line answered 201 is in the stored invoice; one refused is not.
    if (line.Status == 201) {
      ASSERT_EQ(items->size(), 2u);
      EXPECT_EQ(items->getObject(1)->getValue<std::string>("Lookup ALU"), "ALU-0003");
    } else {
      ExpectProblem(line, 409, "conflict");
      EXPECT_EQ(items->size(), 1u);
    }
  }
}

}  // namespace
}  // namespace tarvex::server::testing

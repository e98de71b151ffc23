// Sales orders through the REST API of the real TarvexV8 program: a held order
// with its items, found by its SID, finalised into the store and read back.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_rest_fixture.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

// Builds on the shared REST fixture, whose Send takes the body as its third argument and whose
// Values returns one column's values from an answer.
class E2ESalesOrderTest : public E2ERESTFixture {
 protected:
  // Two filters joined by ';': the subsidiary number and the order SID. Filters("999") gives
  // "filters=sbs%20no,EQ,1;SO%20Sid,EQ,999"; callers add further conditions such as ";Pos,EQ,2".
  static std::string Filters(const std::string& ASID) { return "filters=sbs%20no,EQ,1;SO%20Sid,EQ," + ASID; }

  // A held order of three items and two deposits (invoice numbers 77 and 78); its SID.
  std::string HeldOrder() {
    HttpReply created =
        Send("POST", "/v1/rest/so",
             "<SalesOrders><SalesOrder><ATT id=\"Held\">1</ATT><ATT id=\"Note\">as ordered</ATT>"
             "</SalesOrder></SalesOrders>");
    EXPECT_EQ(created.Status, 200) << created.Body;
    const std::vector<std::string> sid = Values(created, "SO Sid");
    // Unless exactly one SID comes back, returns an empty string, which callers reject with
    // ASSERT_FALSE before using it.
    if (sid.size() != 1) return {};
    std::string lines = "<SalesOrderItems>";
    // Items ALU-0001 to ALU-0003 with quantities 1 to 3; the "ALU-000" prefix gives four digits
    // only while i stays below 10.
    for (int i = 1; i <= 3; ++i)
      lines += "<SalesOrderItem><ATT id=\"Lookup ALU\">ALU-000" + std::to_string(i) +
               "</ATT><ATT id=\"Qty\">" + std::to_string(i) + "</ATT></SalesOrderItem>";
    // Items and deposits are posted under the order's filters, so they belong to that held order.
    EXPECT_EQ(Send("POST", "/v1/rest/soitem?" + Filters(sid[0]), lines + "</SalesOrderItems>").Status, 200);
    HttpReply deposits =
        Send("POST", "/v1/rest/sodeposit?" + Filters(sid[0]),
             "<Deposits><Deposit><ATT id=\"Invoice Number\">77</ATT><ATT id=\"Tendered Amt\">10</ATT>"
             "</Deposit><Deposit><ATT id=\"Invoice Number\">78</ATT><ATT id=\"Tendered Amt\">4</ATT>"
             "</Deposit></Deposits>");
    EXPECT_EQ(deposits.Status, 200) << deposits.Body;
    return sid[0];
  }
  // The values of one column across the lines of the given order in one resource, for example the
  // quantities of its items.
  std::vector<std::string> Read(const std::string& AResource, const std::string& ASID,
                                const std::string& ACol) {
    return ReadColumn(AResource, ACol, Filters(ASID));
  }
  // Setting Held to 0 is what finalises the order; only the SID filter is used here.
  void Finalise(const std::string& ASID) {
    HttpReply finalised =
        Send("PUT", "/v1/rest/so?filters=SO%20Sid,EQ," + ASID,
             "<SalesOrders><SalesOrder><ATT id=\"Held\">0</ATT></SalesOrder></SalesOrders>");
    EXPECT_EQ(finalised.Status, 200) << finalised.Body;
  }
};

TEST_F(E2ESalesOrderTest, AHeldOrderIsFoundByItsSIDFinalisedAndReadBackFromTheStore) {
  HttpReply created = Send("POST", "/v1/rest/so",
                           "<SalesOrders><SalesOrder><ATT id=\"Held\">1</ATT>"
                           "<ATT id=\"Instructions\">leave at the door</ATT></SalesOrder></SalesOrders>");
  ASSERT_EQ(created.Status, 200) << created.Body;
  const std::vector<std::string> sid = Values(created, "SO Sid");
  ASSERT_EQ(sid.size(), 1u) << created.Body;
  // A SID of "0" would mean no real order was created.
  ASSERT_NE(sid[0], "0");

  std::string lines = "<SalesOrderItems>";
  for (int i = 0; i < 3; ++i)
    lines += "<SalesOrderItem><ATT id=\"Lookup ALU\">ALU-000" + std::to_string(1 + i) +
             "</ATT><ATT id=\"Qty\">" + std::to_string(1 + i) + "</ATT></SalesOrderItem>";
  lines += "</SalesOrderItems>";
  HttpReply posted = Send("POST", "/v1/rest/soitem?" + Filters(sid[0]), lines);
  ASSERT_EQ(posted.Status, 200) << posted.Body;
  // Positions are numbered 1, 2, 3 in the order the items were posted.
  EXPECT_EQ(Values(posted, "Pos"), (std::vector<std::string>{"1", "2", "3"}));

  HttpReply held = Send("GET", "/v1/rest/so?cols=SO%20Sid,Instructions&" + Filters(sid[0]));
  ASSERT_EQ(held.Status, 200) << held.Body;
  EXPECT_EQ(Values(held, "SO Sid"), sid) << held.Body;
  EXPECT_EQ(Values(held, "Instructions"), std::vector<std::string>{"leave at the door"});
  HttpReply heldItems = Send("GET", "/v1/rest/soitem?cols=Pos,Lookup%20ALU&" + Filters(sid[0]));
  ASSERT_EQ(heldItems.Status, 200) << heldItems.Body;
  EXPECT_EQ(Values(heldItems, "Lookup ALU"), (std::vector<std::string>{"ALU-0001", "ALU-0002", "ALU-0003"}));

  // Finalising answers with the same SID, so the order keeps its identity when moved into the
  // store.
  HttpReply finalised = Send("PUT", "/v1/rest/so?filters=SO%20Sid,EQ," + sid[0],
                             "<SalesOrders><SalesOrder><ATT id=\"Held\">0</ATT></SalesOrder></SalesOrders>");
  ASSERT_EQ(finalised.Status, 200) << finalised.Body;
  EXPECT_EQ(Values(finalised, "SO Sid"), sid);

  HttpReply stored =
      Send("GET", "/v1/rest/so?cols=SO%20Sid,SO%20Number,Held,Instructions&" + Filters(sid[0]));
  ASSERT_EQ(stored.Status, 200) << stored.Body;
  EXPECT_EQ(Values(stored, "SO Sid"), sid) << stored.Body;
  const std::vector<std::string> number = Values(stored, "SO Number");
  ASSERT_EQ(number.size(), 1u);
  // The held order had no number; once finalised it must carry one from the store.
  EXPECT_NE(number[0], "") << "the store numbered it";
  EXPECT_EQ(Values(stored, "Instructions"), std::vector<std::string>{"leave at the door"});
  HttpReply items = Send("GET", "/v1/rest/soitem?cols=Pos,Lookup%20ALU,Qty&" + Filters(sid[0]));
  ASSERT_EQ(items.Status, 200) << items.Body;
  EXPECT_EQ(Values(items, "Lookup ALU"), (std::vector<std::string>{"ALU-0001", "ALU-0002", "ALU-0003"}))
      << items.Body;
  EXPECT_EQ(Values(items, "Qty"), (std::vector<std::string>{"1", "2", "3"}));

  // Finalised once: a second PUT is refused and adds nothing, and the seeded order is still its own.
  HttpReply again = Send("PUT", "/v1/rest/so?filters=SO%20Sid,EQ," + sid[0],
                         "<SalesOrders><SalesOrder><ATT id=\"Held\">0</ATT></SalesOrder></SalesOrders>");
  // A second finalise is refused with 409 instead of storing the order twice.
  EXPECT_EQ(again.Status, 409) << again.Body;
  EXPECT_NE(again.Body.find("The sales order is finalised and cannot be changed"), std::string::npos)
      << again.Body;
  HttpReply all = Send("GET", "/v1/rest/so?cols=SO%20Sid");
  ASSERT_EQ(all.Status, 200) << all.Body;
  // The listing holds exactly the seeded order 30000001 followed by the new one, so the finalise
  // added no duplicate.
  EXPECT_EQ(Values(all, "SO Sid"), (std::vector<std::string>{"30000001", sid[0]})) << all.Body;
  HttpReply seeded = Send("GET", "/v1/rest/soitem?cols=Pos&" + Filters("30000001"));
  // The seeded order's two items remain, untouched by the new order's lines.
  EXPECT_EQ(Values(seeded, "Pos").size(), 2u) << seeded.Body;
}

TEST_F(E2ESalesOrderTest, AnUnknownSIDFindsNoOrder) {
  HttpReply none = Send("GET", "/v1/rest/so?cols=SO%20Sid&filters=SO%20Sid,EQ,12345");
  EXPECT_TRUE(Values(none, "SO Sid").empty()) << none.Body;
  // The filter value "..%2Fx" matches no SID, so the PUT answers 404 rather than changing
  // anything.
  HttpReply put = Send("PUT", "/v1/rest/so?filters=SO%20Sid,EQ,..%2Fx",
                       "<SalesOrders><SalesOrder><ATT id=\"Held\">0</ATT></SalesOrder></SalesOrders>");
  EXPECT_EQ(put.Status, 404) << put.Body;
}

TEST_F(E2ESalesOrderTest, ChangesOfAHeldOrdersItemsAndDepositsAreKept) {
  const std::string sid = HeldOrder();
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(Read("sodeposit", sid, "Invoice Number"), (std::vector<std::string>{"77", "78"}));

  // The extra Pos filter limits the PUT to the second item: quantities 1, 2, 3 become 1, 5, 3.
  HttpReply put =
      Send("PUT", "/v1/rest/soitem?" + Filters(sid) + ";Pos,EQ,2",
           "<SalesOrderItems><SalesOrderItem><ATT id=\"Qty\">5</ATT></SalesOrderItem></SalesOrderItems>");
  ASSERT_EQ(put.Status, 200) << put.Body;
  EXPECT_EQ(Read("soitem", sid, "Qty"), (std::vector<std::string>{"1", "5", "3"}));
  // Deleting position 1 leaves positions 2 and 3 as they were; the rest are not renumbered.
  HttpReply removed = Send("DELETE", "/v1/rest/soitem?" + Filters(sid) + ";Pos,EQ,1");
  ASSERT_EQ(removed.Status, 200) << removed.Body;
  EXPECT_EQ(Read("soitem", sid, "Pos"), (std::vector<std::string>{"2", "3"}));

  // Only deposit 77 is changed, from 10 to 12, so the amounts read back as 12 and 4.
  HttpReply deposit = Send("PUT", "/v1/rest/sodeposit?" + Filters(sid) + ";Invoice%20Number,EQ,77",
                           "<Deposits><Deposit><ATT id=\"Tendered Amt\">12</ATT></Deposit></Deposits>");
  ASSERT_EQ(deposit.Status, 200) << deposit.Body;
  EXPECT_EQ(Read("sodeposit", sid, "Tendered Amt"), (std::vector<std::string>{"12", "4"}));
  HttpReply noDeposit = Send("DELETE", "/v1/rest/sodeposit?" + Filters(sid) + ";Invoice%20Number,EQ,78");
  ASSERT_EQ(noDeposit.Status, 200) << noDeposit.Body;
  EXPECT_EQ(Read("sodeposit", sid, "Invoice Number"), std::vector<std::string>{"77"});

  // The store has what the held order had last, its deposit too.
  Finalise(sid);
  // After finalising, the stored order has only what the held order had last: two items,
  // quantities 5 and 3, and the one deposit of 12.
  EXPECT_EQ(Read("soitem", sid, "Qty"), (std::vector<std::string>{"5", "3"}));
  EXPECT_EQ(Read("sodeposit", sid, "Invoice Number"), std::vector<std::string>{"77"});
  EXPECT_EQ(Read("sodeposit", sid, "Tendered Amt"), std::vector<std::string>{"12"});
}

TEST_F(E2ESalesOrderTest, ARequestOnTheLinesOfNoOrderAnswers404AndChangesNothing) {
  const std::string none = Filters("999");
  const std::string item =
      "<SalesOrderItems><SalesOrderItem><ATT id=\"Qty\">1</ATT></SalesOrderItem></SalesOrderItems>";
  const std::string deposit = "<Deposits><Deposit><ATT id=\"Tendered Amt\">1</ATT></Deposit></Deposits>";
  // The count of orders before the requests shows afterwards that no POST on the lines of a
  // missing order created one.
  const size_t orders = Values(Send("GET", "/v1/rest/so?cols=SO%20Sid"), "SO Sid").size();
  // All eight requests, each method on items and on deposits, must answer 404 "Matching record not
  // found".
  ExpectEachAnswers({{"GET", "/v1/rest/soitem?cols=Qty&" + none, ""},
                     {"POST", "/v1/rest/soitem?" + none, item},
                     {"PUT", "/v1/rest/soitem?" + none + ";Pos,EQ,1", item},
                     {"DELETE", "/v1/rest/soitem?" + none + ";Pos,EQ,1", ""},
                     {"GET", "/v1/rest/sodeposit?cols=Invoice%20Number&" + none, ""},
                     {"POST", "/v1/rest/sodeposit?" + none, deposit},
                     {"PUT", "/v1/rest/sodeposit?" + none + ";Invoice%20Number,EQ,1", deposit},
                     {"DELETE", "/v1/rest/sodeposit?" + none + ";Invoice%20Number,EQ,1", ""}},
                    404, "Matching record not found");
  EXPECT_EQ(Values(Send("GET", "/v1/rest/so?cols=SO%20Sid"), "SO Sid").size(), orders) << "nothing added";
}

TEST_F(E2ESalesOrderTest, AFinalisedOrderIsNotChangedNorHeldAgain) {
  const std::string sid = HeldOrder();
  ASSERT_FALSE(sid.empty());
  Finalise(sid);
  const std::string order = "/v1/rest/so?filters=SO%20Sid,EQ," + sid;
  const std::string finalised = "The sales order is finalised and cannot be changed";
  // Changing a field, holding it again, finalising again, and adding an item or a deposit: all
  // five answer 409 with the same text. The closure passed in checks that the order, its note,
  // three items and two deposits are unchanged.
  ExpectEachAnswers(
      {{"PUT", order, "<SalesOrders><SalesOrder><ATT id=\"Note\">changed</ATT></SalesOrder></SalesOrders>"},
       {"PUT", order, "<SalesOrders><SalesOrder><ATT id=\"Held\">1</ATT></SalesOrder></SalesOrders>"},
       {"PUT", order, "<SalesOrders><SalesOrder><ATT id=\"Held\">0</ATT></SalesOrder></SalesOrders>"},
       {"POST", "/v1/rest/soitem?" + Filters(sid),
        "<SalesOrderItems><SalesOrderItem><ATT id=\"Qty\">1</ATT></SalesOrderItem></SalesOrderItems>"},
       {"POST", "/v1/rest/sodeposit?" + Filters(sid),
        "<Deposits><Deposit><ATT id=\"Tendered Amt\">1</ATT></Deposit></Deposits>"}},
      409, finalised, [&] {
        // Stored once, as it was.
        HttpReply stored = Send("GET", order + "&cols=SO%20Sid,Note");
        EXPECT_EQ(Values(stored, "SO Sid"), std::vector<std::string>{sid}) << stored.Body;
        EXPECT_EQ(Values(stored, "Note"), std::vector<std::string>{"as ordered"});
        EXPECT_EQ(Read("soitem", sid, "Qty").size(), 3u);
        EXPECT_EQ(Read("sodeposit", sid, "Invoice Number").size(), 2u);
      });
  const std::vector<std::string> all = Values(Send("GET", "/v1/rest/so?cols=SO%20Sid"), "SO Sid");
  // The SID appears exactly once in the full listing, so no refused request stored a copy.
  EXPECT_EQ(std::count(all.begin(), all.end(), sid), 1) << "stored once";

  // A device's script is refused alike.
  ScriptReply reply = RunScript(
      "SET H = CreateBO( 24 )\rSET rstat = Open( H )\r"
      "SET rstat = Locate( H, \"SO Sid\", \"" +
      sid +
      "\" )\r"
      "SET rstat = Edit( H )\rSET RESPONSEBODY = rstat\r");
  EXPECT_EQ(reply.Status, 409);
  EXPECT_EQ(reply.Body, finalised);
}

}  // namespace
}  // namespace tarvex::server::testing

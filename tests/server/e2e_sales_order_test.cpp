// Sales orders through the REST API of the real TarvexV8 program: a held order
// with its items, found by its SID, finalised into the store and read back.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <utility>
#include <vector>

#include "support/e2e_rest_fixture.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

class E2ESalesOrderTest : public E2ERESTFixture {
 protected:
  static std::string Filters(const std::string& ASID) { return "filters=sbs%20no,EQ,1;SO%20Sid,EQ," + ASID; }
};

TEST_F(E2ESalesOrderTest, AHeldOrderIsFoundByItsSIDFinalisedAndReadBackFromTheStore) {
  HttpReply created = Send("POST", "/v1/rest/so",
                           "<SalesOrders><SalesOrder><ATT id=\"Held\">1</ATT>"
                           "<ATT id=\"Instructions\">leave at the door</ATT></SalesOrder></SalesOrders>");
  ASSERT_EQ(created.Status, 200) << created.Body;
  const std::vector<std::string> sid = Values(created, "SO Sid");
  ASSERT_EQ(sid.size(), 1u) << created.Body;
  ASSERT_NE(sid[0], "0");

  std::string lines = "<SalesOrderItems>";
  for (int i = 0; i < 3; ++i)
    lines += "<SalesOrderItem><ATT id=\"Lookup ALU\">ALU-000" + std::to_string(1 + i) +
             "</ATT><ATT id=\"Qty\">" + std::to_string(1 + i) + "</ATT></SalesOrderItem>";
  lines += "</SalesOrderItems>";
  HttpReply posted = Send("POST", "/v1/rest/soitem?" + Filters(sid[0]), lines);
  ASSERT_EQ(posted.Status, 200) << posted.Body;
  EXPECT_EQ(Values(posted, "Pos"), (std::vector<std::string>{"1", "2", "3"}));

  HttpReply held = Send("GET", "/v1/rest/so?cols=SO%20Sid,Instructions&" + Filters(sid[0]));
  ASSERT_EQ(held.Status, 200) << held.Body;
  EXPECT_EQ(Values(held, "SO Sid"), sid) << held.Body;
  EXPECT_EQ(Values(held, "Instructions"), std::vector<std::string>{"leave at the door"});
  HttpReply heldItems = Send("GET", "/v1/rest/soitem?cols=Pos,Lookup%20ALU&" + Filters(sid[0]));
  ASSERT_EQ(heldItems.Status, 200) << heldItems.Body;
  EXPECT_EQ(Values(heldItems, "Lookup ALU"), (std::vector<std::string>{"ALU-0001", "ALU-0002", "ALU-0003"}));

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
  EXPECT_NE(number[0], "") << "the store numbered it";
  EXPECT_EQ(Values(stored, "Instructions"), std::vector<std::string>{"leave at the door"});
  HttpReply items = Send("GET", "/v1/rest/soitem?cols=Pos,Lookup%20ALU,Qty&" + Filters(sid[0]));
  ASSERT_EQ(items.Status, 200) << items.Body;
  EXPECT_EQ(Values(items, "Lookup ALU"), (std::vector<std::string>{"ALU-0001", "ALU-0002", "ALU-0003"}))
      << items.Body;
  EXPECT_EQ(Values(items, "Qty"), (std::vector<std::string>{"1", "2", "3"}));

  // Finalised once: a second PUT adds nothing, and the seeded order is still its own.
  HttpReply again = Send("PUT", "/v1/rest/so?filters=SO%20Sid,EQ," + sid[0],
                         "<SalesOrders><SalesOrder><ATT id=\"Held\">0</ATT></SalesOrder></SalesOrders>");
  EXPECT_EQ(again.Status, 200) << again.Body;
  HttpReply all = Send("GET", "/v1/rest/so?cols=SO%20Sid");
  ASSERT_EQ(all.Status, 200) << all.Body;
  EXPECT_EQ(Values(all, "SO Sid"), (std::vector<std::string>{"30000001", sid[0]})) << all.Body;
  HttpReply seeded = Send("GET", "/v1/rest/soitem?cols=Pos&" + Filters("30000001"));
  EXPECT_EQ(Values(seeded, "Pos").size(), 2u) << seeded.Body;
}

TEST_F(E2ESalesOrderTest, AnUnknownSIDFindsNoOrder) {
  HttpReply none = Send("GET", "/v1/rest/so?cols=SO%20Sid&filters=SO%20Sid,EQ,12345");
  EXPECT_TRUE(Values(none, "SO Sid").empty()) << none.Body;
  HttpReply put = Send("PUT", "/v1/rest/so?filters=SO%20Sid,EQ,..%2Fx",
                       "<SalesOrders><SalesOrder><ATT id=\"Held\">0</ATT></SalesOrder></SalesOrders>");
  EXPECT_EQ(put.Status, 404) << put.Body;
}

}  // namespace
}  // namespace tarvex::server::testing

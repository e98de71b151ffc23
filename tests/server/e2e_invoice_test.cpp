// Invoices through the REST API of the real TarvexV8 program: a held invoice
// built line by line, finalised into the store, and read back.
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

class E2EInvoiceTest : public E2ERESTFixture {
 protected:
  static std::string Filters(const std::string& ASID) {
    return "filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ," + ASID;
  }

  // A new held invoice; its SID.
  std::string NewHeldInvoice() {
    HttpReply created =
        Send("POST", "/v1/rest/invoice", "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>");
    EXPECT_EQ(created.Status, 200) << created.Body;
    const std::vector<std::string> sid = Values(created, "Invoice SID");
    EXPECT_EQ(sid.size(), 1u) << created.Body;
    return sid.empty() ? std::string() : sid[0];
  }

  std::string CacheList() {
    HttpReply login = SendOnce(Server->ScriptPort(), "POST", "/",
                               ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"));
    EXPECT_EQ(login.Status, 200);
    const std::string token = DecipherScriptReply(login.Body);
    HttpReply reply =
        SendOnce(Server->ScriptPort(), "POST", "/",
                 ScriptEnvelope("AUTHTOKEN: " + token + "\rBEGINSCRIPT\rSET H = CreateBO( 8 )\r" +
                                "SET RESPONSEBODY = CacheList( H )\rENDSCRIPT\r"));
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    return DecipherScriptReply(reply.Body);
  }
};

TEST_F(E2EInvoiceTest, AHeldInvoiceOfAHundredLinesIsFinalisedAndReadBack) {
  const std::string held = NewHeldInvoice();
  ASSERT_FALSE(held.empty());

  std::string lines = "<InvoiceItems>";
  for (int i = 0; i < 100; ++i)
    lines += "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-000" + std::to_string(1 + i % 9) +
             "</ATT><ATT id=\"Qty\">" + std::to_string(1 + i % 3) + "</ATT><ATT id=\"Price\">" +
             std::to_string(5 + i % 7) + ".25</ATT></InvoiceItem>";
  lines += "</InvoiceItems>";
  HttpReply posted = Send("POST", "/v1/rest/invoiceitem?" + Filters(held), lines);
  ASSERT_EQ(posted.Status, 200) << posted.Body.substr(0, 2000);
  EXPECT_EQ(Values(posted, "Item_Pos").size(), 100u);

  HttpReply tender = Send("POST", "/v1/rest/tender?" + Filters(held),
                          "<Tenders><Tender><ATT id=\"AMT\">50</ATT></Tender></Tenders>");
  ASSERT_EQ(tender.Status, 200) << tender.Body;
  EXPECT_EQ(Values(tender, "TENDER_NO"), std::vector<std::string>{"1"});

  HttpReply items = Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos,Lookup%20ALU,Qty&" + Filters(held));
  ASSERT_EQ(items.Status, 200) << items.Body.substr(0, 2000);
  std::vector<std::string> expected;
  for (int i = 1; i <= 100; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(Values(items, "Item_Pos"), expected) << items.Body.substr(0, 600);
  EXPECT_NE(CacheList().find("<SID>" + held + "</SID>"), std::string::npos);

  HttpReply finalised = Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + held,
                             "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
  ASSERT_EQ(finalised.Status, 200) << finalised.Body;
  const std::vector<std::string> sid = Values(finalised, "Invoice SID");
  ASSERT_EQ(sid.size(), 1u) << finalised.Body;
  EXPECT_NE(sid[0], held) << "Retail Pro gave the invoice its SID";

  HttpReply invoice =
      Send("GET", "/v1/rest/invoice?cols=Invoice%20SID,Invoice%20Number&filters=Invoice%20SID,EQ," + sid[0]);
  ASSERT_EQ(invoice.Status, 200) << invoice.Body;
  EXPECT_EQ(Values(invoice, "Invoice SID"), sid) << invoice.Body;
  HttpReply stored = Send("GET", "/v1/rest/invoiceitem?cols=Qty,Price&" + Filters(sid[0]));
  ASSERT_EQ(stored.Status, 200) << stored.Body.substr(0, 2000);
  const std::vector<std::string> quantities = Values(stored, "Qty");
  ASSERT_EQ(quantities.size(), 100u);
  EXPECT_EQ(quantities[1], "2");
  EXPECT_EQ(Values(stored, "Price")[1], "6.25");
  HttpReply tenders = Send("GET", "/v1/rest/tender?cols=AMT&" + Filters(sid[0]));
  ASSERT_EQ(tenders.Status, 200) << tenders.Body;
  EXPECT_EQ(Values(tenders, "AMT"), std::vector<std::string>{"50"});
}

TEST_F(E2EInvoiceTest, AFailedFinalisationAnswers500AndTheInvoiceStaysHeld) {
  const std::string held = NewHeldInvoice();
  ASSERT_FALSE(held.empty());
  HttpReply line = Send("POST", "/v1/rest/invoiceitem?" + Filters(held),
                        "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0001</ATT>"
                        "<ATT id=\"Qty\">1</ATT></InvoiceItem></InvoiceItems>");
  ASSERT_EQ(line.Status, 200) << line.Body;
  // A tender whose amount is no number: Retail Pro cannot take the invoice.
  HttpReply tender = Send("POST", "/v1/rest/tender?" + Filters(held),
                          "<Tenders><Tender><ATT id=\"AMT\">ten</ATT></Tender></Tenders>");
  ASSERT_EQ(tender.Status, 200) << tender.Body;

  HttpReply finalised = Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + held,
                             "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
  EXPECT_EQ(finalised.Status, 500);
  // The script engine reads " = " in the message's text as its own.
  EXPECT_NE(finalised.Body.find("Unable to post to primary BO. Post status=GENERICFAILURE"),
            std::string::npos)
      << finalised.Body;
  EXPECT_NE(CacheList().find("<SID>" + held + "</SID>"), std::string::npos) << "still held";
  HttpReply lines = Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos&" + Filters(held));
  EXPECT_EQ(Values(lines, "Item_Pos"), std::vector<std::string>{"1"});
}

TEST_F(E2EInvoiceTest, ALineThatIsNoNumberIsRefusedAndNotAdded) {
  const std::string held = NewHeldInvoice();
  HttpReply line = Send("POST", "/v1/rest/invoiceitem?" + Filters(held),
                        "<InvoiceItems><InvoiceItem><ATT id=\"Qty\">abc</ATT></InvoiceItem></InvoiceItems>");
  // A post the object refuses answers as every failed post does.
  EXPECT_EQ(line.Status, 500);
  EXPECT_NE(line.Body.find("Unable to post to primary BO"), std::string::npos) << line.Body;
  HttpReply lines = Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos&" + Filters(held));
  EXPECT_TRUE(Values(lines, "Item_Pos").empty()) << lines.Body;
}

}  // namespace
}  // namespace tarvex::server::testing

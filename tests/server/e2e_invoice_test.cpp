// Invoices through the REST API of the real TarvexV8 program: a held invoice
// built line by line, finalised into the store, and read back.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/e2e_rest_fixture.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

// Helpers that build, finalise and read back invoices through Send, Values, RunScript and
// ReadColumn from E2ERESTFixture. They report failures with EXPECT rather than ASSERT, so each
// test goes on and checks for itself the SID they return.
class E2EInvoiceTest : public E2ERESTFixture {
 protected:
  // Selects Subsidiary Number 1 and the given Invoice SID. The SID goes in unescaped. Callers
  // narrow the filter further by appending terms such as ";Item_Pos,EQ,1" to the result.
  static std::string Filters(const std::string& ASID) {
    return "filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ," + ASID;
  }

  // A new held invoice; its SID.
  std::string NewHeldInvoice() {
    // Held set to 1 makes the new invoice a held one rather than a stored one.
    HttpReply created =
        Send("POST", "/v1/rest/invoice", "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>");
    EXPECT_EQ(created.Status, 200) << created.Body;
    // Expects exactly one Invoice SID in the reply to the POST.
    const std::vector<std::string> sid = Values(created, "Invoice SID");
    EXPECT_EQ(sid.size(), 1u) << created.Body;
    // Returns an empty string when the reply carries no SID. Callers then stop on
    // ASSERT_FALSE(held.empty()) instead of filtering by nothing.
    return sid.empty() ? std::string() : sid[0];
  }

  std::string CacheList() {
    // Runs a two-statement script, with statements separated by \r, that puts CacheList( H ) into
    // the response body. Tests search that text for "<SID>x</SID>" to tell whether invoice x is
    // still held.
    ScriptReply reply = RunScript("SET H = CreateBO( 8 )\rSET RESPONSEBODY = CacheList( H )\r");
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    return reply.Body;
  }

  // A held invoice of three lines and two tenders; its SID.
  std::string HeldInvoiceWithLinesAndTenders() {
    // Built on NewHeldInvoice, so a missing SID shows up as an empty return here as well.
    const std::string held = NewHeldInvoice();
    std::string lines = "<InvoiceItems>";
    // For i = 1..3 the lines are ALU-0001..ALU-0003, each with Qty and Price equal to i. Later
    // reads therefore expect Qty {"1","2","3"}. The two tenders that follow (5 and 3) become
    // TENDER_NO 1 and 2.
    for (int i = 1; i <= 3; ++i)
      lines += "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-000" + std::to_string(i) + "</ATT><ATT id=\"Qty\">" +
               std::to_string(i) + "</ATT><ATT id=\"Price\">" + std::to_string(i) + "</ATT></InvoiceItem>";
    EXPECT_EQ(Send("POST", "/v1/rest/invoiceitem?" + Filters(held), lines + "</InvoiceItems>").Status, 200);
    EXPECT_EQ(Send("POST", "/v1/rest/tender?" + Filters(held),
                   "<Tenders><Tender><ATT id=\"AMT\">5</ATT></Tender><Tender><ATT id=\"AMT\">3</ATT></Tender>"
                   "</Tenders>")
                  .Status,
              200);
    return held;
  }
  // Finalises the held invoice; the SID Retail Pro gave it.
  std::string Finalise(const std::string& AHeld) {
    // Held set to 0 finalises the invoice. This filter names only the Invoice SID, not the
    // subsidiary. The returned SID differs from the held one, so reads after this call must use
    // the returned SID.
    HttpReply finalised = Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + AHeld,
                               "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
    EXPECT_EQ(finalised.Status, 200) << finalised.Body;
    const std::vector<std::string> sid = Values(finalised, "Invoice SID");
    return sid.empty() ? std::string() : sid[0];
  }
  // Returns the named column of the resource's rows under Filters(ASID), in row order, because
  // tests compare whole vectors.
  std::vector<std::string> Read(const std::string& AResource, const std::string& ASID,
                                const std::string& ACol) {
    return ReadColumn(AResource, ACol, Filters(ASID));
  }
};

// A hundred lines go in one POST, the invoice is finalised, and the stored invoice is checked
// against what was sent.
TEST_F(E2EInvoiceTest, AHeldInvoiceOfAHundredLinesIsFinalisedAndReadBack) {
  const std::string held = NewHeldInvoice();
  ASSERT_FALSE(held.empty());

  std::string lines = "<InvoiceItems>";
  // Line i takes ALU-000(1+i%9), Qty 1+i%3 and Price (5+i%7).25. For example, i = 1 gives
  // ALU-0002, Qty 2 and Price 6.25, which is what the stored row at index 1 is checked against
  // below.
  for (int i = 0; i < 100; ++i)
    lines += "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-000" + std::to_string(1 + i % 9) +
             "</ATT><ATT id=\"Qty\">" + std::to_string(1 + i % 3) + "</ATT><ATT id=\"Price\">" +
             std::to_string(5 + i % 7) + ".25</ATT></InvoiceItem>";
  lines += "</InvoiceItems>";
  HttpReply posted = Send("POST", "/v1/rest/invoiceitem?" + Filters(held), lines);
  ASSERT_EQ(posted.Status, 200) << posted.Body.substr(0, 2000);
  // The answer lists one Item_Pos per line it added.
  EXPECT_EQ(Values(posted, "Item_Pos").size(), 100u);

  HttpReply tender = Send("POST", "/v1/rest/tender?" + Filters(held),
                          "<Tenders><Tender><ATT id=\"AMT\">50</ATT></Tender></Tenders>");
  ASSERT_EQ(tender.Status, 200) << tender.Body;
  // The only tender of the invoice is numbered 1.
  EXPECT_EQ(Values(tender, "TENDER_NO"), std::vector<std::string>{"1"});

  HttpReply items = Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos,Lookup%20ALU,Qty&" + Filters(held));
  ASSERT_EQ(items.Status, 200) << items.Body.substr(0, 2000);
  std::vector<std::string> expected;
  // Positions run from 1 to 100 in the order the lines were posted.
  for (int i = 1; i <= 100; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(Values(items, "Item_Pos"), expected) << items.Body.substr(0, 600);
  // Before finalisation the held invoice appears in the cache list.
  EXPECT_NE(CacheList().find("<SID>" + held + "</SID>"), std::string::npos);

  HttpReply finalised = Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + held,
                             "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
  ASSERT_EQ(finalised.Status, 200) << finalised.Body;
  const std::vector<std::string> sid = Values(finalised, "Invoice SID");
  ASSERT_EQ(sid.size(), 1u) << finalised.Body;
  // Finalisation hands out a new SID, so every read below filters by sid[0] and not by held.
  EXPECT_NE(sid[0], held) << "Retail Pro gave the invoice its SID";

  HttpReply invoice =
      Send("GET", "/v1/rest/invoice?cols=Invoice%20SID,Invoice%20Number&filters=Invoice%20SID,EQ," + sid[0]);
  ASSERT_EQ(invoice.Status, 200) << invoice.Body;
  EXPECT_EQ(Values(invoice, "Invoice SID"), sid) << invoice.Body;
  // The stored lines keep the posted values, read here at index 1 (Qty 2, Price 6.25).
  HttpReply stored = Send("GET", "/v1/rest/invoiceitem?cols=Qty,Price&" + Filters(sid[0]));
  ASSERT_EQ(stored.Status, 200) << stored.Body.substr(0, 2000);
  const std::vector<std::string> quantities = Values(stored, "Qty");
  ASSERT_EQ(quantities.size(), 100u);
  EXPECT_EQ(quantities[1], "2");
  EXPECT_EQ(Values(stored, "Price")[1], "6.25");
  HttpReply tenders = Send("GET", "/v1/rest/tender?cols=AMT&" + Filters(sid[0]));
  ASSERT_EQ(tenders.Status, 200) << tenders.Body;
  // The single tender of 50 moves to the stored invoice unchanged.
  EXPECT_EQ(Values(tenders, "AMT"), std::vector<std::string>{"50"});
}

// Finalisation can fail on data that was accepted while the invoice was held. In that case the
// reply is 500 and nothing of the held invoice is lost.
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
  // The non-numeric amount is accepted while the invoice is held. It is refused only when the
  // invoice is finalised.
  ASSERT_EQ(tender.Status, 200) << tender.Body;

  HttpReply finalised = Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + held,
                             "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
  // The failure surfaces as a server error, not as a 4xx answer.
  EXPECT_EQ(finalised.Status, 500);
  // The script engine reads " = " in the message's text as its own.
  EXPECT_NE(finalised.Body.find("Unable to post to primary BO. Post status=GENERICFAILURE"),
            std::string::npos)
      << finalised.Body;
  // After the failure the invoice is still in the cache list, and its single line is still at
  // position 1.
  EXPECT_NE(CacheList().find("<SID>" + held + "</SID>"), std::string::npos) << "still held";
  HttpReply lines = Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos&" + Filters(held));
  EXPECT_EQ(Values(lines, "Item_Pos"), std::vector<std::string>{"1"});
}

// Qty is checked when a line is added, not when the invoice is finalised.
TEST_F(E2EInvoiceTest, ALineThatIsNoNumberIsRefusedAndNotAdded) {
  const std::string held = NewHeldInvoice();
  HttpReply line = Send("POST", "/v1/rest/invoiceitem?" + Filters(held),
                        "<InvoiceItems><InvoiceItem><ATT id=\"Qty\">abc</ATT></InvoiceItem></InvoiceItems>");
  // Refused as bad input, naming the value.
  EXPECT_EQ(line.Status, 400);
  EXPECT_NE(line.Body.find("The value \"abc\" of \"Qty\" is not a number"), std::string::npos) << line.Body;
  HttpReply lines = Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos&" + Filters(held));
  // The refused line took no position, so the held invoice still has no lines.
  EXPECT_TRUE(Values(lines, "Item_Pos").empty()) << lines.Body;
}

// Edits and deletions of a held invoice's lines and tenders are made, and the finalised invoice
// carries the last state.
TEST_F(E2EInvoiceTest, ChangesOfAHeldInvoicesLinesAndTendersAreKept) {
  const std::string held = HeldInvoiceWithLinesAndTenders();
  // Narrows the filter to the second line only.
  const std::string line2 = Filters(held) + ";Item_Pos,EQ,2";
  HttpReply put =
      Send("PUT", "/v1/rest/invoiceitem?" + line2,
           "<InvoiceItems><InvoiceItem><ATT id=\"Qty\">4</ATT><ATT id=\"Price\">6</ATT></InvoiceItem>"
           "</InvoiceItems>");
  ASSERT_EQ(put.Status, 200) << put.Body;
  EXPECT_EQ(Read("invoiceitem", held, "Qty"), (std::vector<std::string>{"1", "4", "3"}));
  EXPECT_EQ(Read("invoiceitem", held, "Price"), (std::vector<std::string>{"1", "6", "3"}));

  HttpReply removed = Send("DELETE", "/v1/rest/invoiceitem?" + Filters(held) + ";Item_Pos,EQ,1");
  ASSERT_EQ(removed.Status, 200) << removed.Body;
  // Deleting position 1 leaves positions 2 and 3 as they were. They are not renumbered.
  EXPECT_EQ(Read("invoiceitem", held, "Item_Pos"), (std::vector<std::string>{"2", "3"}));

  HttpReply tender = Send("PUT", "/v1/rest/tender?" + Filters(held) + ";TENDER_NO,EQ,1",
                          "<Tenders><Tender><ATT id=\"AMT\">7</ATT></Tender></Tenders>");
  ASSERT_EQ(tender.Status, 200) << tender.Body;
  // Tender 1 changes from 5 to 7, and tender 2 keeps 3.
  EXPECT_EQ(Read("tender", held, "AMT"), (std::vector<std::string>{"7", "3"}));
  HttpReply noTender = Send("DELETE", "/v1/rest/tender?" + Filters(held) + ";TENDER_NO,EQ,2");
  ASSERT_EQ(noTender.Status, 200) << noTender.Body;
  // After deleting tender 2, only TENDER_NO 1 remains.
  EXPECT_EQ(Read("tender", held, "TENDER_NO"), std::vector<std::string>{"1"});

  // The stored invoice has what the held one had last.
  const std::string sid = Finalise(held);
  // An empty SID means finalisation returned no Invoice SID.
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(Read("invoiceitem", sid, "Qty"), (std::vector<std::string>{"4", "3"}));
  EXPECT_EQ(Read("tender", sid, "AMT"), std::vector<std::string>{"7"});
}

// A script adds two lines and posts the invoice held after each. What the run leaves behind
// depends on how the script ends.
TEST_F(E2EInvoiceTest, AScriptRunThatEndsOnAnErrorKeepsNoneOfItsChangesToAHeldInvoice) {
  const std::string held = HeldInvoiceWithLinesAndTenders();
  ASSERT_FALSE(held.empty());
  // Two lines added and the invoice posted held after each, then the run ends.
  std::string script = "SET H = CreateBO( 8 )\rSET rstat = Open( H )\rSET rstat = Locate( H, \"Invoice SID\", \"" +
                       held + "\" )\rSET L = GetReferenceBO( H, \"Items\" )\rSET rstat = Open( L )\r";
  // Each pass inserts a line of ALU-0001 with Qty 4, then Qty 5, posts the line, sets Held to 1
  // and posts H with TRUE.
  for (int qty : {4, 5})
    script += "SET rstat = Insert( L )\rSET rstat = SetValue( L, \"Lookup ALU\", \"ALU-0001\" )\r"
              "SET rstat = SetValue( L, \"Qty\", \"" +
              std::to_string(qty) +
              "\" )\rSET rstat = Post( L )\rSET rstat = SetValue( H, \"Held\", 1 )\rSET rstat = Post( H, TRUE )\r";
  // Pairs a script ending with the Qty column the held invoice must show after the run.
  struct TCase {
    const char* Ending;
    std::vector<std::string> Quantities;
  };
  // The string that is never closed makes the run end on an error, so the Qty column stays at 1,
  // 2, 3. The second ending completes the run, keeping both added lines and giving 1 through 5.
  const TCase cases[] = {
      {"SET x = \"a string never closed\r", {"1", "2", "3"}},
      {"SET RESPONSEBODY = rstat\r", {"1", "2", "3", "4", "5"}},
  };
  // Both cases run on the same held invoice, in this order. The second case expects five
  // quantities only because the first case added nothing.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ending);
    // SCOPED_TRACE labels each failure with the ending that caused it.
    ScriptReply reply = RunScript(script + c.Ending);
    EXPECT_EQ(Read("invoiceitem", held, "Qty"), c.Quantities) << reply.Body;
  }
}

// A bad record in the middle of a body is refused, while the records around it are still added.
TEST_F(E2EInvoiceTest, ARefusedRecordOfABodyLeavesTheOtherLinesItAddsToTheHeldInvoice) {
  const std::string held = NewHeldInvoice();
  ASSERT_FALSE(held.empty());
  // Builds one InvoiceItem with the given ALU and Qty, and no Price.
  auto item = [](const std::string& AALU, const std::string& AQty) {
    return "<InvoiceItem><ATT id=\"Lookup ALU\">" + AALU + "</ATT><ATT id=\"Qty\">" + AQty + "</ATT></InvoiceItem>";
  };
  HttpReply reply = Send("POST", "/v1/rest/invoiceitem?" + Filters(held),
                         "<InvoiceItems>" + item("ALU-0001", "1") + item("ALU-0003", "lots") + item("ALU-0002", "3") +
                             "</InvoiceItems>");
  // The whole reply is 400 even though two of the three records were added.
  EXPECT_EQ(reply.Status, 400);
  // The body holds one part per record, each followed by \r\r. Record 1 gets Item_Pos 1, record 2
  // gets the error text, and record 3 gets Item_Pos 2 because the refused record took no position.
  EXPECT_EQ(reply.Body,
            "<InvoiceItems><InvoiceItems><InvoiceItem><ATT id='Item_Pos'>1</ATT></InvoiceItem></InvoiceItems>\r\r"
            "Record 2 failed (400): The value \"lots\" of \"Qty\" is not a number\r\r"
            "<InvoiceItems><InvoiceItem><ATT id='Item_Pos'>2</ATT></InvoiceItem></InvoiceItems>\r\r</InvoiceItems>");
  // Only the quantities 1 and 3 are kept, in the order they were posted.
  EXPECT_EQ(Read("invoiceitem", held, "Qty"), (std::vector<std::string>{"1", "3"}));
}

// A held invoice with no lines reads as empty in each format, while requests on an SID that
// matches no invoice fail with 404.
TEST_F(E2EInvoiceTest, ARequestOnTheLinesOfNoInvoiceAnswers404AndChangesNothing) {
  const std::string held = NewHeldInvoice();
  // A held invoice without lines answers an empty collection.
  HttpReply empty = Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos&" + Filters(held));
  EXPECT_EQ(empty.Status, 200);
  // An empty XML collection, followed by the \r\r terminator.
  EXPECT_EQ(empty.Body, "<InvoiceItems></InvoiceItems>\r\r");
  // The JSON form is an empty array, and the CSV form is only the header row.
  for (const auto& [accept, body] : {std::pair{"application/json", "InvoiceItem:[]\r\r"},
                                     std::pair{"application/csv", "\"Item_Pos\"\r\r"}}) {
    // Uses FClient with FToken directly so that the Accept header can be set for each format.
    HttpReply reply = FClient->Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos&" + Filters(held), "",
                                    {{"tvx-auth-token", FToken}, {"Accept", accept}});
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, body) << accept;
  }
  // SID 999 is expected to match no invoice.
  const std::string none = Filters("999");
  const std::string line = "<InvoiceItems><InvoiceItem><ATT id=\"Qty\">1</ATT></InvoiceItem></InvoiceItems>";
  const std::string tender = "<Tenders><Tender><ATT id=\"AMT\">1</ATT></Tender></Tenders>";
  // Reads, adds, changes and deletes on both lines and tenders must each answer 404 with this
  // message.
  ExpectEachAnswers({{"GET", "/v1/rest/invoiceitem?cols=Qty&" + none, ""},
                     {"POST", "/v1/rest/invoiceitem?" + none, line},
                     {"PUT", "/v1/rest/invoiceitem?" + none + ";Item_Pos,EQ,1", line},
                     {"DELETE", "/v1/rest/invoiceitem?" + none + ";Item_Pos,EQ,1", ""},
                     {"GET", "/v1/rest/tender?cols=AMT&" + none, ""},
                     {"POST", "/v1/rest/tender?" + none, tender},
                     {"PUT", "/v1/rest/tender?" + none + ";TENDER_NO,EQ,1", tender},
                     {"DELETE", "/v1/rest/tender?" + none + ";TENDER_NO,EQ,1", ""}},
                    404, "Matching record not found");
  // None of these requests added a line to the real held invoice.
  EXPECT_TRUE(Read("invoiceitem", held, "Item_Pos").empty());
  // A request on a missing invoice does not leave a held entry for it in the cache.
  EXPECT_EQ(CacheList().find("<SID>999</SID>"), std::string::npos);
}

// After finalisation, every change and every attempt to hold the invoice again answers 409,
// whether made over REST or from a script.
TEST_F(E2EInvoiceTest, AFinalisedInvoiceIsNotChangedNorHeldAgain) {
  const std::string sid = Finalise(HeldInvoiceWithLinesAndTenders());
  ASSERT_FALSE(sid.empty());
  const std::string invoice = "/v1/rest/invoice?filters=Invoice%20SID,EQ," + sid;
  const std::string finalised = "The invoice is finalised and cannot be changed";
  // Five requests are each expected to answer 409 with the finalised message. The lambda then
  // checks that the stored invoice is unchanged.
  ExpectEachAnswers(
      {{"PUT", invoice, "<Invoices><Invoice><ATT id=\"Comment2\">changed</ATT></Invoice></Invoices>"},
       {"PUT", invoice, "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>"},
       {"PUT", invoice, "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>"},
       {"POST", "/v1/rest/invoiceitem?" + Filters(sid),
        "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0001</ATT>"
        "<ATT id=\"Qty\">1</ATT></InvoiceItem></InvoiceItems>"},
       {"POST", "/v1/rest/tender?" + Filters(sid),
        "<Tenders><Tender><ATT id=\"AMT\">1</ATT></Tender></Tenders>"}},
      409, finalised, [&] {
        // Stored once, as it was, and held nowhere.
        HttpReply stored = Send("GET", invoice + "&cols=Invoice%20SID,Held,Comment2");
        EXPECT_EQ(Values(stored, "Invoice SID"), std::vector<std::string>{sid}) << stored.Body;
        // Comment2 is still empty, so the first PUT changed nothing.
        EXPECT_EQ(Values(stored, "Comment2"), std::vector<std::string>{""});
        // The three lines and two tenders from HeldInvoiceWithLinesAndTenders remain, with nothing
        // added.
        EXPECT_EQ(Read("invoiceitem", sid, "Qty").size(), 3u);
        EXPECT_EQ(Read("tender", sid, "AMT").size(), 2u);
        // The finalised SID never entered the cache list.
        EXPECT_EQ(CacheList().find("<SID>" + sid + "</SID>"), std::string::npos);
      });

  // A device's script is refused alike: the run answers 409 and the command the reason.
  for (const char* change :
       {"SET rstat = Edit( H )\r", "SET rstat = SetValue( H, \"Held\", \"1\" )\rSET rstat = Post( H )\r"}) {
    SCOPED_TRACE(change);
    ScriptReply reply = RunScript(
        "SET H = CreateBO( 8 )\rSET rstat = Open( H )\r"
        "SET rstat = Locate( H, \"Invoice SID\", \"" +
        sid + "\" )\r" + std::string(change) + "SET RESPONSEBODY = rstat\r");
    // The run's status is 409, and rstat carries the message text.
    EXPECT_EQ(reply.Status, 409);
    EXPECT_EQ(reply.Body, finalised);
  }
  EXPECT_EQ(CacheList().find("<SID>" + sid + "</SID>"), std::string::npos);
}

// Twenty sessions finalise the same held invoice at once. Exactly one succeeds, and each of the
// others gets a 409 with a reason.
TEST_F(E2EInvoiceTest, OfTwentySessionsFinalisingOneHeldInvoiceAtOnceOneStoresItAndTheOthersAreToldWhy) {
  const std::string held = HeldInvoiceWithLinesAndTenders();
  ASSERT_FALSE(held.empty());
  constexpr int kSessions = 20;
  // One client, one login token and the reply it received, for each concurrent session.
  struct TSession {
    std::unique_ptr<LoopbackClient> Client;
    std::string Token;
    HttpReply Reply;
  };
  // Each session has its own client and its own LogIn, so the PUTs come from twenty distinct
  // sessions.
  std::vector<TSession> sessions(kSessions);
  for (TSession& session : sessions) {
    session.Client = std::make_unique<LoopbackClient>(Server->RESTPort());
    session.Token = LogIn(*session.Client);
  }
  // A snapshot of the stored invoice SIDs, taken to count how many are added.
  const std::string before = Send("GET", "/v1/rest/invoice?cols=Invoice%20SID").Body;
  // The latch holds every thread until all twenty have arrived, so the PUTs are sent as close
  // together as possible.
  std::latch start(kSessions);
  std::vector<std::thread> threads;
  // The sessions vector is never resized after this point, so each thread's reference to its
  // session stays valid.
  for (TSession& session : sessions)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      session.Reply =
          session.Client->Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + held,
                               "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>",
                               {{"tvx-auth-token", session.Token}, {"Accept", "application/xml"}});
    });
  // Replies are read only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();

  std::vector<std::string> stored;
  int refused = 0;
  for (const TSession& session : sessions) {
    if (session.Reply.Status == 200) {
      // at(0) throws if a 200 reply carries no Invoice SID.
      stored.push_back(Values(session.Reply, "Invoice SID").at(0));
      continue;
    }
    EXPECT_EQ(session.Reply.Status, 409) << session.Reply.Body;
    // Told while the winner finalises it, or after.
    const bool why =
        session.Reply.Body.find("The invoice is being finalised by another session") != std::string::npos ||
        session.Reply.Body.find("The invoice is held no more: another session has finalised it") !=
            std::string::npos;
    EXPECT_TRUE(why) << session.Reply.Body;
    ++refused;
  }
  // Exactly one session stored the invoice, and the other nineteen were refused.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(refused, kSessions - 1);
  // Read back: one invoice more, held nowhere, with its lines.
  const std::vector<std::string> all =
      Values(Send("GET", "/v1/rest/invoice?cols=Invoice%20SID"), "Invoice SID");
  // The winner's SID appears once among the stored invoices.
  EXPECT_EQ(std::count(all.begin(), all.end(), stored[0]), 1);
  // Parses the earlier snapshot body through Values to count the stored invoices before. The total
  // must be exactly one more.
  EXPECT_EQ(all.size(), Values(HttpReply{200, "", before, {}}, "Invoice SID").size() + 1);
  EXPECT_EQ(CacheList().find("<SID>" + held + "</SID>"), std::string::npos);
  // The stored invoice carries the held invoice's three lines.
  EXPECT_EQ(Read("invoiceitem", stored[0], "Qty").size(), 3u);
}

// A long POST of lines that another session's change overtakes: written once
// at its end, it is refused as a whole, and the other session's change stands.
// Requests that change one held invoice take turns: a change asked for while
// a long post of lines runs waits for it, and then changes what it left.
TEST_F(E2EInvoiceTest, AChangeAskedForWhileAPostOfLinesRunsWaitsItsTurnAndKeepsBoth) {
  // A PUT from another session arrives while a POST of 200 lines is running. Both the PUT and the
  // POST take effect.
  const std::string held = HeldInvoiceWithLinesAndTenders();
  ASSERT_FALSE(held.empty());
  std::string lines = "<InvoiceItems>";
  // Two hundred lines of ALU-0001, each with Qty 9.
  for (int i = 0; i < 200; ++i)
    lines += "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">9</ATT></InvoiceItem>";
  lines += "</InvoiceItems>";
  // Counts the "TInvoiceItemsRESTBO.CreateRow" entries in the server log. The rise in this count
  // shows how far the POST has progressed.
  auto records = [] {
    const std::string log = Server->LogText();
    size_t count = 0;
    for (size_t at = log.find("TInvoiceItemsRESTBO.CreateRow"); at != std::string::npos;
         at = log.find("TInvoiceItemsRESTBO.CreateRow", at + 1))
      ++count;
    return count;
  };
  const size_t before = records();
  // The POST runs on another thread. The polling loop that follows waits until 20 more rows have
  // been logged, so the change is sent mid-post.
  std::future<HttpReply> posted =
      std::async(std::launch::async, [&] { return Send("POST", "/v1/rest/invoiceitem?" + Filters(held), lines); });
  while (records() < before + 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // A second client logs in, so the change comes from another session.
  LoopbackClient other(Server->RESTPort());
  const std::string token = LogIn(other);
  HttpReply change = other.Send("PUT", "/v1/rest/invoiceitem?" + Filters(held) + ";Item_Pos,EQ,1",
                                "<InvoiceItems><InvoiceItem><ATT id=\"Qty\">7</ATT></InvoiceItem></InvoiceItems>",
                                {{"tvx-auth-token", token}, {"Accept", "application/xml"}});
  // The change is accepted, not refused.
  ASSERT_EQ(change.Status, 200) << change.Body;
  const HttpReply reply = posted.get();
  EXPECT_EQ(reply.Status, 200) << reply.Body.substr(0, 300);
  // All 200 posted lines are answered with a position.
  EXPECT_EQ(Values(reply, "Item_Pos").size(), 200u);
  std::vector<std::string> expected{"7", "2", "3"};
  expected.resize(203, "9");
  EXPECT_EQ(Read("invoiceitem", held, "Qty"), expected);
}

// A finalisation and another session's held writes at once: the invoice is
// stored once at most, and every line answered 200 is in what stands after,
// the stored invoice or the held one.
TEST_F(E2EInvoiceTest, AFinalisationRacingHeldWritesStoresTheInvoiceOnceAndLosesNoAcknowledgedLine) {
  // The writer has its own client and session, separate from the fixture's.
  LoopbackClient writerClient(Server->RESTPort());
  const std::string writerToken = LogIn(writerClient);
  int finalised = 0, refused = 0;
  // Six rounds, each on a fresh held invoice.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const std::string held = HeldInvoiceWithLinesAndTenders();
    ASSERT_FALSE(held.empty());
    const size_t storedBefore = Values(Send("GET", "/v1/rest/invoice?cols=Invoice%20SID"), "Invoice SID").size();
    // The writer thread alone fills writes, and it is read only after join.
    std::vector<HttpReply> writes;
    // Counts the writer's answered requests so the main thread knows when to send the
    // finalisation.
    std::atomic<int> answered{0};
    std::thread writer([&] {
      for (int i = 0; i < 12; ++i) {
        writes.push_back(writerClient.Send(
            "POST", "/v1/rest/invoiceitem?" + Filters(held),
            "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0004</ATT><ATT id=\"Qty\">" +
                std::to_string(10 + i) + "</ATT></InvoiceItem></InvoiceItems>",
            {{"tvx-auth-token", writerToken}, {"Accept", "application/xml"}}));
        // Incremented only after the reply has been stored.
        ++answered;
      }
    });
    // The finalisation comes while the writes go on, a little later each round.
    while (answered < 1 + round % 3) std::this_thread::yield();
    // Sent once 1, 2 or 3 writes have been answered, following round % 3.
    const HttpReply put = Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + held,
                               "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
    // Joining ensures that every write has been answered before the results are checked.
    writer.join();

    // Starts from the helper's quantities 1, 2, 3 and appends 10+i for each write answered 200.
    // For example, if writes 0 and 1 succeed, "10" and "11" are appended.
    std::vector<std::string> acknowledged = {"1", "2", "3"};
    for (size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].Status == 200) {
        acknowledged.push_back(std::to_string(10 + i));
        continue;
      }
      // A write that was not accepted must be refused with 409, never lost silently.
      EXPECT_EQ(writes[i].Status, 409) << writes[i].Body;
    }
    const size_t storedAfter = Values(Send("GET", "/v1/rest/invoice?cols=Invoice%20SID"), "Invoice SID").size();
    // If the finalisation succeeded, exactly one invoice was stored, holding exactly the
    // acknowledged lines, and nothing is held under the old SID.
    if (put.Status == 200) {
      ++finalised;
      const std::vector<std::string> sid = Values(put, "Invoice SID");
      ASSERT_EQ(sid.size(), 1u) << put.Body;
      EXPECT_EQ(storedAfter, storedBefore + 1);
      EXPECT_EQ(Read("invoiceitem", sid[0], "Qty"), acknowledged);
      EXPECT_EQ(CacheList().find("<SID>" + held + "</SID>"), std::string::npos) << "held nowhere";
    } else {
      ++refused;
      EXPECT_EQ(put.Status, 409) << put.Body;
      // The refusal names another session's change as the reason.
      EXPECT_NE(put.Body.find("changed by another session"), std::string::npos) << put.Body;
      EXPECT_EQ(storedAfter, storedBefore);
      EXPECT_EQ(Read("invoiceitem", held, "Qty"), acknowledged);
    }
  }
  // Which way each round went depends on the timing; both are sound.
  EXPECT_EQ(finalised + refused, 6);
}

}  // namespace
}  // namespace tarvex::server::testing

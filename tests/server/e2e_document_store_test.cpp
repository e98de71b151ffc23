// Documents through the REST API of the real TarvexV8 program, as the store keeps them: an
// invoice and a sales order built held, finalised, and read back from the store column for
// column as they read while held; their lines found again by their numbers; and record ids
// that are never handed out twice.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "dataaccess/documents/sales_order_dao.h"
#include "dataaccess/documents/sales_order_deposit_dao.h"
#include "dataaccess/documents/sales_order_item_dao.h"
#include "dataaccess/documents/tender_dao.h"
#include "dataaccess/rda2/field_catalogue.h"
#include "support/e2e_rest_fixture.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

using TRecord = std::map<std::string, std::string>;

// The columns a stored document cannot answer as its held self did, and why (docs/api-v1.md
// lists them too).
struct TUncarried {
  // Matched by exact text against the column list that ExpectCarried is given. A name not in that
  // list fails an expectation, so an entry that no longer names a column is reported rather than
  // quietly ignored.
  const char* Column;
  const char* Reason;
};

// clang-format off
constexpr TUncarried kInvoiceUncarried[] = {
    {"Invoice SID",        "the store gives the finalised invoice its SID"},
    {"Visible Invc#",      "the store numbers the finalised invoice"},
    {"Invoice Number",     "the store numbers the finalised invoice"},
    {"Held",               "held no more"},
    {"Modified Date",      "shares its field with Created Date, whose value the store keeps"},
    {"Item Count",         "the held invoice answers 0 until it is finalised; the store counts the lines"},
    {"Orig Station",       "shares its field with Orig Store Station"},
    {"Cashier",            "shares its field with Cashier Id"},
    {"Created By ID",      "shares its field with Cashier Id"},
    {"Modified By ID",     "shares its field with Cashier Id"},
    {"Tax Area ID",        "shares its field with Tax Area Name"},
    {"Tot Orig P$",        "shares its field with Tot Orig Prc"},
    {"Tot Rcpt Prc Db",    "shares its field with Tot Orig Prc"},
    {"Tot Orig T$",        "shares its field with Tax Total"},
    {"Subtotal T1T2$",     "shares its field with Tax Total"},
    {"Subtotal",           "shares its field with Subtotal Tax1$"},
    {"Total Disc $",       "shares its field with Discount Amount"},
    {"Ext Disc %",         "shares its field with Discount Percent"},
    {"Fee Tax %",          "shares its field with Shipping Tax %"},
    {"Total+Round",        "shares its field with Invc Total Rnd"},
    {"Associate Id 1",     "shares its field with Associate"},
    {"Corp Post Date",     "the number 0 in a date field: stored as no date"},
    {"Ref Post Date",      "the number 0 in a date field: stored as no date"},
    {"FID_BILLTOSTORE",    "no field in the store"},
    {"FID_BILLTOSTATION",  "no field in the store"},
};
// Skipped when the held and stored invoice lines are compared. Each name must be one of the
// columns Columns() takes from TInvoiceItemDAO's field map.
constexpr TUncarried kItemUncarried[] = {
    {"Invc_Sid",            "the invoice's SID, which the store gives"},
    {"Cost",                "the held line answers 0; the store takes the cost from the inventory"},
    {"Ext Cost",            "follows the cost"},
    {"Orig Price (hidden)", "shares its field with Orig P$"},
    {"Rcpt P$",             "shares its field with Price"},
    {"Tax Code",            "shares its field with Tax"},
    {"Tax Amount 2",        "shares its field with Tax Amount"},
    {"Ext Orig Tax Amount", "shares its field with Ext Tax Amount"},
    {"Ext Rcpt P$T$",       "shares its field with Ext Orig P$T$"},
    {"Ext Disc Amt",        "shares its field with Disc Amt"},
    {"Ext Disc P$",         "shares its field with Disc P$"},
    {"Rounded Discount %",  "shares its field with Disc P$"},
    {"Detax",               "the number 0 in a yes/no field: stored as false"},
    {"Associate",           "shares its field with Clerk Id"},
    {"Serial Type #",       "shares its field with Serial Number"},
};
// Skipped when the tenders are compared. The names are checked against TenderColumns(), which
// keeps every column of the tender-mode map, list columns included.
constexpr TUncarried kTenderUncarried[] = {
    {"TENDER_NAME",      "a cash tender is stored as the data server's type 1, whose name is Check"},
    {"Taken",            "read back as the tender's amount"},
    {"CHARGE_DISC_DAYS", "read back for a charge tender only"},
    {"CHARGE_DISC_PERC", "read back for a charge tender only"},
    {"CHARGE_NET_DAYS",  "read back for a charge tender only"},
    {"CRD_EXP_MONTH",    "read back for a card tender only"},
    {"CRD_EXP_YEAR",     "read back for a card tender only"},
    {"CRD_TYPE",         "read back for a card tender only"},
};
// Skipped for the sales order header. The deposits have no such table and are passed an empty one,
// so every deposit column must read back as it was held.
constexpr TUncarried kSalesOrderUncarried[] = {
    {"Held",                 "held no more"},
    {"SO Number",            "the store numbers the finalised order"},
    {"Status",               "no field in the store"},
    {"Number of Items",      "the held order answers 0 until it is finalised"},
    {"Disc %",               "shares its field with Spread Disc%"},
    {"Fee Amt DB",           "shares its field with Fee Amt"},
    {"Ship/PaymentDue Date", "the number 0 in a date field: stored as no date"},
    {"Payment Due Date",     "the number 0 in a date field: stored as no date"},
    {"Total Due By",         "the number 0 in a date field: stored as no date"},
    {"Ship Date",            "the number 0 in a date field: stored as no date"},
    {"Cancel Date",          "the number 0 in a date field: stored as no date"},
    {"Create Date",          "shares its field with Ordered Date, whose value the store keeps"},
};
// Skipped for the sales order lines. Each of these three answers the value of the column it shares
// a field with.
constexpr TUncarried kSalesOrderItemUncarried[] = {
    {"Price (raw and hidden)", "shares its field with Price"},
    {"Inven P$",               "shares its field with Price"},
    {"Orig P$T$",              "shares its field with PWT"},
};
// clang-format on

// The attributes that are lists of lines, not values.
const std::set<std::string> kListColumns = {"Items", "Tenders", "Printable Tenders", "Deposit", "History"};

// Percent-encodes every byte except letters, digits, '_', '-' and '.'. For example, "Invoice SID"
// becomes "Invoice%20SID" and "Tot Orig P$" becomes "Tot%20Orig%20P%24". Callers pass only column
// names through it; filter strings are written already encoded.
std::string Escaped(const std::string& AText) {
  std::string escaped;
  // Iterating as unsigned char keeps std::isalnum's argument in range for bytes above 127, and
  // makes %02X print exactly two hex digits.
  for (unsigned char c : AText) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      escaped += static_cast<char>(c);
    } else {
      // Four bytes hold '%', two hex digits and the terminator, which is all that %02X of a value
      // up to 255 produces.
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      escaped += code;
    }
  }
  return escaped;
}

// Returns the V9 names in the order the field map lists them, leaving out the attributes in
// kListColumns, since those carry lines rather than values. Read sends them in this order, and
// ExpectCarried walks them in this order.
std::vector<std::string> Columns(const dataaccess::TV8FieldMap& AMap) {
  std::vector<std::string> columns;
  for (const auto& record : AMap.Records())
    if (!kListColumns.count(std::string(record.V9Name))) columns.emplace_back(record.V9Name);
  return columns;
}

// Unlike Columns(), nothing is filtered here: every record of the tender-mode map becomes a
// column.
std::vector<std::string> TenderColumns() {
  std::vector<std::string> columns;
  for (const auto& record : dataaccess::TenderFieldMap(dataaccess::TTenderMode::tmTender))
    columns.emplace_back(record.V9Name);
  return columns;
}

// Builds on the REST fixture's Send, Parse, Values, ReadColumn, client, token and server. Every
// test here sends through the fixture's logged-in session unless it opens its own client.
class E2EDocumentStoreTest : public E2ERESTFixture {
 protected:
  // Every record of a GET of the columns.
  std::vector<TRecord> Read(const std::string& AResource, const std::vector<std::string>& AColumns,
                            const std::string& AFilters) {
    // The names are escaped and comma-joined for the cols parameter. The filters go into the URI
    // untouched, so each caller supplies them already encoded, with ';' between conditions.
    std::string cols;
    for (const std::string& column : AColumns) cols += (cols.empty() ? "" : ",") + Escaped(column);
    HttpReply reply = Send("GET", "/v1/rest/" + AResource + "?cols=" + cols + "&filters=" + AFilters);
    // This expectation is non-fatal, so a failed GET still goes on to parsing and simply yields
    // whatever records the body holds.
    EXPECT_EQ(reply.Status, 200) << reply.Body.substr(0, 500);
    std::vector<TRecord> records;
    pugi::xml_document doc = Parse(reply);
    // Each child of the root element is one record, and each of its children is keyed by its id
    // attribute. child_value() gives an element's own text, so an attribute with no text reads as
    // "", and a repeated id keeps its last value.
    for (pugi::xml_node record : doc.first_child().children()) {
      TRecord values;
      for (pugi::xml_node att : record.children()) values[att.attribute("id").value()] = att.child_value();
      records.push_back(std::move(values));
    }
    return records;
  }

  // The stored records answer every column as the held ones did, but the uncarried columns.
  static void ExpectCarried(const char* AWhat, const std::vector<std::string>& AColumns,
                            std::span<const TUncarried> AUncarried, const std::vector<TRecord>& AHeld,
                            const std::vector<TRecord>& AStored) {
    // Labels every failure below with the document part being compared.
    SCOPED_TRACE(AWhat);
    std::set<std::string> uncarried;
    for (const TUncarried& u : AUncarried) {
      // Each uncarried name must be one of the columns. Otherwise the exemption table could name a
      // column that is never read.
      EXPECT_NE(std::find(AColumns.begin(), AColumns.end(), u.Column), AColumns.end()) << u.Column;
      uncarried.insert(u.Column);
    }
    // An ASSERT in this void helper ends only the helper, not the test. Records are then compared
    // by index, so the held and stored reads must return their records in the same order.
    ASSERT_EQ(AStored.size(), AHeld.size());
    for (size_t i = 0; i < AHeld.size(); ++i)
      for (const std::string& column : AColumns) {
        if (uncarried.count(column)) continue;
        const auto held = AHeld[i].find(column), stored = AStored[i].find(column);
        EXPECT_EQ(stored == AStored[i].end() ? "<none>" : stored->second,
                  held == AHeld[i].end() ? "<none>" : held->second)
            << "record " << i << ", " << column;
      }
  }

  // The expectation is non-fatal; the reply comes back either way so callers can take values from
  // it.
  HttpReply Expect200(const std::string& AMethod, const std::string& AUri, const std::string& ABody) {
    HttpReply reply = Send(AMethod, AUri, ABody);
    EXPECT_EQ(reply.Status, 200) << AMethod << " " << AUri << ": " << reply.Body.substr(0, 500);
    return reply;
  }
};

TEST_F(E2EDocumentStoreTest, AFinalisedInvoiceReadsAsItDidWhileHeldAndItsLinesAreFoundByTheirNumbers) {
  // Customer 3 is David Baker of Dalton Trading; ALU-0006 is taxed at the reduced rate.
  HttpReply created = Expect200("POST", "/v1/rest/invoice",
                                "<Invoices><Invoice><ATT id=\"Held\">1</ATT>"
                                "<ATT id=\"Bill To Cust SID\">10000003</ATT>"
                                "<ATT id=\"Comment2\">by the door</ATT></Invoice></Invoices>");
  // The fixture's Values picks every "Invoice SID" out of the create reply; exactly one record was
  // posted.
  const std::vector<std::string> sids = Values(created, "Invoice SID");
  ASSERT_EQ(sids.size(), 1u);
  // Targets the held invoice. Every line, tender, delete and held read below goes through this
  // filter.
  const std::string held = "Subsidiary%20Number,EQ,1;Invoice%20SID,EQ," + sids[0];
  Expect200("POST", "/v1/rest/invoiceitem?filters=" + held,
            "<InvoiceItems>"
            "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-0002</ATT><ATT id=\"Qty\">2</ATT>"
            "<ATT id=\"Price\">12.5</ATT><ATT id=\"Lot Number\">L-0427</ATT><ATT id=\"Clerk Id\">7</ATT>"
            "<ATT id=\"Serial Number\">SN-0815</ATT>"
            "</InvoiceItem>"
            "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-0006</ATT><ATT id=\"Qty\">1</ATT></InvoiceItem>"
            "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-0003</ATT><ATT id=\"Qty\">3</ATT>"
            "<ATT id=\"Price\">17</ATT><ATT id=\"Lot Number\">L-0431</ATT></InvoiceItem>"
            "</InvoiceItems>");
  // The tenders are numbered in posting order: 1 is 3, 2 is 20, and 3 is 15.5.
  for (const char* amount : {"3", "20", "15.5"})
    Expect200("POST", "/v1/rest/tender?filters=" + held,
              std::string("<Tenders><Tender><ATT id=\"AMT\">") + amount + "</ATT></Tender></Tenders>");
  // The held invoice numbers its lines 1, 3, 4 and its tenders 2, 3 from here on.
  Expect200("POST", "/v1/rest/invoiceitem?filters=" + held,
            "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0004</ATT><ATT id=\"Qty\">1</ATT>"
            "</InvoiceItem></InvoiceItems>");
  Expect200("DELETE", "/v1/rest/invoiceitem?filters=" + held + ";Item_Pos,EQ,2", "");
  // Removes the tender of 3, leaving number 2 (20) and number 3 (15.5). This is why heldTenders[0]
  // is expected to be number 2.
  Expect200("DELETE", "/v1/rest/tender?filters=" + held + ";TENDER_NO,EQ,1", "");

  const std::vector<std::string> invoiceColumns = Columns(dataaccess::TInvoiceDAO::FieldMap());
  const std::vector<std::string> itemColumns = Columns(dataaccess::TInvoiceItemDAO::FieldMap());
  const std::vector<std::string> tenderColumns = TenderColumns();
  // The held state is captured before the PUT that finalises, because the comparison needs the
  // values the held invoice answered.
  const std::vector<TRecord> heldInvoice = Read("invoice", invoiceColumns, held);
  const std::vector<TRecord> heldItems = Read("invoiceitem", itemColumns, held);
  const std::vector<TRecord> heldTenders = Read("tender", tenderColumns, held);
  ASSERT_EQ(heldInvoice.size(), 1u);
  EXPECT_EQ(heldInvoice[0].at("BTC Last Name"), "Baker") << "the held invoice has its customer";
  ASSERT_EQ(heldItems.size(), 3u);
  ASSERT_EQ(heldTenders.size(), 2u);
  EXPECT_EQ(heldItems[1].at("Item_Pos"), "3");
  EXPECT_EQ(heldItems[0].at("Lot Number"), "L-0427");
  EXPECT_EQ(heldItems[0].at("Clerk Id"), "7");
  EXPECT_EQ(heldItems[0].at("Serial Number"), "SN-0815");
  EXPECT_EQ(heldItems[1].at("Lot Number"), "L-0431");
  EXPECT_EQ(heldTenders[0].at("TENDER_NO"), "2");

  // Held set to 0 finalises. The reply's Invoice SID is read afresh because the stored invoice is
  // looked up by the SID this reply gives.
  HttpReply finalised = Expect200("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + sids[0],
                                  "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>");
  const std::vector<std::string> storedSid = Values(finalised, "Invoice SID");
  ASSERT_EQ(storedSid.size(), 1u);
  const std::string stored = "Subsidiary%20Number,EQ,1;Invoice%20SID,EQ," + storedSid[0];

  // Each comparison reads the stored part with the same columns as its held read, so a column the
  // store drops or changes fails here unless it is in that part's table.
  ExpectCarried("invoice", invoiceColumns, kInvoiceUncarried, heldInvoice, Read("invoice", invoiceColumns, stored));
  ExpectCarried("items", itemColumns, kItemUncarried, heldItems, Read("invoiceitem", itemColumns, stored));
  ExpectCarried("tenders", tenderColumns, kTenderUncarried, heldTenders, Read("tender", tenderColumns, stored));

  // The stored lines by the numbers they had while held.
  for (size_t i = 0; i < heldItems.size(); ++i) {
    const std::string pos = heldItems[i].at("Item_Pos");
    const std::vector<TRecord> line = Read("invoiceitem", {"Item_Pos", "Lookup ALU"}, stored + ";Item_Pos,EQ," + pos);
    ASSERT_EQ(line.size(), 1u) << pos;
    EXPECT_EQ(line[0].at("Lookup ALU"), heldItems[i].at("Lookup ALU"));
  }
  EXPECT_TRUE(Read("invoiceitem", {"Item_Pos"}, stored + ";Item_Pos,EQ,2").empty()) << "deleted while held";
  // Tender 3 keeps its number in the store: the 15.5 tender is found under it, not renumbered to
  // 2.
  const std::vector<TRecord> tender = Read("tender", {"TENDER_NO", "AMT"}, stored + ";TENDER_NO,EQ,3");
  ASSERT_EQ(tender.size(), 1u);
  EXPECT_EQ(tender[0].at("AMT"), "15.5");
  // A change by number finds the stored line, and is refused: the invoice is finalised.
  for (const char* method : {"PUT", "DELETE"}) {
    EXPECT_EQ(Send(method, "/v1/rest/invoiceitem?filters=" + stored + ";Item_Pos,EQ,3",
                   "<InvoiceItems><InvoiceItem><ATT id=\"Qty\">9</ATT></InvoiceItem></InvoiceItems>")
                  .Status,
              409)
        << method;
    EXPECT_EQ(Send(method, "/v1/rest/tender?filters=" + stored + ";TENDER_NO,EQ,2",
                   "<Tenders><Tender><ATT id=\"AMT\">9</ATT></Tender></Tenders>")
                  .Status,
              409)
        << method;
  }
  EXPECT_EQ(Read("invoiceitem", {"Qty"}, stored + ";Item_Pos,EQ,3").at(0).at("Qty"), heldItems[1].at("Qty"));
}

TEST_F(E2EDocumentStoreTest, AFinalisedSalesOrderReadsAsItDidWhileHeldAndItsLinesAreFoundByTheirNumbers) {
  HttpReply created = Expect200("POST", "/v1/rest/so",
                                "<SalesOrders><SalesOrder><ATT id=\"Held\">1</ATT>"
                                "<ATT id=\"Cust Sid\">10000004</ATT>"
                                "<ATT id=\"Instructions\">call first</ATT></SalesOrder></SalesOrders>");
  const std::vector<std::string> sids = Values(created, "SO Sid");
  ASSERT_EQ(sids.size(), 1u);
  // This one filter serves both before and after the finalisation, so the test relies on the
  // finalised order keeping the SID it had while held.
  const std::string order = "sbs%20no,EQ,1;SO%20Sid,EQ," + sids[0];
  Expect200("POST", "/v1/rest/soitem?filters=" + order,
            "<SalesOrderItems>"
            "<SalesOrderItem><ATT id=\"Lookup ALU\">ALU-0003</ATT><ATT id=\"Qty\">2</ATT></SalesOrderItem>"
            "<SalesOrderItem><ATT id=\"Lookup ALU\">ALU-0006</ATT><ATT id=\"Qty\">1</ATT></SalesOrderItem>"
            "</SalesOrderItems>");
  // Two deposits with different Invoice Numbers. The second one (78, 4.5) is later found by that
  // number in the stored order.
  Expect200("POST", "/v1/rest/sodeposit?filters=" + order,
            "<Deposits><Deposit><ATT id=\"Invoice Number\">77</ATT><ATT id=\"Tendered Amt\">10</ATT>"
            "<ATT id=\"Tender\">0</ATT></Deposit><Deposit><ATT id=\"Invoice Number\">78</ATT>"
            "<ATT id=\"Tendered Amt\">4.5</ATT><ATT id=\"Tender\">2</ATT></Deposit></Deposits>");

  const std::vector<std::string> orderColumns = Columns(dataaccess::TSalesOrderDAO::FieldMap());
  const std::vector<std::string> itemColumns = Columns(dataaccess::TSalesOrderItemDAO::FieldMap());
  const std::vector<TRecord> heldOrder = Read("so", orderColumns, order);
  // Deposits are read with every column of their map, and ExpectCarried gets no exemptions for
  // them.
  const std::vector<std::string> depositColumns = Columns(dataaccess::TSalesOrderDepositDAO::FieldMap());
  const std::vector<TRecord> heldItems = Read("soitem", itemColumns, order);
  const std::vector<TRecord> heldDeposits = Read("sodeposit", depositColumns, order);
  ASSERT_EQ(heldOrder.size(), 1u);
  ASSERT_EQ(heldItems.size(), 2u);
  ASSERT_EQ(heldDeposits.size(), 2u);

  // The reply is not read: the order is read back under its held SID.
  Expect200("PUT", "/v1/rest/so?filters=SO%20Sid,EQ," + sids[0],
            "<SalesOrders><SalesOrder><ATT id=\"Held\">0</ATT></SalesOrder></SalesOrders>");
  ExpectCarried("sales order", orderColumns, kSalesOrderUncarried, heldOrder, Read("so", orderColumns, order));
  ExpectCarried("items", itemColumns, kSalesOrderItemUncarried, heldItems, Read("soitem", itemColumns, order));
  ExpectCarried("deposits", depositColumns, {}, heldDeposits, Read("sodeposit", depositColumns, order));

  // The positions 1 and 2 are mapped to heldItems[pos - 1]. This assumes the held read returned
  // the lines in position order.
  for (const char* pos : {"1", "2"}) {
    const std::vector<TRecord> line = Read("soitem", {"Pos", "Lookup ALU"}, order + ";Pos,EQ," + pos);
    ASSERT_EQ(line.size(), 1u) << pos;
    EXPECT_EQ(line[0].at("Lookup ALU"), heldItems[std::stoi(pos) - 1].at("Lookup ALU"));
  }
  const std::vector<TRecord> deposit = Read("sodeposit", {"Invoice Number", "Tendered Amt"}, order + ";Invoice%20Number,EQ,78");
  ASSERT_EQ(deposit.size(), 1u);
  EXPECT_EQ(deposit[0].at("Tendered Amt"), "4.5");
  // Both changing methods must find the stored line or deposit and be refused with 409, not 200
  // and not "not found".
  for (const char* method : {"PUT", "DELETE"}) {
    EXPECT_EQ(Send(method, "/v1/rest/soitem?filters=" + order + ";Pos,EQ,2",
                   "<SalesOrderItems><SalesOrderItem><ATT id=\"Qty\">9</ATT></SalesOrderItem></SalesOrderItems>")
                  .Status,
              409)
        << method;
    EXPECT_EQ(Send(method, "/v1/rest/sodeposit?filters=" + order + ";Invoice%20Number,EQ,77",
                   "<Deposits><Deposit><ATT id=\"Tendered Amt\">1</ATT></Deposit></Deposits>")
                  .Status,
              409)
        << method;
  }
}

// A held document's own values change with a PUT that does not name "Held": it stays held,
// in every representation, and takes lines after it. Only "Held" set false finalises, and a
// "Held" that is neither true nor false is refused 400 naming it, with nothing created or closed.
TEST_F(E2EDocumentStoreTest, APutWithoutHeldKeepsTheDocumentHeldAndAHeldNeitherTrueNorFalseIs400) {
  // Describes one document type. Filters is the query prefix to which the SID is appended, and
  // ItemBody is a one-line body for the lines resource.
  struct TKind {
    const char* Resource;
    const char* ItemResource;
    const char* Wrapper;
    const char* Record;
    const char* SIDColumn;
    const char* Filters;
    const char* ItemBody;
    const char* NoteColumn;  // a second text column
  };
  const TKind kinds[] = {
      {"invoice", "invoiceitem", "Invoices", "Invoice", "Invoice SID", "filters=Invoice%20SID,EQ,",
       "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">1</ATT></InvoiceItem>"
       "</InvoiceItems>", "Comment2"},
      {"so", "soitem", "SalesOrders", "SalesOrder", "SO Sid", "filters=SO%20Sid,EQ,",
       "<SalesOrderItems><SalesOrderItem><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">1</ATT>"
       "</SalesOrderItem></SalesOrderItems>", "Instructions"},
  };
  // Sends through the fixture's session with a chosen Accept header. Each change below pairs its
  // body's form with the Accept of that form.
  auto sendAs = [this](const std::string& AMethod, const std::string& AUri, const std::string& AAccept,
                       const std::string& ABody) {
    return FClient->Send(AMethod, AUri, ABody, {{"tvx-auth-token", FToken}, {"Accept", AAccept}});
  };
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Resource);
    const std::string wrap = std::string("<") + kind.Wrapper + "><" + kind.Record + ">";
    const std::string unwrap = std::string("</") + kind.Record + "></" + kind.Wrapper + ">";
    HttpReply created =
        Expect200("POST", std::string("/v1/rest/") + kind.Resource, wrap + "<ATT id=\"Held\">1</ATT>" + unwrap);
    const std::vector<std::string> sid = Values(created, kind.SIDColumn);
    ASSERT_EQ(sid.size(), 1u) << created.Body;
    // The document's URI, used for the changing PUTs, the refused PUT and the final PUT that
    // finalises.
    const std::string uri = std::string("/v1/rest/") + kind.Resource + "?" + kind.Filters + sid[0];
    struct TChange {
      const char* Accept;
      std::string Body;
      const char* Column;
      const char* Value;
    };
    // None of these bodies names Held. XML and CSV set Comment1; JSON sets the type's NoteColumn.
    // CSV is a header row of names and then one row of values, each line ending in CRLF.
    const std::vector<TChange> changes = {
        {"application/xml", wrap + "<ATT id=\"Comment1\">by XML</ATT>" + unwrap, "Comment1", "by XML"},
        {"application/json", std::string("{\"") + kind.Wrapper + "\":[{\"" + kind.NoteColumn + "\":\"by JSON\"}]}",
         kind.NoteColumn, "by JSON"},
        {"application/csv", "\"Comment1\"\r\n\"by CSV\"\r\n", "Comment1", "by CSV"},
    };
    for (const TChange& change : changes) {
      SCOPED_TRACE(change.Accept);
      HttpReply changed = sendAs("PUT", uri, change.Accept, change.Body);
      ASSERT_EQ(changed.Status, 200) << changed.Body;
      // Read back: the same document, held, with the change; it still takes a line.
      EXPECT_EQ(ReadColumn(kind.Resource, kind.SIDColumn, std::string(kind.Filters) + sid[0]), sid);
      EXPECT_EQ(ReadColumn(kind.Resource, change.Column, std::string(kind.Filters) + sid[0]),
                std::vector<std::string>{change.Value});
      const std::vector<std::string> held = ReadColumn(kind.Resource, "Held", std::string(kind.Filters) + sid[0]);
      ASSERT_EQ(held.size(), 1u);
      // The held flag may read as "1" or "TRUE"; both count as held.
      EXPECT_TRUE(held[0] == "1" || held[0] == "TRUE") << held[0];
      // One line is posted per change, so three changes leave three lines. This is what the count
      // after the finalisation checks.
      HttpReply line = Send("POST", std::string("/v1/rest/") + kind.ItemResource + "?" + kind.Filters + sid[0],
                            kind.ItemBody);
      EXPECT_EQ(line.Status, 200) << line.Body;
    }
    // "Held" neither true nor false, in a creation and in a change: 400 naming it.
    struct TBadHeld {
      const char* Method;
      std::string Uri;
      std::string Body;
      const char* Named;
    };
    // Both bad POSTs set Comment1 to "never". After them, a search on that value must find no
    // document, which shows neither was created.
    const std::vector<TBadHeld> bad = {
        {"POST", std::string("/v1/rest/") + kind.Resource, std::string("{\"") + kind.Wrapper + "\":[{\"Held\":\"\",\"Comment1\":\"never\"}]}",
         "\"Held\" has no value"},
        {"POST", std::string("/v1/rest/") + kind.Resource, std::string("{\"") + kind.Wrapper + "\":[{\"Held\":\"maybe\",\"Comment1\":\"never\"}]}",
         "The value \"maybe\" of \"Held\" is neither true nor false"},
        {"PUT", uri, std::string("{\"") + kind.Wrapper + "\":[{\"Held\":\"maybe\"}]}",
         "The value \"maybe\" of \"Held\" is neither true nor false"},
    };
    // Each refusal must be 400 and must quote its reason in the body. The reason differs for an
    // empty Held and for an unreadable one.
    for (const TBadHeld& b : bad) {
      SCOPED_TRACE(b.Method + std::string(" ") + b.Body);
      HttpReply reply = sendAs(b.Method, b.Uri, "application/json", b.Body);
      EXPECT_EQ(reply.Status, 400) << reply.Body;
      EXPECT_NE(reply.Body.find(b.Named), std::string::npos) << reply.Body;
    }
    EXPECT_TRUE(ReadColumn(kind.Resource, kind.SIDColumn, "filters=Comment1,EQ,never").empty());
    // The refused PUT left the document held.
    const std::vector<std::string> held = ReadColumn(kind.Resource, "Held", std::string(kind.Filters) + sid[0]);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_TRUE(held[0] == "1" || held[0] == "TRUE") << "still held: " << held[0];
    // "Held" false finalises it, with its three lines.
    HttpReply finalised = Expect200("PUT", uri, wrap + "<ATT id=\"Held\">0</ATT>" + unwrap);
    const std::vector<std::string> stored = Values(finalised, kind.SIDColumn);
    ASSERT_EQ(stored.size(), 1u) << finalised.Body;
    // The lines come along when the document is finalised; they are read under the stored SID.
    EXPECT_EQ(ReadColumn(kind.ItemResource, "Qty", std::string(kind.Filters) + stored[0]).size(), 3u);
    // XML set Comment1 to "by XML", then CSV set it to "by CSV", while JSON changed the other
    // column. So the last PUT to name Comment1 wins.
    EXPECT_EQ(ReadColumn(kind.Resource, "Comment1", std::string(kind.Filters) + stored[0]),
              std::vector<std::string>{"by CSV"});
  }
}

// A read never answers 409: a held SID whose document was finalised reads as a SID that never
// was. DELETE voids a held document (its lines with it) and a later read finds nothing; DELETE
// of a stored document answers 409 saying it is finalised, and the document reads as before.
TEST_F(E2EDocumentStoreTest, AHeldDocumentIsDeletedAStoredOneIsNotAndNoReadAnswers409) {
  struct TKind {
    const char* Resource;
    const char* ItemResource;
    const char* Wrapper;
    const char* Record;
    const char* SIDColumn;
    const char* Filters;
    const char* ItemBody;
    // The reason text a refused DELETE must carry, both in the reply and in the server log.
    const char* Finalised;
  };
  const TKind kinds[] = {
      {"invoice", "invoiceitem", "Invoices", "Invoice", "Invoice SID", "filters=Invoice%20SID,EQ,",
       "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">1</ATT></InvoiceItem>"
       "</InvoiceItems>",
       "The invoice is finalised and cannot be changed"},
      {"so", "soitem", "SalesOrders", "SalesOrder", "SO Sid", "filters=SO%20Sid,EQ,",
       "<SalesOrderItems><SalesOrderItem><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">1</ATT>"
       "</SalesOrderItem></SalesOrderItems>",
       "The sales order is finalised and cannot be changed"},
  };
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Resource);
    const std::string wrap = std::string("<") + kind.Wrapper + "><" + kind.Record + ">";
    const std::string unwrap = std::string("</") + kind.Record + "></" + kind.Wrapper + ">";
    // Creates a held document with one line and returns its SID. If no SID comes back it records a
    // failure and returns "".
    auto newHeld = [&] {
      HttpReply created =
          Expect200("POST", std::string("/v1/rest/") + kind.Resource, wrap + "<ATT id=\"Held\">1</ATT>" + unwrap);
      const std::vector<std::string> sid = Values(created, kind.SIDColumn);
      EXPECT_EQ(sid.size(), 1u) << created.Body;
      if (sid.empty()) return std::string();
      Expect200("POST", std::string("/v1/rest/") + kind.ItemResource + "?" + kind.Filters + sid[0], kind.ItemBody);
      return sid[0];
    };
    // Both URIs end in the filter prefix, so appending a SID completes them. The document read
    // asks only for Comment1 and the line read only for Qty.
    const std::string document = std::string("/v1/rest/") + kind.Resource + "?cols=Comment1&" + kind.Filters;
    const std::string items = std::string("/v1/rest/") + kind.ItemResource + "?cols=Qty&" + kind.Filters;
    // A read of a SID that no document of this run has. Its status and body are the reference that
    // a vanished held SID must match.
    const HttpReply never = Send("GET", document + "1234567");

    // Finalised: the held SID reads as one that never was; the stored document is there.
    const std::string finalisedHeld = newHeld();
    HttpReply finalised = Expect200("PUT", std::string("/v1/rest/") + kind.Resource + "?" + kind.Filters + finalisedHeld,
                                    wrap + "<ATT id=\"Held\">0</ATT>" + unwrap);
    // at(0) throws when the reply carries no SID, and gtest reports that as a failure of the test.
    const std::string stored = Values(finalised, kind.SIDColumn).at(0);
    // Only when the store gave a new SID is the old held SID expected to read like one that never
    // existed. If the two are equal, that SID names the stored document.
    if (stored != finalisedHeld) {
      HttpReply gone = Send("GET", document + finalisedHeld);
      EXPECT_EQ(gone.Status, never.Status) << gone.Body << " never: " << never.Status << never.Body;
      EXPECT_EQ(gone.Body, never.Body);
    }
    // A stored document is not deleted: 409 saying why, and it reads as before.
    HttpReply refused = Send("DELETE", std::string("/v1/rest/") + kind.Resource + "?" + kind.Filters + stored);
    EXPECT_EQ(refused.Status, 409) << refused.Body;
    EXPECT_NE(refused.Body.find(kind.Finalised), std::string::npos) << refused.Body;
    // The log says why, as the client is told.
    EXPECT_TRUE(Server->AwaitLog(std::string("Failure: 409 - Conflict: ") + "Conflict, record could not be deleted. " +
                                 kind.Finalised));
    // The refused DELETE left the stored document and its single line in place.
    HttpReply still = Send("GET", items + stored);
    EXPECT_EQ(still.Status, 200) << still.Body;
    EXPECT_EQ(Values(still, "Qty").size(), 1u) << still.Body;
    EXPECT_EQ(Send("GET", document + stored).Status, 200);

    // Held: deleted with its lines; nothing reads it again, and nothing changes it.
    const std::string held = newHeld();
    HttpReply deleted = Send("DELETE", std::string("/v1/rest/") + kind.Resource + "?" + kind.Filters + held);
    EXPECT_EQ(deleted.Status, 200) << deleted.Body;
    // A deleted held document reads exactly as an unknown SID does, in both status and body.
    HttpReply read = Send("GET", document + held);
    EXPECT_EQ(read.Status, never.Status) << read.Body;
    EXPECT_EQ(read.Body, never.Body);
    // Its lines, by contrast, answer 404. Posting a new line answers 404 too, since there is no
    // document left to add it to.
    EXPECT_EQ(Send("GET", items + held).Status, 404);
    EXPECT_EQ(Send("POST", std::string("/v1/rest/") + kind.ItemResource + "?" + kind.Filters + held, kind.ItemBody).Status,
              404);
    // A second delete may be refused in any way except success or a server error.
    HttpReply again = Send("DELETE", std::string("/v1/rest/") + kind.Resource + "?" + kind.Filters + held);
    EXPECT_NE(again.Status, 200) << again.Body;
    EXPECT_NE(again.Status, 500) << again.Body;
  }
}

// A text value of a held document reads back as it was held, in another session and once
// stored, also where it looks like a number or a date, or is blanks or a tab alone.
TEST_F(E2EDocumentStoreTest, AHeldTextReadsBackAsItWasHeldInAnotherSessionAndStored) {
  // Texts that look like numbers, a date, and whitespace alone. Each must come back character for
  // character.
  const std::vector<std::string> texts = {"12.50", ".0", "+5", "-00000000000000", "2024-03-15", "   ", "\t"};
  const std::vector<std::string> columns = {"Comment1", "Comment2", "Cust PO Num"};
  // Each pass rotates the texts across the three columns: column i gets texts[(i + shift) % 7].
  // For shift 5, Comment1 gets "   ", Comment2 gets "\t" and Cust PO Num gets "12.50". Over the
  // seven passes every column receives every text.
  for (size_t shift = 0; shift < texts.size(); ++shift) {
    std::string body = "<Invoices><Invoice><ATT id=\"Held\">1</ATT>";
    for (size_t i = 0; i < columns.size(); ++i)
      body += "<ATT id=\"" + columns[i] + "\">" + texts[(i + shift) % texts.size()] + "</ATT>";
    body += "</Invoice></Invoices>";
    HttpReply created = Expect200("POST", "/v1/rest/invoice", body);
    const std::vector<std::string> sid = Values(created, "Invoice SID");
    ASSERT_EQ(sid.size(), 1u) << created.Body;
    // Another session reads the held file, and finalises the invoice from it.
    LoopbackClient other(Server->RESTPort());
    const std::string token = LogIn(other);
    auto read = [&](const std::string& ASID) {
      std::string cols;
      for (const std::string& column : columns) cols += (cols.empty() ? "" : ",") + Escaped(column);
      HttpReply reply = other.Send("GET", "/v1/rest/invoice?cols=" + cols + "&filters=Invoice%20SID,EQ," + ASID, "",
                                   {{"tvx-auth-token", token}, {"Accept", "application/xml"}});
      EXPECT_EQ(reply.Status, 200) << reply.Body;
      return reply;
    };
    // Blank values are kept in the answer's XML: read it so.
    auto valuesOf = [](const HttpReply& AReply, const std::string& AColumn) {
      std::string text = AReply.Body;
      while (!text.empty() && text.back() == '\r') text.pop_back();
      pugi::xml_document doc;
      EXPECT_TRUE(doc.load_string(text.c_str(), pugi::parse_default | pugi::parse_ws_pcdata_single)) << text;
      std::vector<std::string> found;
      // Collects the text of every element whose id is the column, anywhere in the reply, so a
      // duplicated attribute would show up as two values.
      for (pugi::xpath_node att : doc.select_nodes("//*[@id]"))
        if (att.node().attribute("id").value() == AColumn) found.emplace_back(att.node().child_value());
      return found;
    };
    const HttpReply held = read(sid[0]);
    for (size_t i = 0; i < columns.size(); ++i)
      EXPECT_EQ(valuesOf(held, columns[i]), std::vector<std::string>{texts[(i + shift) % texts.size()]})
          << "held, " << columns[i];
    HttpReply finalised =
        other.Send("PUT", "/v1/rest/invoice?filters=Invoice%20SID,EQ," + sid[0],
                   "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>",
                   {{"tvx-auth-token", token}, {"Accept", "application/xml"}});
    ASSERT_EQ(finalised.Status, 200) << finalised.Body;
    // at(0) throws, and so fails the test, if the finalising reply carries no SID.
    const HttpReply stored = read(Values(finalised, "Invoice SID").at(0));
    for (size_t i = 0; i < columns.size(); ++i)
      EXPECT_EQ(valuesOf(stored, columns[i]), std::vector<std::string>{texts[(i + shift) % texts.size()]})
          << "stored, " << columns[i];
  }
}

// Every column of a held document set to a value of its field's kind, distinct from every
// other: the stored document answers each as the held one did but the columns that share a
// field with another (whose value they answer) and those the store gives; those the client
// set and no other column shares read back as they were sent. The invoice's Created Date is
// of an earlier month and stays so: the stored invoice is read in that month.
struct TEveryColumn {
  const char* Resource;
  const char* Wrapper;
  const char* Record;
  int32_t TableID;
  const dataaccess::TV8FieldMap& Map;
  const char* SIDColumn;
  const char* Filter;  // before the SID
  // These values replace the generated ones for the same column, but the column still uses up a
  // number N.
  std::vector<std::pair<std::string, std::string>> Fixed;  // columns set to these values
  std::set<std::string> NotSet;                            // the key, the store's numbers, pictures
  std::set<std::string> Uncarried;                         // besides the columns sharing a field
};

// A value of the column's field kind, told apart by N.
std::string ValueOfKind(int32_t ATableID, int32_t AFieldID, int AN) {
  const rda2::CatalogueField* field = rda2::FindCatalogueField(ATableID, AFieldID);
  const std::string n = std::to_string(AN);
  // A column whose field the catalogue does not list still gets a distinct text.
  if (!field) return "X" + n;
  switch (field->domain) {
    case rda2::RdaDomain::Integer:
    case rda2::RdaDomain::LargeInteger: return std::to_string(100 + AN);
    case rda2::RdaDomain::Float: return n + ".25";
    case rda2::RdaDomain::Date: {
      char date[32];
      std::snprintf(date, sizeof date, "2026-%02d-%02dT10:%02d:00Z", 1 + AN % 12, 1 + AN % 28, AN % 60);
      return date;
    }
    case rda2::RdaDomain::Boolean: return AN % 2 ? "TRUE" : "FALSE";
    case rda2::RdaDomain::Text: break;
  }
  // Text fields, and any domain the switch does not return for, get a text. A field shorter than 6
  // takes the shorter "T" prefix.
  return (field->size < 6 ? "T" : "Text") + n;
}

TEST_F(E2EDocumentStoreTest, EveryColumnOfAHeldDocumentIsReadBackFromTheStoredDocument) {
  // Each kind fixes Held and the customers, with other customer SIDs on the invoice's bill-to and
  // ship-to and on the order's two customer columns. The invoice's filter also carries a Created
  // Date bound.
  const TEveryColumn kinds[] = {
      {"invoice", "Invoices", "Invoice", 5, dataaccess::TInvoiceDAO::FieldMap(), "Invoice SID",
       "Subsidiary%20Number,EQ,1;Created%20Date,GE,2025-03-01;Invoice%20SID,EQ,",
       {{"Held", "1"}, {"Bill To Cust SID", "10000003"}, {"Ship To Cust SID", "10000004"},
        {"Created Date", "2025-03-15T09:30:00Z"}},
       {"Invoice SID", "Invoice Number", "Visible Invc#", "Cust Image", "Item Image2", "Style Image"},
       {"Invoice SID", "Invoice Number", "Visible Invc#", "Held", "Item Count", "Status", "Amount Due",
        "Over Tendered", "FID_BILLTOSTORE", "FID_BILLTOSTATION", "FID_BILLTOLASTMODIFIED", "FID_BILLTOTAXAREA",
        "FID_SHIPTOSTORE", "FID_SHIPTOSTATION", "FID_SHIPTOLASTMODIFIED", "FID_SHIPTOTAXAREA"}},
      {"so", "SalesOrders", "SalesOrder", 7, dataaccess::TSalesOrderDAO::FieldMap(), "SO Sid",
       "sbs%20no,EQ,1;SO%20Sid,EQ,",
       {{"Held", "1"}, {"Cust Sid", "10000004"}, {"Ship To Cust Sid", "10000003"}},
       {"SO Number", "Item_image1"},
       {"SO Number", "Held", "Status", "Number of Items"}},
  };
  for (const TEveryColumn& kind : kinds) {
    SCOPED_TRACE(kind.Resource);
    const std::vector<std::string> columns = Columns(kind.Map);
    std::map<std::string, std::string> sent;
    // Counts how many of the sent columns share each field id. A count of 1 means the column owns
    // its field and is compared directly. Columns that were not set add nothing here.
    std::map<int32_t, int> perField;
    std::string body = std::string("<") + kind.Wrapper + "><" + kind.Record + ">";
    int n = 0;
    for (const std::string& column : columns) {
      if (kind.NotSet.count(column)) continue;
      // The pre-increment gives each set column its own N, so no two generated values are equal.
      // Two columns on one field are therefore sent different values.
      std::string value = ValueOfKind(kind.TableID, kind.Map.FieldIDOfName(column), ++n);
      for (const auto& [name, fixed] : kind.Fixed)
        if (name == column) value = fixed;
      sent[column] = value;
      ++perField[kind.Map.FieldIDOfName(column)];
      body += "<ATT id=\"" + column + "\">" + value + "</ATT>";
    }
    body += std::string("</") + kind.Record + "></" + kind.Wrapper + ">";
    const std::vector<std::string> sid = Values(Expect200("POST", std::string("/v1/rest/") + kind.Resource, body),
                                                kind.SIDColumn);
    ASSERT_EQ(sid.size(), 1u);
    const std::vector<TRecord> held = Read(kind.Resource, columns, kind.Filter + sid[0]);
    ASSERT_EQ(held.size(), 1u);

    // The finalising PUT filters on the SID alone, with the column name escaped.
    HttpReply finalised = Expect200(
        "PUT", std::string("/v1/rest/") + kind.Resource + "?filters=" + Escaped(kind.SIDColumn) + ",EQ," + sid[0],
        std::string("<") + kind.Wrapper + "><" + kind.Record + "><ATT id=\"Held\">0</ATT></" + kind.Record +
            "></" + kind.Wrapper + ">");
    const std::vector<std::string> storedSID = Values(finalised, kind.SIDColumn);
    ASSERT_EQ(storedSID.size(), 1u);
    const std::vector<TRecord> stored = Read(kind.Resource, columns, kind.Filter + storedSID[0]);
    ASSERT_EQ(stored.size(), 1u) << "the stored document is found";
    for (const std::string& column : columns) {
      if (kind.Uncarried.count(column)) continue;
      SCOPED_TRACE(column);
      const int32_t field = kind.Map.FieldIDOfName(column);
      const std::string storedValue = stored[0].count(column) ? stored[0].at(column) : "<none>";
      // A column is compared with its held value when it has no field, when its field is not in
      // the catalogue, or when no other sent column shares that field. operator[] makes a field
      // met for the first time count as 0, which sends it to the shared-field check.
      if (field <= 0 || !rda2::FindCatalogueField(kind.TableID, field) || perField[field] == 1) {
        EXPECT_EQ(storedValue, held[0].at(column));
        continue;
      }
      // A field of several columns keeps the held value of one of them, which they all answer.
      std::set<std::string> heldValues;
      for (const std::string& other : columns)
        if (kind.Map.FieldIDOfName(other) == field) {
          heldValues.insert(held[0].at(other));
          EXPECT_EQ(stored[0].at(other), storedValue) << other;
        }
      EXPECT_TRUE(heldValues.count(storedValue)) << storedValue;
    }
    // What the finalisation used to drop, read back as it was sent.
    for (const char* column : {"UDF 1 Value", "UDF 2 Value", "UDF 3 Value", "Tax 2 %"})
      EXPECT_EQ(stored[0].at(column), sent.at(column)) << column;
    // Table 7 is the sales-order kind in this test.
    if (kind.TableID == 7) {
      // The order's date, not the Create Date the order was made with, which answers it.
      EXPECT_EQ(stored[0].at("Ordered Date").substr(0, 10), sent.at("Ordered Date").substr(0, 10));
      EXPECT_EQ(stored[0].at("Create Date"), stored[0].at("Ordered Date"));
    }
    // The remaining checks concern the invoice only.
    if (kind.TableID != 5) continue;
    for (const char* column :
         {"Ref Doc No", "Associate", "Bill To Cust SID", "Ship To Cust SID", "Shipping % Visible", "Charge Due Date"})
      EXPECT_EQ(stored[0].at(column), sent.at(column)) << column;
    EXPECT_EQ(stored[0].at("BTC Last Name"), "Baker") << "the bill-to customer's";
    // The Created Date given at creation survives the finalisation, date part only.
    EXPECT_EQ(stored[0].at("Created Date").substr(0, 10), "2025-03-15");
  }
}

// A value the stored document cannot keep as it was given is refused when the document is
// finalised, 400 naming the column, and the document stays held with every value it had.
TEST_F(E2EDocumentStoreTest, AValueTheStoredDocumentCannotKeepIsRefusedAtTheFinalisation) {
  struct TCase {
    const char* Resource;
    const char* Wrapper;
    const char* Record;
    const char* SIDColumn;
    const char* Column;
    std::string Value;
    const char* Reason;
  };
  // Each case holds one value that is accepted while held but does not fit the stored field: too
  // long, not a whole number, not a date, a date before 1900, or not a yes/no value. Reason is a
  // phrase the refusal must contain.
  const TCase cases[] = {
      {"invoice", "Invoices", "Invoice", "Invoice SID", "UDF 1 Value", std::string(31, 'u'), "30 characters"},
      {"invoice", "Invoices", "Invoice", "Invoice SID", "Ref Doc No", "twelve", "a whole number"},
      {"invoice", "Invoices", "Invoice", "Invoice SID", "Charge Due Date", "soon", "a date"},
      {"invoice", "Invoices", "Invoice", "Invoice SID", "Cashier Id", "1.5", "a whole number"},
      // The month the stored invoice would be read in.
      {"invoice", "Invoices", "Invoice", "Invoice SID", "Created Date", "1899-12-31T10:00:00",
       "a date from 1900 to 9999"},
      {"so", "SalesOrders", "SalesOrder", "SO Sid", "Comment1", std::string(41, 'c'), "40 characters"},
      {"so", "SalesOrders", "SalesOrder", "SO Sid", "Ship Partial", "perhaps", "true or false"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Resource) + " " + c.Column);
    const std::string wrap = std::string("<") + c.Wrapper + "><" + c.Record + ">";
    const std::string unwrap = std::string("</") + c.Record + "></" + c.Wrapper + ">";
    // The held document takes the value as given; the check on it comes only when the document is
    // finalised.
    const std::vector<std::string> sid =
        Values(Expect200("POST", std::string("/v1/rest/") + c.Resource,
                         wrap + "<ATT id=\"Held\">1</ATT><ATT id=\"" + c.Column + "\">" + c.Value + "</ATT>" + unwrap),
               c.SIDColumn);
    ASSERT_EQ(sid.size(), 1u);
    const std::string filters = "filters=" + Escaped(c.SIDColumn) + ",EQ," + sid[0];
    HttpReply refused = Send("PUT", std::string("/v1/rest/") + c.Resource + "?" + filters,
                             wrap + "<ATT id=\"Held\">0</ATT>" + unwrap);
    EXPECT_EQ(refused.Status, 400) << refused.Body;
    // The refusal names the column in double quotes.
    EXPECT_NE(refused.Body.find(std::string("\"") + c.Column + "\""), std::string::npos) << refused.Body;
    EXPECT_NE(refused.Body.find(c.Reason), std::string::npos) << refused.Body;
    // Held still, with the value; corrected, it is finalised.
    EXPECT_EQ(ReadColumn(c.Resource, c.Column, filters), std::vector<std::string>{c.Value});
    // Here the flag must read exactly "TRUE".
    EXPECT_EQ(ReadColumn(c.Resource, "Held", filters), std::vector<std::string>{"TRUE"});
    // Sending the column empty along with Held 0 must let the finalisation through, so an empty
    // value is accepted for each of these columns.
    HttpReply finalised = Send("PUT", std::string("/v1/rest/") + c.Resource + "?" + filters,
                               wrap + "<ATT id=\"Held\">0</ATT><ATT id=\"" + c.Column + "\"></ATT>" + unwrap);
    EXPECT_EQ(finalised.Status, 200) << finalised.Body;
  }
}

// A customer without a customer number (Cust Id) stays the document's customer when the
// document is finalised: found by its SID, not by a number it does not have.
TEST_F(E2EDocumentStoreTest, ACustomerWithoutACustIdKeepsItsLinkAtTheFinalisation) {
  // A customer created with only a last name, so it has no customer number and can be found only
  // by its SID.
  const std::vector<std::string> customer = Values(
      Expect200("POST", "/v1/rest/customer",
                "<Customers><Customer><ATT id=\"Last Name\">Numberless</ATT></Customer></Customers>"),
      "Cust Sid");
  ASSERT_EQ(customer.size(), 1u);
  struct TKind {
    const char* Resource;
    const char* Wrapper;
    const char* Record;
    const char* SIDColumn;
    const char* CustomerColumn;
  };
  for (const TKind& kind : {TKind{"invoice", "Invoices", "Invoice", "Invoice SID", "Bill To Cust SID"},
                            TKind{"so", "SalesOrders", "SalesOrder", "SO Sid", "Cust Sid"}}) {
    SCOPED_TRACE(kind.Resource);
    const std::string wrap = std::string("<") + kind.Wrapper + "><" + kind.Record + ">";
    const std::string unwrap = std::string("</") + kind.Record + "></" + kind.Wrapper + ">";
    const std::vector<std::string> sid = Values(
        Expect200("POST", std::string("/v1/rest/") + kind.Resource,
                  wrap + "<ATT id=\"Held\">1</ATT><ATT id=\"" + kind.CustomerColumn + "\">" + customer[0] + "</ATT>" + unwrap),
        kind.SIDColumn);
    ASSERT_EQ(sid.size(), 1u);
    const std::string filters = "filters=" + Escaped(kind.SIDColumn) + ",EQ,";
    // BTC Last Name comes from the linked customer. Reading it while held shows the link is
    // resolved before the finalisation.
    EXPECT_EQ(ReadColumn(kind.Resource, "BTC Last Name", filters + sid[0]), std::vector<std::string>{"Numberless"});
    HttpReply finalised = Expect200("PUT", std::string("/v1/rest/") + kind.Resource + "?" + filters + sid[0],
                                    wrap + "<ATT id=\"Held\">0</ATT>" + unwrap);
    const std::vector<std::string> stored = Values(finalised, kind.SIDColumn);
    ASSERT_EQ(stored.size(), 1u);
    // After the finalisation the customer column still holds the new customer's SID, and the name
    // still resolves through it.
    EXPECT_EQ(ReadColumn(kind.Resource, kind.CustomerColumn, filters + stored[0]), customer);
    EXPECT_EQ(ReadColumn(kind.Resource, "BTC Last Name", filters + stored[0]), std::vector<std::string>{"Numberless"});
  }
}

// A yes/no column reads TRUE or FALSE in XML, JSON and CSV, on a held and on a stored invoice
// and sales order alike, whatever form of true or false it was given.
TEST_F(E2EDocumentStoreTest, AYesNoColumnReadsInOneFormInEveryStateAndRepresentation) {
  struct TKind {
    const char* Resource;
    const char* Wrapper;
    const char* Record;
    const char* SIDColumn;
    const char* Filter;
    std::vector<std::pair<std::string, std::string>> Set;       // column, the form it is given in
    std::vector<std::pair<std::string, std::string>> Expected;  // column, TRUE or FALSE
  };
  // Each kind gives yes/no columns in different spellings of true and false. Expected also lists a
  // column that was not set ("Accept Checks" and "Use VAT"), whose default must read in the same
  // form.
  const TKind kinds[] = {
      {"invoice", "Invoices", "Invoice", "Invoice SID", "Subsidiary%20Number,EQ,1;Invoice%20SID,EQ,",
       {{"Held", "Y"}, {"UseVAT", "-1"}, {"Audited", "no"}},
       {{"Held", "TRUE"}, {"UseVAT", "TRUE"}, {"Audited", "FALSE"}, {"Accept Checks", "TRUE"}}},
      {"so", "SalesOrders", "SalesOrder", "SO Sid", "sbs%20no,EQ,1;SO%20Sid,EQ,",
       {{"Held", "1"}, {"Ship Partial", "T"}, {"Sale Recorded", "0"}},
       {{"Held", "TRUE"}, {"Ship Partial", "TRUE"}, {"Sale Recorded", "FALSE"}, {"Use VAT", "FALSE"}}},
  };
  // The first record's values of the columns in one representation.
  auto readAs = [this](const std::string& AAccept, const std::string& AResource,
                       const std::vector<std::pair<std::string, std::string>>& AColumns, const std::string& AFilters) {
    std::string cols;
    for (const auto& column : AColumns) cols += (cols.empty() ? "" : ",") + Escaped(column.first);
    HttpReply reply = FClient->Send("GET", "/v1/rest/" + AResource + "?cols=" + cols + "&filters=" + AFilters, "",
                                    {{"tvx-auth-token", FToken}, {"Accept", AAccept}});
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    TRecord values;
    // Only the first record's attributes are taken.
    if (AAccept == "application/xml") {
      std::vector<TRecord> records;
      pugi::xml_document doc = Parse(reply);
      for (pugi::xml_node att : doc.first_child().first_child().children())
        values[att.attribute("id").value()] = att.child_value();
    } else if (AAccept == "application/json") {
      for (const auto& column : AColumns) {
        const std::string key = "\"" + column.first + "\":\"";
        const size_t at = reply.Body.find(key);
        if (at != std::string::npos)
          values[column.first] = reply.Body.substr(at + key.size(), reply.Body.find('"', at + key.size()) - at - key.size());
      }
    } else {
      // A header line of the names, then one line per record; fields quoted, comma-separated.
      auto fields = [](const std::string& ALine) {
        std::vector<std::string> out;
        for (const std::string& field : common::SplitText(ALine, ','))
          out.push_back(field.size() >= 2 && field.front() == '"' ? field.substr(1, field.size() - 2) : field);
        return out;
      };
      const std::vector<std::string> lines = common::SplitText(reply.Body, '\n');
      if (lines.size() >= 2) {
        const std::vector<std::string> names = fields(common::Trim(lines[0])), row = fields(common::Trim(lines[1]));
        for (size_t i = 0; i < names.size() && i < row.size(); ++i) values[names[i]] = row[i];
      }
    }
    return values;
  };
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Resource);
    std::string body = std::string("<") + kind.Wrapper + "><" + kind.Record + ">";
    for (const auto& [column, value] : kind.Set) body += "<ATT id=\"" + column + "\">" + value + "</ATT>";
    body += std::string("</") + kind.Record + "></" + kind.Wrapper + ">";
    const std::vector<std::string> sid =
        Values(Expect200("POST", std::string("/v1/rest/") + kind.Resource, body), kind.SIDColumn);
    ASSERT_EQ(sid.size(), 1u);
    // Checks every expected column in all three representations. Held's expectation follows the
    // state and ignores the Expected table, so the table's TRUE for Held applies only while held.
    auto expectForms = [&](const char* AState, const std::string& ASID, bool AHeld) {
      for (const char* accept : {"application/xml", "application/json", "application/csv"}) {
        SCOPED_TRACE(std::string(AState) + " " + accept);
        const TRecord values = readAs(accept, kind.Resource, kind.Expected, kind.Filter + ASID);
        for (const auto& [column, expected] : kind.Expected) {
          const std::string want = column == "Held" ? (AHeld ? "TRUE" : "FALSE") : expected;
          EXPECT_EQ(values.count(column) ? values.at(column) : "<none>", want) << column;
        }
      }
    };
    expectForms("held", sid[0], true);
    // "N" is one more spelling of false, and must finalise the document just as "0" does.
    HttpReply finalised = Expect200(
        "PUT", std::string("/v1/rest/") + kind.Resource + "?filters=" + Escaped(kind.SIDColumn) + ",EQ," + sid[0],
        std::string("<") + kind.Wrapper + "><" + kind.Record + "><ATT id=\"Held\">N</ATT></" + kind.Record + "></" +
            kind.Wrapper + ">");
    const std::vector<std::string> stored = Values(finalised, kind.SIDColumn);
    ASSERT_EQ(stored.size(), 1u);
    expectForms("stored", stored[0], false);
  }
}

// Record ids are never handed out twice: not after the record with the highest is deleted,
// and not after a restart of the program.
TEST(E2EStoreNumbers, ACustomerPostedAfterTheHighestWasDeletedGetsANewSIDAlsoAfterARestart) {
  // Runs its own server instead of the fixture's, because the test stops and restarts it.
  E2EServer server;
  server.Start();
  std::set<std::string> given;
  std::string highest = "10000024";  // the seed's last customer
  // Run 0 deletes the seed's highest customer and posts a new one. Run 1, after a restart, deletes
  // the customer posted in run 0 and posts again. Each new SID must exceed the one just deleted.
  for (int run = 0; run < 2; ++run) {
    // A new client is made each run and takes the port from the server, because the restart
    // happens between runs.
    LoopbackClient client(server.RESTPort());
    HttpReply login = client.Send("POST", "/v1/rest/auth", "",
                                  {{"tvx-auth-username", E2EServer::kUser},
                                   {"tvx-auth-password", E2EServer::kPassword},
                                   {"tvx-auth-workstation", "1"}});
    ASSERT_EQ(login.Status, 200);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"tvx-auth-token", login.Response.get("tvx-auth-token", "")}, {"Accept", "application/xml"}};
    HttpReply deleted = client.Send("DELETE", "/v1/rest/customer?filters=Cust%20Sid,EQ," + highest, "", headers);
    ASSERT_EQ(deleted.Status, 200) << deleted.Body;
    // Keeps every deleted SID, so a new SID equal to any earlier one is caught, not just one equal
    // to the latest.
    given.insert(highest);
    HttpReply posted =
        client.Send("POST", "/v1/rest/customer",
                    "<Customers><Customer><ATT id=\"Last Name\">Newcomer</ATT></Customer></Customers>", headers);
    ASSERT_EQ(posted.Status, 200) << posted.Body;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(posted.Body.c_str()));
    const std::string sid = doc.select_node("//*[@id='Cust Sid']").node().child_value();
    ASSERT_FALSE(sid.empty()) << posted.Body;
    EXPECT_FALSE(given.count(sid)) << "SID " << sid << " was handed out before";
    // Compared as numbers, not as strings.
    EXPECT_GT(std::stoll(sid), std::stoll(highest));
    highest = sid;
    if (run == 0) {
      ASSERT_EQ(server.Stop(), 0);
      server.Start();
      // The log of the first run says "started" already: wait for the REST port itself.
      for (int i = 0; i < 600 && !PortAnswers(server.RESTPort()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

}  // namespace
}  // namespace tarvex::server::testing

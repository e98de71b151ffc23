/*
 * Drives RequestModel against a FakeHttpClient and a scripted message box, checking what each call
 * leaves in the model's public fields and what it sends. Each test gets a fresh fixture whose
 * constructor activates the form, so every test starts on the Read page with the customer URL in
 * kStartUrl. Select shows a page and tab, clears it and ticks the named boxes with their values.
 * Most checks then read url, postBody or response straight after, since the model rebuilds them on
 * each such call. Requests sent by Go and Login are read back from the fake, whose scripted
 * answers are used one per request, in order.
 */
#include "testutil/request_model.h"
#include "common/message_box.h"

#include "support/fakes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarvex::testclient;
using tarvex::testclient::testing::FakeHttpClient;
using tarvex::testclient::testing::HeaderOf;

namespace {

// The Read page's Customer URL as the window opens. Its 21 pre-ticked columns are quoted and
// percent-encoded, a space as %20, while the two filter lines are joined by ";" and left as typed.
const char kStartUrl[] =
    "https://localhost:443/v1/rest/customer?cols="
    "\"Active\",\"Address3\",\"Address2\",\"Address1\",\"Allow%20Post\",\"Allow%20Phone\",\"Allow%20Email\","
    "\"First%20Name\",\"EMail\",\"Cust%20Type\",\"Cust%20Sid\",\"Created%20Date\",\"Created%20By%20Id\","
    "\"Last%20Name\",\"Phone1\",\"Title\",\"Sbs%20No\",\"Modified%20By\",\"Notes\",\"Store%20No\",\"ZIP\""
    "&filters=\"Sbs No\",eq,1;\"Last Name\",lk,\"Test\"";

class RequestModelTest : public ::testing::Test {
 protected:
  // Activating here means the URL and defaults exist before any test body runs; the first test
  // compares them untouched.
  RequestModelTest() { model.FormActivate(); }

  // Gives the position of the tab with this caption on the page. A missing caption records a
  // non-fatal failure and returns the tab count, one past the last tab.
  int TabIndex(MethodPage page, const std::string& caption) {
    const auto& tabs = model.Page(page).tabs;
    auto it =
        std::find_if(tabs.begin(), tabs.end(), [&](const ResourceTab& t) { return t.caption == caption; });
    EXPECT_NE(it, tabs.end()) << caption;
    return static_cast<int>(it - tabs.begin());
  }
  // Shows the page and tab, ticks exactly the named boxes and fills their edits.
  void Select(MethodPage page, const std::string& caption,
              const std::vector<std::pair<std::string, std::string>>& boxes) {
    // Page first, then tab, then clear: clearing acts on the page's active tab, so that tab must
    // already be the one named.
    model.SetCurrentPage(page);
    model.SetActiveTab(page, TabIndex(page, caption));
    model.ClearAllAttributes(page);
    ResourceTab& tab = model.ActiveTab(page);
    for (const auto& [name, value] : boxes) {
      auto it = std::find_if(tab.boxes.begin(), tab.boxes.end(),
                             [&](const AttributeBox& b) { return b.caption == name; });
      // An ASSERT in a void helper only leaves Select; the calling test goes on.
      ASSERT_NE(it, tab.boxes.end()) << name;
      // The value goes in before the tick, so the rebuild that SetAttributeChecked sets off
      // already sees it. The payload checks after Select rely on this, since none of them calls
      // PageEdited.
      it->value = value;
      model.SetAttributeChecked(page, static_cast<int>(it - tab.boxes.begin()), true);
    }
  }
  // Counts ticked boxes on the page's active tab only.
  int Ticked(MethodPage page) {
    const auto& boxes = model.ActiveTab(page).boxes;
    return static_cast<int>(
        std::count_if(boxes.begin(), boxes.end(), [](const AttributeBox& b) { return b.checked; }));
  }

  FakeHttpClient http;
  tarvex::common::TScriptedMessageBox messages;
  // Declared after http and messages, which it takes by reference, so they are built before it and
  // destroyed after it.
  RequestModel model{http, messages};
};

}  // namespace

TEST_F(RequestModelTest, StartsOnTheReadPageWithTheDefaultsURL) {
  EXPECT_EQ(model.CurrentPage(), MethodPage::GET);
  EXPECT_EQ(model.url, kStartUrl);
  EXPECT_EQ(model.postBody, "");
  EXPECT_EQ(model.authTokenColor, kColorRed);
  EXPECT_EQ(model.poweredByColor, kColorRed);
  EXPECT_EQ(model.workstation, "1");
  // The Delete page has 11 tabs and each of the other three has 14.
  EXPECT_EQ(model.Page(MethodPage::Delete).tabs.size(), 11u);
  for (MethodPage page : {MethodPage::POST, MethodPage::GET, MethodPage::PUT})
    EXPECT_EQ(model.Page(page).tabs.size(), 14u);
}

TEST_F(RequestModelTest, ReadURLColumnsAndFilters) {
  // No box ticked and no filter: cols stays empty and no filters key follows.
  Select(MethodPage::GET, "Customer", {});
  // Whitespace alone counts as no filter.
  model.ActiveTab(MethodPage::GET).filters = "  \n";
  model.PageEdited(MethodPage::GET);
  EXPECT_EQ(model.url, "https://localhost:443/v1/rest/customer?cols=");

  // Filter lines are trimmed, blank ones dropped, joined by ";" and not encoded.
  model.ActiveTab(MethodPage::GET).filters = "  \"Sbs No\",eq,1 \r\n\n\"Disc %\",gt,5";
  model.PageEdited(MethodPage::GET);
  EXPECT_EQ(model.url,
            "https://localhost:443/v1/rest/customer?cols=&filters=\"Sbs No\",eq,1;\"Disc %\",gt,5");

  // The invoice read always asks for items, tenders and fees first.
  Select(MethodPage::GET, "Invoice", {});
  EXPECT_EQ(model.url,
            "https://localhost:443/v1/rest/invoice?cols=\"Items\",\"Tenders\",\"Fees\""
            "&filters=\"Subsidiary Number\",eq,1;\"Invoice SID\",eq,-6720642997485629444");
  // Invoice SID comes out before Tax % although it is ticked after it, so cols follow the boxes'
  // order on the tab, not the order of ticking. The "%" is encoded as %25. Only the part before
  // the first "&" is compared.
  Select(MethodPage::GET, "Invoice", {{"Tax %", ""}, {"Invoice SID", ""}});
  EXPECT_EQ(model.url.substr(0, model.url.find('&')),
            "https://localhost:443/v1/rest/"
            "invoice?cols=\"Items\",\"Tenders\",\"Fees\",\"Invoice%20SID\",\"Tax%20%25\"");
}

TEST_F(RequestModelTest, CreateAndUpdatePayloadsInXmlAndJson) {
  Select(MethodPage::POST, "Customer", {{"Last Name", "Smith"}, {"First Name", "John"}});
  // The Create URL carries the Create tab's own filter, not the Read page's.
  EXPECT_EQ(
      model.url,
      "https://localhost:443/v1/rest/customer?cols=\"Last%20Name\",\"First%20Name\"&filters=\"Sbs No\",eq,1");
  // Each payload field is an element ATT<n>, with n counting from 0 over the fields sent and the
  // box caption as its id attribute.
  EXPECT_EQ(model.postBody,
            "<Customers><Customer><ATT0 id=\"Last Name\">Smith</ATT0><ATT1 id=\"First Name\">John</ATT1>"
            "</Customer></Customers>");
  model.SetAccept(AcceptItem::JSON);
  EXPECT_EQ(model.postBody, "{\"Customers\":[{\"Last Name\":\"Smith\",\"First Name\":\"John\"}]}");
  // CSV has no payload form of its own; it yields the same JSON as JSON does.
  model.SetAccept(AcceptItem::CSV);
  EXPECT_EQ(model.postBody, "{\"Customers\":[{\"Last Name\":\"Smith\",\"First Name\":\"John\"}]}");

  // Values are sent as typed: neither escaped nor trimmed.
  model.SetAccept(AcceptItem::XML);
  Select(MethodPage::PUT, "Tender", {{"Amount", " 1<2 "}});
  EXPECT_EQ(model.postBody, "<Tenders><Tender><ATT0 id=\"Amount\"> 1<2 </ATT0></Tender></Tenders>");

  // The Update page's doubled invoice-item boxes go into cols but not into the payload.
  Select(MethodPage::PUT, "InvoiceItem", {{"Clerk Id", "7"}, {"Qty", "2"}});
  EXPECT_NE(model.url.find("cols=\"Clerk%20Id\",\"Qty\"&filters="), std::string::npos) << model.url;
  // Qty is ATT0 because Clerk Id, which stays out of the payload, takes no number.
  EXPECT_EQ(model.postBody,
            "<InvoiceItems><InvoiceItem><ATT0 id=\"Qty\">2</ATT0></InvoiceItem></InvoiceItems>");
  model.CheckAllAttributes(MethodPage::PUT);
  EXPECT_EQ(model.postBody.find("Clerk Id"), std::string::npos);
  // Because numbering starts at 0, ATT61 is the 62nd field, the last edit on this tab.
  EXPECT_NE(model.postBody.find("<ATT61 id=\"Zero Invn Price\">"), std::string::npos);  // 62 edits

  // Leaving the Create or Update page for the Read page empties the payload.
  model.SetCurrentPage(MethodPage::GET);
  EXPECT_EQ(model.postBody, "");
}

TEST_F(RequestModelTest, DeleteURLFromTheKeyFields) {
  model.SetCurrentPage(MethodPage::Delete);
  model.SetActiveTab(MethodPage::Delete, TabIndex(MethodPage::Delete, "Invoice"));
  // The key is trimmed before it goes in; key names are percent-encoded and values are quoted.
  model.ActiveTab(MethodPage::Delete).keys[0].value = " 1 ";
  model.ActiveTab(MethodPage::Delete).keys[1].value = "12345";
  model.PageEdited(MethodPage::Delete);
  EXPECT_EQ(model.url,
            "https://localhost:443/v1/rest/invoice?filters=\"Subsidiary%20Number\",eq,\"1\";"
            "\"Invoice%20SID\",eq,\"12345\"");

  // Each tab has its own keys, which start empty and are not carried over from the Invoice tab, so
  // the first two go out as "".
  model.SetActiveTab(MethodPage::Delete, TabIndex(MethodPage::Delete, "InvoiceItem"));
  model.ActiveTab(MethodPage::Delete).keys[2].value = "3";
  model.PageEdited(MethodPage::Delete);
  EXPECT_EQ(model.url,
            "https://localhost:443/v1/rest/invoiceitem?filters=\"Subsidiary%20Number\",eq,\"\";"
            "\"Invoice%20SID\",eq,\"\";\"Item_Pos\",eq,\"3\"");

  // A label without its colon is sent whole.
  model.SetActiveTab(MethodPage::Delete, TabIndex(MethodPage::Delete, "SODeposit"));
  // SetActiveTab rebuilds the URL by itself, without PageEdited.
  EXPECT_EQ(model.url,
            "https://localhost:443/v1/rest/sodeposit?filters=\"SO%20Depst%20Invc%20Sid\",eq,\"\";"
            "\"SO%20Depst%20SO%20Sid\",eq,\"\"");
}

TEST_F(RequestModelTest, SomeAllNoneOnTheActiveTab) {
  model.CheckCommonAttributes(MethodPage::GET);
  // Some ticks the common boxes on top of the 21 ticked at start, which here adds one more.
  EXPECT_EQ(Ticked(MethodPage::GET), 22);
  EXPECT_NE(model.url.find("\"Max%20Discount%20Perc\""), std::string::npos);  // common, not ticked at start
  model.CheckAllAttributes(MethodPage::GET);
  // All ticks every box on the Customer tab.
  EXPECT_EQ(Ticked(MethodPage::GET), 153);
  EXPECT_NE(model.url.find("\"Total%20Margin%20%24\""), std::string::npos);
  model.ClearAllAttributes(MethodPage::GET);
  EXPECT_EQ(Ticked(MethodPage::GET), 0);
  // This holds only when the first "cols=" is followed at once by "&filters=": no columns are
  // left, but the tab's filters are still sent.
  EXPECT_EQ(model.url.find("cols=&filters="), model.url.find("cols="));

  // Another page's tabs keep their boxes.
  model.SetActiveTab(MethodPage::POST, TabIndex(MethodPage::POST, "Inventory"));
  model.CheckCommonAttributes(MethodPage::POST);
  // The Create Inventory tab has 8 common boxes.
  EXPECT_EQ(Ticked(MethodPage::POST), 8);
  EXPECT_EQ(Ticked(MethodPage::GET), 0);
  // The buttons act on the page passed in, so the Update page's active tab is untouched.
  EXPECT_EQ(Ticked(MethodPage::PUT), 8);  // PUT Customer as it opened
}

TEST_F(RequestModelTest, ProtocolSwitchSetsThePortAndScheme) {
  model.SetProtocol(Protocol::HTTP);
  // The port follows the scheme, 80 for HTTP and 443 for HTTPS, and the URL is rebuilt at once.
  EXPECT_EQ(model.port, "80");
  EXPECT_EQ(model.url.rfind("http://localhost:80/v1/rest/customer?cols=", 0), 0u) << model.url;
  model.SetProtocol(Protocol::HTTPS);
  EXPECT_EQ(model.port, "443");
  // Switching back gives exactly the starting URL again.
  EXPECT_EQ(model.url, kStartUrl);
  model.host = "  server  ";
  model.port = " 8080 ";
  // Host and port are trimmed when the URL is rebuilt.
  model.ConnectionEdited();
  EXPECT_EQ(model.url.rfind("https://server:8080/v1/rest/customer?", 0), 0u) << model.url;
}

TEST_F(RequestModelTest, EditingTheHostRebuildsThePageInView) {
  model.SetCurrentPage(MethodPage::Delete);
  model.SetActiveTab(MethodPage::Delete, TabIndex(MethodPage::Delete, "Customer"));
  model.ActiveTab(MethodPage::Delete).keys[0].value = "1";
  model.ActiveTab(MethodPage::Delete).keys[1].value = "42";
  model.PageEdited(MethodPage::Delete);
  model.host = "127.0.0.1";
  // Delete is the page in view, so the host edit rebuilds the Delete URL with the keys already
  // typed.
  model.ConnectionEdited();
  const std::string deleteUrl =
      "https://127.0.0.1:443/v1/rest/customer?filters=\"Sbs%20No\",eq,\"1\";\"Cust%20SID\",eq,\"42\"";
  EXPECT_EQ(model.url, deleteUrl);

  // Go sends the keys typed on the Delete page, not the Read page's filters.
  model.Go();
  ASSERT_EQ(http.requests.size(), 1u);
  EXPECT_EQ(http.requests[0].method, "DELETE");
  // Quotes become %22 only in the URL that is sent; url keeps them raw.
  EXPECT_EQ(http.requests[0].url,
            "https://127.0.0.1:443/v1/rest/"
            "customer?filters=%22Sbs%20No%22,eq,%221%22;%22Cust%20SID%22,eq,%2242%22");
  // A DELETE sends no body.
  EXPECT_FALSE(http.requests[0].sendBody);
}

TEST_F(RequestModelTest, SendShowsTheAnswerByMethod) {
  model.authToken = " tok ";
  model.response = "old";
  http.Answer(200, "<Customers/>");
  model.Go();
  ASSERT_EQ(http.requests.size(), 1u);
  const HttpRequest& get = http.requests[0];
  EXPECT_EQ(get.method, "GET");
  // XML is asked for as text/xml, and the token is trimmed before it goes into its header.
  EXPECT_EQ(HeaderOf(get, "Accept"), "text/xml");
  EXPECT_EQ(HeaderOf(get, "tvx-auth-token"), "tok");
  // Reads wait 30 seconds.
  EXPECT_EQ(get.readTimeoutMs, 30000);
  EXPECT_EQ(model.response, "<Customers/>");
  EXPECT_EQ(model.httpResponseNo, "200");
  // A GET leaves the connection open; the POST below closes it.
  EXPECT_EQ(http.disconnects, 0);

  Select(MethodPage::POST, "Customer", {{"Last Name", "Smith"}});
  model.SetAccept(AcceptItem::JSON);
  http.Answer(201, "{\"created\":1}");
  // The old text is replaced by the answer, not added to.
  model.response = "left over";
  model.Go();
  const HttpRequest& post = http.requests.back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_TRUE(post.sendBody);
  EXPECT_EQ(post.body, "{\"Customers\":[{\"Last Name\":\"Smith\"}]}");
  EXPECT_EQ(HeaderOf(post, "Accept"), "text/json");
  EXPECT_EQ(model.response, "{\"created\":1}");
  EXPECT_EQ(model.httpResponseNo, "201");
  EXPECT_EQ(http.disconnects, 1);  // closed after POST and PUT

  model.SetCurrentPage(MethodPage::Delete);
  http.Answer(200, "deleted");
  model.Go();
  // A DELETE's answer body is not shown, even with status 200.
  EXPECT_EQ(model.response, "");
  EXPECT_EQ(http.requests.back().method, "DELETE");
}

TEST_F(RequestModelTest, FailuresAreReportedInTheResponse) {
  http.Answer(404, "Resource not found");
  model.Go();
  EXPECT_EQ(model.httpResponseNo, "404");
  // A failing status is shown as the exception class, a status line with the fake's fixed reason
  // "Reason", a newline and the body.
  EXPECT_EQ(model.response, "EHTTPProtocolException: HTTP/1.1 404 Reason\nResource not found");

  http.Fail<ESocketError>(111, "Connection refused");
  model.Go();
  // A socket error shows only its class and message, with no status line.
  EXPECT_EQ(model.response, "ESocketError: Connection refused");

  http.Fail<EConnClosedGracefully>("closed");
  model.response = "before";
  model.Go();
  EXPECT_EQ(model.response, "");  // emptied before sending, nothing added
}

TEST_F(RequestModelTest, QueryIsEncodedAtSendTimeOnly) {
  model.SetCurrentPage(MethodPage::GET);
  model.SetActiveTab(MethodPage::GET, TabIndex(MethodPage::GET, "SOItem"));
  model.ClearAllAttributes(MethodPage::GET);
  model.ActiveTab(MethodPage::GET).filters = "\"Package #\",eq,\"A&B\"";
  model.PageEdited(MethodPage::GET);
  // The URL shown keeps the "#" and the "&" in the value raw.
  EXPECT_EQ(model.url, "https://localhost:443/v1/rest/soitem?cols=&filters=\"Package #\",eq,\"A&B\"");
  model.Go();
  // At send time quotes become %22, the space %20, "#" %23 and "&" %26, while commas stay as they
  // are.
  EXPECT_EQ(http.requests.back().url,
            "https://localhost:443/v1/rest/soitem?cols=&filters=%22Package%20%23%22,eq,%22A%26B%22");
}

TEST_F(RequestModelTest, LoginReadsTokenAndServerAndSetsUpRetailPro8) {
  model.username = " admin ";
  model.password = "secret";
  model.SetActiveTab(MethodPage::GET, TabIndex(MethodPage::GET, "Slip"));
  // The answer's token header is in capitals, and the model finds it whatever its case.
  http.Answer(200, "", {{"TVX-AUTH-TOKEN", "T0K3N"}, {"X-Powered-By", "Retail Pro 8"}});
  model.Login();

  ASSERT_EQ(http.requests.size(), 1u);
  const HttpRequest& login = http.requests[0];
  EXPECT_EQ(login.method, "POST");
  // Login goes to the fixed auth path on the current scheme, host and port, whatever tab is in
  // view.
  EXPECT_EQ(login.url, "https://localhost:443/v1/rest/auth");
  // The username is trimmed.
  EXPECT_EQ(HeaderOf(login, "tvx-auth-username"), "admin");
  EXPECT_EQ(HeaderOf(login, "tvx-auth-password"), "secret");
  EXPECT_EQ(HeaderOf(login, "tvx-auth-workstation"), "1");
  // An empty token header is still sent; otherwise HeaderOf would give "<absent>".
  EXPECT_EQ(HeaderOf(login, "tvx-auth-token"), "");
  EXPECT_TRUE(login.sendBody);
  EXPECT_EQ(login.body, "");
  // Login waits 10 seconds, not the 30 of a read, and the connection is closed after it.
  EXPECT_EQ(login.readTimeoutMs, 10000);
  EXPECT_EQ(http.disconnects, 1);

  EXPECT_EQ(model.authToken, "T0K3N");
  EXPECT_EQ(model.poweredBy, "Retail Pro 8");
  // Both fields turn from red to the logged-in colour once a token arrives.
  EXPECT_EQ(model.authTokenColor, kColorLoggedIn);
  EXPECT_EQ(model.poweredByColor, kColorLoggedIn);

  // Slip, SlipItem, PO and POItem are hidden on all four pages.
  int hidden = 0;
  for (MethodPage page : {MethodPage::POST, MethodPage::GET, MethodPage::PUT, MethodPage::Delete})
    for (const ResourceTab& tab : model.Page(page).tabs) hidden += !tab.visible;
  // Four tabs are hidden on each of the four pages.
  EXPECT_EQ(hidden, 16);
  // The Slip tab was in view: the next visible tab takes its place, and the URL follows.
  EXPECT_EQ(model.ActiveTab(MethodPage::GET).caption, "SO");
  EXPECT_EQ(model.url.rfind("https://localhost:443/v1/rest/so?cols=", 0), 0u) << model.url;
  // The SO tab comes with its own filter.
  EXPECT_NE(model.url.find("&filters=\"SO Number\",eq,\"7712345\""), std::string::npos) << model.url;
  model.SetActiveTab(MethodPage::GET, TabIndex(MethodPage::GET, "Slip"));
  // A hidden tab cannot be made active: the call leaves SO in view.
  EXPECT_EQ(model.ActiveTab(MethodPage::GET).caption, "SO");

  // The Read page's filters are those for Retail Pro 8; the other pages keep theirs.
  const auto& get = model.Page(MethodPage::GET).tabs;
  // This Customer filter has lost the "Sbs No" line that the default, shown in
  // FailedLoginLeavesNoToken, has.
  EXPECT_EQ(get[0].filters, "\"Last Name\",lk,\"Test\"");
  EXPECT_EQ(get[3].filters, "\"Item No\",eq,12345");
  EXPECT_EQ(get[7].filters, "\"Originating Store Number\",eq,1\n\"Held\",eq,0\n\"Unverified\",eq,1");
  // The Create page's Customer filter is still the default.
  EXPECT_EQ(model.Page(MethodPage::POST).tabs[0].filters, "\"Sbs No\",eq,1");

  // Later requests carry the token.
  model.Go();
  EXPECT_EQ(HeaderOf(http.requests.back(), "tvx-auth-token"), "T0K3N");
}

TEST_F(RequestModelTest, FailedLoginLeavesNoToken) {
  // A lowercase token header is read too, and a different X-Powered-By value keeps the default
  // Read filters.
  http.Answer(200, "", {{"tvx-auth-token", "OLD"}, {"X-Powered-By", "Other"}});
  model.Login();
  ASSERT_EQ(model.authToken, "OLD");
  EXPECT_EQ(model.Page(MethodPage::GET).tabs[0].filters, "\"Sbs No\",eq,1\n\"Last Name\",lk,\"Test\"");

  http.Answer(401, "Authentication failed (bad password)");
  // A 401 raised by the client is not caught inside Login; it reaches the caller with its status
  // and body.
  try {
    model.Login();
    FAIL() << "no exception";
  } catch (const EHTTPProtocolException& e) {
    EXPECT_EQ(e.Status(), 401);
    EXPECT_EQ(e.Body(), "Authentication failed (bad password)");
  }
  // The token from the earlier login is dropped and the field turns red again.
  EXPECT_EQ(model.authToken, "");
  EXPECT_EQ(model.authTokenColor, kColorRed);
  model.Go();
  // The header then goes out empty, not absent.
  EXPECT_EQ(HeaderOf(http.requests.back(), "tvx-auth-token"), "");

  // A status the client does not raise is shown in a message box; no token either.
  http.Answer(204, "no content here");
  // The client raises nothing for a 204, so Login shows the body in a message box itself.
  model.Login();
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"no content here"});
  EXPECT_EQ(model.authToken, "");
}

TEST_F(RequestModelTest, LoginRetriesOnceWhenTheConnectionWasAborted) {
  // A connection-aborted error on the first try is followed by exactly one more request, which
  // succeeds here.
  http.Fail<ESocketError>(ESocketError::kConnectionAborted, "aborted");
  http.Answer(200, "", {{"tvx-auth-token", "T"}});
  model.Login();
  EXPECT_EQ(http.requests.size(), 2u);
  EXPECT_EQ(model.authToken, "T");

  http.Fail<ESocketError>(ESocketError::kConnectionAborted, "aborted");
  http.Fail<ESocketError>(ESocketError::kConnectionAborted, "aborted again");
  // A second abort in a row is thrown, after two requests.
  EXPECT_THROW(model.Login(), ESocketError);
  EXPECT_EQ(http.requests.size(), 4u);

  http.Fail<ESocketError>(111, "refused");
  // Any other socket error is thrown at once, without a retry.
  EXPECT_THROW(model.Login(), ESocketError);
  EXPECT_EQ(http.requests.size(), 5u);

  // A connection the server closed is no failure: the answer line is still added.
  model.response.clear();
  http.Fail<EConnClosedGracefully>("closed");
  EXPECT_NO_THROW(model.Login());
  EXPECT_EQ(model.response, "");
  // No token came back, so the colour stays red.
  EXPECT_EQ(model.authTokenColor, kColorRed);
}

TEST_F(RequestModelTest, RunMultipleURLsSendsEachLineThenTheCurrentURL) {
  // AddURL puts the current URL into urlCache, and another host's URL is added after it.
  model.AddURL();
  model.urlCache += "\n\nhttp://other:1/v1/rest/so?cols=\n";
  http.Answer(200, "a");
  http.Answer(200, "b");
  // The four answers go to the four requests in order, so the 500 answers the request to the other
  // host.
  http.Answer(500, "boom");
  http.Answer(200, "d");
  model.httpResponseNo = "";
  model.RunMultipleURLs();
  ASSERT_EQ(http.requests.size(), 4u);
  EXPECT_EQ(http.requests[0].url, http.requests[1].url);
  EXPECT_EQ(http.requests[2].url, "http://other:1/v1/rest/so?cols=");
  for (const HttpRequest& r : http.requests) EXPECT_EQ(r.method, "GET");
  // Nothing but the failure is shown, and the elapsed time.
  EXPECT_EQ(model.response, "EHTTPProtocolException: HTTP/1.1 500 Reason\nboom");
  EXPECT_EQ(model.httpResponseNo, "500");
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].rfind("Time to execute: 00:00:", 0), 0u) << messages.Messages()[0];
  // The length matches the pattern's, so the time is hh:nn:ss.zzz with fixed widths.
  EXPECT_EQ(messages.Messages()[0].size(), std::string("Time to execute: hh:nn:ss.zzz").size());
  EXPECT_TRUE(model.UpdateControls);

  model.ClearURLs();
  // ClearURLs empties the cache.
  EXPECT_EQ(model.urlCache, "");
}

TEST_F(RequestModelTest, BeautifyDropsTheLeadingStatusLine) {
  struct Case {
    AcceptItem accept;
    const char* before;
    const char* after;
  };
  // A first line that is a bare integer, such as 201 or -3, is dropped. " 0 " with its spaces and
  // "12x" are not, and then the text stays exactly as it was. Once the line is dropped, CR LF
  // endings become LF.
  const Case cases[] = {
      {AcceptItem::JSON, "201\n{\"a\":1}", "{\"a\":1}"},
      {AcceptItem::JSON, " 0 \n{\"a\":1}", " 0 \n{\"a\":1}"},
      {AcceptItem::CSV, "12x\nA,B", "12x\nA,B"},
      {AcceptItem::CSV, "-3\r\nA,B\r\n1,2", "A,B\n1,2"},
  };
  for (const Case& c : cases) {
    model.accept = c.accept;
    model.response = c.before;
    model.Beautify();
    EXPECT_EQ(model.response, c.after) << c.before;
  }
  // XML is laid out one element a line once the status line is gone.
  model.accept = AcceptItem::XML;
  model.response = "200\n  <Customers><Customer id=\"7\"><Name>A</Name></Customer></Customers>  ";
  model.Beautify();
  // Leading blanks are gone too, and the nested element is indented two spaces.
  EXPECT_EQ(model.response.rfind("<Customers>", 0), 0u) << model.response;
  EXPECT_NE(model.response.find("\n  <Customer id=\"7\">"), std::string::npos) << model.response;
  EXPECT_EQ(model.response.find("200"), std::string::npos);
}

// The window keeps CP1252 text; the server reads bodies and answers in UTF-8.
TEST_F(RequestModelTest, BodiesGoOutAndAnswersComeBackAsUtf8) {
  Select(MethodPage::POST, "Customer", {{"Last Name", "Caf\xE9"}});
  model.SetAccept(AcceptItem::JSON);
  http.Answer(200, "{\"Customers\":[{\"Last Name\":\"Caf\xC3\xA9 \xE2\x82\xAC\"}]}");
  model.Go();
  // The one non-ASCII character goes out as its UTF-8 bytes.
  EXPECT_EQ(http.requests.back().body, "{\"Customers\":[{\"Last Name\":\"Caf\xC3\xA9\"}]}");
  // Each non-ASCII character of the answer comes back as a single CP1252 byte.
  EXPECT_EQ(model.response, "{\"Customers\":[{\"Last Name\":\"Caf\xE9 \x80\"}]}");

  http.Answer(400, "the Last Name \xC3\xA9");
  model.Go();
  // Error bodies are converted the same way before they are shown.
  EXPECT_EQ(model.response, "EHTTPProtocolException: HTTP/1.1 400 Reason\nthe Last Name \xE9");
}

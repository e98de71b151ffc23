/*
 * Holds the content of the test window's controls and turns it into REST requests. The constructor
 * fills the four method pages from the attribute catalogue and the tab tables. Each event handler
 * changes a field, then rebuilds the URL of the page concerned through UpdatePageURL, and for
 * Create and Update the payload as well. Go, Login and RunMultipleURLs send through the injected
 * IHttpClient and write answers, status and errors into response and httpResponseNo.
 * UpdateControls is shared state: a batch run turns it off so sends keep the shown status and
 * answer, and a guard turns it back on when the run ends, even on an exception.
 */
#include "testutil/request_model.h"

#include "common/cp1252.h"
#include "common/date_time.h"
#include "common/text.h"
#include "common/xml_utils.h"
#include "testutil/http_utils.h"

#include <chrono>

namespace tarvex::testclient {
namespace {

// Read timeout for the requests Go sends, in milliseconds; the login uses the shorter one below.
constexpr int kRequestTimeoutMs = 30000;
constexpr int kLoginTimeoutMs = 10000;

// Splits on LF and drops one trailing CR from each line, so "a\r\nb" and "a\nb" both give {"a",
// "b"}; empty lines stay as empty strings.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines = common::SplitText(text, '\n');
  for (std::string& line : lines)
    if (!line.empty() && line.back() == '\r') line.pop_back();
  return lines;
}

// The final return runs only for a value outside the three enumerators, and falls back to XML, the
// model's default.
const char* AcceptHeaderOf(AcceptItem item) {
  switch (item) {
    case AcceptItem::JSON:
      return "text/json";
    case AcceptItem::XML:
      return "text/xml";
    case AcceptItem::CSV:
      return "text/csv";
  }
  return "text/xml";
}

}  // namespace

RequestModel::RequestModel(IHttpClient& http, common::IMessageBox& messages,
                           const AttributeCatalogue& catalogue)
    : http_(http), messages_(messages) {
  // Only Create, Read and Update come from the catalogue; Delete tabs are built from the key table
  // below.
  for (MethodPage method : {MethodPage::POST, MethodPage::GET, MethodPage::PUT}) {
    // Only the pages that send a body get value edits, so a Read box never has one, whatever the
    // catalogue says.
    const bool valueEdits = method != MethodPage::GET;
    for (const CatalogueTab& source : catalogue.Page(MethodPageTitle(method)).tabs) {
      ResourceTab tab;
      tab.caption = source.caption;
      // BuildResourceURL reads filters only from tabs that have a memo.
      tab.hasFilterMemo = true;
      for (const CatalogueAttribute& attribute : source.attributes)
        tab.boxes.push_back(AttributeBox{
            attribute.name, attribute.common, attribute.checked, valueEdits && attribute.valueEdit, {}});
      // If several rows share the caption, the last one wins; a caption with no row keeps empty
      // filters.
      for (const ExampleFiltersRow& row : ExampleFilterTable()) {
        if (row.tab != tab.caption) continue;
        tab.filters = std::string(method == MethodPage::GET    ? row.get
                                  : method == MethodPage::POST ? row.post
                                                               : row.put);
      }
      Page(method).tabs.push_back(std::move(tab));
    }
  }
  // Delete tabs have keys and no boxes or memo; each label becomes a key with an empty value, in
  // table order.
  for (const DeleteKeysRow& row : DeleteKeyTable()) {
    ResourceTab tab;
    tab.caption = std::string(row.tab);
    for (std::string_view label : row.labels) tab.keys.push_back(KeyField{std::string(label), {}});
    Page(MethodPage::Delete).tabs.push_back(std::move(tab));
  }
}

ResourceTab& RequestModel::ActiveTab(MethodPage page) {
  MethodPageControls& controls = Page(page);
  // at() throws std::out_of_range when activeTab is past the end, for example on a page with no
  // tabs.
  return controls.tabs.at(static_cast<size_t>(controls.activeTab));
}

// --- events -------------------------------------------------------------------

void RequestModel::FormActivate() {
  UpdateCurrentURL();
}

void RequestModel::SetCurrentPage(MethodPage page) {
  currentPage_ = page;
  UpdateCurrentURL();
}

void RequestModel::SetActiveTab(MethodPage page, int tab) {
  MethodPageControls& controls = Page(page);
  // An out-of-range or hidden index is ignored and nothing is rebuilt, so the previous tab stays
  // active.
  if (tab < 0 || static_cast<size_t>(tab) >= controls.tabs.size() ||
      !controls.tabs[static_cast<size_t>(tab)].visible)
    return;
  controls.activeTab = tab;
  UpdatePageURL(page);
}

void RequestModel::SetAttributeChecked(MethodPage page, int box, bool checked) {
  // The index is into the active tab's boxes; at() throws on a bad index before anything changes.
  ActiveTab(page).boxes.at(static_cast<size_t>(box)).checked = checked;
  UpdatePageURL(page);
}

void RequestModel::PageEdited(MethodPage page) {
  UpdatePageURL(page);
}

// The connection and login fields belong to every page: the URL of the page in
// view follows them, never that of another page.
void RequestModel::ConnectionEdited() {
  UpdateCurrentURL();
}

void RequestModel::SetAccept(AcceptItem item) {
  accept = item;
  UpdateCurrentURL();
}

void RequestModel::SetProtocol(Protocol value) {
  protocol = value;
  // Choosing a protocol replaces any typed port with that scheme's default.
  port = value == Protocol::HTTP ? "80" : "443";
  UpdateCurrentURL();
}

void RequestModel::CheckAllAttributes(MethodPage page) {
  for (AttributeBox& box : ActiveTab(page).boxes) box.checked = true;
  UpdatePageURL(page);
}

void RequestModel::ClearAllAttributes(MethodPage page) {
  for (AttributeBox& box : ActiveTab(page).boxes) box.checked = false;
  UpdatePageURL(page);
}

void RequestModel::CheckCommonAttributes(MethodPage page) {
  for (AttributeBox& box : ActiveTab(page).boxes) box.checked = box.common;
  UpdatePageURL(page);
}

void RequestModel::AddURL() {
  // Adds LF only when the cache is not empty and does not already end in one: cache "a" and url
  // "b" give "a\nb".
  if (!urlCache.empty() && urlCache.back() != '\n') urlCache += '\n';
  urlCache += url;
}

void RequestModel::ClearURLs() {
  urlCache.clear();
}

void RequestModel::Help() {
  // Lines are separated by CR, as the messages this model shows expect.
  messages_.ShowMessage(
      "First click Login to log in to the server.\r"
      "Once the Auth token field has a value, select a resource by clicking its tab, select the attributes "
      "you want with the check boxes and type filters, one a line.\r"
      "Meanwhile the URL is built in the Current URL box.\r"
      "Click Go to send it to the server.\r"
      "This tool is meant for testing, and for learning what the server's interface to Retail Pro allows.");
}

// --- URLs and payloads ----------------------------------------------------------

std::string RequestModel::BaseAddress() const {
  return std::string(protocol == Protocol::HTTP ? "http://" : "https://") + common::Trim(host) + ":" +
         common::Trim(port);
}

void RequestModel::UpdatePageURL(MethodPage page) {
  // Every builder writes the shared url, and some write postBody, so whichever page was rebuilt
  // last owns them.
  switch (page) {
    case MethodPage::POST:
      UpdatePOSTURL();
      break;
    case MethodPage::GET:
      UpdateGETURL();
      break;
    case MethodPage::PUT:
      UpdatePUTURL();
      break;
    case MethodPage::Delete:
      UpdateDELETEURL();
      break;
  }
}

void RequestModel::UpdateCurrentURL() {
  UpdatePageURL(currentPage_);
}

void RequestModel::UpdateGETURL() {
  BuildResourceURL(MethodPage::GET, true);
  // A Read sends no body, so a payload left by another page is cleared.
  postBody.clear();
}

void RequestModel::UpdatePOSTURL() {
  BuildRequestBody(MethodPage::POST);
}

void RequestModel::UpdatePUTURL() {
  BuildRequestBody(MethodPage::PUT);
}

void RequestModel::BuildResourceURL(MethodPage page, bool withFilters) {
  const ResourceTab& tab = ActiveTab(page);
  std::string result = BaseAddress() + "/v1/rest/" + common::LowerCase(tab.caption) + "?cols=";
  bool first = true;
  // An invoice read always carries its items, tenders and fees.
  if (page == MethodPage::GET && tab.caption == "Invoice") {
    result += "\"Items\",\"Tenders\",\"Fees\"";
    // The checked boxes that follow then start with a comma after the forced columns.
    first = false;
  }
  for (const AttributeBox& box : tab.boxes) {
    if (!box.checked) continue;
    if (!first) result += ',';
    first = false;
    // Only captions are encoded here; filters go in as typed, and the whole query passes through
    // EncodeQueryForSending when it is sent.
    result += '"' + UrlEncodeText(box.caption) + '"';
  }
  if (withFilters) {
    if (!tab.hasFilterMemo) {
      // After the message the URL is still set, without a filters part.
      messages_.ShowMessage("Did you build a page with no filter memo control?");
    } else if (!common::Trim(tab.filters).empty()) {
      std::vector<std::string> filters;
      for (const std::string& line : SplitLines(tab.filters)) {
        std::string filter = common::Trim(line);
        if (!filter.empty()) filters.push_back(std::move(filter));
      }
      result += "&filters=" + common::JoinText(filters, ";");
    }
  }
  url = std::move(result);
}

// XML with checked value boxes A=1 and B=2 on tab "Customer" gives <Customers><Customer><ATT0
// id="A">1</ATT0><ATT1 id="B">2</ATT1></Customer></Customers>; any other accept value, CSV
// included, gives {"Customers":[{"A":"1","B":"2"}]}.
void RequestModel::BuildRequestBody(MethodPage page) {
  BuildResourceURL(page, true);
  const ResourceTab& tab = ActiveTab(page);
  const std::string& t = tab.caption;
  const bool xml = accept == AcceptItem::XML;
  std::string body = xml ? "<" + t + "s><" + t + ">" : "{\"" + t + "s\":[{";
  // i counts only the boxes written, so the ATT numbers and the JSON commas follow written boxes,
  // not box positions.
  int i = 0;
  for (const AttributeBox& box : tab.boxes) {
    if (!box.checked || !box.hasValueEdit) continue;
    const std::string n = std::to_string(i);
    if (xml)
      body += "<ATT" + n + " id=\"" + box.caption + "\">" + box.value + "</ATT" + n + ">";
    else
      body += std::string(i > 0 ? "," : "") + "\"" + box.caption + "\":\"" + box.value + "\"";
    ++i;
  }
  body += xml ? "</" + t + "></" + t + "s>" : "}]}";
  postBody = std::move(body);
}

void RequestModel::UpdateDELETEURL() {
  const ResourceTab& tab = ActiveTab(MethodPage::Delete);
  // Every key is written, including keys whose value is empty; each becomes "name",eq,"value",
  // joined by ';'.
  std::string result = BaseAddress() + "/v1/rest/" + common::LowerCase(tab.caption) + "?filters=";
  bool first = true;
  for (const KeyField& key : tab.keys) {
    if (!first) result += ';';
    first = false;
    std::string name = key.label;
    // One trailing colon is stripped, so "Pos:" becomes "Pos"; a label without a colon stays
    // whole.
    if (!name.empty() && name.back() == ':') name.pop_back();
    result += '"' + UrlEncodeText(name) + "\",eq,\"" + common::Trim(key.value) + '"';
  }
  url = std::move(result);
  postBody.clear();
}

// --- tabs -----------------------------------------------------------------------

// A hidden tab that was in view gives way to the next visible one, or else the
// nearest before it, as the tab bar does.
void RequestModel::HideTab(MethodPageControls& page, size_t index) {
  page.tabs[index].visible = false;
  // Hiding a tab that is not active leaves the selection alone.
  if (static_cast<size_t>(page.activeTab) != index) return;
  for (size_t i = index + 1; i < page.tabs.size(); ++i) {
    if (page.tabs[i].visible) {
      page.activeTab = static_cast<int>(i);
      return;
    }
  }
  // Counts down from index-1 to 0 without unsigned underflow; if no tab is visible, activeTab
  // stays on the hidden one.
  for (size_t i = index; i-- > 0;) {
    if (page.tabs[i].visible) {
      page.activeTab = static_cast<int>(i);
      return;
    }
  }
}

void RequestModel::SetFunctionalityBasedOnPoweredBy() {
  // Hides the listed captions on all four pages, Delete included; a caption missing from a page is
  // skipped.
  for (MethodPageControls& page : pages_)
    for (std::string_view caption : TabsHiddenAfterLogin())
      for (size_t i = 0; i < page.tabs.size(); ++i)
        if (page.tabs[i].caption == caption) HideTab(page, i);
}

// --- requests -------------------------------------------------------------------

void RequestModel::AddResponseLine(const std::string& line) {
  // The first line goes in with no separator and later ones follow an LF.
  if (!response.empty()) response += '\n';
  response += line;
}

void RequestModel::SendRequest(const std::string& requestUrl, const std::string& payload) {
  if (UpdateControls) response.clear();
  // The method comes from the page in view, not from where the URL came from, so a URL from the
  // cache is sent with the current page's method and body rules.
  const MethodPage page = currentPage_;
  const bool withBody = page == MethodPage::POST || page == MethodPage::PUT;
  HttpRequest request;
  request.method = std::string(HttpMethodOf(page));
  request.url = EncodeQueryForSending(requestUrl);
  request.headers = {{"Accept", AcceptHeaderOf(accept)}, {"tvx-auth-token", common::Trim(authToken)}};
  request.readTimeoutMs = kRequestTimeoutMs;
  if (withBody) {
    // The window's text is CP1252; the server reads bodies and writes answers as UTF-8.
    request.body = common::Cp1252ToUtf8(payload);
    request.sendBody = true;
  }
  try {
    HttpResponse answer = http_.Send(request);
    answer.body = common::Utf8ToCp1252(answer.body);
    // An error status goes through the same handler as a thrown protocol error, so its status and
    // message lines are shown even when UpdateControls is false.
    if (answer.status >= 400) throw EHTTPProtocolException(answer.status, answer.reason, answer.body);
    if (UpdateControls) {
      httpResponseNo = std::to_string(answer.status);
      // Create and Update append the answer to what is shown, Read replaces it, and Delete clears
      // it.
      if (withBody)
        AddResponseLine(answer.body);
      else if (page == MethodPage::GET)
        response = answer.body;
      else
        response.clear();
    }
  } catch (const EConnClosedGracefully&) {
    // The server may close the connection after its answer.
  } catch (const EHTTPProtocolException& e) {
    httpResponseNo = std::to_string(e.Status());
    AddResponseLine(std::string(e.ClassName()) + ": " + e.Message());
    AddResponseLine(e.Body());
  } catch (const std::exception& e) {
    // Any other failure becomes a response line instead of propagating, and the status label keeps
    // its earlier value.
    AddResponseLine(std::string(common::ExceptionClassName(e)) + ": " + e.what());
  }
  // Runs after each of the handled outcomes, so the next request with a body starts on a new
  // connection.
  if (withBody) http_.Disconnect();
}

void RequestModel::Go() {
  SendRequest(url, postBody);
}

HttpResponse RequestModel::SendLoginRequest() {
  HttpRequest request;
  request.method = "POST";
  request.url = BaseAddress() + "/v1/rest/auth";
  // The credentials travel as trimmed headers, with an empty token header.
  request.headers = {{"tvx-auth-username", common::Trim(username)},
                     {"tvx-auth-password", common::Trim(password)},
                     {"tvx-auth-workstation", common::Trim(workstation)},
                     {"tvx-auth-token", ""}};
  request.sendBody = true;
  request.readTimeoutMs = kLoginTimeoutMs;
  try {
    return http_.Send(request);
  } catch (const ESocketError& e) {
    // Any other socket error propagates to Login's caller, as does an error from the second
    // attempt.
    if (e.Code() != ESocketError::kConnectionAborted) throw;
  }
  // The local system aborted the connection: one more attempt.
  return http_.Send(request);
}

void RequestModel::Login() {
  // Both indicators go red first and stay red unless this login gets status 200.
  authTokenColor = kColorRed;
  poweredByColor = kColorRed;
  // A token from an earlier login must not outlive a failed one.
  authToken.clear();
  // The guard disconnects on every exit, including the exceptions Login lets through to its
  // caller.
  struct CloseConnection {
    IHttpClient& http;
    ~CloseConnection() { http.Disconnect(); }
  } closeConnection{http_};

  std::string answerText;
  try {
    HttpResponse answer = SendLoginRequest();
    if (answer.status >= 400) throw EHTTPProtocolException(answer.status, answer.reason, answer.body);
    answerText = answer.body;
    // A status below 400 other than 200, 204 for example, goes to a message box and leaves the
    // token empty.
    if (answer.status == 200) {
      authToken = answer.Header("tvx-auth-token");
      poweredBy = answer.Header("X-Powered-By");
      authTokenColor = kColorLoggedIn;
      poweredByColor = kColorLoggedIn;
      SetFunctionalityBasedOnPoweredBy();
    } else {
      messages_.ShowMessage(answer.body);
    }
  } catch (const EConnClosedGracefully&) {
    // Nothing was answered; what follows still runs.
  }
  // Runs after a gracefully closed connection too; an empty answerText still adds an LF when
  // response has text.
  AddResponseLine(answerText);
  // poweredBy keeps its previous value when this login did not reach 200, so the filter swap can
  // follow an earlier login's header.
  if (poweredBy == "Retail Pro 8") {
    MethodPageControls& get = Page(MethodPage::GET);
    for (const RetailPro8FiltersRow& row : RetailPro8FilterTable())
      for (ResourceTab& tab : get.tabs)
        if (tab.caption == row.tab) tab.filters = std::string(row.get);
  }
  // The URL in view follows the tabs and filters the login changed.
  UpdateCurrentURL();
}

void RequestModel::RunMultipleURLs() {
  const auto start = std::chrono::steady_clock::now();
  // While this is false, sends leave the shown status alone; the Restore guard sets it back even
  // if a send throws.
  UpdateControls = false;
  struct Restore {
    bool& flag;
    ~Restore() { flag = true; }
  } restore{UpdateControls};
  for (const std::string& line : SplitLines(urlCache)) {
    if (common::Trim(line).empty()) continue;
    SendRequest(line, "");
    SendRequest(url, postBody);
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  UpdateControls = true;
  messages_.ShowMessage("Time to execute: " +
                        common::FormatDateTime("hh:nn:ss.zzz", static_cast<double>(elapsed) / 86400000.0));
}

void RequestModel::Beautify() {
  std::vector<std::string> lines = SplitLines(response);
  if (!lines.empty()) {
    int64_t code = 0;
    // A first line that parses as a nonzero integer is dropped: "200\n<a/>" becomes "<a/>", while
    // a first line of "0" or text stays.
    if (common::TryParseInt64(common::Trim(lines.front()), code) && code != 0) {
      lines.erase(lines.begin());
      response = common::JoinText(lines, "\n");
    }
  }
  // Closing tags on their own lines, attributes on the tag's line.
  if (accept == AcceptItem::XML) response = common::BeautifyXML(common::Trim(response), true, false);
}

}  // namespace tarvex::testclient

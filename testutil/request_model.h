#pragma once

#include "common/message_box.h"
#include "testutil/attribute_catalogue.h"
#include "testutil/http_client.h"
#include "testutil/resource_tabs.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::testclient {

enum class Protocol { HTTP = 0, HTTPS = 1 };
enum class AcceptItem { JSON = 0, XML = 1, CSV = 2 };

// Colours as the window stores them: blue, green, red from the high byte down.
inline constexpr uint32_t kColorRed = 0x0000FF;
inline constexpr uint32_t kColorLoggedIn = 16250346;

// One attribute check box and, on the Create and Update pages, its value edit.
struct AttributeBox {
  std::string caption;
  bool common = false;
  bool checked = false;
  bool hasValueEdit = false;
  std::string value;
};

// A key label of a Delete tab and the edit at its position.
struct KeyField {
  std::string label;
  std::string value;
};

struct ResourceTab {
  std::string caption;
  bool visible = true;
  std::vector<AttributeBox> boxes;
  bool hasFilterMemo = false;
  std::string filters;  // the filter memo, one filter a line ("\n")
  std::vector<KeyField> keys;
};

struct MethodPageControls {
  std::vector<ResourceTab> tabs;
  int activeTab = 0;
};

// What the TarvexTest window shows and does, without the window: the content
// of its controls, the URL and payload built from them, the login and the
// requests. The window copies its controls' edits in and shows the results;
// tests drive it directly against a fake or a loopback server. Text is CP1252.
class RequestModel {
 public:
  // The window as it opens: the catalogue's boxes and ticks, the example filters.
  RequestModel(IHttpClient& http, common::IMessageBox& messages,
               const AttributeCatalogue& catalogue = AttributeCatalogue::Standard());

  // Connection and login fields (edtHost, edtPort, rgProtocol, rgAccept, edtUsername,
  // edtPassword, edtWorkstation, edtAuthToken, edtPoweredBy).
  std::string host = "localhost";
  std::string port = "443";
  Protocol protocol = Protocol::HTTPS;
  AcceptItem accept = AcceptItem::XML;
  std::string username;
  std::string password;
  std::string workstation = "1";
  std::string authToken;
  std::string poweredBy;
  uint32_t authTokenColor = kColorRed;
  uint32_t poweredByColor = kColorRed;

  std::string url;             // mmoURL
  std::string postBody;        // mmoPostBody
  std::string response;        // mmoResponse, lines separated by "\n"
  std::string httpResponseNo;  // lblHTTPResponseNo
  std::string urlCache;        // mmoURLCache, one URL a line

  // When false, a sent request's status and answer are not shown (Run Multiple URLs).
  bool UpdateControls = true;

  MethodPageControls& Page(MethodPage page) { return pages_[static_cast<size_t>(page)]; }
  const MethodPageControls& Page(MethodPage page) const { return pages_[static_cast<size_t>(page)]; }
  ResourceTab& ActiveTab(MethodPage page);
  MethodPage CurrentPage() const { return currentPage_; }

  // The window's events.
  void FormActivate();
  void SetCurrentPage(MethodPage page);
  void SetActiveTab(MethodPage page, int tab);  // a hidden tab cannot be chosen
  void SetAttributeChecked(MethodPage page, int box, bool checked);
  // A key released in an edit or memo of that page (value edits, filters, keys).
  void PageEdited(MethodPage page);
  // A key released in the host, port or login fields.
  void ConnectionEdited();
  void SetAccept(AcceptItem item);
  void SetProtocol(Protocol value);
  // Throws what the user must see in an error box: EHTTPProtocolException for an
  // error status, EHTTPClientError for a transport failure.
  void Login();
  // Go on the current page.
  void Go();
  void CheckAllAttributes(MethodPage page);
  void ClearAllAttributes(MethodPage page);
  void CheckCommonAttributes(MethodPage page);
  void AddURL();
  void ClearURLs();
  void RunMultipleURLs();
  void Beautify();
  void Help();

  void UpdateCurrentURL();
  void UpdateGETURL();
  void UpdatePOSTURL();
  void UpdatePUTURL();
  void UpdateDELETEURL();
  void SetFunctionalityBasedOnPoweredBy();

 private:
  std::string BaseAddress() const;
  void UpdatePageURL(MethodPage page);
  void BuildResourceURL(MethodPage page, bool withFilters);
  void BuildRequestBody(MethodPage page);
  void SendRequest(const std::string& requestUrl, const std::string& payload);
  HttpResponse SendLoginRequest();
  void AddResponseLine(const std::string& line);
  void HideTab(MethodPageControls& page, size_t index);

  IHttpClient& http_;
  common::IMessageBox& messages_;
  std::array<MethodPageControls, kMethodPageCount> pages_;
  MethodPage currentPage_ = MethodPage::GET;
};

}  // namespace tarvex::testclient

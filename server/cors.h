#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_listener.h"

namespace tarvex::common {
class IniFile;
}

namespace tarvex::server {

inline constexpr const char* kCorsSection = "CORS";

// Which pages of other origins a browser lets use the REST port, as
// tarvexv8.ini gives it (section "CORS"). None unless a site lists them: the
// APIs then answer as they always have.
struct TCorsSettings {
  // Origins as a browser sends them ("https://shop.example", "http://127.0.0.1:8080"),
  // lower case, each once.
  std::vector<std::string> AllowedOrigins;
  // Seconds a browser may keep a preflight's answer.
  int64_t MaxAge = 600;
  bool operator==(const TCorsSettings&) const = default;
};

// Reads the "CORS" section: AllowedOrigins (origins separated by blanks or
// commas) and MaxAge. Raises ESettingsError naming the file and the key for an
// origin that is not scheme://host[:port] of http or https, and for a MaxAge
// outside its range.
TCorsSettings ReadCorsSettings(const common::IniFile& AIni, const std::string& AIniPath);
// Writes the section's settings, once at start-up and after a reload that changed them.
void LogCorsSettings(const TCorsSettings& ASettings);

// The cross-origin rules of the REST port. A preflight from an allowed origin
// is answered here (204); an answer to an allowed origin carries the headers
// that let its page read it. A request from any other origin is left to the
// handlers and answered as without this policy, with no CORS header. The API
// descriptions are readable from any origin. Settings change while requests
// run (a reload); each request sees one whole set.
class TCorsPolicy {
 public:
  void SetSettings(TCorsSettings ASettings);
  TCorsSettings Settings() const;

  // Answers ARequest when it is a preflight (OPTIONS with Origin and
  // Access-Control-Request-Method) that this policy lets through; false
  // otherwise, and AResponse is untouched.
  bool AnswerPreflight(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) const;
  // Adds to a handler's answer the headers its origin may have.
  void AddHeaders(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) const;

 private:
  std::shared_ptr<const TCorsSettings> Current() const;

  mutable std::mutex FLock;
  std::shared_ptr<const TCorsSettings> FSettings = std::make_shared<const TCorsSettings>();
};

// Whether the path is one of the API descriptions (/v1/openapi.json, /v2/openapi.json).
bool IsAPIDescription(std::string_view ADocument);

}  // namespace tarvex::server

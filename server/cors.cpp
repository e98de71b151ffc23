/*
 * Reads the CORS section of the settings into a TCorsSettings, logs it, and applies it to
 * requests. ReadCorsSettings splits AllowedOrigins on blanks and commas, then normalizes, checks
 * and de-duplicates each origin. TCorsPolicy holds an immutable settings object behind a shared
 * pointer that SetSettings swaps under a mutex, and each call takes one snapshot through Current.
 * AnswerPreflight answers preflights itself, and AddHeaders adds the response headers to a
 * handler's answer. Origins are compared only after NormalOrigin, so a configured origin and one a
 * browser sends match when they differ only in case or in a default port.
 */
#include "server/cors.h"

#include <algorithm>
#include <cstring>
#include <regex>
#include <utility>

#include "common/ini_file.h"
#include "common/logging.h"
#include "common/text.h"
#include "server/rest_handler.h"
#include "server/server_settings.h"
#include "server/v2_handler.h"

namespace tarvex::server {
namespace {

const std::string& Area() {
  static const std::string area = "TCorsPolicy";
  return area;
}

// What a page of an allowed origin may send and read. Authorization is never
// covered by a wildcard, so every header is named.
constexpr const char* kAllowMethods = "GET, POST, PUT, PATCH, DELETE";
constexpr const char* kAllowHeaders =
    "Accept, Authorization, Content-Type, Idempotency-Key, If-Match, If-None-Match, "
    "tvx-auth-token, tvx-auth-username, tvx-auth-password, tvx-auth-workstation";
constexpr const char* kExposeHeaders = "ETag, Location, Link, tvx-auth-token";
// One day in seconds (86400), the upper bound ReadCorsSettings sets for MaxAge.
constexpr int64_t kMaxMaxAge = 24 * 60 * 60;

// An origin as browsers send it: lower case, without the scheme's own port.
std::string NormalOrigin(std::string AOrigin) {
  AOrigin = common::LowerCase(AOrigin);
  for (const auto& [scheme, port] : {std::pair{"http://", ":80"}, std::pair{"https://", ":443"}})
    if (AOrigin.starts_with(scheme) && AOrigin.ends_with(port) && AOrigin.size() > std::strlen(scheme) + std::strlen(port))
      AOrigin.resize(AOrigin.size() - std::strlen(port));
  return AOrigin;
}

// Group 5 of the pattern is the optional ":port". It holds at most five digits, so stoi cannot
// overflow, and the range check refuses 0 and anything above 65535, such as 99999.
bool IsOrigin(const std::string& AText) {
  // scheme://host[:port], the host a name, an IPv4 address or a bracketed IPv6 one; no path, no user.
  static const std::regex kOrigin(R"(https?://([a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*|\[[0-9a-f:.]+\])(:[0-9]{1,5})?)");
  std::smatch match;
  // regex_match must cover the whole text, so a trailing slash, a path or a user part makes it no
  // origin.
  if (!std::regex_match(AText, match, kOrigin)) return false;
  if (!match[5].matched) return true;
  const int port = std::stoi(match[5].str().substr(1));
  return port >= 1 && port <= 65535;
}

// Appends AValue to the answer's Vary header, once.
void AddVary(THttpResponseInfo& AResponse, const std::string& AValue) {
  // The header name is compared without regard to case, and only the first Vary header is
  // extended. For example, "Accept-Encoding" becomes "Accept-Encoding, Origin", while a header
  // that already lists "origin" is left alone.
  for (auto& [name, value] : AResponse.CustomHeaders) {
    if (!common::SameText(name, "Vary")) continue;
    for (const std::string& item : common::SplitText(value, ','))
      if (common::SameText(common::Trim(item), AValue)) return;
    value += ", " + AValue;
    return;
  }
  AResponse.CustomHeaders.emplace_back("Vary", AValue);
}

}  // namespace

bool IsAPIDescription(std::string_view ADocument) {
  return ADocument == kOpenAPIPath || ADocument == kV2OpenAPIPath;
}

TCorsSettings ReadCorsSettings(const common::IniFile& AIni, const std::string& AIniPath) {
  TCorsSettings settings;
  // When the key is missing, the list is empty and no origin is allowed.
  const std::string list = AIni.ReadString(kCorsSection, "AllowedOrigins", "");
  std::string item;
  // Ends the current item. Empty items, such as the one between ", " or at a doubled separator,
  // are skipped.
  auto take = [&] {
    if (item.empty()) return;
    const std::string origin = NormalOrigin(item);
    // The check runs on the normalized form, but the error quotes the item as written in the file.
    if (!IsOrigin(origin))
      throw ESettingsError(AIniPath + ": [" + kCorsSection + "] AllowedOrigins holds \"" + item +
                           "\", which is no origin: an origin is http:// or https://, a host name or address, " +
                           "and a port when it is not the scheme's own, without a path (https://shop.example, " +
                           "http://127.0.0.1:8080)");
    if (std::find(settings.AllowedOrigins.begin(), settings.AllowedOrigins.end(), origin) ==
        settings.AllowedOrigins.end())
      settings.AllowedOrigins.push_back(origin);
    item.clear();
  };
  for (const char c : list) {
    if (c == ' ' || c == '\t' || c == ',')
      take();
    else
      item += c;
  }
  // Takes the last item, which has no separator after it.
  take();
  // MaxAge must lie between 0 and one day.
  ReadWholeNumberSetting(AIni, AIniPath, kCorsSection, "MaxAge", 0, kMaxMaxAge,
                         "seconds a browser keeps a preflight's answer", settings.MaxAge);
  return settings;
}

void LogCorsSettings(const TCorsSettings& ASettings) {
  common::LogMsg(0, "Cross-origin pages (tarvexv8.ini [" + std::string(kCorsSection) + "])", common::kLogInfo,
                 Area());
  common::LogMsg(0,
                 SettingLogLine("AllowedOrigins", ASettings.AllowedOrigins.empty()
                                                      ? std::string("none")
                                                      : common::JoinText(ASettings.AllowedOrigins, " ")),
                 common::kLogInfo, Area());
  common::LogMsg(0, SettingLogLine("MaxAge", std::to_string(ASettings.MaxAge) + " seconds"), common::kLogInfo,
                 Area());
}

void TCorsPolicy::SetSettings(TCorsSettings ASettings) {
  // The new object is built before the lock is taken, so the lock guards only the swap. A request
  // that already holds the old set keeps it alive until it is done.
  auto settings = std::make_shared<const TCorsSettings>(std::move(ASettings));
  std::lock_guard lock(FLock);
  FSettings.swap(settings);
}

TCorsSettings TCorsPolicy::Settings() const {
  return *Current();
}

// Only the pointer is copied under the lock. The caller then reads a settings object that is never
// changed, so one request sees one whole set even when a reload swaps in another.
std::shared_ptr<const TCorsSettings> TCorsPolicy::Current() const {
  std::lock_guard lock(FLock);
  return FSettings;
}

namespace {

bool Allowed(const TCorsSettings& ASettings, const std::string& AOrigin) {
  if (AOrigin.empty()) return false;
  const std::string origin = NormalOrigin(AOrigin);
  return std::find(ASettings.AllowedOrigins.begin(), ASettings.AllowedOrigins.end(), origin) !=
         ASettings.AllowedOrigins.end();
}

}  // namespace

bool TCorsPolicy::AnswerPreflight(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) const {
  // A plain OPTIONS request without Access-Control-Request-Method is not a preflight and goes to
  // the handlers. Every false return leaves AResponse untouched.
  if (ARequest.Command != "OPTIONS" || !ARequest.HasHeader("Access-Control-Request-Method")) return false;
  const std::string origin = ARequest.HeaderValue("Origin");
  if (origin.empty()) return false;
  // One snapshot serves both the origin check and the Max-Age value.
  const std::shared_ptr<const TCorsSettings> settings = Current();
  const bool description = IsAPIDescription(ARequest.Document);
  // A preflight for an API description is answered for any origin.
  if (!description && !Allowed(*settings, origin)) return false;
  // The answer starts from an empty response, so nothing set earlier is sent with the 204.
  AResponse = THttpResponseInfo();
  AResponse.ResponseNo = 204;
  // The origin is echoed back as the request sent it, not in its normalized form.
  AResponse.SetHeader("Access-Control-Allow-Origin", description ? "*" : origin);
  AResponse.SetHeader("Access-Control-Allow-Methods", description ? "GET" : kAllowMethods);
  AResponse.SetHeader("Access-Control-Allow-Headers", kAllowHeaders);
  AResponse.SetHeader("Access-Control-Max-Age", std::to_string(settings->MaxAge));
  // Vary: Origin is added only when the answer depends on the origin; the wildcard answer is the
  // same for everyone.
  if (!description) AddVary(AResponse, "Origin");
  return true;
}

void TCorsPolicy::AddHeaders(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) const {
  // A description is the same for everyone and carries no secret.
  if (IsAPIDescription(ARequest.Document)) {
    AResponse.SetHeader("Access-Control-Allow-Origin", "*");
    return;
  }
  const std::string origin = ARequest.HeaderValue("Origin");
  // A request without Origin gives an empty text, which Allowed refuses, so such an answer gets no
  // CORS header.
  if (!Allowed(*Current(), origin)) return;
  AResponse.SetHeader("Access-Control-Allow-Origin", origin);
  // Lets the page read these headers, such as the ETag and the auth token, from the answer.
  AResponse.SetHeader("Access-Control-Expose-Headers", kExposeHeaders);
  AddVary(AResponse, "Origin");
}

}  // namespace tarvex::server

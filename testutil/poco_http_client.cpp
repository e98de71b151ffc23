/*
 * Implements the window's HTTP transport on Poco. Send splits the URL into scheme, host, port and
 * path. It reuses the keep-alive session while the first three stay the same; otherwise it opens a
 * new session with an empty cookie jar. Cookies set by responses are kept and sent with later
 * requests to that target. Any Poco failure resets the session and is rethrown as an
 * EHTTPClientError subclass, while error statuses come back as ordinary responses.
 */
#include "testutil/poco_http_client.h"

#include "common/text.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>

#include <istream>
#include <mutex>
#include <ostream>

namespace tarvex::testclient {
namespace {

Poco::Net::Context::Ptr SystemTrustContext() {
  static std::once_flag once;
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
  // Peer verification against the default trusted roots; the host name is
  // checked against the certificate as well.
  return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                                Poco::Net::Context::VERIFY_RELAXED, 9, true,
                                "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
}

// Poco's failures become the client's own, so callers see one family of
// exceptions whatever the transport.
[[noreturn]] void RaiseClientError(const Poco::Exception& e) {
  const std::string text = e.displayText();
  // The specific classes are tested first; the IOException test then takes the remaining I/O
  // failures with Poco's own error code, and anything else becomes a plain EHTTPClientError.
  if (dynamic_cast<const Poco::Net::NoMessageException*>(&e)) throw EConnClosedGracefully(text);
  if (dynamic_cast<const Poco::TimeoutException*>(&e)) throw EReadTimeout(text);
  if (dynamic_cast<const Poco::Net::SSLException*>(&e)) throw ETLSError(text);
  if (dynamic_cast<const Poco::Net::ConnectionAbortedException*>(&e))
    throw ESocketError(ESocketError::kConnectionAborted, text);
  if (dynamic_cast<const Poco::IOException*>(&e)) throw ESocketError(e.code(), text);
  throw EHTTPClientError(text);
}

}  // namespace

// Returns the first matching header in received order.
std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (common::SameText(key, name)) return value;
  return {};
}

PocoHttpClient::PocoHttpClient() : tlsContext_(SystemTrustContext()) {}

PocoHttpClient::PocoHttpClient(Poco::Net::Context::Ptr tlsContext) : tlsContext_(std::move(tlsContext)) {
  static std::once_flag once;
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
}

PocoHttpClient::~PocoHttpClient() {
  Disconnect();
}

PocoHttpClient::Target PocoHttpClient::ParseUrl(const std::string& url) {
  Target target;
  std::string_view rest(url);
  if (common::StartsText("http://", rest)) {
    rest.remove_prefix(7);
  } else if (common::StartsText("https://", rest)) {
    target.tls = true;
    rest.remove_prefix(8);
  } else {
    throw EHTTPClientError("Unknown protocol in URL: " + url);
  }
  size_t end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end);
  std::string_view path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) throw EHTTPClientError("Invalid host in URL: " + url);
    target.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw EHTTPClientError("Invalid host in URL: " + url);
      portText = authority.substr(close + 2);
    }
  } else {
    size_t colon = authority.rfind(':');
    target.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (target.host.empty()) throw EHTTPClientError("No host in URL: " + url);
  if (portText.empty()) {
    target.port = target.tls ? 443 : 80;
  } else {
    int32_t port = 0;
    // Only ports 1 to 65535 are accepted; anything else, including non-numeric text, throws.
    if (!common::TryParseInt32(portText, port) || port < 1 || port > 65535)
      throw EHTTPClientError("Invalid port in URL: " + url);
    target.port = static_cast<unsigned short>(port);
  }
  target.pathAndQuery =
      path.empty() ? "/" : (path.front() == '?' ? "/" + std::string(path) : std::string(path));
  return target;
}

Poco::Net::HTTPClientSession& PocoHttpClient::SessionFor(const Target& target) {
  // The key drops the path, so requests to any path of one host, port and scheme share the
  // connection; a change of target also discards the cookies.
  Target key = target;
  key.pathAndQuery.clear();
  if (!session_ || !(sessionTarget_ == key)) {
    Disconnect();
    cookies_.clear();
    if (key.tls)
      session_ = std::make_unique<Poco::Net::HTTPSClientSession>(key.host, key.port, tlsContext_);
    else
      session_ = std::make_unique<Poco::Net::HTTPClientSession>(key.host, key.port);
    session_->setKeepAlive(true);
    sessionTarget_ = key;
  }
  return *session_;
}

HttpResponse PocoHttpClient::Send(const HttpRequest& request) {
  // ParseUrl stands outside the try, so a malformed URL throws without resetting the current
  // session.
  Target target = ParseUrl(request.url);
  HttpResponse result;
  try {
    Poco::Net::HTTPClientSession& session = SessionFor(target);
    // Timespan counts microseconds, hence the factor 1000. It is set on every send because the
    // session is shared between requests with different timeouts.
    session.setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(request.readTimeoutMs) * 1000));
    Poco::Net::HTTPRequest req(request.method, target.pathAndQuery, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& [name, value] : request.headers) req.set(name, value);
    if (!cookies_.empty()) req.setCookies(cookies_);
    // Only when sendBody is set are the length and body written, so an empty body with sendBody
    // still carries Content-Length: 0.
    if (request.sendBody) req.setContentLength(static_cast<std::streamsize>(request.body.size()));
    std::ostream& out = session.sendRequest(req);
    if (request.sendBody) out.write(request.body.data(), static_cast<std::streamsize>(request.body.size()));

    Poco::Net::HTTPResponse resp;
    std::istream& in = session.receiveResponse(resp);
    Poco::StreamCopier::copyToString(in, result.body);
    result.status = static_cast<int>(resp.getStatus());
    result.reason = resp.getReason();
    for (const auto& [name, value] : resp) result.headers.emplace_back(name, value);
    std::vector<Poco::Net::HTTPCookie> cookies;
    resp.getCookies(cookies);
    for (const auto& cookie : cookies) {
      // A Max-Age of 0 deletes the stored cookie; any other value stores it or replaces the cookie
      // of that name.
      if (cookie.getMaxAge() == 0)
        cookies_.erase(cookie.getName());
      else
        cookies_.set(cookie.getName(), cookie.getValue());
    }
  } catch (const Poco::Exception& e) {
    // A connection that failed once is not used again.
    Disconnect();
    RaiseClientError(e);
  }
  return result;
}

// Does nothing without a session. Errors from reset are swallowed because the method is noexcept
// and also runs from the destructor.
void PocoHttpClient::Disconnect() noexcept {
  if (!session_) return;
  try {
    session_->reset();
  } catch (...) {
    // Closing a connection that is already gone is no failure.
  }
}

}  // namespace tarvex::testclient

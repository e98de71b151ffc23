#pragma once

#include "common/exception.h"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::testclient {

using common::Exception;

// One request as the window sends it. Text is CP1252 bytes, sent as they are.
struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT" or "DELETE"
  std::string url;     // absolute http:// or https:// URL, query already encoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;       // sent with a Content-Length and no Content-Type when not empty
  bool sendBody = false;  // POST and PUT always carry a body, an empty one included
  int readTimeoutMs = 30000;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, compared without regard to case; "" when absent.
  std::string Header(const std::string& name) const;
};

// Transport failures. A response with an error status is not one of them: the
// transport returns every answer it reads, the caller decides what an error is.
TARVEX_EXCEPTION(EHTTPClientError, Exception);
// The server closed the connection without answering.
TARVEX_EXCEPTION(EConnClosedGracefully, EHTTPClientError);
TARVEX_EXCEPTION(EReadTimeout, EHTTPClientError);
// TLS handshake or certificate verification failed.
TARVEX_EXCEPTION(ETLSError, EHTTPClientError);

class ESocketError : public EHTTPClientError {
 public:
  // The local system aborted the connection: the one socket failure the login retries.
  static constexpr int kConnectionAborted = ECONNABORTED;

  ESocketError(int code, const std::string& message) : EHTTPClientError(message), code_(code) {}
  const char* ClassName() const noexcept override { return "ESocketError"; }
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// An answer with a status of 400 or above, raised where the window treats it as a failure.
class EHTTPProtocolException : public Exception {
 public:
  EHTTPProtocolException(int status, const std::string& reason, std::string body)
      : Exception("HTTP/1.1 " + std::to_string(status) + (reason.empty() ? "" : " " + reason)),
        status_(status),
        body_(std::move(body)) {}
  const char* ClassName() const noexcept override { return "EHTTPProtocolException"; }
  int Status() const noexcept { return status_; }
  const std::string& Body() const noexcept { return body_; }

 private:
  int status_;
  std::string body_;
};

// The HTTP client the window sends through. It may keep one connection open
// between requests; Disconnect closes it.
class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  virtual HttpResponse Send(const HttpRequest& request) = 0;
  virtual void Disconnect() noexcept = 0;
};

}  // namespace tarvex::testclient

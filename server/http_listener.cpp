#include "server/http_listener.h"

#include <Poco/ErrorHandler.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <exception>

#include "common/logging.h"
#include "common/text.h"

namespace tarvex::server {
namespace {

using Poco::Net::HTTPResponse;
using Poco::Net::HTTPServerRequest;
using Poco::Net::HTTPServerResponse;

// Threads per listener: one per connection being served; further connections queue.
constexpr int kMaxThreads = 128;
constexpr int kMaxQueuedConnections = 64;
constexpr int kListenBacklog = 64;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A broken escape is kept as it was sent rather than failing the request: the
// handler then answers it as the unknown path or value it is.
std::string PercentDecode(std::string_view AText, bool APlusIsBlank) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    char c = AText[i];
    if (c == '%' && i + 2 < AText.size()) {
      int hi = HexValue(AText[i + 1]);
      int lo = HexValue(AText[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (APlusIsBlank && c == '+') ? ' ' : c;
  }
  return out;
}

THttpHeaders ParseQuery(std::string_view AQuery) {
  THttpHeaders params;
  for (const std::string& item : common::SplitText(AQuery, '&')) {
    if (item.empty()) continue;
    size_t eq = item.find('=');
    std::string_view name = std::string_view(item).substr(0, eq);
    std::string_view value =
        eq == std::string::npos ? std::string_view() : std::string_view(item).substr(eq + 1);
    params.emplace_back(PercentDecode(name, true), PercentDecode(value, true));
  }
  return params;
}

const std::string* FindValue(const THttpHeaders& AList, std::string_view AName) {
  for (const auto& [name, value] : AList)
    if (common::SameText(name, AName)) return &value;
  return nullptr;
}

// A line break inside a status line or header would end it early and let the
// rest be read as headers or as a body of its own.
std::string OneLine(std::string AText) {
  std::replace(AText.begin(), AText.end(), '\r', ' ');
  std::replace(AText.begin(), AText.end(), '\n', ' ');
  return AText;
}

void ReadRequest(HTTPServerRequest& ARequest, THttpRequestInfo& AInfo) {
  AInfo.Command = ARequest.getMethod();
  AInfo.URI = ARequest.getURI();
  size_t query = AInfo.URI.find('?');
  AInfo.Document = PercentDecode(std::string_view(AInfo.URI).substr(0, query), false);
  if (query != std::string::npos) {
    AInfo.QueryString = AInfo.URI.substr(query + 1);
    AInfo.Params = ParseQuery(AInfo.QueryString);
  }
  AInfo.Version = ARequest.getVersion();
  AInfo.RemoteIP = ARequest.clientAddress().host().toString();
  for (const auto& [name, value] : ARequest) AInfo.Headers.emplace_back(name, value);
  // A request without a length or chunks has no body. Poco would read one to
  // the end of the connection for methods other than GET, HEAD and DELETE, so a
  // bodiless OPTIONS or PROPFIND would hang until the client gives up.
  if (ARequest.hasContentLength() || ARequest.getChunkedTransferEncoding())
    Poco::StreamCopier::copyToString(ARequest.stream(), AInfo.Body);
}

void SendAnswer(HTTPServerResponse& AResponse, const THttpResponseInfo& AAnswer, bool AClose) {
  auto status = static_cast<HTTPResponse::HTTPStatus>(AAnswer.ResponseNo);
  std::string reason = AAnswer.ResponseText.empty() ? std::string(HTTPResponse::getReasonForStatus(status))
                                                    : OneLine(AAnswer.ResponseText);
  AResponse.setStatusAndReason(status, reason);
  for (const auto& [name, value] : AAnswer.CustomHeaders) AResponse.set(OneLine(name), OneLine(value));
  if (!AAnswer.ContentType.empty())
    AResponse.setContentType(OneLine(AAnswer.ContentType));
  else if (!AAnswer.ContentText.empty())
    AResponse.setContentType("text/html");
  if (AClose) AResponse.setKeepAlive(false);
  size_t length = AAnswer.ContentText.size();
  if (AAnswer.ContentLength >= 0) length = std::min(length, static_cast<size_t>(AAnswer.ContentLength));
  AResponse.sendBuffer(AAnswer.ContentText.data(), length);
}

// Failures that happen outside a handler (a broken TLS handshake, a reset
// connection) reach Poco's error handler on the connection's thread.
class TListenerErrorHandler : public Poco::ErrorHandler {
 public:
  void exception(const Poco::Exception& e) override { common::LogException(e, "HandleException"); }
  void exception(const std::exception& e) override { common::LogException(e, "HandleException"); }
  void exception() override { common::LogError("unknown exception", "HandleException"); }
};

void InstallErrorHandler() {
  static TListenerErrorHandler handler;
  static std::once_flag once;
  std::call_once(once, [] { Poco::ErrorHandler::set(&handler); });
}

void InitializeTls() {
  static std::once_flag once;
  std::call_once(once, [] { Poco::Net::initializeSSL(); });
}

class TRequestHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit TRequestHandler(const TCommandHandler& AHandler) : FHandler(AHandler) {}

  void handleRequest(HTTPServerRequest& ARequest, HTTPServerResponse& AResponse) override {
    THttpRequestInfo info;
    THttpResponseInfo answer;
    bool close = false;
    try {
      ReadRequest(ARequest, info);
    } catch (const std::exception& e) {
      // Without the whole request there is nothing to hand on.
      common::LogException(e, "HandleException");
      answer.ResponseNo = 400;
      close = true;
    }
    if (!close && FHandler) {
      try {
        FHandler(info, answer);
      } catch (const std::exception& e) {
        common::LogException(e, "HandleCommandError");
        answer = THttpResponseInfo();
        answer.ResponseNo = 500;
        close = true;
      } catch (...) {
        common::LogError("unknown exception", "HandleCommandError");
        answer = THttpResponseInfo();
        answer.ResponseNo = 500;
        close = true;
      }
    }
    try {
      SendAnswer(AResponse, answer, close);
    } catch (const std::exception& e) {
      common::LogException(e, "HandleException");
    }
  }

 private:
  const TCommandHandler& FHandler;
};

class THandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit THandlerFactory(const TCommandHandler& AHandler) : FHandler(AHandler) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const HTTPServerRequest&) override {
    // Poco takes ownership of the handler and frees it after the request.
    return std::make_unique<TRequestHandler>(FHandler).release();
  }

 private:
  const TCommandHandler& FHandler;
};

Poco::Net::ServerSocket OpenSocket(const Poco::Net::SocketAddress& AAddress,
                                   const std::optional<TTlsFiles>& ATls) {
  Poco::Net::ServerSocket socket;
  if (ATls) {
    InitializeTls();
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, ATls->PrivateKeyFile,
                               ATls->CertificateFile, "", Poco::Net::Context::VERIFY_NONE, 0, false);
    socket = Poco::Net::SecureServerSocket(context);
  }
  // No SO_REUSEPORT: a port another program (or a second copy of this one)
  // listens on must fail here instead of being shared.
  socket.bind(AAddress, true, false);
  socket.listen(kListenBacklog);
  return socket;
}

}  // namespace

bool THttpRequestInfo::HasHeader(std::string_view AName) const {
  return FindValue(Headers, AName) != nullptr;
}

std::string THttpRequestInfo::HeaderValue(std::string_view AName) const {
  const std::string* value = FindValue(Headers, AName);
  return value ? *value : std::string();
}

std::string THttpRequestInfo::ParamValue(std::string_view AName) const {
  const std::string* value = FindValue(Params, AName);
  return value ? *value : std::string();
}

void THttpResponseInfo::SetHeader(const std::string& AName, const std::string& AValue) {
  for (auto& [name, value] : CustomHeaders)
    if (common::SameText(name, AName)) {
      value = AValue;
      return;
    }
  CustomHeaders.emplace_back(AName, AValue);
}

struct THttpListener::TRunning {
  // Declared first so that it is freed last, after the server that uses it.
  Poco::ThreadPool Pool{1, kMaxThreads};
  std::unique_ptr<Poco::Net::HTTPServer> Server;
  uint16_t Port = 0;
};

THttpListener::THttpListener(TCommandHandler AHandler) : FHandler(std::move(AHandler)) {}

THttpListener::~THttpListener() {
  Deactivate();
}

void THttpListener::SetDefaultPort(int64_t APort) {
  if (APort < 0 || APort > 65535) throw ERangeError("Range check error: port " + std::to_string(APort));
  std::lock_guard lock(FLock);
  FDefaultPort = static_cast<uint16_t>(APort);
}

uint16_t THttpListener::DefaultPort() const {
  std::lock_guard lock(FLock);
  return FDefaultPort;
}

void THttpListener::SetBindAddress(const std::string& AAddress) {
  std::lock_guard lock(FLock);
  FBindAddress = AAddress;
}

void THttpListener::SetTls(std::optional<TTlsFiles> AFiles) {
  std::lock_guard lock(FLock);
  FTls = std::move(AFiles);
}

bool THttpListener::UsesTls() const {
  std::lock_guard lock(FLock);
  return FTls.has_value();
}

void THttpListener::Activate() {
  std::lock_guard lock(FLock);
  if (FRunning) return;
  InstallErrorHandler();
  auto running = std::make_unique<TRunning>();
  try {
    Poco::Net::ServerSocket socket = OpenSocket(Poco::Net::SocketAddress(FBindAddress, FDefaultPort), FTls);
    running->Port = socket.address().port();
    auto params = Poco::makeAuto<Poco::Net::HTTPServerParams>();
    params->setMaxThreads(kMaxThreads);
    params->setMaxQueued(kMaxQueuedConnections);
    params->setKeepAlive(true);
    running->Server = std::make_unique<Poco::Net::HTTPServer>(Poco::makeShared<THandlerFactory>(FHandler),
                                                              running->Pool, socket, params);
    running->Server->start();
  } catch (const Poco::Exception& e) {
    // Poco's what() is only the class of the error ("Net Exception"); the
    // operator needs the reason ("Address already in use").
    throw EListenerError(e.displayText());
  }
  FRunning = std::move(running);
}

void THttpListener::Deactivate() {
  std::unique_ptr<TRunning> running;
  {
    std::lock_guard lock(FLock);
    running = std::move(FRunning);
  }
  if (!running) return;
  // Without aborting, each connection is shut down once its running request
  // has sent its reply: idle keep-alive connections end at once, and a request
  // that was running when the stop came still reaches its client.
  running->Server->stopAll(false);
  running->Pool.joinAll();
}

bool THttpListener::Active() const {
  std::lock_guard lock(FLock);
  return FRunning != nullptr;
}

uint16_t THttpListener::BoundPort() const {
  std::lock_guard lock(FLock);
  return FRunning ? FRunning->Port : 0;
}

}  // namespace tarvex::server

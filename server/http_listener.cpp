#include "server/http_listener.h"

#include <Poco/ErrorHandler.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/TCPServerDispatcher.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/ThreadPool.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>

#include "common/logging.h"
#include "common/text.h"
#include "server/connection_gate.h"
#include "server/http_connection.h"

namespace tarvex::server {
namespace {

// Connections waiting in the kernel for the gate to take them.
constexpr int kListenBacklog = 1024;

// TLS 1.2 with forward secrecy and authenticated encryption only, in the
// server's order; TLS 1.3 offers nothing else anyway.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";

const std::string* FindValue(const THttpHeaders& AList, std::string_view AName) {
  for (const auto& [name, value] : AList)
    if (common::SameText(name, AName)) return &value;
  return nullptr;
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

// A missing or unreadable file is named, so the operator knows which one to put in place.
void RequireReadable(const std::string& AFile, const char* AWhat) {
  std::ifstream in(AFile, std::ios::binary);
  if (!in) throw EListenerError(std::string("The TLS ") + AWhat + " " + AFile + " cannot be read");
}

Poco::Net::Context::Ptr TlsContext(const TTlsFiles& AFiles) {
  RequireReadable(AFiles.CertificateFile, "certificate file");
  RequireReadable(AFiles.PrivateKeyFile, "private key file");
  InitializeTls();
  Poco::Net::Context::Params params;
  params.certificateFile = AFiles.CertificateFile;
  params.privateKeyFile = AFiles.PrivateKeyFile;
  params.verificationMode = Poco::Net::Context::VERIFY_NONE;
  params.verificationDepth = 0;
  params.loadDefaultCAs = false;
  params.cipherList = kTls12Ciphers;
  auto context = Poco::makeAuto<Poco::Net::Context>(Poco::Net::Context::TLS_SERVER_USE, params);
  context->disableProtocols(Poco::Net::Context::PROTO_SSLV2 | Poco::Net::Context::PROTO_SSLV3 |
                            Poco::Net::Context::PROTO_TLSV1 | Poco::Net::Context::PROTO_TLSV1_1);
  context->preferServerCiphers();
  SSL_CTX_set_options(context->sslContext(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  return context;
}

Poco::Net::ServerSocket OpenSocket(const Poco::Net::SocketAddress& AAddress,
                                   const std::optional<TTlsFiles>& ATls) {
  Poco::Net::ServerSocket socket;
  if (ATls) socket = Poco::Net::SecureServerSocket(TlsContext(*ATls));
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
  explicit TRunning(const THttpListenerLimits& ALimits)
      : Limits(ALimits), Pool(1, std::max(1, ALimits.MaxThreads)) {}

  THttpListenerLimits Limits;
  // Declared first so that it is freed last, after everything that runs on it.
  Poco::ThreadPool Pool;
  std::unique_ptr<TConnectionGate> Gate;
  Poco::AutoPtr<Poco::Net::TCPServerDispatcher> Dispatcher;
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

void THttpListener::SetLimits(const THttpListenerLimits& ALimits) {
  std::lock_guard lock(FLock);
  FLimits = ALimits;
}

THttpListenerLimits THttpListener::Limits() const {
  std::lock_guard lock(FLock);
  return FLimits;
}

void THttpListener::Activate() {
  std::lock_guard lock(FLock);
  if (FRunning) return;
  InstallErrorHandler();
  auto running = std::make_unique<TRunning>(FLimits);
  try {
    Poco::Net::ServerSocket socket = OpenSocket(Poco::Net::SocketAddress(FBindAddress, FDefaultPort), FTls);
    running->Port = socket.address().port();
    const bool tls = FTls.has_value();
    TRunning* state = running.get();
    running->Gate = std::make_unique<TConnectionGate>(
        socket, tls, running->Limits, [state](const Poco::Net::StreamSocket& AConnection) {
          // The gate alone queues, so a full queue stays full until it looks again.
          if (state->Dispatcher->queuedConnections() >= state->Limits.MaxQueued) return false;
          const int refused = state->Dispatcher->refusedConnections();
          state->Dispatcher->enqueue(AConnection);
          return state->Dispatcher->refusedConnections() == refused;
        });
    auto params = Poco::makeAuto<Poco::Net::TCPServerParams>();
    params->setMaxThreads(std::max(1, running->Limits.MaxThreads));
    params->setMaxQueued(std::max(1, running->Limits.MaxQueued));
    running->Dispatcher = Poco::makeAuto<Poco::Net::TCPServerDispatcher>(
        Poco::makeShared<THttpConnectionFactory>(FHandler, *running->Gate, running->Limits, tls), running->Pool,
        params);
    running->Gate->Start();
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
  // Idle connections end at once; a request that was being handled when the
  // stop came still reaches its client, and its connection then closes.
  running->Gate->Stop();
  running->Dispatcher->stop();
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

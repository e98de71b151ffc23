#include "server/http_listener.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <system_error>
#include <thread>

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

Poco::Net::ServerSocket OpenSocket(const Poco::Net::SocketAddress& AAddress) {
  Poco::Net::ServerSocket socket;
  // No SO_REUSEPORT: a port another program (or a second copy of this one)
  // listens on must fail here instead of being shared.
  socket.bind(AAddress, true, false);
  socket.listen(kListenBacklog);
  return socket;
}

// The listener's threads: each serves one whole request at a time. They are
// started as requests come, up to the limit, and then wait for the next.
class TWorkerPool : public TNextRequestWaits {
 public:
  using TServe = std::function<void(THttpExchange&)>;

  TWorkerPool(int32_t AMaxThreads, int32_t AMaxQueued, TServe AServe)
      : FMaxThreads(std::max(1, AMaxThreads)), FMaxQueued(std::max(1, AMaxQueued)), FServe(std::move(AServe)) {}
  ~TWorkerPool() { Stop(); }

  // Takes the exchange when a thread or a queue place is free.
  bool TryQueue(std::unique_ptr<THttpExchange>& AExchange) {
    {
      std::lock_guard lock(FLock);
      if (FStopping) return false;
      const size_t startable = static_cast<size_t>(FMaxThreads) - FThreads.size();
      if (FQueue.size() >= FIdle + startable + static_cast<size_t>(FMaxQueued)) return false;
      FQueue.push_back(std::move(AExchange));
      if (FQueue.size() > FIdle && startable > 0) {
        try {
          FThreads.emplace_back(&TWorkerPool::Run, this);
          return true;
        } catch (const std::system_error& e) {
          // The system gives no more threads: those there are serve the queue.
          common::LogException(e, "HandleException");
          if (FThreads.empty()) {
            AExchange = std::move(FQueue.back());
            FQueue.pop_back();
            return false;
          }
        }
      }
    }
    // Woken once the lock is free, the thread does not wait for it again.
    FWake.notify_one();
    return true;
  }

  // At most half the threads wait for a next request, and none while a
  // request waits for a thread.
  bool Begin() override {
    std::lock_guard lock(FLock);
    if (FStopping || !FQueue.empty() || 2 * (FWaitingForNext + 1) > static_cast<size_t>(FMaxThreads)) return false;
    ++FWaitingForNext;
    return true;
  }
  void End() override {
    std::lock_guard lock(FLock);
    --FWaitingForNext;
  }

  // Drops the requests still waiting and returns when those being served have ended.
  void Stop() {
    std::deque<std::unique_ptr<THttpExchange>> dropped;
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(FLock);
      FStopping = true;
      dropped.swap(FQueue);
      threads.swap(FThreads);
    }
    FWake.notify_all();
    for (std::thread& thread : threads) thread.join();
  }

 private:
  void Run() {
    std::unique_lock lock(FLock);
    for (;;) {
      ++FIdle;
      FWake.wait(lock, [this] { return FStopping || !FQueue.empty(); });
      --FIdle;
      if (FStopping) return;
      std::unique_ptr<THttpExchange> exchange = std::move(FQueue.front());
      FQueue.pop_front();
      lock.unlock();
      FServe(*exchange);
      exchange.reset();
      lock.lock();
    }
  }

  const int32_t FMaxThreads;
  const int32_t FMaxQueued;
  TServe FServe;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::unique_ptr<THttpExchange>> FQueue;
  std::vector<std::thread> FThreads;
  size_t FIdle = 0;
  size_t FWaitingForNext = 0;
  bool FStopping = false;
};

}  // namespace

script::TMemoryBudget& RequestBodyBudget() {
  static script::TMemoryBudget budget(size_t{1} << 30);
  return budget;
}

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
  explicit TRunning(const THttpListenerLimits& ALimits) : Limits(ALimits) {}

  THttpListenerLimits Limits;
  Poco::Net::Context::Ptr Tls;
  std::unique_ptr<TConnectionGate> Gate;
  // Declared after the gate, so that it ends first: its threads hand
  // connections back to the gate.
  std::unique_ptr<TWorkerPool> Pool;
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

void THttpListener::SetBodyCheck(TBodyCheck ACheck) {
  std::lock_guard lock(FLock);
  FBodyCheck = std::move(ACheck);
}

void THttpListener::Activate() {
  std::lock_guard lock(FLock);
  if (FRunning) return;
  auto running = std::make_unique<TRunning>(FLimits);
  try {
    if (FTls) running->Tls = TlsContext(*FTls);
    Poco::Net::ServerSocket socket = OpenSocket(Poco::Net::SocketAddress(FBindAddress, FDefaultPort));
    running->Port = socket.address().port();
    TRunning* state = running.get();
    running->Pool = std::make_unique<TWorkerPool>(
        running->Limits.MaxThreads, running->Limits.MaxQueued, [this, state](THttpExchange& AExchange) {
          ServeExchange(AExchange, FHandler, state->Limits, *state->Gate, *state->Pool);
        });
    running->Gate = std::make_unique<TConnectionGate>(
        socket, running->Tls ? running->Tls->sslContext() : nullptr, running->Limits, FBodyCheck,
        [state](std::unique_ptr<THttpExchange>& AExchange) { return state->Pool->TryQueue(AExchange); });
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
  // Idle and half-received connections end at once; a request that was being
  // handled when the stop came still reaches its client, and its connection
  // then closes.
  running->Gate->Stop();
  running->Pool->Stop();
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

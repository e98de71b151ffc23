// Answers every request with a fixed JSON body of a given size, on a Poco HTTPServer
// set up like the REST listener (thread and queue limits, keep-alive on, the same
// "Connection: keep-alive" header). It stops on SIGINT or SIGTERM.
//   fixed_body_server PORT BODY_BYTES [BIND_ADDRESS]
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Kept equal to the REST listener's limits.
constexpr int kMaxThreads = 128;
constexpr int kMaxQueuedConnections = 64;
constexpr int kListenBacklog = 64;

class TFixedHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit TFixedHandler(const std::string& ABody) : FBody(ABody) {}
  void handleRequest(Poco::Net::HTTPServerRequest& ARequest, Poco::Net::HTTPServerResponse& AResponse) override {
    if (ARequest.hasContentLength() || ARequest.getChunkedTransferEncoding()) {
      Poco::NullOutputStream sink;
      Poco::StreamCopier::copyStream(ARequest.stream(), sink);
    }
    AResponse.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    AResponse.set("Connection", "keep-alive");
    AResponse.setContentType("application/json");
    AResponse.sendBuffer(FBody.data(), FBody.size());
  }

 private:
  const std::string& FBody;
};

class TFixedFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit TFixedFactory(std::string ABody) : FBody(std::move(ABody)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new TFixedHandler(FBody);
  }

 private:
  std::string FBody;
};

// A JSON array of the given length, so clients that parse the body see valid JSON.
std::string MakeBody(size_t ASize) {
  if (ASize < 2) return std::string(ASize, ' ');
  std::string body = "[";
  body.append(ASize - 2, ' ');
  body += ']';
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: fixed_body_server PORT BODY_BYTES [BIND_ADDRESS]\n";
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const long size = std::atol(argv[2]);
  const std::string bind = argc > 3 ? argv[3] : "127.0.0.1";
  if (port <= 0 || port > 65535 || size < 0) {
    std::cerr << "fixed_body_server: bad port or size\n";
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress(bind, static_cast<Poco::UInt16>(port)), kListenBacklog);
    auto params = Poco::makeAuto<Poco::Net::HTTPServerParams>();
    params->setMaxThreads(kMaxThreads);
    params->setMaxQueued(kMaxQueuedConnections);
    params->setKeepAlive(true);
    Poco::ThreadPool pool(1, kMaxThreads);
    Poco::Net::HTTPServer server(Poco::makeShared<TFixedFactory>(MakeBody(static_cast<size_t>(size))), pool, socket,
                                 params);
    server.start();
    std::cout << "fixed_body_server: " << bind << ':' << port << ", " << size << " bytes" << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stopAll(true);
    pool.joinAll();
  } catch (const Poco::Exception& e) {
    std::cerr << "fixed_body_server: " << e.displayText() << '\n';
    return 1;
  }
  return 0;
}

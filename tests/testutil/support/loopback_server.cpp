/*
 * Runs a Poco HTTP server, plain or TLS, on a free loopback port for tests. Each request gets a
 * fresh RecordingHandler from Factory, which copies the method, URI, headers and full body into a
 * SeenRequest. It passes that to a lambda that logs it in the shared record and asks the test's
 * Handler for the Reply. The record sits in a Shared block held by shared_ptr, while the lambda
 * keeps only a weak_ptr and answers 500 once that block is gone. Requests copies the log under the
 * same mutex the lambda takes.
 */
#include "support/loopback_server.h"

#include "common/text.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

namespace tarvex::testclient::testing {
namespace {

class RecordingHandler : public Poco::Net::HTTPRequestHandler {
 public:
  explicit RecordingHandler(std::function<Reply(const SeenRequest&)> handle) : handle_(std::move(handle)) {}

  void handleRequest(Poco::Net::HTTPServerRequest& request,
                     Poco::Net::HTTPServerResponse& response) override {
    SeenRequest seen;
    seen.method = request.getMethod();
    seen.uri = request.getURI();
    for (const auto& [name, value] : request) seen.headers.emplace_back(name, value);
    seen.hasContentLength = request.hasContentLength();
    if (seen.hasContentLength) seen.contentLength = request.getContentLength64();
    // The body is read to its end before the handler runs, so the handler sees the whole request.
    Poco::StreamCopier::copyToString(request.stream(), seen.body);
    Reply reply = handle_(seen);
    if (reply.closeWithoutAnswer) {
      // The connection ends before a status line is written.
      dynamic_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket().shutdown();
      return;
    }
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    for (const auto& [name, value] : reply.headers) response.add(name, value);
    // The length is set first, so the client knows where the body ends.
    response.setContentLength(static_cast<std::streamsize>(reply.body.size()));
    response.send() << reply.body;
  }

 private:
  std::function<Reply(const SeenRequest&)> handle_;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(std::function<Reply(const SeenRequest&)> handle) : handle_(std::move(handle)) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    // Each request gets its own handler, each holding a copy of the same function.
    return new RecordingHandler(handle_);
  }

 private:
  std::function<Reply(const SeenRequest&)> handle_;
};

std::string Fixture(const char* name) {
  // Fixture paths hang off the source directory given by the TARVEX_TEST_SOURCE_DIR macro.
  return std::string(TARVEX_TEST_SOURCE_DIR) + "/fixtures/" + name;
}

}  // namespace

bool SeenRequest::Has(const std::string& name) const {
  for (const auto& header : headers)
    if (common::SameText(header.first, name)) return true;
  return false;
}

std::string SeenRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (common::SameText(key, name)) return value;
  return {};
}

LoopbackServer::LoopbackServer(Handler handler, Poco::Net::Context::Ptr tls)
    : shared_(std::make_shared<Shared>()) {
  shared_->handler = std::move(handler);
  std::weak_ptr<Shared> weak = shared_;
  auto handle = [weak](const SeenRequest& seen) {
    auto shared = weak.lock();
    // Shared is already destroyed: answer 500 with the body "stopped" and record nothing.
    if (!shared) return Reply{500, "stopped", {}, false};
    {
      std::lock_guard lock(shared->mutex);
      shared->requests.push_back(seen);
    }
    // The handler is called outside the lock, so a slow handler never holds up Requests or the
    // logging on other server threads.
    return shared->handler(seen);
  };
  // Port 0 lets the system pick a free port, which is read back below once the socket is bound.
  Poco::Net::SocketAddress address("127.0.0.1", 0);
  std::unique_ptr<Poco::Net::ServerSocket> socket;
  // 64 is the listen backlog.
  if (tls)
    socket = std::make_unique<Poco::Net::SecureServerSocket>(address, 64, tls);
  else
    socket = std::make_unique<Poco::Net::ServerSocket>(address, 64);
  port_ = socket->address().port();
  auto* params = new Poco::Net::HTTPServerParams;
  // At most four requests are served at once.
  params->setMaxThreads(4);
  // The factory and params go into the server's reference-counted pointers. The server keeps its
  // own handle to the socket, so the local one may go when the constructor ends.
  server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(handle), *socket, params);
  server_->start();
}

LoopbackServer::~LoopbackServer() {
  // The true argument also aborts connections that are still open.
  server_->stopAll(true);
}

std::vector<SeenRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

Poco::Net::Context::Ptr LoopbackServer::FixtureServerContext() {
  // With no CA file and VERIFY_NONE, clients are not asked for certificates.
  return new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, Fixture("localhost_key.pem"),
                                Fixture("localhost_cert.pem"), "", Poco::Net::Context::VERIFY_NONE);
}

Poco::Net::Context::Ptr LoopbackServer::FixtureClientContext() {
  // The server certificate is the only CA file, default CAs are off through the final false, and
  // the verify depth is 9.
  return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", Fixture("localhost_cert.pem"),
                                Poco::Net::Context::VERIFY_RELAXED, 9, false);
}

}  // namespace tarvex::testclient::testing

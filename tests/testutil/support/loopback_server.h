#pragma once

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::testclient::testing {

// What the server saw of one request.
struct SeenRequest {
  std::string method;
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hasContentLength = false;
  long long contentLength = -1;

  bool Has(const std::string& name) const;
  std::string Header(const std::string& name) const;  // "" when absent
};

// What the server answers.
struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool closeWithoutAnswer = false;
};

// An HTTP (or, with a TLS context, HTTPS) server on a free loopback port that
// records every request and answers through a function of the test. Stopped,
// with its threads joined, when destroyed.
class LoopbackServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  explicit LoopbackServer(Handler handler, Poco::Net::Context::Ptr tls = nullptr);
  ~LoopbackServer();

  unsigned short Port() const { return port_; }
  std::vector<SeenRequest> Requests() const;

  // TLS context of a server presenting tests/testutil/fixtures/localhost_cert.pem.
  static Poco::Net::Context::Ptr FixtureServerContext();
  // Client context trusting only that certificate.
  static Poco::Net::Context::Ptr FixtureClientContext();

 private:
  struct Shared {
    Handler handler;
    mutable std::mutex mutex;
    std::vector<SeenRequest> requests;
  };
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Poco::Net::HTTPServer> server_;
  unsigned short port_ = 0;
};

}  // namespace tarvex::testclient::testing

#pragma once

#include "testutil/http_client.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NameValueCollection.h>

#include <memory>
#include <string>

namespace tarvex::testclient {

// IHttpClient over Poco's HTTP and HTTPS client sessions. One connection is
// kept open between requests to the same scheme, host and port, as a browser
// would; cookies the server sets are sent back on later requests to it.
class PocoHttpClient : public IHttpClient {
 public:
  // HTTPS verifies the server's certificate against the system's trusted roots.
  PocoHttpClient();
  // HTTPS with the given TLS context (its own trusted certificates, say).
  explicit PocoHttpClient(Poco::Net::Context::Ptr tlsContext);
  ~PocoHttpClient() override;

  HttpResponse Send(const HttpRequest& request) override;
  void Disconnect() noexcept override;

 private:
  struct Target {
    bool tls = false;
    std::string host;
    unsigned short port = 0;
    std::string pathAndQuery;
    bool operator==(const Target&) const = default;
  };
  static Target ParseUrl(const std::string& url);
  Poco::Net::HTTPClientSession& SessionFor(const Target& target);

  Poco::Net::Context::Ptr tlsContext_;
  std::unique_ptr<Poco::Net::HTTPClientSession> session_;
  Target sessionTarget_;
  Poco::Net::NameValueCollection cookies_;
};

}  // namespace tarvex::testclient

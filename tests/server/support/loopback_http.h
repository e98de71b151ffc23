#pragma once

#include <Poco/Net/HTTPResponse.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::server::testing {

// One answer as a real HTTP client received it.
struct HttpReply {
  int Status = 0;
  std::string Reason;
  std::string Body;
  Poco::Net::HTTPResponse Response;  // every header
};

// A client connection to a listener on the loopback address; keeps its
// connection alive between requests. With Tls it speaks TLS and accepts any
// server certificate (the tests make their own).
class LoopbackClient {
 public:
  explicit LoopbackClient(uint16_t APort, bool ATls = false);
  ~LoopbackClient();

  HttpReply Send(const std::string& AMethod, const std::string& AUri, const std::string& ABody = "",
                 const std::vector<std::pair<std::string, std::string>>& AHeaders = {});

 private:
  struct TSession;
  std::unique_ptr<TSession> FSession;
};

// One request on a new connection.
HttpReply SendOnce(uint16_t APort, const std::string& AMethod, const std::string& AUri,
                   const std::string& ABody = "", bool ATls = false);

// A self-signed certificate and its key (EC P-256, or RSA 2048 with ARsa),
// made with the openssl command line in AFolder.
struct TestCertificate {
  std::string CertificateFile;
  std::string PrivateKeyFile;
};
TestCertificate MakeTestCertificate(const std::string& AFolder, bool ARsa = false);

}  // namespace tarvex::server::testing

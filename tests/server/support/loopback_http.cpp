#include "support/loopback_http.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/StreamCopier.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace tarvex::server::testing {

struct LoopbackClient::TSession {
  std::unique_ptr<Poco::Net::HTTPClientSession> Session;
};

LoopbackClient::LoopbackClient(uint16_t APort, bool ATls) : FSession(std::make_unique<TSession>()) {
  if (ATls) {
    // SSL is set up once per process, however many TLS clients the tests build.
    static std::once_flag once;
    std::call_once(once, [] { Poco::Net::initializeSSL(); });
    // No CA location, no verification, depth 0 and no default CAs, so the tests' self-signed
    // certificates are accepted without checks.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "",
                                                             Poco::Net::Context::VERIFY_NONE, 0, false);
    FSession->Session = std::make_unique<Poco::Net::HTTPSClientSession>("127.0.0.1", APort, context);
  } else {
    FSession->Session = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", APort);
  }
  // Thirty seconds per send or receive, so a stalled server fails the request instead of hanging
  // the test.
  FSession->Session->setTimeout(Poco::Timespan(30, 0));
}

LoopbackClient::~LoopbackClient() = default;

HttpReply LoopbackClient::Send(const std::string& AMethod, const std::string& AUri, const std::string& ABody,
                               const std::vector<std::pair<std::string, std::string>>& AHeaders) {
  Poco::Net::HTTPRequest request(AMethod, AUri, Poco::Net::HTTPMessage::HTTP_1_1);
  for (const auto& [name, value] : AHeaders) request.set(name, value);
  // A GET without a body sends no Content-Length, but POST and PUT always send one, 0 when the
  // body is empty.
  if (!ABody.empty() || AMethod == "POST" || AMethod == "PUT") request.setContentLength64(ABody.size());
  FSession->Session->sendRequest(request) << ABody;
  HttpReply reply;
  std::istream& in = FSession->Session->receiveResponse(reply.Response);
  // The body is read to its end, so the next Send on this session starts at the next answer.
  Poco::StreamCopier::copyToString(in, reply.Body);
  reply.Status = reply.Response.getStatus();
  reply.Reason = reply.Response.getReason();
  return reply;
}

HttpReply SendOnce(uint16_t APort, const std::string& AMethod, const std::string& AUri,
                   const std::string& ABody, bool ATls) {
  LoopbackClient client(APort, ATls);
  return client.Send(AMethod, AUri, ABody);
}

TestCertificate MakeTestCertificate(const std::string& AFolder, bool ARsa) {
  // AFolder is joined without a separator, so it must end in one. The paths are single-quoted for
  // the shell, so they must not contain a quote.
  TestCertificate files{AFolder + "testcert.pem", AFolder + "testkey.pem"};
  const std::string key = ARsa ? "-newkey rsa:2048" : "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
  std::string command =
      "openssl req -x509 " + key + " -nodes -days 2"
      " -subj /CN=localhost -keyout '" +
      files.PrivateKeyFile + "' -out '" + files.CertificateFile + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make a test certificate");
  return files;
}

}  // namespace tarvex::server::testing

// The request model over the real HTTP client against a server of the test's own.
#include "common/message_box.h"
#include "testutil/poco_http_client.h"
#include "testutil/request_model.h"

#include "support/fakes.h"
#include "support/loopback_server.h"

#include <gtest/gtest.h>

using namespace tarvex::testclient;
using tarvex::testclient::testing::LoopbackServer;
using tarvex::testclient::testing::Reply;
using tarvex::testclient::testing::SeenRequest;

namespace {

// Answers as the REST server does for the paths the tests use.
Reply RestLikeAnswer(const SeenRequest& r) {
  // Login succeeds only with the password "secret". It then returns a token, a powered-by header
  // and a cookie, all of which the model must pick up.
  if (r.uri == "/v1/rest/auth") {
    if (r.Header("tvx-auth-password") != "secret")
      return Reply{401, "Authentication failed (bad password)", {}};
    return Reply{
        200, "", {{"tvx-auth-token", "T0K3N"}, {"X-Powered-By", "Retail Pro 8"}, {"Set-Cookie", "sid=abc"}}};
  }
  if (r.uri.rfind("/v1/rest/nosuchthing", 0) == 0) return Reply{404, "Resource not found", {}};
  // The reply's final flag makes the server drop the connection without answering.
  if (r.uri.rfind("/v1/rest/hangup", 0) == 0) return Reply{0, "", {}, true};
  if (r.method == "DELETE") return Reply{200, "gone", {}};
  return Reply{200, r.method == "GET" ? "<Customers/>" : "echo:" + r.body, {}};
}

class LoopbackTest : public ::testing::Test {
 protected:
  // UpdateCurrentURL rebuilds the model's URL from the protocol, host and port set here.
  void UseServer(unsigned short port, Protocol protocol) {
    model.protocol = protocol;
    model.host = "127.0.0.1";
    model.port = std::to_string(port);
    model.UpdateCurrentURL();
  }
  void Goto(const std::string& url) {
    model.url = url;
    model.Go();
  }

  LoopbackServer server{RestLikeAnswer};
  PocoHttpClient http;
  tarvex::common::TScriptedMessageBox messages;
  // Declared after http and messages, so it is built after them and destroyed before them.
  RequestModel model{http, messages};
};

}  // namespace

TEST_F(LoopbackTest, LoginThenEachMethod) {
  UseServer(server.Port(), Protocol::HTTP);
  model.username = "admin";
  model.password = "secret";
  model.workstation = "3";
  // Login is a POST with the credentials in headers. It carries an empty token header and a zero
  // content length.
  model.Login();

  std::vector<SeenRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Header("tvx-auth-username"), "admin");
  EXPECT_EQ(seen[0].Header("tvx-auth-password"), "secret");
  EXPECT_EQ(seen[0].Header("tvx-auth-workstation"), "3");
  EXPECT_TRUE(seen[0].Has("tvx-auth-token"));
  EXPECT_EQ(seen[0].Header("tvx-auth-token"), "");
  EXPECT_EQ(seen[0].contentLength, 0);
  EXPECT_EQ(model.authToken, "T0K3N");
  EXPECT_EQ(model.poweredBy, "Retail Pro 8");

  // GET: the chosen representation and the token.
  model.Go();
  seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].Header("Accept"), "text/xml");
  EXPECT_EQ(seen[1].Header("tvx-auth-token"), "T0K3N");
  EXPECT_EQ(seen[1].Header("Cookie"), "sid=abc");
  // The query quotes each name: quotes become %22 and spaces %20, while commas stay as they are.
  EXPECT_EQ(
      seen[1].uri,
      "/v1/rest/customer?cols=%22Active%22,%22Address3%22,%22Address2%22,%22Address1%22,%22Allow%20Post%22,"
      "%22Allow%20Phone%22,%22Allow%20Email%22,%22First%20Name%22,%22EMail%22,%22Cust%20Type%22,"
      "%22Cust%20Sid%22,%22Created%20Date%22,%22Created%20By%20Id%22,%22Last%20Name%22,%22Phone1%22,"
      "%22Title%22,%22Sbs%20No%22,%22Modified%20By%22,%22Notes%22,%22Store%20No%22,%22ZIP%22"
      "&filters=%22Last%20Name%22,lk,%22Test%22");
  EXPECT_EQ(model.response, "<Customers/>");
  EXPECT_EQ(model.httpResponseNo, "200");

  // POST and PUT: the payload, with no Content-Type.
  for (MethodPage page : {MethodPage::POST, MethodPage::PUT}) {
    model.SetCurrentPage(page);
    model.Go();
    SeenRequest last = server.Requests().back();
    EXPECT_EQ(last.method, page == MethodPage::POST ? "POST" : "PUT");
    EXPECT_EQ(last.body, model.postBody);
    EXPECT_EQ(last.contentLength, static_cast<long long>(model.postBody.size()));
    EXPECT_FALSE(last.Has("Content-Type"));
    EXPECT_EQ(model.response, "echo:" + model.postBody);
  }

  // DELETE: no body at all.
  model.SetCurrentPage(MethodPage::Delete);
  model.Go();
  SeenRequest last = server.Requests().back();
  EXPECT_EQ(last.method, "DELETE");
  EXPECT_FALSE(last.hasContentLength);
  EXPECT_EQ(last.body, "");
  EXPECT_EQ(model.response, "");
}

TEST_F(LoopbackTest, ErrorsShowTheStatusAndTheServersText) {
  UseServer(server.Port(), Protocol::HTTP);
  // A 404 turns into the exception class, the status line, a newline and then the server's text.
  Goto("http://127.0.0.1:" + model.port + "/v1/rest/nosuchthing?cols=");
  EXPECT_EQ(model.httpResponseNo, "404");
  EXPECT_EQ(model.response, "EHTTPProtocolException: HTTP/1.1 404 Not Found\nResource not found");

  // A server that hangs up without answering is passed over.
  model.response = "x";
  Goto("http://127.0.0.1:" + model.port + "/v1/rest/hangup?cols=");
  EXPECT_EQ(model.response, "");

  model.password = "wrong";
  // A failed login throws and leaves the token empty.
  EXPECT_THROW(model.Login(), EHTTPProtocolException);
  EXPECT_EQ(model.authToken, "");

  // Nothing listens on the port any more.
  unsigned short closedPort;
  {
    LoopbackServer gone{RestLikeAnswer};
    closedPort = gone.Port();
  }
  Goto("http://127.0.0.1:" + std::to_string(closedPort) + "/v1/rest/customer?cols=");
  EXPECT_EQ(model.response.rfind("ESocketError: ", 0), 0u) << model.response;
}

TEST(LoopbackTls, HttpsVerifiesTheServersCertificate) {
  // The server uses the fixture's certificate, which the fixture client context trusts.
  LoopbackServer server{RestLikeAnswer, LoopbackServer::FixtureServerContext()};
  tarvex::common::TScriptedMessageBox messages;
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/v1/rest/customer?cols=";

  // Trusted: the answer arrives.
  PocoHttpClient trusting(LoopbackServer::FixtureClientContext());
  RequestModel model{trusting, messages};
  model.url = url;
  model.Go();
  EXPECT_EQ(model.response, "<Customers/>");
  EXPECT_EQ(model.httpResponseNo, "200");

  // Against the system's roots the test certificate is refused, and the request fails.
  PocoHttpClient system;
  RequestModel strict{system, messages};
  strict.url = url;
  strict.Go();
  EXPECT_EQ(strict.response.rfind("ETLSError: ", 0), 0u) << strict.response;
  EXPECT_EQ(server.Requests().size(), 1u);
}

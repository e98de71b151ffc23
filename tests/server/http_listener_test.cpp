#include "server/http_listener.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/loopback_http.h"
#include "support/temp_folder.h"

using namespace tarvex::server;
using namespace tarvex::server::testing;

namespace {

// Keeps what the handler saw, for the test thread.
struct SeenRequests {
  std::mutex lock;
  std::vector<THttpRequestInfo> requests;
  void Add(const THttpRequestInfo& r) {
    std::lock_guard guard(lock);
    requests.push_back(r);
  }
  THttpRequestInfo Last() {
    std::lock_guard guard(lock);
    return requests.back();
  }
};

// A listener on a free loopback port.
void StartOnLoopback(THttpListener& listener) {
  listener.SetBindAddress("127.0.0.1");
  listener.SetDefaultPort(0);
  listener.Activate();
  ASSERT_TRUE(listener.Active());
  ASSERT_NE(listener.BoundPort(), 0);
}

}  // namespace

TEST(HttpListener, EveryMethodReachesTheHandlerWithItsReasonPhrase) {
  SeenRequests seen;
  THttpListener listener([&](const THttpRequestInfo& request, THttpResponseInfo& response) {
    seen.Add(request);
    response.ResponseNo = 299;
    response.ResponseText = "Handled Here";
    response.ContentText = "echo:" + request.Command + ":" + request.Body;
  });
  StartOnLoopback(listener);
  LoopbackClient client(listener.BoundPort());
  for (std::string method :
       {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "TRACE", "PROPFIND"}) {
    SCOPED_TRACE(method);
    std::string body = method == "GET" || method == "HEAD" ? "" : "body of " + method;
    HttpReply reply = client.Send(method, "/v1/rest/customer", body);
    EXPECT_EQ(reply.Status, 299);
    EXPECT_EQ(reply.Reason, "Handled Here");
    EXPECT_EQ(seen.Last().Command, method);
    EXPECT_EQ(seen.Last().Body, body);
    std::string content = "echo:" + method + ":" + body;
    // A HEAD answer declares the content without sending it.
    EXPECT_EQ(reply.Body, method == "HEAD" ? "" : content);
    EXPECT_EQ(reply.Response.getContentLength64(), static_cast<int64_t>(content.size()));
  }
  listener.Deactivate();
  EXPECT_FALSE(listener.Active());
  EXPECT_EQ(listener.BoundPort(), 0);
}

TEST(HttpListener, RequestInfoCarriesPathQueryHeadersAndPeer) {
  SeenRequests seen;
  THttpListener listener([&](const THttpRequestInfo& request, THttpResponseInfo&) { seen.Add(request); });
  StartOnLoopback(listener);
  LoopbackClient client(listener.BoundPort());
  client.Send("GET", "/v1/rest/my%20customer?cols=name,city&filters=city%3DParis&sorts=a+b&bad=%zz&flag", "",
              {{"TVX-Auth-Token", "abc"}, {"Accept", "application/json"}});
  THttpRequestInfo r = seen.Last();
  EXPECT_EQ(r.URI, "/v1/rest/my%20customer?cols=name,city&filters=city%3DParis&sorts=a+b&bad=%zz&flag");
  EXPECT_EQ(r.Document, "/v1/rest/my customer");
  EXPECT_EQ(r.QueryString, "cols=name,city&filters=city%3DParis&sorts=a+b&bad=%zz&flag");
  THttpHeaders expectedParams = {
      {"cols", "name,city"}, {"filters", "city=Paris"}, {"sorts", "a b"}, {"bad", "%zz"}, {"flag", ""}};
  EXPECT_EQ(r.Params, expectedParams);
  EXPECT_EQ(r.ParamValue("FILTERS"), "city=Paris");
  EXPECT_EQ(r.ParamValue("limit"), "");
  EXPECT_TRUE(r.HasHeader("tvx-auth-token"));
  EXPECT_EQ(r.HeaderValue("tvx-auth-token"), "abc");
  EXPECT_EQ(r.HeaderValue("ACCEPT"), "application/json");
  EXPECT_FALSE(r.HasHeader("tvx-auth-username"));
  EXPECT_EQ(r.RemoteIP, "127.0.0.1");
  EXPECT_EQ(r.Version, "HTTP/1.1");
}

TEST(HttpListener, WithoutHandlerEveryRequestGetsAnEmptyReply) {
  THttpListener listener;
  StartOnLoopback(listener);
  LoopbackClient client(listener.BoundPort());
  for (std::string method : {"GET", "POST", "DELETE", "MKCOL"}) {
    HttpReply reply = client.Send(method, "/anything", method == "POST" ? "payload" : "");
    EXPECT_EQ(reply.Status, 200) << method;
    EXPECT_EQ(reply.Body, "") << method;
    EXPECT_EQ(reply.Response.getContentLength64(), 0) << method;
  }
}

TEST(HttpListener, HandlerHeadersContentTypeAndDeclaredLength) {
  THttpListener listener([](const THttpRequestInfo& request, THttpResponseInfo& response) {
    response.SetHeader("Server", "first");
    response.SetHeader("server", "TARVEX");
    response.SetHeader("tvx-auth-token", "tok\r\nInjected: yes");
    response.ContentText = "0123456789\r\r";
    if (request.Document == "/short") response.ContentLength = 10;
    if (request.Document == "/long") response.ContentLength = 500;
    if (request.Document == "/typed") response.ContentType = "image/jpeg";
  });
  StartOnLoopback(listener);
  LoopbackClient client(listener.BoundPort());
  struct Case {
    const char* path;
    std::string body;
    std::string type;
  } cases[] = {
      {"/plain", "0123456789\r\r", "text/html"},
      {"/short", "0123456789", "text/html"},  // only the declared bytes go out
      {"/long", "0123456789\r\r", "text/html"},
      {"/typed", "0123456789\r\r", "image/jpeg"},
  };
  // One connection for all: bytes beyond a declared length would corrupt the next answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    HttpReply reply = client.Send("GET", c.path);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, c.body);
    EXPECT_EQ(reply.Response.getContentLength64(), static_cast<int64_t>(c.body.size()));
    EXPECT_EQ(reply.Response.getContentType(), c.type);
    EXPECT_EQ(reply.Response.get("Server"), "TARVEX");
    EXPECT_EQ(reply.Response.get("tvx-auth-token"), "tok  Injected: yes");
    EXPECT_FALSE(reply.Response.has("Injected"));
  }
}

TEST(HttpListener, AHandlerThatRaisesIsAnswered500AndTheListenerGoesOn) {
  THttpListener listener([](const THttpRequestInfo& request, THttpResponseInfo& response) {
    response.ContentText = "partial";
    if (request.Document == "/fail") throw std::runtime_error("secret internals");
  });
  StartOnLoopback(listener);
  HttpReply failed = SendOnce(listener.BoundPort(), "POST", "/fail", "x");
  EXPECT_EQ(failed.Status, 500);
  EXPECT_EQ(failed.Body, "");
  HttpReply next = SendOnce(listener.BoundPort(), "GET", "/ok");
  EXPECT_EQ(next.Status, 200);
  EXPECT_EQ(next.Body, "partial");
}

TEST(HttpListener, PortOutsideTheRangeIsARangeError) {
  THttpListener listener;
  listener.SetDefaultPort(21501);
  for (int64_t port : {65536LL, 70000LL, -1LL})
    EXPECT_THROW(listener.SetDefaultPort(port), ERangeError) << port;
  EXPECT_EQ(listener.DefaultPort(), 21501);
  listener.SetDefaultPort(65535);
  EXPECT_EQ(listener.DefaultPort(), 65535);
}

TEST(HttpListener, APortInUseFailsActivationAndLeavesItInactive) {
  Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
  THttpListener listener;
  listener.SetBindAddress("127.0.0.1");
  listener.SetDefaultPort(taken.address().port());
  try {
    listener.Activate();
    ADD_FAILURE() << "a taken port must not be served";
  } catch (const EListenerError& e) {
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(listener.Active());
}

TEST(HttpListener, StartsAndStopsRepeatedlyAlsoWithIdleAndBusyConnections) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  THttpListener listener([&](const THttpRequestInfo& request, THttpResponseInfo& response) {
    if (request.Document == "/slow") {
      entered.set_value();
      released.wait();
    }
    response.ContentText = "served";
  });
  listener.SetBindAddress("127.0.0.1");
  listener.SetDefaultPort(0);
  for (int round = 0; round < 3; ++round) {
    listener.Activate();
    listener.Activate();  // already active: nothing changes
    uint16_t port = listener.BoundPort();
    LoopbackClient idle(port);  // stays open in keep-alive
    EXPECT_EQ(idle.Send("GET", "/").Body, "served");
    listener.Deactivate();
    listener.Deactivate();
    EXPECT_FALSE(listener.Active());
    EXPECT_THROW(SendOnce(port, "GET", "/"), Poco::Exception);
  }

  // Deactivating waits for a request that is being served.
  listener.Activate();
  uint16_t port = listener.BoundPort();
  std::thread client([port] {
    try {
      SendOnce(port, "GET", "/slow");
    } catch (const Poco::Exception&) {
      // the connection is closed under the request
    }
  });
  entered.get_future().wait();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    listener.Deactivate();
    stopped = true;
  });
  std::this_thread::yield();
  EXPECT_FALSE(stopped);
  release.set_value();
  stopper.join();
  client.join();
  EXPECT_TRUE(stopped);
}

TEST(HttpListener, ServesTlsWithTheGivenCertificateOnAnyPort) {
  TempFolder folder;
  TestCertificate certificate = MakeTestCertificate(folder.Path());
  THttpListener listener([](const THttpRequestInfo& request, THttpResponseInfo& response) {
    response.ContentText = "secure " + request.Command;
  });
  listener.SetTls(TTlsFiles{certificate.CertificateFile, certificate.PrivateKeyFile});
  EXPECT_TRUE(listener.UsesTls());
  StartOnLoopback(listener);
  LoopbackClient client(listener.BoundPort(), true);
  EXPECT_EQ(client.Send("GET", "/").Body, "secure GET");
  EXPECT_EQ(client.Send("POST", "/", "x").Body, "secure POST");
  // A plain client gets no HTTP answer from the TLS port.
  EXPECT_THROW(SendOnce(listener.BoundPort(), "GET", "/"), Poco::Exception);
  listener.Deactivate();

  listener.SetTls(std::nullopt);
  listener.Activate();
  EXPECT_EQ(SendOnce(listener.BoundPort(), "GET", "/").Body, "secure GET");
}

TEST(HttpListener, MissingCertificateFilesFailActivation) {
  TempFolder folder;
  THttpListener listener;
  listener.SetBindAddress("127.0.0.1");
  listener.SetTls(TTlsFiles{folder.File("nocert.pem"), folder.File("nokey.pem")});
  EXPECT_THROW(listener.Activate(), EListenerError);
  EXPECT_FALSE(listener.Active());
}

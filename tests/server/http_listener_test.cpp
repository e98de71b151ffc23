/*
 * Tests THttpListener over real loopback sockets, with a handler that reads a THttpRequestInfo and
 * fills a THttpResponseInfo. Each test sets its bind address, port, limits, body check or TLS
 * files, then activates the listener on port 0 and reads back the port it got. LoopbackClient and
 * SendOnce drive it with ordinary HTTP, while RawConnection writes hand-made bytes and watches
 * whether the server closes the connection. Tests whose handler must stay inside a request use
 * promises: one tells the test thread the handler was entered, the other lets it go on.
 */
#include "server/http_listener.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/loopback_http.h"
#include "support/raw_socket.h"
#include "support/temp_folder.h"

using namespace tarvex::server;
using namespace tarvex::server::testing;

namespace {

// Keeps what the handler saw, for the test thread.
struct SeenRequests {
  // The handler runs on the listener's threads while the test thread reads, so every access goes
  // through this mutex.
  std::mutex lock;
  std::vector<THttpRequestInfo> requests;
  void Add(const THttpRequestInfo& r) {
    std::lock_guard guard(lock);
    requests.push_back(r);
  }
  // Needs at least one recorded request, because back() on an empty vector is undefined.
  THttpRequestInfo Last() {
    std::lock_guard guard(lock);
    return requests.back();
  }
};

// A listener on a free loopback port.
void StartOnLoopback(THttpListener& listener) {
  listener.SetBindAddress("127.0.0.1");
  // Port 0 lets the system pick a free port; the check below then shows that BoundPort reports the
  // real one.
  listener.SetDefaultPort(0);
  listener.Activate();
  // A fatal assertion here ends only this helper, not the calling test.
  ASSERT_TRUE(listener.Active());
  ASSERT_NE(listener.BoundPort(), 0);
}

}  // namespace

TEST(HttpListener, EveryMethodReachesTheHandlerWithItsReasonPhrase) {
  SeenRequests seen;
  THttpListener listener([&](const THttpRequestInfo& request, THttpResponseInfo& response) {
    seen.Add(request);
    // A status and reason outside the standard ones show that the handler's values go out
    // unchanged.
    response.ResponseNo = 299;
    response.ResponseText = "Handled Here";
    response.ContentText = "echo:" + request.Command + ":" + request.Body;
  });
  StartOnLoopback(listener);
  LoopbackClient client(listener.BoundPort());
  for (std::string method :
       {"GET", "POST", "PUT", "DELETE", "HEAD", "OPTIONS", "PATCH", "TRACE", "PROPFIND"}) {
    SCOPED_TRACE(method);
    // GET and HEAD go without a body; every other method carries "body of <method>", which the
    // handler echoes back.
    std::string body = method == "GET" || method == "HEAD" ? "" : "body of " + method;
    HttpReply reply = client.Send(method, "/v1/rest/customer", body);
    EXPECT_EQ(reply.Status, 299);
    EXPECT_EQ(reply.Reason, "Handled Here");
    EXPECT_EQ(seen.Last().Command, method);
    EXPECT_EQ(seen.Last().Body, body);
    std::string content = "echo:" + method + ":" + body;
    // A HEAD answer declares the content without sending it.
    EXPECT_EQ(reply.Body, method == "HEAD" ? "" : content);
    // The declared length is that of the handler's text for every method, HEAD included, even when
    // no bytes follow.
    EXPECT_EQ(reply.Response.getContentLength64(), static_cast<int64_t>(content.size()));
  }
  listener.Deactivate();
  EXPECT_FALSE(listener.Active());
  // An inactive listener reports port 0.
  EXPECT_EQ(listener.BoundPort(), 0);
}

TEST(HttpListener, RequestInfoCarriesPathQueryHeadersAndPeer) {
  SeenRequests seen;
  THttpListener listener([&](const THttpRequestInfo& request, THttpResponseInfo&) { seen.Add(request); });
  StartOnLoopback(listener);
  LoopbackClient client(listener.BoundPort());
  // The query holds a percent escape, a plus sign, a malformed escape "%zz" and a name with no "="
  // to show how each one is decoded.
  client.Send("GET", "/v1/rest/my%20customer?cols=name,city&filters=city%3DParis&sorts=a+b&bad=%zz&flag", "",
              {{"TVX-Auth-Token", "abc"}, {"Accept", "application/json"}});
  THttpRequestInfo r = seen.Last();
  // URI and QueryString stay exactly as sent, while Document is percent-decoded, so "%20" becomes
  // a space.
  EXPECT_EQ(r.URI, "/v1/rest/my%20customer?cols=name,city&filters=city%3DParis&sorts=a+b&bad=%zz&flag");
  EXPECT_EQ(r.Document, "/v1/rest/my customer");
  EXPECT_EQ(r.QueryString, "cols=name,city&filters=city%3DParis&sorts=a+b&bad=%zz&flag");
  // In Params, "%3D" becomes "=", "+" becomes a space, the malformed "%zz" is kept as it is and
  // "flag" gets an empty value.
  THttpHeaders expectedParams = {
      {"cols", "name,city"}, {"filters", "city=Paris"}, {"sorts", "a b"}, {"bad", "%zz"}, {"flag", ""}};
  EXPECT_EQ(r.Params, expectedParams);
  // Parameter and header names are looked up regardless of case, and a missing name gives "".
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
  // With no handler even an unknown method such as MKCOL gets status 200, an empty body and a
  // length of 0.
  for (std::string method : {"GET", "POST", "DELETE", "MKCOL"}) {
    HttpReply reply = client.Send(method, "/anything", method == "POST" ? "payload" : "");
    EXPECT_EQ(reply.Status, 200) << method;
    EXPECT_EQ(reply.Body, "") << method;
    EXPECT_EQ(reply.Response.getContentLength64(), 0) << method;
  }
}

TEST(HttpListener, HandlerHeadersContentTypeAndDeclaredLength) {
  THttpListener listener([](const THttpRequestInfo& request, THttpResponseInfo& response) {
    // The second SetHeader, which differs only in case, replaces the first, so the reply holds a
    // single Server field.
    response.SetHeader("Server", "first");
    response.SetHeader("server", "TARVEX");
    // Each CR and LF in a value becomes a space, so "tok\r\nInjected: yes" arrives as "tok
    // Injected: yes" with two spaces and never as a field of its own.
    response.SetHeader("tvx-auth-token", "tok\r\nInjected: yes");
    response.ContentText = "0123456789\r\r";
    // A declared length below the text's size cuts the body to that many bytes. One above it (500
    // against 12 bytes) is not used: the real 12 go out.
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
    // Unless the handler sets one, the content type is text/html.
    EXPECT_EQ(reply.Response.getContentType(), c.type);
    EXPECT_EQ(reply.Response.get("Server"), "TARVEX");
    EXPECT_EQ(reply.Response.get("tvx-auth-token"), "tok  Injected: yes");
    EXPECT_FALSE(reply.Response.has("Injected"));
  }
}

TEST(HttpListener, AHandlerThatRaisesIsAnswered500AndTheListenerGoesOn) {
  THttpListener listener([](const THttpRequestInfo& request, THttpResponseInfo& response) {
    response.ContentText = "partial";
    // The handler sets ContentText and then throws; the 500 answer carries neither that text nor
    // the exception's message.
    if (request.Document == "/fail") throw std::runtime_error("secret internals");
  });
  StartOnLoopback(listener);
  HttpReply failed = SendOnce(listener.BoundPort(), "POST", "/fail", "x");
  EXPECT_EQ(failed.Status, 500);
  EXPECT_EQ(failed.Body, "");
  // SendOnce opens a fresh connection, so the failure above did not stop the listener from taking
  // new ones.
  HttpReply next = SendOnce(listener.BoundPort(), "GET", "/ok");
  EXPECT_EQ(next.Status, 200);
  EXPECT_EQ(next.Body, "partial");
}

TEST(HttpListener, PortOutsideTheRangeIsARangeError) {
  THttpListener listener;
  listener.SetDefaultPort(21501);
  // 65536, 70000 and -1 are each refused with ERangeError, and the port set before stays in place.
  for (int64_t port : {65536LL, 70000LL, -1LL})
    EXPECT_THROW(listener.SetDefaultPort(port), ERangeError) << port;
  EXPECT_EQ(listener.DefaultPort(), 21501);
  // 65535 is the highest port accepted.
  listener.SetDefaultPort(65535);
  EXPECT_EQ(listener.DefaultPort(), 65535);
}

TEST(HttpListener, APortInUseFailsActivationAndLeavesItInactive) {
  // This Poco socket holds the port for the whole test, so the listener cannot bind it.
  Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
  THttpListener listener;
  listener.SetBindAddress("127.0.0.1");
  listener.SetDefaultPort(taken.address().port());
  try {
    listener.Activate();
    ADD_FAILURE() << "a taken port must not be served";
  } catch (const EListenerError& e) {
    // The error's message names the cause; the check looks for "in use".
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
    // A second Activate on an active listener neither throws nor rebinds.
    listener.Activate();  // already active: nothing changes
    uint16_t port = listener.BoundPort();
    // This keep-alive connection is still open when Deactivate runs, and Deactivate returns in
    // spite of it.
    LoopbackClient idle(port);  // stays open in keep-alive
    EXPECT_EQ(idle.Send("GET", "/").Body, "served");
    listener.Deactivate();
    listener.Deactivate();
    EXPECT_FALSE(listener.Active());
    // After Deactivate nothing accepts on the port, so a new connection fails with a Poco
    // exception.
    EXPECT_THROW(SendOnce(port, "GET", "/"), Poco::Exception);
  }

  // Deactivating waits for a request that is being served.
  listener.Activate();
  uint16_t port = listener.BoundPort();
  // The client runs on its own thread because its request blocks in the handler until release is
  // set.
  std::thread client([port] {
    try {
      SendOnce(port, "GET", "/slow");
    } catch (const Poco::Exception&) {
      // the connection is closed under the request
    }
  });
  // Waiting on entered makes sure the handler is inside the slow request before the stopper
  // starts.
  entered.get_future().wait();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    listener.Deactivate();
    stopped = true;
  });
  // The yield gives the stopper a chance to run; stopped still being false shows that Deactivate
  // has not returned while the handler waits.
  std::this_thread::yield();
  EXPECT_FALSE(stopped);
  // Releasing the handler lets the request finish, and only then can Deactivate return and the
  // stopper be joined.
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
  // The second argument makes the client speak TLS, which the plain SendOnce below does not.
  LoopbackClient client(listener.BoundPort(), true);
  EXPECT_EQ(client.Send("GET", "/").Body, "secure GET");
  EXPECT_EQ(client.Send("POST", "/", "x").Body, "secure POST");
  // A plain client gets no HTTP answer from the TLS port.
  EXPECT_THROW(SendOnce(listener.BoundPort(), "GET", "/"), Poco::Exception);
  listener.Deactivate();

  // TLS is turned off while the listener is inactive; after Activate the same port number is not
  // reused, but the new one answers plain HTTP with the same handler.
  listener.SetTls(std::nullopt);
  listener.Activate();
  EXPECT_EQ(SendOnce(listener.BoundPort(), "GET", "/").Body, "secure GET");
}

TEST(HttpListener, MissingCertificateFilesFailActivation) {
  TempFolder folder;
  THttpListener listener;
  listener.SetBindAddress("127.0.0.1");
  // SetTls accepts paths that do not exist; the error comes only from Activate.
  listener.SetTls(TTlsFiles{folder.File("nocert.pem"), folder.File("nokey.pem")});
  EXPECT_THROW(listener.Activate(), EListenerError);
  EXPECT_FALSE(listener.Active());
}

namespace {

// A listener on a free loopback port with the given limits; counts the requests that reach its handler.
struct LimitedListener {
  // The handler sits in a member that the listener reaches through this, so the default one can
  // count requests in handled.
  explicit LimitedListener(const THttpListenerLimits& ALimits, TCommandHandler AHandler = {},
                           TBodyCheck ABodyCheck = {}, std::optional<TTlsFiles> ATls = std::nullopt) {
    // The default handler counts the request and answers "got <body size>", for example "got
    // 1000".
    handler = AHandler ? std::move(AHandler) : [this](const THttpRequestInfo& request, THttpResponseInfo& response) {
      ++handled;
      response.ContentText = "got " + std::to_string(request.Body.size());
    };
    // listener is declared last, so it is destroyed first and stops before the handler and the
    // counter it uses go away.
    listener = std::make_unique<THttpListener>([this](const THttpRequestInfo& r, THttpResponseInfo& a) {
      handler(r, a);
    });
    // Limits, body check and TLS are all set before StartOnLoopback activates the listener.
    listener->SetLimits(ALimits);
    listener->SetBodyCheck(std::move(ABodyCheck));
    listener->SetTls(std::move(ATls));
    StartOnLoopback(*listener);
  }
  uint16_t Port() const { return listener->BoundPort(); }

  std::atomic<int> handled{0};
  TCommandHandler handler;
  std::unique_ptr<THttpListener> listener;
};

// Each field in AHeaders must end in CRLF; the added CRLF closes the head, and ABody follows as
// given, whatever length was declared.
std::string Post(const std::string& AHeaders, const std::string& ABody) {
  return "POST /x HTTP/1.1\r\nHost: t\r\n" + AHeaders + "\r\n" + ABody;
}

// Sizes are written in hex, as chunked framing needs: {600, 400} gives "258\r\n", 600 'c', CRLF,
// then "190\r\n", 400 'c', CRLF, then "0\r\n\r\n". With AFinal false the last chunk is left out,
// so the body never ends.
std::string Chunked(const std::vector<size_t>& ASizes, bool AFinal = true) {
  std::string body;
  for (size_t size : ASizes) {
    // 32 bytes hold any size_t in hex plus CRLF and the terminating NUL.
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    body += line + std::string(size, 'c') + "\r\n";
  }
  if (AFinal) body += "0\r\n\r\n";
  return body;
}

}  // namespace

TEST(HttpListener, BodiesAreCountedAgainstTheLimitAsTheyArrive) {
  THttpListenerLimits limits;
  // A body of exactly MaxBodySize bytes is accepted; one byte more is refused. For chunks it is
  // the sum that counts: 600 + 400 = 1000 passes and 600 + 401 = 1001 does not.
  limits.MaxBodySize = 1000;
  LimitedListener server(limits);
  struct Case {
    const char* Name;
    std::string Request;
    int Status;
  } cases[] = {
      {"declared at the limit", Post("Content-Length: 1000\r\n", std::string(1000, 'b')), 200},
      {"declared above it", Post("Content-Length: 1001\r\n", std::string(1001, 'b')), 413},
      {"chunks up to the limit", Post("Transfer-Encoding: chunked\r\n", Chunked({600, 400})), 200},
      {"chunks beyond it", Post("Transfer-Encoding: chunked\r\n", Chunked({600, 401})), 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = server.handled;
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Send(c.Request));
    const std::string answer = connection.ReadAnswer();
    EXPECT_EQ(StatusOf(answer), c.Status) << answer;
    // A refused body never reaches the handler, so the count rises by one only for a 200.
    EXPECT_EQ(server.handled - before, c.Status == 200 ? 1 : 0);
    if (c.Status == 200) {
      EXPECT_EQ(BodyOf(answer), "got 1000");
    }
    // A refused body ends the connection.
    if (c.Status != 200) {
      EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(5)));
    }
  }
  // An oversized body is refused from its head, without waiting for the bytes.
  RawConnection declared(server.Port());
  // Not one byte of the body is sent, yet the 413 comes at once, decided from the declared length
  // alone.
  ASSERT_TRUE(declared.Send(Post("Content-Length: 400000000\r\n", "")));
  EXPECT_EQ(StatusOf(declared.ReadAnswer()), 413);
  // A client that waits for leave to send is told to go on only when the body fits.
  RawConnection asking(server.Port());
  ASSERT_TRUE(asking.Send(Post("Content-Length: 1000\r\nExpect: 100-continue\r\n", "")));
  // The head alone, with a length within the limit, draws the interim 100 first; the final answer
  // follows once the 1000 bytes are sent.
  EXPECT_EQ(StatusOf(asking.ReadAnswer()), 100);
  ASSERT_TRUE(asking.Send(std::string(1000, 'b')));
  EXPECT_EQ(BodyOf(asking.ReadAnswer()), "got 1000");
  RawConnection tooMuch(server.Port());
  ASSERT_TRUE(tooMuch.Send(Post("Content-Length: 1001\r\nExpect: 100-continue\r\n", "")));
  // For a length over the limit the server answers 413 instead of 100, so the client never sends
  // the body.
  EXPECT_EQ(StatusOf(tooMuch.ReadAnswer()), 413);
}

TEST(HttpListener, AHandlersBoundOnABodyHoldsHoweverItIsFramedAndTheHandlerAnswersIt) {
  THttpListenerLimits limits;
  limits.MaxBodySize = 1000;
  std::atomic<int> tooLarge{0};
  LimitedListener server(
      limits,
      [&](const THttpRequestInfo& request, THttpResponseInfo& response) {
        // A body over the check's bound still reaches the handler, with BodyTooLarge set and an
        // empty Body, and here it is the handler that picks 413.
        if (request.BodyTooLarge) {
          ++tooLarge;
          response.ResponseNo = 413;
          response.ContentText = "bounded " + std::to_string(request.Body.size());
          return;
        }
        response.ContentText = "got " + std::to_string(request.Body.size());
      },
      [](const THttpRequestInfo&) { return TBodyAdmission(true, 100); });
  struct Case {
    const char* Name;
    std::string Request;
    const char* Answer;
  } cases[] = {
      {"declared at the bound", Post("Content-Length: 100\r\n", std::string(100, 'b')), "got 100"},
      {"declared above it", Post("Content-Length: 101\r\n", std::string(101, 'b')), "bounded 0"},
      {"declared above the listener's limit", Post("Content-Length: 400000000\r\n", ""), "bounded 0"},
      {"chunks up to the bound", Post("Transfer-Encoding: chunked\r\n", Chunked({60, 40})), "got 100"},
      {"chunks beyond it", Post("Transfer-Encoding: chunked\r\n", Chunked({60, 41})), "bounded 0"},
      {"chunks beyond it, the last never sent", Post("Transfer-Encoding: chunked\r\n", Chunked({60, 41}, false)),
       "bounded 0"},
  };
  int refused = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Send(c.Request));
    const std::string answer = connection.ReadAnswer();
    EXPECT_EQ(BodyOf(answer), c.Answer) << answer;
    if (std::string(c.Answer).starts_with("bounded")) {
      ++refused;
      EXPECT_EQ(StatusOf(answer), 413) << answer;
      // What is left of the body is never read as a request.
      EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(5)));
    }
  }
  // The handler saw BodyTooLarge exactly as often as a bounded answer came back.
  EXPECT_EQ(tooLarge, refused);
}

TEST(HttpListener, FramingThatCannotBeTrustedIsRefusedAndNothingIsHandled) {
  THttpListenerLimits limits;
  // The head limit is 4096 bytes and 20 fields; the 21 fields built below are one too many.
  limits.MaxHeadSize = 4096;
  limits.MaxHeaderFields = 20;
  LimitedListener server(limits);
  std::string manyFields;
  // Builds X-F0 to X-F20, 21 fields in all.
  for (int i = 0; i < 21; ++i) manyFields += "X-F" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* Name;
    std::string Request;
    bool HalfClose;
    int Status;
  } cases[] = {
      {"two lengths", Post("Content-Length: 2\r\nContent-Length: 3\r\n", "abc"), false, 400},
      {"negative length", Post("Content-Length: -3\r\n", "abc"), false, 400},
      {"length not a number", Post("Content-Length: 3x\r\n", "abc"), false, 400},
      {"length beyond any number", Post("Content-Length: 99999999999999999999\r\n", "abc"), false, 400},
      {"length and chunks", Post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", Chunked({3})), false, 400},
      {"unknown coding", Post("Transfer-Encoding: gzip\r\n", "abc"), false, 400},
      // All Transfer-Encoding fields are one list: chunks must be the only coding.
      {"chunks then another coding in a second field",
       Post("Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", Chunked({3})), false, 400},
      {"another coding then chunks in a second field",
       Post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", Chunked({3})), false, 400},
      {"chunks and another coding in one field", Post("Transfer-Encoding: chunked, gzip\r\n", Chunked({3})),
       false, 400},
      {"chunks twice", Post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", Chunked({3})), false,
       400},
      {"an empty coding", Post("Transfer-Encoding: \r\n", "abc"), false, 400},
      {"HTTP/1.1 without a host", "GET / HTTP/1.1\r\nX-A: 1\r\n\r\n", false, 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: t\r\nHost: u\r\n\r\n", false, 400},
      {"two hosts in HTTP/1.0", "GET / HTTP/1.0\r\nHost: t\r\nhost: u\r\n\r\n", false, 400},
      {"body shorter than declared", Post("Content-Length: 10\r\n", "abc"), true, 400},
      {"chunks without the last one", Post("Transfer-Encoding: chunked\r\n", Chunked({3}, false)), true, 400},
      {"chunk cut short", Post("Transfer-Encoding: chunked\r\n", "a\r\nabc"), true, 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: t\r\n\r\n", false, 505},
      {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: t\r\n\r\n", false, 505},
      {"too many header fields", "GET / HTTP/1.1\r\n" + manyFields + "\r\n", false, 400},
      {"head too long", "GET / HTTP/1.1\r\nX-Long: " + std::string(5000, 'l') + "\r\n\r\n", false, 431},
      {"folded header line", "GET / HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n", false, 400},
      {"blank before the colon", "GET / HTTP/1.1\r\nHost : t\r\n\r\n", false, 400},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n", 28), false, 400},
      {"no target", "GET HTTP/1.1\r\n\r\n", false, 400},
  };
  // Each case is answered with its error status and its connection ends; no case may reach the
  // handler.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Send(c.Request));
    // A body shorter than its framing makes the server wait for more, so half-closing the
    // connection lets it see that the input has ended.
    if (c.HalfClose) connection.ShutdownWrite();
    const std::string answer = connection.ReadAnswer();
    EXPECT_EQ(StatusOf(answer), c.Status) << answer;
    EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(5)));
  }
  EXPECT_EQ(server.handled, 0);
  // HTTP/1.0 is served.
  RawConnection old(server.Port());
  // An HTTP/1.0 request may leave out Host, unlike "HTTP/1.1 without a host" above, and it is
  // served.
  ASSERT_TRUE(old.Send("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(StatusOf(old.ReadAnswer()), 200);
  EXPECT_EQ(server.handled, 1);
}

// A kept-alive HTTP/1.0 connection stays open after a request with a length;
// after one in chunks, which a front end of HTTP/1.0 may have framed
// otherwise, it is closed once the answer is sent.
TEST(HttpListener, AnHttp10RequestInChunksIsAnsweredAndItsConnectionClosed) {
  THttpListenerLimits limits;
  LimitedListener server(limits);
  // keep-alive is asked for explicitly, since an HTTP/1.0 connection would otherwise end after one
  // answer.
  const std::string head = "POST /x HTTP/1.0\r\nHost: t\r\nConnection: keep-alive\r\n";
  struct Case {
    const char* Name;
    std::string Request;
    bool KeptOpen;
  } cases[] = {
      {"with a length", head + "Content-Length: 3\r\n\r\nabc", true},
      {"in chunks", head + "Transfer-Encoding: chunked\r\n\r\n" + Chunked({3}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Send(c.Request));
    const std::string answer = connection.ReadAnswer();
    EXPECT_EQ(StatusOf(answer), 200) << answer;
    EXPECT_EQ(BodyOf(answer), "got 3");
    if (c.KeptOpen) {
      // The same request sent again on the same connection is served, which shows the connection
      // stayed open after a request with a length.
      ASSERT_TRUE(connection.Send(c.Request));
      EXPECT_EQ(BodyOf(connection.ReadAnswer()), "got 3");
    } else {
      EXPECT_TRUE(connection.ClosedWithin(std::chrono::seconds(10)));
    }
  }
}

// A 204 or 304 ends at its head whatever the handler put in the body, so the
// next answer on the connection is not misread.
TEST(HttpListener, A204Or304IsSentWithoutABody) {
  THttpListenerLimits limits;
  LimitedListener server(limits, [](const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
    // The status comes from the path: "/204" gives substr(1) = "204", so 204.
    AResponse.ResponseNo = std::stoi(ARequest.Document.substr(1));
    AResponse.ContentText = "body";
  });
  RawConnection connection(server.Port());
  for (const char* status : {"204", "304"}) {
    SCOPED_TRACE(status);
    ASSERT_TRUE(connection.Send(std::string("GET /") + status + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    const std::string answer = connection.ReadAnswer();
    EXPECT_EQ(StatusOf(answer), std::stoi(status)) << answer;
    EXPECT_EQ(BodyOf(answer), "");
    // The answer carries no Content-Length field at all, not merely a length of 0.
    EXPECT_EQ(answer.find("Content-Length"), std::string::npos) << answer;
    // The "body" that the handler set for the 204 or 304 was never sent: otherwise those 4 bytes
    // would come before this answer and spoil its status.
    ASSERT_TRUE(connection.Send("GET /200 HTTP/1.1\r\nHost: t\r\n\r\n"));
    const std::string next = connection.ReadAnswer();
    EXPECT_EQ(StatusOf(next), 200) << next;
    EXPECT_EQ(BodyOf(next), "body");
  }
}

TEST(HttpListener, IdleAndSlowConnectionsDoNotShutOutAClient) {
  THttpListenerLimits limits;
  // Two threads and a queue of two; the 50 connections below would fill both many times over if
  // they held a place.
  limits.MaxThreads = 2;
  limits.MaxQueued = 2;
  LimitedListener server(limits);
  std::vector<std::unique_ptr<RawConnection>> others;
  // Forty connections that never send anything.
  for (int i = 0; i < 40; ++i) others.push_back(std::make_unique<RawConnection>(server.Port()));
  // Slow clients: a head begun and never ended.
  for (int i = 0; i < 10; ++i) {
    others.push_back(std::make_unique<RawConnection>(server.Port()));
    ASSERT_TRUE(others.back()->Send("POST /slow HTTP/1.1\r\nHost: t\r\nX-Line: 1\r\n"));
  }
  // Each client must be answered within 5 seconds while all the idle and half-sent connections
  // stay open.
  for (int i = 0; i < 3; ++i) {
    RawConnection client(server.Port());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(StatusOf(client.ReadAnswer(std::chrono::seconds(5))), 200);
  }
}

TEST(HttpListener, DeadlinesEndHeadsThatTakeTooLongAndIdleConnections) {
  THttpListenerLimits limits;
  // Both deadlines are 300 ms, far below the 2 seconds the test allows.
  limits.HeadTimeout = std::chrono::milliseconds(300);
  limits.IdleTimeout = std::chrono::milliseconds(300);
  LimitedListener server(limits);
  const auto start = std::chrono::steady_clock::now();

  RawConnection silent(server.Port());
  // A head trickled in a line at a time does not earn more time.
  RawConnection trickle(server.Port());
  ASSERT_TRUE(trickle.Send("GET / HTTP/1.1\r\n"));
  bool trickleEnded = false;
  for (int i = 0; i < 20 && !trickleEnded; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Stops as soon as a send fails or the server has closed; 20 lines at 100 ms would take 2
    // seconds, and the head deadline must end it sooner.
    trickleEnded = !trickle.Send("X-Line: " + std::to_string(i) + "\r\n") || trickle.ClosedWithin(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(trickleEnded);
  // A connection that never sent a byte is closed by a deadline too.
  EXPECT_TRUE(silent.ClosedWithin(std::chrono::seconds(2)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  RawConnection kept(server.Port());
  ASSERT_TRUE(kept.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(kept.ReadAnswer()), 200);
  // After its answer the kept-alive connection sits idle and is closed within 2 seconds.
  EXPECT_TRUE(kept.ClosedWithin(std::chrono::seconds(2)));
  // Neither the silent connection nor the trickled head reached the handler.
  EXPECT_EQ(server.handled, 1);
}

TEST(HttpListener, ConnectionsBeyondTheCapacityAreAnswered503) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> blocked{0};
  THttpListenerLimits limits;
  // One thread, one queue place and at most 3 open connections.
  limits.MaxThreads = 1;
  limits.MaxQueued = 1;
  limits.MaxConnections = 3;
  LimitedListener server(limits, [&](const THttpRequestInfo&, THttpResponseInfo& response) {
    ++blocked;
    released.wait();
    response.ContentText = "done";
  });
  // One request on the thread, one in the queue, then the queue is full.
  RawConnection first(server.Port());
  ASSERT_TRUE(first.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  while (blocked == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  RawConnection queued(server.Port());
  ASSERT_TRUE(queued.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  // The pause lets the second request be queued before the third arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawConnection refused(server.Port());
  ASSERT_TRUE(refused.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(refused.ReadAnswer()), 503);
  EXPECT_TRUE(refused.ClosedWithin(std::chrono::seconds(2)));
  // Closing the refused connection leaves first, queued and the idle one below as the 3 open
  // connections.
  refused.Close();

  // Three connections are open (one idle); the fourth is refused at once.
  RawConnection idle(server.Port());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  RawConnection beyond(server.Port());
  // The fourth connection sends nothing, yet it is answered 503 at once because of the connection
  // count alone.
  EXPECT_EQ(StatusOf(beyond.ReadAnswer()), 503);

  // Releasing the handler lets the first request finish, after which the queued request is served
  // too.
  release.set_value();
  EXPECT_EQ(BodyOf(first.ReadAnswer()), "done");
  EXPECT_EQ(BodyOf(queued.ReadAnswer()), "done");
}

TEST(HttpListener, AHandlerSeesWhenItsClientHasGoneAway) {
  std::promise<void> entered;
  std::promise<void> goOn;
  std::shared_future<void> wentOn = goOn.get_future().share();
  std::promise<bool> connectedAfter;
  LimitedListener server({}, [&](const THttpRequestInfo& request, THttpResponseInfo&) {
    // The handler asks once before the test closes the client and once after.
    const bool before = request.IsClientConnected();
    entered.set_value();
    wentOn.wait();
    connectedAfter.set_value(before && request.IsClientConnected());
  });
  RawConnection client(server.Port());
  ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nab"));
  entered.get_future().wait();
  client.Close();
  // The pause lets the close reach the server before the handler asks again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  goOn.set_value();
  // false shows that the handler saw the client gone; connectedAfter holds before && after.
  EXPECT_FALSE(connectedAfter.get_future().get());
}

namespace {

// The suite a TLS client agrees on with the listener, or "" when the handshake fails.
std::string NegotiatedSuite(uint16_t APort, int AVersion, const char* ACiphers) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  // Setting the same minimum and maximum pins the handshake to a single protocol version.
  SSL_CTX_set_min_proto_version(context, AVersion);
  SSL_CTX_set_max_proto_version(context, AVersion);
  // Security level 0 keeps the client from refusing weak suites itself, so any refusal comes from
  // the server.
  SSL_CTX_set_security_level(context, 0);
  // OpenSSL sets TLS 1.3 suites and older cipher lists through separate calls.
  if (AVersion == TLS1_3_VERSION)
    SSL_CTX_set_ciphersuites(context, ACiphers);
  else
    SSL_CTX_set_cipher_list(context, ACiphers);
  RawConnection connection(APort);
  std::string suite;
  SSL* ssl = SSL_new(context);
  // The raw connection keeps its descriptor; the TLS layer only borrows it.
  SSL_set_fd(ssl, connection.Descriptor());
  // SSL_connect returns 1 only when the handshake completes; on any failure suite stays "".
  if (SSL_connect(ssl) == 1) suite = SSL_get_cipher_name(ssl);
  // The SSL object is freed before connection goes out of scope, and it is connection that closes
  // the descriptor.
  SSL_free(ssl);
  SSL_CTX_free(context);
  return suite;
}

}  // namespace

TEST(HttpListener, TlsOffersOnlyForwardSecretAeadSuitesInTheServersOrder) {
  TempFolder folder;
  // RSA, so that the static-RSA suites could be agreed if they were offered.
  TestCertificate certificate = MakeTestCertificate(folder.Path(), true);
  THttpListener listener([](const THttpRequestInfo&, THttpResponseInfo&) {});
  listener.SetTls(TTlsFiles{certificate.CertificateFile, certificate.PrivateKeyFile});
  StartOnLoopback(listener);
  const uint16_t port = listener.BoundPort();
  struct Case {
    int Version;
    const char* Ciphers;
    bool Accepted;
  } cases[] = {
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true},
      {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", true},
      {TLS1_2_VERSION, "AES128-GCM-SHA256", false},          // static RSA
      {TLS1_2_VERSION, "AES256-SHA256", false},              // static RSA, CBC
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA256", false},    // CBC
      {TLS1_2_VERSION, "ECDHE-RSA-AES256-SHA", false},       // CBC
      {TLS1_2_VERSION, "DHE-RSA-AES128-GCM-SHA256", false},  // finite-field DH
      {TLS1_1_VERSION, "ECDHE-RSA-AES128-SHA", false},
      {TLS1_VERSION, "ECDHE-RSA-AES128-SHA", false},
      {TLS1_3_VERSION, "TLS_AES_128_GCM_SHA256", true},
      {TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ciphers);
    // A case counts as accepted when a suite was agreed, which NegotiatedSuite shows by returning
    // a non-empty name.
    EXPECT_EQ(!NegotiatedSuite(port, c.Version, c.Ciphers).empty(), c.Accepted) << c.Version;
  }
  // The client's order does not count: the server picks its first choice.
  EXPECT_EQ(NegotiatedSuite(port, TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384"),
            "ECDHE-RSA-AES256-GCM-SHA384");
}

namespace {

// Waits until ACondition holds, at most ATimeout; whether it does.
template <typename TCondition>
bool Eventually(TCondition ACondition, std::chrono::milliseconds ATimeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  // The condition is checked before any sleep, so one that already holds returns at once; after
  // that it is polled every 5 ms until the deadline.
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The budget of request bodies at a limit of the test's, and back after it.
struct BodyBudgetScope {
  // The budget is shared by all listeners, so its limit is saved here and restored by the
  // destructor, which runs even when an assertion ends the test early.
  explicit BodyBudgetScope(size_t ALimit) : Before(RequestBodyBudget().Limit()) { RequestBodyBudget().SetLimit(ALimit); }
  ~BodyBudgetScope() { RequestBodyBudget().SetLimit(Before); }
  size_t Before;
};

}  // namespace

TEST(HttpListener, SlowBodiesAndStalledHandshakesHoldNoThread) {
  THttpListenerLimits limits;
  // One thread and one queue place: if a half-sent body or a stalled handshake held the thread,
  // the client below would get no answer.
  limits.MaxThreads = 1;
  limits.MaxQueued = 1;
  LimitedListener plain(limits);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawConnection>(plain.Port()));
    // Each connection declares 1000 bytes and sends only 500.
    ASSERT_TRUE(slow.back()->Send(Post("Content-Length: 1000\r\n", std::string(500, 'b'))));
  }
  RawConnection client(plain.Port());
  ASSERT_TRUE(client.Send(Post("Content-Length: 3\r\n", "abc")));
  EXPECT_EQ(BodyOf(client.ReadAnswer(std::chrono::seconds(5))), "got 3");
  // A slow body that does come whole is served all the same.
  ASSERT_TRUE(slow.front()->Send(std::string(500, 'b')));
  EXPECT_EQ(BodyOf(slow.front()->ReadAnswer()), "got 1000");

  TempFolder folder;
  TestCertificate certificate = MakeTestCertificate(folder.Path());
  LimitedListener tls(limits, {}, {}, TTlsFiles{certificate.CertificateFile, certificate.PrivateKeyFile});
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(tls.Port()));
    // The first bytes of a ClientHello, and no more.
    ASSERT_TRUE(stalled.back()->Send(std::string("\x16\x03\x01\x02\x00\x01", 6)));
  }
  LoopbackClient secure(tls.Port(), true);
  EXPECT_EQ(secure.Send("POST", "/", "xyz").Body, "got 3");
}

TEST(HttpListener, ABodySlowerThanTheMinimumRateIsCut) {
  THttpListenerLimits limits;
  limits.HeadTimeout = std::chrono::seconds(1);
  // The minimum rate is 1000, against about 20 bytes a second from the trickle.
  limits.MinBodyRate = 1000;
  LimitedListener server(limits);
  // A byte every 50 ms is 20 bytes a second.
  RawConnection trickle(server.Port());
  ASSERT_TRUE(trickle.Send(Post("Content-Length: 100000\r\n", "b")));
  bool cut = false;
  const auto start = std::chrono::steady_clock::now();
  while (!cut && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Stops as soon as a send fails or the server has closed, and the loop allows 5 seconds for
    // that.
    cut = !trickle.Send("b") || trickle.ClosedWithin(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(cut);
  // A body that keeps the rate may take longer than the grace: 3000 bytes a second.
  RawConnection steady(server.Port());
  // 600 bytes at first plus 18 × 300 every 100 ms makes 6000 bytes over about 1.8 seconds, longer
  // than the 1-second HeadTimeout and still served.
  ASSERT_TRUE(steady.Send(Post("Content-Length: 6000\r\n", std::string(600, 'b'))));
  for (int i = 0; i < 18; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(steady.Send(std::string(300, 'b')));
  }
  EXPECT_EQ(BodyOf(steady.ReadAnswer()), "got 6000");
  // Only the steady body reached the handler; the cut one never did.
  EXPECT_EQ(server.handled, 1);
}

TEST(HttpListener, ConnectionsPerAddressAreBoundedBesideTheTotal) {
  THttpListenerLimits limits;
  limits.MaxConnectionsPerAddress = 3;
  LimitedListener server(limits);
  std::vector<std::unique_ptr<RawConnection>> other;
  for (int i = 0; i < 3; ++i) other.push_back(std::make_unique<RawConnection>(server.Port(), "127.0.0.2"));
  RawConnection beyond(server.Port(), "127.0.0.2");
  EXPECT_EQ(StatusOf(beyond.ReadAnswer()), 503);
  EXPECT_TRUE(beyond.ClosedWithin(std::chrono::seconds(2)));
  // Another address is served, and a connection that ends makes room for its address.
  RawConnection client(server.Port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(StatusOf(client.ReadAnswer()), 200);
  other.pop_back();
  EXPECT_TRUE(Eventually([&] {
    RawConnection again(server.Port(), "127.0.0.2");
    return again.Send("GET / HTTP/1.1\r\nHost: t\r\n\r\n") && StatusOf(again.ReadAnswer()) == 200;
  }));
}

TEST(HttpListener, BodiesTogetherStayWithinTheirMemoryBudget) {
  BodyBudgetScope budget(100000);
  LimitedListener server({});
  // A body under way holds its whole declared length.
  RawConnection first(server.Port());
  ASSERT_TRUE(first.Send(Post("Content-Length: 60000\r\n", std::string(1000, 'b'))));
  // The first body has sent only 1000 bytes, yet the budget already counts its 60000 declared
  // ones.
  ASSERT_TRUE(Eventually([] { return RequestBodyBudget().InUse() >= 60000; }));
  struct Case {
    const char* Name;
    std::string Request;
  } refused[] = {
      {"declared", Post("Content-Length: 60000\r\n", "")},
      {"chunked", Post("Transfer-Encoding: chunked\r\n", Chunked({50000}))},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Name);
    RawConnection connection(server.Port());
    ASSERT_TRUE(connection.Send(c.Request));
    EXPECT_EQ(StatusOf(connection.ReadAnswer()), 503);
  }
  // The other 59000 bytes complete the first body, 1000 + 59000 = 60000.
  ASSERT_TRUE(first.Send(std::string(59000, 'b')));
  EXPECT_EQ(BodyOf(first.ReadAnswer()), "got 60000");
  // Served bodies give their share back.
  EXPECT_TRUE(Eventually([] { return RequestBodyBudget().InUse() == 0; }));
  for (const Case& c : refused) {
    SCOPED_TRACE(c.Name);
    RawConnection connection(server.Port());
    // The declared case now sends its 60000 bytes as well, so both fit in the freed budget and are
    // served.
    ASSERT_TRUE(connection.Send(c.Request + (c.Name == std::string("declared") ? std::string(60000, 'b') : "")));
    EXPECT_EQ(StatusOf(connection.ReadAnswer()), 200);
  }
  // The handler saw the first body and the two sent after it; the refused ones never reached it.
  EXPECT_EQ(server.handled, 3);
}

TEST(HttpListener, ABodyTheHandlerWouldNotReadIsNotWaitedFor) {
  std::atomic<int> checked{0};
  LimitedListener server({}, {}, [&](const THttpRequestInfo& AHead) {
    ++checked;
    // The check gets only the head, so Body is still empty when it runs.
    EXPECT_TRUE(AHead.Body.empty());
    return AHead.Document != "/unread";
  });
  const std::string head = "Content-Length: 1000000\r\nExpect: 100-continue\r\n";
  // Refused from its head: no leave to send, no waiting, and the connection ends after the answer.
  RawConnection unread(server.Port());
  ASSERT_TRUE(unread.Send("POST /unread HTTP/1.1\r\nHost: t\r\n" + head + "\r\n"));
  const std::string answer = unread.ReadAnswer();
  // The handler is still called, with an empty body, but no interim 100 is sent and the connection
  // ends after the answer, so the unsent body is never read as a request.
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(BodyOf(answer), "got 0");
  EXPECT_TRUE(unread.ClosedWithin(std::chrono::seconds(5)));

  RawConnection read(server.Port());
  ASSERT_TRUE(read.Send("POST /read HTTP/1.1\r\nHost: t\r\n" + head + "\r\n"));
  // An admitted body gets the interim 100, and the million bytes sent after it are read whole.
  EXPECT_EQ(StatusOf(read.ReadAnswer()), 100);
  ASSERT_TRUE(read.Send(std::string(1000000, 'b')));
  EXPECT_EQ(BodyOf(read.ReadAnswer()), "got 1000000");
  // Requests without a body are not asked about.
  ASSERT_TRUE(read.Send("GET /unread HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(BodyOf(read.ReadAnswer()), "got 0");
  // Only the two requests that declared a body were checked; the GET without one was not.
  EXPECT_EQ(checked, 2);
}

TEST(HttpListener, ARequestTargetInAbsoluteFormIsServedAsItsPath) {
  SeenRequests seen;
  LimitedListener server({}, [&](const THttpRequestInfo& request, THttpResponseInfo& response) {
    seen.Add(request);
    // The handler echoes the URI so that each answer shows how its target was rewritten.
    response.ContentText = request.URI;
  });
  struct Case {
    std::string Target;
    const char* URI;
    const char* Document;
    const char* Host;
  } cases[] = {
      {"http://127.0.0.1:7401/CUSTOMER/5/index.html", "/CUSTOMER/5/index.html", "/CUSTOMER/5/index.html",
       "127.0.0.1:7401"},
      {"HTTP://Example.COM", "/", "/", "Example.COM"},
      {"https://user@h.test?x=%41", "/?x=%41", "/", "h.test"},
      {"http://h.test/a%20b?q#frag", "/a%20b?q", "/a b", "h.test"},
      {"/plain?x", "/plain?x", "/plain", "t"},
  };
  // All on one connection, sent at once: each answer follows its own request.
  std::string requests;
  // All five requests are written in one send, so the server must split them itself.
  for (const Case& c : cases) requests += "GET " + c.Target + " HTTP/1.1\r\nHost: t\r\n\r\n";
  RawConnection connection(server.Port());
  ASSERT_TRUE(connection.Send(requests));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.Target);
    EXPECT_EQ(BodyOf(connection.ReadAnswer()), c.URI);
    // The vector is read by index, so the lock is taken directly; by now the handler for request i
    // has run, since its answer has come back.
    std::lock_guard guard(seen.lock);
    ASSERT_GT(seen.requests.size(), i);
    const THttpRequestInfo& request = seen.requests[i];
    EXPECT_EQ(request.Document, c.Document);
    EXPECT_EQ(request.HeaderValue("Host"), c.Host);
  }
}

// A thread that answered a kept-alive connection may serve the connection's
// next request itself; whatever that request is, and however its bytes come,
// it is answered as the gate answers it.
TEST(HttpListener, TheRequestsThatFollowOnAConnectionAreAnsweredAsTheGateAnswersThem) {
  struct Case {
    const char* Name;
    std::vector<std::string> Parts;  // sent one after the other
    std::vector<std::pair<int, std::string>> Answers;  // status and body, in order
    bool Closes;  // the connection ends after the answers
  };
  const std::string get = "GET /next?n=1 HTTP/1.1\r\nHost: t\r\n\r\n";
  const Case cases[] = {
      {"a plain GET", {get}, {{200, "GET /next 0"}}, false},
      {"a body", {Post("Content-Length: 5\r\n", "hello")}, {{200, "POST /x 5"}}, false},
      {"a chunked body", {Post("Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n")}, {{200, "POST /x 5"}}, false},
      {"a head in two parts", {"GET /next HTTP/1.1\r\nHo", "st: t\r\n\r\n"}, {{200, "GET /next 0"}}, false},
      {"two heads at once", {get + get}, {{200, "GET /next 0"}, {200, "GET /next 0"}}, false},
      {"empty lines before the head", {"\r\n\r\n" + get}, {{200, "GET /next 0"}}, false},
      {"a broken head", {"GET /next\r\n\r\n"}, {{400, ""}}, true},
      {"a head too long", {"GET /next HTTP/1.1\r\nHost: t\r\nX: " + std::string(2000, 'x') + "\r\n\r\n"}, {{431, ""}}, true},
      {"no Host", {"GET /next HTTP/1.1\r\n\r\n"}, {{400, ""}}, true},
      {"a close", {"GET /next HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n"}, {{200, "GET /next 0"}}, true},
  };
  // Without the wait every next request goes through the gate; with a long
  // one, a request sent as the answer came is taken by the answering thread.
  for (const auto wait : {std::chrono::microseconds(0), std::chrono::microseconds(200'000)}) {
    THttpListenerLimits limits;
    limits.MaxHeadSize = 1024;
    // NextRequestWait is the only setting that differs between the two passes: 0 and 200000
    // microseconds.
    limits.NextRequestWait = wait;
    LimitedListener server(limits, [](const THttpRequestInfo& request, THttpResponseInfo& response) {
      // The answer is the method, the decoded path and the body's size: "GET /next?n=1" gives "GET
      // /next 0", since Document leaves out the query.
      response.ContentText = request.Command + " " + request.Document + " " + std::to_string(request.Body.size());
    });
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", wait " + std::to_string(wait.count()) + " us");
      RawConnection client(server.Port());
      // The first request is always the gate's; the case's follows its answer at once.
      ASSERT_TRUE(client.Send(get));
      EXPECT_EQ(BodyOf(client.ReadAnswer()), "GET /next 0");
      // The parts are sent back to back, without waiting for any answer in between; "a head in two
      // parts" splits inside the word Host.
      for (const std::string& part : c.Parts) ASSERT_TRUE(client.Send(part));
      for (const auto& [status, body] : c.Answers) {
        // Only 200 answers have their bodies compared; the error answers are checked by status
        // alone.
        const std::string answer = client.ReadAnswer();
        EXPECT_EQ(StatusOf(answer), status);
        if (status == 200) {
          EXPECT_EQ(BodyOf(answer), body);
        }
      }
      if (c.Closes) {
        // Broken heads, an overlong head, a missing Host and Connection: close each end the
        // connection once the answer is sent.
        EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(5)));
      } else {
        // The connection still serves.
        ASSERT_TRUE(client.Send(get));
        // A connection that is still open must serve one more plain GET.
        EXPECT_EQ(BodyOf(client.ReadAnswer()), "GET /next 0");
      }
    }
  }
}

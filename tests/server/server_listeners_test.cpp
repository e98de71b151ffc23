/*
 * Tests TServerListeners, which runs three HTTP listeners on real loopback sockets: script,
 * messaging and REST. Script and REST requests go to the handlers given at construction. Messaging
 * answers 200 with an empty body. A shared TScriptRequestCounter tracks script requests in flight,
 * so ShutDown waits for them and stops counting afterwards. Ports are given as {script, messaging,
 * REST}, and 0 lets the system choose, read back with BoundPort. StartUp/ShutDown or
 * ActivateListeners/DeactivateListeners bracket each run. The REST listener speaks TLS only when
 * its port equals the TLS port. A failed start is shown in a message box and then rethrown.
 */
#include "server/server_listeners.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "common/app_folders.h"
#include "common/message_box.h"
#include "support/loopback_http.h"
#include "support/raw_socket.h"
#include "support/temp_folder.h"

using namespace tarvex::server;
using namespace tarvex::server::testing;

namespace {

// AText is captured by value, so the handler keeps its own copy for as long as a listener holds
// it.
TCommandHandler Answering(std::string AText) {
  return [AText](const THttpRequestInfo&, THttpResponseInfo& response) { response.ContentText = AText; };
}

// Three listeners on free loopback ports.
struct LoopbackListeners : TServerListeners {
  // All three ports are 0, so each listener gets a free port from the system. A test then has to
  // read it back with BoundPort.
  LoopbackListeners(TCommandHandler script, TCommandHandler rest, TScriptRequestCounter& counter)
      : TServerListeners(std::move(script), std::move(rest), counter) {
    SetBindAddress("127.0.0.1");
    SetPorts({0, 0, 0});
    // Port 0 would be the TLS port otherwise; tests that want TLS say so.
    SetTlsPort(-1);
  }
};

}  // namespace

TEST(ServerListeners, StartUpServesAllThreeListenersAndShutDownStopsThem) {
  TScriptRequestCounter counter;
  LoopbackListeners listeners(Answering("script"), Answering("rest"), counter);
  listeners.StartUp();
  EXPECT_EQ(SendOnce(listeners.ScriptServer().BoundPort(), "POST", "/", "x").Body, "script");
  EXPECT_EQ(SendOnce(listeners.RESTServer().BoundPort(), "DELETE", "/v1/rest/auth").Body, "rest");
  HttpReply messaging = SendOnce(listeners.MessagingServer().BoundPort(), "POST", "/notify", "event");
  EXPECT_EQ(messaging.Status, 200);
  EXPECT_EQ(messaging.Body, "");
  EXPECT_FALSE(listeners.RESTServer().UsesTls());

  listeners.ShutDown();
  EXPECT_FALSE(listeners.ScriptServer().Active());
  EXPECT_FALSE(listeners.MessagingServer().Active());
  EXPECT_FALSE(listeners.RESTServer().Active());
  // A second ShutDown on stopped listeners leaves them stopped and throws nothing.
  listeners.ShutDown();  // again: nothing changes

  // After a new start requests are served, but no longer counted.
  listeners.StartUp();
  EXPECT_EQ(SendOnce(listeners.ScriptServer().BoundPort(), "GET", "/").Body, "script");
  // After a shut-down, CountIn hands out a guard that does not count. This holds even once the
  // listeners are started again.
  EXPECT_FALSE(counter.CountIn().Counted());
  listeners.ShutDown();
}

// ShutDown blocks while a script handler holds a CountIn guard.
TEST(ServerListeners, ShutDownDuringAScriptRequestReturnsAfterItEnds) {
  TScriptRequestCounter counter;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The guard is taken before "entered" is signalled, so the request is already counted when the
  // test checks ActiveCount. Waiting on "released" holds the request open.
  TCommandHandler script = [&](const THttpRequestInfo&, THttpResponseInfo& response) {
    auto guard = counter.CountIn();
    entered.set_value();
    released.wait();
    response.ContentText = "done";
  };
  LoopbackListeners listeners(script, Answering("rest"), counter);
  listeners.StartUp();
  uint16_t port = listeners.ScriptServer().BoundPort();
  // SendOnce blocks until an answer or an error, so the client runs on its own thread.
  std::thread client([port] {
    try {
      SendOnce(port, "POST", "/", "script");
    } catch (const Poco::Exception&) {
      // the shut-down closes the connection under the running request
    }
  });
  entered.get_future().wait();
  EXPECT_EQ(counter.ActiveCount(), 1);

  std::atomic<bool> returned{false};
  std::thread shutdown([&] {
    listeners.ShutDown();
    returned = true;
  });
  // Yielding gives the shut-down thread a chance to reach its wait before "returned" is checked.
  std::this_thread::yield();
  EXPECT_FALSE(returned);
  // Releasing lets the handler finish. Its guard then drops the count to 0, and ShutDown can
  // return.
  release.set_value();
  shutdown.join();
  client.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(counter.ActiveCount(), 0);
}

// Setting the TLS port to 0 makes it equal the REST port, so only the REST listener switches to
// TLS.
TEST(ServerListeners, RESTServerSpeaksTlsExactlyOnTheTlsPort) {
  TempFolder folder;
  TestCertificate certificate = MakeTestCertificate(folder.Path());
  TScriptRequestCounter counter;
  LoopbackListeners listeners(Answering("script"), Answering("rest"), counter);
  listeners.SetTlsFiles(TTlsFiles{certificate.CertificateFile, certificate.PrivateKeyFile});

  // Port 0 stands for 443 here: ports below 1024 need root.
  listeners.SetTlsPort(0);
  listeners.StartUp();
  EXPECT_TRUE(listeners.RESTServer().UsesTls());
  // The final true makes SendOnce connect over TLS.
  EXPECT_EQ(SendOnce(listeners.RESTServer().BoundPort(), "GET", "/v1/rest/customer", "", true).Body, "rest");
  // The other listeners stay plain.
  EXPECT_EQ(SendOnce(listeners.ScriptServer().BoundPort(), "POST", "/", "x").Body, "script");
  listeners.DeactivateListeners();

  // Once the REST port is no longer the TLS port it serves plain HTTP again.
  listeners.SetTlsPort(-1);
  // ActivateListeners reads the TLS port again. The REST port no longer matches it, so the
  // listener is plain.
  listeners.ActivateListeners();
  EXPECT_FALSE(listeners.RESTServer().UsesTls());
  EXPECT_EQ(SendOnce(listeners.RESTServer().BoundPort(), "GET", "/v1/rest/customer").Body, "rest");
  listeners.DeactivateListeners();
}

// A scripted message box captures the message that would be shown. The socket "taken" holds the
// port given to REST, so binding REST fails.
TEST(ServerListeners, AFailedStartIsShownAndRaisedAgain) {
  tarvex::common::TScriptedMessageBox box;
  tarvex::common::TMessageBoxScope scope(box);
  Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
  TScriptRequestCounter counter;
  LoopbackListeners listeners(Answering("script"), Answering("rest"), counter);
  listeners.SetPorts({0, 0, taken.address().port()});

  EXPECT_THROW(listeners.StartUp(), EListenerError);
  ASSERT_EQ(box.Messages().size(), 1u);
  // rfind with position 0 is a starts-with check on the message.
  EXPECT_EQ(box.Messages()[0].rfind("EListenerError in TfrmTarvexV8Main.ActivateListeners: ", 0), 0u)
      << box.Messages()[0];
  // The listeners started before the failure keep serving until "Shut down".
  EXPECT_TRUE(listeners.ScriptServer().Active());
  EXPECT_FALSE(listeners.RESTServer().Active());
  listeners.ShutDown();
  EXPECT_FALSE(listeners.ScriptServer().Active());
}

// Uses plain TServerListeners to see the built-in ports. 65536 is past the 16-bit port range and
// is refused, while 443 is accepted.
TEST(ServerListeners, PortsOutsideTheRangeAreRangeErrors) {
  TScriptRequestCounter counter;
  TServerListeners listeners(Answering("script"), Answering("rest"), counter);
  TListenerPorts defaults = listeners.Ports();
  EXPECT_EQ(defaults.ScriptServer, 7401);
  EXPECT_EQ(defaults.MessagingServer, 7403);
  EXPECT_THROW(listeners.SetPorts({21501, 21502, 65536}), ERangeError);
  listeners.SetPorts({21501, 21502, 443});
  EXPECT_EQ(listeners.Ports().RESTServer, 443);
}

TEST(ServerListeners, TlsFilesAreThoseOfTheProgramFolderAndEachListenerHasItsLimits) {
  TScriptRequestCounter counter;
  LoopbackListeners listeners(Answering("script"), Answering("rest"), counter);
  EXPECT_EQ(listeners.TlsFiles().CertificateFile, tarvex::common::ExeDir() + "tarvexcert.pem");
  EXPECT_EQ(listeners.TlsFiles().PrivateKeyFile, tarvex::common::ExeDir() + "tarvexkey.pem");

  // Each listener gets its own body limit.
  THttpListenerLimits script, messaging, rest;
  script.MaxBodySize = 100;
  messaging.MaxBodySize = 10;
  rest.MaxBodySize = 1000;
  listeners.SetLimits(script, messaging, rest);
  listeners.StartUp();
  // Sends a raw POST whose Content-Length matches ABytes, followed by that many bytes, and returns
  // the answer's status code.
  const auto status = [](uint16_t APort, size_t ABytes) {
    RawConnection connection(APort);
    connection.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(ABytes) + "\r\n\r\n" +
                    std::string(ABytes, 'b'));
    return StatusOf(connection.ReadAnswer());
  };
  // The limit is inclusive: exactly 10 bytes pass on messaging, and 11 get 413.
  EXPECT_EQ(status(listeners.MessagingServer().BoundPort(), 10), 200);
  EXPECT_EQ(status(listeners.MessagingServer().BoundPort(), 11), 413);
  EXPECT_EQ(status(listeners.ScriptServer().BoundPort(), 101), 413);
  EXPECT_EQ(status(listeners.RESTServer().BoundPort(), 1000), 200);
  listeners.ShutDown();
}

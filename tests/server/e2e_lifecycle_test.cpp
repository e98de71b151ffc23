// Starting and stopping the real TarvexV8 program.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "common/crypt.h"
#include "server/key_settings.h"
#include "server/script_server.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

std::string Envelope(const std::string& AText) {
  common::TCrypt crypt(KeySettings().LoginKey);
  return "0" + ScriptServerSettings().PeerMarker + crypt.EncStr(AText);
}

HttpReply RESTLogin(uint16_t APort, bool ATls) {
  LoopbackClient client(APort, ATls);
  return client.Send("POST", "/v1/rest/auth", "",
                     {{"tvx-auth-username", E2EServer::kUser},
                      {"tvx-auth-password", E2EServer::kPassword},
                      {"tvx-auth-workstation", "1"}});
}

TEST(E2ELifecycleTest, ASecondCopyEndsAtOnceAndTheFirstKeepsServing) {
  E2EServer server;
  server.Start();
  EXPECT_EQ(server.RunSecondCopy(), 0);
  EXPECT_EQ(RESTLogin(server.RESTPort(), false).Status, 200);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(E2ELifecycleTest, SigtermLetsTheRunningScriptFinishThenStopsInOrder) {
  E2EServer server;
  server.Start();
  common::TCrypt crypt(KeySettings().LoginKey);
  HttpReply login =
      SendOnce(server.ScriptPort(), "POST", "/", Envelope("AUTHENTICATE quintole/quintole:001.000.000"));
  ASSERT_EQ(login.Status, 200);
  const std::string token = crypt.DecStr(login.Body);

  // A script that keeps the request running for a while.
  const std::string script =
      Envelope("AUTHTOKEN: " + token +
               "\rSCRIPTNAME: slow\rBEGINSCRIPT\rSET I = 0\rWHILE I < 50000 DO\r"
               "SET I = INCVALUE(I)\rENDWHILE\rSET RESPONSEBODY = \"done\"\rENDSCRIPT\r");
  // The stop lets the running request send its reply before the connection closes.
  std::future<HttpReply> running =
      std::async(std::launch::async, [&] { return SendOnce(server.ScriptPort(), "POST", "/", script); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server.LogText().find("     Processing...") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(server.LogText().find("     Processing..."), std::string::npos);

  const int exitCode = server.Stop();
  const HttpReply reply = running.get();
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(reply.Status, 200);
  ASSERT_GE(reply.Body.size(), 2u);  // the enciphered body, then CR CR
  EXPECT_EQ(crypt.DecStr(reply.Body.substr(0, reply.Body.size() - 2)), "done");

  const std::string log = server.LogText();
  const size_t signal = log.find("Signal 15 received");
  const size_t complete = log.find("     Processing complete.");
  const size_t stopped = log.find("Service stopped.");
  ASSERT_NE(signal, std::string::npos);
  ASSERT_NE(complete, std::string::npos);
  ASSERT_NE(stopped, std::string::npos);
  EXPECT_LT(signal, stopped);
  EXPECT_LT(complete, stopped);
}

TEST(E2ELifecycleTest, TheRESTServerSpeaksTlsOnTheTlsPort) {
  E2EServer server;
  server.UseTlsPort();
  server.Start();
  EXPECT_EQ(RESTLogin(server.TlsPort(), true).Status, 200);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarvex::server::testing

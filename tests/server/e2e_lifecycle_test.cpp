// Starting and stopping the real TarvexV8 program.
#include <gtest/gtest.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <chrono>
#include <filesystem>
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

TEST(E2ELifecycleTest, ASecondCopyEndsAtOnceAndTheFirstKeepsServing) {
  E2EServer server;
  server.Start();
  EXPECT_EQ(server.RunSecondCopy(), 0);
  EXPECT_EQ(RESTLogin(server.RESTPort(), false).Status, 200);
  EXPECT_EQ(server.Stop(), 0);
}

// A script request on its own connection, logged in first; its token.
std::string ScriptLogin(uint16_t APort, common::TCrypt& ACrypt) {
  HttpReply login = SendOnce(APort, "POST", "/", ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"));
  EXPECT_EQ(login.Status, 200);
  return ACrypt.DecStr(login.Body);
}

// Waits until the log holds AText; false after 30 s.
bool AwaitLog(const E2EServer& AServer, const std::string& AText) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (AServer.LogText().find(AText) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(E2ELifecycleTest, SigtermLetsTheRunningScriptFinishThenStopsInOrder) {
  E2EServer server;
  // Time enough for the script to end by itself, even in a slow build.
  server.WriteIni("[LIMITS]\r\nShutdownTimeout=600\r\n");
  server.Start();
  common::TCrypt crypt(KeySettings().LoginKey);
  HttpReply login = SendOnce(server.ScriptPort(), "POST", "/",
                             ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"));
  ASSERT_EQ(login.Status, 200);
  const std::string token = crypt.DecStr(login.Body);

  // A script that keeps the request running for a while.
  const std::string script =
      ScriptEnvelope("AUTHTOKEN: " + token +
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

TEST(E2ELifecycleTest, SigtermCancelsAScriptStillRunningAfterHalfTheShutdownTimeout) {
  E2EServer server;
  server.WriteIni("[LIMITS]\r\nShutdownTimeout=2\r\n");
  server.Start();
  common::TCrypt crypt(KeySettings().LoginKey);
  const std::string token = ScriptLogin(server.ScriptPort(), crypt);
  // A loop that never ends by itself; the line after it must not run.
  const std::string script = ScriptEnvelope("AUTHTOKEN: " + token +
                                            "\rSCRIPTNAME: endless\rBEGINSCRIPT\rSET I = 0\rWHILE 1 = 1 DO\r"
                                            "SET I = INCVALUE(I)\rENDWHILE\rSET RESPONSEBODY = \"done\"\rENDSCRIPT\r");
  std::future<HttpReply> running =
      std::async(std::launch::async, [&] { return SendOnce(server.ScriptPort(), "POST", "/", script); });
  ASSERT_TRUE(AwaitLog(server, "     Processing..."));

  // Exit code 0: the program stopped in order, not because its time ran out.
  EXPECT_EQ(server.Stop(), 0);
  const HttpReply reply = running.get();
  EXPECT_EQ(reply.Status, 503);
  const std::string log = server.LogText();
  EXPECT_NE(log.find("Cancelling the requests still running after 1 s of the stop."), std::string::npos);
  EXPECT_NE(log.find("ERunCancelled"), std::string::npos);
  EXPECT_NE(log.find("Service stopped."), std::string::npos);
}

TEST(E2ELifecycleTest, TheRESTServerSpeaksTlsOnTheTlsPort) {
  E2EServer server;
  server.UseTlsPort();
  server.Start();
  EXPECT_EQ(RESTLogin(server.TlsPort(), true).Status, 200);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(E2ELifecycleTest, StartUpFailuresEndWithTheirReasonOnStandardErrorAndInTheLog) {
  namespace fs = std::filesystem;
  E2EServer server;
  const std::string config = server.ProgramDir() + "Tarvex.cfg";
  const std::string configText = ReadFileBytes(config);
  const auto expectFailure = [&](const char* ACase, const std::string& AReason) {
    SCOPED_TRACE(ACase);
    const E2EServer::ExitResult result = server.RunUntilExit();
    EXPECT_NE(result.Code, 0);
    EXPECT_NE(result.Stderr.find("TarvexV8 could not start"), std::string::npos) << result.Stderr;
    EXPECT_NE(result.Stderr.find(AReason), std::string::npos) << result.Stderr;
    EXPECT_NE(server.LogText().find(AReason), std::string::npos);
  };

  // A configuration that is there but cannot be read whole.
  WriteFileBytes(config, configText.substr(0, configText.size() / 2 + 1));
  expectFailure("cut short", config);
  WriteFileBytes(config, "");
  expectFailure("empty", config);
  WriteFileBytes(config, configText);

  server.WriteIni("", 0644, server.DataDir() + "/missing");
  expectFailure("no data folder", "does not exist");
  fs::create_directories(server.DataDir() + "/empty");
  server.WriteIni("", 0644, server.DataDir() + "/empty");
  expectFailure("no store", "holds no Retail Pro data");
  server.WriteIni("[KEYS]\r\nLoginKey=sitekey000000001\r\n", 0644);
  expectFailure("keys others may read", "chmod 600");
  server.WriteIni("[LIMITS]\r\nMaxThreads=none\r\n");
  expectFailure("a limit that is no number", "MaxThreads");
  server.WriteIni("");

  {
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", server.RESTPort()));
    expectFailure("a port in use", "in use");
  }

  server.UseTlsPort();
  fs::rename(server.ProgramDir() + "tarvexkey.pem", server.ProgramDir() + "moved.pem");
  expectFailure("no TLS key", server.ProgramDir() + "tarvexkey.pem");
  fs::rename(server.ProgramDir() + "moved.pem", server.ProgramDir() + "tarvexkey.pem");

  // A lock folder that cannot serve: the single-instance check itself fails.
  fs::remove_all(server.LockDir());
  WriteFileBytes(server.LockDir(), "a file where the folder should be");
  expectFailure("unusable lock folder", server.LockDir());
}

TEST(E2ELifecycleTest, KeysComeFromTarvexV8IniAndNeverReachTheLog) {
  E2EServer server;
  const std::string configKey = "site configuration key";
  const std::string loginKey = "siteloginkey0001";
  server.WriteConfig(server.RESTPort(), configKey);
  server.WriteIni("[KEYS]\r\nConfigurationKey=" + configKey + "\r\nLoginKey=" + loginKey +
                      "\r\nScriptKey=sitescriptkey001\r\nUserDataKey=siteuserdatakey1\r\n",
                  0600);
  // The start reads Tarvex.cfg with the site's key (a key that failed would end it).
  server.Start();
  common::TCrypt site(loginKey);
  HttpReply login = SendOnce(
      server.ScriptPort(), "POST", "/",
      "0" + ScriptServerSettings().PeerMarker + site.EncStr("AUTHENTICATE quintole/quintole:001.000.000"));
  EXPECT_EQ(login.Status, 200);
  EXPECT_EQ(site.DecStr(login.Body).size(), 32u);
  // The built-in key no longer opens an envelope.
  EXPECT_NE(
      SendOnce(server.ScriptPort(), "POST", "/", ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"))
          .Status,
      200);
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.LogText();
  EXPECT_NE(log.find("LoginKey (set)"), std::string::npos);
  for (const std::string& secret :
       {configKey, loginKey, std::string("sitescriptkey001"), std::string("siteuserdatakey1")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace tarvex::server::testing

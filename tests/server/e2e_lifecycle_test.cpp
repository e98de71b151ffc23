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
  HttpReply login =
      SendOnce(APort, "POST", "/", ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"));
  EXPECT_EQ(login.Status, 200);
  return ACrypt.DecStr(login.Body);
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
  ASSERT_TRUE(server.AwaitLog("     Processing..."));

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
  // Half of it for the script, the other half, ample, for the rest of the stop.
  server.WriteIni("[LIMITS]\r\nShutdownTimeout=6\r\n");
  server.Start();
  common::TCrypt crypt(KeySettings().LoginKey);
  const std::string token = ScriptLogin(server.ScriptPort(), crypt);
  // A loop that never ends by itself; the line after it must not run.
  const std::string script =
      ScriptEnvelope("AUTHTOKEN: " + token +
                     "\rSCRIPTNAME: endless\rBEGINSCRIPT\rSET I = 0\rWHILE 1 = 1 DO\r"
                     "SET I = INCVALUE(I)\rENDWHILE\rSET RESPONSEBODY = \"done\"\rENDSCRIPT\r");
  std::future<HttpReply> running =
      std::async(std::launch::async, [&] { return SendOnce(server.ScriptPort(), "POST", "/", script); });
  ASSERT_TRUE(server.AwaitLog("     Processing..."));

  // Exit code 0: the program stopped in order, not because its time ran out.
  EXPECT_EQ(server.Stop(), 0);
  const HttpReply reply = running.get();
  EXPECT_EQ(reply.Status, 503);
  const std::string log = server.LogText();
  EXPECT_NE(log.find("     ShutdownTimeout........6 seconds"), std::string::npos);
  EXPECT_NE(log.find("Cancelling the requests still running after 3 s of the stop."), std::string::npos);
  EXPECT_NE(log.find("ERunCancelled"), std::string::npos);
  EXPECT_NE(log.find("Service stopped."), std::string::npos);
}

// A logged-in REST client of the program that asks for XML.
class TRESTClient {
 public:
  explicit TRESTClient(uint16_t APort) : FClient(APort) {
    HttpReply login = FClient.Send("POST", "/v1/rest/auth", "",
                                   {{"tvx-auth-username", E2EServer::kUser},
                                    {"tvx-auth-password", E2EServer::kPassword},
                                    {"tvx-auth-workstation", "1"}});
    EXPECT_EQ(login.Status, 200);
    FToken = login.Response.get("tvx-auth-token", "");
  }
  HttpReply Send(const std::string& AMethod, const std::string& AUri, const std::string& ABody = "") {
    return FClient.Send(AMethod, AUri, ABody, {{"tvx-auth-token", FToken}, {"Accept", "application/xml"}});
  }

 private:
  LoopbackClient FClient;
  std::string FToken;
};

size_t Count(const std::string& AText, const std::string& AWhat) {
  size_t count = 0;
  for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + 1)) ++count;
  return count;
}

// One POST of 3000 items to a new held invoice, and SIGTERM while its records
// are being added: how the stop went, and what the held invoice kept.
struct TStopDuringPost {
  int ExitCode = -1;
  HttpReply Reply;
  std::string Log;
  size_t ItemsKept = 0;
};

TStopDuringPost StopDuringAPostOf3000Items() {
  TStopDuringPost result;
  E2EServer server;
  server.WriteIni("[LIMITS]\r\nShutdownTimeout=10\r\n");
  server.Start();
  std::string sid;
  {
    TRESTClient client(server.RESTPort());
    HttpReply created = client.Send("POST", "/v1/rest/invoice",
                                    "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>");
    EXPECT_EQ(created.Status, 200) << created.Body;
    const size_t open = created.Body.find("'Invoice SID'>");
    if (open == std::string::npos) return result;
    sid = created.Body.substr(open + 14, created.Body.find('<', open) - open - 14);
  }
  const std::string filters = "filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ," + sid;
  std::string items = "<InvoiceItems>";
  for (int i = 0; i < 3000; ++i)
    items += "<InvoiceItem><ATT id=\"Lookup ALU\">ALU-000" + std::to_string(1 + i % 9) +
             "</ATT><ATT id=\"Qty\">1</ATT></InvoiceItem>";
  items += "</InvoiceItems>";

  TRESTClient poster(server.RESTPort());
  std::future<HttpReply> posted = std::async(
      std::launch::async, [&] { return poster.Send("POST", "/v1/rest/invoiceitem?" + filters, items); });
  // The stop comes while the records are being added.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Count(server.LogText(), "TInvoiceItemsRESTBO.CreateRow") < 20 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(Count(server.LogText(), "TInvoiceItemsRESTBO.CreateRow"), 20u);
  result.ExitCode = server.Stop();
  result.Reply = posted.get();
  result.Log = server.LogText();

  // Started again, the server shows what the held invoice kept.
  server.Start();
  TRESTClient reader(server.RESTPort());
  HttpReply lines = reader.Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos&" + filters);
  EXPECT_EQ(lines.Status, 200) << lines.Body.substr(0, 300);
  result.ItemsKept = Count(lines.Body, "id=\"Item_Pos\"");
  EXPECT_EQ(server.Stop(), 0);
  return result;
}

TEST(E2ELifecycleTest, SigtermDuringAPostOf3000InvoiceItemsStopsInTimeByCancellingIt) {
  const TStopDuringPost stop = StopDuringAPostOf3000Items();
  // Exit code 0: the stop ended in order within its time.
  EXPECT_EQ(stop.ExitCode, 0);
  EXPECT_EQ(stop.Reply.Status, 503) << stop.Reply.Body.substr(0, 300);
  EXPECT_EQ(stop.Reply.Body, "The server is shutting down: the request was cancelled");
  EXPECT_NE(stop.Log.find("Cancelling the requests still running after 5 s of the stop."), std::string::npos);
  EXPECT_LT(stop.ItemsKept, 3000u);
}

// The held invoice is written once, when the request ends well: a cancelled
// request leaves none of the items it added before the stop.
TEST(E2ELifecycleTest, SigtermDuringAPostOf3000InvoiceItemsLeavesTheHeldInvoiceWholeOrUntouched) {
  const TStopDuringPost stop = StopDuringAPostOf3000Items();
  EXPECT_EQ(stop.ExitCode, 0);
  EXPECT_TRUE(stop.ItemsKept == 0 || stop.ItemsKept == 3000)
      << stop.ItemsKept << " of the 3000 items were kept";
}

TEST(E2ELifecycleTest, LogEntriesLostWhileTheLogCannotBeWrittenAreCountedAndSaid) {
  namespace fs = std::filesystem;
  E2EServer server;
  // A small queue, so that the entries that wait for the disk soon overflow it.
  server.WriteIni("[LIMITS]\r\nLogQueueLimit=65536\r\n");
  server.Start();
  // The day's log file becomes a full disk.
  const fs::path logs = server.ProgramDir() + "logs";
  fs::path file;
  for (const auto& entry : fs::directory_iterator(logs)) file = entry.path();
  ASSERT_FALSE(file.empty());
  const std::string before = ReadFileBytes(file.string());
  fs::remove(file);
  fs::create_symlink("/dev/full", file);

  // Every request logs: enough of them overflow what waits.
  for (int i = 0; i < 200; ++i) RESTLogin(server.RESTPort(), false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server.StderrText().find("Tarvex log: the log file cannot be written since ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(server.StderrText().find("Tarvex log: the log file cannot be written since "), std::string::npos)
      << server.StderrText();

  // The disk has room again.
  fs::remove(file);
  WriteFileBytes(file.string(), before);
  RESTLogin(server.RESTPort(), false);
  EXPECT_EQ(server.Stop(), 0);
  const std::string log = server.LogText();
  const size_t report = log.find(" log entries were lost between ");
  ASSERT_NE(report, std::string::npos);
  EXPECT_NE(log.find("while the log could not be written", report), std::string::npos);
  EXPECT_NE(server.StderrText().find("Tarvex log: the log file can be written again since "),
            std::string::npos)
      << server.StderrText();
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
  // Settings that cannot be read end with 78, on which the unit does not start again.
  const auto expectFailure = [&](const char* ACase, const std::string& AReason, int ACode = 78) {
    SCOPED_TRACE(ACase);
    const E2EServer::ExitResult result = server.RunUntilExit();
    EXPECT_EQ(result.Code, ACode);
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
  expectFailure("no data folder", "does not exist", 1);
  fs::create_directories(server.DataDir() + "/empty");
  server.WriteIni("", 0644, server.DataDir() + "/empty");
  expectFailure("no store", "holds no Retail Pro data", 1);
  server.WriteIni("[KEYS]\r\nLoginKey=sitekey000000001\r\n", 0644);
  expectFailure("keys others may read", "chmod 600");
  server.WriteIni("[LIMITS]\r\nMaxThreads=none\r\n");
  expectFailure("a limit that is no number", "MaxThreads");
  server.WriteIni("");

  {
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", server.RESTPort()));
    expectFailure("a port in use", "in use", 1);
  }

  server.UseTlsPort();
  fs::rename(server.ProgramDir() + "tarvexkey.pem", server.ProgramDir() + "moved.pem");
  expectFailure("no TLS key", server.ProgramDir() + "tarvexkey.pem", 1);
  fs::rename(server.ProgramDir() + "moved.pem", server.ProgramDir() + "tarvexkey.pem");

  // A lock folder that cannot serve: the single-instance check itself fails.
  fs::remove_all(server.LockDir());
  WriteFileBytes(server.LockDir(), "a file where the folder should be");
  expectFailure("unusable lock folder", server.LockDir(), 1);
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

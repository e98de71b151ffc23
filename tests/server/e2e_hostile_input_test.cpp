// The real TarvexV8 program against input a hostile peer or a careless client
// sends: bodies declared and trickled, long user names, envelopes that are
// large or broken, MAC lists left out, answers nobody reads, clients that go.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/crypt.h"
#include "server/key_settings.h"
#include "server/script_server.h"
#include "server/tarvex_config.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/raw_socket.h"

namespace tarvex::server::testing {
namespace {

using std::chrono::seconds;

constexpr const char* kCustomerBody = "<Customers><Customer><ATT id=\"Last Name\">Budget</ATT></Customer></Customers>";

std::string RESTToken(uint16_t APort) {
  const HttpReply login = RESTLogin(APort);
  EXPECT_EQ(login.Status, 200) << login.Body;
  return login.Response.get("tvx-auth-token", "");
}

HttpReply PostCustomer(uint16_t APort, const std::string& AToken) {
  LoopbackClient client(APort);
  return client.Send("POST", "/v1/rest/customer", kCustomerBody,
                     {{"tvx-auth-token", AToken}, {"Accept", "application/xml"}});
}

std::string ScriptPost(size_t ADeclared) {
  return "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(ADeclared) + "\r\n\r\n";
}

// Waits until one of the connections has an answer (or all of ADeadline has
// passed); its index, or -1.
int FirstAnswered(const std::vector<std::unique_ptr<RawConnection>>& AConnections, std::chrono::seconds ADeadline) {
  std::vector<pollfd> probes;
  for (const auto& connection : AConnections) probes.push_back({connection->Descriptor(), POLLIN, 0});
  if (::poll(probes.data(), probes.size(), static_cast<int>(ADeadline.count() * 1000)) <= 0) return -1;
  for (size_t i = 0; i < probes.size(); ++i)
    if (probes[i].revents != 0) return static_cast<int>(i);
  return -1;
}

TEST(E2EHostileInputTest, BodiesAreChargedAsTheyArriveWithAShareForEachListenerAndAddress) {
  E2EServer server;
  // Nothing is cut for its time while the test runs.
  server.WriteIni("[LIMITS]\r\nBodyMemoryBudget=67108864\r\nListenerBodyMemory=33554432\r\n"
                  "AddressBodyMemory=8388608\r\nHeadTimeout=300\r\nBodyTimeout=300\r\n");
  server.Start();
  const uint16_t rest = server.RESTPort();
  const uint16_t script = server.ScriptPort();
  const std::string token = RESTToken(rest);

  {
    // Bodies declared large and sent a byte at a time cost what has come, not what they declare.
    std::vector<std::unique_ptr<RawConnection>> declared;
    for (int i = 0; i < 40; ++i) {
      declared.push_back(std::make_unique<RawConnection>(script, "127.0.0.2"));
      ASSERT_TRUE(declared.back()->Send(ScriptPost(33554432) + "1"));
    }
    const HttpReply posted = PostCustomer(rest, token);
    EXPECT_EQ(posted.Status, 200) << posted.Body;
    EXPECT_FALSE(declared.front()->ClosedWithin(std::chrono::milliseconds(10)));
    EXPECT_FALSE(declared.back()->ClosedWithin(std::chrono::milliseconds(10)));
  }
  {
    // One address holds no more than its share; another is still served.
    RawConnection greedy(script, "127.0.0.3");
    greedy.Send(ScriptPost(33554432) + std::string((8 << 20) + (256 << 10), 'x'));
    const std::string answer = greedy.ReadAnswer(seconds(60));
    EXPECT_EQ(StatusOf(answer), 503) << answer;
    EXPECT_NE(BodyOf(answer).find("the requests from this address hold all the memory"), std::string::npos)
        << answer;
    const HttpReply served = SendOnce(script, "POST", "/", "2");
    EXPECT_EQ(served.Status, 400);
    EXPECT_EQ(served.Body, "Not authenticated");
  }
  {
    // One port's bodies hold no more than its share: the REST port is served all the same.
    std::vector<std::unique_ptr<RawConnection>> filling;
    for (int i = 0; i < 5; ++i) {
      const std::string source = "127.0.1." + std::to_string(i + 1);
      filling.push_back(std::make_unique<RawConnection>(script, source.c_str()));
      // Past 4 MiB a body holds 8 MiB: five of them cannot all fit.
      filling.back()->Send(ScriptPost(33554432) + std::string((4 << 20) + (512 << 10), 'x'));
    }
    const int refused = FirstAnswered(filling, seconds(60));
    ASSERT_GE(refused, 0);
    const std::string answer = filling[static_cast<size_t>(refused)]->ReadAnswer(seconds(30));
    EXPECT_EQ(StatusOf(answer), 503) << answer;
    EXPECT_NE(BodyOf(answer).find("the requests to this port hold all the memory"), std::string::npos) << answer;
    const HttpReply posted = PostCustomer(rest, token);
    EXPECT_EQ(posted.Status, 200) << posted.Body;
  }
  const std::string log = server.LogText();
  for (const char* setting : {"     ListenerBodyMemory", "     AddressBodyMemory"})
    EXPECT_NE(log.find(setting), std::string::npos) << setting;
  EXPECT_EQ(server.Stop(), 0);
}

// A small quarantine lets the sanitizer's figures show what the program holds.
void SmallQuarantine(E2EServer& AServer) {
  const char* options = std::getenv("ASAN_OPTIONS");
  AServer.SetEnvironment({{"ASAN_OPTIONS", std::string(options ? options : "") + ":quarantine_size_mb=8"}});
}

constexpr int64_t kMiB = 1024;  // in KiB

std::string LoginRequest(const std::string& AUser) {
  return "POST /v1/rest/auth HTTP/1.1\r\nHost: t\r\ntvx-auth-username: " + AUser +
         "\r\ntvx-auth-password: wrong\r\ntvx-auth-workstation: 1\r\nContent-Length: 0\r\n\r\n";
}

TEST(E2EHostileInputTest, TheLoginBrakeKeepsAndLogsLongUserNamesCut) {
  E2EServer server;
  SmallQuarantine(server);
  server.WriteIni("[LIMITS]\r\nLoginBlockTime=600\r\nLoginAddressFailureLimit=25\r\n");
  server.Start();
  const pid_t pid = server.Pid();
  const int64_t baseline = ProcessKiB(pid, "VmRSS");
  // 25 names of 60,000 characters from each of 30 addresses: each address is
  // braked after its 25th, so the brake holds 750 of them.
  for (int address = 1; address <= 30; ++address) {
    const std::string source = "127.0.2." + std::to_string(address);
    RawConnection connection(server.RESTPort(), source.c_str());
    for (int i = 0; i < 25; ++i) {
      std::string name = std::to_string(address * 100 + i);
      name += std::string(60000 - name.size(), 'n');
      ASSERT_TRUE(connection.Send(LoginRequest(name)));
      ASSERT_EQ(StatusOf(connection.ReadAnswer(seconds(30))), 401);
    }
  }
  EXPECT_LT(ProcessKiB(pid, "VmRSS") - baseline, 24 * kMiB);
  EXPECT_TRUE(server.AwaitLog("blocked for 600 s after 25 failed log-ins of any user names (the last: \"3024" +
                              std::string(60, 'n') + "... (60000 characters)\")"));
  EXPECT_EQ(server.LogText().find(std::string(1000, 'n')), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

// A mode "1" envelope of the given fields as sent (their cipher texts or anything else).
std::string ModeOne(const std::vector<std::string>& AFields) {
  std::string body = "1" + ScriptServerSettings().PeerMarker;
  for (const std::string& field : AFields) {
    char length[9];
    std::snprintf(length, sizeof length, "%08X", static_cast<unsigned>(field.size()));
    body += length + field;
  }
  return body;
}

TEST(E2EHostileInputTest, AnEnvelopeIsReadAsFarAsItsTokenBeforeTheRestAndABrokenOneIsRefusedSayingWhy) {
  E2EServer server;
  SmallQuarantine(server);
  server.Start();
  const uint16_t script = server.ScriptPort();
  const std::string marker = ScriptServerSettings().PeerMarker;
  common::TCrypt envelopeCipher(KeySettings().LoginKey);
  struct Case {
    const char* Name;
    std::string Body;
    const char* Reason;
  } cases[] = {
      {"a field length beyond the envelope", ModeOne({envelopeCipher.EncStr("AUTHTOKEN: X")}) + "FFFFFFFF00",
       "The length of the script field (4294967295) passes the end of the script envelope"},
      {"a truncated length", "1" + marker + "0000", "Truncated field length in script envelope (the header field)"},
      {"a length that is no number", "1" + marker + "0000G000", "Invalid field length in script envelope"},
      {"odd-length hexadecimal", "0" + marker + "ABC", "has an odd number of hexadecimal digits"},
      {"a partial block", "0" + marker + envelopeCipher.EncStr("AUTHTOKEN: X") + "00112233",
       "does not end on a whole cipher block"},
      {"a character that is no digit", "0" + marker + std::string(15, '0') + "Z",
       "holds a character that is no hexadecimal digit (at position 15)"},
      {"a first line without an end", "0" + marker + envelopeCipher.EncStr("AUTHTOKEN: " + std::string(70000, 'A')),
       "The request's first line is longer than 65536 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const HttpReply reply = SendOnce(script, "POST", "/", c.Body);
    EXPECT_EQ(reply.Status, 400);
    EXPECT_EQ(reply.Body.rfind("Invalid request: ", 0), 0u) << reply.Body;
    EXPECT_NE(reply.Body.find(c.Reason), std::string::npos) << reply.Body;
  }

  // A large envelope with an unknown token is refused without deciphering
  // its script: what it costs is its body, not the body's text again.
  std::string script24;
  while (script24.size() < (12 << 20)) script24 += "SET A = \"" + std::string(100, 'a') + "\"\r";
  const std::string large = ScriptEnvelope("AUTHTOKEN: " + std::string(32, '0') + "\r" + script24);
  const pid_t pid = server.Pid();
  const int64_t baseline = ProcessKiB(pid, "VmRSS");
  ResetPeak(pid);
  const HttpReply refused = SendOnce(script, "POST", "/", large);
  EXPECT_EQ(refused.Status, 400);
  EXPECT_EQ(refused.Body, "Invalid auth token");
  // The body arrives in a buffer that doubles: while it moves it is there
  // twice over, and nothing more than that may be added to it.
  EXPECT_LT(ProcessKiB(pid, "VmHWM") - baseline, 2 * static_cast<int64_t>(large.size() / 1024) + 8 * kMiB);
  // A good envelope is read as before.
  const HttpReply login = SendOnce(script, "POST", "/", ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"));
  EXPECT_EQ(login.Status, 200);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(E2EHostileInputTest, AUserWithAMacListLogsInFromAListedMacOnly) {
  E2EServer server;
  const std::string mac = "00-11-22-33-44-55";
  server.WriteConfig([&](TTarvexConfig& AConfig) {
    TTarvexUser user;
    user.Username = E2EServer::kUser;
    user.Active = true;
    user.EncryptedMacAddresses = {common::TCrypt("11grain sheets11").EncStr(mac)};
    AConfig.UserList.Add(E2EServer::kUser, user);
  });
  const auto scriptLogin = [&](const std::string& ALine) {
    return SendOnce(server.ScriptPort(), "POST", "/", ScriptEnvelope("AUTHENTICATE " + ALine + ":001.000.000"));
  };
  server.Start();
  for (const std::string line : {"quintole/quintole|1", "quintole/quintole", "quintole/quintole/|1",
                                 "quintole/quintole/00-11-22-33-44-56|1"}) {
    const HttpReply reply = scriptLogin(line);
    EXPECT_EQ(reply.Status, 401) << line;
    // The answer of a wrong password: the right one is not told; the log tells why.
    EXPECT_EQ(reply.Body, "Authentication failed (bad password)") << line;
  }
  EXPECT_TRUE(server.AwaitLog("Log-in of user \"quintole\" from 127.0.0.1 refused: bad MAC out of 1"));
  EXPECT_EQ(scriptLogin("quintole/quintole/" + mac + "|1").Status, 200);
  // REST sends no MAC address: refused unless the site allows it.
  const HttpReply rest = RESTLogin(server.RESTPort());
  EXPECT_EQ(rest.Status, 401);
  EXPECT_EQ(rest.Body, "Authentication failed (bad password)");
  EXPECT_EQ(server.Stop(), 0);

  server.WriteIni("[LIMITS]\r\nRESTLoginsOfMACUsers=1\r\n");
  server.Start();
  EXPECT_EQ(RESTLogin(server.RESTPort()).Status, 200);
  EXPECT_EQ(scriptLogin("quintole/quintole|1").Status, 401);
  EXPECT_NE(server.LogText().find("     RESTLoginsOfMACUsers"), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(E2EHostileInputTest, ARequestWhoseClientHasGoneIsCancelledAndStoresNothing) {
  E2EServer server;
  server.UseMetrics();
  server.Start();
  const uint16_t rest = server.RESTPort();
  const std::string token = RESTToken(rest);
  std::string body = "<Customers>";
  for (int i = 0; i < 2000; ++i) body += "<Customer><ATT id=\"Last Name\">GoneClient</ATT></Customer>";
  body += "</Customers>";
  {
    // The whole request, then the client leaves before its answer.
    RawConnection leaving(rest);
    ASSERT_TRUE(leaving.Send("POST /v1/rest/customer HTTP/1.1\r\nHost: t\r\nAccept: application/xml\r\n"
                             "tvx-auth-token: " + token + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body));
  }
  // Wait until the server has ended it: cancelled, as a stop would.
  const std::string cancelled =
      "tarvex_http_requests_total{listener=\"rest\",resource=\"customer\",method=\"POST\",status=\"503\"} 1";
  const auto deadline = std::chrono::steady_clock::now() + seconds(120);
  std::string metrics;
  while (metrics.find(cancelled) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    metrics = SendOnce(server.MetricsPort(), "GET", "/metrics").Body;
  }
  EXPECT_NE(metrics.find(cancelled), std::string::npos);
  LoopbackClient client(rest);
  const HttpReply stored = client.Send("GET", "/v1/rest/customer?cols=Last%20Name&filters=Last%20Name,EQ,GoneClient",
                                       "", {{"tvx-auth-token", token}, {"Accept", "application/xml"}});
  EXPECT_EQ(stored.Body.find("GoneClient"), std::string::npos) << stored.Body.substr(0, 300);
  EXPECT_TRUE(server.AwaitLog("The client closed its connection: the request was cancelled"));
  EXPECT_EQ(server.Stop(), 0);
}

TEST(E2EHostileInputTest, AWholeAnswerHasADeadlineHoweverSlowlyItsClientReads) {
  E2EServer server;
  // A page of 32 MiB, without a log-in; each send may wait long, the whole answer not.
  {
    std::ofstream page(server.ProgramDir() + "Web/CUSTOMER/index.html", std::ios::binary);
    const std::string line(1023, 'p');
    for (int i = 0; i < 32 * 1024; ++i) page << line << "\n";
  }
  server.WriteIni("[LIMITS]\r\nSocketTimeout=60\r\nAnswerTimeout=2\r\n");
  server.Start();
  RawConnection reader(server.ScriptPort());
  // A small window: what the kernels hold for the client stays small beside the page.
  const int window = 65536;
  ::setsockopt(reader.Descriptor(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  ASSERT_TRUE(reader.Send("GET /CUSTOMER/5/index.html HTTP/1.1\r\nHost: t\r\n\r\n"));
  // A client that reads, but slowly: 20 KiB every 20 ms.
  size_t received = 0;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + seconds(120);
  char buffer[20 << 10];
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t taken = 0; taken < sizeof buffer;) {
      const ssize_t n = ::recv(reader.Descriptor(), buffer, sizeof buffer - taken, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ended = true;
      if (n <= 0) break;
      taken += static_cast<size_t>(n);
      received += static_cast<size_t>(n);
    }
  }
  // The server ended the answer before its end: 32 MiB at that pace would take 32 s.
  EXPECT_TRUE(ended);
  EXPECT_GT(received, 0u);
  EXPECT_LT(received, size_t{32 * 1024 * 1023});
  EXPECT_NE(server.LogText().find("     AnswerTimeout"), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarvex::server::testing

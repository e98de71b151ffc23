// The real TarvexV8 program tried from outside as a hostile peer would: what a
// client may take before it has logged in, per address and in memory.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/crypt.h"
#include "server/key_settings.h"
#include "server/script_server.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/raw_socket.h"

namespace tarvex::server::testing {
namespace {

using std::chrono::seconds;

// Descriptors the test needs for its own ends of the hostile connections.
bool EnoughDescriptors(rlim_t ACount) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < ACount) {
    limit.rlim_cur = std::min(limit.rlim_max, ACount);
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur >= ACount;
}

// A TLS connection from a loopback address that sends what it is given, as
// little as that may be.
class TlsConnection {
 public:
  TlsConnection(uint16_t APort, const char* ASource) : FRaw(APort, ASource) {
    static SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    FSsl = SSL_new(context);
    SSL_set_fd(FSsl, FRaw.Descriptor());
    FConnected = SSL_connect(FSsl) == 1;
  }
  ~TlsConnection() { SSL_free(FSsl); }
  bool Connected() const { return FConnected; }
  bool Send(const std::string& AText) {
    return FConnected && SSL_write(FSsl, AText.data(), static_cast<int>(AText.size())) > 0;
  }
  // One answer, its head and the Content-Length bytes after it, as far as it arrives within ATimeout.
  std::string Read(std::chrono::milliseconds ATimeout) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    const auto whole = [&] {
      const size_t end = text.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      const size_t at = text.find("Content-Length: ");
      const size_t length = at != std::string::npos && at < end ? std::stoul(text.substr(at + 16)) : 0;
      return text.size() >= end + 4 + length;
    };
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline && !whole()) {
      pollfd probe{FRaw.Descriptor(), POLLIN, 0};
      if (SSL_pending(FSsl) == 0 && ::poll(&probe, 1, 100) <= 0) continue;
      const int n = SSL_read(FSsl, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  RawConnection FRaw;
  SSL* FSsl = nullptr;
  bool FConnected = false;
};

std::string ScriptLogin(uint16_t APort) {
  const HttpReply reply = SendOnce(APort, "POST", "/", ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"));
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  return DecipherScriptReply(reply.Body);
}

// A REST log-in request on a raw connection.
std::string LoginRequest(const std::string& AUser, const std::string& APassword) {
  return "POST /v1/rest/auth HTTP/1.1\r\nHost: t\r\ntvx-auth-username: " + AUser +
         "\r\ntvx-auth-password: " + APassword + "\r\ntvx-auth-workstation: 1\r\nContent-Length: 0\r\n\r\n";
}

int LoginFrom(uint16_t APort, const char* AAddress, const std::string& AUser, const std::string& APassword) {
  RawConnection connection(APort, AAddress);
  connection.Send(LoginRequest(AUser, APassword));
  return StatusOf(connection.ReadAnswer(seconds(30)));
}

constexpr int64_t kMiB = 1024;  // in KiB

// The program with a sanitizer keeps freed memory for a while to catch late
// uses; a small quarantine lets its figures show what the program holds.
void SmallQuarantine(E2EServer& AServer) {
  const char* options = std::getenv("ASAN_OPTIONS");
  AServer.SetEnvironment({{"ASAN_OPTIONS", std::string(options ? options : "") + ":quarantine_size_mb=8"}});
}

TEST(E2EHostileTest, ALogInIsServedWhileHostileClientsHoldTheirConnections) {
  if (!EnoughDescriptors(6000)) GTEST_SKIP() << "the test needs 6000 open files";
  E2EServer server;
  // Nothing is cut for its time while the test runs: the load stays open.
  server.WriteIni("[LIMITS]\r\nHeadTimeout=300\r\nBodyTimeout=300\r\n");
  server.UseTlsPort();
  server.Start();
  const uint16_t rest = server.TlsPort();
  const uint16_t script = server.ScriptPort();
  const HttpReply first = RESTLogin(rest, true);
  ASSERT_EQ(first.Status, 200);
  const std::string token = first.Response.get("tvx-auth-token");

  // Bodies that come a byte at a time: of a session on the REST server, and on the script server.
  std::vector<std::unique_ptr<TlsConnection>> tls;
  for (int i = 0; i < 65; ++i) {
    tls.push_back(std::make_unique<TlsConnection>(rest, "127.0.0.3"));
    ASSERT_TRUE(tls.back()->Send("POST /v1/rest/customer HTTP/1.1\r\nHost: t\r\ntvx-auth-token: " + token +
                                 "\r\nContent-Length: 100000\r\n\r\n<"));
  }
  std::vector<std::unique_ptr<RawConnection>> raw;
  for (int i = 0; i < 130; ++i) {
    raw.push_back(std::make_unique<RawConnection>(script, "127.0.0.4"));
    ASSERT_TRUE(raw.back()->Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n1"));
  }
  // Without a log-in a REST body is refused from its head, not waited for.
  for (int i = 0; i < 65; ++i) {
    TlsConnection unauthenticated(rest, "127.0.0.5");
    ASSERT_TRUE(unauthenticated.Send("POST /v1/rest/customer HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n<"));
    const std::string answer = unauthenticated.Read(seconds(30));
    ASSERT_EQ(StatusOf(answer), 401) << answer;
    ASSERT_NE(answer.find("Not authenticated"), std::string::npos);
  }
  // TLS handshakes begun and left: 6 bytes of a ClientHello each.
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 600; ++i) {
    const std::string source = "127.0.0." + std::to_string(6 + i / 200);
    stalled.push_back(std::make_unique<RawConnection>(rest, source.c_str()));
    ASSERT_TRUE(stalled.back()->Send(std::string("\x16\x03\x01\x02\x00\x01", 6)));
  }
  // One other address takes all it may; beyond that it alone is refused.
  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < 4200; ++i) crowd.push_back(std::make_unique<RawConnection>(script, "127.0.0.2"));
  EXPECT_EQ(StatusOf(crowd.back()->ReadAnswer(seconds(30))), 503);
  EXPECT_FALSE(crowd.front()->ClosedWithin(std::chrono::milliseconds(10)));

  // Log-ins of both servers are served, with all of that open.
  EXPECT_EQ(RESTLogin(rest, true).Status, 200);
  EXPECT_FALSE(ScriptLogin(script).empty());
  EXPECT_FALSE(raw.front()->ClosedWithin(std::chrono::milliseconds(10)));
  EXPECT_FALSE(stalled.back()->ClosedWithin(std::chrono::milliseconds(10)));
  // A slow body that does come whole is served.
  ASSERT_TRUE(tls.front()->Send(std::string(99999, ' ')));
  EXPECT_NE(StatusOf(tls.front()->Read(seconds(60))), 0);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(E2EHostileTest, TheLoginBrakeHoldsAfterItsTableIsFlooded) {
  E2EServer server;
  // Blocks outlast the test, however slowly it runs; their ends are the brake's own test's.
  server.WriteIni("[LIMITS]\r\nLoginBrakeEntries=40\r\nLoginBlockTime=600\r\n");
  server.Start();
  const uint16_t rest = server.RESTPort();
  const std::string user = E2EServer::kUser;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(LoginFrom(rest, "127.0.0.1", user, "wrong"), 401);
  EXPECT_EQ(LoginFrom(rest, "127.0.0.1", user, E2EServer::kPassword), 401);

  // Failures with many user names from 20 addresses: five times what the table holds.
  for (int address = 1; address <= 20; ++address) {
    const std::string source = "127.0.1." + std::to_string(address);
    RawConnection connection(rest, source.c_str());
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(connection.Send(LoginRequest("guess" + std::to_string(address * 100 + i), "x")));
      ASSERT_EQ(StatusOf(connection.ReadAnswer(seconds(30))), 401);
    }
  }
  EXPECT_EQ(LoginFrom(rest, "127.0.0.1", user, E2EServer::kPassword), 401);
  // From the braked address itself with other user names: after 50 the address is braked.
  {
    RawConnection connection(rest, "127.0.0.1");
    for (int i = 0; i < 301; ++i) {
      ASSERT_TRUE(connection.Send(LoginRequest("other" + std::to_string(i), "x")));
      ASSERT_EQ(StatusOf(connection.ReadAnswer(seconds(30))), 401);
    }
  }
  EXPECT_EQ(LoginFrom(rest, "127.0.0.9", user, E2EServer::kPassword), 200);
  for (const std::string& line :
       {"Log-ins of user \"" + user + "\" from 127.0.0.1 blocked for 600 s after 10 failed log-ins",
        std::string("Log-ins from 127.0.0.1 blocked for 600 s after 50 failed log-ins of any user names")})
    EXPECT_TRUE(server.AwaitLog(line)) << line;
  const std::string log = server.LogText();
  // The start-up log names the limits of what a client may take before a log-in.
  for (const char* setting : {"     MaxConnectionsPerAddress", "     MinBodyRate", "     LoginAddressFailureLimit",
                              "     BodyMemoryBudget", "     ScriptMemoryBudget"})
    EXPECT_NE(log.find(setting), std::string::npos) << setting;
  EXPECT_EQ(server.Stop(), 0);
}

// A mode "1" envelope whose template would be filled with one format parameter.
std::string TemplateEnvelope(const std::string& AHeader, const std::string& ATemplate) {
  const auto field = [](const std::string& AText) {
    char length[9];
    std::snprintf(length, sizeof length, "%08X", static_cast<unsigned>(AText.size()));
    return length + AText;
  };
  common::TCrypt envelope(KeySettings().LoginKey);
  common::TCrypt script(ScriptServerSettings().ScriptKey);
  return "1" + ScriptServerSettings().PeerMarker + field(envelope.EncStr(AHeader)) +
         field(script.EncStr(ATemplate)) + field(envelope.EncStr("|1|x")) + field(envelope.EncStr(""));
}

TEST(E2EHostileTest, MemoryStaysWithinItsBudgets) {
  E2EServer server;
  server.WriteIni("[LIMITS]\r\nBodyMemoryBudget=67108864\r\nScriptMemoryBudget=268435456\r\n");
  SmallQuarantine(server);
  server.Start();
  const pid_t pid = server.Pid();
  const uint16_t rest = server.RESTPort();
  const uint16_t script = server.ScriptPort();
  const std::string scriptToken = ScriptLogin(script);
  const HttpReply login = RESTLogin(rest, false);
  ASSERT_EQ(login.Status, 200);
  const std::string restToken = login.Response.get("tvx-auth-token");
  const int64_t baseline = ProcessKiB(pid, "VmRSS");

  // Unknown tokens with a template that would fill 64 MiB: refused before it is filled.
  ResetPeak(pid);
  {
    const std::string body =
        TemplateEnvelope("AUTHTOKEN: " + std::string(32, '0'), "SET RESPONSEBODY = \"%67000000s\"");
    std::vector<std::future<HttpReply>> replies;
    for (int i = 0; i < 32; ++i)
      replies.push_back(std::async(std::launch::async, [&] { return SendOnce(script, "POST", "/", body); }));
    for (auto& reply : replies) {
      const HttpReply r = reply.get();
      EXPECT_EQ(r.Status, 400);
      EXPECT_EQ(r.Body, "Invalid auth token");
    }
  }
  EXPECT_LT(ProcessKiB(pid, "VmHWM") - baseline, 32 * kMiB);

  // Chunked bodies of 32,000,000 bytes without a log-in: refused from their heads.
  ResetPeak(pid);
  {
    std::vector<std::unique_ptr<RawConnection>> posts;
    for (int i = 0; i < 64; ++i) {
      posts.push_back(std::make_unique<RawConnection>(rest));
      ASSERT_TRUE(posts.back()->Send("POST /v1/rest/customer HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
                                     "\r\n1E84800\r\n" + std::string(256 << 10, 'c')));
    }
    for (auto& post : posts) EXPECT_EQ(StatusOf(post->ReadAnswer(seconds(30))), 401);
  }
  EXPECT_LT(ProcessKiB(pid, "VmHWM") - baseline, 32 * kMiB);

  // Bodies of a session beyond the body budget: a body is charged as it
  // arrives, and past 8 MiB one of 16,000,000 bytes holds all of them, so
  // 64 MiB holds four; at least four of eight are refused as they grow.
  {
    std::vector<std::unique_ptr<RawConnection>> bodies;
    for (int i = 0; i < 8; ++i) {
      bodies.push_back(std::make_unique<RawConnection>(rest));
      bodies.back()->Send("POST /v1/rest/customer HTTP/1.1\r\nHost: t\r\ntvx-auth-token: " + restToken +
                          "\r\nContent-Length: 16000000\r\n\r\n<" + std::string((8 << 20) + (512 << 10), ' '));
    }
    std::vector<pollfd> probes;
    for (const auto& body : bodies) probes.push_back({body->Descriptor(), POLLIN, 0});
    const auto answered = [&] {
      for (pollfd& probe : probes) probe.revents = 0;
      ::poll(probes.data(), probes.size(), 100);
      return std::count_if(probes.begin(), probes.end(), [](const pollfd& p) { return p.revents != 0; });
    };
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    while (answered() < 4 && std::chrono::steady_clock::now() < deadline) {
    }
    int refused = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
      if (probes[i].revents == 0) continue;
      const std::string answer = bodies[i]->ReadAnswer(seconds(30));
      EXPECT_EQ(StatusOf(answer), 503) << i;
      EXPECT_NE(BodyOf(answer).find("memory for request bodies"), std::string::npos) << answer;
      ++refused;
    }
    EXPECT_GE(refused, 4);
  }

  // Scripts doubling a text until something stops them: together they stay
  // within the script budget, and what they took goes back to the system.
  ResetPeak(pid);
  {
    const std::string doubling = ScriptEnvelope("AUTHTOKEN: " + scriptToken +
                                                "\rBEGINSCRIPT\rSET A = \"x\"\rWHILE 1 = 1 DO\rSET A = A + A\r"
                                                "ENDWHILE\rENDSCRIPT\r");
    std::vector<std::future<HttpReply>> replies;
    for (int i = 0; i < 24; ++i)
      replies.push_back(std::async(std::launch::async, [&] { return SendOnce(script, "POST", "/", doubling); }));
    int unavailable = 0;
    for (auto& reply : replies) {
      const int status = reply.get().Status;
      EXPECT_TRUE(status == 503 || status == 500) << status;
      unavailable += status == 503;
    }
    EXPECT_GT(unavailable, 0);
  }
  EXPECT_LT(ProcessKiB(pid, "VmHWM") - baseline, 256 * kMiB + 96 * kMiB);
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (ProcessKiB(pid, "VmRSS") - baseline > 128 * kMiB && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(ProcessKiB(pid, "VmRSS") - baseline, 128 * kMiB);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(E2EHostileTest, AWebPageIsServedForATargetInAbsoluteForm) {
  E2EServer server;
  server.Start();
  const std::string port = std::to_string(server.ScriptPort());
  RawConnection connection(server.ScriptPort());
  ASSERT_TRUE(connection.Send("GET http://127.0.0.1:" + port + "/CUSTOMER/5/index.html HTTP/1.1\r\nHost: t\r\n\r\n"));
  const std::string answer = connection.ReadAnswer(seconds(30));
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_NE(BodyOf(answer).find("Customer 5"), std::string::npos) << answer;
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarvex::server::testing

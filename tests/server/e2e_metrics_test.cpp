// The metrics listener of the real program: scraped while REST requests run,
// on loopback only by default, and off when its port is 0.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"
#include "support/validators.h"

namespace tarvex::server::testing {
namespace {

// The value of the one sample that the pattern (a name and its labels) matches; -1 when none does.
double Value(const std::string& AText, const std::string& ASample) {
  std::smatch match;
  const std::regex pattern("(^|\n)" + ASample + " ([0-9.e+]+)\n");
  return std::regex_search(AText, match, pattern) ? std::stod(match[2]) : -1;
}

// The local address (as /proc/net/tcp writes it, "0100007F" for 127.0.0.1) that listens on the port.
std::string ListeningAddress(uint16_t APort) {
  std::istringstream table(ReadFileBytes("/proc/net/tcp"));
  std::string line;
  char port[8];
  std::snprintf(port, sizeof port, ":%04X", APort);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == port)
      return local.substr(0, local.size() - 5);
  }
  return "";
}

const std::string kCustomerReads =
    R"(tarvex_http_requests_total\{listener="rest",resource="customer",method="GET",status="200"\})";

TEST(E2EMetricsTest, ScrapedWhileRequestsRunTheCountersOnlyGrow) {
  E2EServer server;
  server.UseMetrics();
  server.Start();
  LoopbackClient login(server.RESTPort());
  const HttpReply loggedIn = login.Send("POST", "/v1/rest/auth", "",
                                        {{"tvx-auth-username", E2EServer::kUser},
                                         {"tvx-auth-password", E2EServer::kPassword},
                                         {"tvx-auth-workstation", "1"}});
  ASSERT_EQ(loggedIn.Status, 200);
  const std::string token = loggedIn.Response.get("tvx-auth-token", "");

  constexpr int kClients = 2;
  constexpr int kReads = 25;
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      LoopbackClient client(server.RESTPort());
      for (int i = 0; i < kReads; ++i)
        if (client.Send("GET", "/v1/rest/customer?limit=2", "", {{"tvx-auth-token", token}}).Status == 200)
          ++answered;
    });

  LoopbackClient scraper(server.MetricsPort());
  double last = 0;
  std::string text;
  int scrapes = 0;
  do {
    const HttpReply reply = scraper.Send("GET", "/metrics");
    ASSERT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Response.getContentType(), "text/plain; version=0.0.4; charset=utf-8");
    text = reply.Body;
    const double reads = std::max(0.0, Value(text, kCustomerReads));
    EXPECT_GE(reads, last) << "a counter went back";
    last = reads;
    ++scrapes;
  } while (answered < kClients * kReads && scrapes < 10000);
  for (std::thread& client : clients) client.join();
  ASSERT_EQ(answered, kClients * kReads);

  text = scraper.Send("GET", "/metrics").Body;
  EXPECT_EQ(Value(text, kCustomerReads), kClients * kReads);
  EXPECT_EQ(Value(text, R"(tarvex_listener_requests_total\{listener="rest"\})"), kClients * kReads + 1);
  EXPECT_EQ(
      Value(
          text,
          R"(tarvex_http_request_duration_seconds_count\{listener="rest",resource="customer",method="GET"\})"),
      kClients * kReads);
  EXPECT_EQ(Value(text, "tarvex_sessions_active"), 1);
  EXPECT_GT(Value(text, "process_resident_memory_bytes"), 0);
  // What the process holds of its own, without the store's file mapped once per connection.
  EXPECT_GT(Value(text, "tarvex_process_anonymous_memory_bytes"), 0);
  EXPECT_LE(Value(text, "tarvex_process_anonymous_memory_bytes"), Value(text, "process_resident_memory_bytes"));
  EXPECT_EQ(Value(text, "tarvex_worker_queue_depth"), 0);

  const std::string promtool = FindValidator("promtool");
  if (promtool.empty()) GTEST_SKIP() << "promtool is not installed: scripts/setup-validators.sh installs it";
  TempFolder folder;
  WriteFileBytes(folder.File("metrics.txt"), text);
  const CommandResult result =
      RunCommand({"/bin/sh", "-c", "\"$0\" check metrics < \"$1\"", promtool, folder.File("metrics.txt")});
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  EXPECT_EQ(result.Output, "") << "lint findings";
}

TEST(E2EMetricsTest, PortZeroTurnsTheListenerOff) {
  E2EServer server;
  server.UseMetrics("[METRICS]\r\nPort=0\r\n");
  server.Start();
  EXPECT_FALSE(PortAnswers(server.MetricsPort()));
  EXPECT_NE(server.LogText().find("Metrics listener (tarvexv8.ini [METRICS]): off"), std::string::npos);
}

TEST(E2EMetricsTest, ItsSettingsAreLoggedAndItListensOnLoopbackOnly) {
  E2EServer server;
  server.UseMetrics();
  server.Start();
  const std::string log = server.LogText();
  for (const std::string& line :
       {std::string(R"(BindAddress\.+127\.0\.0\.1)"),
        R"(Port\.+)" + std::to_string(server.MetricsPort()) + R"( \(0 turns it off\))",
        std::string(R"(MaxConnections\.+16 connections)"), std::string(R"(MaxBodySize\.+0 bytes)")})
    EXPECT_TRUE(std::regex_search(log, std::regex(line))) << line;
  EXPECT_NE(log.find("Starting metrics listener on port " + std::to_string(server.MetricsPort())),
            std::string::npos);
  EXPECT_EQ(ListeningAddress(server.MetricsPort()), "0100007F");
  // A scrape has no body, and the listener takes none.
  LoopbackClient client(server.MetricsPort());
  EXPECT_EQ(client.Send("GET", "/metrics", "x").Status, 413);
}

}  // namespace
}  // namespace tarvex::server::testing

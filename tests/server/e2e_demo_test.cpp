// scripts/run-demo.sh as a reader runs it: its ports, a second demo beside the
// first, the banner. The programs are those of the test build.
#include <gtest/gtest.h>

#include <string>

#include "support/demo_run.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"

namespace tarvex::server::testing {
namespace {

// Ports held for the test until the demo takes them.
struct HeldDemoPorts {
  THeldPort REST, Script, Messaging, Metrics;
  DemoPorts Ports() const { return {REST.Port(), Script.Port(), Messaging.Port(), Metrics.Port()}; }
};

constexpr const char* kV2LogIn = R"({"username":"quintole","password":"quintole","workstation":"1"})";

HttpReply V2LogIn(LoopbackClient& AClient) {
  return AClient.Send("POST", "/v2/auth", kV2LogIn, {{"Content-Type", "application/json"}});
}

int V2LogIn(uint16_t APort) {
  LoopbackClient client(APort);
  return V2LogIn(client).Status;
}

// The bearer header of a /v2 log-in on AClient.
std::pair<std::string, std::string> V2Bearer(LoopbackClient& AClient) {
  const std::string body = V2LogIn(AClient).Body;
  const size_t start = body.find("\"token\":\"") + 9;
  return {"Authorization", "Bearer " + body.substr(start, body.find('"', start) - start)};
}

// A log-in to the script server in the client application's envelope; the token it answers.
std::string ScriptLogIn(uint16_t APort) {
  const HttpReply reply = SendOnce(APort, "POST", "/", ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"));
  return reply.Status == 200 ? DecipherScriptReply(reply.Body) : "";
}

// Every listener of the demo answers on its port.
void ExpectServesOn(const DemoPorts& APorts) {
  EXPECT_EQ(V2LogIn(APorts.REST), 200) << "REST on " << APorts.REST;
  EXPECT_FALSE(ScriptLogIn(APorts.Script).empty()) << "script server on " << APorts.Script;
  EXPECT_TRUE(PortAnswers(APorts.Messaging)) << "messaging on " << APorts.Messaging;
  if (APorts.Metrics != 0) {
    EXPECT_EQ(SendOnce(APorts.Metrics, "GET", "/metrics").Status, 200);
  }
}

TEST(Demo, PortsMoveOnEveryRunAndTheStoreStays) {
  TempFolder root;
  HeldDemoPorts first;
  DemoRun demo(root.Path() + "demo", first.Ports());
  demo.Start();
  ExpectServesOn(first.Ports());
  LoopbackClient client(first.REST.Port());
  const HttpReply posted = client.Send("POST", "/v2/customers", R"({"First Name":"Kept","Last Name":"Across Runs"})",
                                       {V2Bearer(client), {"Content-Type", "application/json"}});
  ASSERT_EQ(posted.Status, 201) << posted.Body;
  const std::string location = posted.Response.get("Location", "");
  ASSERT_EQ(demo.Stop(), 0);

  // Every port moves on the next run of the same demo, not only on the one that made it.
  HeldDemoPorts second;
  DemoRun again(root.Path() + "demo", second.Ports());
  again.Start();
  ExpectServesOn(second.Ports());
  EXPECT_FALSE(PortAnswers(first.REST.Port()));
  EXPECT_FALSE(PortAnswers(first.Metrics.Port()));
  for (uint16_t port : {second.REST.Port(), second.Script.Port(), second.Messaging.Port(), second.Metrics.Port()})
    EXPECT_NE(again.Banner().find(std::to_string(port)), std::string::npos) << again.Banner();
  LoopbackClient later(second.REST.Port());
  const HttpReply read = later.Send("GET", location.substr(location.find("/v2/")), "", {V2Bearer(later)});
  EXPECT_EQ(read.Status, 200) << location;
  EXPECT_NE(read.Body.find("Across Runs"), std::string::npos) << read.Body;
  EXPECT_EQ(again.Stop(), 0);
}

TEST(Demo, ASecondDemoRunsBesideTheFirst) {
  TempFolder root;
  HeldDemoPorts one, other;
  DemoRun first(root.Path() + "one", one.Ports());
  // The second without metrics, which its banner says.
  DemoPorts otherPorts = other.Ports();
  otherPorts.Metrics = 0;
  DemoRun second(root.Path() + "other", otherPorts);
  first.Start();
  second.Start();
  ExpectServesOn(one.Ports());
  ExpectServesOn(otherPorts);
  EXPECT_NE(second.Banner().find("metrics off"), std::string::npos) << second.Banner();
  EXPECT_FALSE(PortAnswers(other.Metrics.Port()));
  EXPECT_EQ(second.Stop(), 0);
  EXPECT_EQ(first.Stop(), 0);
}

// The commands the banner prints, indented below their title, run as printed.
TEST(Demo, TheBannersCommandsLogInOverV2AndRead) {
  TempFolder root;
  HeldDemoPorts held;
  DemoRun demo(root.Path() + "demo", held.Ports());
  demo.Start();
  const std::string banner = demo.Banner();
  const std::string title = "Log in and read two customers over /v2:\n";
  const size_t start = banner.find(title);
  ASSERT_NE(start, std::string::npos) << banner;
  std::string commands;
  for (size_t line = start + title.size(); line < banner.size() && banner.compare(line, 2, "  ") == 0;) {
    const size_t end = banner.find('\n', line);
    commands += banner.substr(line + 2, end - line - 2) + "\n";
    line = end == std::string::npos ? banner.size() : end + 1;
  }
  EXPECT_NE(commands.find("http://127.0.0.1:" + std::to_string(held.REST.Port()) + "/v2/auth"), std::string::npos)
      << banner;
  // A refusal (curl's exit code 22) or an empty page fails the run.
  const CommandResult run = RunBash("set -euo pipefail\n" + commands, root.Path(), {CurlFailsOnRefusals(root.Path())});
  EXPECT_EQ(run.Code, 0) << commands << run.Output;
  EXPECT_NE(run.Output.find("\"Last Name\":"), std::string::npos) << run.Output;
}

TEST(Demo, APortTheServerWouldRefuseStopsTheDemoNamingIt) {
  struct Case {
    const char* Variable;
    const char* Value;
  };
  const Case cases[] = {
      {"TARVEX_DEMO_REST_PORT", "0"},           {"TARVEX_DEMO_REST_PORT", "65536"},
      {"TARVEX_DEMO_SCRIPT_PORT", "abc"},       {"TARVEX_DEMO_MESSAGING_PORT", "-1"},
      {"TARVEX_DEMO_METRICS_PORT", "99999"},    {"TARVEX_DEMO_REST_PORT", "8080x"},
  };
  TempFolder root;
  // Ports of the test's own beside the refused one, should a case start a demo after all.
  HeldDemoPorts held;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Variable) + "=" + c.Value);
    DemoRun demo(root.Path() + "demo", held.Ports());
    auto environment = demo.Environment();
    for (auto& [name, value] : environment)
      if (name == c.Variable) value = c.Value;
    const CommandResult result = RunBash("exec bash scripts/run-demo.sh", SourceRoot(), environment, 30);
    EXPECT_EQ(result.Code, 2) << result.Output;
    EXPECT_NE(result.Output.find(std::string(c.Variable) + "=" + c.Value + " is no port"), std::string::npos)
        << result.Output;
  }
}

}  // namespace
}  // namespace tarvex::server::testing

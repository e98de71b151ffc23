// The health answer of the real program, on the REST port and on the metrics
// listener: 200 while the store answers and the listeners serve, 503 naming
// what does not, without a log-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;
using Poco::JSON::Object;

Object::Ptr Parsed(const HttpReply& AReply) {
  Poco::JSON::Parser parser;
  return parser.parse(AReply.Body).extract<Object::Ptr>();
}

std::string StatusOf(const Object::Ptr& AAnswer, const std::string& AComponent) {
  return AAnswer->getObject("checks")->getObject(AComponent)->getValue<std::string>("status");
}

TEST(E2EHealthTest, AnswersOnBothPortsAndTellsAStoreThatCannotBeOpened) {
  E2EServer server;
  server.UseMetrics();
  server.Start();
  for (const uint16_t port : {server.RESTPort(), server.MetricsPort()}) {
    SCOPED_TRACE(port);
    const HttpReply healthy = SendOnce(port, "GET", "/health");
    ASSERT_EQ(healthy.Status, 200) << healthy.Body;
    EXPECT_EQ(healthy.Response.getContentType(), "application/health+json");
    EXPECT_EQ(healthy.Response.get("Cache-Control", ""), "no-store");
    const Object::Ptr answer = Parsed(healthy);
    EXPECT_EQ(answer->getValue<std::string>("status"), "pass");
    for (const char* component : {"store", "rest", "script", "messaging", "metrics"})
      EXPECT_EQ(StatusOf(answer, component), "pass") << component;
    EXPECT_EQ(answer->getObject("checks")->getObject("rest")->getValue<int>("port"), server.RESTPort());
    EXPECT_EQ(SendOnce(port, "POST", "/health").Status, 405);
  }

  // The store's file gone from under the running server (its connections keep theirs).
  const fs::path store = fs::path(server.DataDir()) / "rda2.db";
  const fs::path away = fs::path(server.DataDir()) / "rda2.db.away";
  fs::rename(store, away);
  const HttpReply failing = SendOnce(server.RESTPort(), "GET", "/health");
  fs::rename(away, store);
  ASSERT_EQ(failing.Status, 503) << failing.Body;
  const Object::Ptr answer = Parsed(failing);
  EXPECT_EQ(answer->getValue<std::string>("status"), "fail");
  EXPECT_EQ(StatusOf(answer, "store"), "fail");
  EXPECT_EQ(StatusOf(answer, "rest"), "pass");
  EXPECT_EQ(answer->getValue<std::string>("output").rfind("store: rda2.db cannot be opened", 0), 0u) << failing.Body;
  EXPECT_EQ(SendOnce(server.MetricsPort(), "GET", "/health").Status, 200);
  // The log says when the answer changes.
  EXPECT_TRUE(server.AwaitLog("Health check: fails: {\"status\":\"fail\",\"output\":\"store: rda2.db cannot be opened"));
  EXPECT_TRUE(server.AwaitLog("Health check: passes again"));

  // Health checks are counted apart from the APIs' requests.
  const std::string metrics = SendOnce(server.MetricsPort(), "GET", "/metrics").Body;
  EXPECT_NE(metrics.find(R"(tarvex_http_requests_total{listener="rest",resource="health",method="GET",status="503"} 1)"),
            std::string::npos)
      << metrics;
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace tarvex::server::testing

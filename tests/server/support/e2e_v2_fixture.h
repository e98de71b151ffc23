#pragma once

// The real TarvexV8 program for a suite of /v2 tests: started once with the
// suite's [LIMITS], each request on a connection of its own, JSON answers read
// as objects and problem answers checked by their kind.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <string>
#include <utility>
#include <vector>

#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline Poco::JSON::Object::Ptr ParseObject(const std::string& AText) {
  Poco::JSON::Parser parser;
  return parser.parse(AText).extract<Poco::JSON::Object::Ptr>();
}

class E2EV2Fixture : public ::testing::Test {
 protected:
  // Starts the suite's server with tarvexv8.ini's [LIMITS] lines, in UTC
  // whatever the machine's zone (AAdjust runs on the server before its start,
  // and may give it another zone).
  template <class Adjust>
  static void StartServer(const std::string& ALimits, Adjust&& AAdjust) {
    Server = new E2EServer();
    Server->WriteIni("[LIMITS]\r\n" + ALimits);
    Server->SetEnvironment({{"TZ", "UTC0"}});
    AAdjust(*Server);
    Server->Start();
  }
  static void StartServer(const std::string& ALimits) {
    StartServer(ALimits, [](E2EServer&) {});
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  static HttpReply Send(const std::string& AMethod, const std::string& AUri, const Headers& AHeaders = {},
                        const std::string& ABody = "") {
    LoopbackClient client(Server->RESTPort());
    return client.Send(AMethod, AUri, ABody, AHeaders);
  }

  static HttpReply LogIn(const std::string& APassword = E2EServer::kPassword,
                         const std::string& AUser = E2EServer::kUser) {
    return Send("POST", "/v2/auth", {{"Content-Type", "application/json"}},
                "{\"username\":\"" + AUser + "\",\"password\":\"" + APassword + "\",\"workstation\":\"1\"}");
  }

  static std::string Token(const std::string& AUser = E2EServer::kUser,
                           const std::string& APassword = E2EServer::kPassword) {
    HttpReply reply = LogIn(APassword, AUser);
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    return ParseObject(reply.Body)->getValue<std::string>("token");
  }

  static Headers Bearer(const std::string& AToken, Headers AMore = {}) {
    AMore.emplace_back("Authorization", "Bearer " + AToken);
    return AMore;
  }

  // A problem answer of the status and kind, whose detail holds ADetail.
  static void ExpectProblem(const HttpReply& AReply, int AStatus, const std::string& AKind,
                            const std::string& ADetail = "") {
    EXPECT_EQ(AReply.Status, AStatus) << AReply.Body;
    EXPECT_EQ(AReply.Response.getContentType(), "application/problem+json") << AReply.Body;
    Poco::JSON::Object::Ptr problem;
    ASSERT_NO_THROW(problem = ParseObject(AReply.Body)) << AReply.Body;
    EXPECT_EQ(problem->getValue<std::string>("type"), "https://tarvex.invalid/problems/" + AKind) << AReply.Body;
    EXPECT_EQ(problem->getValue<int>("status"), AStatus);
    EXPECT_FALSE(problem->getValue<std::string>("title").empty());
    EXPECT_FALSE(problem->getValue<std::string>("detail").empty());
    EXPECT_NE(problem->getValue<std::string>("detail").find(ADetail), std::string::npos)
        << "detail without \"" << ADetail << "\": " << AReply.Body;
  }

  // The records of a collection answer (none, the failure reported, for another answer).
  static Poco::JSON::Array::Ptr Data(const HttpReply& AReply) {
    EXPECT_EQ(AReply.Status, 200) << AReply.Body;
    Poco::JSON::Array::Ptr data;
    if (AReply.Status == 200) data = ParseObject(AReply.Body)->getArray("data");
    return data ? data : Poco::JSON::Array::Ptr(new Poco::JSON::Array());
  }

  static inline E2EServer* Server = nullptr;
};

}  // namespace tarvex::server::testing

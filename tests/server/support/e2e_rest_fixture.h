#pragma once

// The real TarvexV8 program for a suite of REST tests: started once, with a
// logged-in keep-alive client per test that asks for XML answers.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {

class E2ERESTFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server = new E2EServer();
    Server->Start();
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  void SetUp() override {
    FClient = std::make_unique<LoopbackClient>(Server->RESTPort());
    FToken = LogIn(*FClient);
    ASSERT_FALSE(FToken.empty());
  }

  // Logs a client in: a session of its own; its token.
  static std::string LogIn(LoopbackClient& AClient) {
    HttpReply login = AClient.Send("POST", "/v1/rest/auth", "",
                                   {{"tvx-auth-username", E2EServer::kUser},
                                    {"tvx-auth-password", E2EServer::kPassword},
                                    {"tvx-auth-workstation", "1"}});
    EXPECT_EQ(login.Status, 200);
    return login.Response.get("tvx-auth-token", "");
  }

  HttpReply Send(const std::string& AMethod, const std::string& AUri, const std::string& ABody = "") {
    return FClient->Send(AMethod, AUri, ABody, {{"tvx-auth-token", FToken}, {"Accept", "application/xml"}});
  }

  // One column of the records of AResource that AFilters (a "filters=..." query) finds.
  std::vector<std::string> ReadColumn(const std::string& AResource, const std::string& ACol,
                                      const std::string& AFilters) {
    std::string col = ACol;
    for (size_t at; (at = col.find(' ')) != std::string::npos;) col.replace(at, 1, "%20");
    HttpReply reply = Send("GET", "/v1/rest/" + AResource + "?cols=" + col + "&" + AFilters);
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    return Values(reply, ACol);
  }

  // Sends each request: each answers AStatus with AText in its body, and
  // AReadBack (the test's reading back) runs after each.
  struct Request {
    const char* Method;
    std::string Uri;
    std::string Body;
  };
  void ExpectEachAnswers(const std::vector<Request>& ARequests, int AStatus, const std::string& AText,
                         const std::function<void()>& AReadBack = {}) {
    for (const Request& r : ARequests) {
      SCOPED_TRACE(std::string(r.Method) + " " + r.Uri + " " + r.Body);
      HttpReply reply = Send(r.Method, r.Uri, r.Body);
      EXPECT_EQ(reply.Status, AStatus) << reply.Body;
      EXPECT_NE(reply.Body.find(AText), std::string::npos) << reply.Body;
      if (AReadBack) AReadBack();
    }
  }

  // A script run by the script server for a logged-in device: its status and
  // its deciphered answer.
  struct ScriptReply {
    int Status = 0;
    std::string Body;
  };
  static ScriptReply RunScript(const std::string& AScript) {
    HttpReply login = SendOnce(Server->ScriptPort(), "POST", "/",
                               ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"));
    EXPECT_EQ(login.Status, 200);
    const std::string token = DecipherScriptReply(login.Body);
    HttpReply reply =
        SendOnce(Server->ScriptPort(), "POST", "/",
                 ScriptEnvelope("AUTHTOKEN: " + token + "\rBEGINSCRIPT\r" + AScript + "ENDSCRIPT\r"));
    return {reply.Status, DecipherScriptReply(reply.Body)};
  }

  // The XML of an answer, without the two CRs that end it.
  static pugi::xml_document Parse(const HttpReply& AReply) {
    std::string body = AReply.Body;
    while (!body.empty() && body.back() == '\r') body.pop_back();
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(body.c_str())) << AReply.Body;
    return doc;
  }
  // The values of one attribute over the records of an answer, in order.
  static std::vector<std::string> Values(const HttpReply& AReply, const std::string& AAttribute) {
    std::vector<std::string> values;
    pugi::xml_document doc = Parse(AReply);
    for (pugi::xpath_node att : doc.select_nodes("//*[@id]"))
      if (att.node().attribute("id").value() == AAttribute) values.emplace_back(att.node().child_value());
    return values;
  }

  static inline E2EServer* Server = nullptr;
  std::unique_ptr<LoopbackClient> FClient;
  std::string FToken;
};

}  // namespace tarvex::server::testing

// The representation of REST answers by the Accept header, and the
// description of the API answered without a login.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/crypt.h"
#include "server/rest_handler.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "support/fake_connector.h"

namespace tarvex::server {
namespace {

using common::TAcceptType;

TEST(NegotiateReadRepresentation, AcceptHeaders) {
  struct Case {
    const char* Accept;
    std::optional<TAcceptType> Type;
  };
  const Case cases[] = {
      // Named: the first of XML, JSON and CSV, as before, now without regard to case.
      {"application/xml", TAcceptType::atXML},
      {"application/json", TAcceptType::atJSON},
      {"text/csv", TAcceptType::atCSV},
      {"application/json, text/xml", TAcceptType::atXML},
      {"APPLICATION/JSON", TAcceptType::atJSON},
      {"Application/Csv;q=0.5", TAcceptType::atCSV},
      {"text/html, application/json", TAcceptType::atJSON},
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", TAcceptType::atXML},
      // Named none, but takes what the server has.
      {"", TAcceptType::atXML},
      {"   ", TAcceptType::atXML},
      {"*/*", TAcceptType::atXML},
      {"application/*", TAcceptType::atXML},
      {"APPLICATION/*", TAcceptType::atXML},
      {"text/html,application/xhtml+xml,*/*;q=0.8", TAcceptType::atXML},
      {"text/html, */* ; q=1", TAcceptType::atXML},
      // Takes none of it.
      {"text/html", std::nullopt},
      {"text/plain", std::nullopt},
      {"application/octet-stream", std::nullopt},
      {"text/*", std::nullopt},
      {"image/png, text/html", std::nullopt},
      {"text/html, */*;q=0", std::nullopt},
      {"application/*;q=0.000", std::nullopt},
      {",", std::nullopt},
  };
  // The header is printed in quotes, so the empty and whitespace-only cases can be told apart in a
  // failure.
  for (const Case& c : cases)
    EXPECT_EQ(NegotiateReadRepresentation(c.Accept), c.Type) << '"' << c.Accept << '"';
}

// Keeps what each call was given.
class RecordingResources : public TRESTResources {
 public:
  // Only the segment "customer" resolves to a nonzero resource type here.
  int32_t ResourceType(const std::string& AResource) override { return AResource == "customer" ? 5 : 0; }
  void CallResource(int32_t, TTarvexAuthentication&, const TRESTCall& ACall,
                    rest::TRESTResponseInfo& AResponse) override {
    // Copies each call so that tests can check its representation and query keys after the handler
    // returns.
    Calls.push_back(ACall);
    AResponse.ResponseNo = 200;
    AResponse.ContentText = "ok";
  }
  std::vector<TRESTCall> Calls;
};

class RESTAcceptTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order. FSessions uses FCipher, and FHandler refers to
  // FSessions and FResources, so the field order below must keep them in this sequence.
  RESTAcceptTest()
      : FCipher("11grain sheets11"),
        FSessions(std::make_shared<testing::FakeConnector>(), nullptr, FCipher),
        FHandler(FSessions, FResources) {
    std::string token;
    int status = 0;
    // A single login gives every Send a live token; its status is not checked here.
    FSessions.Authenticate("key", "ann", "secret", token, "1", status, "");
    FToken = token;
  }

  THttpResponseInfo Send(const std::string& AMethod, const std::optional<std::string>& AAccept,
                         const std::string& ADocument = "/v1/rest/customer", bool AWithToken = true) {
    THttpRequestInfo request;
    request.Command = AMethod;
    request.Document = ADocument;
    // Passing false for AWithToken sends no token, which exercises the paths answered without a
    // login.
    if (AWithToken) request.Headers.emplace_back("tvx-auth-token", FToken);
    if (AAccept) request.Headers.emplace_back("Accept", *AAccept);
    // Only POST and PUT carry a body, so GET and DELETE reach the resource without one.
    if (AMethod == "POST" || AMethod == "PUT") request.Body = "<Customers></Customers>";
    THttpResponseInfo response;
    FHandler.HandleCommandGet(request, response);
    return response;
  }

  // Returns the value of the first custom header whose name matches exactly, case included, or an
  // empty string when there is none.
  static std::string Header(const THttpResponseInfo& AResponse, const std::string& AName) {
    for (const auto& [name, value] : AResponse.CustomHeaders)
      if (name == AName) return value;
    return "";
  }

  common::TCrypt FCipher;
  TSessionList FSessions;
  RecordingResources FResources;
  TRESTHandler FHandler;
  std::string FToken;
};

TEST_F(RESTAcceptTest, AGetIsAnsweredInTheNegotiatedRepresentation) {
  const struct {
    std::optional<std::string> Accept;
    TAcceptType Type;
  } cases[] = {
      {std::nullopt, TAcceptType::atXML},
      {"*/*", TAcceptType::atXML},
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", TAcceptType::atXML},
      {"application/json", TAcceptType::atJSON},
      {"Application/JSON", TAcceptType::atJSON},
      {"text/csv", TAcceptType::atCSV},
  };
  for (const auto& c : cases) {
    FResources.Calls.clear();
    const THttpResponseInfo response = Send("GET", c.Accept);
    EXPECT_EQ(response.ResponseNo, 200) << c.Accept.value_or("(none)");
    // ASSERT ends the test before Calls[0] is indexed if the resource was never called.
    ASSERT_EQ(FResources.Calls.size(), 1u);
    EXPECT_EQ(FResources.Calls[0].Representation, c.Type) << c.Accept.value_or("(none)");
  }
}

TEST_F(RESTAcceptTest, AGetThatAcceptsNothingServedIsAnswered406NamingTheTypes) {
  for (const char* accept : {"text/html", "text/plain", "application/octet-stream"}) {
    // RESTServerStats is process-wide, so each case compares against a snapshot taken just before
    // it rather than a fixed number.
    const int32_t failures = RESTServerStats.Failures;
    const THttpResponseInfo response = Send("GET", std::string(accept));
    EXPECT_EQ(response.ResponseNo, 406) << accept;
    EXPECT_EQ(response.ContentText,
              "Not acceptable: the representations served are application/xml, application/json, "
              "application/csv");
    // ContentLength must match the size of the 406 text exactly.
    EXPECT_EQ(response.ContentLength, static_cast<int64_t>(response.ContentText.size()));
    EXPECT_EQ(Header(response, "Accept"), "application/xml,application/json,application/csv");
    EXPECT_EQ(RESTServerStats.Failures, failures + 1);
  }
  // The 406 is decided before the resource is reached, so none of the three headers leads to a
  // recorded call.
  EXPECT_TRUE(FResources.Calls.empty());
}

TEST_F(RESTAcceptTest, WritesKeepTheirRepresentationRules) {
  // The body's representation is what the header names, case-sensitively, with
  // text/html first; no header names none, and the write then fails as before.
  const struct {
    const char* Method;
    std::optional<std::string> Accept;
    TAcceptType Type;
  } cases[] = {
      {"POST", std::nullopt, TAcceptType::atNone},
      {"PUT", std::string("*/*"), TAcceptType::atNone},
      {"POST", std::string("APPLICATION/JSON"), TAcceptType::atNone},
      {"PUT", std::string("text/html, application/xml"), TAcceptType::atHTML},
      {"POST", std::string("application/json"), TAcceptType::atJSON},
      {"DELETE", std::string("text/plain"), TAcceptType::atNone},
  };
  for (const auto& c : cases) {
    FResources.Calls.clear();
    Send(c.Method, c.Accept);
    ASSERT_EQ(FResources.Calls.size(), 1u) << c.Method;
    EXPECT_EQ(FResources.Calls[0].Representation, c.Type) << c.Method << " " << c.Accept.value_or("(none)");
  }
}

// "LIMIT" in upper case still reaches call.Limit, so this key at least is matched without regard
// to case.
TEST_F(RESTAcceptTest, TheQueryKeysReachTheResource) {
  THttpRequestInfo request;
  request.Command = "GET";
  request.Document = "/v1/rest/customer";
  request.Headers = {{"tvx-auth-token", FToken}};
  request.Params = {{"LIMIT", "2"}, {"cols", "a,b"}, {"filters", "a,EQ,1"}, {"sorts", "a"}, {"start", "3"}};
  THttpResponseInfo response;
  FHandler.HandleCommandGet(request, response);
  ASSERT_EQ(FResources.Calls.size(), 1u);
  const TRESTCall& call = FResources.Calls[0];
  EXPECT_EQ(call.Cols, "a,b");
  EXPECT_EQ(call.Filters, "a,EQ,1");
  EXPECT_EQ(call.Sorts, "a");
  EXPECT_EQ(call.Start, "3");
  EXPECT_EQ(call.Limit, "2");
  // A GET puts no body into the call.
  EXPECT_TRUE(call.Body.empty());
}

TEST_F(RESTAcceptTest, TheDescriptionIsAnsweredWithoutALogin) {
  // The stored text is served verbatim as application/json.
  FHandler.SetOpenAPIDocument("{\"openapi\":\"3.0.3\"}");
  const THttpResponseInfo response = Send("GET", std::nullopt, "/v1/openapi.json", false);
  EXPECT_EQ(response.ResponseNo, 200);
  EXPECT_EQ(response.ContentType, "application/json");
  EXPECT_EQ(response.ContentText, "{\"openapi\":\"3.0.3\"}");
  EXPECT_EQ(Header(response, "Server"), "TARVEX");
  // Only a GET of that very path; anything else still needs a login.
  EXPECT_EQ(Send("POST", std::nullopt, "/v1/openapi.json", false).ResponseNo, 401);
  EXPECT_EQ(Send("GET", std::nullopt, "/v2/openapi.json", false).ResponseNo, 401);
  // Without a login, HEAD on the open path gets 405 rather than the 401 given to POST and to other
  // paths.
  EXPECT_EQ(Send("HEAD", std::nullopt, "/v1/openapi.json", false).ResponseNo, 405);
  EXPECT_TRUE(FResources.Calls.empty());
}

}  // namespace
}  // namespace tarvex::server

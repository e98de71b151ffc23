/*
 * Tests the server's CORS support. ReadCorsSettings parses the [CORS] section of an ini text into
 * allowed origins and a preflight max age. TCorsPolicy uses those settings to answer preflight
 * OPTIONS requests and to add CORS headers to other responses. The helpers build a request from a
 * method, path and headers, and look up one response header by exact name.
 */
#include "server/cors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ini_file.h"
#include "server/server_settings.h"

using namespace tarvex::server;

namespace {

// The ini name passed in appears at the start of error messages, as the refusal test expects.
TCorsSettings Read(const std::string& AIni) {
  return ReadCorsSettings(tarvex::common::IniFile::FromText(AIni), "tarvexv8.ini");
}

// Returns the message of an ESettingsError, or an empty string when the text is accepted, so a
// test can search the message.
std::string ErrorOf(const std::string& AIni) {
  try {
    Read(AIni);
  } catch (const ESettingsError& e) {
    return e.what();
  }
  return "";
}

THttpRequestInfo Request(const std::string& AMethod, const std::string& APath,
                         std::vector<std::pair<std::string, std::string>> AHeaders) {
  THttpRequestInfo request;
  request.Command = AMethod;
  request.Document = APath;
  request.Headers = std::move(AHeaders);
  return request;
}

// Returns the first header with exactly that name, or an empty string when there is none. An empty
// result therefore cannot tell a missing header from an empty one.
std::string Header(const THttpResponseInfo& AResponse, const std::string& AName) {
  for (const auto& [name, value] : AResponse.CustomHeaders)
    if (name == AName) return value;
  return "";
}

}  // namespace

TEST(CorsSettings, OriginsAreReadAsBrowsersSendThem) {
  // An empty ini gives the default settings.
  EXPECT_EQ(Read(""), TCorsSettings{});
  const TCorsSettings read = Read(
      "[CORS]\nAllowedOrigins=https://Shop.Example:443, http://127.0.0.1:8080\thttp://[::1]:3000 "
      "http://shop.example:80 https://shop.example\nMaxAge=0\n");
  EXPECT_EQ(read.AllowedOrigins, (std::vector<std::string>{"https://shop.example", "http://127.0.0.1:8080",
                                                           "http://[::1]:3000", "http://shop.example"}));
  EXPECT_EQ(read.MaxAge, 0);
  // MaxAge 0 and 86400 are both accepted, while -1, 86401 and text are refused below.
  EXPECT_EQ(Read("[CORS]\nMaxAge=86400\n").MaxAge, 86400);
}

TEST(CorsSettings, WhatIsNoOriginIsRefusedNamingIt) {
  // Each value lacks something an origin needs or holds something an origin cannot: a missing
  // scheme, a path or trailing slash, a user, a query, a port outside 1 to 65535, a scheme other
  // than http or https, or a bad host label. "null" and "*" are refused as well. The valid origin
  // placed before each one shows that a single bad entry fails the whole list.
  for (const char* origin : {"shop.example", "https://shop.example/", "https://shop.example/app", "ftp://shop.example",
                             "null", "*", "https://user@shop.example", "https://shop.example:0",
                             "https://shop.example:65536", "https://-shop.example", "https://shop.example?x=1"}) {
    SCOPED_TRACE(origin);
    const std::string error = ErrorOf(std::string("[CORS]\nAllowedOrigins=https://ok.example ") + origin + "\n");
    EXPECT_NE(error.find("tarvexv8.ini: [CORS] AllowedOrigins holds \"" + std::string(origin) + "\", which is no origin"),
              std::string::npos)
        << error;
  }
  for (const char* age : {"-1", "86401", "ten"})
    EXPECT_NE(ErrorOf(std::string("[CORS]\nMaxAge=") + age + "\n").find("[CORS] MaxAge=\"" + std::string(age) + "\""),
              std::string::npos);
}

class CorsPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TCorsSettings settings;
    settings.AllowedOrigins = {"https://shop.example"};
    settings.MaxAge = 300;
    Policy.SetSettings(settings);
  }
  TCorsPolicy Policy;
};

TEST_F(CorsPolicyTest, APreflightIsAnsweredOnlyForAnAllowedOriginOrADescription) {
  struct Case {
    const char* Method;
    const char* Path;
    std::vector<std::pair<std::string, std::string>> Headers;
    bool Answered;
    const char* AllowOrigin;
  };
  // Origins match without regard to case but are echoed as sent, as the second case shows. A
  // preflight for the OpenAPI description under either version is answered with "*" for any
  // origin, even "null".
  const Case cases[] = {
      {"OPTIONS", "/v2/customers", {{"Origin", "https://shop.example"}, {"Access-Control-Request-Method", "POST"}}, true,
       "https://shop.example"},
      {"OPTIONS", "/v2/customers", {{"Origin", "https://SHOP.example"}, {"Access-Control-Request-Method", "POST"}}, true,
       "https://SHOP.example"},
      {"OPTIONS", "/v2/customers", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}}, false,
       ""},
      // Not a preflight: no requested method, or no origin.
      {"OPTIONS", "/v2/customers", {{"Origin", "https://shop.example"}}, false, ""},
      {"OPTIONS", "/v2/customers", {{"Access-Control-Request-Method", "POST"}}, false, ""},
      {"GET", "/v2/customers", {{"Origin", "https://shop.example"}, {"Access-Control-Request-Method", "POST"}}, false, ""},
      {"OPTIONS", "/v2/openapi.json", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "GET"}},
       true, "*"},
      {"OPTIONS", "/v1/openapi.json", {{"Origin", "null"}, {"Access-Control-Request-Method", "GET"}}, true, "*"},
  };
  // The response starts with marker text, so an unanswered request can be shown to leave it
  // untouched. An answered preflight is 204 with an empty body and the max age of 300 set in
  // SetUp.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path + " " + std::to_string(c.Headers.size()));
    THttpResponseInfo response;
    response.ContentText = "untouched";
    EXPECT_EQ(Policy.AnswerPreflight(Request(c.Method, c.Path, c.Headers), response), c.Answered);
    if (!c.Answered) {
      EXPECT_EQ(response.ContentText, "untouched");
      continue;
    }
    EXPECT_EQ(response.ResponseNo, 204);
    EXPECT_TRUE(response.ContentText.empty());
    EXPECT_EQ(Header(response, "Access-Control-Allow-Origin"), c.AllowOrigin);
    EXPECT_EQ(Header(response, "Access-Control-Max-Age"), "300");
  }
}

TEST_F(CorsPolicyTest, AnAnswerGetsTheHeadersOfItsOriginOnly) {
  THttpResponseInfo allowed;
  allowed.CustomHeaders = {{"Vary", "Accept"}};
  // An allowed origin gets its own origin back, the list of exposed headers, and Origin appended
  // to the existing Vary value.
  Policy.AddHeaders(Request("GET", "/v2/customers", {{"Origin", "https://shop.example"}}), allowed);
  EXPECT_EQ(Header(allowed, "Access-Control-Allow-Origin"), "https://shop.example");
  EXPECT_EQ(Header(allowed, "Access-Control-Expose-Headers"), "ETag, Location, Link, tvx-auth-token");
  EXPECT_EQ(Header(allowed, "Vary"), "Accept, Origin");
  // Added once, however often.
  Policy.AddHeaders(Request("GET", "/v2/customers", {{"Origin", "https://shop.example"}}), allowed);
  EXPECT_EQ(Header(allowed, "Vary"), "Accept, Origin");

  // Neither a disallowed origin nor a request without an Origin header gets any header.
  for (const auto& headers : {std::vector<std::pair<std::string, std::string>>{{"Origin", "https://evil.example"}},
                              std::vector<std::pair<std::string, std::string>>{}}) {
    THttpResponseInfo other;
    Policy.AddHeaders(Request("GET", "/v2/customers", headers), other);
    EXPECT_TRUE(other.CustomHeaders.empty());
  }
  THttpResponseInfo description;
  // The description gets only "*" as its allowed origin, with no Vary or exposed headers.
  Policy.AddHeaders(Request("GET", "/v2/openapi.json", {}), description);
  EXPECT_EQ(description.CustomHeaders,
            (THttpHeaders{{"Access-Control-Allow-Origin", "*"}}));

  // A new set of settings holds from the next request on.
  Policy.SetSettings(TCorsSettings{});
  THttpResponseInfo after;
  // After empty settings are set, the origin allowed before gets no headers.
  Policy.AddHeaders(Request("GET", "/v2/customers", {{"Origin", "https://shop.example"}}), after);
  EXPECT_TRUE(after.CustomHeaders.empty());
}

// The script server and web pages of the real TarvexV8 program, over real HTTP.
#include <gtest/gtest.h>

#include <string>

#include "common/crypt.h"
#include "script/response_status.h"
#include "server/key_settings.h"
#include "server/script_server.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/raw_socket.h"

namespace tarvex::server::testing {
namespace {

// One running server shared by the suite; Post opens a new connection per request through
// SendOnce.
class E2EScriptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server = new E2EServer();
    Server->Start();
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  static HttpReply Post(const std::string& ABody) {
    return SendOnce(Server->ScriptPort(), "POST", "/", ABody);
  }

  // The log-in line is user/password followed by the protocol version after ':'; the deciphered
  // reply body is the token.
  static std::string Login() {
    HttpReply reply = Post(ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"));
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    return DecipherScriptReply(reply.Body);
  }

  // Assembles an envelope: the AUTHTOKEN line, any header lines (each ending in "\r"), then the
  // script lines between BEGINSCRIPT and ENDSCRIPT.
  static std::string Script(const std::string& AToken, const std::string& AHeaderLines,
                            const std::string& ALines) {
    return ScriptEnvelope("AUTHTOKEN: " + AToken + "\r" + AHeaderLines + "BEGINSCRIPT\r" + ALines +
                          "ENDSCRIPT\r");
  }

  static inline E2EServer* Server = nullptr;
};

TEST_F(E2EScriptTest, LoginAnswersTheEncipheredToken) {
  const std::string token = Login();
  EXPECT_EQ(token.size(), 32u) << token;

  HttpReply wrong = Post(ScriptEnvelope("AUTHENTICATE quintole/wrong:001.000.000"));
  EXPECT_EQ(wrong.Status, 401);
  EXPECT_EQ(wrong.Body, "Authentication failed (bad password)");

  // A log-in with no version or a different version after ':' answers 400 "Missing protocol
  // version".
  for (const std::string line :
       {"AUTHENTICATE quintole/quintole", "AUTHENTICATE quintole/quintole:002.000.000"}) {
    HttpReply reply = Post(ScriptEnvelope(line));
    EXPECT_EQ(reply.Status, 400) << line;
    EXPECT_EQ(reply.Body, "Missing protocol version") << line;
  }
  HttpReply empty = Post("");
  EXPECT_EQ(empty.Status, 400);
  EXPECT_EQ(empty.Body, "No content detected");
}

TEST_F(E2EScriptTest, ScriptAnswersItsBodyAndStatusOnAKeptAliveConnection) {
  const std::string token = Login();
  // One client kept across both requests, so the second answer is read on the connection the first
  // left open.
  LoopbackClient client(Server->ScriptPort());
  // Two answers in a row on one connection: each declared length covers what was sent.
  for (const std::string code : {"201", "200"}) {
    HttpReply reply = client.Send(
        "POST", "/",
        Script(token, "SCRIPTNAME: hello\rDEVICE: till 1\r",
               "SET RESPONSEBODY = \"hello \\\"world\\\"\"\rSET RESPONSECODE = \"" + code + "\"\r"));
    EXPECT_EQ(reply.Status, std::stoi(code));
    ASSERT_GE(reply.Body.size(), 2u);
    EXPECT_EQ(reply.Body.substr(reply.Body.size() - 2), "\r\r");
    // The declared length counts the whole body, the two trailing CRs included, so the next answer
    // starts where this one ends.
    EXPECT_EQ(static_cast<size_t>(reply.Response.getContentLength64()), reply.Body.size());
    EXPECT_EQ(DecipherScriptReply(reply.Body.substr(0, reply.Body.size() - 2)), "hello \"world\"");
  }
}

// A RESPONSECODE goes out as the status only when an answer with a body can
// carry it; 204 and 304 end at their head. Either way the next answer on the
// kept-alive connection is read as its own.
TEST_F(E2EScriptTest, AResponseCodeIsSentOnlyAsAStatusTheAnswerCanCarry) {
  const std::string token = Login();
  struct Case {
    const char* Code;
    int Status;
    const char* Body;  // deciphered; nullptr: none at all
  };
  const std::string invalid = "invalid";
  // The codes 99, 0, -5, 1000, 600, 100 and 101 are refused with 500 and the invalid-code text.
  // 204 and 304 go out without a body, 599 and 404 go out with one, and "abc" leaves the default
  // 200.
  const Case cases[] = {
      {"99", 500, "invalid"},  {"0", 500, "invalid"},   {"-5", 500, "invalid"},  {"1000", 500, "invalid"},
      {"600", 500, "invalid"}, {"100", 500, "invalid"}, {"101", 500, "invalid"}, {"204", 204, nullptr},
      {"304", 304, nullptr},   {"599", 599, "body"},    {"404", 404, "body"},    {"abc", 200, "body"},
  };
  // A raw connection writes the request by hand and reads the answer unparsed, so the head can be
  // checked for Content-Length.
  RawConnection connection(Server->ScriptPort());
  auto send = [&](const std::string& ACode) {
    const std::string envelope = Script(
        token, "SCRIPTNAME: codes\r", "SET RESPONSEBODY = \"body\"\rSET RESPONSECODE = \"" + ACode + "\"\r");
    EXPECT_TRUE(connection.Send("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                                std::to_string(envelope.size()) + "\r\n\r\n" + envelope));
    return connection.ReadAnswer();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    const std::string answer = send(c.Code);
    EXPECT_EQ(StatusOf(answer), c.Status) << answer;
    const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    if (c.Body == nullptr) {
      EXPECT_EQ(BodyOf(answer), "") << answer;
      // An answer ending at its head must not declare a length, or the client would wait for a
      // body that never comes.
      EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
    } else {
      EXPECT_EQ(DecipherScriptReply(BodyOf(answer)),
                c.Body == invalid ? script::InvalidResponseCodeText(c.Code) : std::string(c.Body));
    }
    // A plain 200 after every case shows the previous answer did not leave extra or missing bytes
    // on the connection.
    const std::string next = send("200");
    EXPECT_EQ(StatusOf(next), 200) << next;
    EXPECT_EQ(DecipherScriptReply(BodyOf(next)), "body");
  }
  // The refusal of 1000 is also written to the server log, followed by ", answered 500".
  EXPECT_TRUE(Server->AwaitLog(script::InvalidResponseCodeText("1000") + ", answered 500"));
}

TEST_F(E2EScriptTest, AFailingScriptAnswers500WithTheError) {
  const std::string token = Login();
  // The second line's string is never closed, so the script fails after it has set a body; the
  // answer must carry the error, not the partial body.
  HttpReply reply = Post(Script(token, "", "SET RESPONSEBODY = \"partial\"\rSET X = \"unterminated\r"));
  EXPECT_EQ(reply.Status, 500);
  ASSERT_GE(reply.Body.size(), 2u);
  const std::string text = DecipherScriptReply(reply.Body.substr(0, reply.Body.size() - 2));
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text, "partial");
}

TEST_F(E2EScriptTest, TokenChecksAndLogoutAfterAnotherHeaderLine) {
  // Without a token the script server answers 400, where the REST API answers 401 for the same
  // case.
  HttpReply noToken = Post(ScriptEnvelope("HELLO"));
  EXPECT_EQ(noToken.Status, 400);
  EXPECT_EQ(noToken.Body, "Not authenticated");
  HttpReply unknown = Post(Script("0123", "", ""));
  EXPECT_EQ(unknown.Status, 400);
  EXPECT_EQ(unknown.Body, "Invalid auth token");

  const std::string token = Login();
  // A DEVICE header line between the token and LOGOUT does not stop the logout.
  HttpReply logout = Post(ScriptEnvelope("AUTHTOKEN: " + token + "\rDEVICE: till 1\rLOGOUT"));
  EXPECT_EQ(logout.Status, 200);
  EXPECT_EQ(logout.Body, "");
  HttpReply after = Post(Script(token, "", "SET RESPONSECODE = \"200\"\r"));
  EXPECT_EQ(after.Status, 400);
  EXPECT_EQ(after.Body, "Invalid auth token");

  // Without the peer marker there are no keys: the request fails, never as a success.
  common::TCrypt crypt(KeySettings().LoginKey);
  // The envelope is built by hand with a prefix of zeros before the login-key cipher text, not by
  // ScriptEnvelope; the server must answer 500.
  HttpReply stranger =
      Post("0" + std::string(40, '0') + crypt.EncStr("AUTHENTICATE quintole/quintole:001.000.000"));
  EXPECT_EQ(stranger.Status, 500);
}

TEST_F(E2EScriptTest, WebPagesAndPictures) {
  const uint16_t port = Server->ScriptPort();
  // The customer id in the path is echoed into the page's body.
  HttpReply page = SendOnce(port, "GET", "/customer/5/index.html");
  EXPECT_EQ(page.Status, 200);
  EXPECT_EQ(page.Response.getContentType(), "text/html");
  EXPECT_EQ(page.Body, "<html><body id=\"5\">Customer 5</body></html>");

  const std::string placeholder = "\xFF\xD8placeholder\xFF\xD9";
  // A picture that does not exist is answered with the placeholder image, status 200.
  HttpReply other = SendOnce(port, "GET", "/inventory/5/3");
  EXPECT_EQ(other.Status, 200);
  EXPECT_EQ(other.Response.getContentType(), "image/jpeg");
  EXPECT_EQ(other.Body, placeholder);

  // Some of the demo customers have a picture of their own.
  int pictures = 0;
  for (int id = 10000001; id <= 10000008; ++id) {
    // The upper-case "CUSTOMER" shows these paths are not case-sensitive. A picture counts as the
    // customer's own when it differs from the placeholder but starts with the same two bytes.
    HttpReply picture = SendOnce(port, "GET", "/CUSTOMER/" + std::to_string(id) + "/1");
    EXPECT_EQ(picture.Status, 200) << id;
    if (picture.Body != placeholder && picture.Body.rfind("\xFF\xD8", 0) == 0) ++pictures;
  }
  EXPECT_GT(pictures, 0);

  struct Case {
    const char* Uri;
    int Status;
    const char* Body;
  };
  // A non-numeric or negative id, picture number 11 and a page for invoices are malformed (400);
  // an unknown path or customer is not found (404).
  const Case refused[] = {
      {"/customer/abc/index.html", 400, "Bad request"}, {"/inventory/5/11", 400, "Bad request"},
      {"/customer/-1/1", 400, "Bad request"},           {"/favicon.ico", 404, "Not found"},
      {"/customer/99999999/1", 404, "Not found"},       {"/invoice/5/index.html", 400, "Bad request"},
  };
  for (const Case& c : refused) {
    HttpReply reply = SendOnce(port, "GET", c.Uri);
    EXPECT_EQ(reply.Status, c.Status) << c.Uri;
    EXPECT_EQ(reply.Body, c.Body) << c.Uri;
  }
}

}  // namespace
}  // namespace tarvex::server::testing

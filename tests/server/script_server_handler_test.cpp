// The script server's handler on its own, with sessions of a fake Retail Pro
// login and processors without a connection.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/crypt.h"
#include "common/date_time.h"
#include "script/script_limits.h"
#include "script/v8_script_language.h"
#include "server/key_settings.h"
#include "server/processor.h"
#include "server/request_counter.h"
#include "server/script_server.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/tarvex_config.h"
#include "server/web_pages.h"
#include "support/fake_connector.h"
#include "support/raw_socket.h"
#include "support/temp_folder.h"

namespace tarvex::server {
namespace {

// Processors on no connection; remembers what the last script left in RESPONSEBODY.
class TBareProcessors : public TScriptProcessorSource {
 public:
  // Every allocation builds a new processor constructed with a null connection.
  std::unique_ptr<TScriptProcessor> AllocateProcessor() override {
    return std::make_unique<script::TTarvexV8ScrLang>(nullptr);
  }
  void DeallocateProcessor(std::unique_ptr<TScriptProcessor> AProcessor) override {
    std::lock_guard lock(FLock);
    // RESPONSEBODY is read when the processor is handed back, so Body reflects the last script
    // that actually ran. FLock covers handler threads returning processors at once.
    LastBody = AProcessor->ScriptVars().Value("RESPONSEBODY");
  }
  std::string Body() {
    std::lock_guard lock(FLock);
    return LastBody;
  }

 private:
  std::mutex FLock;
  std::string LastBody;
};

class TNoPictures : public TPictureSource {
 public:
  bool CustomerPicture(int64_t, std::string&) override { return false; }
  bool InventoryPicture(int64_t, std::string&) override { return false; }
};

class ScriptServerHandlerTest : public ::testing::Test {
 protected:
  ScriptServerHandlerTest() {
    int status = 0;
    // Logs in with the envelope key from the key settings, so Token belongs to this fixture's own
    // session list.
    Sessions.Authenticate(Keys().EnvelopeKey, "carol", "secret", Token, "1", status, "");
  }

  static TEnvelopeKeys Keys() {
    // All three keys come from the global settings, and Envelope, Decipher and TemplateEnvelope
    // build their ciphers from them.
    return {KeySettings().LoginKey, ScriptServerSettings().ScriptKey, ScriptServerSettings().PeerMarker};
  }
  static std::string Envelope(const std::string& AText) {
    common::TCrypt crypt(Keys().EnvelopeKey);
    // A mode "0" envelope is the digit, the peer marker, then the whole text enciphered with the
    // envelope key.
    return "0" + Keys().PeerMarker + crypt.EncStr(AText);
  }
  static std::string Decipher(const std::string& AContent) {
    common::TCrypt crypt(Keys().EnvelopeKey);
    // The last two characters of an answer are not part of the cipher text, so they are cut off
    // before DecStr.
    return crypt.DecStr(AContent.substr(0, AContent.size() - 2));
  }

  // A mode "1" envelope: header, script template and format parameters.
  static std::string TemplateEnvelope(const std::string& AHeader, const std::string& ATemplate,
                                      const std::string& AFormatParams) {
    const TEnvelopeKeys keys = Keys();
    // Each field is prefixed by its length as eight upper-case hex digits; for example, a
    // 26-character text gets "0000001A".
    const auto field = [](const std::string& AText) {
      char length[9];
      std::snprintf(length, sizeof length, "%08X", static_cast<unsigned>(AText.size()));
      return length + AText;
    };
    common::TCrypt envelope(keys.EnvelopeKey);
    // Only the template uses the script key; the header, the format parameters and the final empty
    // field use the envelope key.
    common::TCrypt scriptCipher(keys.ScriptKey);
    return "1" + keys.PeerMarker + field(envelope.EncStr(AHeader)) + field(scriptCipher.EncStr(ATemplate)) +
           field(envelope.EncStr(AFormatParams)) + field(envelope.EncStr(""));
  }

  THttpResponseInfo Post(const std::string& AText, bool AConnected = true) {
    return PostBody(Envelope(AText), AConnected);
  }
  THttpResponseInfo PostBody(const std::string& ABody, bool AConnected = true) {
    THttpRequestInfo request;
    request.Command = "POST";
    request.Body = ABody;
    // ClientConnected is the callback the server consults; returning false stands for a client
    // that left before its script ran.
    request.ClientConnected = [AConnected] { return AConnected; };
    THttpResponseInfo response;
    Server.HandleCommandGet(request, response);
    return response;
  }

  common::TCrypt Cipher{"11grain sheets11"};
  TSessionList Sessions{std::make_shared<testing::FakeConnector>(),
                        [] { return std::make_shared<const TTarvexConfig>(); }, Cipher};
  TBareProcessors Processors;
  TScriptRequestCounter Counter;
  testing::TempFolder Web;
  TNoPictures Pictures;
  TWebPages Pages{Web.Path(), Pictures};
  TScriptServer Server{Sessions, Processors, Counter, &Pages};
  std::string Token;
};

// ENDSCRIPT ends the script even without a BEGINSCRIPT, so the second SET never runs and the
// answer is "a".
TEST_F(ScriptServerHandlerTest, AnEndScriptAmongTheHeaderLinesEndsTheScript) {
  const THttpResponseInfo answer = Post("AUTHTOKEN: " + Token +
                                        "\rSET RESPONSEBODY = \"a\"\rENDSCRIPT\rSET RESPONSEBODY = \"b\"\r");
  EXPECT_EQ(answer.ResponseNo, 200);
  EXPECT_EQ(Decipher(answer.ContentText), "a");
}

TEST_F(ScriptServerHandlerTest, AClientThatHasGoneGetsNoScriptRun) {
  Post("AUTHTOKEN: " + Token + "\rBEGINSCRIPT\rSET RESPONSEBODY = \"ran\"\rENDSCRIPT\r", false);
  // Body stays empty, because nothing ran for the client that had gone.
  EXPECT_EQ(Processors.Body(), "");
  const THttpResponseInfo served =
      Post("AUTHTOKEN: " + Token + "\rBEGINSCRIPT\rSET RESPONSEBODY = \"ran\"\rENDSCRIPT\r");
  EXPECT_EQ(Processors.Body(), "ran");
  EXPECT_EQ(Decipher(served.ContentText), "ran");
}

TEST_F(ScriptServerHandlerTest, AScriptExceptionStillFinishesTheRequestRecord) {
  // Slips are a type Retail Pro 8 does not serve: the command raises a script exception.
  const THttpResponseInfo answer =
      Post("AUTHTOKEN: " + Token + "\rSCRIPTNAME: slips\rBEGINSCRIPT\rSET h = CreateBO( 12 )\rENDSCRIPT\r");
  EXPECT_NE(answer.ResponseNo, 200);
  // front() is the fixture's only session, the one from the constructor's login.
  auto session = Sessions.Sessions().front().second;
  const auto history = session->History();
  ASSERT_FALSE(history.empty());
  const TTarvexRequestRecord::TValues last = history.back()->Values();
  EXPECT_EQ(last.ScriptName, "slips");
  // A nonzero Finish no earlier than Start shows the record was closed even though the script
  // raised.
  EXPECT_GT(last.Finish, 0);
  EXPECT_GE(last.Finish, last.Start);
  EXPECT_EQ(last.Status, answer.ResponseNo);
}

TEST_F(ScriptServerHandlerTest, AFailedWebRequestIsCountedAndInTheHistory) {
  // No placeholder picture in the Web folder: the picture cannot be answered.
  const int32_t failures = ScriptServerStats.Failures;
  // ScriptServerStats and ScriptHistory are process-wide, so the test measures changes rather than
  // totals.
  const size_t lines = ScriptHistory.Count();
  THttpRequestInfo request;
  request.Command = "GET";
  // TNoPictures answers false for every picture, so serving this request depends on the
  // placeholder.
  request.URI = request.Document = "/inventory/5/3";
  THttpResponseInfo response;
  Server.HandleCommandGet(request, response);
  EXPECT_EQ(response.ResponseNo, 500);
  EXPECT_EQ(ScriptServerStats.Failures - failures, 1);
  ASSERT_EQ(ScriptHistory.Count(), lines + 1);
  EXPECT_NE(ScriptHistory.Lines().back().find("placeholder"), std::string::npos) << ScriptHistory.Lines().back();
}

TEST_F(ScriptServerHandlerTest, TemplateWidthsBeyondTheValueLimitAreRefusedOverTheSocket) {
  // Runs through a real listener on loopback, so the limit is checked on the socket path and not
  // only through a direct handler call.
  THttpListener listener(Server.Handler());
  listener.SetBindAddress("127.0.0.1");
  listener.Activate();
  const auto send = [&](const std::string& AWidth) {
    const std::string body =
        TemplateEnvelope("AUTHTOKEN: " + Token, "SET RESPONSEBODY = \"%" + AWidth + "s\"", "|1|x");
    testing::RawConnection connection(listener.BoundPort());
    connection.Send("POST / HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    body);
    return testing::StatusOf(connection.ReadAnswer());
  };
  // 67108865 is one byte past 64 MiB (67108864), and 300000000 is far beyond it; both get 500.
  // Width 5 then pads "x" to four spaces and "x".
  EXPECT_EQ(send("67108865"), 500);
  EXPECT_EQ(send("300000000"), 500);
  EXPECT_EQ(send("5"), 200);
  EXPECT_EQ(Processors.Body(), "    x");
}

TEST_F(ScriptServerHandlerTest, TheTokenIsCheckedBeforeTheTemplateIsFilledIn) {
  // A template that cannot be filled fails the request only once its token
  // has been found; logins and unknown tokens never get that far.
  const std::string broken = "SET RESPONSEBODY = \"%s %s %67000000s\"";
  struct Case {
    const char* Name;
    std::string Header;
    int Status;
    std::string Content;
  } cases[] = {
      {"unknown token", "AUTHTOKEN: " + std::string(32, '0'), 400, "Invalid auth token"},
      {"no token", "SCRIPTNAME: x", 400, "Not authenticated"},
      {"valid token", "AUTHTOKEN: " + Token, 500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Unknown and missing tokens are answered 400 with their message before the template is
    // touched; only the valid token reaches the filling, which fails with 500 and empty content.
    const THttpResponseInfo answer = PostBody(TemplateEnvelope(c.Header, broken, "|1|x"));
    EXPECT_EQ(answer.ResponseNo, c.Status);
    EXPECT_EQ(answer.ContentText, c.Content);
  }
  const THttpResponseInfo login =
      PostBody(TemplateEnvelope("AUTHENTICATE carol/secret:001.000.000", broken, "|1|x"));
  EXPECT_EQ(login.ResponseNo, 200);
  EXPECT_EQ(Sessions.Count(), 2u);
}

TEST_F(ScriptServerHandlerTest, ScriptsTogetherStayWithinTheirMemoryBudget) {
  script::TMemoryBudget& budget = script::ScriptValueBudget();
  struct TRestore {
    script::TMemoryBudget& Budget;
    size_t Limit;
    ~TRestore() { Budget.SetLimit(Limit); }
  } restore{budget, budget.Limit()};
  // 8 << 20 is 8 MiB.
  budget.SetLimit(8 << 20);
  const std::string head = "AUTHTOKEN: " + Token + "\rBEGINSCRIPT\rSET A = \"x\"\r";
  // Doubling without end: refused as the server being short of memory, not as a broken script.
  const THttpResponseInfo endless = Post(head + "WHILE 1 = 1 DO\rSET A = A + A\rENDWHILE\rENDSCRIPT\r");
  EXPECT_EQ(endless.ResponseNo, 503);
  EXPECT_EQ(endless.ResponseText.rfind("Service Unavailable  ", 0), 0u) << endless.ResponseText;
  EXPECT_EQ(budget.InUse(), 0u);

  // A mebibyte fits alone, but not beside what other scripts hold.
  const std::string mebibyte = head +
                               "SET I = 0\rWHILE I < 20 DO\rSET A = A + A\rSET I = INCVALUE(I)\rENDWHILE\r"
                               "SET RESPONSEBODY = \"done\"\rENDSCRIPT\r";
  {
    script::TMemoryShare others(budget);
    // The other share holds 7 of the 8 MiB, leaving no room for the mebibyte and its copies. Once
    // the share is destroyed at the end of the block, the same script succeeds.
    ASSERT_TRUE(others.GrowTo(7 << 20));
    EXPECT_EQ(Post(mebibyte).ResponseNo, 503);
  }
  const THttpResponseInfo alone = Post(mebibyte);
  EXPECT_EQ(alone.ResponseNo, 200);
  EXPECT_EQ(Decipher(alone.ContentText), "done");
  EXPECT_EQ(budget.InUse(), 0u);
}

TEST(ScriptEnvelopeLimits, WidthAndPrecisionUpToTheValueLimit) {
  const size_t limit = 1000;
  // A width equal to the limit is accepted and pads to exactly 1000 characters; a precision of
  // 1000 leaves "x" as it is.
  EXPECT_EQ(FormatScriptTemplate("%1000s", {"x"}, limit).size(), 1000u);
  EXPECT_EQ(FormatScriptTemplate("%.1000s", {"x"}, limit), "x");
  // Refused: a width one past the limit, a precision and a width too large for any integer, and
  // "ab%999s", whose 2 + 999 = 1001 characters exceed the limit for the whole result.
  for (const char* refused : {"%1001s", "%.99999999999999999999s", "%999999999999999999999s", "ab%999s"})
    EXPECT_THROW(FormatScriptTemplate(refused, {"x"}, limit), EScriptEnvelopeError) << refused;
  // The result as a whole is bounded too.
  EXPECT_THROW(FormatScriptTemplate("%600s%600s", {"a", "b"}, limit), EScriptEnvelopeError);
  // The default bound is the script value limit (64 MiB).
  EXPECT_THROW(FormatScriptTemplate("%67108865s", {"x"}), EScriptEnvelopeError);
}

}  // namespace
}  // namespace tarvex::server

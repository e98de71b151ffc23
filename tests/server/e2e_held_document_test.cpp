// Held invoices and sales orders through the REST API of the real TarvexV8
// program: how their lines are numbered and looked up, which lines a script
// run keeps, how the writes of one request reach the disk, and how a
// finalisation takes its turn, each read back after it.
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/e2e_rest_fixture.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

// What a kind of held document is called in requests.
struct TDocumentKind {
  const char* Name;
  const char* Resource;  // the document
  const char* Wrapper;   // its collection element and its record element
  const char* Record;
  const char* SIDColumn;
  const char* KeyFilter;     // the filters that name one document, before its SID
  const char* ItemResource;  // its lines
  const char* ItemWrapper;
  const char* ItemRecord;
  const char* PosColumn;  // a line's number
  int ScriptBO;           // its object in scripts
  const char* V2Documents;  // /v2: the documents' path, and a body that makes one
  const char* V2Body;
};

const TDocumentKind kKinds[] = {
    {"Invoice", "invoice", "Invoices", "Invoice", "Invoice SID", "Subsidiary%20Number,EQ,1;Invoice%20SID,EQ,",
     "invoiceitem", "InvoiceItems", "InvoiceItem", "Item_Pos", 8, "/v2/invoices", "{\"Comment2\":\"by v2\"}"},
    {"SalesOrder", "so", "SalesOrders", "SalesOrder", "SO Sid", "sbs%20no,EQ,1;SO%20Sid,EQ,", "soitem",
     "SalesOrderItems", "SalesOrderItem", "Pos", 24, "/v2/salesorders", "{\"Note\":\"by v2\"}"},
};

std::string FileBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteFile(const std::string& APath, const std::string& ABytes) {
  std::ofstream(APath, std::ios::binary) << ABytes;
}

class E2EHeldDocumentTest : public E2ERESTFixture, public ::testing::WithParamInterface<TDocumentKind> {
 protected:
  // A script run below loops for a while: its lines are not logged, what
  // the waits and the script say is.
  static void SetUpTestSuite() {
    Server = new E2EServer();
    Server->SetLogLevel(5);
    Server->Start();
  }

  const TDocumentKind& Kind() const { return GetParam(); }
  std::string Filters(const std::string& ASID) const {
    return std::string("filters=") + Kind().KeyFilter + ASID;
  }

  // A new held document; its SID.
  std::string NewHeld() {
    const TDocumentKind& k = Kind();
    HttpReply created = Send("POST", std::string("/v1/rest/") + k.Resource,
                             std::string("<") + k.Wrapper + "><" + k.Record + "><ATT id=\"Held\">1</ATT></" +
                                 k.Record + "></" + k.Wrapper + ">");
    EXPECT_EQ(created.Status, 200) << created.Body;
    const std::vector<std::string> sid = Values(created, k.SIDColumn);
    EXPECT_EQ(sid.size(), 1u) << created.Body;
    return sid.empty() ? std::string() : sid[0];
  }
  // The body of lines of these quantities; a number given stands in its line.
  std::string LinesBody(const std::vector<int>& AQuantities, const std::string& APos = "") const {
    const TDocumentKind& k = Kind();
    std::string body = std::string("<") + k.ItemWrapper + ">";
    for (int qty : AQuantities) {
      body += std::string("<") + k.ItemRecord + "><ATT id=\"Lookup ALU\">ALU-0001</ATT><ATT id=\"Qty\">" +
              std::to_string(qty) + "</ATT>";
      if (!APos.empty()) body += std::string("<ATT id=\"") + k.PosColumn + "\">" + APos + "</ATT>";
      body += std::string("</") + k.ItemRecord + ">";
    }
    return body + "</" + k.ItemWrapper + ">";
  }
  HttpReply PostLines(const std::string& ASID, const std::vector<int>& AQuantities,
                      const std::string& APos = "") {
    return Send("POST", std::string("/v1/rest/") + Kind().ItemResource + "?" + Filters(ASID),
                LinesBody(AQuantities, APos));
  }
  // One line of the values (name, text).
  HttpReply PostLine(const std::string& ASID, const std::vector<std::pair<std::string, std::string>>& AValues) {
    const TDocumentKind& k = Kind();
    std::string body = std::string("<") + k.ItemWrapper + "><" + k.ItemRecord + ">";
    for (const auto& [name, value] : AValues) body += "<ATT id=\"" + name + "\">" + value + "</ATT>";
    body += std::string("</") + k.ItemRecord + "></" + k.ItemWrapper + ">";
    return Send("POST", std::string("/v1/rest/") + k.ItemResource + "?" + Filters(ASID), body);
  }
  HttpReply DeleteLine(const std::string& ASID, const std::string& APos) {
    return Send("DELETE", std::string("/v1/rest/") + Kind().ItemResource + "?" + Filters(ASID) + ";" +
                              Kind().PosColumn + ",EQ," + APos);
  }
  std::vector<std::string> LineNumbers(const std::string& ASID) {
    return ReadColumn(Kind().ItemResource, Kind().PosColumn, Filters(ASID));
  }
  // The cache folder, and the held file of a SID in it.
  static std::string CacheDir() { return Server->ProgramDir() + "Cache/"; }
  static std::string HeldFileOf(const std::string& ASID) {
    std::ostringstream out;
    out << std::hex << std::uppercase << std::stoll(ASID);
    const std::string hex = out.str();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(CacheDir(), ec)) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (name.ends_with(hex + ".XML")) return entry.path().string();
    }
    return {};
  }
  // A script run that adds a line of quantity 9 to the held document and then
  // keeps the document until the list of held invoices changes (Release); its answer.
  static std::future<ScriptReply> HoldDocument(const TDocumentKind& AKind, const std::string& ASID) {
    // The connection's invoice object stands on the held invoice: the list is asked of it.
    const std::string lister = AKind.ScriptBO == 8 ? "H" : "X";
    const std::string script =
        "SET H = CreateBO( " + std::to_string(AKind.ScriptBO) + " )\rSET rstat = Open( H )\r" +
        "SET rstat = Locate( H, \"" + AKind.SIDColumn + "\", \"" + ASID + "\" )\r" +
        "SET L = GetReferenceBO( H, \"Items\" )\rSET rstat = Open( L )\rSET rstat = Insert( L )\r"
        "SET rstat = SetValue( L, \"Lookup ALU\", \"ALU-0001\" )\rSET rstat = SetValue( L, \"Qty\", \"9\" )\r"
        "SET rstat = Post( L )\rSET rstat = SetValue( H, \"Held\", 1 )\rSET rstat = Post( H, TRUE )\r" +
        (lister == "X" ? "SET X = CreateBO( 8 )\r" : "") + "SET before = CacheList( " + lister + " )\r" +
        "SET now = before\r"
        "SET rstat = Log( 1, \"holding " +
        ASID +
        "\" )\r"
        "WHILE now = before DO\r"
        "SET now = CacheList( " +
        lister +
        " )\r"
        "ENDWHILE\r"
        "SET RESPONSEBODY = \"released\"\r";
    return std::async(std::launch::async, [script] { return RunScript(script); });
  }
  // Ends a HoldDocument run: a new held invoice changes the list.
  void Release() {
    ASSERT_EQ(
        Send("POST", "/v1/rest/invoice", "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>")
            .Status,
        200);
  }
  std::string HeldBody(const char* AHeld) const {
    return std::string("<") + Kind().Wrapper + "><" + Kind().Record + "><ATT id=\"Held\">" + AHeld +
           "</ATT></" + Kind().Record + "></" + Kind().Wrapper + ">";
  }
  // Stops the program and starts it again on the same folders, with
  // tarvexv8.ini's limits AExtra when given ("" for the usual ones); a new session.
  void Restart(const std::optional<std::string>& AExtra = std::nullopt) {
    FClient.reset();
    ASSERT_EQ(Server->Stop(), 0);
    if (AExtra) Server->WriteIni(*AExtra);
    Server->Start();
    // The script port may come up after the REST port.
    for (int i = 0; i < 1200 && !PortAnswers(Server->ScriptPort()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(PortAnswers(Server->ScriptPort()));
    FClient = std::make_unique<LoopbackClient>(Server->RESTPort());
    FToken = LogIn(*FClient);
    ASSERT_FALSE(FToken.empty());
  }
};

INSTANTIATE_TEST_SUITE_P(Kinds, E2EHeldDocumentTest, ::testing::ValuesIn(kKinds),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_P(E2EHeldDocumentTest, ALineNumberIsNeverHandedOutTwiceNotEvenAfterARestart) {
  const std::string held = NewHeld();
  ASSERT_FALSE(held.empty());
  HttpReply three = PostLines(held, {1, 2, 3});
  ASSERT_EQ(three.Status, 200) << three.Body;
  ASSERT_EQ(Values(three, Kind().PosColumn), (std::vector<std::string>{"1", "2", "3"}));

  // The highest line goes; the next line takes a new number, and a retried
  // delete of the old number finds nothing to delete.
  ASSERT_EQ(DeleteLine(held, "3").Status, 200);
  HttpReply next = PostLines(held, {4});
  ASSERT_EQ(next.Status, 200) << next.Body;
  EXPECT_EQ(Values(next, Kind().PosColumn), std::vector<std::string>{"4"});
  EXPECT_NE(DeleteLine(held, "3").Status, 200);
  EXPECT_EQ(LineNumbers(held), (std::vector<std::string>{"1", "2", "4"}));

  // The held file keeps the highest number given.
  ASSERT_EQ(DeleteLine(held, "4").Status, 200);
  Restart();
  EXPECT_EQ(LineNumbers(held), (std::vector<std::string>{"1", "2"}));
  HttpReply afterRestart = PostLines(held, {5});
  ASSERT_EQ(afterRestart.Status, 200) << afterRestart.Body;
  EXPECT_EQ(Values(afterRestart, Kind().PosColumn), std::vector<std::string>{"5"});
  EXPECT_EQ(LineNumbers(held), (std::vector<std::string>{"1", "2", "5"}));
}

// The sales order takes a line number its client gives; the invoice numbers every line itself.
TEST_P(E2EHeldDocumentTest, ALineBeyondTheLastNumberIsRefusedAndNothingOfItIsKept) {
  if (std::string(Kind().Name) != "SalesOrder") GTEST_SKIP() << "the invoice gives every number itself";
  for (const char* last : {"2147483646", "2147483647"}) {
    SCOPED_TRACE(last);
    const std::string order = NewHeld();
    ASSERT_FALSE(order.empty());
    HttpReply given = PostLines(order, {1}, last);
    ASSERT_EQ(given.Status, 200) << given.Body;
    HttpReply further = PostLines(order, {2});
    EXPECT_EQ(further.Status, 400) << further.Body;
    EXPECT_NE(further.Body.find("no line number left"), std::string::npos) << further.Body;
    EXPECT_EQ(LineNumbers(order), std::vector<std::string>{last});
    // Nor is a line refused when a body holds others.
    HttpReply two = PostLines(order, {3, 4});
    EXPECT_EQ(two.Status, 400) << two.Body;
    EXPECT_EQ(LineNumbers(order), std::vector<std::string>{last});
  }
}

// ---- Lines posted after the document ----

// A script run, as a device sends it: the document is what its last held post
// left. A line posted after it and never followed by a post of the document
// goes when the document is located again, and is not written when the run
// ends; one followed by a post of the document stays.
TEST_P(E2EHeldDocumentTest, ALinePostedAfterTheLastHeldPostOfTheDocumentGoesUnlessTheDocumentIsPostedAgain) {
  const TDocumentKind& k = Kind();
  auto addLine = [](int AQty) {
    return "SET rstat = Insert( L )\rSET rstat = SetValue( L, \"Lookup ALU\", \"ALU-0001\" )\r"
           "SET rstat = SetValue( L, \"Qty\", \"" +
           std::to_string(AQty) + "\" )\rSET rstat = Post( L )\r";
  };
  const std::string postHeld = "SET rstat = SetValue( H, \"Held\", 1 )\rSET rstat = Post( H, TRUE )\r";
  // The quantities of the lines as the run sees them, into its answer.
  const std::string readLines =
      "SET rstat = Open( L )\rSET e = EOF( L )\rWHILE e = \"FALSE\" DO\r"
      "SET q = GetValue( L, \"Qty\" )\rSET RESPONSEBODY = RESPONSEBODY + q + \";\"\rSET rstat = Next( L )\r"
      "SET e = EOF( L )\r"
      "ENDWHILE\r";
  struct TCase {
    const char* Name;
    std::string Ending;  // after a line of quantity 9 was posted
    std::string Answer;
    std::vector<std::string> Stored;
  };
  const std::string locate = "SET rstat = Locate( H, \"" + std::string(k.SIDColumn) + "\", \"SID\" )\r";
  const TCase cases[] = {
      {"located again", locate + readLines, "1;3;", {"1", "3"}},
      {"not located again", "SET RESPONSEBODY = \"ended\"\r", "ended", {"1", "3"}},
      {"the document posted after it", postHeld + locate + readLines, "1;3;9;", {"1", "3", "9"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string held = NewHeld();
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(PostLines(held, {1}).Status, 200);
    std::string script = "SET H = CreateBO( " + std::to_string(k.ScriptBO) + " )\rSET rstat = Open( H )\r" + locate +
                         "SET L = GetReferenceBO( H, \"Items\" )\rSET rstat = Open( L )\r" + addLine(3) + postHeld +
                         addLine(9) + "SET RESPONSEBODY = \"\"\r" + c.Ending;
    for (size_t at; (at = script.find("\"SID\"")) != std::string::npos;) script.replace(at, 5, "\"" + held + "\"");
    const ScriptReply reply = RunScript(script);
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    EXPECT_EQ(reply.Body, c.Answer);
    EXPECT_EQ(ReadColumn(k.ItemResource, "Qty", Filters(held)), c.Stored);
  }
}

// ---- A line's inventory key ----

TEST_P(E2EHeldDocumentTest, AV1LineWhoseKeyNamesNoItemIsRefused400AndNotKept) {
  const std::string held = NewHeld();
  ASSERT_FALSE(held.empty());
  HttpReply first = PostLine(held, {{"Lookup ALU", "ALU-0001"}, {"Qty", "1"}});
  ASSERT_EQ(first.Status, 200) << first.Body;
  struct TCase {
    std::vector<std::pair<std::string, std::string>> Values;
    std::string Message;
  };
  const TCase cases[] = {
      {{{"Lookup ALU", "NO-SUCH-ALU"}, {"Qty", "2"}}, "No inventory item has Lookup ALU \"NO-SUCH-ALU\""},
      {{{"Lookup UPC", "999999"}, {"Qty", "3"}}, "No inventory item has Lookup UPC \"999999\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    HttpReply refused = PostLine(held, c.Values);
    EXPECT_EQ(refused.Status, 400) << refused.Body;
    EXPECT_NE(refused.Body.find(c.Message), std::string::npos) << refused.Body;
    EXPECT_EQ(ReadColumn(Kind().ItemResource, "Qty", Filters(held)), std::vector<std::string>{"1"});
  }
  // A line without a key is taken as its client gives it.
  HttpReply plain = PostLine(held, {{"Qty", "4"}, {"Price", "2.5"}});
  EXPECT_EQ(plain.Status, 200) << plain.Body;
  EXPECT_EQ(ReadColumn(Kind().ItemResource, "Qty", Filters(held)), (std::vector<std::string>{"1", "4"}));
}

TEST_P(E2EHeldDocumentTest, AV2LineWhoseKeyNamesNoItemIsRefused400AndNotKept) {
  // /v2 on a session of its own.
  auto send = [](const std::string& AMethod, const std::string& AUri, const std::string& AToken,
                 const std::string& ABody = "") {
    LoopbackClient client(Server->RESTPort());
    return client.Send(AMethod, AUri, ABody,
                       {{"Authorization", "Bearer " + AToken}, {"Content-Type", "application/json"}});
  };
  HttpReply login = send("POST", "/v2/auth", "",
                         std::string("{\"username\":\"") + E2EServer::kUser + "\",\"password\":\"" +
                             E2EServer::kPassword + "\",\"workstation\":\"1\"}");
  ASSERT_EQ(login.Status, 200) << login.Body;
  auto parse = [](const std::string& AText) {
    Poco::JSON::Parser parser;
    return parser.parse(AText).extract<Poco::JSON::Object::Ptr>();
  };
  const std::string token = parse(login.Body)->getValue<std::string>("token");

  HttpReply created = send("POST", Kind().V2Documents, token, Kind().V2Body);
  ASSERT_EQ(created.Status, 201) << created.Body;
  const std::string document = created.Response.get("Location", "");
  ASSERT_FALSE(document.empty());
  ASSERT_EQ(send("POST", document + "/items", token, "{\"Lookup ALU\":\"ALU-0002\",\"Qty\":1}").Status, 201);
  HttpReply refused = send("POST", document + "/items", token, "{\"Lookup ALU\":\"NO-SUCH-ALU\",\"Qty\":2}");
  EXPECT_EQ(refused.Status, 400) << refused.Body;
  EXPECT_EQ(refused.Response.getContentType(), "application/problem+json");
  EXPECT_NE(refused.Body.find("No inventory item has Lookup ALU \\\"NO-SUCH-ALU\\\""), std::string::npos)
      << refused.Body;
  HttpReply items = send("GET", document + "/items?fields=Qty", token);
  ASSERT_EQ(items.Status, 200) << items.Body;
  Poco::JSON::Array::Ptr rows = parse(items.Body)->getArray("data");
  ASSERT_EQ(rows->size(), 1u) << items.Body;
  EXPECT_EQ(rows->getObject(0)->getValue<int>("Qty"), 1);
}

// ---- The writes of one request ----

TEST_P(E2EHeldDocumentTest, WritesOfSeveralHeldDocumentsCutByAKillAreFinishedOrRolledBackAtTheStart) {
  // Three held documents of one line, each with the bytes of its file as a
  // second line would make it: what a request changing them together wrote
  // to pending names before it took them into place.
  struct THeld {
    std::string SID, File, Changed;
  };
  std::vector<THeld> held(3);
  for (THeld& h : held) {
    h.SID = NewHeld();
    ASSERT_FALSE(h.SID.empty());
    ASSERT_EQ(PostLines(h.SID, {1}).Status, 200);
    ASSERT_EQ(PostLines(h.SID, {2}).Status, 200);
    h.File = HeldFileOf(h.SID);
    ASSERT_FALSE(h.File.empty());
    h.Changed = FileBytes(h.File);
    ASSERT_EQ(DeleteLine(h.SID, "2").Status, 200);
  }
  FClient.reset();
  ASSERT_EQ(Server->Stop(), 0);
  // Killed after the first two were committed and the first was in place;
  // and while the third's were still being written, before its commit.
  WriteFile(held[0].File, held[0].Changed);
  WriteFile(held[1].File + ".tmpK1LLED", held[1].Changed);
  WriteFile(CacheDir() + "held-work.K1LLED.commit", held[0].File + ".tmpG0NE00\t" + held[0].File + "\n" +
                                                        held[1].File + ".tmpK1LLED\t" + held[1].File + "\n");
  WriteFile(held[2].File + ".tmpUND0NE", held[2].Changed);
  WriteFile(CacheDir() + "held-work.tmpUND0NE", held[2].File + ".tmpUND0NE\t" + held[2].File + "\n");
  Server->Start();
  FClient = std::make_unique<LoopbackClient>(Server->RESTPort());
  FToken = LogIn(*FClient);

  EXPECT_EQ(ReadColumn(Kind().ItemResource, "Qty", Filters(held[0].SID)),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ReadColumn(Kind().ItemResource, "Qty", Filters(held[1].SID)),
            (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(ReadColumn(Kind().ItemResource, "Qty", Filters(held[2].SID)), std::vector<std::string>{"1"});
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(CacheDir(), ec)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    EXPECT_FALSE(name.starts_with("held-work")) << name;
  }
  EXPECT_TRUE(Server->AwaitLog("Held file " + held[1].File + " of a committed write put in place"));
  EXPECT_TRUE(Server->AwaitLog("Held files written together never committed: rolled back"));
}

// ---- A finalisation's turn ----

TEST_P(E2EHeldDocumentTest, AFinalisationWaitsItsTurnForTheDocumentAndFindsItAsTheRequestBeforeLeftIt) {
  const std::string held = NewHeld();
  ASSERT_FALSE(held.empty());
  ASSERT_EQ(PostLines(held, {1}).Status, 200);
  const std::string file = HeldFileOf(held);
  std::future<ScriptReply> run = HoldDocument(Kind(), held);
  ASSERT_TRUE(Server->AwaitLog("holding " + held));

  std::future<HttpReply> finalised = std::async(std::launch::async, [&] {
    LoopbackClient client(Server->RESTPort());
    const std::string token = LogIn(client);
    return client.Send("PUT", std::string("/v1/rest/") + Kind().Resource + "?" + Filters(held), HeldBody("0"),
                       {{"tvx-auth-token", token}, {"Accept", "application/xml"}});
  });
  ASSERT_TRUE(Server->AwaitLog("Waiting for " + file + ", which another session's request is changing"));
  Release();
  const ScriptReply released = run.get();
  EXPECT_EQ(released.Status, 200) << released.Body;
  EXPECT_EQ(released.Body, "released");
  const HttpReply reply = finalised.get();
  ASSERT_EQ(reply.Status, 200) << reply.Body;
  const std::vector<std::string> stored = Values(reply, Kind().SIDColumn);
  ASSERT_EQ(stored.size(), 1u) << reply.Body;
  // Finalised after the run, with the line the run added.
  EXPECT_EQ(ReadColumn(Kind().ItemResource, "Qty", Filters(stored[0])), (std::vector<std::string>{"1", "9"}));
}

TEST_P(E2EHeldDocumentTest, AChangeThatWaitsBeyondTheBoundIsRefused409AndChangesNothing) {
  Restart("[LIMITS]\nHeldDocumentWait=1\n");
  const std::string held = NewHeld();
  ASSERT_FALSE(held.empty());
  ASSERT_EQ(PostLines(held, {1}).Status, 200);
  std::future<ScriptReply> run = HoldDocument(Kind(), held);
  ASSERT_TRUE(Server->AwaitLog("holding " + held));
  for (const auto& [method, uri, body] :
       {std::tuple{"PUT", std::string("/v1/rest/") + Kind().Resource + "?" + Filters(held), HeldBody("0")},
        std::tuple{"POST", std::string("/v1/rest/") + Kind().ItemResource + "?" + Filters(held),
                   LinesBody({5})}}) {
    SCOPED_TRACE(std::string(method) + " " + uri);
    const HttpReply reply = Send(method, uri, body);
    EXPECT_EQ(reply.Status, 409) << reply.Body;
    EXPECT_NE(reply.Body.find("is being changed by another session's request"), std::string::npos)
        << reply.Body;
  }
  Release();
  EXPECT_EQ(run.get().Status, 200);
  // Held still, with what the run wrote and nothing of the refused requests.
  EXPECT_EQ(ReadColumn(Kind().ItemResource, "Qty", Filters(held)), (std::vector<std::string>{"1", "9"}));
  Restart("");
}

}  // namespace
}  // namespace tarvex::server::testing

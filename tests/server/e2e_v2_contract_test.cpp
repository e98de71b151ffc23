// The second REST API checked against its own description by a contract checker (prism proxy)
// standing between a real client and the real server: every operation and every fault it declares.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"
#include "support/validators.h"

// Handed to posix_spawn so the checker starts with the test's own environment, including the PATH
// it needs to find node.
extern char** environ;

namespace tarvex::server::testing {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The checker as a process of its own, ended with the test.
class TPrism {
 public:
  // Takes a free loopback port, spawns the checker as a proxy in front of the server at AUpstream
  // and sends all its output to ALog. It then polls the port every 100 ms, up to 600 times (about
  // 60 s), until it answers. If the spawn fails or the child exits first, FPid is left at -1, so
  // Running() is false and the destructor does nothing.
  TPrism(const std::string& AProgram, const std::string& ADocument, uint16_t AUpstream, const std::string& ALog)
      : FPort(FreeLoopbackPort()) {
    // "--errors false" keeps the checker forwarding every exchange, so violations come back in the
    // sl-violations header that Send reads rather than replacing the server's answer.
    const std::vector<std::string> arguments = {AProgram, "proxy", ADocument,
                                                "http://127.0.0.1:" + std::to_string(AUpstream), "--port",
                                                std::to_string(FPort), "--host", "127.0.0.1", "--errors", "false"};
    // The pointers point into the strings of arguments, which must outlive the spawn. The
    // const_cast only fits posix_spawn's char* const[] parameter, and the list ends with the
    // nullptr the call requires.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added: descriptor 1 is opened on the log first, and
    // only then copied onto 2.
    posix_spawn_file_actions_addopen(&actions, 1, ALog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A nonzero return means no child exists; -1 marks that for the poll loop, Running() and the
    // destructor.
    if (posix_spawn(&FPid, AProgram.c_str(), &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Node takes a few seconds to start; the wait is bounded.
    for (int i = 0; i < 600 && FPid > 0 && !PortAnswers(FPort); ++i) {
      // WNOHANG reaps a child that has already exited without blocking. Clearing FPid stops the
      // destructor from signalling a process id that may since have been reused.
      if (::waitpid(FPid, nullptr, WNOHANG) == FPid) {
        FPid = -1;
        break;
      }
      ::usleep(100 * 1000);
    }
  }
  // SIGTERM followed by a blocking waitpid, so the proxy is gone and reaped before the fixture's
  // folder and server are torn down.
  ~TPrism() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    ::waitpid(FPid, nullptr, 0);
  }
  // Needs both a live child and an answering port: a proxy that started and then died fails
  // SetUp's assertion.
  bool Running() const { return FPid > 0 && PortAnswers(FPort); }
  uint16_t Port() const { return FPort; }

 private:
  // Chosen in the initialiser list, before the spawn, because the port is part of the child's
  // arguments.
  uint16_t FPort;
  pid_t FPid = -1;
};

class E2EV2ContractTest : public ::testing::Test {
 protected:
  // Used twice: as the server's V2MaxBodySize and as the length of the padding in the 413 request.
  // That body is the padding plus its JSON wrapper, so it is always larger than the limit.
  static constexpr int kMaxBody = 2048;

  // Order matters: the limit is written before Start, the description is fetched from the running
  // server, and only then is the checker pointed at that file and at the server's port. GTEST_SKIP
  // here skips the test body.
  void SetUp() override {
    Program = FindValidator("prism");
    if (Program.empty()) GTEST_SKIP() << "prism is not installed: scripts/setup-validators.sh installs it";
    Server.WriteIni("[LIMITS]\r\nV2MaxBodySize=" + std::to_string(kMaxBody) + "\r\n");
    Server.Start();
    HttpReply description = SendOnce(Server.RESTPort(), "GET", "/v2/openapi.json");
    ASSERT_EQ(description.Status, 200);
    WriteFileBytes(Folder.File("openapi.json"), description.Body);
    Prism = std::make_unique<TPrism>(Program, Folder.File("openapi.json"), Server.RESTPort(), Folder.File("prism.log"));
    // On failure the checker's own log explains why it never answered.
    ASSERT_TRUE(Prism->Running()) << ReadFileBytes(Folder.File("prism.log"));
  }

  // A request through the checker; what it found wrong with the answer fails the test, and with
  // the request too unless the request is meant to break the description.
  HttpReply Send(const std::string& AMethod, const std::string& AUri, Headers AHeaders = {},
                 const std::string& ABody = "", bool ARequestBreaksContract = false) {
    // Token stays empty until the test sets it, so requests made before login carry no
    // Authorization header.
    if (!Token.empty()) AHeaders.emplace_back("Authorization", "Bearer " + Token);
    LoopbackClient client(Prism->Port());
    HttpReply reply = client.Send(AMethod, AUri, ABody, AHeaders);
    // A missing header reads as "", and then nothing is parsed.
    const std::string violations = reply.Response.get("sl-violations", "");
    if (!violations.empty()) {
      Poco::JSON::Array::Ptr list = Poco::JSON::Parser().parse(violations).extract<Poco::JSON::Array::Ptr>();
      for (size_t i = 0; i < list->size(); ++i) {
        Poco::JSON::Object::Ptr violation = list->getObject(static_cast<unsigned>(i));
        // The first element of a violation's location names the side at fault, e.g. "request" or
        // the answer's side.
        const std::string where = violation->getArray("location")->getElement<std::string>(0);
        // Only request-side findings are forgiven for a deliberately broken request; a faulty
        // answer still fails the test.
        if (ARequestBreaksContract && where == "request") continue;
        ADD_FAILURE() << AMethod << " " << AUri << " (" << reply.Status << "): " << where << " "
                      << violation->getValue<std::string>("message") << "\n" << reply.Body.substr(0, 300);
      }
    }
    return reply;
  }

  // A request straight to the server: XML and CSV are taken and answered beside the
  // JSON the description declares, so the checker has nothing to hold them to.
  HttpReply SendDirect(const std::string& AMethod, const std::string& AUri, Headers AHeaders,
                       const std::string& ABody = "") {
    if (!Token.empty()) AHeaders.emplace_back("Authorization", "Bearer " + Token);
    LoopbackClient client(Server.RESTPort());
    return client.Send(AMethod, AUri, ABody, AHeaders);
  }

  std::string Program;
  E2EServer Server;
  TempFolder Folder;
  // Held by pointer so the proxy can be built in SetUp, once the server's port is known. Members
  // are destroyed in reverse order, so the proxy stops before Folder (its log) and Server.
  std::unique_ptr<TPrism> Prism;
  std::string Token;
};

// Runs as one sequence because later steps depend on earlier ones: the login token, the created
// customer and its tags, and the held documents.
TEST_F(E2EV2ContractTest, EveryOperationAndEveryDeclaredFaultKeepsTheDescription) {
  const Headers json = {{"Content-Type", "application/json"}};
  const std::string credentials = std::string("{\"username\":\"") + E2EServer::kUser + "\",\"password\":\"" +
                                  E2EServer::kPassword + "\",\"workstation\":\"1\"}";
  EXPECT_EQ(Send("GET", "/v2/openapi.json").Status, 200);
  // A well-formed body with a wrong password breaks nothing in the description, so the 401 must be
  // a declared answer.
  EXPECT_EQ(Send("POST", "/v2/auth", json, "{\"username\":\"quintole\",\"password\":\"wrong\",\"workstation\":\"1\"}").Status, 401);
  EXPECT_EQ(Send("POST", "/v2/auth", {{"Content-Type", "text/plain"}}, "x", true).Status, 415);
  EXPECT_EQ(Send("POST", "/v2/auth", json, "{}", true).Status, 400);
  // A password is a text.
  EXPECT_EQ(Send("POST", "/v2/auth", json, "{\"username\":\"quintole\",\"password\":1234,\"workstation\":\"1\"}", true).Status, 400);
  HttpReply login = Send("POST", "/v2/auth", json, credentials);
  ASSERT_EQ(login.Status, 200) << login.Body;
  // A bad token.
  Token = "0123456789ABCDEF0123456789ABCDEF";
  EXPECT_EQ(Send("GET", "/v2/customers").Status, 401);
  // Replaces the bad token with the real one from the login answer; every later request carries
  // it.
  Token = Poco::JSON::Parser().parse(login.Body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("token");

  for (const char* resource : {"customers", "inventory"}) {
    SCOPED_TRACE(resource);
    const std::string base = std::string("/v2/") + resource;
    HttpReply page = Send("GET", base + "?limit=2");
    ASSERT_EQ(page.Status, 200) << page.Body;
    // XML and CSV go straight to the server because the description declares only JSON.
    EXPECT_EQ(SendDirect("GET", base + "?limit=2", {{"Accept", "application/xml"}}).Status, 200);
    EXPECT_EQ(SendDirect("GET", base + "?limit=2&offset=1", {{"Accept", "text/csv"}}).Status, 200);
    // The page's "next" link is followed through the checker, so the link itself must match the
    // description.
    const std::string next = Poco::JSON::Parser().parse(page.Body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("next");
    EXPECT_EQ(Send("GET", next).Status, 200);
    // A bad filter, an unknown field, a limit out of its range or no number.
    EXPECT_EQ(Send("GET", base + "?filter=Nothing,EQ,1").Status, 400);
    EXPECT_EQ(Send("GET", base + "?fields=Nothing").Status, 400);
    // -1 and "abc" break the limit parameter's schema, so the checker's request findings are
    // expected.
    EXPECT_EQ(Send("GET", base + "?limit=-1", {}, "", true).Status, 400);
    EXPECT_EQ(Send("GET", base + "?limit=abc", {}, "", true).Status, 400);
    EXPECT_EQ(Send("GET", base, {{"Accept", "text/html"}}).Status, 406);
    EXPECT_EQ(Send("GET", base, {{"Accept", "application/problem+json"}}).Status, 406);
    EXPECT_EQ(Send("GET", base + "/999999999999").Status, 404);
    // A method the collection does not serve.
    EXPECT_EQ(Send("DELETE", base, {}, "", true).Status, 405);
  }
  // Records sort by an attribute the store keeps an index on, and by no other.
  EXPECT_EQ(Send("GET", "/v2/customers?limit=2&sort=Last%20Name").Status, 200);
  // Item Sid is expected to be refused as a sort key, and the checker also flags the request.
  EXPECT_EQ(Send("GET", "/v2/inventory?limit=2&sort=Item%20Sid", {}, "", true).Status, 400);
  HttpReply item = Send("GET", "/v2/inventory?limit=1&fields=Item%20Sid");
  // Takes the id from the first record of a one-record page limited to that field; an empty
  // inventory would make getObject(0) fail.
  const std::string itemSid = Poco::JSON::Parser().parse(item.Body).extract<Poco::JSON::Object::Ptr>()->getArray("data")->getObject(0)->getValue<std::string>("Item Sid");
  EXPECT_EQ(Send("GET", "/v2/inventory/" + itemSid).Status, 200);

  // Idempotency key "c-1": the same body sent again is answered 201 again, while a different body
  // under the same key is answered 422.
  HttpReply created = Send("POST", "/v2/customers", {{"Content-Type", "application/json"}, {"Idempotency-Key", "c-1"}},
                           "{\"First Name\":\"Ada\",\"Last Name\":\"Lovelace\"}");
  ASSERT_EQ(created.Status, 201) << created.Body;
  EXPECT_EQ(Send("POST", "/v2/customers", {{"Content-Type", "application/json"}, {"Idempotency-Key", "c-1"}},
                 "{\"First Name\":\"Ada\",\"Last Name\":\"Lovelace\"}").Status, 201);
  EXPECT_EQ(Send("POST", "/v2/customers", {{"Content-Type", "application/json"}, {"Idempotency-Key", "c-1"}},
                 "{\"Last Name\":\"Other\"}").Status, 422);
  EXPECT_EQ(SendDirect("POST", "/v2/customers", {{"Content-Type", "text/csv"}}, "Last Name\r\nHopper\r\n").Status, 201);
  EXPECT_EQ(SendDirect("POST", "/v2/customers", {{"Content-Type", "application/xml"}},
                 "<Customer><attribute name=\"Last Name\">Turing</attribute></Customer>").Status, 201);
  // The first customer's location and ETag drive every step down to its deletion.
  const std::string location = created.Response.get("Location", "");
  const std::string tag = created.Response.get("ETag", "");
  EXPECT_EQ(Send("GET", location).Status, 200);
  EXPECT_EQ(SendDirect("GET", location + "?fields=Last%20Name", {{"Accept", "application/xml"}}).Status, 200);
  // A read by id with its ETag is answered 304.
  const HttpReply unchanged = Send("GET", location, {{"If-None-Match", tag}});
  EXPECT_EQ(unchanged.Status, 304) << unchanged.Body;
  EXPECT_EQ(unchanged.Response.get("ETag", ""), tag);
  // This PATCH makes tag stale, which is why the PATCH and DELETE below that still send tag are
  // answered 412.
  HttpReply patched = Send("PATCH", location, {{"Content-Type", "application/json"}, {"If-Match", tag}}, "{\"Last Name\":\"Byron\"}");
  ASSERT_EQ(patched.Status, 200) << patched.Body;
  const std::string newTag = patched.Response.get("ETag", "");
  EXPECT_EQ(Send("PUT", location, {{"Content-Type", "application/json"}, {"If-Match", newTag}}, "{\"First Name\":\"Augusta\"}").Status, 200);
  // An If-Match that no longer matches, a body too large, a Content-Type not served, a bad value.
  EXPECT_EQ(Send("PATCH", location, {{"Content-Type", "application/json"}, {"If-Match", tag}}, "{\"Last Name\":\"X\"}").Status, 412);
  EXPECT_EQ(Send("DELETE", location, {{"If-Match", tag}}).Status, 412);
  EXPECT_EQ(Send("PUT", location, json, "{\"Last Name\":\"" + std::string(kMaxBody, 'x') + "\"}", true).Status, 413);
  EXPECT_EQ(Send("PATCH", location, {{"Content-Type", "text/plain"}}, "x", true).Status, 415);
  EXPECT_EQ(Send("PATCH", location, json, "{\"Last Name\":5}", true).Status, 400);
  EXPECT_EQ(Send("PATCH", location, json, "{\"Nothing\":\"x\"}", true).Status, 400);
  // An id in the body of a create is refused with 400.
  EXPECT_EQ(Send("POST", "/v2/customers", json, "{\"Cust Sid\":\"1\"}", true).Status, 400);
  EXPECT_EQ(Send("PATCH", location, {{"Content-Type", "application/json"}, {"Accept", "text/html"}}, "{\"Last Name\":\"Y\"}").Status, 406);
  EXPECT_EQ(Send("PATCH", "/v2/customers/999999999999", json, "{\"Last Name\":\"Y\"}").Status, 404);
  // A DELETE without If-Match succeeds with 204; the same DELETE again finds nothing and gets 404.
  EXPECT_EQ(Send("DELETE", location).Status, 204);
  EXPECT_EQ(Send("DELETE", location).Status, 404);

  // A held invoice and a held sales order by path, stored; then the faults of documents.
  for (const char* kind : {"invoices", "salesorders"}) {
    SCOPED_TRACE(kind);
    const std::string base = std::string("/v2/") + kind;
    const bool invoice = std::string(kind) == "invoices";
    // An invoice names its customer by "Bill To Cust SID", a sales order by "Cust Sid"; both use
    // the same SID.
    HttpReply held = Send("POST", base, json, invoice ? "{\"Bill To Cust SID\":\"10000003\"}" : "{\"Cust Sid\":\"10000003\"}");
    ASSERT_EQ(held.Status, 201) << held.Body;
    const std::string document = held.Response.get("Location", "");
    EXPECT_EQ(Send("GET", document).Status, 200);
    EXPECT_EQ(Send("GET", base + "?limit=2").Status, 200);
    HttpReply changed = Send("PATCH", document, {{"Content-Type", "application/json"}, {"If-Match", held.Response.get("ETag", "")}},
                             invoice ? "{\"Comment1\":\"c\"}" : "{\"Note\":\"n\"}");
    EXPECT_EQ(changed.Status, 200) << changed.Body;
    // Invoice lines look up the item by ALU, sales order lines by Item SID.
    const std::string line = invoice ? "{\"Lookup ALU\":\"ALU-0002\",\"Qty\":2}" : "{\"Item SID\":\"20000002\",\"Qty\":2}";
    HttpReply item = Send("POST", document + "/items", json, line);
    ASSERT_EQ(item.Status, 201) << item.Body;
    const std::string itemPath = item.Response.get("Location", "");
    EXPECT_EQ(Send("GET", document + "/items").Status, 200);
    EXPECT_EQ(Send("GET", itemPath).Status, 200);
    EXPECT_EQ(Send("PUT", itemPath, json, "{\"Qty\":3}").Status, 200);
    EXPECT_EQ(Send("PATCH", itemPath, json, "{\"Qty\":4}").Status, 200);
    if (invoice) {
      HttpReply tender = Send("POST", document + "/tenders", json, "{\"AMT\":5}");
      ASSERT_EQ(tender.Status, 201) << tender.Body;
      EXPECT_EQ(Send("GET", document + "/tenders").Status, 200);
      EXPECT_EQ(Send("PATCH", tender.Response.get("Location", ""), json, "{\"AMT\":6}").Status, 200);
      EXPECT_EQ(Send("DELETE", tender.Response.get("Location", "")).Status, 204);
    }
    // The DELETE of /items/2 on the next line depends on this second line being at position 2.
    EXPECT_EQ(Send("POST", document + "/items", json, line).Status, 201);
    EXPECT_EQ(Send("DELETE", document + "/items/2").Status, 204);
    if (!invoice) {
      // The deposit goes through create, read, change and delete, then 404. A second deposit is
      // posted so the stored order still has one, which the read of /deposits/1 below expects.
      HttpReply deposit = Send("POST", document + "/deposits", json, "{\"Tender\":0,\"Tendered Amt\":5}");
      ASSERT_EQ(deposit.Status, 201) << deposit.Body;
      const std::string depositPath = deposit.Response.get("Location", "");
      EXPECT_EQ(Send("GET", document + "/deposits").Status, 200);
      EXPECT_EQ(Send("GET", depositPath).Status, 200);
      EXPECT_EQ(Send("PATCH", depositPath, json, "{\"Tendered Amt\":6}").Status, 200);
      EXPECT_EQ(Send("DELETE", depositPath).Status, 204);
      EXPECT_EQ(Send("GET", depositPath).Status, 404);
      EXPECT_EQ(Send("POST", document + "/deposits", json, "{\"Tender\":0,\"Tendered Amt\":7}").Status, 201);
    }
    // A missing parent.
    EXPECT_EQ(Send("GET", base + "/999999/items").Status, 404);
    EXPECT_EQ(Send("POST", base + "/999999/items", json, line).Status, 404);
    EXPECT_EQ(Send("POST", base + "/999999/finalise").Status, 404);
    // The stored document answers at its own Location, which is used for every check after this.
    HttpReply stored = Send("POST", document + "/finalise");
    ASSERT_EQ(stored.Status, 201) << stored.Body;
    const std::string storedPath = stored.Response.get("Location", "");
    // A stored document.
    EXPECT_EQ(Send("PATCH", storedPath, json, invoice ? "{\"Comment1\":\"x\"}" : "{\"Note\":\"x\"}").Status, 409);
    EXPECT_EQ(Send("DELETE", storedPath).Status, 409);
    EXPECT_EQ(Send("POST", storedPath + "/finalise").Status, 409);
    EXPECT_EQ(Send("POST", storedPath + "/items", json, line).Status, 409);
    EXPECT_EQ(Send("GET", storedPath + "/items").Status, 200);
    EXPECT_EQ(Send("GET", storedPath).Status, 200);
    if (!invoice) {
      EXPECT_EQ(Send("GET", storedPath + "/deposits/1").Status, 200);
    }
  }
  EXPECT_EQ(Send("GET", "/v2/salesorders/999999/deposits").Status, 404);

  // After logout the same token is refused, so the second DELETE gets 401.
  EXPECT_EQ(Send("DELETE", "/v2/auth").Status, 204);
  EXPECT_EQ(Send("DELETE", "/v2/auth").Status, 401);
}

}  // namespace
}  // namespace tarvex::server::testing

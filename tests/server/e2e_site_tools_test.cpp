// tarvex-config on the folders of a running server: the users it adds and the
// passwords it sets are the ones log-ins check, over /v1 and /v2; a backup
// taken while sessions write holds every write answered before it began.
#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/config_tool.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"

namespace tarvex::server::testing {
namespace {

// The exit code of one tool run and what it wrote to its error stream; its standard output is
// dropped. Code starts at -1, so a run that never set it does not read as a success.
struct ToolRun {
  int Code = -1;
  std::string Err;
};

// AArgs is taken by value so the caller's list is left as it was; "--folder" and the running
// server's program folder go after the caller's words, and AInput is the tool's whole standard
// input (for a password, "first of ann\n"). The tool runs in this process through RunConfigTool.
ToolRun Tool(const E2EServer& AServer, std::vector<std::string> AArgs, const std::string& AInput = "") {
  AArgs.insert(AArgs.end(), {"--folder", AServer.ProgramDir()});
  std::istringstream in(AInput);
  std::ostringstream out, err;
  const int code = RunConfigTool(AArgs, in, out, err);
  return {code, err.str()};
}

// Only the status matters here; the credentials go in tvx-auth-* header fields with an empty body.
int V1LogIn(const E2EServer& AServer, const std::string& AUser, const std::string& APassword) {
  LoopbackClient client(AServer.RESTPort());
  return client
      .Send("POST", "/v1/rest/auth", "",
            {{"tvx-auth-username", AUser}, {"tvx-auth-password", APassword}, {"tvx-auth-workstation", "1"}})
      .Status;
}

// The JSON is built by joining text with no escaping, so AUser and APassword must hold no quote or
// backslash.
HttpReply V2LogIn(const E2EServer& AServer, const std::string& AUser, const std::string& APassword) {
  LoopbackClient client(AServer.RESTPort());
  return client.Send("POST", "/v2/auth",
                     "{\"username\":\"" + AUser + "\",\"password\":\"" + APassword + "\",\"workstation\":\"1\"}",
                     {{"Content-Type", "application/json"}});
}

// Also called from the writer threads, where EXPECT_EQ still records a failure but an ASSERT would
// only have returned from this helper.
std::string V2Token(const E2EServer& AServer) {
  const HttpReply reply = V2LogIn(AServer, E2EServer::kUser, E2EServer::kPassword);
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  Poco::JSON::Parser parser;
  return parser.parse(reply.Body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("token");
}

TEST(E2ESiteToolsTest, AUserTheToolAddsLogsInWithThePasswordItLastSetOverBothApis) {
  E2EServer server;
  server.Start();
  // True only when both APIs let ann in; a case where one lets her in and the other does not also
  // fails the test.
  const auto logsIn = [&](const std::string& APassword) {
    const int v1 = V1LogIn(server, "ann", APassword);
    const int v2 = V2LogIn(server, "ann", APassword).Status;
    EXPECT_EQ(v1 == 200, v2 == 200) << "the two APIs check the same users";
    return v1 == 200 && v2 == 200;
  };
  EXPECT_FALSE(logsIn("first of ann"));

  // The password is read from standard input, one line.
  ToolRun added = Tool(server, {"user", "add", "ann"}, "first of ann\n");
  ASSERT_EQ(added.Code, 0) << added.Err;
  EXPECT_TRUE(logsIn("first of ann")) << "no restart: a log-in asks the store";

  ToolRun changed = Tool(server, {"user", "password", "ann"}, "second of ann\n");
  ASSERT_EQ(changed.Code, 0) << changed.Err;
  EXPECT_FALSE(logsIn("first of ann"));
  EXPECT_TRUE(logsIn("second of ann"));

  // Disable, enable and remove read nothing from standard input; each change shows at the next
  // log-in without a restart.
  ASSERT_EQ(Tool(server, {"user", "disable", "ann"}).Code, 0);
  EXPECT_FALSE(logsIn("second of ann"));
  ASSERT_EQ(Tool(server, {"user", "enable", "ann"}).Code, 0);
  EXPECT_TRUE(logsIn("second of ann"));
  ASSERT_EQ(Tool(server, {"user", "remove", "ann"}).Code, 0);
  EXPECT_FALSE(logsIn("second of ann"));
  EXPECT_EQ(V1LogIn(server, E2EServer::kUser, E2EServer::kPassword), 200) << "the other users are left alone";
}

// Sessions that write customers until told to stop; each write answered
// before the backup began is noted as one the backup must hold.
class Writers {
 public:
  // Every session starts at once and keeps this and AServer by reference, so the server must
  // outlive the Writers object.
  Writers(const E2EServer& AServer, int ACount) {
    for (int i = 0; i < ACount; ++i) FThreads.emplace_back([this, &AServer, i] { Write(AServer, i); });
  }
  ~Writers() { Stop(); }

  // Waits until each session has had AWrites writes answered.
  void AwaitWrites(size_t AWrites) {
    std::unique_lock lock(FMutex);
    // The count is summed over all sessions: with 16 sessions and AWrites 3 the wait ends at 48
    // answered writes, however they are spread; it also ends at the first failure, so it never
    // waits on a session that has stopped.
    FChanged.wait(lock, [&] { return FFailed || FAnswered >= AWrites * FThreads.size(); });
  }
  void BackupBegins() { FBackupBegun = true; }
  // Called by the test and again by the destructor; joinable() makes the second call do nothing.
  // Each thread ends after its request in flight is answered.
  void Stop() {
    FStop = true;
    for (std::thread& thread : FThreads)
      if (thread.joinable()) thread.join();
  }
  bool Failed() const { return FFailed; }
  const std::vector<std::string>& Before() const { return FBefore; }
  size_t After() const { return FAfter; }

 private:
  // Each session has its own connection and token; names are "W<index>" and "N<n>", so no two
  // writes make the same record.
  void Write(const E2EServer& AServer, int AIndex) {
    LoopbackClient client(AServer.RESTPort());
    const std::string token = V2Token(AServer);
    for (int n = 0; !FStop; ++n) {
      const HttpReply created =
          client.Send("POST", "/v2/customers",
                      "{\"First Name\":\"W" + std::to_string(AIndex) + "\",\"Last Name\":\"N" + std::to_string(n) + "\"}",
                      {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
      // Read after the answer came: false, and the write was answered before the backup began.
      const bool before = !FBackupBegun;
      // Taken only after the answer, so the requests themselves run in parallel and only the
      // bookkeeping is serialised.
      std::lock_guard lock(FMutex);
      // Any answer but 201 ends this session and wakes AwaitWrites, which would otherwise wait for
      // a count that never comes.
      if (created.Status != 201) {
        ADD_FAILURE() << created.Status << " " << created.Body;
        FFailed = true;
        FChanged.notify_all();
        return;
      }
      if (before)
        FBefore.push_back(created.Response.get("Location", ""));
      else
        ++FAfter;
      ++FAnswered;
      FChanged.notify_all();
    }
  }

  std::vector<std::thread> FThreads;
  // Atomic because the sessions read them with no lock held; the fields below are kept under
  // FMutex.
  std::atomic<bool> FStop{false}, FBackupBegun{false};
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FFailed = false;
  size_t FAnswered = 0;
  std::vector<std::string> FBefore;
  size_t FAfter = 0;
};

TEST(E2ESiteToolsTest, ABackupTakenWhileSixteenSessionsWriteHoldsEveryWriteAnsweredBeforeItBegan) {
  E2EServer server;
  server.Start();
  TempFolder keep;
  const std::string backup = keep.Path() + "backup";
  {
    Writers writers(server, 16);
    // AwaitWrites(3) with 16 sessions returns at 48 answered writes, all before BackupBegins,
    // which is why Before() must hold at least 48 at the check below.
    writers.AwaitWrites(3);
    ASSERT_FALSE(writers.Failed());
    writers.BackupBegins();
    ToolRun taken = Tool(server, {"backup", backup});
    ASSERT_EQ(taken.Code, 0) << taken.Err;
    writers.Stop();
    ASSERT_FALSE(writers.Failed());

    // The site as the backup holds it, the server stopped for the restore.
    ASSERT_EQ(server.Stop(), 0);
    // Exit code 2 without --replace while the folder already holds a store; nothing is
    // overwritten.
    ToolRun refused = Tool(server, {"restore", backup});
    EXPECT_EQ(refused.Code, 2) << "the site holds a store: " << refused.Err;
    ToolRun restored = Tool(server, {"restore", backup, "--replace"});
    ASSERT_EQ(restored.Code, 0) << restored.Err;
    server.Start();
    const std::string token = V2Token(server);
    LoopbackClient client(server.RESTPort());
    ASSERT_GE(writers.Before().size(), 48u);
    // Every record answered before the backup began must read 200 on the restored site.
    for (const std::string& location : writers.Before())
      EXPECT_EQ(client.Send("GET", location, "", {{"Authorization", "Bearer " + token}}).Status, 200) << location;
  }
}

}  // namespace
}  // namespace tarvex::server::testing

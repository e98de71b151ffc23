// The server programs: TarvexV8Desktop in window mode (offscreen) ends in order
// on a stop signal as "Exit" does; TarvexV8 never loads a Qt platform plugin,
// whatever display the environment names.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"

namespace tarvex::server::testing {
namespace {

// Reads the process's memory map, which lists every mapped library by path, so a loaded Qt
// platform plugin shows up there by its file name.
std::string Maps(pid_t APid) {
  return ReadFileBytes("/proc/" + std::to_string(APid) + "/maps");
}

// Posts the test user's credentials as header fields and returns only the HTTP status, 200 on a
// successful login.
int RESTLoginStatus(uint16_t APort) {
  LoopbackClient client(APort);
  return client
      .Send("POST", "/v1/rest/auth", "",
            {{"tvx-auth-username", E2EServer::kUser},
             {"tvx-auth-password", E2EServer::kPassword},
             {"tvx-auth-workstation", "1"}})
      .Status;
}

TEST(WindowedProgramTest, AStopSignalEndsTheWindowModeInOrder) {
  // Each signal gets a fresh server, so one run's log and exit code never reach the other's
  // checks.
  for (int stopSignal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(stopSignal);
    E2EServer server;
    server.UseProgram("TarvexV8Desktop");
    server.SetEnvironment({{"QT_QPA_PLATFORM", "offscreen"}});
    server.Start();
    // The offscreen plugin being mapped shows the desktop program really runs in window mode
    // before it is signalled.
    EXPECT_NE(Maps(server.Pid()).find("libqoffscreen"), std::string::npos);
    EXPECT_EQ(RESTLoginStatus(server.RESTPort()), 200);
    ::kill(server.Pid(), stopSignal);
    EXPECT_EQ(server.Stop(), 0);
    const std::string log = server.LogText();
    const size_t received = log.find("Signal " + std::to_string(stopSignal) + " received, shutting down.");
    ASSERT_NE(received, std::string::npos) << log;
    // The search starts at the signal line, so "Service stopped." counts only when it is logged
    // after the signal was received.
    EXPECT_NE(log.find("Service stopped.", received), std::string::npos);
  }
}

// Uses the default program, not TarvexV8Desktop, and names a platform anyway, so a plugin in the
// map would mean the headless program let Qt load one.
TEST(WindowedProgramTest, HeadlessTheProgramLoadsNoQtPlatform) {
  E2EServer server;
  server.SetEnvironment({{"QT_QPA_PLATFORM", "offscreen"}});
  server.Start();
  const std::string maps = Maps(server.Pid());
  EXPECT_EQ(maps.find("/platforms/"), std::string::npos);
  EXPECT_EQ(maps.find("libqoffscreen"), std::string::npos);
  EXPECT_EQ(maps.find("libqxcb"), std::string::npos);
  EXPECT_EQ(RESTLoginStatus(server.RESTPort()), 200);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.LogText().find("Service stopped."), std::string::npos);
}

}  // namespace
}  // namespace tarvex::server::testing

// The real program as a systemd service of Type=notify: it says READY=1 (and
// what serves) once its listeners serve and STOPPING=1 when a stop signal
// comes, on the socket that NOTIFY_SOCKET names.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/e2e_server.h"
#include "support/temp_folder.h"

namespace tarvex::server::testing {
namespace {

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& APath) : FPath(APath) {
    FSocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, APath.c_str(), sizeof address.sun_path - 1);
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ADD_FAILURE() << "cannot bind " << APath;
  }
  ~NotifySocket() {
    if (FSocket >= 0) ::close(FSocket);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // The next message, or empty text when none comes within the time.
  std::string Next(int ATimeoutMs = 20000) {
    pollfd ready{FSocket, POLLIN, 0};
    if (::poll(&ready, 1, ATimeoutMs) != 1) return "";
    char buffer[4096];
    const ssize_t n = ::recv(FSocket, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
  }

 private:
  std::string FPath;
  int FSocket = -1;
};

TEST(E2EServiceNotifyTest, ReadyOnceServingAndStoppingOnTheSignal) {
  TempFolder folder;
  NotifySocket systemd(folder.File("notify"));
  E2EServer server;
  server.SetEnvironment({{"NOTIFY_SOCKET", folder.File("notify")}});
  server.Start();
  // With what serves, for systemctl status.
  const std::string port = [](uint16_t APort) { return std::to_string(APort); }(server.RESTPort());
  EXPECT_EQ(systemd.Next(), "READY=1\nSTATUS=Serving REST on port " + port + ", script server on port " +
                                std::to_string(server.ScriptPort()) + ", messaging on port " +
                                std::to_string(server.MessagingPort()));
  EXPECT_TRUE(PortAnswers(server.RESTPort()));
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(systemd.Next(), "STOPPING=1\nSTATUS=Stopping");
  EXPECT_EQ(systemd.Next(100), "") << "nothing more";
}

TEST(E2EServiceNotifyTest, AStartThatFailsIsNeverReported) {
  TempFolder folder;
  NotifySocket systemd(folder.File("notify"));
  E2EServer server;
  server.SetEnvironment({{"NOTIFY_SOCKET", folder.File("notify")}});
  // The metrics port cannot be had: the start fails, and systemd sees the exit.
  server.WriteIni("[METRICS]\r\nPort=" + std::to_string(server.RESTPort()) + "\r\n");
  const E2EServer::ExitResult result = server.RunUntilExit();
  EXPECT_EQ(result.Code, 1) << result.Stderr;
  EXPECT_EQ(systemd.Next(100), "");
}

}  // namespace
}  // namespace tarvex::server::testing

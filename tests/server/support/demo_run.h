#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::server::testing {

// The folders of the sources and of the build the tests were built in.
std::string SourceRoot();
std::string BuildRoot();

// The four ports a demo listens on.
struct DemoPorts {
  uint16_t REST = 0;
  uint16_t Script = 0;
  uint16_t Messaging = 0;
  // 0: the metrics listener is off.
  uint16_t Metrics = 0;
};

// What a command run to its end gave.
struct CommandResult {
  // The exit code; -1 when it was killed or ended by a signal.
  int Code = -1;
  // Standard output and standard error, one after the other as they came.
  std::string Output;
};
// Runs AScript with bash (no login files) in AFolder, with AEnvironment on top of the test's
// environment; killed after ATimeoutSeconds.
CommandResult RunBash(const std::string& AScript, const std::string& AFolder,
                      const std::vector<std::pair<std::string, std::string>>& AEnvironment = {},
                      int ATimeoutSeconds = 120);

// Writes a curl configuration into AFolder under which every curl fails on an
// answer from 400 on (exit code 22, the body still shown); the variable that
// points curl at it.
std::pair<std::string, std::string> CurlFailsOnRefusals(const std::string& AFolder);

// scripts/run-demo.sh as a reader runs it, with the programs of the test build
// (TARVEX_DEMO_BUILD=0) and its folder and ports given by the test.
class DemoRun {
 public:
  DemoRun(std::string AFolder, DemoPorts APorts);
  // Stops the demo when it still runs.
  ~DemoRun();
  DemoRun(const DemoRun&) = delete;
  DemoRun& operator=(const DemoRun&) = delete;

  // Runs the script and waits until the server has started (its log says so
  // and its REST and script ports answer). Raises, with what the script wrote,
  // when the script ends first.
  void Start();
  // SIGTERM to the server; its exit code (-1 when it ended otherwise).
  int Stop();

  const DemoPorts& Ports() const { return FPorts; }
  const std::string& Folder() const { return FFolder; }
  // What the script wrote to its standard output so far: the banner.
  std::string Banner() const;
  // What it wrote to its standard error so far.
  std::string Errors() const;
  // The environment the script runs with (on top of the test's).
  std::vector<std::pair<std::string, std::string>> Environment() const;

 private:
  pid_t Spawn() const;
  std::string LogText() const;

  std::string FFolder;
  DemoPorts FPorts;
  pid_t FPid = -1;
};

}  // namespace tarvex::server::testing

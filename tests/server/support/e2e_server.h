#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"

namespace tarvex::server {
struct TTarvexConfig;
}

namespace tarvex::server::testing {

// A mode "0" script-server envelope of the client application, under the
// login key in force.
std::string ScriptEnvelope(const std::string& AText);
// A script-server answer deciphered, the line ends after it taken off.
std::string DecipherScriptReply(std::string ABody);

// A REST log-in of the demo data's user on a new connection.
struct HttpReply;
HttpReply RESTLogin(uint16_t APort, bool ATls = false);
// The same log-in on AClient; the headers of its later requests: the token and
// an Accept of XML. Empty when the log-in failed.
class LoopbackClient;
std::vector<std::pair<std::string, std::string>> RESTLogInHeaders(LoopbackClient& AClient);

// A free TCP port on the loopback address (taken and let go again).
uint16_t FreeLoopbackPort();

// A free loopback port kept bound (not listening, SO_REUSEADDR) for the
// holder's life: a program that binds with SO_REUSEADDR can listen on it, and
// FreeLoopbackPort of any other test passes over it, so no other test's
// server takes it between the choice and the start, nor between two starts.
class THeldPort {
 public:
  THeldPort();
  ~THeldPort();
  THeldPort(const THeldPort&) = delete;
  THeldPort& operator=(const THeldPort&) = delete;
  uint16_t Port() const { return FPort; }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};
// Whether something accepts connections on the loopback port.
bool PortAnswers(uint16_t APort);

// The real TarvexV8 program, run headless from a program folder of its own:
// a copy of the program, tarvexv8.ini naming a seeded demo data folder,
// Tarvex.cfg with free loopback ports, the Web pages, a TLS certificate of
// the test, and a lock folder of its own.
class E2EServer {
 public:
  // The demo data's database login.
  static constexpr const char* kUser = "quintole";
  static constexpr const char* kPassword = "quintole";

  E2EServer();
  // Stops the program when it still runs.
  ~E2EServer();

  // Starts the program and waits until its REST port answers.
  void Start(const std::vector<std::string>& AExtraArguments = {});
  // Runs a second copy with the same folders; its exit code.
  int RunSecondCopy();
  // Runs the program until it ends by itself (a start that fails); its exit
  // code (-1 when it had to be killed) and what it wrote to standard error.
  struct ExitResult {
    int Code = -1;
    // The signal that ended it (0: it ended by itself).
    int Signal = 0;
    std::string Stderr;
  };
  using Environment = std::vector<std::pair<std::string, std::string>>;
  ExitResult RunUntilExit();
  // The same for another copy of the program in this program folder while this
  // one may run: with the lock folder ALockFolder in place of this server's and
  // AEnvironment on top of this server's variables.
  ExitResult RunOtherCopyUntilExit(const std::string& ALockFolder, const Environment& AEnvironment = {});
  // SIGTERM, then waits for the end; the exit code (-1 when killed otherwise).
  int Stop();
  bool Running() const { return FPid > 0; }

  uint16_t ScriptPort() const { return FScriptPort; }
  uint16_t MessagingPort() const { return FMessagingPort; }
  pid_t Pid() const { return FPid; }
  uint16_t RESTPort() const { return FRESTPort; }
  // The metrics listener's port, once UseMetrics has turned it on.
  uint16_t MetricsPort() const { return FMetricsPort; }
  // Writes tarvexv8.ini (AExtra as WriteIni takes it) with the metrics
  // listener on MetricsPort; without it the listener is off.
  void UseMetrics(const std::string& AExtra = "");
  // The port on which the REST server speaks TLS when started with UseTlsPort.
  uint16_t TlsPort() const { return FTlsPort; }
  std::string ProgramDir() const { return FRoot.Path() + "prog/"; }
  // Runs another of the built server programs (TarvexV8Desktop) in place of TarvexV8.
  void UseProgram(const std::string& AName);
  // The built program of that name.
  static std::string BuiltProgram(const std::string& AName = "TarvexV8");
  // Everything the program has logged so far.
  std::string LogText() const;
  // Waits until the log holds AText (the program writes its log behind its
  // answers); false when it does not within 30 s.
  bool AwaitLog(const std::string& AText) const;
  // What the program started by Start has written to standard error so far.
  std::string StderrText() const;

  // Writes Tarvex.cfg with the REST server on the TLS port.
  void UseTlsPort();
  // Variables set for the program on top of the test's environment, from
  // which the display variables are taken away (it runs headless unless one
  // of these brings one back).
  void SetEnvironment(std::vector<std::pair<std::string, std::string>> AVariables) {
    FEnvironment = std::move(AVariables);
  }
  // Switches given to the program before its usual ones, which they override.
  void SetArguments(std::vector<std::string> AArguments) { FArguments = std::move(AArguments); }
  // The program's log level (its -loglevel and the one Tarvex.cfg carries), 9 (everything)
  // unless a benchmark sets another; writes Tarvex.cfg again.
  void SetLogLevel(int ALevel);

  // Writes Tarvex.cfg of AProgramDir with the listeners on these ports,
  // enciphered with AKey (the key settings' when empty).
  static void WriteConfig(const std::string& AProgramDir, int32_t AScriptPort, int32_t AMessagingPort,
                          int32_t ARESTPort, const std::string& AKey = "",
                          const std::function<void(TTarvexConfig&)>& AAdjust = {}, int ALogLevel = 9);
  // Writes this program folder's Tarvex.cfg with the REST server on ARESTPort.
  void WriteConfig(uint16_t ARESTPort, const std::string& AKey = "");
  // Writes this program folder's Tarvex.cfg with its usual ports and what AAdjust sets besides.
  void WriteConfig(const std::function<void(TTarvexConfig&)>& AAdjust);
  // Writes tarvexv8.ini: its usual section, then AExtra, then (unless AExtra
  // has the section) the metrics listener, off unless UseMetrics turned it on,
  // with the file mode.
  void WriteIni(const std::string& AExtra, unsigned AMode = 0644, const std::string& ADataDir = "");
  std::string DataDir() const { return FRoot.Path() + "data"; }
  // The Retail folder on the program's drive, with its trailing "/".
  std::string RetailDir() const { return FRoot.Path() + "drive/Retail/"; }
  std::string LockDir() const { return FRoot.Path() + "lock"; }

 private:
  pid_t Spawn(const std::string& AStderrFile = "", const std::string& ALockFolder = "",
              const Environment& AEnvironment = {}) const;
  ExitResult WaitForExit(pid_t APid, const std::string& AStderrFile) const;

  TempFolder FRoot;
  THeldPort FHeldScript, FHeldMessaging, FHeldREST, FHeldTls, FHeldMetrics;
  uint16_t FScriptPort;
  uint16_t FMessagingPort;
  uint16_t FRESTPort;
  uint16_t FTlsPort;
  uint16_t FMetricsPort;
  bool FUseMetrics = false;
  pid_t FPid = -1;
  std::vector<std::pair<std::string, std::string>> FEnvironment;
  std::vector<std::string> FArguments;
  int FLogLevel = 9;
};

// A value of /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); -1 when it is not there.
int64_t ProcessKiB(pid_t APid, const std::string& AName);
// Starts the peak (VmHWM) afresh at what the process holds now.
void ResetPeak(pid_t APid);

}  // namespace tarvex::server::testing

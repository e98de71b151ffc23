/*
 * Runs the built TarvexV8 program as a child process for end-to-end tests, from a temporary root
 * holding a program folder, seeded demo data, a drive folder and a lock folder. The constructor
 * holds five loopback ports through THeldPort sockets, then writes tarvexv8.ini, Tarvex.cfg, the
 * Web pages and a test certificate. Spawn forks and execs the program copy with fixed switches and
 * environment; Start polls until the script port answers and a new "Service started." log line
 * appears, while Stop and WaitForExit reap the child. The free functions pick ports below the
 * ephemeral range, wrap script-server text in the login key's cipher, log in over REST and read
 * process memory figures from /proc.
 */
#include "support/e2e_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "common/crypt.h"
#include "common/logging.h"
#include "dataaccess/rda2/demo_seed.h"
#include "server/config_file.h"
#include "server/endpoints.h"
#include "server/key_settings.h"
#include "server/script_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace fs = std::filesystem;

// The envelope is "0", the script-server settings' peer marker, then the enciphered text;
// DecipherScriptReply uses the same login key, so both follow whatever key settings are in force.
std::string ScriptEnvelope(const std::string& AText) {
  common::TCrypt crypt(KeySettings().LoginKey);
  return "0" + ScriptServerSettings().PeerMarker + crypt.EncStr(AText);
}

std::string DecipherScriptReply(std::string ABody) {
  while (!ABody.empty() && (ABody.back() == '\r' || ABody.back() == '\n')) ABody.pop_back();
  common::TCrypt crypt(KeySettings().LoginKey);
  return crypt.DecStr(ABody);
}

namespace {

// Shared by RESTLogin and RESTLogInHeaders: the demo user on workstation "1", with the same
// headers as the fixtures' own log-ins.
HttpReply LogInOn(LoopbackClient& AClient) {
  return AClient.Send("POST", "/v1/rest/auth", "",
                      {{"tvx-auth-username", E2EServer::kUser},
                       {"tvx-auth-password", E2EServer::kPassword},
                       {"tvx-auth-workstation", "1"}});
}

// How often a text stands in the log.
size_t Occurrences(const std::string& AText, const std::string& AWhat) {
  size_t count = 0;
  // The search resumes after the whole match, so overlaps are not counted: "aa" in "aaa" counts
  // once.
  for (size_t at = AText.find(AWhat); at != std::string::npos; at = AText.find(AWhat, at + AWhat.size())) ++count;
  return count;
}

}  // namespace

HttpReply RESTLogin(uint16_t APort, bool ATls) {
  LoopbackClient client(APort, ATls);
  return LogInOn(client);
}

std::vector<std::pair<std::string, std::string>> RESTLogInHeaders(LoopbackClient& AClient) {
  const HttpReply login = LogInOn(AClient);
  // A failed log-in gives no headers at all, not even the Accept one.
  if (login.Status != 200) return {};
  return {{"tvx-auth-token", login.Response.get("tvx-auth-token", "")}, {"Accept", "application/xml"}};
}

std::string E2EServer::BuiltProgram(const std::string& AName) {
  // The built programs are found relative to the test binaries' build folder, given at compile
  // time.
  return std::string(TARVEX_TEST_BINARY_DIR) + "/../../server/program/" + AName;
}

void E2EServer::UseProgram(const std::string& AName) {
  // Spawn always runs ProgramDir() + "TarvexV8", so overwriting that copy is what switches the
  // program for later starts.
  fs::copy_file(BuiltProgram(AName), ProgramDir() + "TarvexV8", fs::copy_options::overwrite_existing);
}

bool PortAnswers(uint16_t APort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(APort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // connect succeeds only when something listens there; a refused connection reads as false.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

namespace {

// Whether APort can be bound on loopback now (0: any port); the port taken is
// returned. With AKeep the socket stays bound, with SO_REUSEADDR, in *AKeep.
uint16_t BindLoopback(uint16_t APort, int* AKeep = nullptr) {
  // SOCK_CLOEXEC keeps a held socket from being inherited by the program that Spawn execs.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(APort);
  uint16_t taken = 0;
  // With port 0 the kernel chooses; getsockname reads back the port actually bound, so the result
  // is the real port in both cases.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) taken = ntohs(address.sin_port);
  }
  if (taken != 0 && AKeep != nullptr) {
    // Set after the bind: the plain bind above is what tells the port is free.
    const int on = 1;
    // If SO_REUSEADDR cannot be set, the port counts as not taken and the socket is closed, so the
    // caller tries another.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
      *AKeep = fd;
      return taken;
    }
    taken = 0;
  }
  ::close(fd);
  return taken;
}

// The first port of the range the system gives outgoing connections.
uint16_t EphemeralLow() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  // Falls back to 32768 when the file cannot be read or holds 0 or a value above 65535.
  return range >> low && low > 0 && low <= 65535 ? static_cast<uint16_t>(low) : 32768;
}

}  // namespace

// A port below the system's ephemeral range: a port the system hands out
// itself can be taken by any outgoing connection (the tests make thousands)
// between this check and the server's bind, which then fails to start.
namespace {

uint16_t PickLoopbackPort(int* AKeep) {
  static const uint16_t high = EphemeralLow();
  // Example: a range starting at 32768 gives picks in 22768..32767; a range starting at 20000 or
  // lower skips the random picks and lets the kernel choose.
  const uint16_t low = high > 20000 ? static_cast<uint16_t>(high - 10000) : 0;
  if (low > 0) {
    // Mixing in the process id keeps test processes started together from drawing the same port
    // sequence.
    thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> pick(low, high - 1);
    // Up to 200 random tries; the first port that binds is returned.
    for (int attempt = 0; attempt < 200; ++attempt)
      if (const uint16_t port = BindLoopback(static_cast<uint16_t>(pick(random)), AKeep)) return port;
  }
  // Last resort: port 0, the kernel's choice, which may lie in the ephemeral range.
  const uint16_t any = BindLoopback(0, AKeep);
  if (any == 0) throw std::runtime_error("no free loopback port");
  return any;
}

}  // namespace

uint16_t FreeLoopbackPort() {
  // Without a holder the socket is closed at once, so the port is free only at the moment of the
  // check.
  return PickLoopbackPort(nullptr);
}

// FFd is declared before FPort, so it already holds -1 when PickLoopbackPort stores the bound
// socket into it.
THeldPort::THeldPort() : FPort(PickLoopbackPort(&FFd)) {}

THeldPort::~THeldPort() {
  // Closing the held socket is what gives the port back.
  if (FFd >= 0) ::close(FFd);
}

// The THeldPort members are declared before the port fields, so every port is bound before its
// number is copied.
E2EServer::E2EServer()
    : FScriptPort(FHeldScript.Port()),
      FMessagingPort(FHeldMessaging.Port()),
      FRESTPort(FHeldREST.Port()),
      FTlsPort(FHeldTls.Port()),
      FMetricsPort(FHeldMetrics.Port()) {
  const fs::path root = FRoot.Path();
  fs::create_directories(root / "prog/Web/CUSTOMER");
  fs::create_directories(root / "prog/Web/INVENTORY");
  fs::create_directories(root / "prog/Web/images");
  fs::create_directories(root / "drive/Retail");
  fs::create_directories(root / "lock");
  // The lock folder is made owner-only, replacing any other permission bits.
  fs::permissions(root / "lock", fs::perms::owner_all, fs::perm_options::replace);
  fs::copy_file(BuiltProgram(), root / "prog/TarvexV8");

  rda2::SeedOptions seed;
  seed.retailFolder = root / "drive/Retail";
  seed.passwordIterations = 1000;
  rda2::SeedDemoData(root / "data", seed);

  // An empty extra gives only the usual section plus the metrics listener with port 0.
  WriteIni("");
  WriteFileBytes((root / "prog/Web/CUSTOMER/index.html").string(),
                 "<html>\r\n<body id=\"{sid}\">Customer {SID}</body>\r\n</html>\r\n");
  WriteFileBytes((root / "prog/Web/INVENTORY/index.html").string(), "<html>Item {Sid}</html>\r\n");
  WriteFileBytes((root / "prog/Web/images/nopicture.jpg").string(), "\xFF\xD8placeholder\xFF\xD9");
  // The certificate's files are copied into the program folder as tarvexcert.pem and
  // tarvexkey.pem.
  const TestCertificate certificate = MakeTestCertificate(FRoot.Path());
  fs::copy_file(certificate.CertificateFile, root / "prog/tarvexcert.pem");
  fs::copy_file(certificate.PrivateKeyFile, root / "prog/tarvexkey.pem");
  // Tarvex.cfg first names the plain REST port; UseTlsPort rewrites it with the TLS port.
  WriteConfig(FRESTPort);
}

E2EServer::~E2EServer() {
  // Only a child still recorded in FPid is stopped.
  if (Running()) Stop();
}

void E2EServer::WriteIni(const std::string& AExtra, unsigned AMode, const std::string& ADataDir) {
  const std::string path = ProgramDir() + "tarvexv8.ini";
  // The metrics listener only where a test asks for it: each port more is one more that another
  // test's server may take between its choice and the start.
  const std::string metrics =
      AExtra.find("[METRICS]") != std::string::npos
          ? ""
          : "\r\n[METRICS]\r\nPort=" + std::to_string(FUseMetrics ? FMetricsPort : 0) + "\r\n";
  // Example: WriteIni("") writes [TARVEXV8] with DIR, USR and PWD lines, then [METRICS] with
  // Port=0; a non-empty ADataDir replaces DataDir().
  WriteFileBytes(path, "[TARVEXV8]\r\nDIR=" + (ADataDir.empty() ? DataDir() : ADataDir) + "\r\nUSR=" + kUser +
                           "\r\nPWD=" + kPassword + "\r\n" + AExtra + metrics);
  // The mode replaces all permission bits, 0644 by default.
  fs::permissions(path, static_cast<fs::perms>(AMode), fs::perm_options::replace);
}

void E2EServer::UseMetrics(const std::string& AExtra) {
  // The flag stays set, so later WriteIni calls also keep the listener on.
  FUseMetrics = true;
  WriteIni(AExtra);
}

void E2EServer::WriteConfig(uint16_t ARESTPort, const std::string& AKey) {
  // The member overloads pass this server's script and messaging ports and FLogLevel to the static
  // writer.
  WriteConfig(ProgramDir(), FScriptPort, FMessagingPort, ARESTPort, AKey, {}, FLogLevel);
}

void E2EServer::WriteConfig(const std::function<void(TTarvexConfig&)>& AAdjust) {
  WriteConfig(ProgramDir(), FScriptPort, FMessagingPort, FRESTPort, "", AAdjust, FLogLevel);
}

void E2EServer::SetLogLevel(int ALevel) {
  FLogLevel = ALevel;
  // Tarvex.cfg is rewritten so the level it carries matches the -loglevel switch that Spawn
  // passes.
  WriteConfig(FRESTPort);
}

void E2EServer::WriteConfig(const std::string& AProgramDir, int32_t AScriptPort, int32_t AMessagingPort,
                            int32_t ARESTPort, const std::string& AKey,
                            const std::function<void(TTarvexConfig&)>& AAdjust, int ALogLevel) {
  TTarvexMessagingManager messaging;
  // All folders lie under AProgramDir, the print layouts in its PrintLayouts subfolder.
  TConfigFolders folders{AProgramDir, AProgramDir + "PrintLayouts/", AProgramDir};
  TTarvexConfiguration configuration(folders, messaging,
                                     AKey.empty() ? KeySettings().ConfigurationKey : AKey);
  TTarvexConfig config;
  config.ScriptServerPort = AScriptPort;
  config.MessageServerPort = AMessagingPort;
  config.RESTServerPort = ARESTPort;
  // AAdjust runs after the ports are set, so it can override them as well.
  if (AAdjust) AAdjust(config);
  // The file carries the logger's level; the program logs everything unless told otherwise.
  const int level = common::GetLogLevel();
  // The test process's own level is put back after saving.
  common::SetLogLevel(ALogLevel);
  configuration.SaveConfig("", config);
  common::SetLogLevel(level);
}

void E2EServer::UseTlsPort() {
  WriteConfig(FTlsPort);
}

pid_t E2EServer::Spawn(const std::string& AStderrFile, const std::string& ALockFolder,
                       const Environment& AEnvironment) const {
  const std::string program = ProgramDir() + "TarvexV8";
  const std::string lock = "-lockfolder:" + (ALockFolder.empty() ? FRoot.Path() + "lock" : ALockFolder);
  const std::string tls = "-tlsport:" + std::to_string(FTlsPort);
  const std::string drive = "TARVEX_DRIVE_ROOT=" + FRoot.Path() + "drive/";
  const std::string dir = ProgramDir();
  const std::string level = "-loglevel:" + std::to_string(FLogLevel);
  // The test's own switches first: the first of a name counts.
  std::vector<const char*> argv = {program.c_str()};
  for (const std::string& argument : FArguments) argv.push_back(argument.c_str());
  for (const char* argument : {"-bindaddress:127.0.0.1", lock.c_str(), tls.c_str(), level.c_str()})
    argv.push_back(argument);
  // execv needs the argument list to end with a null pointer.
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Exit code 127 stands both for a failed chdir and for a failed exec.
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::setenv("TARVEX_DRIVE_ROOT", drive.substr(drive.find('=') + 1).c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    // The server's variables come first, then AEnvironment; setenv overwrites, so later values
    // win, including over TARVEX_DRIVE_ROOT.
    for (const auto& [name, value] : FEnvironment) ::setenv(name.c_str(), value.c_str(), 1);
    for (const auto& [name, value] : AEnvironment) ::setenv(name.c_str(), value.c_str(), 1);
    // Standard output and standard error go to /dev/null unless AStderrFile then takes standard
    // error.
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    if (!AStderrFile.empty()) {
      // The file is truncated on each spawn and made owner-readable only.
      const int errors = ::open(AStderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (errors >= 0) ::dup2(errors, 2);
    }
    ::execv(program.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  // Only the parent reaches here; a negative pid means no child exists.
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

void E2EServer::Start(const std::vector<std::string>& /*AExtraArguments*/) {
  // Counted: after a restart the log holds the line of the run before, whose
  // listeners this one may not have opened yet.
  const size_t started = Occurrences(LogText(), "Service started.");
  FPid = Spawn(FRoot.Path() + "stderr.txt");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A non-blocking poll; a child that has already ended is reaped here and reported with its
    // standard error and the last part of the log.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      // What it said of why, so that a failed run shows it.
      std::string log = LogText();
      // Example: a 5000-character log keeps its last 3000 characters behind "...".
      if (log.size() > 3000) log = "..." + log.substr(log.size() - 3000);
      throw std::runtime_error("TarvexV8 ended during its start-up (" +
                               (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status))) +
                               ")\nstandard error:\n" + StderrText() + "\nlog:\n" + log);
    }
    // Both must hold: the script port accepts connections and the log has more "Service started."
    // lines than before this start. Polled every 50 ms.
    if (PortAnswers(FScriptPort) && Occurrences(LogText(), "Service started.") > started) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The child is stopped before throwing so it does not outlive the failed start.
  Stop();
  throw std::runtime_error("TarvexV8 did not start within 60 seconds");
}

int E2EServer::RunSecondCopy() {
  // No standard error file: its output goes to /dev/null, and the wait below has no time limit.
  const pid_t pid = Spawn();
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 when the copy ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

E2EServer::ExitResult E2EServer::RunUntilExit() {
  const std::string errors = FRoot.Path() + "stderr.txt";
  return WaitForExit(Spawn(errors), errors);
}

E2EServer::ExitResult E2EServer::RunOtherCopyUntilExit(const std::string& ALockFolder,
                                                       const Environment& AEnvironment) {
  // Standard error of its own: this server's may still be written.
  const std::string errors = FRoot.Path() + "stderr-other-copy.txt";
  return WaitForExit(Spawn(errors, ALockFolder, AEnvironment), errors);
}

E2EServer::ExitResult E2EServer::WaitForExit(pid_t pid, const std::string& errors) const {
  ExitResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  // Polled every 20 ms; after 60 s the child is killed and the result keeps Code -1 and Signal 0.
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.Stderr = ReadFileBytes(errors);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.Stderr = ReadFileBytes(errors);
  return result;
}

int E2EServer::Stop() {
  // With no child recorded there is nothing to signal; -1 is returned.
  if (FPid <= 0) return -1;
  ::kill(FPid, SIGTERM);
  int status = 0;
  ::waitpid(FPid, &status, 0);
  FPid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string E2EServer::StderrText() const {
  return ReadFileBytes(FRoot.Path() + "stderr.txt");
}

std::string E2EServer::LogText() const {
  std::string text;
  const fs::path logs = ProgramDir() + "logs";
  std::error_code error;
  // The error_code form makes a missing logs folder give empty text instead of throwing; files are
  // joined in directory iteration order.
  for (const auto& entry : fs::directory_iterator(logs, error)) text += ReadFileBytes(entry.path().string());
  return text;
}

bool E2EServer::AwaitLog(const std::string& AText) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The whole log is read again on each 10 ms poll.
  while (LogText().find(AText) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int64_t ProcessKiB(pid_t APid, const std::string& AName) {
  std::ifstream status("/proc/" + std::to_string(APid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(AName + ":", 0) == 0) return std::atoll(line.c_str() + AName.size() + 1);
  return -1;
}

void ResetPeak(pid_t APid) {
  // Writing "5" to clear_refs makes Linux reset the process's peak resident size to its current
  // one.
  std::ofstream("/proc/" + std::to_string(APid) + "/clear_refs") << "5";
}

}  // namespace tarvex::server::testing

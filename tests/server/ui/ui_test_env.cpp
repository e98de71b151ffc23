/*
 * Lets one test program run itself again from a seeded program folder and then, inside that copy,
 * find its folder, ports and logs. On the first run RunInProgramFolder builds the folder through
 * an E2EServer, copies the running executable into it and forks, and the child re-executes the
 * copy with the program folder and the three ports passed in environment variables. In the copy
 * InProgramFolder is true, and ProgramDir, Ports, the WriteConfig overloads and LogText read those
 * variables back. They therefore need the copy's environment: call them only after InProgramFolder
 * has returned true.
 */
#include "ui_test_env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/encrypted_file.h"
#include "server/key_settings.h"
#include "support/e2e_server.h"
#include "support/temp_folder.h"

namespace tarvex::server::ui::testing {
namespace fs = std::filesystem;
namespace {

// Holds the program folder for the copy; it being set and non-empty is what tells the copy from
// the first run.
constexpr const char* kProgramDirVariable = "TARVEX_UI_TEST_PROGRAM_DIR";
// Holds the three ports as "script,messaging,rest", the order Ports parses them in.
constexpr const char* kPortsVariable = "TARVEX_UI_TEST_PORTS";

}  // namespace

bool InProgramFolder() {
  const char* dir = std::getenv(kProgramDirVariable);
  return dir && *dir;
}

int RunInProgramFolder(int argc, char** argv) {
  (void)argc;
  server::testing::E2EServer folder;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // ProgramDir ends in a slash, so the copy lands inside the folder under the running executable's
  // own file name.
  const std::string copy = folder.ProgramDir() + self.filename().string();
  fs::copy_file(self, copy);
  // With a trailing slash the first parent_path only drops the empty last part, so "/t/x/prog/"
  // gives "/t/x/": the folder that holds the program folder.
  const std::string root = fs::path(folder.ProgramDir()).parent_path().parent_path().string() + "/";
  const std::string ports = std::to_string(folder.ScriptPort()) + "," + std::to_string(folder.MessagingPort()) +
                            "," + std::to_string(folder.RESTPort());
  // What Qt keeps for a user (the file dialog's settings, its runtime folder)
  // goes to a home of the test's own: the user's is neither read nor written.
  const std::string home = folder.ProgramDir() + "home/";
  fs::create_directories(home + "runtime");
  // Qt expects its runtime folder to be accessible to the owner only (0700); replace sets exactly
  // that.
  fs::permissions(home + "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A failed chdir or a failed execv ends the child with 127, the same code a failed fork
    // returns below.
    if (::chdir(folder.ProgramDir().c_str()) != 0) ::_exit(127);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + ".cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "runtime").c_str(), 1);
    ::setenv(kProgramDirVariable, folder.ProgramDir().c_str(), 1);
    ::setenv(kPortsVariable, ports.c_str(), 1);
    ::setenv("TARVEX_DRIVE_ROOT", (root + "drive/").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::execv(copy.c_str(), argv);
    ::_exit(127);
  }
  if (pid < 0) return 127;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit passes its code through; a death by signal gives 128 plus the signal, so SIGSEGV
  // (11) gives 139, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string ProgramDir() {
  return std::getenv(kProgramDirVariable);
}

// Splits the variable at its two commas, e.g. "5001,5002,5003" gives first 4 and second 9, so
// substr(0,4), substr(5,4) and substr(10) yield 5001, 5002 and 5003.
TTestPorts Ports() {
  TTestPorts ports;
  const std::string text = std::getenv(kPortsVariable);
  const size_t first = text.find(',');
  const size_t second = text.find(',', first + 1);
  ports.Script = static_cast<uint16_t>(std::stoi(text.substr(0, first)));
  ports.Messaging = static_cast<uint16_t>(std::stoi(text.substr(first + 1, second - first - 1)));
  ports.REST = static_cast<uint16_t>(std::stoi(text.substr(second + 1)));
  return ports;
}

TServerAppOptions ServerOptions() {
  TServerAppOptions options;
  options.BindAddress = "127.0.0.1";
  return options;
}

void WriteConfig(int32_t AScriptPort, int32_t AMessagingPort, int32_t ARESTPort) {
  server::testing::E2EServer::WriteConfig(ProgramDir(), AScriptPort, AMessagingPort, ARESTPort);
}

void WriteConfig() {
  const TTestPorts ports = Ports();
  WriteConfig(ports.Script, ports.Messaging, ports.REST);
}

// Writes a valid Tarvex.cfg first and then swaps the text of one attribute, e.g.
// ScriptServerPort="5001" becomes ScriptServerPort="70000". It throws if the attribute written
// with the test port is not found verbatim.
void WriteConfigWithScriptPort(const std::string& APortText) {
  WriteConfig();
  const std::string file = ProgramDir() + "Tarvex.cfg";
  const std::string key = KeySettings().ConfigurationKey;
  std::string text = ReadEncryptedFile(file, key);
  const std::string attribute = "ScriptServerPort=\"" + std::to_string(Ports().Script) + "\"";
  const size_t found = text.find(attribute);
  if (found == std::string::npos) throw std::runtime_error("no script server port in Tarvex.cfg");
  text.replace(found, attribute.size(), "ScriptServerPort=\"" + APortText + "\"");
  WriteEncryptedFile(file, text, key);
}

std::string LogText() {
  std::string text;
  std::error_code error;
  // The error_code overload makes a missing logs folder give an empty text instead of throwing;
  // files are joined in the iterator's order, which is unspecified.
  for (const auto& entry : fs::directory_iterator(ProgramDir() + "logs", error))
    text += server::testing::ReadFileBytes(entry.path().string());
  return text;
}

}  // namespace tarvex::server::ui::testing

/*
 * Finds command-line validator programs and runs them as child processes, returning their combined
 * output and exit code. FindValidator searches the PATH, then the project's build-tools folder.
 * RunCommand spawns the program with stdout and stderr joined on one pipe and reads until end of
 * file. LintOpenAPI combines the two: it writes the document to a temporary file and runs redocly
 * on it.
 */
#include "support/validators.h"
#include "support/temp_folder.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

// posix_spawnp takes the environment to pass on, and the child gets this process's own
// environment.
extern char** environ;

namespace tarvex::server::testing {
namespace fs = std::filesystem;

std::string FindValidator(const std::string& AName) {
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    for (size_t begin = 0; begin <= list.size();) {
      // A missing ':' gives npos, which is clamped to the end, so the last entry is read too.
      // Example: "/usr/bin::/bin" yields "/usr/bin", then an empty entry, then "/bin".
      const size_t end = std::min(list.find(':', begin), list.size());
      const fs::path candidate = fs::path(list.substr(begin, end - begin)) / AName;
      // An empty entry (end == begin) is skipped instead of being looked up as a path relative to
      // the current folder.
      if (end > begin && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      begin = end + 1;
    }
  }
#ifdef TARVEX_TEST_SOURCE_DIR
  // The test folder is tests/server of the project.
  const fs::path tools = fs::path(TARVEX_TEST_SOURCE_DIR) / ".." / ".." / "build-tools";
  // The node_modules/.bin copy is tried before build-tools/bin, and weakly_canonical drops the
  // ".." parts from the path returned.
  for (const fs::path& candidate : {tools / "node_modules" / ".bin" / AName, tools / "bin" / AName})
    if (::access(candidate.c_str(), X_OK) == 0) return fs::weakly_canonical(candidate).string();
#endif
  return "";
}

CommandResult RunCommand(const std::vector<std::string>& AArguments) {
  if (AArguments.empty()) throw std::invalid_argument("no program to run");
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  // Standard input comes from /dev/null, so a program that prompts reads end of file and does not
  // wait.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& argument : AArguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's copy of the write end is closed next, so read returns 0 once the child and its
  // descendants have closed theirs.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  CommandResult result;
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    result.Output = "cannot start " + AArguments[0];
    return result;
  }
  char buffer[4096];
  // Reads to end of file, retrying on EINTR; any other read error stops reading and keeps the
  // output gathered so far.
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.Output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeEnds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9) gives
  // 137.
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::optional<CommandResult> LintOpenAPI(const std::string& ADocument) {
  const std::string redocly = FindValidator("redocly");
  if (redocly.empty()) return std::nullopt;
  // The folder, and with it the file, exists until this function returns, which is after
  // RunCommand has waited for redocly.
  TempFolder folder;
  const std::string file = folder.File("openapi.json");
  WriteFileBytes(file, ADocument);
  return RunCommand({redocly, "lint", "--format=stylish", file});
}

}  // namespace tarvex::server::testing

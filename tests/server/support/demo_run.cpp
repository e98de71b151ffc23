/*
 * Test helpers that run child processes. RunBash runs a bash script in a process group of its own,
 * collects its merged output through a pipe and kills the whole group when time runs out. DemoRun
 * starts scripts/run-demo.sh with the test build's folders and ports and polls until the server's
 * log says it started and its REST and script ports answer. Children drop the display variables,
 * read standard input from /dev/null, and under DemoRun write their output to files beside the
 * folder, which Banner and Errors read back. Stop sends SIGTERM and reaps the child; Start and the
 * destructor both call it.
 */
#include "support/demo_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/e2e_server.h"
#include "support/temp_folder.h"

namespace tarvex::server::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string SourceRoot() {
  // Two levels above the test source folder; weakly_canonical resolves the ".." without needing
  // every part of the path to exist.
  return fs::weakly_canonical(fs::path(TARVEX_TEST_SOURCE_DIR) / "../..").string();
}

std::string BuildRoot() {
  return fs::weakly_canonical(fs::path(TARVEX_TEST_BINARY_DIR) / "../..").string();
}

namespace {

// In a child: the environment the test adds, without a display (the server runs headless).
void SetChildEnvironment(const std::vector<std::pair<std::string, std::string>>& AEnvironment) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  // Overwrite flag 1, so the test's values replace inherited ones of the same name.
  for (const auto& [name, value] : AEnvironment) ::setenv(name.c_str(), value.c_str(), 1);
}

int ExitCode(int AStatus) {
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(AStatus) ? WEXITSTATUS(AStatus) : -1;
}

}  // namespace

CommandResult RunBash(const std::string& AScript, const std::string& AFolder,
                      const std::vector<std::pair<std::string, std::string>>& AEnvironment,
                      int ATimeoutSeconds) {
  int pipeFds[2];
  // With O_CLOEXEC, bash keeps only the copies made by dup2, which do not carry the flag. The
  // parent closes its write end below, so read sees end of file once every writer in the child's
  // group has closed.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own, so that what it starts goes with it when it is killed.
    ::setpgid(0, 0);
    // A folder that cannot be entered ends the child with 127 before bash runs.
    if (::chdir(AFolder.c_str()) != 0) ::_exit(127);
    SetChildEnvironment(AEnvironment);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::execl("/bin/bash", "bash", "--noprofile", "--norc", "-c", AScript.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error("fork failed");
  }
  CommandResult result;
  const auto deadline = Clock::now() + std::chrono::seconds(ATimeoutSeconds);
  bool killed = false;
  for (;;) {
    // The time left is recomputed each round, so ATimeoutSeconds bounds the whole wait rather than
    // each poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative pid signals the whole group made by setpgid, so the programs the script started
    // die with it.
    if (left <= 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd wait{pipeFds[0], POLLIN, 0};
    // A poll timeout or interruption loops back to the deadline check, which kills the group once
    // no time is left.
    if (::poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    // End of file means every writer, grandchildren included, has closed the pipe; a read error
    // also ends the collection.
    if (n <= 0) break;
    result.Output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  // The child is reaped in every case, killed or not, and its exit code is used only when it was
  // not killed.
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.Code = killed ? -1 : ExitCode(status);
  if (killed) result.Output += "\n[killed after " + std::to_string(ATimeoutSeconds) + " s]";
  return result;
}

std::pair<std::string, std::string> CurlFailsOnRefusals(const std::string& AFolder) {
  // The returned pair is meant for the script's environment; through CURL_HOME, curl reads this
  // .curlrc.
  WriteFileBytes((fs::path(AFolder) / ".curlrc").string(), "fail-with-body\n");
  return {"CURL_HOME", AFolder};
}

DemoRun::DemoRun(std::string AFolder, DemoPorts APorts) : FFolder(std::move(AFolder)), FPorts(APorts) {}

DemoRun::~DemoRun() {
  Stop();
}

std::vector<std::pair<std::string, std::string>> DemoRun::Environment() const {
  return {
      {"TARVEX_DEMO_BUILD", "0"},
      {"TARVEX_DEMO_BUILD_DIR", BuildRoot()},
      {"TARVEX_DEMO_DIR", FFolder},
      {"TARVEX_DEMO_REST_PORT", std::to_string(FPorts.REST)},
      {"TARVEX_DEMO_SCRIPT_PORT", std::to_string(FPorts.Script)},
      {"TARVEX_DEMO_MESSAGING_PORT", std::to_string(FPorts.Messaging)},
      {"TARVEX_DEMO_METRICS_PORT", std::to_string(FPorts.Metrics)},
  };
}

pid_t DemoRun::Spawn() const {
  const std::string script = SourceRoot() + "/scripts/run-demo.sh";
  // The output files sit beside the folder, named after it with a suffix, and O_TRUNC empties them
  // on every run.
  const std::string out = FFolder + "-stdout.txt";
  const std::string errors = FFolder + "-stderr.txt";
  const auto environment = Environment();
  const pid_t pid = ::fork();
  if (pid == 0) {
    SetChildEnvironment(environment);
    const int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errorFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // If either file cannot be opened, the child exits with 127, which Start reports as the script
    // having ended.
    if (outFd < 0 || errorFd < 0) ::_exit(127);
    ::dup2(outFd, 1);
    ::dup2(errorFd, 2);
    ::execl("/bin/bash", "bash", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return pid;
}

std::string DemoRun::Banner() const {
  return fs::exists(FFolder + "-stdout.txt") ? ReadFileBytes(FFolder + "-stdout.txt") : "";
}

std::string DemoRun::Errors() const {
  return fs::exists(FFolder + "-stderr.txt") ? ReadFileBytes(FFolder + "-stderr.txt") : "";
}

std::string DemoRun::LogText() const {
  std::string text;
  std::error_code error;
  // The error_code form makes a missing logs folder give empty text instead of throwing; the text
  // of every file in the folder is joined.
  for (const auto& entry : fs::directory_iterator(FFolder + "/logs", error)) text += ReadFileBytes(entry.path());
  return text;
}

void DemoRun::Start() {
  Stop();
  // A log of an earlier run says it started too: only this run's counts.
  std::error_code error;
  // The error_code form means a missing logs folder is not an error here.
  fs::remove_all(FFolder + "/logs", error);
  FPid = Spawn();
  // The first run seeds the store and the sanitised server starts slowly.
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    int status = 0;
    // WNOHANG checks without blocking. A child that ends before the start is seen means the script
    // failed, and FPid is cleared so Stop does not signal an already reaped pid.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      throw std::runtime_error("scripts/run-demo.sh ended (exit code " + std::to_string(ExitCode(status)) +
                               ")\nstandard output:\n" + Banner() + "\nstandard error:\n" + Errors());
    }
    // All three signs must hold in the same round, checked every 50 ms.
    if (LogText().find("Service started.") != std::string::npos && PortAnswers(FPorts.REST) &&
        PortAnswers(FPorts.Script))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // On a timeout the server is stopped before the error is raised, so it does not outlive the
  // test.
  Stop();
  throw std::runtime_error("the demo did not start within 120 seconds\nstandard error:\n" + Errors());
}

int DemoRun::Stop() {
  // With nothing running, Stop gives -1 and sends no signal, so calling it again is harmless.
  if (FPid <= 0) return -1;
  // The script has become the server (it ends in exec).
  ::kill(FPid, SIGTERM);
  int status = 0;
  ::waitpid(FPid, &status, 0);
  FPid = -1;
  return ExitCode(status);
}

}  // namespace tarvex::server::testing

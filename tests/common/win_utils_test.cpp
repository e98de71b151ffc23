/*
 * Tests the process and system helpers against real programs on the host. RunAndWait and
 * RunProcess start binaries such as /bin/touch, /bin/sh and /usr/bin/test, and each check reads
 * back what the started program saw: files it made, its /proc status line or its exit code.
 * Failures are judged by the return code and the error text, and ShellExecuteFile by the exception
 * it throws. GetEnvVar is driven through setenv and unsetenv. The drive helpers run against a
 * temporary folder and against the first mount point that GetMountPoints reports.
 */
#include "common/win_utils.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tarvex::common;
namespace fs = std::filesystem;
using tarvex::testsupport::TempFolder;

TEST(WinUtils, RunAndWait) {
  TempFolder dir;
  std::string error;
  EXPECT_EQ(RunAndWait("/bin/touch", {"made here"}, true, dir.Path().string(), error), 0);
  EXPECT_TRUE(fs::exists(dir.Path() / "made here"));  // in the working folder, one argument
  EXPECT_EQ(error, "");

  // A configured value never reaches a shell.
  const std::string injected = (dir.Path() / "injected").string();
  // echo prints "-a; touch ..." and "$(touch ...)" as plain text. If either reached a shell, the
  // file named injected would exist afterwards.
  EXPECT_EQ(RunAndWait("/bin/echo", {"-in", "-a; touch " + injected, "$(touch " + injected + ")"}, false, "",
                       error),
            0);
  EXPECT_FALSE(fs::exists(injected));
}

TEST(WinUtils, RunAndWaitReportsWhatFailed) {
  TempFolder dir;
  std::string error;
  // A program path that does not exist gives a nonzero return and the system text for ENOENT in
  // error.
  EXPECT_NE(RunAndWait((dir.Path() / "ecmproc").string(), {"-in", "-a"}, true, dir.Path().string(), error),
            0);
  EXPECT_EQ(error, "No such file or directory");
  // A working folder that does not exist also fails, even for /bin/true. Only a nonempty error is
  // required here, not a particular text.
  EXPECT_NE(RunAndWait("/bin/true", {}, true, (dir.Path() / "missing").string(), error), 0);
  EXPECT_FALSE(error.empty());
  EXPECT_NE(RunAndWait("", {}, true, "", error), 0);
  // pid starts at 1, so the check below shows that RunProcess resets it to 0 when the start fails.
  pid_t pid = 1;
  EXPECT_NE(RunProcess((dir.Path() / "nothing").string(), {}, true, "", error, pid), 0);
  EXPECT_EQ(pid, 0);
}

// Signals the caller blocks (the server blocks its stop signals on every
// thread) stay blocked for it only: the program can be stopped.
TEST(WinUtils, AStartedProgramInheritsNoBlockedSignals) {
  TempFolder dir;
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  // The previous mask is kept so it can be put back right after the run, before any ASSERT can
  // return early with the thread still blocked.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stop, &previous), 0);
  const std::string mask = (dir.Path() / "mask").string();
  std::string error;
  const int rc =
      RunAndWait("/bin/sh", {"-c", "grep SigBlk /proc/self/status > '" + mask + "'"}, false, "", error);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_EQ(rc, 0) << error;
  std::ifstream in(mask);
  std::string line;
  std::getline(in, line);
  // All sixteen hex digits zero means no signal at all is blocked in the child, not only the two
  // added here.
  EXPECT_EQ(line, "SigBlk:\t0000000000000000");
}

TEST(WinUtils, AStartedProgramInheritsNoOpenFiles) {
  TempFolder dir;
  // Opened without close-on-exec, as a socket or store file may be.
  const int fd = ::open((dir.Path() / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  // Descriptors 0 to 2 are the standard streams, so a fresh one is 3 or above.
  ASSERT_GE(fd, 3);
  std::string error;
  pid_t pid = 0;
  // test -e exits 0 if the child still has the descriptor under /proc/self/fd and 1 if not. With
  // the pid handed back, the exit status is collected by waitpid.
  ASSERT_EQ(RunProcess("/usr/bin/test", {"-e", "/proc/self/fd/" + std::to_string(fd)}, false, "", error, pid),
            0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the descriptor was open in the program";
}

TEST(WinUtils, ShellExecuteFileFailure) {
  try {
    ShellExecuteFile("/no/such/program", {});
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The message joins a fixed text and the path with " : ".
    EXPECT_STREQ(e.what(), "Could not run file : /no/such/program");
  }
}

TEST(WinUtils, GetEnvVar) {
  setenv("TARVEX_TEST_VAR", "  value  ", 1);
  EXPECT_EQ(GetEnvVar("TARVEX_TEST_VAR"), "value");
  setenv("TARVEX_TEST_VAR", std::string(300, 'x').c_str(), 1);
  // A 300-character value comes back cut to 254 characters, and an unset variable reads as empty.
  EXPECT_EQ(GetEnvVar("TARVEX_TEST_VAR").size(), 254u);
  unsetenv("TARVEX_TEST_VAR");
  EXPECT_EQ(GetEnvVar("TARVEX_TEST_VAR"), "");
}

TEST(WinUtils, Drives) {
  // Codes 2 to 6 have their own names, while 0, 1 and 7 all fall back to Unknown.
  const std::pair<int, const char*> names[] = {{2, "Floppy"}, {3, "Fixed"},   {4, "Network"}, {5, "CDROM"},
                                               {6, "RAM"},    {0, "Unknown"}, {1, "Unknown"}, {7, "Unknown"}};
  for (const auto& [code, name] : names) EXPECT_EQ(DriveTypeName(code), name);

  try {
    TDriveInfo info;
    // A bare letter is refused as a drive path by an assertion whose message starts with the fixed
    // text checked below.
    GetDriveInfo("c", info);
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Invalid drive path in GetDriveInfo (", 0), 0u) << e.what();
  }
  EXPECT_THROW(DiskInDrive(""), EAssertionFailed);
  EXPECT_THROW(IsDiskWriteProtected("x:"), EAssertionFailed);

  TempFolder dir;
  TDriveInfo info;
  info.TypeName = "untouched";
  // For a folder that is not a mount point, GetDriveInfo returns false and leaves info as it was.
  EXPECT_FALSE(GetDriveInfo(dir.Path().string(), info));  // a folder, not a mount point
  EXPECT_EQ(info.TypeName, "untouched");
  EXPECT_TRUE(DiskInDrive(dir.Path().string()));
  EXPECT_FALSE(IsDiskWriteProtected(dir.Path().string()));
  EXPECT_TRUE(fs::is_empty(dir.Path()));  // the probe file is gone again

  auto points = GetMountPoints();
  ASSERT_FALSE(points.empty());
  // The first reported mount point must give an eight-character serial and one of the three
  // read/write texts.
  ASSERT_TRUE(GetDriveInfo(points.front(), info));
  EXPECT_EQ(info.Serial.size(), 8u);
  EXPECT_TRUE(info.ReadWrite == "R/W" || info.ReadWrite == "R/O" || info.ReadWrite == "n/a");
}

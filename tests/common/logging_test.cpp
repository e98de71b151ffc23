/*
 * Tests the process-wide logger through its free functions. A death test checks that entries still
 * queued when the process calls std::exit reach the file without a flush or stop. A table of
 * command-line arguments checks how ReadLogSwitches sets the level, the enabled flag and the
 * machine-info flag. One test follows a single logger from before its start to after its stop. All
 * of these share global settings, so each test puts the arguments, level and flags back to their
 * defaults before it ends.
 */
#include "common/logging.h"

#include "common/command_line.h"
#include "common/date_time.h"
#include "common/log_header.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace tarvex::common;
namespace fs = std::filesystem;
using tarvex::testsupport::ReadAll;
using tarvex::testsupport::TempFolder;

namespace {

// Overlapping hits count too, because each search restarts one character after the last hit: "aa"
// is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The file name carries today's date from Now(), so the path depends on when this is called, not
// on when the entries were written.
fs::path TodaysFile(const TempFolder& dir, const std::string& prefix) {
  return dir.Path() / (prefix + "_" + FormatDateTime("yyyymmdd", Now()) + ".log");
}

}  // namespace

// Death tests run first, in a child forked before this process starts a logger.
TEST(LoggingDeathTest, NormalExitWritesWhatIsStillQueued) {
  // The "fast" style runs the statement in a child forked at this point, without starting the test
  // binary again.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempFolder dir;
  // The child queues 5001 entries and leaves with exit code 0, skipping FlushLog and StopLogger;
  // the checks below pass only if exit itself drains the queue.
  EXPECT_EXIT(
      {
        SetLogFolder(dir.Dir());
        SetLogFilePrefix("Exit");
        StartLogger("Exit", false);
        for (int i = 0; i < 5000; ++i) LogMsg(0, "line " + std::to_string(i), kLogInfo, "");
        LogError("the last error before the stop", "TMain.Stop");
        std::exit(0);  // no flush, no StopLogger
      },
      ::testing::ExitedWithCode(0), "");
  // The parent reads the file after the child has ended; both see the same temporary folder.
  std::string log = ReadAll(TodaysFile(dir, "Exit"));
  EXPECT_EQ(Count(log, "| line "), 5000u);
  EXPECT_NE(log.find("| the last error before the stop\r\n"), std::string::npos);
}

// Read from the rows: '-' or '/' starts a switch, ':' or '=' separates the value, the name ignores
// case and the value is trimmed. Level 0 disables logging, and a value that is not a number keeps
// the old level. The first occurrence wins. A recognised switch enables logging whenever the
// resulting level is above 0, so "-logmachine:0" with start level 3 turns it on.
TEST(Logging, ReadLogSwitches) {
  struct Case {
    std::vector<std::string> args;
    int startLevel;
    int level;
    bool enabled;
    bool machine;
  } cases[] = {
      {{"-loglevel:9"}, 0, 9, true, false},
      {{"/LOGLEVEL=9"}, 0, 9, true, false},
      {{"-LogLevel: 3 "}, 0, 3, true, false},
      {{"-loglevel:0"}, 5, 0, false, false},
      {{"-loglevel:abc"}, 4, 4, true, false},               // keeps the level, enables by it
      {{"-loglevel"}, 2, 2, false, false},                  // no separator: ignored
      {{"-loglevel:"}, 2, 2, false, false},                 // empty value: ignored
      {{"-loglevel:7", "-loglevel:1"}, 0, 7, true, false},  // the first one counts
      {{"loglevel:9"}, 0, 0, false, false},                 // no switch character
      {{"-logmachine:yes"}, 0, 0, false, true},
      {{"-logmachine:True", "-loglevel:2"}, 0, 2, true, true},
      {{"-logmachine:0"}, 3, 3, true, false},
      {{"-logmachine"}, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    SetLogLevel(c.startLevel);
    SetLoggingEnabled(false);
    SetLogMachineInfo(false);
    SetProgramArguments(c.args);
    ReadLogSwitches();
    // args[0] is printed to tell which row failed.
    EXPECT_EQ(GetLogLevel(), c.level) << c.args[0];
    EXPECT_EQ(GetLoggingEnabled(), c.enabled) << c.args[0];
    EXPECT_EQ(GetLogMachineInfo(), c.machine) << c.args[0];
  }
  SetProgramArguments(std::vector<std::string>{});
  SetLogLevel(0);
  SetLoggingEnabled(false);
  SetLogMachineInfo(false);
}

// The process has one logger: everything about it in one test.
TEST(Logging, TheProcessLogger) {
  TempFolder dir;
  SetLogFolder(dir.Dir());
  SetLogFilePrefix("Tarvex");
  SetProgramArguments(std::vector<std::string>{"/LOGLEVEL=5"});
  ReadLogSwitches();  // before the logger exists, as at start-up
  // Logged before StartLogger, this entry is neither flushed nor ever found in the file (checked
  // below).
  LogMsg(0, "before the start", kLogInfo, "");
  EXPECT_FALSE(FlushLog());

  StartLogger("Tarvex", false);
  StartLogger("Tarvex", false);  // later calls do nothing
  EXPECT_EQ(GetLogLevel(), 5);
  // An entry is written only if its level is at or below the current one: level 5 passes, level 6
  // does not, and LogDebug needs level 9.
  LogMsg(5, "level 5", kLogInfo, "");
  LogMsg(6, "level 6", kLogInfo, "");
  LogDebug("debug needs level 9", "");
  SetLogLevel(9);
  LogDebug("debug", "TFoo");
  LogEnter(9, "TFoo.Run");
  LogExit(9, "TFoo.Run");
  LogException(std::runtime_error("bad"), "TFoo.Run");
  ASSERT_TRUE(FlushLog());
  // After StopLogger, even an error is dropped, as the search for "after the stop" below shows.
  StopLogger();
  LogError("after the stop", "");

  std::string log = ReadAll(TodaysFile(dir, "Tarvex"));
  EXPECT_EQ(Count(log, "START OF LOG"), 1u);
  EXPECT_EQ(log.find("before the start"), std::string::npos);
  EXPECT_EQ(log.find("after the stop"), std::string::npos);
  EXPECT_EQ(log.find("level 6"), std::string::npos);
  EXPECT_EQ(log.find("needs level 9"), std::string::npos);
  // The location column is 50 characters wide and padded with spaces: "TFoo.Run" has 8, leaving
  // 42, and an empty location gives 50 spaces.
  const std::string pad(50 - 8, ' ');
  for (const std::string& part :
       {std::string(" INFO    |") + std::string(50, ' ') + "| level 5\r\n",
        std::string(" DEBUG   |TFoo") + std::string(46, ' ') + "| debug\r\n",
        std::string(" >> ENTER|TFoo.Run") + pad + "| BEGIN\r\n",
        std::string(" << EXIT |TFoo.Run") + pad + "| END\r\n",
        std::string(" ERROR   |") + std::string(50, ' ') + "| Exception in TFoo.Run: bad\r\n"})
    EXPECT_NE(log.find(part), std::string::npos) << part;
  // ENTER must be written before EXIT, so the queue keeps the order of the calls.
  EXPECT_LT(log.find("| BEGIN"), log.find("| END"));
  SetProgramArguments(std::vector<std::string>{});
  SetLogLevel(0);
  SetLoggingEnabled(false);
}

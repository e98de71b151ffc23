/*
 * Tests TKSLogger end to end by pointing the process-wide log settings at a temporary folder,
 * writing entries, flushing and reading the day's file back. Each file line is a time stamp, " |
 * ", a type column, a 50-character area column and the message, ended by CR LF. The helpers strip
 * the stamp, pad areas and skip the header block so the tests can compare whole entries. The tests
 * cover levels, exceptions, escaping, file names, the change of day, ordering across threads,
 * failed writes, shutdown and the removal of old files.
 */
#include "common/log_logger.h"

#include "common/date_time.h"
#include "common/exception.h"
#include "common/log_header.h"
#include "common/logging.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace tarvex::common;
namespace fs = std::filesystem;
using tarvex::testsupport::ReadAll;
using tarvex::testsupport::TempFolder;

namespace {

TARVEX_EXCEPTION(ETestFailure, Exception);

// The lines of a log file, each without its CR LF; fails on a bare LF.
std::vector<std::string> Lines(const fs::path& file) {
  // Splits on CR LF only: text behind the last pair, or a lone LF inside a line, fails the test,
  // since every line must end in CR LF.
  std::string all = ReadAll(file);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(all.substr(start, end - start));
  EXPECT_EQ(start, all.size()) << "text after the last CR LF";
  for (const auto& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos) << l;
  return lines;
}

// The part of a line behind the time stamp and " | ".
std::string Entry(const std::string& line) {
  // 26 is the 23-character "yyyy-mm-dd hh:mm:ss.zzz" stamp plus " | "; a shorter line yields an
  // empty entry.
  return line.size() > 26 ? line.substr(26) : "";
}

std::string Area(const std::string& text) {
  // Pads to the 50-character area column; callers pass at most 50 characters.
  return text + std::string(50 - text.size(), ' ');
}

// Points the process-wide settings at a folder for one test.
struct LogSettings {
  explicit LogSettings(const std::string& folder, const std::string& prefix = "Tarvex") {
    SetLogFolder(folder);
    SetLogFilePrefix(prefix);
    SetLogMachineInfo(false);
    SetLogFilesToKeep(30);
  }
  // Puts the folder and prefix back for later tests; machine info and files to keep stay as set.
  ~LogSettings() {
    SetLogFolder("logs/");
    SetLogFilePrefix("");
  }
};

// Entries after the header.
std::vector<std::string> BodyEntries(const fs::path& file) {
  std::vector<std::string> out;
  auto lines = Lines(file);
  // The header written without machine info is skipped by its line count, 10 lines per the check
  // in LineShapeAndHeader.
  size_t headerLines = LogHeaderLines(false).size();
  for (size_t i = headerLines; i < lines.size(); ++i) out.push_back(Entry(lines[i]));
  return out;
}

fs::path TodaysFile(const TempFolder& dir, const std::string& prefix = "Tarvex") {
  // Daily files are named prefix_yyyymmdd.log inside the test folder.
  return dir.Path() / (prefix + "_" + FormatDateTime("yyyymmdd", Now()) + ".log");
}

}  // namespace

TEST(Logger, LineShapeAndHeader) {
  TempFolder dir;
  LogSettings settings(dir.Dir());
  TKSLogger logger("Tarvex", false);
  logger.SetLogLevel(9);
  logger.StartLogging();
  const std::string area60(60, 'a');
  logger.log(0, "hello", kLogInfo, "TFoo.Bar");
  // The 60-character area is cut to the 50-character column.
  logger.log(1, "careful", kLogWarning, area60);
  logger.log(0, "no area", kLogInfo, "");
  logger.logenter(2, "TFoo.Run");
  logger.logexit(2, "TFoo.Run");
  // The name is padded with dots to 12 characters before the value: "DbDir" plus seven dots.
  logger.logvalue(3, "DbDir", "/srv", 12, kLogInfo, "TFoo");
  logger.err("broken", "TFoo.Bar");
  ASSERT_TRUE(logger.Flush());

  auto lines = Lines(TodaysFile(dir));
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \| .*)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, stamp)) << l;

  auto header = LogHeaderLines(false);
  ASSERT_GE(lines.size(), header.size() + 7);
  const std::string blankArea = "|" + std::string(50, ' ') + "| ";
  EXPECT_EQ(Entry(lines[0]), " INFO    " + blankArea);
  EXPECT_EQ(Entry(lines[1]), " INFO    " + blankArea + std::string(86, '='));
  EXPECT_EQ(Entry(lines[2]), " INFO    " + blankArea + "START OF LOG");
  EXPECT_EQ(Entry(lines[3]), " INFO    " + blankArea + std::string(86, '='));
  EXPECT_EQ(Entry(lines[4]).rfind(" INFO    " + blankArea + "Language : ", 0), 0u);
  EXPECT_EQ(Entry(lines[5]).rfind(" INFO    " + blankArea + "Locale   : ", 0), 0u);
  EXPECT_EQ(Entry(lines[6]).rfind(" INFO    " + blankArea + "Computer : ", 0), 0u);
  EXPECT_EQ(Entry(lines[7]).rfind(" INFO    " + blankArea + "Domain   : ", 0), 0u);
  EXPECT_EQ(Entry(lines[8]), " INFO    " + blankArea);
  EXPECT_EQ(Entry(lines[9]), " INFO    " + blankArea + header[9]);
  EXPECT_EQ(header.size(), 10u);

  std::vector<std::string> expected = {
      " INFO    |" + Area("TFoo.Bar") + "| hello",       " WARNING |" + std::string(50, 'a') + "| careful",
      " INFO    |" + std::string(50, ' ') + "| no area", " >> ENTER|" + Area("TFoo.Run") + "| BEGIN",
      " << EXIT |" + Area("TFoo.Run") + "| END",         " INFO    |" + Area("TFoo") + "| DbDir......./srv",
      " ERROR   |" + Area("TFoo.Bar") + "| broken",
  };
  EXPECT_EQ(BodyEntries(TodaysFile(dir)), expected);
}

TEST(Logger, MachineBlockLabelsInOrder) {
  auto lines = LogHeaderLines(true);
  const char* labels[] = {
      "CPU      : ",          "     Processor    : ", "     Family       : ", "     Model        : ",
      "     Step         : ", "     Vendor       : ", "     Manufacturer : ", "     Name         : ",
      "BIOS     : ",          "     Version      : ", "     Extended     : ", "     Date         : ",
      "Windows  : ",          "     Service pack : ", "     Owner        : ", "     Registered to: "};
  size_t at = 8;  // behind the banner and the four name lines
  ASSERT_GT(lines.size(), at + std::size(labels));
  for (const char* label : labels) EXPECT_EQ(lines[at++].rfind(label, 0), 0u) << label;
  EXPECT_EQ(lines[at], "MAC addresses:");
  // Each MAC address line is five blanks and six upper-case hex pairs joined by '-'.
  const std::regex mac(R"(     [0-9A-F]{2}(-[0-9A-F]{2}){5})");
  for (++at; at < lines.size() && lines[at].rfind("     ", 0) == 0; ++at)
    EXPECT_TRUE(std::regex_match(lines[at], mac)) << lines[at];
  // Each drive: its mount point, then six labels without a blank behind the colon.
  const char* driveLabels[] = {"     Type         :", "     VolumeInfo   :", "     SerialNo     :",
                               "     ReadWrite    :", "     DriveSize    :", "     DriveFree    :"};
  // Each drive takes seven lines: a mount line ending in "    :" and the six labels. The loop
  // stops with two lines left, the last but one blank.
  while (at + 2 < lines.size()) {
    EXPECT_EQ(lines[at].substr(lines[at].size() - 5), "    :") << lines[at];
    ++at;
    for (const char* label : driveLabels) EXPECT_EQ(lines[at++].rfind(label, 0), 0u) << label;
  }
  EXPECT_EQ(lines[lines.size() - 2], "");
}

TEST(Logger, LevelGating) {
  TempFolder dir;
  LogSettings settings(dir.Dir());
  TKSLogger logger("Tarvex", false);
  logger.StartLogging();  // level 0, debug entries off
  logger.log(0, "level 0", kLogWarning, "");
  logger.log(1, "level 1", kLogInfo, "");
  logger.dbg("debug at 0", "");
  logger.SetLogLevel(9);
  logger.log(9, "level 9", kLogInfo, "");
  logger.dbg("debug without the flag", "");
  logger.SetLoggingEnabled(true);
  logger.dbg("debug", "TFoo");
  logger.SetLogLevel(8);
  logger.dbg("debug at 8", "");
  ASSERT_TRUE(logger.Flush());
  // Only entries whose level is at most the set level are written. Debug entries also need
  // SetLoggingEnabled(true) and are still dropped at level 8, so three of the seven calls reach
  // the file.
  EXPECT_EQ(BodyEntries(TodaysFile(dir)), (std::vector<std::string>{
                                              " WARNING |" + Area("") + "| level 0",
                                              " INFO    |" + Area("") + "| level 9",
                                              " DEBUG   |" + Area("TFoo") + "| debug",
                                          }));
}

TEST(Logger, ExceptionEntries) {
  TempFolder dir;
  LogSettings settings(dir.Dir());
  TKSLogger logger("Tarvex", false);
  logger.StartLogging();
  logger.exc(ETestFailure("boom"), "TFoo.Bar");
  logger.exc(ETestFailure("boom"), "");
  logger.exc(std::runtime_error("plain"), "TFoo.Baz");
  ASSERT_TRUE(logger.Flush());
  // An exception entry leaves the area column blank and puts the area into the message as "Class
  // in area: text". With no area, only the class name is written, and a standard exception is
  // named "Exception".
  EXPECT_EQ(BodyEntries(TodaysFile(dir)), (std::vector<std::string>{
                                              " ERROR   |" + Area("") + "| ETestFailure in TFoo.Bar: boom",
                                              " ERROR   |" + Area("") + "| ETestFailure",
                                              " ERROR   |" + Area("") + "| Exception in TFoo.Baz: plain",
                                          }));
}


// A text from outside (a user name, a path, a body) is one entry's message: its
// line breaks and other control characters cannot make lines of their own.
TEST(Logger, ControlCharactersInATextAreEscapedSoThatAnEntryStaysOneLine) {
  TempFolder dir;
  LogSettings settings(dir.Dir());
  TKSLogger logger("Tarvex", false);
  logger.StartLogging();
  logger.log(0, "user \"x\r\n2026-01-01 00:00:00.000 |  WARNING |TR4 | FORGED\"", kLogWarning, "TLoginBrake");
  logger.log(0, "bell\a, escape\x1b[2J, delete\x7f, tab\tkept", kLogInfo, "area\nwith a break");
  logger.log(0, "a backslash \\n stays as it is", kLogInfo, "");
  ASSERT_TRUE(logger.Flush());
  // CR and LF become \r and \n, and other control bytes become \x with two upper-case hex digits,
  // in the message and the area alike. Tab is kept and a backslash already in the text is not
  // doubled, so a text that imitates a log line stays inside its entry.
  EXPECT_EQ(BodyEntries(TodaysFile(dir)),
            (std::vector<std::string>{
                " WARNING |" + Area("TLoginBrake") + "| user \"x\\r\\n2026-01-01 00:00:00.000 |  WARNING |TR4 | FORGED\"",
                " INFO    |" + Area("area\\nwith a break") + "| bell\\x07, escape\\x1B[2J, delete\\x7F, tab\tkept",
                " INFO    |" + Area("") + "| a backslash \\n stays as it is",
            }));
}
TEST(Logger, FileNames) {
  TempFolder dir;
  LogSettings settings(dir.Dir(), "Tarvex");
  const TDateTime when = EncodeDate(2018, 1, 26) + EncodeTime(10, 15, 7, 45);
  TKSLogger daily("Tarvex", false), timed("Tarvex", true);
  daily.StartLogging();
  timed.StartLogging();
  // A daily logger names files by date, and a timed one adds the start time as hhmmsszzz, here
  // 101507045 for 10:15:07.045.
  EXPECT_EQ(daily.FileName(when), dir.Dir() + "Tarvex_20180126.log");
  EXPECT_EQ(timed.FileName(when), dir.Dir() + "Tarvex_20180126_101507045.log");
}

TEST(Logger, FirstBatchAfterMidnightGoesToTheNewDay) {
  TempFolder dir;
  LogSettings settings(dir.Dir());
  // Atomic so that the change below reaches whichever thread calls the clock without a data race.
  std::atomic<TDateTime> clock{EncodeDate(2018, 1, 26) + EncodeTime(23, 59, 59, 990)};
  TKSLogger logger("Tarvex", false);
  logger.SetClock([&] { return clock.load(); });
  logger.StartLogging();
  logger.log(0, "late", kLogInfo, "");
  // Flushing before the clock moves keeps "late" in its own batch, stamped before midnight.
  ASSERT_TRUE(logger.Flush());
  clock = EncodeDate(2018, 1, 27) + EncodeTime(0, 0, 0, 10);
  logger.log(0, "early", kLogInfo, "");
  ASSERT_TRUE(logger.Flush());

  auto first = Lines(dir.Path() / "Tarvex_20180126.log");
  auto second = Lines(dir.Path() / "Tarvex_20180127.log");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), "2018-01-26 23:59:59.990 |  INFO    |" + Area("") + "| late");
  // The new day's file holds only the entry, with no header block.
  EXPECT_EQ(second,
            (std::vector<std::string>{"2018-01-27 00:00:00.010 |  INFO    |" + Area("") + "| early"}));
}

TEST(Logger, EightThreadsKeepTheirOrder) {
  TempFolder dir;
  LogSettings settings(dir.Dir());
  TKSLogger logger("Tarvex", false);
  logger.StartLogging();
  constexpr int kThreads = 8, kLines = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLines; ++i)
        logger.log(0, std::to_string(t) + " " + std::to_string(i), kLogInfo, "T");
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(logger.Flush());

  std::vector<int> next(kThreads, 0);
  int count = 0;
  const std::string prefix = " INFO    |" + Area("T") + "| ";
  for (const auto& e : BodyEntries(TodaysFile(dir))) {
    ASSERT_EQ(e.rfind(prefix, 0), 0u) << e;
    int t = 0, i = 0;
    // Entries from one thread must appear in the order they were logged, and next[t] is the index
    // expected from thread t. The count proves none was lost: 8 threads times 10000 lines.
    ASSERT_EQ(std::sscanf(e.c_str() + prefix.size(), "%d %d", &t, &i), 2) << e;
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(Logger, FailedWritesKeepTheEntriesInOrder) {
  TempFolder dir;
  const fs::path folder = dir.Path() / "logs";
  // A file where the log folder should be makes every open fail, so Flush reports false while the
  // entries stay queued.
  std::ofstream(folder) << "a file where the folder should be";
  LogSettings settings(folder.string() + "/");
  TKSLogger logger("Tarvex", false);
  logger.StartLogging();
  logger.log(0, "first", kLogInfo, "");
  logger.log(0, "second", kLogInfo, "");
  EXPECT_FALSE(logger.Flush());  // returns instead of waiting on a file it cannot write

  fs::remove(folder);
  fs::create_directory(folder);
  logger.log(0, "third", kLogInfo, "");
  ASSERT_TRUE(logger.Flush());
  auto entries = BodyEntries(folder / ("Tarvex_" + FormatDateTime("yyyymmdd", Now()) + ".log"));
  // The log tells the time it could not be written once, first: no file could
  // be opened, so no entry was in the middle of its write; the entries follow in order.
  auto lines = Lines(folder / ("Tarvex_" + FormatDateTime("yyyymmdd", Now()) + ".log"));
  // The gap line is found by its WARNING type in the TKSLogger area and by its wording.
  const auto gap = std::find_if(lines.begin(), lines.end(), [](const std::string& ALine) {
    return ALine.find(" WARNING |TKSLogger") != std::string::npos &&
           ALine.find("could not be written between") != std::string::npos;
  });
  ASSERT_NE(gap, lines.end());
  EXPECT_EQ(gap - lines.begin(), 0);
  lines.erase(gap);
  entries.clear();
  // With the warning removed, the header again takes the first lines, so the entries are taken
  // anew from the remaining lines.
  for (size_t i = LogHeaderLines(false).size(); i < lines.size(); ++i) entries.push_back(Entry(lines[i]));
  EXPECT_EQ(entries, (std::vector<std::string>{" INFO    |" + Area("") + "| first",
                                               " INFO    |" + Area("") + "| second",
                                               " INFO    |" + Area("") + "| third"}));
}

TEST(Logger, EndLoggingWritesWhatIsQueuedAndDropsLaterEntries) {
  TempFolder dir;
  LogSettings settings(dir.Dir());
  TKSLogger logger("Tarvex", false);
  logger.StartLogging();
  for (int i = 0; i < 2000; ++i) logger.log(0, std::to_string(i), kLogInfo, "");
  // EndLogging writes all 2000 queued entries itself, and the entry logged afterwards is not
  // written.
  logger.EndLogging();  // no flush first
  logger.log(0, "after the end", kLogError, "");
  auto entries = BodyEntries(TodaysFile(dir));
  ASSERT_EQ(entries.size(), 2000u);
  EXPECT_EQ(entries.back(), " INFO    |" + Area("") + "| 1999");
}

TEST(LogCleanup, TheWriterCleansUpOnItsFirstRound) {
  TempFolder dir;
  LogSettings settings(dir.Dir());
  // 33 old files in the day-stamp naming, more than the 30 to keep set by LogSettings.
  for (int i = 0; i < 33; ++i)
    std::ofstream(dir.Path() / ("Tarvex_2017" + std::to_string(1000 + i) + ".log")) << "x";
  TKSLogger logger("Tarvex", false);
  logger.StartLogging();
  ASSERT_TRUE(logger.Flush());
  size_t count = std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator());
  // The first writing round removes old files, leaving 29 in the folder, the new day's file
  // included.
  EXPECT_EQ(count, 29u);  // the day's new file is among them
  EXPECT_TRUE(fs::exists(TodaysFile(dir)));
}

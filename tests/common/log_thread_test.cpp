#include "common/log_thread.h"

#include "common/date_time.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

using namespace tarvex::common;
namespace fs = std::filesystem;
using tarvex::testsupport::TempFolder;

TEST(LogCleanup, KeepsTwentyNineOfThirtyThree) {
  TempFolder dir;
  const TDateTime base = EncodeDate(2018, 1, 1);
  auto make = [&](const std::string& name, int day) {
    fs::path p = dir.Path() / name;
    std::ofstream(p) << "x";
    // Last-write day: base + day, at noon.
    const auto seconds = static_cast<int64_t>((base + day + 0.5 - 25569.0) * 86400.0);
    fs::last_write_time(
        p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  };
  for (int day = 0; day < 33; ++day) make("Tarvex_2018" + std::to_string(1000 + day) + ".log", day);
  make("Other_20180101.log", 0);  // another module's file
  make("Tarvex_notes.txt", 0);
  EXPECT_EQ(CleanupOldLogFiles(dir.Dir(), "Tarvex", 30), 4);
  for (int day = 0; day < 4; ++day)
    EXPECT_FALSE(fs::exists(dir.Path() / ("Tarvex_2018" + std::to_string(1000 + day) + ".log")));
  for (int day = 4; day < 33; ++day)
    EXPECT_TRUE(fs::exists(dir.Path() / ("Tarvex_2018" + std::to_string(1000 + day) + ".log")));
  EXPECT_TRUE(fs::exists(dir.Path() / "Other_20180101.log"));
  EXPECT_TRUE(fs::exists(dir.Path() / "Tarvex_notes.txt"));

  // 29 plus three more make 32: nothing goes.
  for (int day = 40; day < 43; ++day) make("TARVEX_x" + std::to_string(day) + ".LOG", day);
  EXPECT_EQ(CleanupOldLogFiles(dir.Dir(), "Tarvex", 30), 0);
  // The 33rd (letter case does not matter) starts the clean-up again.
  make("tarvex_y.log", 50);
  EXPECT_EQ(CleanupOldLogFiles(dir.Dir(), "Tarvex", 30), 4);
}

TEST(LogCleanup, SameDayFilesGoByName) {
  TempFolder dir;
  for (int i = 0; i < 33; ++i)
    std::ofstream(dir.Path() / ("Tarvex_" + std::to_string(100 + i) + ".log")) << "x";
  EXPECT_EQ(CleanupOldLogFiles(dir.Dir(), "Tarvex", 30), 4);
  EXPECT_FALSE(fs::exists(dir.Path() / "Tarvex_103.log"));
  EXPECT_TRUE(fs::exists(dir.Path() / "Tarvex_104.log"));
}

namespace {

// A log file whose writes can be made to stop part-way, as on a full disk.
class TFlakyOutput : public TLogOutput {
 public:
  explicit TFlakyOutput(const std::string& folder) : TLogOutput("Tarvex", false, folder, "Tarvex") {}
  // From now on only this many more bytes reach the file; then writes fail.
  void AllowBytes(int64_t bytes) { allowed = bytes; }

  std::atomic<int64_t> allowed{-1};  // -1: no limit

 protected:
  ssize_t WriteBytes(const char* data, size_t size) override {
    const int64_t left = allowed.load();
    if (left == 0) {
      errno = ENOSPC;
      return -1;
    }
    const size_t n = left < 0 ? size : std::min<size_t>(size, static_cast<size_t>(left));
    const ssize_t written = TLogOutput::WriteBytes(data, n);
    if (left > 0 && written > 0) allowed = left - written;
    return written;
  }
};

std::string FileText(const TempFolder& dir) {
  std::ifstream in(dir.Path() / ("Tarvex_" + FormatDateTime("yyyymmdd", Now()) + ".log"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(LogThread, ALineCutShortByAFailedWriteIsCompletedNotRepeated) {
  TempFolder dir;
  TFlakyOutput output(dir.Dir());
  TLogThread writer(output, dir.Dir(), "Tarvex", 30);
  writer.Start();
  writer.Enqueue(" INFO    |area| first");
  ASSERT_TRUE(writer.Flush());
  // The disk fills in the middle of the next line.
  output.AllowBytes(30);
  writer.Enqueue(" INFO    |area| second line, longer than what still fits");
  EXPECT_FALSE(writer.Flush());
  output.AllowBytes(-1);
  writer.Enqueue(" INFO    |area| third");
  ASSERT_TRUE(writer.Flush());
  const std::string text = FileText(dir);
  EXPECT_EQ(Count(text, "second line, longer than what still fits\r\n"), 1u) << text;
  // The three entries and the line that tells the time the log could not be written.
  EXPECT_EQ(Count(text, "\r\n"), 4u) << text;
  EXPECT_EQ(Count(text, "could not be written between"), 1u) << text;
  EXPECT_EQ(Count(text, " INFO    |area| "), 3u) << text;
  EXPECT_LT(text.find("first"), text.find("second"));
  EXPECT_LT(text.find("second"), text.find("third"));
}

TEST(LogThread, AFullQueueDropsTheHighestLevelsFirstAndSaysHowMany) {
  TempFolder dir;
  TFlakyOutput output(dir.Dir());
  output.AllowBytes(0);  // nothing can be written: the entries pile up
  TLogThread writer(output, dir.Dir(), "Tarvex", 30);
  writer.SetQueueLimit(20 * (64 + 40));
  // The entries are queued before the writer runs, so it cannot take one out
  // of the queue while it fills and the drops are the same on every run.
  for (int i = 0; i < 30; ++i) {
    writer.Enqueue(" DEBUG   |a| debug " + std::to_string(i) + std::string(20, '.'), 9);
    if (i % 3 == 0) writer.Enqueue(" ERROR   |a| error " + std::to_string(i) + std::string(20, '.'), 0);
  }
  writer.Start();
  EXPECT_GT(writer.DroppedCount(), 0u);
  output.AllowBytes(-1);
  writer.Enqueue(" INFO    |a| resumed", 0);
  ASSERT_TRUE(writer.Flush());
  const std::string text = FileText(dir);
  // Every error survives; debug entries made the room, oldest first.
  for (int i = 0; i < 30; i += 3) EXPECT_EQ(Count(text, "| error " + std::to_string(i) + "."), 1u) << i;
  EXPECT_EQ(Count(text, "| debug 29."), 1u);
  EXPECT_EQ(Count(text, "| debug 0."), 0u);
  const std::string report = std::to_string(writer.DroppedCount()) + " log entries were lost between ";
  EXPECT_EQ(Count(text, report), 1u) << text;
  EXPECT_LT(text.find(report), text.find("| error 0."));
  // The queue never held more than its limit: what is left fits.
  EXPECT_EQ(Count(text, "\r\n"), 30 + 10 + 2 - writer.DroppedCount());
}

namespace {

// What the writer says about the log itself, collected.
struct TNotices {
  std::mutex Lock;
  std::vector<std::string> Texts;
  TLogNotice Sink() {
    return [this](const std::string& AText) {
      std::lock_guard guard(Lock);
      Texts.push_back(AText);
    };
  }
  std::string All() {
    std::lock_guard guard(Lock);
    std::string all;
    for (const std::string& text : Texts) all += text + "\n";
    return all;
  }
};

}  // namespace

TEST(LogThread, ALogThatCannotBeWrittenSaysSoWhileItLastsAndWhatWasLostAndWhen) {
  TempFolder dir;
  TFlakyOutput output(dir.Dir());
  // The writer's clock stands still unless the test moves it.
  std::atomic<double> clock{EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5, 678)};
  // The notices outlive the writer, whose thread may still tell them something as it ends.
  TNotices notices;
  TLogThread writer(output, dir.Dir(), "Tarvex", 30, [&] { return clock.load(); });
  writer.SetNotice(notices.Sink());
  writer.SetQueueLimit(4 * (64 + 20));
  writer.Start();
  writer.Enqueue(" INFO    |a| before", 0);
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(notices.All(), "");

  output.AllowBytes(0);  // the disk is full
  writer.Enqueue(" INFO    |a| kept 1", 0);
  EXPECT_FALSE(writer.Flush());
  EXPECT_EQ(
      notices.All(),
      "the log file cannot be written since 2026-01-02 03:04:05.678; entries wait in memory, and the least "
      "important are lost when they fill it\n");
  for (int i = 0; i < 6; ++i) {
    if (i == 5) clock = clock.load() + EncodeTime(0, 0, 2, 0);
    writer.Enqueue(" INFO    |a| entry " + std::to_string(i), 0);
  }
  ASSERT_GT(writer.DroppedCount(), 0u);

  output.AllowBytes(-1);
  // Logged into the full queue, it makes room for itself too.
  writer.Enqueue(" INFO    |a| after", 0);
  ASSERT_TRUE(writer.Flush());
  const uint64_t lost = writer.DroppedCount();
  const std::string text = FileText(dir);
  const std::string report =
      std::to_string(lost) +
      " log entries were lost between 2026-01-02 03:04:05.678 and 2026-01-02 03:04:07.678 "
      "while the log could not be written";
  EXPECT_EQ(Count(text, report), 1u) << text;
  EXPECT_LT(text.find(report), text.find("| after"));
  EXPECT_NE(notices.All().find("the log file can be written again since 2026-01-02 03:04:07.678; " +
                               std::to_string(lost) + " entries were lost meanwhile, as the log says"),
            std::string::npos)
      << notices.All();
}

TEST(LogThread, ATimeTheLogCouldNotBeWrittenIsToldInItEvenWhenNothingWasLost) {
  TempFolder dir;
  TFlakyOutput output(dir.Dir());
  std::atomic<double> clock{EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5, 678)};
  TNotices notices;
  TLogThread writer(output, dir.Dir(), "Tarvex", 30, [&] { return clock.load(); });
  writer.SetNotice(notices.Sink());
  writer.Start();
  output.AllowBytes(0);
  writer.Enqueue(" INFO    |a| kept", 0);
  EXPECT_FALSE(writer.Flush());
  clock = clock.load() + EncodeTime(0, 0, 3, 0);
  output.AllowBytes(-1);
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(writer.DroppedCount(), 0u);
  const std::string text = FileText(dir);
  const std::string gap =
      "the log file could not be written between 2026-01-02 03:04:05.678 and 2026-01-02 03:04:08.678; no entry "
      "was lost: those of that time were written late";
  EXPECT_EQ(Count(text, gap), 1u) << text;
  // The entry whose write failed is finished first, the gap told before what came after.
  EXPECT_LT(text.find("| kept"), text.find(gap));
  EXPECT_EQ(Count(text, "\r\n"), 2u) << text;
  EXPECT_NE(notices.All().find("0 entries were lost meanwhile, as the log says"), std::string::npos) << notices.All();
  // Told once: a later entry comes alone.
  writer.Enqueue(" INFO    |a| later", 0);
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(Count(FileText(dir), "could not be written between"), 1u);
}

TEST(LogThread, EntriesThatCannotBeWrittenBeforeTheEndAreSaidToBeLost) {
  TempFolder dir;
  TFlakyOutput output(dir.Dir());
  TNotices notices;
  {
    TLogThread writer(output, dir.Dir(), "Tarvex", 30);
    writer.SetNotice(notices.Sink());
    writer.Start();
    output.AllowBytes(0);
    writer.Enqueue(" INFO    |a| one", 0);
    writer.Enqueue(" INFO    |a| two", 0);
    writer.Terminate();
  }
  EXPECT_NE(notices.All().find("2 log entries are lost: the log file could not be written before the end"),
            std::string::npos)
      << notices.All();
}

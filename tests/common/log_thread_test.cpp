#include "common/log_thread.h"

#include "common/date_time.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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

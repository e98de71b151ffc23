/*
 * Checks version-number formatting and the system queries: the running executable's file version,
 * empty results for other or missing files, and non-empty OS and language names.
 */
#include "common/version_utils.h"

#include <gtest/gtest.h>

#include <regex>

using namespace tarvex::common;

TEST(VersionUtils, VersionTexts) {
  // Each 32-bit word splits into its high and low 16-bit halves, so 0x00080000 gives "8.0".
  EXPECT_EQ(VersionToStr(0x00080000, 0x00000001), "8.0.0.1");
  EXPECT_EQ(VersionToStr(0x00030001, 0x02FC0001), "3.1.764.1");
  // The program file carries the version compiled in; other files carry none.
  EXPECT_TRUE(std::regex_match(GetFileVersionStr("/proc/self/exe"), std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
  EXPECT_EQ(GetFileVersionStr("/etc/hostname"), "");
  EXPECT_EQ(GetFileVersionStr("/no/such/file"), "");
  EXPECT_EQ(GetFileVersionStr(""), "");
  EXPECT_TRUE(std::regex_match(GetWindowsVersionStr(), std::regex(R"(\S+ \d+\.\d+ \(Build \d+: .*\))")))
      << GetWindowsVersionStr();
  EXPECT_FALSE(GetSystemLanguageName().empty());
  EXPECT_FALSE(GetLocaleLanguageName().empty());
}

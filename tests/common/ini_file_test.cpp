/*
 * Tests IniFile, read from text with FromText or from a file with Load, by the lookup rules of
 * Windows profile files. Section and key names compare without case, values are trimmed and lose
 * one pair of surrounding quotes, and the first section or key of a name hides later ones. Integer
 * and boolean reads fall back to the given default when a value is missing or does not parse. A
 * file that exists but cannot be read raises EIniFileError instead of reading as empty.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tarvex::common {
namespace {

// Windows rules: names ignore case, keys and values are trimmed, a pair of
// quotes around a value goes, the first section and the first key win.
TEST(IniFile, ReadsStringsByWindowsRules) {
  IniFile ini = IniFile::FromText(
      "\xEF\xBB\xBF[Main]\r\n"
      "  Name = Tarvex Server  \r\n"
      "Quoted=\"  padded  \"\r\n"
      "Single='x'\r\n"
      "Half=\"open\n"
      "Empty=\n"
      "Path=c:\\retail\\\n"
      "Twice=first\n"
      "twice=second\n"
      "; Comment=ignored\n"
      "no equals sign here\n"
      "Inline=value ; not a comment\n"
      "[ Spaced ]\n"
      "Key=spaced\n"
      "[main]\n"
      "Later=hidden by the first Main section\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Main", "Name", "Tarvex Server"}, {"MAIN", "name", "Tarvex Server"},
      {"Main", "Quoted", "  padded  "},  {"Main", "Single", "x"},
      {"Main", "Half", "\"open"},        {"Main", "Empty", ""},
      {"Main", "Path", "c:\\retail\\"},  {"Main", "Twice", "first"},
      {"Main", "Comment", "default"},    {"Main", "Inline", "value ; not a comment"},
      {"Spaced", "Key", "spaced"},       {"Main", "Later", "default"},
      {"Missing", "Name", "default"},
  };
  // A value with only an opening quote keeps it, a trailing backslash stays, and a ';' inside a
  // value is text, while a line starting with ';' or lacking '=' adds no key.
  for (const Case& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.key, "default"), c.expected) << c.section << "/" << c.key;
  EXPECT_TRUE(ini.SectionExists("spaced"));
  EXPECT_TRUE(ini.ValueExists("main", "EMPTY"));
  EXPECT_FALSE(ini.ValueExists("Main", "Missing"));
}

TEST(IniFile, ReadsIntegersAndBooleansWithDefaults) {
  struct Case {
    const char* value;
    int32_t integer;  // default 7
    bool boolean;     // default true
  } cases[] = {
      {"12", 12, true},
      {"-3", -3, true},
      {"+4", 4, true},
      {"0", 0, false},
      {" 5 ", 5, true},
      {"$1F", 31, true},
      {"0x1f", 31, true},
      {"0XFF", 255, true},
      {"$FFFFFFFF", -1, true},
      {"-$10", -16, true},
      {"2147483647", 2147483647, true},
      {"2147483648", 7, true},
      {"12abc", 7, true},
      {"", 7, true},
      {"yes", 7, true},
      {"false", 7, true},
      {"1.5", 7, true},
      {"$", 7, true},
      {"0x", 7, true},
      {"$123456789", 7, true},
  };
  // Numbers are decimal with an optional sign, or hex after "$" or "0x". Hex wraps into 32 bits,
  // so "$FFFFFFFF" is -1, but a decimal past 2147483647 or more than eight hex digits gives the
  // default. ReadBool is false only for a value reading as 0 and keeps its default for anything
  // that is not a number.
  for (const Case& c : cases) {
    IniFile ini = IniFile::FromText(std::string("[S]\nK=") + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), c.integer) << c.value;
    EXPECT_EQ(ini.ReadBool("S", "K", true), c.boolean) << c.value;
  }
  IniFile ini = IniFile::FromText("[S]\nZero=0\n");
  EXPECT_FALSE(ini.ReadBool("S", "Missing", false));
  EXPECT_EQ(ini.ReadInteger("S", "Missing", -1), -1);
  EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
}

TEST(IniFile, MissingFileReadsAsEmptyAndFileIsReadAsBytes) {
  EXPECT_EQ(IniFile::Load("/nonexistent/folder/settings.ini").ReadString("A", "B", "def"), "def");

  std::string path = ::testing::TempDir() + "ini_file_test.ini";
  {
    std::ofstream out(path, std::ios::binary);
    // Bytes are written as they are, with a non-UTF-8 byte in the path and a last line without a
    // line end; both must be read back unchanged.
    out << "[TARVEXV8]\r\nDIR=c:\\caf\xE9\r\nKeyBeforeEof=1";
  }
  IniFile ini = IniFile::Load(path);
  std::remove(path.c_str());
  EXPECT_EQ(ini.ReadString("tarvexv8", "dir", ""), "c:\\caf\xE9");
  EXPECT_EQ(ini.ReadInteger("TARVEXV8", "KeyBeforeEof", 0), 1);
}

// A file that is there but cannot be read must not pass for a missing one:
// its settings would be dropped without a word.
TEST(IniFile, AFileThatIsThereButCannotBeReadIsRefusedNamingItAndWhy) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "ini_file_unreadable";
  std::filesystem::remove_all(folder);
  // A folder under the file's name makes reading fail with EISDIR, and the second file loses every
  // permission to give EACCES.
  std::filesystem::create_directories(folder / "settings.ini");
  { std::ofstream(folder / "private.ini") << "[KEYS]\nLoginKey=secret\n"; }
  std::filesystem::permissions(folder / "private.ini", std::filesystem::perms::none);
  struct Case {
    const char* file;
    const char* reason;
  };
  // The reasons as this C library words them.
  std::vector<Case> cases = {{"settings.ini", std::strerror(EISDIR)}};
  // Root reads a file whatever its mode.
  if (::geteuid() != 0) cases.push_back({"private.ini", std::strerror(EACCES)});
  for (const Case& c : cases) {
    const std::string path = (folder / c.file).string();
    try {
      IniFile::Load(path);
      ADD_FAILURE() << c.file << " was read";
    } catch (const EIniFileError& e) {
      // The message names the path and the C library's text for the error, so a user learns which
      // file failed and why.
      EXPECT_EQ(std::string(e.what()), path + " cannot be read: " + c.reason);
    }
  }
  std::filesystem::remove_all(folder);
}

TEST(IniFile, KeysOutsideAnySectionAreIgnored) {
  IniFile ini = IniFile::FromText("Key=top\n[S]\n=no key\nKey=in section\n");
  EXPECT_EQ(ini.ReadString("", "Key", "def"), "def");
  EXPECT_EQ(ini.ReadString("S", "Key", "def"), "in section");
}

}  // namespace
}  // namespace tarvex::common

/*
 * Checks how ReadIniSettings turns an INI file into TIniSettings. A missing file, section or key
 * falls back to IniDefaults one key at a time, while a key that is present wins even when it is
 * empty. The store busy time-out is range-checked, and a bad value raises an error that names the
 * file, section and key. It also checks three things about ReadINI: it sets RProDataDir, it logs
 * each setting and the three ports its callback returns but never the password, and a failure
 * inside it shows one message box and then rethrows the same exception type.
 */
#include "server/ini_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "common/app_folders.h"
#include "common/date_time.h"
#include "common/logging.h"
#include "common/message_box.h"
#include "server/http_listener.h"
#include "server/server_settings.h"
#include "support/temp_folder.h"

using namespace tarvex::server;
using namespace tarvex::server::testing;
using tarvex::common::MapWindowsPath;

// Each file lacks the section or some keys. The onlypwd case shows that defaults are applied key
// by key: a PWD given alone still leaves DIR and USR at their defaults.
TEST(ReadIniSettings, MissingFileOrKeysGiveTheDefaults) {
  TempFolder folder;
  WriteFileBytes(folder.File("other.ini"), "[OTHER]\r\nDIR=d:\\x\r\n");
  WriteFileBytes(folder.File("onlypwd.ini"), "[TarvexV8]\r\nPWD=secret\r\n");
  struct Case {
    const char* file;
    std::string dir, usr, pwd;
  } cases[] = {
      {"missing.ini", MapWindowsPath("c:\\retail"), "quintole", "quintole"},
      {"other.ini", MapWindowsPath("c:\\retail"), "quintole", "quintole"},
      // The user name's default is the default password, not the password given.
      {"onlypwd.ini", MapWindowsPath("c:\\retail"), "quintole", "secret"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE adds the file name to any failure, so a failing case can be told apart.
    SCOPED_TRACE(c.file);
    TIniSettings s = ReadIniSettings(folder.File(c.file));
    // The expected directory goes through MapWindowsPath as well, so the check holds for whatever
    // form the platform gives that Windows path.
    EXPECT_EQ(s.DbDir, c.dir);
    EXPECT_EQ(s.DbUsr, c.usr);
    EXPECT_EQ(s.DbPwd, c.pwd);
  }
}

TEST(ReadIniSettings, ValuesFromTheFile) {
  TempFolder folder;
  // This file starts with a ';' line, gives the section in lower case, pads the key and value with
  // spaces and quotes a password holding a space and an '='. The expectations show that the
  // section matches regardless of case, the spaces are trimmed while the trailing backslash is
  // kept, and the quotes are dropped.
  WriteFileBytes(
      folder.File("tarvexv8.ini"),
      "; settings\r\n[tarvexv8]\r\n dir = D:\\Retail Data\\ \r\nUSR=sysadmin\r\nPWD=\"p w=d\"\r\n");
  TIniSettings s = ReadIniSettings(folder.File("tarvexv8.ini"));
  EXPECT_EQ(s.DbDir, MapWindowsPath("D:\\Retail Data\\"));
  EXPECT_EQ(s.DbUsr, "sysadmin");
  EXPECT_EQ(s.DbPwd, "p w=d");

  // Bare LF line ends and a Unix path: the path comes back unchanged.
  WriteFileBytes(folder.File("local.ini"), "[TARVEXV8]\nDIR=/srv/retail\nUSR=\n");
  s = ReadIniSettings(folder.File("local.ini"));
  EXPECT_EQ(s.DbDir, "/srv/retail");
  EXPECT_EQ(s.DbUsr, "");  // present but empty: not the default
}

// A time-out outside its range is refused, naming it: taken as some other
// value, it would make writes fail at once or wait far longer than meant.
TEST(ReadIniSettings, TheStoresBusyTimeOut) {
  TempFolder folder;
  // An absent key gives 5000. Both bounds, 0 and 86400000, are accepted, but one past the top is
  // refused, as are negative, non-numeric and empty values.
  struct Case {
    const char* value;  // nullptr: no key
    int32_t ms;         // -1: refused
  } cases[] = {
      {nullptr, 5000}, {"250", 250}, {"0", 0}, {"86400000", 86400000},
      {"-3", -1},      {"abc", -1},  {"", -1}, {"86400001", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    const std::string path = folder.File("tarvexv8.ini");
    // The file is rewritten for every case, and only the STOREBUSYTIMEOUT line changes.
    WriteFileBytes(path, std::string("[TARVEXV8]\r\nDIR=/srv/retail\r\n") +
                             (c.value ? std::string("STOREBUSYTIMEOUT=") + c.value + "\r\n" : ""));
    if (c.ms >= 0) {
      EXPECT_EQ(ReadIniSettings(path).StoreBusyTimeoutMs, c.ms);
      continue;
    }
    try {
      ReadIniSettings(path);
      // Reaching this line means a bad value was accepted. Otherwise the message must quote the
      // raw value after the path and section.
      ADD_FAILURE() << "taken";
    } catch (const ESettingsError& e) {
      EXPECT_EQ(std::string(e.what()), path + ": [TARVEXV8] STOREBUSYTIMEOUT=\"" + c.value +
                                           "\" is not a whole number from 0 to 86400000 (ms)");
    }
  }
}

TEST(ReadIniSettings, DefaultsAreSettings) {
  // IniDefaults is process-wide state, so it is saved and put back right after the read, and later
  // tests see the usual defaults.
  TIniDefaults saved = IniDefaults();
  SetIniDefaults(TIniDefaults{"e:\\rpro", "changed"});
  // For a path that does not exist, every field comes from the changed defaults, and the second
  // default serves as both user and password.
  TIniSettings s = ReadIniSettings("/nonexistent/tarvexv8.ini");
  SetIniDefaults(saved);
  EXPECT_EQ(s.DbDir, MapWindowsPath("e:\\rpro"));
  EXPECT_EQ(s.DbUsr, "changed");
  EXPECT_EQ(s.DbPwd, "changed");
}

TEST(ReadINI, SetsTheDataFolderAndLogsTheSettingsButNeverThePassword) {
  TempFolder logs;
  tarvex::common::SetLogFolder(logs.Path());
  tarvex::common::SetLogFilePrefix("ReadINI");
  // Level 9 with the log folder set to a temporary one, so ReadINI's lines land in a file this
  // test can read.
  tarvex::common::SetLogLevel(9);
  tarvex::common::StartLogger("ReadINI", false);

  TempFolder program;
  WriteFileBytes(program.File("tarvexv8.ini"),
                 "[TARVEXV8]\r\nDIR=/data/rpro\r\nUSR=clerk\r\nPWD=Sup3rSecret\r\n");
  bool loaded = false;
  // ReadINI calls this callback and logs the three ports it returns as the script, messaging and
  // REST ports.
  TIniSettings s = ReadINI(program.Path(), [&] {
    loaded = true;
    return TListenerPorts{21501, 21502, 443};
  });
  EXPECT_TRUE(loaded);
  EXPECT_EQ(s.DbPwd, "Sup3rSecret");
  EXPECT_EQ(RProDataDir(), "/data/rpro");

  // Flushing first makes the written lines visible. The file name is the prefix, an underscore and
  // today's date as yyyymmdd.
  ASSERT_TRUE(tarvex::common::FlushLog());
  std::string log = ReadFileBytes(
      logs.File("ReadINI_" + tarvex::common::FormatDateTime("yyyymmdd", tarvex::common::Now()) + ".log"));
  tarvex::common::StopLogger();
  for (std::string line :
       {"Reading configuration file from " + program.Path() + "tarvexv8.ini...",
        std::string("     DbDir...................") + "/data/rpro",
        std::string("     DbUsr...................clerk"), std::string("     Script server port......21501"),
        std::string("     Messaging server port...21502"), std::string("     REST server port........443")})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // The password is read into the settings, yet it must appear nowhere in the log.
  EXPECT_EQ(log.find("Sup3rSecret"), std::string::npos);
}

TEST(ReadINI, AFailureIsShownAndRaisedAgain) {
  tarvex::common::TScriptedMessageBox box;
  // The scope routes message boxes to the scripted box, so the shown message can be read back.
  tarvex::common::TMessageBoxScope scope(box);
  THttpListener listener;
  EXPECT_THROW(ReadINI("/nonexistent/",
                       [&]() -> TListenerPorts {
                         // Port 70000 makes SetDefaultPort raise ERangeError, and ReadINI must let
                         // that exception type escape after showing it.
                         listener.SetDefaultPort(70000);
                         return {};
                       }),
               ERangeError);
  ASSERT_EQ(box.Messages().size(), 1u);
  // rfind at position 0 checks that the message begins with the exception class and the method
  // name.
  EXPECT_EQ(box.Messages()[0].rfind("ERangeError in TfrmTarvexV8Main.ReadINI: ", 0), 0u) << box.Messages()[0];
}

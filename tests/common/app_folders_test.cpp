/*
 * Checks how the program's folders are worked out: BuildAppFolders from the program, temp, current
 * and drive-root folders plus optional choices, FolderChoicesFromStart from switches and the
 * environment, ChosenFolders for a program under /usr, MapWindowsPath, and RootWriteProblem for a
 * root process. Several tests set process-wide state, the program arguments and TARVEX_
 * environment variables, and put it back at their end.
 */
#include "common/app_folders.h"

#include "common/command_line.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tarvex::common;
namespace fs = std::filesystem;
using tarvex::testsupport::TempFolder;

TEST(AppFolders, ValuesAndCacheFolder) {
  TempFolder exe;
  // The program folder is given without its trailing slash, yet every folder under it comes back
  // with one; the retail and temp folders follow the drive-root and temp arguments.
  TAppFolders f = BuildAppFolders(exe.Path().string(), "/tmp", "/work", "/srv/pos");
  EXPECT_EQ(f.ExeDir, exe.Dir());
  EXPECT_EQ(f.PluginsDir, exe.Dir());
  EXPECT_EQ(f.CacheDir, exe.Dir() + "Cache/");
  EXPECT_EQ(f.ImpExpDir, exe.Dir() + "ImpExp/");
  EXPECT_EQ(f.WebDir, exe.Dir() + "Web/");
  EXPECT_EQ(f.LayoutsDir, exe.Dir() + "PrintLayouts/");
  EXPECT_EQ(f.RetailDir, "/srv/pos/Retail/");
  EXPECT_EQ(f.PromoDir, "/srv/pos/Retail/RProProm/");
  EXPECT_EQ(f.TempDir, "/tmp/");
  EXPECT_EQ(f.CurrentDir, "/work/");
  EXPECT_EQ(f.ClipDir, "/tmp/KSClip/");
  EXPECT_TRUE(f.Error.empty());
  // Only the Cache folder is made here.
  EXPECT_TRUE(fs::is_directory(exe.Path() / "Cache"));
  EXPECT_FALSE(fs::exists(exe.Path() / "ImpExp"));

  // An empty temp folder falls back to the drive root's temp, here "/temp/", under which KSClip
  // lies.
  EXPECT_EQ(BuildAppFolders(exe.Dir(), "", "/", "/").ClipDir, "/temp/KSClip/");
}

TEST(AppFolders, SettingsStateAndLogsDefaultToTheProgramFolderAndMayBeChosen) {
  TempFolder exe;
  TempFolder state;
  TAppFolders f = BuildAppFolders(exe.Dir(), "/tmp", "/", "/");
  EXPECT_EQ(f.SettingsDir, exe.Dir());
  EXPECT_EQ(f.StateDir, exe.Dir());
  EXPECT_EQ(f.LogsDir, exe.Dir() + "logs/");

  // A slash is added where it is missing; the data folders follow the state folder.
  TempFolder service;
  // The choices are settings, state and logs in that order; the settings one lacks its slash and
  // gets it.
  f = BuildAppFolders(service.Dir(), "/tmp", "/", "/", {"/etc/tarvexv8", state.Path().string(), "/var/log/tarvexv8/"});
  EXPECT_EQ(f.ExeDir, service.Dir());
  EXPECT_EQ(f.PluginsDir, service.Dir());
  EXPECT_EQ(f.SettingsDir, "/etc/tarvexv8/");
  EXPECT_EQ(f.StateDir, state.Dir());
  EXPECT_EQ(f.LogsDir, "/var/log/tarvexv8/");
  EXPECT_EQ(f.CacheDir, state.Dir() + "Cache/");
  EXPECT_EQ(f.ImpExpDir, state.Dir() + "ImpExp/");
  EXPECT_EQ(f.WebDir, state.Dir() + "Web/");
  EXPECT_EQ(f.LayoutsDir, state.Dir() + "PrintLayouts/");
  EXPECT_TRUE(fs::is_directory(state.Path() / "Cache"));
  // The Cache folder is made in the chosen state folder, not in the program's.
  EXPECT_FALSE(fs::exists(service.Path() / "Cache"));
}

TEST(AppFolders, TheSwitchesWinOverTheEnvironment) {
  ::setenv("TARVEX_SETTINGS_DIR", "/env/settings", 1);
  ::setenv("TARVEX_STATE_DIR", "/env/state", 1);
  ::unsetenv("TARVEX_LOGS_DIR");
  // Both the colon and the equals form of a switch are read; the state folder, given by no switch,
  // comes from the environment.
  SetProgramArguments({"TarvexV8", "-settingsdir:/switch/settings", "-logsdir=/switch/logs"});
  const TFolderChoices chosen = FolderChoicesFromStart();
  EXPECT_EQ(chosen.SettingsDir, "/switch/settings");
  EXPECT_EQ(chosen.StateDir, "/env/state");
  EXPECT_EQ(chosen.LogsDir, "/switch/logs");
  // Once the arguments and the environment are put back, no settings folder is chosen.
  SetProgramArguments({"TarvexV8"});
  ::unsetenv("TARVEX_SETTINGS_DIR");
  ::unsetenv("TARVEX_STATE_DIR");
  EXPECT_EQ(FolderChoicesFromStart().SettingsDir, "");
}

TEST(AppFolders, CacheFolderThatCannotBeMadeSwitchesTheCacheOff) {
  TempFolder exe;
  // A file standing where the Cache folder would go keeps the folder from being made.
  std::ofstream(exe.Path() / "Cache") << "a file where the folder should be";
  TAppFolders f = BuildAppFolders(exe.Dir(), "/tmp", "/", "/");
  EXPECT_EQ(f.CacheDir, "");
  EXPECT_NE(f.Error.find("Cache"), std::string::npos);
  EXPECT_EQ(f.ImpExpDir, exe.Dir() + "ImpExp/");  // the others are unaffected
}

TEST(AppFolders, ProcessValues) {
  // The program folder is the resolved folder of /proc/self/exe, with a trailing slash.
  EXPECT_EQ(ExeDir(), fs::canonical("/proc/self/exe").parent_path().string() + "/");
  EXPECT_EQ(RetailDir(), DriveRoot() + "Retail/");
  EXPECT_EQ(DriveRoot().back(), '/');
}

TEST(AppFolders, MapWindowsPath) {
  const std::string root = DriveRoot();
  EXPECT_EQ(MapWindowsPath("c:\\retail"), root + "retail");
  EXPECT_EQ(MapWindowsPath("C:\\Retail\\RPro\\"), root + "Retail/RPro/");
  EXPECT_EQ(MapWindowsPath("d:\\"), root);
  EXPECT_EQ(MapWindowsPath("data\\sub"), "data/sub");
  EXPECT_EQ(MapWindowsPath("/already/here"), "/already/here");
}

TEST(AppFolders, AProgramInstalledUnderUsrKeepsItsFilesInTheSystemsFoldersUnlessTold) {
  // With or without a trailing slash, a folder under /usr counts as installed and gets the system
  // folders.
  for (const std::string exe : {"/usr/sbin", "/usr/bin/", "/usr/local/bin/"}) {
    SCOPED_TRACE(exe);
    EXPECT_TRUE(IsInstalledProgramFolder(exe));
    const TFolderChoices f = ChosenFolders(exe, {});
    EXPECT_EQ(f.SettingsDir, "/etc/tarvexv8/");
    EXPECT_EQ(f.StateDir, "/var/lib/tarvexv8/");
    EXPECT_EQ(f.LogsDir, "/var/log/tarvexv8/");
    // An empty choice keeps the system default, here for the state folder, while the given ones
    // gain their slash.
    const TFolderChoices chosen = ChosenFolders(exe, {"/srv/site/etc", "", "/srv/site/logs"});
    EXPECT_EQ(chosen.SettingsDir, "/srv/site/etc/");
    EXPECT_EQ(chosen.StateDir, "/var/lib/tarvexv8/");
    EXPECT_EQ(chosen.LogsDir, "/srv/site/logs/");
  }
  // /usrx/bin/ only begins with the letters of /usr and is not under it; these folders keep
  // settings and state in the program folder and logs below it.
  for (const std::string exe : {"/opt/tarvex/", "/work/build/server/program/", "/usrx/bin/"}) {
    SCOPED_TRACE(exe);
    EXPECT_FALSE(IsInstalledProgramFolder(exe));
    const TFolderChoices f = ChosenFolders(exe, {});
    EXPECT_EQ(f.SettingsDir, exe);
    EXPECT_EQ(f.StateDir, exe);
    EXPECT_EQ(f.LogsDir, exe + "logs/");
  }
}

TEST(AppFolders, RootIsToldNotToWriteIntoAnotherUsersFolder) {
  TempFolder folder;
  // A folder that does not exist gives no problem, whoever asks.
  EXPECT_EQ(RootWriteProblem((folder.Path() / "missing").string(), "the state folder"), "");
  if (::geteuid() != 0) {
    // Only root is asked: anyone else cannot leave files the owner could not use.
    EXPECT_EQ(RootWriteProblem(folder.Dir(), "the state folder"), "");
    GTEST_SKIP() << "the rest needs root";
  }
  EXPECT_EQ(RootWriteProblem(folder.Dir(), "the state folder"), "") << "root's own folder";
  // The folder is given to another user, so root's writing into it is reported, with the sudo -u
  // and -statedir: hints in the text.
  ASSERT_EQ(::chown(folder.Dir().c_str(), 65534, 65534), 0);
  const std::string problem = RootWriteProblem(folder.Dir(), "the state folder");
  EXPECT_NE(problem.find(folder.Dir() + " (the state folder) belongs to the user "), std::string::npos) << problem;
  EXPECT_NE(problem.find("sudo -u "), std::string::npos) << problem;
  EXPECT_NE(problem.find("-statedir:"), std::string::npos) << problem;
  // The folder is given back to root at the end.
  ASSERT_EQ(::chown(folder.Dir().c_str(), 0, 0), 0);
}

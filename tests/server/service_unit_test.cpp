// The systemd unit and the settings template the package ships, checked by
// systemd itself and read as the server reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "server/ini_settings.h"
#include "server/server_settings.h"
#include "support/temp_folder.h"
#include "support/validators.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kPackaging = fs::path(TARVEX_TEST_SOURCE_DIR) / ".." / ".." / "packaging";
const fs::path kUnitFile = kPackaging / "tarvexv8.service";

// The system's own targets, which every service is ordered against.
fs::path SystemUnitFolder() {
  for (const char* folder : {"/lib/systemd/system", "/usr/lib/systemd/system"})
    if (fs::exists(fs::path(folder) / "multi-user.target")) return folder;
  return {};
}

TEST(ServiceUnit, SystemdAcceptsItAsInstalled) {
  const std::string analyze = FindValidator("systemd-analyze");
  const fs::path targets = SystemUnitFolder();
  if (analyze.empty() || targets.empty())
    GTEST_SKIP() << "systemd-analyze or the system's targets are not installed: scripts/setup-validators.sh "
                    "installs them";
  // A root as the package leaves it: the unit, the programs it starts, and the system's targets.
  TempFolder root;
  const fs::path units = fs::path(root.Path()) / "lib/systemd/system";
  fs::create_directories(units);
  for (const auto& entry : fs::directory_iterator(targets))
    if (entry.path().extension() == ".target") fs::copy_file(entry.path(), units / entry.path().filename());
  fs::copy_file(kUnitFile, units / "tarvexv8.service");
  fs::create_directories(fs::path(root.Path()) / "usr/sbin");
  fs::copy_file(fs::path(TARVEX_TEST_BINARY_DIR) / "../../server/program/TarvexV8",
                fs::path(root.Path()) / "usr/sbin/TarvexV8");
  // The shell of its ExecReload=, which every Debian system has.
  fs::create_directories(fs::path(root.Path()) / "bin");
  fs::copy_file("/bin/sh", fs::path(root.Path()) / "bin/sh");
  // Its Documentation= manual page, which systemd-analyze looks up with man.
  const fs::path manual = fs::path(root.Path()) / "usr/share/man";
  fs::create_directories(manual / "man8");
  fs::copy_file(kPackaging / "man" / "TarvexV8.8", manual / "man8" / "TarvexV8.8");
  ::setenv("MANPATH", manual.c_str(), 1);

  const CommandResult result =
      RunCommand({analyze, "verify", "--root=" + root.Path(), (units / "tarvexv8.service").string()});
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  // A key systemd does not know or a value it cannot read is only a warning to it.
  EXPECT_EQ(result.Output, "");
}

TEST(ServiceUnit, ItsExposureIsLow) {
  const std::string analyze = FindValidator("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed: scripts/setup-validators.sh installs it";
  const CommandResult result = RunCommand({analyze, "security", "--offline=true", kUnitFile.string()});
  std::smatch level;
  ASSERT_TRUE(std::regex_search(result.Output, level, std::regex(R"(Overall exposure level for \S+: (\d+\.\d+))")))
      << result.Output;
  EXPECT_LE(std::stod(level[1]), 2.0) << result.Output;
}

TEST(ServiceUnit, TheSettingsTemplateReadsAsTheDefaultsWithTheStoreInTheStateFolder) {
  const std::string path = (kPackaging / "tarvexv8.ini").string();
  const TServerSettings settings = ReadServerSettings(path);
  EXPECT_TRUE(settings.KeysSet.empty());
  const TServerSettings defaults;
  EXPECT_EQ(settings.Keys.ConfigurationKey, defaults.Keys.ConfigurationKey);
  EXPECT_EQ(settings.Limits.MaxThreads, defaults.Limits.MaxThreads);
  EXPECT_EQ(settings.Metrics.Port, defaults.Metrics.Port);
  const TIniSettings store = ReadIniSettings(path);
  EXPECT_EQ(store.DbDir, "/var/lib/tarvexv8/data");
  EXPECT_EQ(store.DbUsr, "quintole");
  EXPECT_EQ(store.DbPwd, "quintole");
}

}  // namespace
}  // namespace tarvex::server::testing

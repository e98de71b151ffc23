// The systemd unit the package ships, checked by systemd itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_folder.h"
#include "support/validators.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kUnitFile = fs::path(TARVEX_TEST_SOURCE_DIR) / ".." / ".." / "packaging" / "tarvexv8.service";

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
  // A root as the package leaves it: the unit, the program it starts, and the system's targets.
  TempFolder root;
  const fs::path units = fs::path(root.Path()) / "lib/systemd/system";
  fs::create_directories(units);
  for (const auto& entry : fs::directory_iterator(targets))
    if (entry.path().extension() == ".target") fs::copy_file(entry.path(), units / entry.path().filename());
  fs::copy_file(kUnitFile, units / "tarvexv8.service");
  fs::create_directories(fs::path(root.Path()) / "opt/tarvexv8");
  fs::copy_file(fs::path(TARVEX_TEST_BINARY_DIR) / "../../server/program/TarvexV8",
                fs::path(root.Path()) / "opt/tarvexv8/TarvexV8");

  const CommandResult result =
      RunCommand({analyze, "verify", "--root=" + root.Path(), (units / "tarvexv8.service").string()});
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  // A key systemd does not know or a value it cannot read is only a warning to it.
  EXPECT_EQ(result.Output, "");
}

}  // namespace
}  // namespace tarvex::server::testing

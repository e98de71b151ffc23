#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvex::server::testing {

// A command-line validator (lintian, systemd-analyze, promtool, redocly): on
// the PATH, or where scripts/setup-validators.sh puts it under build-tools/;
// empty when it is in neither place, and the test that needs it is skipped.
std::string FindValidator(const std::string& AName);

struct CommandResult {
  int ExitCode = -1;
  // Standard output and standard error together.
  std::string Output;
};
// Runs the program with its arguments (no shell) and waits for it.
CommandResult RunCommand(const std::vector<std::string>& AArguments);

// redocly's lint of an OpenAPI document; nullopt when redocly is not installed.
std::optional<CommandResult> LintOpenAPI(const std::string& ADocument);

}  // namespace tarvex::server::testing

#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/message_box.h"
#include "server/config_file.h"
#include "server/config_tool.h"
#include "server/endpoints.h"
#include "server/key_settings.h"
#include "tests/common/support/temp_folder.h"

// What the tests of tarvex-config share: a run of the tool as its main runs it,
// and a site of its own (a settings folder with tarvexv8.ini, a seeded store
// in data/ and a state folder) to run it on.
namespace tarvex::server::testing {

using testsupport::ReadAll;
using testsupport::TempFolder;

struct ToolRun {
  int Code;
  std::string Out;
  std::string Err;
};

inline ToolRun RunTool(const std::vector<std::string>& AArgs, const std::string& AIn = "", int AOutputFd = -1) {
  std::istringstream in(AIn);
  std::ostringstream out;
  std::ostringstream err;
  const int code = RunConfigTool(AArgs, in, out, err, -1, AOutputFd);
  return {code, out.str(), err.str()};
}

inline void WriteFileBytes(const std::string& APath, const std::string& AText, mode_t AMode = 0600) {
  std::ofstream(APath, std::ios::binary) << AText;
  ::chmod(APath.c_str(), AMode);
}

class ToolSite {
 public:
  // A seeded store in data/ named by tarvexv8.ini (AIniExtra after its section).
  explicit ToolSite(const std::string& AIniExtra = "");

  std::string Settings() const { return Root.Dir() + "etc"; }
  std::string State() const { return Root.Dir() + "lib"; }
  std::string Data() const { return State() + "/data"; }
  std::string Ini() const { return Settings() + "/tarvexv8.ini"; }
  std::string Cfg() const { return Settings() + "/Tarvex.cfg"; }
  // The tool's arguments for this site.
  std::vector<std::string> Args(std::vector<std::string> AArgs) const;
  // Tarvex.cfg as the server loads it.
  TConfigSnapshot Load(const std::string& AKey = TKeySettings().ConfigurationKey) const;
  // Empty when the store's user logs in with the password, else why not.
  std::string LoginRefusal(const std::string& AUser, const std::string& APassword) const;

  TempFolder Root;
};

}  // namespace tarvex::server::testing

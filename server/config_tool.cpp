#include "server/config_tool.h"

#include <filesystem>
#include <iostream>
#include <iterator>

#include "common/exception.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/version_utils.h"
#include "server/config_file.h"
#include "server/encrypted_file.h"
#include "server/ini_settings.h"
#include "server/server_settings.h"
#include "server/startup.h"

namespace tarvex::server {
namespace {

constexpr const char* kUsage =
    "usage: tarvex-config decrypt [FOLDER]   print FOLDER/Tarvex.cfg as XML\n"
    "       tarvex-config encrypt [FOLDER]   write FOLDER/Tarvex.cfg from the XML on standard input\n"
    "FOLDER is the settings folder (default: the current one; /etc/tarvexv8 for the\n"
    "service); its tarvexv8.ini gives the key. Tarvex.cfg is written readable by its\n"
    "owner and the folder's group only (root:tarvexv8 0640 in /etc/tarvexv8).\n";

}  // namespace

int RunConfigTool(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut,
                  std::ostream& AErr) {
  if (AArgs.size() == 1 && AArgs[0] == "--help") {
    AOut << kUsage;
    return 0;
  }
  if (AArgs.size() == 1 && AArgs[0] == "--version") {
    AOut << "tarvex-config " << common::GetFileVersionStr("/proc/self/exe") << "\n";
    return 0;
  }
  if (AArgs.empty() || AArgs.size() > 2 || (AArgs[0] != "decrypt" && AArgs[0] != "encrypt")) {
    AErr << kUsage;
    return 2;
  }
  const std::string folder = AArgs.size() > 1 ? AArgs[1] : std::string(".");
  const std::string fileName = common::BuildPath({folder, "Tarvex.cfg"});
  try {
    // The same keys the server reads, with the same refusal of a file others may read.
    const TServerSettings settings = ReadServerSettings(common::BuildPath({folder, kIniFileName}));
    const std::string& key = settings.Keys.ConfigurationKey;
    if (AArgs[0] == "decrypt") {
      std::error_code error;
      if (!std::filesystem::exists(fileName, error)) throw common::Exception(fileName + " was not found");
      AOut << ReadEncryptedFile(fileName, key) << "\n";
      return 0;
    }
    const std::string text = common::Trim(std::string(std::istreambuf_iterator<char>(AIn), {}));
    CheckConfigText("the XML read", text);
    WriteEncryptedFile(fileName, text, key);
    AErr << "tarvex-config: " << fileName << " written\n";
    return 0;
  } catch (const std::exception& e) {
    AErr << "tarvex-config: " << FailureReason(e) << "\n";
    return 1;
  }
}

}  // namespace tarvex::server

#include "server/config_tool.h"

#include <filesystem>
#include <iostream>
#include <iterator>

#include "common/exception.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "server/config_file.h"
#include "server/encrypted_file.h"
#include "server/ini_settings.h"
#include "server/server_settings.h"

namespace tarvex::server {
namespace {

constexpr const char* kUsage =
    "usage: tarvex-config decrypt [FOLDER]   print FOLDER/Tarvex.cfg as XML\n"
    "       tarvex-config encrypt [FOLDER]   write FOLDER/Tarvex.cfg from the XML on standard input\n"
    "FOLDER is the program folder (default: the current folder); its tarvexv8.ini gives the key.\n";

}  // namespace

int RunConfigTool(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut,
                  std::ostream& AErr) {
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
    AErr << "tarvex-config: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tarvex::server

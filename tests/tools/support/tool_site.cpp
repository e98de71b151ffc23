/*
 * Builds a throwaway site in a temporary folder for the config tool's tests. The constructor seeds
 * a store and writes tarvexv8.ini pointing at it. The other methods run the tool on that site,
 * load its Tarvex.cfg or try a login against its store.
 */
#include "support/tool_site.h"

#include <filesystem>

#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/sqlite_rda_server.h"

namespace tarvex::server::testing {

ToolSite::ToolSite(const std::string& AIniExtra) {
  std::filesystem::create_directories(Settings());
  std::filesystem::create_directories(Data());
  rda2::SeedOptions seed;
  seed.passwordIterations = 1000;
  seed.overwrite = true;
  seed.retailFolder = Root.Dir() + "Retail";
  rda2::SeedDemoData(Data(), seed);
  // The ini uses CRLF line ends, and AIniExtra follows the DIR line verbatim, so any extra entries
  // must bring their own line ends.
  WriteFileBytes(Ini(), "[TARVEXV8]\r\nDIR=" + Data() + "\r\n" + AIniExtra);
}

std::vector<std::string> ToolSite::Args(std::vector<std::string> AArgs) const {
  AArgs.insert(AArgs.end(), {"--folder", Settings(), "--state-folder", State()});
  return AArgs;
}

TConfigSnapshot ToolSite::Load(const std::string& AKey) const {
  common::TScriptedMessageBox box;
  common::TMessageBoxScope scope(box);
  TTarvexMessagingManager messaging;
  TTarvexConfiguration configuration({Settings() + "/", Settings() + "/", Settings() + "/"}, messaging, AKey);
  configuration.LoadConfig("");
  return configuration.Config();
}

std::string ToolSite::LoginRefusal(const std::string& AUser, const std::string& APassword) const {
  try {
    // Returns an empty string on success; a refused login reaches the caller as the exception's
    // text.
    rda2::CreateSqliteRdaServer()->Login(Data(), 1, AUser, APassword);
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace tarvex::server::testing

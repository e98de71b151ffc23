// GETDEVICECONFIGURATION with the third argument, as a device's script runs it
// after its log-in: the Retail Pro settings of the connection (K x 50 stores,
// K x 20 fee settings, K x 20 exchange rates) and the server's document with
// K x 100 print layouts. The time per call for K = 1, 2 and 4 shows how it
// grows with those counts.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda_db_wrapper.h"
#include "script/command_settings.h"
#include "script/script_session.h"
#include "script/v8_script_language.h"
#include "server/config_file.h"
#include "server/endpoints.h"
#include "server/initialize.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

// mkdtemp replaces the trailing XXXXXX in the string's own buffer, so on success pattern holds the
// name of the folder it created; on failure this throws instead of returning a path.
fs::path MakeFolder() {
  std::string pattern = (fs::temp_directory_path() / "tarvex-devconfig-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The folders of the run, removed at exit; the Retail folder (setup1.dat) is
// under the program's drive, which is this run's folder.
struct TRunFolder {
  // TARVEX_DRIVE_ROOT is set, overwriting any earlier value, while the folder is first built, and
  // TInstallation calls RunFolder before it seeds anything.
  TRunFolder() : Root(MakeFolder()) { ::setenv("TARVEX_DRIVE_ROOT", Root.c_str(), 1); }
  ~TRunFolder() {
    // The error_code overload keeps remove_all from throwing while the static is destroyed at
    // exit.
    std::error_code ec;
    fs::remove_all(Root, ec);
  }
  fs::path Root;
};
// A function-local static, so the folder is made on the first call and shared by every scale.
TRunFolder& RunFolder() {
  static TRunFolder folder;
  return folder;
}

// A session whose document comes from a configuration of its own.
class TBenchSession : public script::IScriptSession {
 public:
  // Only a reference is kept; TInstallation declares FSession after FConfiguration, so the session
  // is destroyed first.
  explicit TBenchSession(const server::TTarvexConfiguration& AConfiguration)
      : FConfiguration(AConfiguration) {}
  bool TiePermissionsToRProUser() const override { return true; }
  int32_t EmployeeID() const override { return 12; }
  // Passes all four arguments straight to the configuration, which writes the document into
  // AResult.
  void MarshallDeviceConfig(const std::string& ADevice, const std::string& AUsername,
                            const std::string& AAdditional, std::string& AResult) const override {
    FConfiguration.MarshallDeviceConfig(ADevice, AUsername, AAdditional, AResult);
  }

 private:
  const server::TTarvexConfiguration& FConfiguration;
};

// A seeded store of K x 50 stores with K x 20 fees and rates, logged in, and
// a configuration whose print-layout folder holds K x 100 layouts.
class TInstallation {
 public:
  // Each scale seeds under its own scale-K folder, but all scales share one Retail folder, and
  // overwrite lets a reseed replace it; with K = 2 that gives 100 stores, 40 fees and rates, and
  // layout0.xsl to layout199.xsl.
  explicit TInstallation(int AScale) {
    const fs::path root = RunFolder().Root / ("scale-" + std::to_string(AScale));
    rda2::SeedOptions options;
    options.passwordIterations = 1000;
    options.stores = 50 * AScale;
    options.retailFolder = RunFolder().Root / "Retail";
    options.overwrite = true;
    rda2::SeedDemoData(root / "data", options);
    AddFeesAndRates((root / "data" / "preferences.xml").string(), 20 * AScale);
    fs::create_directories(root / "PrintLayouts");
    for (int i = 0; i < 100 * AScale; ++i)
      std::ofstream(root / "PrintLayouts" / ("layout" + std::to_string(i) + ".xsl")) << "<xsl/>";
    // The three folders are the scale's root, its PrintLayouts folder and the root again, each
    // given a trailing slash.
    FConfiguration = std::make_unique<server::TTarvexConfiguration>(
        server::TConfigFolders{root.string() + "/", (root / "PrintLayouts").string() + "/",
                               root.string() + "/"},
        FMessaging, "bench");
    FSession = std::make_unique<TBenchSession>(*FConfiguration);
    // The wrapper is opened only after the data is seeded and the preferences rewritten.
    FWrapper = std::make_unique<dataaccess::TRdaDBWrapper>((root / "data").string(), 1, rda2::kDefaultDbUser,
                                                           rda2::kDefaultDbPassword);
    FWrapper->Prepare();
  }

  dataaccess::TRdaDBWrapper& Wrapper() { return *FWrapper; }
  script::IScriptSession& Session() { return *FSession; }

 private:
  // Both nodes are emptied first, so the document holds exactly ACount fees and ACount rates
  // whatever the seed put there.
  static void AddFeesAndRates(const std::string& AFile, int ACount) {
    pugi::xml_document doc;
    if (!doc.load_file(AFile.c_str(), pugi::parse_default | pugi::parse_declaration))
      throw std::runtime_error("no preferences document");
    pugi::xml_node company = doc.child("PREFERENCES").child("COMPANY");
    pugi::xml_node fees = company.child("POINT_OF_SALE").child("POS_FEE_TYPES_AND_SHIPPING");
    pugi::xml_node rates = company.child("INTERNATIONAL").child("CURRENCY");
    while (fees.first_child()) fees.remove_child(fees.first_child());
    while (rates.first_child()) rates.remove_child(rates.first_child());
    for (int i = 0; i < ACount; ++i) {
      // Index 3 is named SHIPPING instead of FEE3, so any ACount of 4 or more includes one
      // shipping entry.
      pugi::xml_node fee = fees.append_child(i == 3 ? "SHIPPING" : ("FEE" + std::to_string(i)).c_str());
      fee.append_attribute("NAME") = ("Fee & charge " + std::to_string(i)).c_str();
      fee.append_attribute("TAX_PERCENT") = "8.25";
      fee.append_attribute("TAX_INCLUDED") = "0";
      // CLASS takes the integer index, so it is written as 0, 1, 2 and so on.
      fee.append_attribute("CLASS") = i;
      fee.append_attribute("REQ.CUST") = "1";
      pugi::xml_node rate = rates.append_child("RATE");
      rate.append_attribute("NAME") = ("C" + std::to_string(i)).c_str();
      rate.append_attribute("TAKE") = "1.35";
      rate.append_attribute("GIVE") = "1.3725";
    }
    // The file is saved without an XML declaration, even though parse_declaration kept one on
    // load.
    if (!doc.save_file(AFile.c_str(), "  ", pugi::format_indent | pugi::format_no_declaration))
      throw std::runtime_error("cannot write the preferences document");
  }

  server::TTarvexMessagingManager FMessaging;
  std::unique_ptr<server::TTarvexConfiguration> FConfiguration;
  std::unique_ptr<TBenchSession> FSession;
  std::unique_ptr<dataaccess::TRdaDBWrapper> FWrapper;
};

// One installation per scale is built on its first use and then reused for every later run of that
// argument, so seeding stays outside the timed loop.
TInstallation& InstallationFor(int AScale) {
  static std::map<int, std::unique_ptr<TInstallation>> installations;
  auto& installation = installations[AScale];
  if (!installation) installation = std::make_unique<TInstallation>(AScale);
  return *installation;
}

void BM_GetDeviceConfiguration(benchmark::State& state) {
  TInstallation& installation = InstallationFor(static_cast<int>(state.range(0)));
  script::TCommandSettings settings;
  settings.ApplicationVersion = server::kApplicationVersion;
  settings.ApplicationBuild = server::kApplicationBuild;
  // The command settings are installed before the processor is created and before any script runs.
  script::SetCommandSettings(settings);

  // A single processor serves every iteration; each turn sets the script again and reopens it
  // before running.
  script::TTarvexV8ScrLang processor(&installation.Wrapper());
  processor.SetAuthentication(&installation.Session());
  size_t bytes = 0;
  for (auto _ : state) {
    processor.SetScript("SET RESPONSEBODY = GETDEVICECONFIGURATION( till1, anna, 1 )\r\n");
    processor.OpenScript();
    processor.Execute(true);
    const std::string body = processor.ResponseBody();
    // A body shorter than 1000 bytes, or any error message, stops the benchmark as a failure.
    if (body.size() < 1000 || !processor.ErrorMessage().empty()) {
      state.SkipWithError("no configuration document");
      break;
    }
    bytes = body.size();
  }
  // The session pointer is cleared before the processor goes out of scope.
  processor.SetAuthentication(nullptr);
  // document_bytes is the size of the last body produced, which shows how the document grows with
  // K.
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
// Runs with K = 1, 2 and 4 and reports each in microseconds.
BENCHMARK(BM_GetDeviceConfiguration)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

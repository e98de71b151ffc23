#pragma once

// A seeded demo data folder with a cache folder, the data-access objects
// registered and one connection prepared: what the document benchmarks run
// on. Everything is removed when it ends.
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "dataaccess/abstract_data_access_object.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda_db_wrapper.h"

namespace tarvex::bench {

class TSeededStore {
 public:
  // AFolders are made beside "data" and "cache" (e.g. an export's folders).
  explicit TSeededStore(const std::string& APrefix, int AInventoryItems = 12,
                        std::initializer_list<const char*> AFolders = {}) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / (APrefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
    rda2::SeedOptions options;
    options.passwordIterations = 1000;
    options.inventoryItems = AInventoryItems;
    rda2::SeedDemoData(FRoot / "data", options);
    fs::create_directories(FRoot / "cache");
    for (const char* folder : AFolders) fs::create_directories(FRoot / folder);
    dataaccess::SetDAOCacheFolder(Folder("cache"));
    auto factory = std::make_unique<dataaccess::TTarvexDAOFactory>();
    dataaccess::RegisterTarvexV8DataAccessObjects(*factory);
    dataaccess::SetDAOFactory(std::move(factory));
    FWrapper = std::make_unique<dataaccess::TRdaDBWrapper>((FRoot / "data").string(), 1, rda2::kDefaultDbUser,
                                                           rda2::kDefaultDbPassword);
    FWrapper->Prepare();
  }
  ~TSeededStore() {
    FWrapper.reset();
    dataaccess::SetDAOFactory(nullptr);
    dataaccess::SetDAOCacheFolder(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }
  TSeededStore(const TSeededStore&) = delete;
  TSeededStore& operator=(const TSeededStore&) = delete;

  // A folder under the root, ending in "/".
  std::string Folder(const char* AName) const { return (FRoot / AName).string() + "/"; }
  const std::filesystem::path& Root() const { return FRoot; }
  dataaccess::TRdaDBWrapper& Wrapper() { return *FWrapper; }

 private:
  std::filesystem::path FRoot;
  std::unique_ptr<dataaccess::TRdaDBWrapper> FWrapper;
};

}  // namespace tarvex::bench

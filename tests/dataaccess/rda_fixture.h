#pragma once

// A seeded demo store with a logged-in connection wrapper and the customer and
// inventory classes registered, for the tests of the RDA2-backed objects.
#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/rda2/demo_seed.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/rda_db_wrapper.h"
#include "tests/common/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarvex::dataaccess::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
using TRdaTempFolder = testsupport::TempFolder;

// The seed the tests count on: 24 customers, 12 items, 3 stores, 3 price levels.
inline rda2::SeedOptions RdaTestSeed() {
  rda2::SeedOptions options;
  options.today = 45366;  // 2024-03-15
  options.passwordIterations = 1000;
  return options;
}

// Seeds a data folder and installs a registry with the customer and inventory classes.
class TSeededStore {
 public:
  explicit TSeededStore(const rda2::SeedOptions& AOptions = RdaTestSeed()) {
    rda2::SeedDemoData(FFolder.Path(), AOptions);
    auto factory = std::make_unique<TTarvexDAOFactory>();
    RegisterTarvexV8DataAccessObjects(*factory);
    FFactory = factory.get();
    SetDAOFactory(std::move(factory));
  }
  ~TSeededStore() { SetDAOFactory(nullptr); }
  TSeededStore(const TSeededStore&) = delete;
  TSeededStore& operator=(const TSeededStore&) = delete;

  std::string Folder() const { return FFolder.Path().string(); }
  TTarvexDAOFactory& Factory() const { return *FFactory; }
  std::unique_ptr<TRdaDBWrapper> NewWrapper() const {
    auto wrapper =
        std::make_unique<TRdaDBWrapper>(Folder(), 1, rda2::kDefaultDbUser, rda2::kDefaultDbPassword);
    wrapper->Prepare();
    return wrapper;
  }

 private:
  TRdaTempFolder FFolder;
  TTarvexDAOFactory* FFactory = nullptr;
};

// A seeded store with one logged-in wrapper.
class RdaFixture : public ::testing::Test {
 protected:
  void SetUp() override { FWrapper = FStore.NewWrapper(); }
  void TearDown() override { FWrapper.reset(); }

  template <class T>
  T& DAO(int32_t ATableID) {
    auto* dao = dynamic_cast<T*>(FWrapper->V8TableIDToDAO(ATableID));
    if (!dao) throw std::runtime_error("no object of that class for table " + std::to_string(ATableID));
    return *dao;
  }

  TSeededStore FStore;
  std::unique_ptr<TRdaDBWrapper> FWrapper;
};

}  // namespace tarvex::dataaccess::testing

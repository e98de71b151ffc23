// The store's probe for health checks: a store that answers, and files that
// cannot be opened or read, each named with why, while a connection of the
// store stays open beside it.
#include "dataaccess/rda2/store_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dataaccess/rda2/sqlite_rda_server.h"
#include "support/store_fixture.h"

namespace tarvex::rda2 {
namespace {

namespace fs = std::filesystem;
using testing::LoginTo;
using testing::TempFolder;

TEST(StoreProbeTest, AnswersForAStoreAndSaysWhyForAFileThatIsNone) {
  TempFolder folder;
  CreateRdaDatabase(folder.Path());
  SetRdaUser(folder.Path(), kDefaultDbUser, kDefaultDbPassword, "test-salt-0001", 1000);
  auto db = LoginTo(folder.Path());
  EXPECT_EQ(StoreProblem(folder.Path()), "");
  // The probe changes nothing: the open connection still works after it.
  EXPECT_EQ(StoreProblem(folder.Path()), "");
  EXPECT_NO_THROW(db->OpenTable(2));

  const fs::path file = fs::path(folder.Path()) / kRdaDatabaseFileName;
  const fs::path away = fs::path(folder.Path()) / "rda2.db.away";
  fs::rename(file, away);
  const std::string missing = StoreProblem(folder.Path());
  EXPECT_EQ(missing.rfind("rda2.db cannot be opened: ", 0), 0u) << missing;
  EXPECT_NE(missing.find(file.string()), std::string::npos) << missing;
  EXPECT_FALSE(fs::exists(file)) << "a read-only probe creates no file";

  std::ofstream(file, std::ios::binary) << std::string(8192, 'x');
  const std::string broken = StoreProblem(folder.Path());
  EXPECT_EQ(broken.rfind("rda2.db cannot be read: ", 0), 0u) << broken;
  fs::remove(file);
  fs::rename(away, file);
  EXPECT_EQ(StoreProblem(folder.Path()), "");
}

}  // namespace
}  // namespace tarvex::rda2

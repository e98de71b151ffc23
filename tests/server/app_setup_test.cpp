/*
 * Checks two start-up helpers against a real temporary folder. CreateAppFolders makes the
 * program's working folders, and MissingRetailFiles reports which Retail Pro files are absent.
 * FoldersUnder roots a folder set in one TempFolder, so each test can inspect the result with
 * std::filesystem.
 */
#include "server/app_setup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

using namespace tarvex::server;
using namespace tarvex::server::testing;
namespace fs = std::filesystem;

namespace {

// Puts every folder the tests check under the temporary program folder. Each path ends in a slash
// because the other names are joined to it by plain string concatenation. The members not set here
// keep whatever TAppFolders gives them by default.
tarvex::common::TAppFolders FoldersUnder(const TempFolder& program) {
  tarvex::common::TAppFolders f;
  f.ExeDir = program.Path();
  f.CacheDir = program.Path() + "Cache/";
  f.ImpExpDir = program.Path() + "ImpExp/";
  f.WebDir = program.Path() + "Web/";
  f.LayoutsDir = program.Path() + "PrintLayouts/";
  return f;
}

}  // namespace

TEST(CreateAppFolders, CreatesTheMissingFoldersAndKeepsExistingOnes) {
  TempFolder program;
  // The Web folder exists beforehand with a file in it, so the last check shows the call leaves an
  // existing folder and its contents alone.
  fs::create_directory(program.File("Web"));
  WriteFileBytes(program.File("Web/index.html"), "<html/>");
  CreateAppFolders(FoldersUnder(program));
  for (const char* name : {"Cache", "ImpExp", "Web", "PrintLayouts"})
    EXPECT_TRUE(fs::is_directory(program.File(name))) << name;
  EXPECT_EQ(ReadFileBytes(program.File("Web/index.html")), "<html/>");
}

TEST(CreateAppFolders, AFolderThatCannotBeMadeLeavesTheOthers) {
  TempFolder program;
  // A plain file named ImpExp stands where that folder should go, so creating it fails. The test
  // expects no exception and still expects the remaining folders to be made.
  WriteFileBytes(program.File("ImpExp"), "a file where the folder belongs");
  tarvex::common::TAppFolders f = FoldersUnder(program);
  // An empty CacheDir means no cache folder is wanted, and the test checks that none is created.
  f.CacheDir.clear();  // the cache is switched off
  EXPECT_NO_THROW(CreateAppFolders(f));
  EXPECT_FALSE(fs::exists(program.File("Cache")));
  EXPECT_TRUE(fs::is_regular_file(program.File("ImpExp")));
  EXPECT_TRUE(fs::is_directory(program.File("Web")));
  EXPECT_TRUE(fs::is_directory(program.File("PrintLayouts")));
}

TEST(MissingRetailFiles, EachMissingFileIsNamedWithWhatGoesWithoutIt) {
  TempFolder drive;
  tarvex::common::TAppFolders f;
  f.RetailDir = drive.Path() + "Retail/";
  f.PromoDir = f.RetailDir + "RProProm/";
  // Neither file exists yet in the fresh folder, so both lines come back, setup1.dat first.
  // Creating each file in turn removes its line.
  auto lines = MissingRetailFiles(f);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Retail Pro file " + f.RetailDir +
                          "RPro/setup1.dat was not found: the Retail Pro settings it holds are empty.");
  EXPECT_EQ(lines[1], "Retail Pro file " + f.PromoDir + "RProProm.mdb was not found: promotions are off.");
  fs::create_directories(f.RetailDir + "RPro");
  WriteFileBytes(f.RetailDir + "RPro/setup1.dat", "x");
  lines = MissingRetailFiles(f);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("RProProm.mdb"), std::string::npos);
  fs::create_directories(f.PromoDir);
  WriteFileBytes(f.PromoDir + "RProProm.mdb", "x");
  EXPECT_TRUE(MissingRetailFiles(f).empty());
}

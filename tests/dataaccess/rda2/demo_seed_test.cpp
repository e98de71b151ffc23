// The demo seed, as a library call and as the tool's command line.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/store_fixture.h"

namespace tarvex::rda2 {
namespace {

namespace fs = std::filesystem;
using testing::CountRows;
using testing::LoginTo;
using testing::TempFolder;
using testing::TestSeed;

// Reads every regular file under root into a map from its path relative to root to its bytes, so
// two seeded folders can be compared file by file. Directories only lead the walk and get no
// entry.
std::map<std::string, std::string> ReadTree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps the bytes as they lie on disk, so line endings are not translated before
    // two runs are compared.
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), root).string()] = bytes.str();
  }
  return files;
}

// The data folder does not exist before the seed, and the retail folder is set apart from it. One
// retail file must have a fixed size, and the main tables must have fixed row counts. Each nested
// table must have rows.
TEST(DemoSeedTest, FillsANewFolderWithEverythingTheServerReads) {
  TempFolder folder;
  fs::path data = folder.Path() / "data";
  SeedOptions options = TestSeed();
  options.retailFolder = folder.Path() / "Retail";
  SeedDemoData(data, options);

  EXPECT_TRUE(fs::is_regular_file(data / kPreferencesFileName));
  EXPECT_EQ(fs::file_size(options.retailFolder / "RPro" / "setup1.dat"), 3462u);
  EXPECT_EQ(CountRows(data, "SELECT COUNT(*) FROM t2"), 24);
  EXPECT_EQ(CountRows(data, "SELECT COUNT(*) FROM t4"), 12);
  EXPECT_EQ(CountRows(data, "SELECT COUNT(*) FROM t5"), 6);
  EXPECT_EQ(CountRows(data, "SELECT COUNT(*) FROM t7"), 1);
  for (const char* nested : {"n101", "n102", "n103", "n104", "tender"})
    EXPECT_GT(CountRows(data, std::string("SELECT COUNT(*) FROM ") + nested), 0) << nested;
  // Each of the two fields must have two distinct sub values in sub4; the messages say these are
  // the stores and levels beside the first.
  EXPECT_EQ(CountRows(data, "SELECT COUNT(DISTINCT sub) FROM sub4 WHERE field=10"), 2)
      << "stores 2 and 3 beside 1";
  EXPECT_EQ(CountRows(data, "SELECT COUNT(DISTINCT sub) FROM sub4 WHERE field=11"), 2)
      << "levels 2 and 3 beside 1";

  // Every fourth customer has a picture that exists, named inside the pictures folder.
  auto db = LoginTo(data);
  auto customers = db->OpenTable(2);
  int pictures = 0;
  // Field 247 of a customer is either null or a picture name. A name must be a bare file name that
  // exists in the pictures folder of the data folder. Six such names among the 24 customers
  // counted above match every fourth customer.
  for (customers->Open(); !customers->Eof(); customers->Next()) {
    Variant path = customers->Document()->Field(247)->Value();
    if (path.IsNull()) continue;
    // The file name part equals the whole value only when the value has no directory part.
    EXPECT_EQ(fs::path(path.TextValue()).filename().string(), path.TextValue());
    EXPECT_TRUE(fs::is_regular_file(data / tarvex::rda2::kPicturesFolderName / path.TextValue()));
    ++pictures;
  }
  EXPECT_EQ(pictures, 6);
}

// A folder that holds any file is refused, and the refusal leaves no database file behind. After a
// seed with overwrite, a seed without it is refused again because the store is now there. A reseed
// of 3 customers leaves 3 rows, not 24 + 3 = 27, so overwrite replaces the store. The unrelated
// notes.txt stays.
TEST(DemoSeedTest, RefusesAFolderThatHoldsDataUnlessToldToOverwrite) {
  TempFolder folder;
  std::ofstream(folder.Path() / "notes.txt") << "mine";
  EXPECT_THROW(SeedDemoData(folder.Path(), TestSeed()), ERdaSeedException);
  EXPECT_FALSE(fs::exists(folder.Path() / kRdaDatabaseFileName));

  SeedOptions options = TestSeed();
  options.overwrite = true;
  SeedDemoData(folder.Path(), options);
  EXPECT_THROW(SeedDemoData(folder.Path(), TestSeed()), ERdaSeedException);
  options.customers = 3;
  SeedDemoData(folder.Path(), options);
  EXPECT_EQ(CountRows(folder.Path(), "SELECT COUNT(*) FROM t2"), 3);
  EXPECT_TRUE(fs::exists(folder.Path() / "notes.txt")) << "other files stay";
}

// A seed over its own output with the same options must give the same file names with
// byte-identical contents. The floor of five files keeps an empty tree from passing.
TEST(DemoSeedTest, TwoRunsGiveTheSameFiles) {
  TempFolder folder;
  SeedOptions options = TestSeed();
  SeedDemoData(folder.Path(), options);
  auto first = ReadTree(folder.Path());
  options.overwrite = true;
  SeedDemoData(folder.Path(), options);
  auto second = ReadTree(folder.Path());
  EXPECT_GE(first.size(), 5u);
  ASSERT_EQ(first.size(), second.size());
  for (const auto& [name, bytes] : first) EXPECT_TRUE(second[name] == bytes) << name;
}

// All 500 invoices must have distinct values in f595 and in f560, and each must have a tender row.
// The invoices must fall in 25 distinct pm values with at least 10 rows in the smallest group.
TEST(DemoSeedTest, InvoicesBeyondTheDemosSixAreSpreadOverTwoYearsUpToToday) {
  TempFolder plain, many;
  SeedDemoData(plain.Path(), TestSeed());
  SeedOptions options = TestSeed();
  options.invoices = 500;
  SeedDemoData(many.Path(), options);
  EXPECT_EQ(CountRows(many.Path(), "SELECT COUNT(*) FROM t5"), 500);
  EXPECT_EQ(CountRows(many.Path(), "SELECT COUNT(DISTINCT f595) FROM t5"), 500);
  EXPECT_EQ(CountRows(many.Path(), "SELECT COUNT(DISTINCT f560) FROM t5"), 500);
  // 16 March 2022 to 15 March 2024: 25 months, each with its share.
  EXPECT_EQ(CountRows(many.Path(), "SELECT COUNT(DISTINCT pm) FROM t5"), 25);
  EXPECT_GE(CountRows(many.Path(), "SELECT MIN(n) FROM (SELECT COUNT(*) AS n FROM t5 GROUP BY pm)"), 10);
  // An invoice is outside when f518 is below today minus 730 or at today plus 1 or above. The
  // allowed range thus runs from two years back up to, but not including, the next day.
  const double today = TestSeed().today;
  EXPECT_EQ(CountRows(many.Path(), "SELECT COUNT(*) FROM t5 WHERE f518 < " + std::to_string(today - 730) +
                                       " OR f518 >= " + std::to_string(today + 1)),
            0);
  EXPECT_EQ(CountRows(many.Path(), "SELECT COUNT(*) FROM t5 WHERE rid NOT IN (SELECT parent FROM tender)"), 0);
  // The demo's own six are those of a seed without the others.
  const std::string demo = "SELECT f595 * 7 + f560 * 3 + CAST(f518 * 1440 AS INTEGER) + CAST(f565 * 100 AS INTEGER)"
                           " FROM t5 WHERE f595 <= 30000006 ORDER BY f595";
  // The query folds four columns of each invoice into one integer, scaling the two floating ones
  // by 1440 and 100 before truncation. The list for rows with f595 up to 30000006 must be the same
  // in both seeds, so adding invoices leaves the demo's six unchanged.
  EXPECT_EQ(testing::IntColumn(many.Path(), demo), testing::IntColumn(plain.Path(), demo));
}

// The cases run in order against one folder, and each refusal must return 2 and print the usage
// line. Only the fifth case seeds the folder, so the next bare call is refused. --user needs a
// password line from standard input; an absent or blank-padded one is refused, and so is a name
// with "/". The last case replaces the store and adds ann.
TEST(DemoSeedTest, TheToolSeedsAndReportsBadArguments) {
  TempFolder folder;
  fs::path data = folder.Path() / "demo";
  struct Case {
    std::vector<std::string> args;
    int code;
    // Standard input is empty by default, so a case that needs a password reads none.
    std::string in = "";
  };
  const Case cases[] = {
      {{}, 2},
      {{data.string(), "--customers", "many"}, 2},
      {{data.string(), "--today", "15.03.2024"}, 2},
      {{data.string(), "--colour"}, 2},
      {{data.string(), "--customers", "5", "--items", "4", "--today", "2024-03-15"}, 0},
      {{data.string()}, 2},  // filled now
      {{data.string(), "--invoices", "-3"}, 2},
      // The password of --user comes from standard input, and one no log-in could use is refused.
      {{data.string(), "--overwrite", "--user", "ann"}, 2},
      {{data.string(), "--overwrite", "--user", "ann"}, 2, " padded \n"},
      {{data.string(), "--overwrite", "--user", "a/b"}, 2, "pw\n"},
      {{data.string(), "--overwrite", "--customers", "2", "--invoices", "40", "--user", "ann"}, 0, "a password\r\n"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.in);
    std::ostringstream out, err;
    // The error stream is printed with a failed expectation, to show why the tool answered as it
    // did.
    EXPECT_EQ(RunSeedTool(c.args, in, out, err), c.code) << err.str();
    if (c.code) {
      EXPECT_NE(err.str().find("usage: tarvex-seed"), std::string::npos);
    }
  }
  // These counts come from the last case alone: 2 customers and 40 invoices as asked. t4 has 12
  // rows rather than the 4 of the fifth case, because the last run gave no --items.
  EXPECT_EQ(CountRows(data, "SELECT COUNT(*) FROM t2"), 2);
  EXPECT_EQ(CountRows(data, "SELECT COUNT(*) FROM t4"), 12);
  EXPECT_EQ(CountRows(data, "SELECT COUNT(*) FROM t5"), 40);
  // The trailing "\r\n" of the last input is not part of the password, so ann logs in with "a
  // password".
  auto db = CreateSqliteRdaServer();
  EXPECT_NO_THROW(db->Login(data.string(), 1, "ann", "a password"));
}

}  // namespace
}  // namespace tarvex::rda2

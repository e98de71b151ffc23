// tarvex-config's backup and restore: the store, the held documents and the settings into a
// private folder, and back into another site with the server stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

#include "common/folder_lock.h"
#include "dataaccess/rda2/store_admin.h"
#include "support/tool_site.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

int64_t Count(const std::string& AFolder, const std::string& ASql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((AFolder + "/rda2.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, ASql.c_str(), -1, &stmt, nullptr);
  const int64_t n = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return n;
}

void Exec(const std::string& AFolder, const std::string& ASql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((AFolder + "/rda2.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, ASql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

class SiteBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunTool(From.Args({"encrypt"}), "<CONFIG><FORMAT version=\"1.2\"/><PORTS RESTServerPort=\"8088\"/></CONFIG>").Code, 0);
    WriteFileBytes(From.Settings() + "/secrets.ini", "[TARVEXV8]\nUSR=quintole\nPWD=quintole\n");
    WriteFileBytes(From.Settings() + "/tarvexkey.pem", "the site's TLS key");
    fs::create_directories(From.State() + "/Cache");
    fs::create_directories(From.State() + "/PrintLayouts");
    WriteFileBytes(From.State() + "/Cache/Invoice_101.xml", "<held invoice 101/>");
    WriteFileBytes(From.State() + "/Cache/SalesOrder_7.xml", "<held order 7/>");
    WriteFileBytes(From.State() + "/PrintLayouts/receipt.xsl", "<xsl/>");
    ASSERT_EQ(RunTool(From.Args({"user", "add", "ann"}), "ann's password\n").Code, 0);
  }
  std::string Backup() const { return Keep.Dir() + "backup"; }

  ToolSite From;
  TempFolder Keep;
};

TEST_F(SiteBackupTest, ABackupRestoredIntoAnotherSiteServesTheSameData) {
  // A held document the store holds already (its finalisation was stored while the held
  // documents were copied): it is left out, or the restored site would hold it twice.
  WriteFileBytes(From.State() + "/Cache/Invoice_55.xml", "<finalised meanwhile/>");
  Exec(From.Data(), "INSERT INTO held_finalised(name) VALUES('Invoice_55.xml')");
  const int64_t customers = Count(From.Data(), "SELECT COUNT(*) FROM t2");

  ToolRun taken = RunTool(From.Args({"backup", Backup()}));
  ASSERT_EQ(taken.Code, 0) << taken.Err;
  EXPECT_THAT(taken.Err, HasSubstr("keep it private"));
  struct stat info {};
  ASSERT_EQ(stat(Backup().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u) << "it holds the site's keys";
  EXPECT_FALSE(fs::exists(Backup() + "/state/Cache/Invoice_55.xml"));
  EXPECT_FALSE(fs::exists(Backup() + "/data/" + common::TFolderLock::kFileName));
  EXPECT_EQ(RunTool(From.Args({"backup", Backup()})).Code, 2) << "a folder that holds files is refused";

  // Another site: its own settings and state folders, and the data folder the backup's
  // tarvexv8.ini names empty (as on a new machine: this test empties the original's).
  fs::remove_all(From.Data());
  TempFolder other;
  const std::string settings = other.Dir() + "etc", state = other.Dir() + "lib";
  fs::create_directories(settings);
  fs::create_directories(state);
  ToolRun restored = RunTool({"restore", Backup(), "--folder", settings, "--state-folder", state});
  ASSERT_EQ(restored.Code, 0) << restored.Err;
  EXPECT_EQ(ReadAll(settings + "/tarvexkey.pem"), "the site's TLS key");
  EXPECT_EQ(ReadAll(settings + "/secrets.ini"), "[TARVEXV8]\nUSR=quintole\nPWD=quintole\n");
  EXPECT_EQ(ReadAll(state + "/Cache/Invoice_101.xml"), "<held invoice 101/>");
  EXPECT_EQ(ReadAll(state + "/Cache/SalesOrder_7.xml"), "<held order 7/>");
  EXPECT_FALSE(fs::exists(state + "/Cache/Invoice_55.xml"));
  EXPECT_EQ(ReadAll(state + "/PrintLayouts/receipt.xsl"), "<xsl/>");
  // The store where the restored tarvexv8.ini names it.
  EXPECT_EQ(Count(From.Data(), "SELECT COUNT(*) FROM t2"), customers);
  EXPECT_EQ(From.LoginRefusal("ann", "ann's password"), "");
}

TEST_F(SiteBackupTest, ARestoreIsRefusedWhileTheServerRunsAndOverDataUnlessToldToReplaceIt) {
  ASSERT_EQ(RunTool(From.Args({"backup", Backup()})).Code, 0);
  const auto restore = [&](std::vector<std::string> AMore) {
    std::vector<std::string> args = {"restore", Backup()};
    args.insert(args.end(), AMore.begin(), AMore.end());
    return RunTool(From.Args(args));
  };
  {
    // The folder lock a running server holds.
    common::TFolderLock running(From.Data(), "the store");
    ToolRun refused = restore({"--replace"});
    EXPECT_EQ(refused.Code, 1);
    EXPECT_THAT(refused.Err, HasSubstr("in use by another running copy of TarvexV8"));
    EXPECT_THAT(refused.Err, HasSubstr("stop the server first"));
  }
  // Changes made after the backup; without --replace the site is left as it is.
  ASSERT_EQ(RunTool(From.Args({"user", "password", "ann"}), "a later password\n").Code, 0);
  WriteFileBytes(From.State() + "/Cache/Invoice_202.xml", "<held after the backup/>");
  ToolRun kept = restore({});
  EXPECT_EQ(kept.Code, 2);
  EXPECT_THAT(kept.Err, HasSubstr("restore --replace"));
  EXPECT_EQ(From.LoginRefusal("ann", "a later password"), "");

  ToolRun replaced = restore({"--replace"});
  ASSERT_EQ(replaced.Code, 0) << replaced.Err;
  EXPECT_EQ(From.LoginRefusal("ann", "ann's password"), "") << "the store as it was backed up";
  EXPECT_FALSE(fs::exists(From.State() + "/Cache/Invoice_202.xml")) << "the held documents exactly as backed up";
  EXPECT_TRUE(fs::exists(From.State() + "/Cache/Invoice_101.xml"));
  EXPECT_EQ(RunTool({"restore", Keep.Dir() + "nothing", "--folder", From.Settings()}).Code, 2);
}

// Run by root, what a restore writes into the service's folders is the service's.
TEST_F(SiteBackupTest, WhatRootRestoresIntoAFolderOfAnotherUserIsThatUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root hands files over";
  ASSERT_EQ(RunTool(From.Args({"backup", Backup()})).Code, 0);
  fs::remove_all(From.State());
  fs::create_directories(From.State());
  ASSERT_EQ(::chown(From.State().c_str(), 65534, 65534), 0);
  ToolRun restored = RunTool(From.Args({"restore", Backup()}));
  ASSERT_EQ(restored.Code, 0) << restored.Err;
  for (const std::string& path :
       {From.Data(), From.Data() + "/rda2.db", From.Data() + "/" + common::TFolderLock::kFileName, From.State() + "/Cache",
        From.State() + "/Cache/Invoice_101.xml", From.State() + "/Cache/" + common::TFolderLock::kFileName,
        From.State() + "/PrintLayouts/receipt.xsl"}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
    EXPECT_EQ(info.st_uid, 65534u) << path;
  }
  EXPECT_EQ(From.LoginRefusal("ann", "ann's password"), "");
}

}  // namespace
}  // namespace tarvex::server::testing

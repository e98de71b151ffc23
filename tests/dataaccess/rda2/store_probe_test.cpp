// The store's probe for health checks: a store that answers, and files that
// cannot be opened or read, or whose mode keeps the server out, each named
// with why, while a connection of the store stays open beside it.
#include "dataaccess/rda2/store_probe.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/rda2/store_admin.h"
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

// As a user that is not root, whom a file's mode keeps out: the probes run in
// a child that becomes one when the test runs as root.
TEST(StoreProbeTest, SaysSoWhenTheFileIsNoLongerTheServersToReadWhileItsConnectionsStayOpen) {
  TempFolder folder;
  CreateRdaDatabase(folder.Path());
  SetRdaUser(folder.Path(), kDefaultDbUser, kDefaultDbPassword, "test-salt-0001", 1000);
  const fs::path file = fs::path(folder.Path()) / kRdaDatabaseFileName;
  const uid_t nobody = 65534;
  if (geteuid() == 0) {
    fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::add);
    for (const auto& entry : fs::directory_iterator(folder.Path()))
      ASSERT_EQ(chown(entry.path().c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(folder.Path().c_str(), nobody, nobody), 0);
  }
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exit codes: 0 all as expected, 10 and up which step was not.
    if (geteuid() == 0 && (setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0)) _exit(10);
    {
      auto db = LoginTo(folder.Path());
      // Two probes while a connection is open leave SQLite a descriptor of the file to hand on.
      if (!StoreProblem(folder.Path()).empty() || !StoreProblem(folder.Path()).empty()) _exit(11);
      fs::permissions(file, fs::perms::owner_read);
      if (StoreProblem(folder.Path()).rfind("rda2.db cannot be opened to read and write: ", 0) != 0) _exit(12);
      fs::permissions(file, fs::perms::none);
      if (StoreProblem(folder.Path()).rfind("rda2.db cannot be opened to read and write: ", 0) != 0) _exit(13);
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      if (!StoreProblem(folder.Path()).empty()) _exit(14);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not become another user; 11: no answer from a readable store; "
                                       "12, 13: a store read-only or unreadable passed; 14: not again once readable";
}

}  // namespace
}  // namespace tarvex::rda2

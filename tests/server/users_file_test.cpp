/*
 * Each test publishes a three-user configuration, then drives TTarvexConfiguration's ExportUsers
 * and ImportUsers and checks three things: the message they set, every progress call they make and
 * the file they leave. An export writes the users as XML, encrypted under the configuration key.
 * An import decrypts that file, parses it and replaces the published user list. A failed import
 * must raise its error, set a fixed message and leave the published snapshot as it was. The last
 * test checks which TTarvexUser fields Assign copies and which it keeps.
 */
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/exception.h"
#include "server/config_file.h"
#include "server/encrypted_file.h"
#include "support/temp_folder.h"

namespace tarvex::server {
namespace {

using testing::TempFolder;

// Handed both to the configuration and to ReadEncryptedFile/WriteEncryptedFile, so the files the
// tests read or plant decrypt with the same key the export and import use.
const std::string kConfigKey = "$q:\\$lake\\$rusk\\8";

// Stage, detail, count and position of one progress call.
using TProgressStep = std::tuple<std::string, std::string, int, int>;

// TiePermissionsToRProUser is set opposite to Active, so in every user the two flags differ and a
// round trip that swapped them would fail the comparison.
TTarvexUser MakeUser(const std::string& AName, bool AActive, int32_t AEmployee,
                     std::vector<std::string> AMacs) {
  TTarvexUser user;
  user.Username = AName;
  user.EncryptedPassword = "0123456789ABCDEF";
  user.Active = AActive;
  user.EmployeeID = AEmployee;
  user.TiePermissionsToRProUser = !AActive;
  user.EncryptedMacAddresses = std::move(AMacs);
  return user;
}

class UsersFileTest : public ::testing::Test {
 protected:
  // Users are keyed by name in UserList. Bob is inactive with no MAC addresses, which covers an
  // empty list. DefaultStoreNo is a non-user field, so comparing the whole configuration after an
  // import also shows the import leaves other settings alone.
  void SetUp() override {
    TTarvexConfig config;
    for (const TTarvexUser& user : {MakeUser("alice", true, 17, {"AA11", "BB22"}),
                                    MakeUser("bob", false, 0, {}), MakeUser("carol", true, 3, {"CC33"})})
      config.UserList.Add(user.Username, user);
    config.DefaultStoreNo = 9;
    Configuration.Publish(config);
  }

  // Each progress call appends its title and one step tuple, so the tests can compare the whole
  // order and number of calls; the lambda captures this and must not outlive the fixture.
  TProgressCallback Recorder() {
    return [this](const std::string& ATitle, const std::string& AStage, const std::string& ADetail,
                  int ACount, int APosition) {
      Titles.push_back(ATitle);
      Steps.emplace_back(AStage, ADetail, ACount, APosition);
    };
  }

  TempFolder Folder;
  TTarvexMessagingManager Messaging;
  // The third path, Folder/cwd/, is the base the default users file name is built on, as the
  // default-file test shows.
  TTarvexConfiguration Configuration{{Folder.Path(), "", Folder.Path() + "cwd/"}, Messaging, kConfigKey};
  std::vector<std::string> Titles;
  std::vector<TProgressStep> Steps;
};

TEST_F(UsersFileTest, ExportThenImportGivesTheSameUsersWithTheirMessages) {
  const std::string file = Folder.File("users-export.dat");
  // A copy taken before the export; the import must rebuild exactly this configuration.
  const TTarvexConfig before = *Configuration.Config();
  std::string message;
  Configuration.ExportUsers(file, message, Recorder());
  EXPECT_EQ(message, "3 users written to \"" + file + "\"");
  // Each per-user step carries the user count 3 and the position 1 to 3, and other steps carry 0,
  // 0. The "Export complete" detail is the same text as the message.
  const std::vector<TProgressStep> exportSteps = {
      {"Initializing", "Creating structures", 0, 0},
      {"Exporting", "Processing users", 3, 1},
      {"Exporting", "Processing users", 3, 2},
      {"Exporting", "Processing users", 3, 3},
      {"Exporting", "Writing user data to file", 0, 0},
      {"Export complete", message, 0, 0},
      {"Done", "", 0, 0},
  };
  EXPECT_EQ(Steps, exportSteps);
  EXPECT_EQ(Titles, std::vector<std::string>(exportSteps.size(), "Exporting Users"));

  // The file is the users' XML under the configuration key.
  const std::string plain = ReadEncryptedFile(file, kConfigKey);
  EXPECT_EQ(plain.rfind("<USERS><USER username=\"alice\"", 0), 0u) << plain;

  // Clearing the users and publishing that means equality with before can only come from the
  // import restoring all three users.
  TTarvexConfig emptied = before;
  emptied.UserList.Clear();
  Configuration.Publish(emptied);
  // Emptied so that the import's progress sequence is compared on its own.
  Steps.clear();
  Titles.clear();
  Configuration.ImportUsers(file, message, Recorder());
  EXPECT_EQ(message, "3 users imported from \"" + file + "\"");
  EXPECT_EQ(*Configuration.Config(), before);
  const std::vector<TProgressStep> importSteps = {
      {"Initializing", "Reading import file contents", 0, 0},
      {"Initializing", "Parsing contents", 0, 0},
      {"Importing", "Importing users", 3, 1},
      {"Importing", "Importing users", 3, 2},
      {"Importing", "Importing users", 3, 3},
      {"Clean up", "Refreshing users", 0, 0},
      {"Done", "", 0, 0},
  };
  EXPECT_EQ(Steps, importSteps);
  EXPECT_EQ(Titles, std::vector<std::string>(importSteps.size(), "Importing Users"));
}

TEST_F(UsersFileTest, DefaultFileIsMadeWithItsFolderAndReadBack) {
  const std::string expected = Folder.Path() + "cwd/Tarvex/ImpExp/Users.dat";
  EXPECT_EQ(Configuration.DefaultUsersFileName(), expected);
  std::string message;
  // An empty file name selects DefaultUsersFileName, and a null callback is accepted. The file
  // existing afterwards shows the export creates the missing cwd/Tarvex/ImpExp folders.
  Configuration.ExportUsers("", message, nullptr);
  EXPECT_EQ(message, "3 users written to \"" + expected + "\"");
  EXPECT_TRUE(std::filesystem::is_regular_file(expected));
  Configuration.ImportUsers("", message, nullptr);
  EXPECT_EQ(message, "3 users imported from \"" + expected + "\"");
}

TEST_F(UsersFileTest, ExportReplacesAnOlderFileWhole) {
  const std::string file = Folder.File("Users.dat");
  // A 4096-byte file of 'F's stands in the target's place. The decrypted text must still start
  // with <USERS>, and the folder must hold one entry, so the export leaves no side file behind.
  testing::WriteFileBytes(file, std::string(4096, 'F'));
  std::string message;
  Configuration.ExportUsers(file, message, nullptr);
  EXPECT_EQ(ReadEncryptedFile(file, kConfigKey).find("<USERS>"), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder.Path()), {}), 1);
}

TEST_F(UsersFileTest, ImportFailuresRaiseTheirTextsAndKeepTheUsers) {
  // After each failed case, the published snapshot must still compare equal to this one.
  const TConfigSnapshot before = Configuration.Config();
  const std::string missing = Folder.File("nowhere.dat");
  const std::string empty = Folder.File("empty.dat");
  const std::string broken = Folder.File("broken.dat");
  WriteEncryptedFile(empty, "<USERS></USERS>", kConfigKey);
  // Well-formed XML whose employeeid is not a number, so only the parse of that value can fail.
  WriteEncryptedFile(broken, "<USERS><USER username=\"x\" employeeid=\"x\"/></USERS>", kConfigKey);
  struct Case {
    std::string File;
    std::string Text;  // empty: any error
  };
  const Case cases[] = {{missing, missing + " not found"},
                        {empty, "User data missing or invalid in \"" + empty + "\""},
                        {broken, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.File);
    std::string message;
    try {
      Configuration.ImportUsers(c.File, message, nullptr);
      ADD_FAILURE() << "imported";
    } catch (const std::exception& e) {
      if (!c.Text.empty()) {
        EXPECT_EQ(e.what(), c.Text);
      }
    }
    // The message is set to this generic text even though the exception carries the specific one.
    EXPECT_EQ(message, "Unknown error importing users");
    EXPECT_EQ(Configuration.Config(), before);
  }
}

// Assign copies Active and the stored fields, but EmployeeName keeps the target's own value
// "kept".
TEST(TarvexUserTest, AssignCopiesEveryStoredFieldActiveIncluded) {
  TTarvexUser source = MakeUser("dave", false, 42, {"DD44"});
  source.EmployeeName = "Dave D.";
  TTarvexUser copy;
  copy.Active = true;
  copy.EmployeeName = "kept";
  copy.Assign(source);
  EXPECT_FALSE(copy.Active);
  EXPECT_EQ(copy.Username, "dave");
  EXPECT_EQ(copy.EncryptedPassword, source.EncryptedPassword);
  EXPECT_EQ(copy.EmployeeID, 42);
  EXPECT_EQ(copy.TiePermissionsToRProUser, source.TiePermissionsToRProUser);
  EXPECT_EQ(copy.EncryptedMacAddresses, source.EncryptedMacAddresses);
  EXPECT_EQ(copy.EmployeeName, "kept");
}

}  // namespace
}  // namespace tarvex::server

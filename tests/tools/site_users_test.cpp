// tarvex-config's users and devices: the store's users, which log-ins check, changed at once;
// what Tarvex.cfg says of them (their MAC addresses) and its devices, written as the server reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/crypt.h"
#include "common/text.h"
#include "dataaccess/rda2/store_admin.h"
#include "server/encrypted_file.h"
#include "support/tool_site.h"

namespace tarvex::server::testing {
namespace {

using ::testing::HasSubstr;

// Each stored MAC entry is decrypted with a TCrypt keyed by AKey and trimmed, so the stored
// ciphertexts can be compared with the plain addresses given.
std::vector<std::string> Deciphered(const std::vector<std::string>& ACipherTexts, const std::string& AKey) {
  common::TCrypt cipher(AKey);
  std::vector<std::string> texts;
  for (const std::string& text : ACipherTexts) texts.push_back(common::Trim(cipher.DecStr(text)));
  return texts;
}

TEST(SiteUsersTest, AUserAddedAndChangedLogsInWithItsNewPasswordOnlyAndIsDisabledAndRemoved) {
  ToolSite site;
  ToolRun added = RunTool(site.Args({"user", "add", "ann"}), "first password\n");
  ASSERT_EQ(added.Code, 0) << added.Err;
  EXPECT_THAT(added.Err, HasSubstr("ann added to the store"));
  EXPECT_EQ(site.LoginRefusal("ann", "first password"), "");
  // ANN clashes with ann, so user names are matched without regard to case.
  EXPECT_EQ(RunTool(site.Args({"user", "add", "ANN"}), "other\n").Code, 1) << "the name is taken";

  ASSERT_EQ(RunTool(site.Args({"user", "password", "ann"}), "second password\n").Code, 0);
  EXPECT_THAT(site.LoginRefusal("ann", "first password"), HasSubstr("Invalid user name or password"));
  EXPECT_EQ(site.LoginRefusal("ann", "second password"), "");

  ASSERT_EQ(RunTool(site.Args({"user", "disable", "ann"})).Code, 0);
  // A disabled user stays in the store, but a log-in is refused as not active rather than as
  // unknown.
  EXPECT_THAT(site.LoginRefusal("ann", "second password"), HasSubstr("not active"));
  ToolRun listed = RunTool(site.Args({"user", "list"}));
  ASSERT_EQ(listed.Code, 0) << listed.Err;
  EXPECT_THAT(listed.Out, HasSubstr("ann       disabled  -          any device\n"));
  EXPECT_THAT(listed.Out, HasSubstr("quintole  active    -          any device\n"));
  ASSERT_EQ(RunTool(site.Args({"user", "enable", "ann"})).Code, 0);
  EXPECT_EQ(site.LoginRefusal("ann", "second password"), "");

  // Giving ann MAC addresses creates an entry in Tarvex.cfg, so the removal below has to take the
  // user out of both the store and that file.
  ASSERT_EQ(RunTool(site.Args({"user", "macs", "ann", "00:1A:2B:3C:4D:5E"})).Code, 0);
  ToolRun removed = RunTool(site.Args({"user", "remove", "ann"}));
  ASSERT_EQ(removed.Code, 0) << removed.Err;
  EXPECT_THAT(removed.Err, HasSubstr("removed from the store and " + site.Cfg()));
  EXPECT_THAT(site.LoginRefusal("ann", "second password"), HasSubstr("Invalid user name or password"));
  EXPECT_EQ(site.Load()->UserList.Find("ann"), nullptr);
  // Once ann is removed, every verb on that name exits with code 1 as an unknown user.
  for (const char* verb : {"remove", "disable", "enable"}) EXPECT_EQ(RunTool(site.Args({"user", verb, "ann"})).Code, 1);
  EXPECT_EQ(RunTool(site.Args({"user", "password", "ann"}), "pw\n").Code, 1) << "no such user";
}

TEST(SiteUsersTest, NamesAndPasswordsNoLogInCouldUseAreRefusedWithNothingWritten) {
  ToolSite site;
  struct Case {
    std::vector<std::string> Args;
    std::string In, Says;
  };
  // Each case is wrong use (code 2): a missing or blank-padded password, a bad name, a bad MAC
  // address, incomplete arguments, or a bad device id.
  const Case cases[] = {
      {{"user", "add", "bob"}, "", "no password was given on standard input"},
      {{"user", "add", "bob"}, "\n", "A password cannot be empty"},
      {{"user", "add", "bob"}, " padded\n", "blank"},
      {{"user", "add", " bob"}, "pw\n", "A user name cannot begin or end with a blank"},
      {{"user", "add", "bob/x"}, "pw\n", "\"/\""},
      {{"user", "macs", "bob", "00 11"}, "", "\"00 11\" is no MAC address"},
      {{"user", "macs"}, "", "usage: tarvex-config user macs NAME"},
      {{"user", "rename", "bob"}, "", "usage: tarvex-config user list|add|"},
      {{"device", "add", " POS"}, "", "is no device id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[1] + " " + c.In);
    ToolRun run = RunTool(site.Args(c.Args), c.In);
    EXPECT_EQ(run.Code, 2);
    EXPECT_THAT(run.Err, HasSubstr(c.Says));
  }
  // Only the site's initial user remains and no Tarvex.cfg was created, so no refused command
  // wrote anything.
  EXPECT_EQ(rda2::ListRdaUsers(site.Data()).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(site.Cfg()));
}

TEST(SiteUsersTest, MACAddressesAreStoredEncipheredWithTheSitesKeyAndTheRestOfTheFileStays) {
  // The site's ini sets UserDataKey, and MAC addresses are enciphered with that key rather than
  // the default.
  ToolSite site("[KEYS]\r\nUserDataKey=the site's user k\r\n");
  const std::string xml =
      "<CONFIG><FORMAT version=\"1.2\"/><USERS><USER username=\"Ann\" active=\"FALSE\" employeeid=\"12\"/></USERS>"
      "<PORTS RESTServerPort=\"8088\"/></CONFIG>";
  ASSERT_EQ(RunTool(site.Args({"encrypt"}), xml).Code, 0);
  // ann matches the Tarvex.cfg entry Ann without regard to case. Ann is not in the store, so the
  // addresses are set but a warning names the command to add the user.
  ToolRun set = RunTool(site.Args({"user", "macs", "ann", "00:1A:2B:3C:4D:5E", "66-77-88-99-AA-BB"}));
  ASSERT_EQ(set.Code, 0) << set.Err;
  EXPECT_THAT(set.Err, HasSubstr("is no user of the store yet: tarvex-config user add ann"));
  // A user of the store alone gets an entry of its own.
  ASSERT_EQ(RunTool(site.Args({"user", "macs", "quintole", "0A:0B:0C:0D:0E:0F"})).Code, 0);

  TConfigSnapshot config = site.Load();
  EXPECT_EQ(config->RESTServerPort, 8088);
  const TTarvexUser* ann = config->UserList.Find("Ann");
  ASSERT_NE(ann, nullptr);
  // The entry's other attributes survive the rewrite of the file.
  EXPECT_FALSE(ann->Active);
  EXPECT_EQ(ann->EmployeeID, 12);
  EXPECT_THAT(Deciphered(ann->EncryptedMacAddresses, "the site's user k"),
              ::testing::ElementsAre("00:1A:2B:3C:4D:5E", "66-77-88-99-AA-BB"));
  const TTarvexUser* demo = config->UserList.Find("quintole");
  ASSERT_NE(demo, nullptr);
  EXPECT_TRUE(demo->Active);
  EXPECT_THAT(Deciphered(demo->EncryptedMacAddresses, "the site's user k"), ::testing::ElementsAre("0A:0B:0C:0D:0E:0F"));
  ToolRun listed = RunTool(site.Args({"user", "list"}));
  EXPECT_THAT(listed.Out, HasSubstr("Ann       -         inactive   00:1A:2B:3C:4D:5E 66-77-88-99-AA-BB\n"));

  // Giving macs with no addresses clears the list, so the user may log in from any device.
  ASSERT_EQ(RunTool(site.Args({"user", "macs", "ann"})).Code, 0);
  EXPECT_TRUE(site.Load()->UserList.Find("ann")->EncryptedMacAddresses.empty()) << "from any device again";
}

TEST(SiteUsersTest, DevicesAreAddedAndRemovedAlsoInAFileOfTheOlderLayout) {
  ToolSite site;
  // Users only, as older files hold them: the server would read no device from it.
  ASSERT_EQ(RunTool(site.Args({"encrypt"}), "<CONFIG><USER username=\"ann\"/><USER username=\"bob\"/></CONFIG>").Code, 0);
  ASSERT_EQ(RunTool(site.Args({"device", "add", "POS-01"})).Code, 0);
  ASSERT_EQ(RunTool(site.Args({"device", "add", "Handheld 2"})).Code, 0);
  // Device ids are matched without regard to case, so a duplicate in another case is refused with
  // code 1.
  EXPECT_EQ(RunTool(site.Args({"device", "add", "pos-01"})).Code, 1) << "there already";
  TConfigSnapshot config = site.Load();
  EXPECT_EQ(config->UserList.Count(), 2u);
  ASSERT_EQ(config->DeviceList.Count(), 2u);
  // A newly added device is stored with the id as typed and marked active.
  EXPECT_EQ(config->DeviceList.Object(0), (TTarvexDevice{"POS-01", true}));
  EXPECT_EQ(RunTool(site.Args({"device", "list"})).Out, "POS-01\nHandheld 2\n");
  ASSERT_EQ(RunTool(site.Args({"device", "remove", "pos-01"})).Code, 0);
  // Removal matched pos-01 to POS-01 without regard to case, so a second removal finds nothing and
  // fails.
  EXPECT_EQ(RunTool(site.Args({"device", "remove", "POS-01"})).Code, 1);
  EXPECT_EQ(RunTool(site.Args({"device", "list"})).Out, "Handheld 2\n");
}

}  // namespace
}  // namespace tarvex::server::testing

/*
 * Exercises TTarvexConfiguration end to end on an enciphered Tarvex.cfg in a temporary folder.
 * Files are written with WriteEncryptedFile or an OpenSSL helper, loaded with LoadConfig, read
 * back through Config snapshots and written out by SaveConfig. Loading sets the global log level
 * and MailUseTLS, so the fixture saves both before each test and restores them after it. The tests
 * cover a sample file's values, round trips through save, the older USER-only layout, port parsing
 * and the mail TLS default. They also cover failed loads, which must leave the previous
 * configuration, log level, TLS flag and messaging manager in force, and readers on other threads,
 * which must each see one whole configuration.
 */
#include "server/config_file.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/ks_exception.h"
#include "common/logging.h"
#include "common/mail.h"
#include "common/message_box.h"
#include "script/command_settings.h"
#include "server/encrypted_file.h"
#include "server/key_settings.h"
#include "support/openssl_cipher.h"
#include "support/temp_folder.h"

namespace tarvex::server {
namespace {

using testing::OpensslEncryptToHex;
using testing::ReadFileBytes;
using testing::TempFolder;
using testing::WriteFileBytes;

// The key every Tarvex.cfg written so far is enciphered with.
const std::string kConfigKey = "$q:\\$lake\\$rusk\\8";

// Gives a body the CONFIG root and the FORMAT element of the current layout, so tests write only
// the elements they vary.
std::string Wrap(const std::string& AElements) {
  return "<CONFIG><FORMAT version=\"1.2\"/>" + AElements + "</CONFIG>";
}

class ConfigFileTest : public ::testing::Test {
 protected:
  // LoadConfig changes the process-wide log level and MailUseTLS. Saving them here and restoring
  // them in TearDown keeps one test's file from leaking into the next.
  void SetUp() override {
    FSavedLevel = common::GetLogLevel();
    FSavedTLS = common::MailUseTLS.load();
  }
  void TearDown() override {
    common::SetLogLevel(FSavedLevel);
    common::MailUseTLS = FSavedTLS;
  }

  // The file name comes from the configuration itself with an empty subfolder, so the helpers
  // write exactly the file that LoadConfig("") reads.
  std::string CfgFile() const { return Configuration.ConfigFileName(""); }
  // Enciphers the text with the same key the configuration was built with, so LoadConfig can read
  // it back.
  void WritePlain(const std::string& AXml) { WriteEncryptedFile(CfgFile(), AXml, kConfigKey); }
  std::string ReadPlain() const { return ReadEncryptedFile(CfgFile(), kConfigKey); }
  // The fixture is enciphered by the OpenSSL helper rather than by WriteEncryptedFile, so loading
  // it shows that files made by that other cipher implementation are read. The helper is handed
  // Work, which is kept apart from Folder; a later test expects Folder to hold only Tarvex.cfg.
  void LoadFixture() {
    const std::string plain = ReadFileBytes(std::string(TARVEX_TEST_SOURCE_DIR) + "/fixtures/tarvex_cfg.xml");
    WriteFileBytes(CfgFile(), OpensslEncryptToHex(plain, kConfigKey, Work));
    Configuration.LoadConfig("");
  }

  TempFolder Folder;
  TempFolder Work;
  TTarvexMessagingManager Messaging;
  // The second path is the print layout folder, as the device document tests use it. The messaging
  // manager is a member so tests can check what a load puts into it.
  TTarvexConfiguration Configuration{
      {Folder.Path(), Folder.Path() + "PrintLayouts/", Folder.Path()}, Messaging, kConfigKey};

 private:
  int FSavedLevel = 0;
  bool FSavedTLS = false;
};

TEST_F(ConfigFileTest, DefaultKeyIsTheOneExistingFilesUse) {
  EXPECT_EQ(TKeySettings{}.ConfigurationKey, kConfigKey);
}

TEST_F(ConfigFileTest, FileEncryptedByOpensslLoadsWithEveryValue) {
  // Set to true first, so the later check proves the file's SMTP setting turned it off rather than
  // it simply staying false.
  common::MailUseTLS = true;
  LoadFixture();
  TConfigSnapshot c = Configuration.Config();

  ASSERT_EQ(c->UserList.Count(), 2u);
  const TTarvexUser& alice = c->UserList.Object(0);
  EXPECT_EQ(c->UserList.Name(0), "alice");
  EXPECT_EQ(alice.EncryptedPassword, "8FC842B89E3BF6C5");
  EXPECT_TRUE(alice.Active);
  EXPECT_EQ(alice.EmployeeID, 17);
  EXPECT_FALSE(alice.TiePermissionsToRProUser);
  EXPECT_EQ(alice.EncryptedMacAddresses, (std::vector<std::string>{"0011223344556677", "8899AABBCCDDEEFF"}));
  const TTarvexUser* bob = c->UserList.Find("BOB");
  ASSERT_NE(bob, nullptr);
  EXPECT_FALSE(bob->Active);
  EXPECT_FALSE(bob->TiePermissionsToRProUser);  // the file's default, not the new user's
  EXPECT_TRUE(bob->EncryptedMacAddresses.empty());

  ASSERT_EQ(c->DeviceList.Count(), 2u);
  EXPECT_EQ(c->DeviceList.Name(1), "DEV-2");
  EXPECT_TRUE(c->DeviceList.Object(1).Active);

  ASSERT_EQ(c->EFTProcessorList.Count(), 2u);
  const TTarvexEFTConfig& mercury = c->EFTProcessorList.Object(0);
  EXPECT_TRUE(mercury.Active);
  EXPECT_EQ(mercury.Host, "pay.example");
  EXPECT_EQ(mercury.Port, 8443);
  EXPECT_EQ(mercury.Path, "/");
  EXPECT_EQ(mercury.MerchantID, "M1");
  EXPECT_EQ(mercury.Password, "eftpw");
  EXPECT_TRUE(mercury.Tokenized);
  const TTarvexEFTConfig* blue = c->EFTProcessorList.Find("globalblue");
  ASSERT_NE(blue, nullptr);
  EXPECT_FALSE(blue->Active);
  EXPECT_EQ(blue->Port, 80);
  EXPECT_EQ(blue->Path, "/gb");
  EXPECT_EQ(blue->CallbackPort, 9100);

  EXPECT_EQ(c->cc, "MERCURY");
  EXPECT_EQ(c->gc, "GlobalBlue");
  EXPECT_EQ(common::GetLogLevel(), 5);
  EXPECT_EQ(c->PromoLoggingLevel, 3);
  EXPECT_EQ(c->DefaultSbsNo, 2);
  EXPECT_EQ(c->DefaultStoreNo, 7);
  EXPECT_EQ(c->ECMProcInDir, "/opt/ecm/in");
  EXPECT_EQ(c->ECMUsername, "Caf\xE9");  // single-byte text stays as it is
  EXPECT_EQ(c->ECMPassword, "ecmpw");

  EXPECT_EQ(Messaging.Username, "msg");
  EXPECT_EQ(Messaging.Password, "msgpw");
  ASSERT_EQ(Messaging.Count(), 2u);
  const TTarvexEndPoint* store2 = Messaging.Find("1", "2");
  ASSERT_NE(store2, nullptr);
  EXPECT_EQ(store2->Hostname, "store2.example");
  EXPECT_EQ(store2->Port, 7500);
  EXPECT_TRUE(store2->Active);
  EXPECT_EQ(Messaging.GetEndPoint(1)->Port, 7403);
  EXPECT_FALSE(Messaging.GetEndPoint(1)->Active);

  EXPECT_EQ(c->SMTP.Host, "smtp.example");
  EXPECT_EQ(c->SMTP.Port, 25);
  EXPECT_EQ(c->SMTP.DefaultFromName, "POS");
  EXPECT_FALSE(c->SMTP.UseTLS);
  // Loading copies the file's SMTP UseTLS into the global MailUseTLS as well as into the snapshot.
  EXPECT_FALSE(common::MailUseTLS);

  EXPECT_EQ(c->ScriptServerPort, 31501);
  EXPECT_EQ(c->MessageServerPort, 21502);  // "none"
  EXPECT_EQ(c->RESTServerPort, 8080);

  EXPECT_TRUE(c->Customizations.CFItemConsolidation);
  EXPECT_TRUE(c->Customizations.CFAutoReturnInvoice);
  EXPECT_FALSE(c->Customizations.CFPromoItems);
  EXPECT_EQ(c->Customizations.CFInvoiceItemLimit, 50);
  EXPECT_EQ(c->Customizations.CFHDFlagFieldName, "UDF1");
  EXPECT_TRUE(c->Customizations.CFShoePairValidation);
}

TEST_F(ConfigFileTest, SavedConfigurationLoadsAgainEqual) {
  LoadFixture();
  // Copies the loaded snapshot, so the edits do not touch the configuration in force until Publish
  // replaces it.
  TTarvexConfig edited = *Configuration.Config();
  // The printer name holds an ampersand, quotes and angle brackets, so the round trip checks that
  // the escaping done on save is undone on load.
  edited.Customizations.CFPrintDoublePrinterName = "Front & \"back\" <desk>";
  edited.Customizations.CFInvoiceTypeValidation = true;
  edited.SMTP.UseTLS = true;
  edited.UserList.Object(1).EncryptedMacAddresses = {"ABCDEF0123456789"};
  Configuration.Publish(edited);
  // Changed after Publish and before SaveConfig, to show the messaging credentials are saved from
  // the manager itself and not from the snapshot.
  Messaging.Username = "other";
  Configuration.SaveConfig("");

  TTarvexMessagingManager messaging;
  // A second configuration with its own messaging manager reads the saved file, so nothing held in
  // the first object's memory can make the comparison pass.
  TTarvexConfiguration reloaded({Folder.Path(), "", Folder.Path()}, messaging, kConfigKey);
  // Reset to 0, so reading 5 afterwards proves the load set the level from the file.
  common::SetLogLevel(0);
  reloaded.LoadConfig("");
  EXPECT_EQ(*reloaded.Config(), edited);
  EXPECT_EQ(common::GetLogLevel(), 5);
  EXPECT_EQ(messaging.Username, "other");
  ASSERT_EQ(messaging.Count(), Messaging.Count());
  for (std::size_t i = 0; i < messaging.Count(); ++i)
    EXPECT_EQ(*messaging.GetEndPoint(i), *Messaging.GetEndPoint(i));

  // The stored shape: element order, Boolean forms, no declaration.
  const std::string text = ReadPlain();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  std::vector<std::string> order;
  for (pugi::xml_node child : doc.child("CONFIG").children()) order.push_back(child.name());
  EXPECT_EQ(order, (std::vector<std::string>{"FORMAT", "USERS", "DEVICES", "EFTPROCESSORS", "EFTASSIGNMENTS",
                                             "FLAGS", "MESSAGING", "SMTP", "PORTS", "CUSTOMIZATIONS"}));
  // rfind with position 0 checks that the text begins with the root and FORMAT, so no XML
  // declaration precedes them.
  EXPECT_EQ(text.rfind("<CONFIG><FORMAT version=\"1.2\"", 0), 0u);
  // Booleans are stored in two forms: -1 and 0 for the SMTP and customization flags, and TRUE and
  // FALSE for the active attributes.
  EXPECT_NE(text.find("UseTLS=\"-1\""), std::string::npos);
  EXPECT_NE(text.find("CFItemConsolidation=\"-1\""), std::string::npos) << text;
  EXPECT_NE(text.find("CFPromoItems=\"0\""), std::string::npos);
  EXPECT_NE(text.find("active=\"FALSE\""), std::string::npos);
}

TEST_F(ConfigFileTest, SaveReplacesTheFileWholeAndKeepsItsPermissions) {
  LoadFixture();
  // Mode 0640 is set before saving, so the check after the save shows the new file took the old
  // file's permissions.
  ASSERT_EQ(chmod(CfgFile().c_str(), 0640), 0);
  Configuration.SaveConfig("");
  struct stat info {};
  ASSERT_EQ(stat(CfgFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  // Only Tarvex.cfg may remain in the folder, so no temporary or backup file is left beside it.
  for (const auto& entry : std::filesystem::directory_iterator(Folder.Path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Tarvex.cfg"});

  // A configuration whose file could not be read again is not written.
  const std::string before = ReadFileBytes(CfgFile());
  TTarvexConfig bad = *Configuration.Config();
  // 70000 is beyond the port range, so the text the save would write fails the read-back check.
  // The save throws, and the file on disk keeps its earlier bytes.
  bad.RESTServerPort = 70000;
  EXPECT_THROW(Configuration.SaveConfig("", bad), common::EKSException);
  EXPECT_EQ(ReadFileBytes(CfgFile()), before);
}

TEST_F(ConfigFileTest, OlderLayoutReadsUsersOnly) {
  LoadFixture();
  TConfigSnapshot before = Configuration.Config();
  common::SetLogLevel(2);
  // USER elements directly under CONFIG, with no FORMAT, mark the older layout. Only the users are
  // taken from it, and everything else in the expected value is the snapshot from before the load.
  WritePlain("<CONFIG><USER username=\"carol\" active=\"TRUE\"/><USER username=\"dave\"/></CONFIG>");
  Configuration.LoadConfig("");

  TTarvexConfig expected = *before;
  expected.UserList.Clear();
  TTarvexUser carol, dave;
  carol.Username = "carol";
  carol.Active = true;
  // Neither user has a tie attribute, and dave has no active attribute, yet both are expected
  // active with TiePermissionsToRProUser false.
  carol.TiePermissionsToRProUser = false;
  dave.Username = "dave";
  dave.Active = true;
  dave.TiePermissionsToRProUser = false;
  expected.UserList.Add("carol", carol);
  expected.UserList.Add("dave", dave);
  EXPECT_EQ(*Configuration.Config(), expected);
  // The log level and the messaging endpoints from the fixture stay, since the older layout
  // carries neither.
  EXPECT_EQ(common::GetLogLevel(), 2);
  EXPECT_EQ(Messaging.Count(), 2u);
}

TEST_F(ConfigFileTest, AFileWithoutFormatThatHoldsTheCurrentLayoutIsReadWhole) {
  // Written by hand without its FORMAT: its ports and mail are not ignored.
  WritePlain("<CONFIG><PORTS ScriptServerPort=\"31501\" RESTServerPort=\"8080\"/>"
             "<SMTP Host=\"mail.example\"/><USERS><USER username=\"erin\"/></USERS></CONFIG>");
  Configuration.LoadConfig("");
  TConfigSnapshot config = Configuration.Config();
  EXPECT_EQ(config->ScriptServerPort, 31501);
  EXPECT_EQ(config->RESTServerPort, 8080);
  EXPECT_EQ(config->SMTP.Host, "mail.example");
  ASSERT_EQ(config->UserList.Count(), 1u);
  EXPECT_EQ(config->UserList.Name(0), "erin");
  // Its impossible ports are refused as in any file of the current layout.
  for (const char* port : {"0", "99999"}) {
    // Both values fall outside 1 to 65535, so each load throws and the 8080 read before stays in
    // force.
    WritePlain(std::string("<CONFIG><PORTS RESTServerPort=\"") + port + "\"/></CONFIG>");
    EXPECT_THROW(Configuration.LoadConfig(""), common::EKSException) << port;
    EXPECT_EQ(Configuration.Config()->RESTServerPort, 8080);
  }
  // Users of the older layout beside an element of the current one: one of them would be ignored.
  WritePlain("<CONFIG><USER username=\"frank\"/><PORTS RESTServerPort=\"81\"/></CONFIG>");
  // A file mixing both layouts is refused as a whole, and the message names the clash.
  try {
    Configuration.LoadConfig("");
    ADD_FAILURE() << "loaded";
  } catch (const common::EKSException& e) {
    EXPECT_NE(std::string(e.what()).find("holds USER elements directly in CONFIG, as the older layout does, beside "
                                         "<PORTS> of the current one"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Configuration.Config()->RESTServerPort, 8080);
  // CheckConfigText refuses the same mixed text when it is given directly with a file name,
  // without a load.
  EXPECT_THROW(CheckConfigText("Tarvex.cfg", "<CONFIG><USER username=\"frank\"/><PORTS/></CONFIG>"),
               common::EKSException);
}

TEST_F(ConfigFileTest, MailGoesOverTLSUnlessTheFileSaysOtherwise) {
  common::MailUseTLS = false;
  // Both settings types default UseTLS to true, so a file that says nothing about TLS sends mail
  // over TLS.
  EXPECT_TRUE(TSMTPSettings{}.UseTLS);
  EXPECT_TRUE(script::TCommandSettings{}.SMTPUseTLS);
  // Covers a file with no SMTP element and one with SMTP but no UseTLS attribute. Each load turns
  // TLS on, and each save then writes UseTLS="-1" explicitly.
  for (const std::string& elements : {std::string(""), std::string("<SMTP Host=\"mail.example\"/>")}) {
    SCOPED_TRACE(elements);
    // Publishing defaults first, so no earlier SMTP settings carry into the next case.
    Configuration.Publish(TTarvexConfig{});
    WritePlain(Wrap(elements));
    Configuration.LoadConfig("");
    EXPECT_TRUE(Configuration.Config()->SMTP.UseTLS);
    EXPECT_TRUE(common::MailUseTLS);
    Configuration.SaveConfig("");
    EXPECT_NE(ReadPlain().find("UseTLS=\"-1\""), std::string::npos);
  }
  WritePlain(Wrap("<SMTP Host=\"mail.example\" UseTLS=\"0\"/>"));
  Configuration.LoadConfig("");
  EXPECT_FALSE(Configuration.Config()->SMTP.UseTLS);
  EXPECT_FALSE(common::MailUseTLS);
}

TEST_F(ConfigFileTest, APortThatIsNoNumberKeepsThePortAndTheLogSaysSo) {
  TempFolder logs;
  common::SetLogFolder(logs.Path());
  common::SetLogFilePrefix("PortsLog");
  // Logging goes to a fresh folder with its own prefix, so the test reads back only what this load
  // logged. FlushLog must succeed before the files are read.
  common::StartLogger("PortsLog", false);
  TTarvexConfig start;
  start.MessageServerPort = 31502;
  Configuration.Publish(start);
  // A port that is not a number is not an error. The load succeeds, the published 31502 stays, and
  // the log line names the file, the attribute, its text and the kept port.
  WritePlain(Wrap("<PORTS MessageServerPort=\"74x3\"/>"));
  Configuration.LoadConfig("");
  EXPECT_EQ(Configuration.Config()->MessageServerPort, 31502);
  ASSERT_TRUE(common::FlushLog());
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(logs.Path()))
    log += ReadFileBytes(entry.path());
  common::StopLogger();
  EXPECT_NE(log.find("Tarvex.cfg: MessageServerPort=\"74x3\" is not a number; the port stays 31502"),
            std::string::npos)
      << log;
}

TEST_F(ConfigFileTest, ListenerPortsTakeNumbersKeepTheRestAndRefuseImpossiblePorts) {
  struct Case {
    const char* Value;
    int32_t Expected;  // 0: refused
  };
  // Text that is no number, including "none" and the empty string, keeps the published 31501.
  // Numbers from 1 to 65535 replace it. 0, 65536 and negative numbers make the whole load throw
  // with the attribute and its text in the message: "65535" loads, while "65536", one above the
  // range, throws.
  const Case cases[] = {{"none", 31501},  {"74x3", 31501}, {"", 31501},  {"8080", 8080},
                        {"65535", 65535}, {"0", 0},        {"65536", 0}, {"-80", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    TTarvexConfig start;
    start.ScriptServerPort = 31501;
    Configuration.Publish(start);
    WritePlain(Wrap(std::string("<PORTS ScriptServerPort=\"") + c.Value + "\"/>"));
    if (c.Expected == 0) {
      try {
        Configuration.LoadConfig("");
        ADD_FAILURE() << "loaded";
      } catch (const common::EKSException& e) {
        EXPECT_NE(std::string(e.what()).find("ScriptServerPort: \"" + std::string(c.Value) + "\""),
                  std::string::npos);
      }
      EXPECT_EQ(Configuration.Config()->ScriptServerPort, 31501);
    } else {
      Configuration.LoadConfig("");
      EXPECT_EQ(Configuration.Config()->ScriptServerPort, c.Expected);
    }
  }
  // Without a PORTS element the defaults stay.
  Configuration.Publish(TTarvexConfig{});
  // With defaults published and no PORTS element in the file, the ports come out as 21501, 21502
  // and 80.
  WritePlain(Wrap(""));
  Configuration.LoadConfig("");
  EXPECT_EQ(Configuration.Config()->ScriptServerPort, 21501);
  EXPECT_EQ(Configuration.Config()->MessageServerPort, 21502);
  EXPECT_EQ(Configuration.Config()->RESTServerPort, 80);
}

TEST_F(ConfigFileTest, LoadFailingHalfWayLeavesThePreviousConfigurationInForce) {
  LoadFixture();
  TConfigSnapshot before = Configuration.Config();
  // Each text fails at an element later in the file than the text before it. The faults are an
  // employee id that is not a number, an EFT processor port, a messaging endpoint port, and
  // finally a customization limit read after new messaging credentials and SMTP TLS. A load that
  // stops part way must apply none of what it read.
  const char* broken[] = {
      "<USERS><USER username=\"x\" employeeid=\"seven\"/></USERS><DEVICES/>",
      "<USERS><USER username=\"x\"/></USERS><DEVICES/><EFTPROCESSORS><PROCESSOR "
      "port=\"74x3\"/></EFTPROCESSORS>",
      "<USERS/><DEVICES/><FLAGS LoggingLevel=\"1\"/><MESSAGING><ENDPOINTS><ENDPOINT "
      "PORT=\"74x3\"/></ENDPOINTS>"
      "</MESSAGING>",
      "<USERS/><DEVICES/><FLAGS LoggingLevel=\"1\"/><MESSAGING USERNAME=\"new\"><ENDPOINTS/></MESSAGING>"
      "<SMTP UseTLS=\"-1\"/><CUSTOMIZATIONS CFInvoiceItemLimit=\"many\"/>",
  };
  for (const char* elements : broken) {
    SCOPED_TRACE(elements);
    WritePlain(Wrap(elements));
    EXPECT_THROW(Configuration.LoadConfig(""), common::EKSException);
    EXPECT_EQ(Configuration.Config(), before);
    // The log level, TLS flag, messaging username and endpoint count are all set during a load, so
    // each is checked to be unchanged after every failure.
    EXPECT_EQ(common::GetLogLevel(), 5);
    EXPECT_FALSE(common::MailUseTLS);
    EXPECT_EQ(Messaging.Username, "msg");
    EXPECT_EQ(Messaging.Count(), 2u);
  }

  // The next save writes the configuration in force, not a half-read one.
  Configuration.SaveConfig("");
  TTarvexMessagingManager messaging;
  TTarvexConfiguration reloaded({Folder.Path(), "", Folder.Path()}, messaging, kConfigKey);
  reloaded.LoadConfig("");
  EXPECT_EQ(*reloaded.Config(), *before);
}

TEST_F(ConfigFileTest, SaysWhyTheConfigurationInForceIsNotTheFiles) {
  // Before any load the defaults are in force, whatever the file holds.
  EXPECT_EQ(Configuration.NotFromFileReason(), "Tarvex.cfg has not been read yet");
  LoadFixture();
  EXPECT_EQ(Configuration.NotFromFileReason(), "");

  // A failed load keeps what was in force and says why the file is not it.
  WritePlain(Wrap("<PORTS ScriptServerPort=\"70000\"/>"));
  // The reason given is the message of the failed load, here the port range check on 70000.
  EXPECT_THROW(Configuration.LoadConfig(""), common::Exception);
  EXPECT_EQ(Configuration.NotFromFileReason(),
            "Invalid port value found in ScriptServerPort: \"70000\" (a port is a number from 1 to 65535)");
  // Bytes that are not a valid enciphered file make the load fail, and the reason names the file's
  // full path.
  WriteFileBytes(CfgFile(), "0123456789ABCDEF012");
  EXPECT_THROW(Configuration.LoadConfig(""), common::Exception);
  EXPECT_NE(Configuration.NotFromFileReason().find(CfgFile()), std::string::npos);

  // No file: nothing a save could overwrite.
  common::TScriptedMessageBox box;
  common::TMessageBoxScope scope(box);
  // The subfolder "sub/" holds no file, so a message box is shown, scripted here so nothing waits
  // for a user. The reason is cleared because there is no file a save could overwrite.
  Configuration.LoadConfig("sub/");
  EXPECT_EQ(Configuration.NotFromFileReason(), "");
}

TEST_F(ConfigFileTest, ReaderKeepsItsSnapshotAcrossALoad) {
  LoadFixture();
  // held is taken before the reload and keeps the fixture's users and processors, while later
  // calls to Config return the new, empty lists.
  TConfigSnapshot held = Configuration.Config();
  WritePlain(Wrap("<USERS/><DEVICES/><EFTPROCESSORS/>"));
  Configuration.LoadConfig("");
  EXPECT_EQ(held->UserList.Count(), 2u);
  EXPECT_EQ(held->EFTProcessorList.Object(0).Host, "pay.example");
  EXPECT_EQ(Configuration.Config()->UserList.Count(), 0u);
  EXPECT_EQ(Configuration.Config()->EFTProcessorList.Count(), 0u);
}

TEST_F(ConfigFileTest, ReadersSeeOneWholeConfigurationWhileItIsReloaded) {
  const std::string fixture = ReadFileBytes(std::string(TARVEX_TEST_SOURCE_DIR) + "/fixtures/tarvex_cfg.xml");
  // The second file has one user and one processor, and the fixture has two of each. The counts
  // therefore match within either file and differ between them, so a reader seeing a mismatch, or
  // a processor without a name, has caught a half-published configuration.
  const std::string other = Wrap(
      "<USERS><USER username=\"zed\"/></USERS><EFTPROCESSORS><PROCESSOR name=\"ONLY\"/></EFTPROCESSORS>"
      "<FLAGS LoggingLevel=\"5\"/>");
  LoadFixture();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        TConfigSnapshot c = Configuration.Config();
        // Either file's users come with the same file's processors.
        if (c->UserList.Count() != c->EFTProcessorList.Count()) torn.fetch_add(1);
        for (const auto& entry : c->EFTProcessorList)
          if (entry.Object.Name.empty()) torn.fetch_add(1);
        std::string document;
        Configuration.MarshallDeviceConfig("DEV", "user", "", document);
        if (document.find("<PROCESSOR ") == std::string::npos) torn.fetch_add(1);
      }
    });
  // Twenty loads alternate between the two files while the readers run. Odd rounds write the
  // fixture cut just after its closing tag, where 9 is the length of "</CONFIG>".
  for (int round = 0; round < 20; ++round) {
    WritePlain(round % 2 ? fixture.substr(0, fixture.find("</CONFIG>") + 9) : other);
    Configuration.LoadConfig("");
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(ConfigFileTest, MissingFileShowsTheMessageAndChangesNothing) {
  LoadFixture();
  TConfigSnapshot before = Configuration.Config();
  common::TScriptedMessageBox box;
  common::TMessageBoxScope scope(box);
  // The missing file in "sub/" produces one message naming that folder, and the snapshot in force
  // stays the one from before.
  Configuration.LoadConfig("sub/");
  EXPECT_EQ(box.Messages(),
            std::vector<std::string>{"Tarvex.cfg file was not found in \"" + Folder.Path() + "sub/\""});
  EXPECT_EQ(Configuration.Config(), before);
}

TEST_F(ConfigFileTest, MessagingWithoutChildrenKeepsCredentialsAndDropsEndPoints) {
  LoadFixture();
  // A MESSAGING element with no children keeps the fixture's username and password, ignoring its
  // own USERNAME attribute, but empties the endpoint list.
  WritePlain(Wrap("<MESSAGING USERNAME=\"ignored\"/>"));
  Configuration.LoadConfig("");
  EXPECT_EQ(Messaging.Username, "msg");
  EXPECT_EQ(Messaging.Password, "msgpw");
  EXPECT_EQ(Messaging.Count(), 0u);
}

TEST_F(ConfigFileTest, AFileThatCannotBeReadWholeIsAnErrorNamingItAndChangesNothing) {
  LoadFixture();
  TConfigSnapshot before = Configuration.Config();
  // Each text is properly enciphered but holds no whole configuration: empty, blank, cut-off XML
  // or not XML at all. Each load throws EConfigFileError naming the path and keeps the previous
  // configuration.
  for (const char* plain : {"", "   ", "<CONFIG><USERS>", "just text"}) {
    SCOPED_TRACE(plain);
    WritePlain(plain);
    try {
      Configuration.LoadConfig("");
      ADD_FAILURE() << "a file without a configuration was taken";
    } catch (const EConfigFileError& e) {
      EXPECT_NE(std::string(e.what()).find(CfgFile()), std::string::npos) << e.what();
    }
    EXPECT_EQ(Configuration.Config(), before);
  }
  // A file of no bytes at all, and text that is no cipher text.
  for (const char* content : {"", "<CONFIG/>", "0123456789ABCDEF012"}) {
    SCOPED_TRACE(content);
    WriteFileBytes(CfgFile(), content);
    try {
      Configuration.LoadConfig("");
      ADD_FAILURE() << "taken";
    } catch (const common::Exception& e) {
      EXPECT_NE(std::string(e.what()).find(CfgFile()), std::string::npos) << e.what();
    }
    EXPECT_EQ(Configuration.Config(), before);
  }
}

}  // namespace
}  // namespace tarvex::server

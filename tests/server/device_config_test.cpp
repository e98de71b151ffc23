/*
 * Checks the device document that MarshallDeviceConfig builds from the published configuration.
 * The document holds the EFT processors, their assignments and the default store flags, then a
 * PRINTLAYOUTS list read from the layout folder, then the caller's extra XML, all inside one
 * CONFIG root. SetUp publishes the configuration directly, so no file is loaded.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "server/config_file.h"
#include "support/temp_folder.h"

namespace tarvex::server {
namespace {

using testing::TempFolder;
using testing::WriteFileBytes;

// Sets both access and modification time to the given second, so the filedate written for a layout
// is predictable. With flag 0, utimensat follows symbolic links.
void SetModified(const std::string& APath, time_t ASeconds) {
  const timespec times[2] = {{ASeconds, 0}, {ASeconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, APath.c_str(), times, 0), 0);
}

class DeviceConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TTarvexConfig config;
    TTarvexEFTConfig mercury;
    mercury.Active = true;
    mercury.Name = "MERCURY";
    mercury.Host = "pay.example";
    mercury.Port = 8443;
    mercury.MerchantID = "M1";
    mercury.Password = "pw";
    mercury.Tokenized = true;
    config.EFTProcessorList.Add("MERCURY", mercury);
    config.cc = "MERCURY";
    config.DefaultSbsNo = 2;
    config.DefaultStoreNo = 7;
    TTarvexUser user;
    user.Username = "alice";
    config.UserList.Add("alice", user);  // users are not part of the document
    Configuration.Publish(config);
  }

  std::string Layouts() const { return Folder.Path() + "PrintLayouts/"; }

  TempFolder Folder;
  TTarvexMessagingManager Messaging;
  TTarvexConfiguration Configuration{{Folder.Path(), Layouts(), Folder.Path()}, Messaging, "key"};
};

// The expected start of every document built from the configuration in SetUp. The user added there
// does not appear, and the processor's unset path and callback port show as "/" and "0".
const char* const kHead =
    "<CONFIG><FORMAT version=\"1.2\"/><EFTPROCESSORS><PROCESSOR active=\"TRUE\" name=\"MERCURY\" "
    "host=\"pay.example\" port=\"8443\" path=\"/\" merchantid=\"M1\" password=\"pw\" callbackport=\"0\" "
    "tokenized=\"TRUE\"/></EFTPROCESSORS><EFTASSIGNMENTS cc=\"MERCURY\" dc=\"\" gc=\"\" chk=\"\"/>"
    "<FLAGS DefaultSbsNo=\"2\" DefaultStoreNo=\"7\"/>";

TEST_F(DeviceConfigTest, ListsThePrintLayoutsAndPutsTheAdditionalTextLast) {
  // A folder named old.xsl, a .txt file and an .xslt file are left out of the list. Only the two
  // regular .xsl files are listed, the extension matching in either case.
  std::filesystem::create_directories(Layouts() + "old.xsl");
  WriteFileBytes(Layouts() + "gift.XSL", "<xsl/>");
  WriteFileBytes(Layouts() + "Receipt.xsl", "<xsl/>");
  WriteFileBytes(Layouts() + "notes.txt", "");
  WriteFileBytes(Layouts() + "layout.xslt", "");
  // filedate carries the file's modification time in UTC, with a trailing Z.
  SetModified(Layouts() + "Receipt.xsl", 1614834367);  // 2021-03-04 05:06:07 UTC
  SetModified(Layouts() + "gift.XSL", 1703980799);     // 2023-12-30 23:59:59 UTC

  std::string result;
  // The extra text is copied as given, after PRINTLAYOUTS and before the closing CONFIG.
  Configuration.MarshallDeviceConfig("DEV-1", "alice",
                                     "<APPLICATION version=\"9.20\" /><USER EmployeeID=\"0\" />", result);
  EXPECT_EQ(result,
            std::string(kHead) +
                "<PRINTLAYOUTS><PRINTLAYOUT filedate=\"2021-03-04T05:06:07Z\">Receipt.xsl</PRINTLAYOUT>"
                "<PRINTLAYOUT filedate=\"2023-12-30T23:59:59Z\">gift.XSL</PRINTLAYOUT></PRINTLAYOUTS>"
                "<APPLICATION version=\"9.20\" /><USER EmployeeID=\"0\" /></CONFIG>");
}

TEST_F(DeviceConfigTest, WithoutLayoutsTheListStaysEmpty) {
  std::string result;
  Configuration.MarshallDeviceConfig("DEV-1", "alice", "", result);
  // With no layout folder and no extra text, the list is written as an empty element.
  EXPECT_EQ(result, std::string(kHead) + "<PRINTLAYOUTS/></CONFIG>");
}

}  // namespace
}  // namespace tarvex::server

// The device configuration as a logged-in device gets it from the script
// server of the real TarvexV8 program, read back with a standard XML reader.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "common/crypt.h"
#include "server/key_settings.h"
#include "server/script_server.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

class E2EDeviceConfigTest : public ::testing::Test {
 protected:
  // The seeded store with names that need escaping, and one print layout.
  static void SetUpTestSuite() {
    // The server is built first so its data and program folders exist to edit, and Start comes
    // last so the edited preferences and the print layout are in place before it runs.
    Server = new E2EServer();
    const std::string file = Server->DataDir() + "/preferences.xml";
    pugi::xml_document preferences;
    // parse_declaration keeps the file's own declaration as a node, and format_no_declaration on
    // save stops pugixml from adding a default one, so the file keeps its original header.
    ASSERT_TRUE(preferences.load_file(file.c_str(), pugi::parse_default | pugi::parse_declaration));
    pugi::xml_node company = preferences.child("PREFERENCES").child("COMPANY");
    pugi::xml_node stores = company.child("STORES_AND_REGIONS");
    // The store renamed is the one whose NUMBER matches the STORE_NUMBER of STORES_AND_REGIONS;
    // its new name holds &, < and >, which the reply must escape.
    stores.find_child_by_attribute("STORE", "NUMBER", stores.attribute("STORE_NUMBER").value())
        .attribute("NAME") = "Smith & Sons <East>";
    // The fee name holds double quotes, which must be escaped inside an attribute value.
    company.child("POINT_OF_SALE").child("POS_FEE_TYPES_AND_SHIPPING").child("FEE1").attribute("NAME") =
        "\"Rush\"";
    ASSERT_TRUE(preferences.save_file(file.c_str(), "  ", pugi::format_indent | pugi::format_no_declaration));
    std::filesystem::create_directories(Server->ProgramDir() + "PrintLayouts");
    WriteFileBytes(Server->ProgramDir() + "PrintLayouts/Receipt.xsl", "<xsl/>");
    Server->Start();
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  // The answer of a logged-in device's script: status and deciphered body.
  static std::pair<int, std::string> RunScript(const std::string& ALines) {
    // Each call logs in anew, so no test depends on another's token; a failed log-in is only an
    // EXPECT, and the script is still sent.
    HttpReply login = SendOnce(Server->ScriptPort(), "POST", "/",
                               ScriptEnvelope("AUTHENTICATE quintole/quintole:001.000.000"));
    EXPECT_EQ(login.Status, 200) << login.Body;
    const std::string token = DecipherScriptReply(login.Body);
    // Script lines end in \r, so ALines must end each of its lines with \r, since it sits directly
    // before ENDSCRIPT.
    HttpReply reply = SendOnce(
        Server->ScriptPort(), "POST", "/",
        ScriptEnvelope("AUTHTOKEN: " + token + "\rDEVICE: till 1\rBEGINSCRIPT\r" + ALines + "ENDSCRIPT\r"));
    return {reply.Status, DecipherScriptReply(reply.Body)};
  }

  // Shared by every test of the suite, from SetUpTestSuite until TearDownTestSuite.
  static inline E2EServer* Server = nullptr;
};

TEST_F(E2EDeviceConfigTest, ADeviceGetsTheWholeDocument) {
  const auto [status, body] = RunScript("SET RESPONSEBODY = GETDEVICECONFIGURATION( d, u, 1 )\r");
  ASSERT_EQ(status, 200) << body;
  // Checked on the raw text, before parsing, so the attribute order and the self-closing form of
  // the last element are pinned too.
  EXPECT_TRUE(body.ends_with("DISCOUNTREASONS=\"N\" ITEMREASONS=\"N\" /></CONFIG>")) << body;

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(body.c_str())) << body;
  pugi::xml_node config = doc.child("CONFIG");
  ASSERT_TRUE(config) << body;
  std::vector<std::string> elements;
  for (pugi::xml_node child : config.children()) elements.emplace_back(child.name());
  // Both the order and the count of the twenty children are fixed.
  EXPECT_EQ(elements, (std::vector<std::string>{
                          "FORMAT",      "EFTPROCESSORS", "EFTASSIGNMENTS", "FLAGS",    "PRINTLAYOUTS",
                          "APPLICATION", "USER",          "PERMISSIONS",    "PREFS",    "TENDERREQS",
                          "DISCREASONS", "DOCREASONS",    "ITEMREASONS",    "FEETYPES", "CREDITCARDTYPES",
                          "SUBSIDIARY",  "CURRENCIES",    "EMPLOYEES",      "STORE",    "SWITCHES"}));
  EXPECT_STREQ(config.child("PRINTLAYOUTS").child_value("PRINTLAYOUT"), "Receipt.xsl");
  // The program's texts, set at its start.
  EXPECT_STREQ(config.child("APPLICATION").attribute("Version").value(), "9.20");
  EXPECT_STREQ(config.child("APPLICATION").attribute("Build").value(), "764.001");
  // A user who logs in without a configured account has no employee.
  EXPECT_STREQ(config.child("USER").attribute("EmployeeID").value(), "0");
  // The parser unescapes the value, so an equal string shows the reply escaped the seeded name and
  // it came back intact.
  EXPECT_STREQ(config.child("STORE").attribute("StoreName").value(), "Smith & Sons <East>");
  // The two-argument form finds the first child whose feetype attribute is "1", under any element
  // name.
  EXPECT_STREQ(config.child("FEETYPES").find_child_by_attribute("feetype", "1").attribute("feename").value(),
               "\"Rush\"");
  // The seed's setup1.dat names four discount reasons.
  EXPECT_EQ(std::distance(config.child("DISCREASONS").children().begin(),
                          config.child("DISCREASONS").children().end()),
            4);
}

TEST_F(E2EDeviceConfigTest, WithoutTheThirdArgumentOnlyTheFixedElements) {
  // Mixed-case spelling of the same function, with no third argument.
  const auto [status, body] = RunScript("SET RESPONSEBODY = GetDeviceConfiguration( d, u )\r");
  ASSERT_EQ(status, 200) << body;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(body.c_str())) << body;
  pugi::xml_node config = doc.child("CONFIG");
  EXPECT_TRUE(config.child("PERMISSIONS"));
  EXPECT_TRUE(config.child("SWITCHES"));
  // Without the third argument, the elements drawn from the store's preferences are left out.
  EXPECT_FALSE(config.child("PREFS"));
  EXPECT_FALSE(config.child("STORE"));
}

}  // namespace
}  // namespace tarvex::server::testing

// The ECM export of the real TarvexV8 program across kills: what a killed run was writing is
// a temporary file beside the invoice files, never an invoice file; the next run removes it,
// and each invoice it finalises is written whole under its own name.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/tarvex_config.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;

// The names of a folder's files.
std::set<std::string> FileNames(const fs::path& AFolder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(AFolder, ec)) names.insert(entry.path().filename().string());
  return names;
}

std::string ReadBytes(const fs::path& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class E2EECMExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FProcIn = FServer.RetailDir() + "ecm-in";
    fs::create_directories(FProcIn);
    FServer.WriteConfig([this](TTarvexConfig& AConfig) { AConfig.ECMProcInDir = FProcIn; });
  }

  // Logs in, finalises a new invoice of one line; the stored invoice's SID.
  std::string FinaliseAnInvoice() {
    LoopbackClient client(FServer.RESTPort());
    HttpReply login = client.Send("POST", "/v1/rest/auth", "",
                                  {{"tvx-auth-username", E2EServer::kUser},
                                   {"tvx-auth-password", E2EServer::kPassword},
                                   {"tvx-auth-workstation", "1"}});
    EXPECT_EQ(login.Status, 200);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"tvx-auth-token", login.Response.get("tvx-auth-token", "")}, {"Accept", "application/xml"}};
    auto sidOf = [](const HttpReply& AReply) {
      pugi::xml_document doc;
      doc.load_string(AReply.Body.c_str());
      return std::string(doc.select_node("//*[@id='Invoice SID']").node().child_value());
    };
    HttpReply held = client.Send("POST", "/v1/rest/invoice",
                                 "<Invoices><Invoice><ATT id=\"Held\">1</ATT></Invoice></Invoices>", headers);
    EXPECT_EQ(held.Status, 200) << held.Body;
    const std::string filters = "filters=Invoice%20SID,EQ," + sidOf(held);
    HttpReply line = client.Send("POST", "/v1/rest/invoiceitem?" + filters,
                                 "<InvoiceItems><InvoiceItem><ATT id=\"Lookup ALU\">ALU-0002</ATT>"
                                 "<ATT id=\"Qty\">1</ATT></InvoiceItem></InvoiceItems>",
                                 headers);
    EXPECT_EQ(line.Status, 200) << line.Body;
    HttpReply finalised = client.Send("PUT", "/v1/rest/invoice?" + filters,
                                      "<Invoices><Invoice><ATT id=\"Held\">0</ATT></Invoice></Invoices>", headers);
    EXPECT_EQ(finalised.Status, 200) << finalised.Body;
    const std::string stored = sidOf(finalised);
    // Read back: the stored invoice with its line.
    HttpReply items = client.Send("GET", "/v1/rest/invoiceitem?cols=Item_Pos&filters=Subsidiary%20Number,EQ,1;Invoice%20SID,EQ," + stored, "",
                                  headers);
    EXPECT_NE(items.Body.find("id=\"Item_Pos\">1<"), std::string::npos) << items.Body;
    return stored;
  }

  // Every invoice file of the proc-in folder is a whole export of a stored invoice; no other
  // file of the export is there.
  void ExpectOnlyWholeInvoiceFiles(size_t AInvoices) {
    size_t invoices = 0;
    for (const std::string& name : FileNames(FProcIn)) {
      SCOPED_TRACE(name);
      if (name == "notes.tmp") continue;
      ASSERT_TRUE(name.starts_with("invoice") && name.ends_with(".xml")) << "nothing but invoice files";
      pugi::xml_document doc;
      EXPECT_TRUE(doc.load_string(ReadBytes(fs::path(FProcIn) / name).c_str())) << "a whole document";
      ++invoices;
    }
    EXPECT_EQ(invoices, AInvoices);
  }

  E2EServer FServer;
  std::string FProcIn;
};

TEST_F(E2EECMExportTest, WhatAKilledRunWasWritingIsRemovedAndEveryInvoiceFileIsWhole) {
  // What a run killed in the middle of an export leaves: its temporary file, half written.
  const fs::path left = fs::path(FProcIn) / ".ecm-k1lled.tmp";
  std::ofstream(left) << "<?xml version=\"1.0\"?><DOCUMENT><INVOICES><INVOICE invc_sid=\"12";
  std::ofstream(fs::path(FProcIn) / "notes.tmp") << "a file of the site's own";
  FServer.Start();
  FinaliseAnInvoice();
  EXPECT_FALSE(fs::exists(left)) << "the earlier run's temporary file is removed";
  EXPECT_TRUE(FServer.AwaitLog("an ECM export an earlier run did not finish"));
  EXPECT_EQ(ReadBytes(fs::path(FProcIn) / "notes.tmp"), "a file of the site's own") << "other files stay";
  ExpectOnlyWholeInvoiceFiles(1);

  // Killed again, and started: the export goes on under names not taken, each file whole.
  std::ofstream(fs::path(FProcIn) / ".ecm-4gain1.tmp") << "<?xml";
  ::kill(FServer.Pid(), SIGKILL);
  FServer.Stop();  // reaps it
  FServer.Start();
  for (int i = 0; i < 1200 && !PortAnswers(FServer.RESTPort()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  FinaliseAnInvoice();
  FinaliseAnInvoice();
  ExpectOnlyWholeInvoiceFiles(3);
  EXPECT_EQ(FServer.Stop(), 0);
}

}  // namespace
}  // namespace tarvex::server::testing

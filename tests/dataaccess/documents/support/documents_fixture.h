#pragma once

// A seeded store with a logged-in connection, a cache folder of its own, a log
// that tests can read back, and a promotions pool that tests script.
#include "common/date_time.h"
#include "common/logging.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "dataaccess/documents/promotion_engine.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "tests/dataaccess/rda_fixture.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvex::dataaccess::testing {

using common::Variant;

// The process-wide log at level 9 in a folder of its own; Take() gives the
// messages logged since the last call, without time stamps and types.
class TLogCapture {
 public:
  static TLogCapture& Instance() {
    static TLogCapture capture;
    return capture;
  }

  // Messages whose area begins with AAreaPrefix (all when empty).
  std::vector<std::string> Take(const std::string& AAreaPrefix = "") {
    common::FlushLog();
    std::ifstream in(LogFile(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(FOffset));
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(in, line)) {
      FOffset += line.size() + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // time|type|area| message
      const size_t type = line.find('|');
      const size_t area = type == std::string::npos ? type : line.find('|', type + 1);
      const size_t text = area == std::string::npos ? area : line.find("| ", area + 1);
      if (text == std::string::npos) continue;
      const std::string areaText = common::Trim(line.substr(area + 1, text - area - 1));
      if (!AAreaPrefix.empty() && areaText.rfind(AAreaPrefix, 0) != 0) continue;
      messages.push_back(line.substr(text + 2));
    }
    return messages;
  }
  // Everything logged since the last Take, joined by line ends.
  std::string TakeText(const std::string& AAreaPrefix = "") {
    std::string text;
    for (const std::string& message : Take(AAreaPrefix)) text += message + "\n";
    return text;
  }

 private:
  TLogCapture() {
    common::SetLogFolder(FFolder.Dir());
    common::SetLogFilePrefix("Documents");
    common::SetLogLevel(9);
    common::StartLogger("Documents", false);
    Take();
  }
  std::string LogFile() const {
    return FFolder.Dir() + "Documents_" + common::FormatDateTime("yyyymmdd", common::Now()) + ".log";
  }

  testsupport::TempFolder FFolder;
  size_t FOffset = 0;
};

// An engine object whose run a test writes; it records every call.
class TFakePromotions : public IPromotions {
 public:
  void Open() override {
    Calls.push_back("Open");
    if (FailOpen) throw EV8DAOException("Connection to \"RProProm.mdb\" could not be made");
  }
  void ApplyPromotions(TInvoiceDAO& AInvoiceDAO, TPromoOperation AOperation, int32_t AItemPos) override {
    Calls.push_back("ApplyPromotions " + std::to_string(static_cast<int32_t>(AOperation)) + " at " +
                    std::to_string(AItemPos));
    if (Run) Run(AInvoiceDAO, AOperation);
  }
  void Close() override { Calls.push_back("Close"); }

  bool FailOpen = false;
  std::function<void(TInvoiceDAO&, TPromoOperation)> Run;
  std::vector<std::string> Calls;
};

class TFakePromotionPool : public IPromotionObjectsPool {
 public:
  bool PromotionsConfigured() const override { return Configured; }
  bool PromotionsEnabled() const override { return Enabled; }
  IPromotions* Allocate() override {
    Engine.Calls.push_back("Allocate");
    return &Engine;
  }
  void Deallocate(IPromotions*) override { Engine.Calls.push_back("Deallocate"); }

  bool Configured = true;
  bool Enabled = true;
  TFakePromotions Engine;
};

// An inventory item a test adds to the seeded store.
struct TTestInventoryItem {
  std::string ALU;
  std::string UPC;
  int32_t TaxCode = 1;
  std::vector<double> Prices = {10.0};  // by level from 1
  int32_t KitType = 0;
  std::string Description = "Test item";
};

class DocumentsFixture : public RdaFixture {
 protected:
  void SetUp() override {
    TLogCapture::Instance().Take();
    EditPreferences();
    // The store of the connection takes failures that the tests arm.
    FServerFactory = std::make_unique<rda2::ScopedRda2ServerFactory>(
        [faults = FFaults] { return rda2::CreateSqliteRdaServer({faults}); });
    RdaFixture::SetUp();
    SetDAOCacheFolder(FCache.Dir());
  }
  void TearDown() override {
    SetPromotionObjectsPool(nullptr);
    RdaFixture::TearDown();
    FServerFactory.reset();
    SetDAOCacheFolder(std::nullopt);
  }

  // Changes the seed's preferences document before the connection reads it.
  virtual void EditPreferences() {}
  pugi::xml_document LoadPreferences() {
    pugi::xml_document doc;
    doc.load_file((FStore.Folder() + "/preferences.xml").c_str());
    return doc;
  }
  void SavePreferences(const pugi::xml_document& ADoc) {
    ADoc.save_file((FStore.Folder() + "/preferences.xml").c_str());
  }

  // Runs the work on the connection thread; its failure fails the test.
  template <class Work>
  void OnConnection(Work&& AWork) {
    std::string error;
    FWrapper->RunInThread([&] {
      try {
        AWork();
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    ASSERT_EQ(error, "");
  }

  void AddInventoryItem(const TTestInventoryItem& AItem) {
    OnConnection([&] {
      auto table = FWrapper->RdaDB()->OpenTable(4);
      auto doc = table->Document();
      table->Insert();
      doc->WriteField(166, Variant::Text(AItem.ALU, common::VarType::OleStr));
      if (!AItem.UPC.empty()) doc->WriteField(9, Variant::Text(AItem.UPC, common::VarType::OleStr));
      doc->WriteField(5, Variant::Text(AItem.Description, common::VarType::OleStr));
      doc->WriteField(49, Variant(AItem.TaxCode));
      doc->WriteField(96, Variant(AItem.KitType));
      doc->WriteField(1, Variant(int32_t{900}));
      for (size_t level = 0; level < AItem.Prices.size(); ++level)
        doc->SetSubValue(11, static_cast<int32_t>(level) + 1, Variant(AItem.Prices[level]));
      table->Post();
    });
  }

  TInvoiceDAO& Invoice() { return DAO<TInvoiceDAO>(5); }

  // The invoices of this month in Retail Pro, read through the connection.
  int32_t InvoicesThisMonth() {
    int32_t count = -1;
    OnConnection([&] {
      auto table = FWrapper->RdaDB()->OpenTable(5);
      const common::DateParts today = common::DecodeDateTime(common::Now());
      table->SetPeriod(today.month, today.year);
      table->Open();
      count = table->Document()->RecordCount();
    });
    return count;
  }

  // A new invoice, inserted and not yet posted.
  TInvoiceDAO& NewInvoice() {
    TInvoiceDAO& invoice = Invoice();
    EXPECT_TRUE(invoice.Open());
    EXPECT_TRUE(invoice.Insert());
    return invoice;
  }

  // Adds and posts one line; whether the post succeeded.
  static bool AddLine(TInvoiceItemDAO& AItems, const std::vector<std::pair<std::string, Variant>>& AValues) {
    if (!AItems.Insert()) return false;
    for (const auto& [name, value] : AValues)
      if (!AItems.SetColumnValue(name, value)) return false;
    return AItems.Post(false);
  }

  static Variant Value(TTarvexAbstractDataAccessObject& ADAO, const std::string& AName) {
    Variant value;
    ADAO.GetColumnValue(AName, value);
    return value;
  }
  static double Number(TTarvexAbstractDataAccessObject& ADAO, const std::string& AName) {
    return common::VariantToFloatDef(Value(ADAO, AName), -999999);
  }
  static std::string Text(TTarvexAbstractDataAccessObject& ADAO, const std::string& AName) {
    const Variant value = Value(ADAO, AName);
    return value.IsNullOrEmpty() ? std::string() : common::VariantToText(value);
  }

  std::string CacheFile(const TInvoiceDAO& AInvoice) const {
    return FCache.Dir() + "INVOICE_" + AInvoice.RecordID() + ".xml";
  }

  std::shared_ptr<TFakePromotionPool> InstallPromotions() {
    auto pool = std::make_shared<TFakePromotionPool>();
    SetPromotionObjectsPool(pool);
    return pool;
  }

  testsupport::TempFolder FCache;
  std::shared_ptr<rda2::RdaFaultInjector> FFaults = std::make_shared<rda2::RdaFaultInjector>();
  std::unique_ptr<rda2::ScopedRda2ServerFactory> FServerFactory;
};

}  // namespace tarvex::dataaccess::testing

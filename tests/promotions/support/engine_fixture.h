#pragma once

// A seeded store with invoices, a promotions database and settings of the
// test's own, a set clock and a pool installed for the invoices to price with.
#include "common/text.h"
#include "promotions/promo_logging.h"
#include "promotions/promo_table_faults.h"
#include "promotions/promotion_objects_pool.h"
#include "promotions/promotions_configuration.h"
#include "promotions/sqlite_promo_store.h"
#include "support/promo_test_support.h"
#include "tests/dataaccess/documents/support/documents_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvex::promotions::testing {

using common::Variant;
using dataaccess::TInvoiceDAO;
using dataaccess::TInvoiceItemDAO;
using dataaccess::testing::TLogCapture;

// One invoice line: ALU and price (the original price too), then what a test
// sets besides.
struct TLine {
  TLine(std::string AALU = "", double APrice = 0) : ALU(std::move(AALU)), Price(APrice) {}
  TLine& WithQty(double AQty) { return Qty = AQty, *this; }
  TLine& WithDCS(std::string ADCS) { return DCS = std::move(ADCS), *this; }
  TLine& WithAux1(std::string AAux1) { return Aux1 = std::move(AAux1), *this; }
  TLine& WithKitFlag(int32_t AKitFlag) { return KitFlag = AKitFlag, *this; }
  TLine& WithDesc(std::string ADesc1, std::string ADesc2 = "") {
    Desc1 = std::move(ADesc1);
    Desc2 = std::move(ADesc2);
    return *this;
  }
  TLine& WithSize(std::string ASize) { return Size = std::move(ASize), *this; }
  TLine& WithStyleSID(int64_t ASID) { return StyleSID = ASID, *this; }

  std::string ALU;
  double Price;
  double Qty = 1;
  std::string DCS;
  std::string Aux1;
  int32_t KitFlag = 0;
  std::string Desc1;
  std::string Desc2;
  std::string Size;
  std::optional<int64_t> StyleSID;
};

// The three values the engine writes into a line.
struct TPriced {
  double Price, DiscAmt, DiscPerc;
};

// A number for a statement, whatever the process's number locale.
inline std::string SqlNumber(double AValue) {
  return common::FloatToText(AValue);
}

inline std::string Quote(const std::string& AText) {
  std::string quoted = "'";
  for (char c : AText) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

// One row of table BOGO: buy two shoes, get one free, unless a test says otherwise.
struct TBogoRow {
  int32_t ID = 1;
  std::string BuyFilter = "DCSCODE = SHOE;";
  std::string GetFilter = "DCSCODE = SHOE;";
  int32_t BuyQty = 2;
  int32_t GetQty = 1;
  std::string DiscType = "Disc %";
  double Amount = 100;
  bool ApplyOnce = false;
  std::string Name = "Shoes";
  int32_t Priority = 0;
  std::string AppliesTo = "";
};

class EngineFixture : public dataaccess::testing::DocumentsFixture {
 protected:
  void SetUp() override {
    DocumentsFixture::SetUp();
    SetPromoLoggingLevel(0);
    ClearPromoTableFaults();
    CreateSQLitePromoDatabase(DbPath());
    Configure("");
  }
  void TearDown() override {
    SetPromoLoggingLevel(0);
    ClearPromoTableFaults();
    DocumentsFixture::TearDown();
  }

  std::string DbPath() const { return FPromoFolder.File("RProProm.mdb"); }

  // Reads the configuration from an RProProm.ini of this text and installs a
  // new pool over it.
  void Configure(const std::string& AIni) {
    WriteFile(FPromoFolder.File("RProProm.ini"), AIni);
    auto configuration = std::make_unique<TPromotionsConfiguration>();
    configuration->Init(FPromoFolder.Path());
    FPool = std::make_shared<TPromotionObjectsPool>(FPromoFolder.Path(), configuration.get());
    dataaccess::SetPromotionObjectsPool(FPool);
    FConfigurations.push_back(std::move(configuration));
  }
  const TPromotionsConfiguration& Configuration() const { return *FConfigurations.back(); }

  void Sql(const std::string& AStatements) { ExecSql(DbPath(), AStatements); }

  void AddPricing(int32_t AID, const std::string& AFilter, double APrice, const std::string& AName = "",
                  int32_t APriority = 0, const std::string& ARecurring = "",
                  const std::string& ALevels = "") {
    Sql("INSERT INTO Pricing (ID, ItemFilter, StartDate, EndDate, Price, PriceLevels, PromoName, DiscReason, "
        "RecurringDisc, CouponCode, SBSNo, Priority) VALUES (" +
        std::to_string(AID) + ", " + Quote(AFilter) + ", '2024-01-01', NULL, " + SqlNumber(APrice) +
        ", " + Quote(ALevels) + ", " + Quote(AName) + ", 'Fixed', " + Quote(ARecurring) + ", '', 1, " +
        std::to_string(APriority) + ")");
  }
  void AddPromo(int32_t AID, const std::string& AFilter, double ADiscount, const std::string& AType,
                const std::string& ALevel = "Item", const std::string& AName = "Promo",
                const std::string& ALevels = "") {
    Sql("INSERT INTO Promos (ID, ItemFilter, PromoName, \"Start Date\", \"End Date\", Discount, "
        "DiscountType, "
        "CombineWithQtyDisc, FilterLevel, PriceLevels, DiscReason, RecurringDisc, CouponCode, SBSNo, "
        "Priority) "
        "VALUES (" +
        std::to_string(AID) + ", " + Quote(AFilter) + ", " + Quote(AName) + ", '2024-01-01', NULL, " +
        SqlNumber(ADiscount) + ", " + Quote(AType) + ", 0, " + Quote(ALevel) + ", " + Quote(ALevels) +
        ", 'Promo reason', '', '', 1, 0)");
  }
  void AddQtyDisc(int32_t AID, const std::string& AFilter, double AFrom, double ATo, double ADiscount,
                  const std::string& AType, const std::string& AApplyTo = "", bool AComWPromos = false,
                  const std::string& AName = "", int32_t APriority = 0) {
    Sql("INSERT INTO QtyDisc (ID, \"Group\", ItemFilter, ApplyToFilter, FromQty, ToQty, Discount, DiscType, "
        "ComWPromos, PriceLevels, PromoName, DiscReason, RecurringDisc, CouponCode, StartDate, EndDate, "
        "SBSNo, "
        "Priority) VALUES (" +
        std::to_string(AID) + ", 0, " + Quote(AFilter) + ", " + Quote(AApplyTo) + ", " +
        SqlNumber(AFrom) + ", " + SqlNumber(ATo) + ", " + SqlNumber(ADiscount) + ", " +
        Quote(AType) + ", " + (AComWPromos ? "1" : "0") + ", '', " + Quote(AName) +
        ", 'Qty reason', '', '', '2024-01-01', NULL, 1, " + std::to_string(APriority) + ")");
  }
  void AddBogo(const TBogoRow& ARow) {
    Sql("INSERT INTO BOGO (ID, BuyItemFilter, AppliesToRule, BuyQty, GetItemFilter, ApplyOnce, DiscType, "
        "Amount, GetQty, StartDate, EndDate, StartTime, EndTime, ApplyHighLow, CouponCode, PromoName, "
        "DiscReason, "
        "UseSubTotal, BuyThreshold, SBSNo, Priority) VALUES (" +
        std::to_string(ARow.ID) + ", " + Quote(ARow.BuyFilter) + ", " + Quote(ARow.AppliesTo) + ", " +
        std::to_string(ARow.BuyQty) + ", " + Quote(ARow.GetFilter) + ", " + (ARow.ApplyOnce ? "1" : "0") +
        ", " + Quote(ARow.DiscType) + ", " + SqlNumber(ARow.Amount) + ", " +
        std::to_string(ARow.GetQty) + ", '2024-01-01', NULL, 0, 0, '', '', " + Quote(ARow.Name) +
        ", 'Bogo reason', 0, 0, 1, " + std::to_string(ARow.Priority) + ")");
  }

  // The items of a new invoice.
  TInvoiceItemDAO& NewItems() {
    TInvoiceItemDAO* items = NewInvoice().Items();
    EXPECT_NE(items, nullptr);
    EXPECT_TRUE(items->Open());
    return *items;
  }

  // Adds and posts a line; its original price is its price. With a pool in
  // place the invoice is priced once the line is in. The ALUs name no item of
  // the inventory, which the post of a new line refuses: the line is posted
  // without its key and takes it afterwards, as a line keeps the key of an
  // item that has left the inventory.
  static void Add(TInvoiceItemDAO& AItems, const TLine& ALine) {
    std::vector<std::pair<std::string, Variant>> values = {
        {"Qty", Variant(ALine.Qty)},
        {"Price", Variant(ALine.Price)},      {"Orig P$", Variant(ALine.Price)},
        {"Kit Flag", Variant(ALine.KitFlag)}, {"DCS Code", Variant(ALine.DCS)},
        {"AUX1", Variant(ALine.Aux1)},        {"Desc1", Variant(ALine.Desc1)},
        {"Desc2", Variant(ALine.Desc2)},      {"Size", Variant(ALine.Size)},
    };
    if (ALine.StyleSID) values.emplace_back("Style SID", Variant(*ALine.StyleSID));
    const std::shared_ptr<dataaccess::IPromotionObjectsPool> pool = dataaccess::PromotionObjectsPool();
    dataaccess::SetPromotionObjectsPool(nullptr);
    const bool added = AddLine(AItems, values);
    dataaccess::SetPromotionObjectsPool(pool);
    ASSERT_TRUE(added) << AItems.LastErrorMessage();
    AItems.SetItemValue("Lookup ALU", Variant(ALine.ALU));
    if (pool) AItems.Invoice()->ApplyPromotions(dataaccess::TPromoOperation::poAddInvoiceItem);
  }
  // Adds the lines without a run between them, then has the invoice price
  // them once (when a pool is in place).
  static TInvoiceItemDAO& Lines(TInvoiceItemDAO& AItems, const std::vector<TLine>& ALines) {
    const std::shared_ptr<dataaccess::IPromotionObjectsPool> pool = dataaccess::PromotionObjectsPool();
    dataaccess::SetPromotionObjectsPool(nullptr);
    for (const TLine& line : ALines) Add(AItems, line);
    dataaccess::SetPromotionObjectsPool(pool);
    if (pool) AItems.Invoice()->ApplyPromotions(dataaccess::TPromoOperation::poModifyInvoiceItem);
    return AItems;
  }

  // Posts a new quantity for line APos.
  static void ChangeQty(TInvoiceItemDAO& AItems, int32_t APos, double AQty) {
    AItems.SetCurrentPos(APos);
    ASSERT_TRUE(AItems.Edit());
    ASSERT_TRUE(AItems.SetColumnValue("Qty", Variant(AQty)));
    ASSERT_TRUE(AItems.Post(false)) << AItems.LastErrorMessage();
  }

  static TPriced Priced(TInvoiceItemDAO& AItems, int32_t APos) {
    AItems.SetCurrentPos(APos);
    return {Number(AItems, "Price"), Number(AItems, "Disc Amt"), Number(AItems, "Disc Perc")};
  }
  static void ExpectPriced(TInvoiceItemDAO& AItems, int32_t APos, TPriced AExpected) {
    SCOPED_TRACE("line " + std::to_string(APos));
    const TPriced got = Priced(AItems, APos);
    EXPECT_NEAR(got.Price, AExpected.Price, 1e-9);
    EXPECT_NEAR(got.DiscAmt, AExpected.DiscAmt, 1e-9);
    EXPECT_NEAR(got.DiscPerc, AExpected.DiscPerc, 1e-9);
  }
  static std::vector<double> Quantities(TInvoiceItemDAO& AItems) {
    std::vector<double> quantities;
    for (int32_t i = 0; i < AItems.ItemCount(); ++i) {
      AItems.SetCurrentPos(i);
      quantities.push_back(Number(AItems, "Qty"));
    }
    return quantities;
  }

  // The engine's messages logged since the last call.
  static std::vector<std::string> EngineLog() { return TLogCapture::Instance().Take("TPromotions"); }
  // Everything logged since the last call, errors included.
  static std::string AllLog() { return TLogCapture::Instance().TakeText(); }

  TestClock FClock{DT(2024, 3, 15, 12)};
  TempFolder FPromoFolder;
  std::vector<std::unique_ptr<TPromotionsConfiguration>> FConfigurations;
  std::shared_ptr<TPromotionObjectsPool> FPool;
};

}  // namespace tarvex::promotions::testing

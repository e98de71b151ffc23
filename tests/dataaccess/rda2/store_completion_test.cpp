// What the store fills in when an invoice or a sales order is added: the lines from the
// inventory, the taxes of the invoice's tax area, the totals, the customers of the customer
// numbers, and the numbers of lines and tenders.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "support/store_fixture.h"

namespace tarvex::rda2 {
namespace {

using common::VarType;
using testing::LoginTo;
using testing::TempFolder;
using testing::TestSeed;

// These are the table numbers of the invoices and the sales orders.
constexpr int32_t kInvoices = 5, kSalesOrders = 7;
using TValues = std::map<int32_t, Variant>;

// Every expected text value below is built this way, as an OleStr variant.
Variant Text(const char* AText) {
  return Variant::Text(AText, VarType::OleStr);
}

class CompletionTest : public ::testing::Test {
 protected:
  // Each test gets a freshly seeded folder and one logged-in connection, which Add and the tests
  // share.
  void SetUp() override {
    SeedDemoData(folder_.Path(), TestSeed());
    db_ = LoginTo(folder_.Path());
  }

  // Adds a document of the header values, lines (nested table `lineTable`) and tenders
  // (amount and, when not 0, the number); the table stands on it.
  std::shared_ptr<IRdaTable> Add(int32_t table, const TValues& header, int32_t lineTable,
                                 const std::vector<TValues>& lines,
                                 const std::vector<std::pair<double, int32_t>>& tenders = {}) {
    // Each header field and each line field written must return true. The nested table is sized
    // before any GoToRecord, so indexes 0 to n-1 exist when written. Tenders are added, and Post
    // runs last, after all the values are in place.
    auto documents = db_->OpenTable(table);
    auto doc = documents->Document();
    documents->Insert();
    for (const auto& [field, value] : header) EXPECT_TRUE(doc->WriteField(field, value)) << field;
    auto nested = doc->NestedTable(lineTable);
    nested->SetRecordCount(static_cast<int32_t>(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) {
      nested->GoToRecord(static_cast<int32_t>(i));
      for (const auto& [field, value] : lines[i]) EXPECT_TRUE(nested->WriteField(field, value)) << field;
    }
    for (const auto& [amount, number] : tenders) {
      // A tender given number 0 has no TenderNo set, so the store numbers it.
      auto tender = doc->Tender()->AddTender(0);
      tender->SetProperty("Amount", Variant(amount));
      if (number) tender->SetProperty("TenderNo", Variant(number));
    }
    documents->Post();
    return documents;
  }

  TempFolder folder_;
  std::unique_ptr<IRdaDB> db_;
};

TEST_F(CompletionTest, AnInvoiceOfItemNumbersIsCompletedFromTheInventoryTheTaxAreaAndTheCustomer) {
  // Item 2: Polo Shirt, White, 14.99 (13.49 at level 2), cost 6.75, tax code 1 (8.25% in
  // DEFAULT). Item 6: Cap, Grey, 34.99, cost 15.75, tax code 3 (FOOD: 2.5%, 2% above 5 pieces).
  auto invoice = Add(kInvoices, {{520, Variant(1003)}, {54, Text("DEFAULT")}, {118, Variant(8.25)}}, 101,
                     {{{1, Variant(2)}, {10, Variant(2)}, {41, Variant(12.5)}},
                      {{1, Variant(6)}, {10, Variant(6)}},
                      {{1, Variant(2)}, {10, Variant(1)}, {41, Variant(13.0)}, {107, Variant(2)}}});
  auto doc = invoice->Document();
  auto items = doc->NestedTable(101);
  ASSERT_EQ(items->RecordCount(), 3);
  struct Line {
    int32_t pos;
    int64_t sid;
    const char *alu, *desc1, *desc2;
    double origPrice, taxPercent, cost, extRcpt, extOrig;
  };
  const Line expected[] = {
      {1, 20000002, "ALU-0002", "Polo Shirt", "White", 14.99, 8.25, 6.75, 25, 29.98},
      {2, 20000006, "ALU-0006", "Cap", "Grey", 34.99, 2, 15.75, 0, 209.94},
      {3, 20000002, "ALU-0002", "Polo Shirt", "White", 13.49, 8.25, 6.75, 13, 13.49},
  };
  for (int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Line& e = expected[i];
    items->GoToRecord(i);
    auto value = [&](int32_t field) { return items->Field(field)->Value(); };
    EXPECT_EQ(value(1130), Variant(e.pos));
    EXPECT_EQ(value(208), Variant(e.sid));
    EXPECT_EQ(value(166), Text(e.alu));
    EXPECT_EQ(value(9), Text(i == 1 ? "0400000000006" : "0400000000002"));
    EXPECT_EQ(value(5), Text(e.desc1));
    EXPECT_EQ(value(8), Text(e.desc2));
    EXPECT_EQ(value(197), Text("")) << "a new line's empty description";
    EXPECT_DOUBLE_EQ(value(32).FloatValue(), e.origPrice) << "the price at the line's level";
    EXPECT_DOUBLE_EQ(value(118).FloatValue(), e.taxPercent);
    EXPECT_DOUBLE_EQ(value(44).FloatValue(), e.cost);
    EXPECT_DOUBLE_EQ(value(38).FloatValue(), e.cost * value(10).FloatValue());
    EXPECT_DOUBLE_EQ(value(33).FloatValue(), e.extRcpt);
    EXPECT_DOUBLE_EQ(value(61).FloatValue(), e.extOrig);
    // A line without a given price reads null there and counts as 0, so its discount is the whole
    // original price and its tax 0.
    const double price = value(41).IsNull() ? 0 : value(41).FloatValue();
    EXPECT_DOUBLE_EQ(value(34).FloatValue(), e.origPrice - price) << "discount";
    EXPECT_DOUBLE_EQ(value(119).FloatValue(), price * e.taxPercent / 100);
    EXPECT_DOUBLE_EQ(value(121).FloatValue(), e.taxPercent * e.extRcpt / 100);
    EXPECT_EQ(value(500), Variant(0.0)) << "a new line's 0";
  }
  auto header = [&](int32_t field) { return doc->Field(field)->Value(); };
  EXPECT_EQ(header(512), Variant(3));
  // 38 is 25 + 0 + 13. The line taxes 2.0625 + 0 + 1.0725 add up to the same 3.135 as 38 at 8.25%.
  EXPECT_DOUBLE_EQ(header(562).FloatValue(), 38) << "the sum of the lines";
  EXPECT_DOUBLE_EQ(header(7003).FloatValue(), 3.14) << "38 at 8.25%, rounded";
  EXPECT_DOUBLE_EQ(header(564).FloatValue(), 3.14);
  // 41.14 is the lines' 38 plus the rounded tax of 3.14.
  EXPECT_DOUBLE_EQ(header(565).FloatValue(), 41.14);
  EXPECT_DOUBLE_EQ(header(376).FloatValue(), 41.14);
  EXPECT_EQ(header(53), Variant(1)) << "the store number of the preferences";
  // Customer 1003 is David Baker of Dalton Trading; no ship-to number, no ship-to customer.
  EXPECT_EQ(header(533), Variant(int64_t{10000003}));
  EXPECT_EQ(header(522), Text("Baker"));
  EXPECT_EQ(header(523), Text("David"));
  EXPECT_EQ(header(521), Text("Dalton Trading"));
  EXPECT_EQ(header(536), Text("David Baker"));
  EXPECT_EQ(header(525), Text("13 Dalton Road"));
  EXPECT_EQ(header(528), Text("10003"));
  EXPECT_EQ(header(553), Variant(int64_t{0}));
  EXPECT_TRUE(header(542).IsNull());
}

// Given values are kept: 522 stays "Given", while the empty 523 is filled from customer 1003. The
// given total 99 is kept, and the rounded total follows it instead of the given 1. An unnumbered
// line or tender takes one above the highest number before it in order. Lines run 3, then 4, then
// the given 2; tenders run 1, then the given 7, then 8.
TEST_F(CompletionTest, WhatADocumentGivesIsKeptAndNumbersGoOnAboveTheGivenOnes) {
  auto invoice = Add(kInvoices,
                     {{520, Variant(1003)}, {540, Variant(1005)}, {522, Text("Given")}, {565, Variant(99.0)},
                      {376, Variant(1.0)}},
                     101,
                     {{{1, Variant(2)}, {10, Variant(1)}, {1130, Variant(3)}, {44, Variant(1.5)}},
                      {{1, Variant(2)}, {10, Variant(1)}},
                      {{1, Variant(424242)}, {10, Variant(2)}, {41, Variant(4.0)}, {1130, Variant(2)}}},
                     {{5, 0}, {6, 7}, {7, 0}});
  auto doc = invoice->Document();
  auto header = [&](int32_t field) { return doc->Field(field)->Value(); };
  EXPECT_EQ(header(522), Text("Given")) << "the document's own value";
  EXPECT_EQ(header(523), Text("David")) << "an empty one filled";
  EXPECT_EQ(header(553), Variant(int64_t{10000005})) << "the ship-to number's customer";
  EXPECT_DOUBLE_EQ(header(565).FloatValue(), 99);
  EXPECT_DOUBLE_EQ(header(376).FloatValue(), 99) << "the rounded total follows the total";
  auto items = doc->NestedTable(101);
  std::vector<int64_t> positions;
  for (int32_t i = 0; i < items->RecordCount(); ++i) {
    items->GoToRecord(i);
    positions.push_back(items->Field(1130)->Value().IntValue());
  }
  EXPECT_EQ(positions, (std::vector<int64_t>{3, 4, 2}));
  items->GoToRecord(0);
  EXPECT_DOUBLE_EQ(items->Field(44)->Value().FloatValue(), 1.5) << "the line's own cost";
  items->GoToRecord(2);
  EXPECT_TRUE(items->Field(208)->Value().IsNull()) << "no such item";
  // 8 is quantity 2 times the given price 4, since item 424242 gives no price of its own.
  EXPECT_DOUBLE_EQ(items->Field(33)->Value().FloatValue(), 8) << "the line's own price, extended";
  auto tenders = doc->Tender()->Tenders();
  std::vector<int64_t> numbers;
  for (int32_t i = 0; i < tenders->Count(); ++i) numbers.push_back(tenders->Item(i)->GetProperty("TenderNo").IntValue());
  EXPECT_EQ(numbers, (std::vector<int64_t>{1, 7, 8}));
}

// The order gives only customer 1004, two lines by item SID and three deposits of 10, 20 and 30,
// of which only the second is numbered (5). The store fills the customer fields and line positions
// 1 and 2.
TEST_F(CompletionTest, ASalesOrderGetsItsCustomerAndTheNumbersOfItsLinesAndDeposits) {
  auto orders = db_->OpenTable(kSalesOrders);
  auto doc = orders->Document();
  orders->Insert();
  doc->WriteField(520, Variant(1004));
  auto lines = doc->NestedTable(102);
  lines->SetRecordCount(2);
  for (int32_t i = 0; i < 2; ++i) {
    lines->GoToRecord(i);
    // 20000003 + 3 × i gives SIDs 20000003 and 20000006, with quantities 2.0 and 1.0.
    lines->WriteField(208, Variant(int64_t{20000003} + 3 * i));
    lines->WriteField(10, Variant(2.0 - i));
  }
  auto deposits = doc->NestedTable(103);
  deposits->SetRecordCount(3);
  for (int32_t i = 0; i < 3; ++i) {
    deposits->GoToRecord(i);
    deposits->WriteField(561, Variant(10.0 * (i + 1)));
  }
  deposits->GoToRecord(1);
  deposits->WriteField(560, Variant(5));
  orders->Post();
  std::vector<int64_t> numbers;
  // The deposits are read through the same nested table after Post. The numbers follow the same
  // rule as tenders: 1 before the given 5, then 6.
  for (int32_t i = 0; i < deposits->RecordCount(); ++i) {
    deposits->GoToRecord(i);
    numbers.push_back(deposits->Field(560)->Value().IntValue());
  }
  EXPECT_EQ(numbers, (std::vector<int64_t>{1, 5, 6})) << "a deposit is known by its number";
  EXPECT_EQ(doc->Field(533)->Value(), Variant(int64_t{10000004}));
  EXPECT_FALSE(doc->Field(536)->Value().IsNull());
  auto items = doc->NestedTable(102);
  for (int32_t i = 0; i < 2; ++i) {
    items->GoToRecord(i);
    EXPECT_EQ(items->Field(1130)->Value(), Variant(i + 1));
    EXPECT_TRUE(items->Field(12)->Value().IsNull()) << "an order's line keeps what it was given";
  }
}

}  // namespace
}  // namespace tarvex::rda2

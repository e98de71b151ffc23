/*
 * Tests the promotion-flags list that a promotion run lays over an invoice's item rows. Each
 * TPromotionFlags entry reads and writes its values in the row at its original sequence number,
 * not in itself, so those values outlive the list until ResetRunValues clears them. The fixture
 * builds an invoice through DocumentsFixture, and FlagsOf adds one entry per row in row order,
 * which makes each entry's OrigSeqNo equal its row index. The tests cover the derived price and
 * quantity views, the discount total, the two sorts and the price ranks.
 */
#include "dataaccess/documents/promotion_flags.h"

#include "support/documents_fixture.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess::testing {
namespace {

class PromotionFlagsTest : public DocumentsFixture {
 protected:
  // An invoice whose lines have these prices (original price one more, quantity 3).
  TInvoiceItemDAO& ItemsPriced(std::initializer_list<double> APrices) {
    TInvoiceItemDAO& items = *NewInvoice().Items();
    items.Open();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void; a refused line is reported and the loop goes on with the next price.
    for (double price : APrices)
      EXPECT_TRUE(AddLine(
          items, {{"Qty", Variant(3.0)}, {"Price", Variant(price)}, {"Orig P$", Variant(price + 1)}}));
    return items;
  }
  // Entries are added in row order, one per item row, so entry i starts out viewing row i; the
  // list is given the address of AItems, which the fixture keeps alive beyond the list.
  static std::unique_ptr<TPromotionFlagsList> FlagsOf(TInvoiceItemDAO& AItems) {
    auto list = std::make_unique<TPromotionFlagsList>(&AItems);
    for (int32_t i = 0; i < AItems.ItemCount(); ++i) list->Add(std::make_unique<TPromotionFlags>());
    return list;
  }
  // Undoes the +1 that ItemsPriced put on the original price, giving each entry's price in the
  // list's current order; for example, an original price of 10 yields 9.
  static std::vector<double> Prices(const TPromotionFlagsList& AList) {
    std::vector<double> prices;
    for (int32_t i = 0; i < AList.Count(); ++i) prices.push_back(AList.Flags(i).OriginalPrice() - 1);
    return prices;
  }
};

TEST_F(PromotionFlagsTest, AnEntryViewsItsRowFromTheOriginalPriceAndQuantity) {
  TInvoiceItemDAO& items = ItemsPriced({11, 20});
  auto list = FlagsOf(items);
  const TPromotionFlags& first = list->Flags(0);
  // Entry 0 views row 0: its price of 11 gives an original price of 12, and a quantity weight of 1
  // times a quantity of 3 gives a weighted quantity of 3.
  EXPECT_EQ(first.OrigSeqNo(), 0);
  EXPECT_EQ(first.List(), list.get());
  EXPECT_DOUBLE_EQ(first.OriginalPrice(), 12);
  EXPECT_DOUBLE_EQ(first.QtyWeight(), 1);
  EXPECT_DOUBLE_EQ(first.WeightedQty(), 3);
  // The values live in the row, behind its attributes.
  EXPECT_EQ(items.ItemRow(1).Values(pvOriginalPrice), Variant(21.0));
  // Only two rows exist, so index 2 is out of range and Flags throws instead of returning an
  // entry.
  EXPECT_THROW(list->Flags(2), EListError);
}

TEST_F(PromotionFlagsTest, TotalDiscountAddsTheSevenAmountsInExtendedPrecision) {
  TInvoiceItemDAO& items = ItemsPriced({10});
  auto list = FlagsOf(items);
  TPromotionFlags& flags = list->Flags(0);
  flags.SetPromoDiscAmt(2);
  flags.SetQtyDiscAmt(1.5);
  // Promo 2 plus quantity 1.5, with the other five amounts still zero, gives 3.5, whether it is
  // read through the list by index or through the entry itself.
  EXPECT_DOUBLE_EQ(list->TotalDiscount(0), 3.5);

  // The two full-case amounts sit apart from their names: each reaches its own value.
  flags.SetPKFULLCASEBRDiscAmt(0.25);
  EXPECT_EQ(items.ItemRow(0).Values(pvPKFULLCASEBRDiscAmt), Variant(0.25));
  EXPECT_EQ(items.ItemRow(0).Values(pvPKFULLCASELIWIDiscAmt), Variant(0.0));
  flags.SetPKFULLCASELIWIDiscAmt(0.125);
  EXPECT_EQ(items.ItemRow(0).Values(pvPKFULLCASEBRDiscAmt), Variant(0.25));
  // 3.5 + 0.25 + 0.125 = 3.875, so each full-case amount is counted once and neither overwrites
  // the other.
  EXPECT_DOUBLE_EQ(flags.TotalDiscount(), 3.875);

  // 1e16 + 1 + 1 is lost in doubles; added in extended precision the two units stay.
  flags.SetCustPricingDiscAmt(1e16);
  flags.SetPromoDiscAmt(1);
  flags.SetQtyDiscAmt(1);
  flags.SetPricingDiscAmt(-1e16);
  flags.SetPKFULLCASEBRDiscAmt(0);
  flags.SetPKFULLCASELIWIDiscAmt(0);
  // In doubles, 1e16 + 1 rounds back to 1e16, so a left-to-right sum would lose both units; a
  // total of 2 after 1e16 and -1e16 cancel shows the wider accumulation.
  EXPECT_DOUBLE_EQ(flags.TotalDiscount(), 2);
}

TEST_F(PromotionFlagsTest, SortsExchangeNeighboursAndKeepTies) {
  TInvoiceItemDAO& items = ItemsPriced({5, 9, 7, 9});
  auto list = FlagsOf(items);
  list->SortByPrice();
  // Prices 5, 9, 7, 9 on rows 0 to 3 sort descending to 9, 9, 7, 5, and the two 9s stay in row
  // order, 1 then 3.
  EXPECT_EQ(Prices(*list), (std::vector<double>{9, 9, 7, 5}));
  EXPECT_EQ(list->Flags(0).OrigSeqNo(), 1) << "equal prices keep their order";
  EXPECT_EQ(list->Flags(1).OrigSeqNo(), 3);
  // SortByPos orders the entries by original sequence number again, which brings back the row
  // order.
  list->SortByPos();
  EXPECT_EQ(Prices(*list), (std::vector<double>{5, 9, 7, 9}));
}

TEST_F(PromotionFlagsTest, PriceRanksGiveEveryEntryOnePlaceEachWay) {
  TInvoiceItemDAO& items = ItemsPriced({5, 9, 7, 9});
  auto list = FlagsOf(items);
  list->AssignPriceRanks();
  std::vector<int32_t> ascending, descending;
  for (int32_t i = 0; i < list->Count(); ++i) {
    ascending.push_back(list->Flags(i).PriceAscIx());
    descending.push_back(list->Flags(i).PriceDescIx());
  }
  // Ascending, 5 ranks 0 and 7 ranks 1, then the 9 on row 1 ranks 2 and the one on row 3 ranks 3,
  // so ties go by row; descending, the row-1 9 ranks 0 and 5 ranks 3.
  EXPECT_EQ(ascending, (std::vector<int32_t>{0, 2, 1, 3}));
  EXPECT_EQ(descending, (std::vector<int32_t>{3, 0, 2, 1}));
}

TEST_F(PromotionFlagsTest, ValuesOutliveTheListUntilARunResetsThem) {
  TInvoiceItemDAO& items = ItemsPriced({10});
  {
    // This list is destroyed at the end of the block; the values it set stay in row 0, where the
    // next list over the same items reads them.
    auto run = FlagsOf(items);
    run->Flags(0).SetPromoFound(true);
    run->Flags(0).SetPromoDiscAmt(2);
    run->Flags(0).SetPromoPromoName("Spring");
    run->Flags(0).SetBogoBuyApproved(true);
    run->Flags(0).SetPromoPrice(9);
  }
  auto next = FlagsOf(items);
  TPromotionFlags& flags = next->Flags(0);
  EXPECT_TRUE(flags.PromoFound());
  EXPECT_EQ(flags.PromoPromoName(), "Spring");
  // Clears the run's amounts, name and approvals and puts PromoPrice back to the original price;
  // flags is still the entry taken before the call.
  next->ResetRunValues();
  EXPECT_TRUE(flags.PromoFound()) << "PromoFound keeps its value";
  EXPECT_DOUBLE_EQ(flags.TotalDiscount(), 0);
  EXPECT_EQ(flags.PromoPromoName(), "");
  EXPECT_FALSE(flags.BogoBuyApproved());
  EXPECT_DOUBLE_EQ(flags.PromoPrice(), flags.OriginalPrice());
}

}  // namespace
}  // namespace tarvex::dataaccess::testing

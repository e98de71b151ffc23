/*
 * Checks the engine's quantity-driven pricing: buy-and-get offers that split invoice lines and
 * price the units they give, and quantity-break rows that discount lines once a filtered group
 * falls within a range. Each fixture test seeds the promotion tables through the fixture's insert
 * helpers and adds its lines with Lines, so the invoice is priced in one run. It then reads back
 * each line's quantity, Price, Disc Amt and Disc Perc, and at higher logging levels the engine's
 * exact log lines. Two tests without the fixture call the engine's static helpers directly.
 * LastGlobalDiscount reads state the pool's single engine kept, so it is only meaningful after a
 * pricing run.
 */
#include "promotions/promotions_engine.h"

#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/common/support/comma_locale.h"
#include "tests/common/support/temp_folder.h"

namespace tarvex::promotions::testing {
namespace {

using dataaccess::TPromoOperation;

// What a run keeps of its global offers; no part of the system applies it.
struct TGlobalDiscount {
  // Mirrors GlobalDiscPromoExists after a run; the defaulted equality compares it together with
  // Value.
  bool Exists;
  // Mirrors GlobalDiscValue; in the quantity-row test it is the sum of the accepted percent rows,
  // 10 plus 2.5.
  double Value;
  bool operator==(const TGlobalDiscount&) const = default;
};

// gtest finds this overload by argument-dependent lookup and uses it to print mismatched values in
// failure messages, for example "exists, 10".
void PrintTo(const TGlobalDiscount& AValue, std::ostream* AOut) {
  *AOut << (AValue.Exists ? "exists, " : "none, ") << AValue.Value;
}

class QtyPricingTest : public EngineFixture {
 protected:
  static void Reprice(TInvoiceItemDAO& AItems) {
    AItems.Invoice()->ApplyPromotions(TPromoOperation::poModifyInvoiceItem);
  }
  // Matches a whole log line exactly, so the expected text must include the engine's leading
  // spaces and number padding.
  static bool Logged(const std::vector<std::string>& ALog, const std::string& ALine) {
    return std::find(ALog.begin(), ALog.end(), ALine) != ALog.end();
  }
  // Shoes carry DCS SHOE, which both filters of the default BOGO row select. They cost 40 each
  // unless a price is given.
  static TLine Shoe(double AQty, double APrice = 40) {
    return TLine("S", APrice).WithQty(AQty).WithDCS("SHOE");
  }
  // Socks carry DCS SOCK, the code the quantity rows and the sock offers filter on. They cost 5
  // each unless a price is given.
  static TLine Sock(double AQty, double APrice = 5) {
    return TLine("K", APrice).WithQty(AQty).WithDCS("SOCK");
  }

  // What the last run kept of its global offers.
  TGlobalDiscount LastGlobalDiscount() {
    // Expects exactly one pooled engine, so the engine allocated here is the one whose last run is
    // being read.
    EXPECT_EQ(FPool->Count(), 1u);
    TPromotions* engine = FPool->Allocate();
    const TGlobalDiscount last{engine->GlobalDiscPromoExists(), engine->GlobalDiscValue()};
    // Returns the engine to the pool so that the count stays at one for any later call.
    FPool->Deallocate(engine);
    return last;
  }
};

// ---- Pieces ----

TEST(ShareQuantity, DealsUnitsOutAsOneByOneWould) {
  // Brute-forces small cases against a reference. For each buy/get ratio, each starting split l:m
  // (negatives included) and each n, the reference deals units one at a time. A unit goes to m
  // while l/m is at least buy/get, and to l otherwise.
  for (int32_t buy = 1; buy <= 3; ++buy)
    for (int32_t get = 1; get <= 3; ++get)
      for (int64_t l = -4; l <= 6; ++l)
        for (int64_t m = -4; m <= 6; ++m)
          for (int64_t n = 0; n <= 12; ++n) {
            // Doubles make m of zero well defined: l/0 gives infinity, sending the unit to m,
            // while 0/0 gives NaN and a negative l gives minus infinity, both sending it to l.
            double expectedL = static_cast<double>(l), expectedM = static_cast<double>(m);
            for (int64_t i = 0; i < n; ++i)
              if (expectedL / expectedM >= static_cast<double>(buy) / get)
                ++expectedM;
              else
                ++expectedL;
            int64_t gotL = l, gotM = m;
            // ShareQuantity updates both counts in place. It must match the reference exactly for
            // every start, including the negative and zero ones.
            TPromotions::ShareQuantity(gotL, gotM, n, buy, get);
            ASSERT_EQ(gotL, expectedL) << l << " " << m << " " << n << " " << buy << "/" << get;
            ASSERT_EQ(gotM, expectedM) << l << " " << m << " " << n << " " << buy << "/" << get;
          }
  // Millions of units cost no more than a few.
  int64_t l = 0, m = 1;
  // Starting from 0:1 with a 2:1 ratio, 2,999,999 more units make 3,000,000 in all, split
  // 2,000,000 bought and 1,000,000 given.
  TPromotions::ShareQuantity(l, m, 2999999, 2, 1);
  EXPECT_EQ(l, 2000000);
  EXPECT_EQ(m, 1000000);
}

TEST(PriceOrderFromText, NamesInEitherSpellingAndAnyCase) {
  EXPECT_EQ(TPromotions::PriceOrderFromText("HighestPrices"), TPriceOrder::Highest);
  EXPECT_EQ(TPromotions::PriceOrderFromText("highest prices"), TPriceOrder::Highest);
  EXPECT_EQ(TPromotions::PriceOrderFromText("LOWEST PRICES"), TPriceOrder::Lowest);
  EXPECT_EQ(TPromotions::PriceOrderFromText("LowestPrices"), TPriceOrder::Lowest);
  // A bare "Highest" is not a recognised spelling and yields None.
  EXPECT_EQ(TPromotions::PriceOrderFromText("Highest"), TPriceOrder::None);
  // CalcDiscountAmount returns the money off a price of 40. Disc $ takes a flat 5 and Disc % takes
  // 25 percent, that is 10. Price, like any other type, gives the gap from 40 down to 25, which is
  // 15.
  EXPECT_EQ(TPromotions::CalcDiscountAmount("Disc $", 5, 40), 5);
  EXPECT_EQ(TPromotions::CalcDiscountAmount("Disc %", 25, 40), 10);
  EXPECT_EQ(TPromotions::CalcDiscountAmount("Price", 25, 40), 15);
  EXPECT_EQ(TPromotions::CalcDiscountAmount("Other", 25, 40), 15);
}

// ---- Buy-and-get offers ----

TEST_F(QtyPricingTest, BuyTwoGetOneSplitsTheLineAndPricesTheUnitItGives) {
  // The default row is buy two shoes, get one at 100 percent off. Three shoes on one line become a
  // line of 2 at full price and a line of 1 at 0, with 40 off and 100 percent.
  AddBogo({});
  TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(3)});
  EXPECT_EQ(Quantities(items), (std::vector<double>{2, 1}));
  ExpectPriced(items, 0, {40, 0, 0});
  ExpectPriced(items, 1, {0, 40, 100});
  // A kit line is not split: the offer gives nothing on it.
  TInvoiceItemDAO& kit = Lines(NewItems(), {Shoe(3).WithKitFlag(1)});
  EXPECT_EQ(Quantities(kit), (std::vector<double>{3}));
  ExpectPriced(kit, 0, {40, 0, 0});
}

TEST_F(QtyPricingTest, SixShoesGetTwoFreeOrOneWithApplyOnce) {
  // Six shoes hold two sets of buy-two-get-one, so the line splits into 4 units bought and 2
  // given.
  AddBogo({});
  TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(6)});
  EXPECT_EQ(Quantities(items), (std::vector<double>{4, 2}));
  ExpectPriced(items, 0, {40, 0, 0});
  ExpectPriced(items, 1, {0, 40, 100});

  // ApplyOnce limits the row to one set: 2 units bought and 1 given, with the remaining 3 on a
  // third line at full price.
  Sql("UPDATE BOGO SET ApplyOnce = 1");
  TInvoiceItemDAO& once = Lines(NewItems(), {Shoe(6)});
  EXPECT_EQ(Quantities(once), (std::vector<double>{2, 1, 3}));
  ExpectPriced(once, 0, {40, 0, 0});
  ExpectPriced(once, 1, {0, 40, 100});
  ExpectPriced(once, 2, {40, 0, 0});
}

TEST_F(QtyPricingTest, ALineOfTheSamePriceThatFitsSparesASplit) {
  AddBogo({});
  // The line of 2 matches exactly the two units given by two sets, so it is given whole. The lines
  // of 3 and 1 make up the four bought units, and no line splits.
  TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(3), Shoe(2), Shoe(1)});
  EXPECT_EQ(Quantities(items), (std::vector<double>{3, 2, 1}));
  ExpectPriced(items, 0, {40, 0, 0});
  ExpectPriced(items, 1, {0, 40, 100});
  ExpectPriced(items, 2, {40, 0, 0});
}

// Buy one, get one at half price, applied once, over shoes at 25, 30 and 40. Exactly one line is
// halved, and AppliesTo picks which one.
TEST_F(QtyPricingTest, TheOrderWordPicksWhichItemIsGiven) {
  struct Case {
    const char* Order;
    std::vector<double> Prices;
  } cases[] = {
      {"Highest Prices", {25, 30, 20}},  // the cheapest is bought, the dearest given
      {"LowestPrices", {12.5, 30, 40}},
      {"", {25, 15, 40}},  // item order
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Order);
    // Clears the previous case's row so that only this case's offer is active.
    Sql("DELETE FROM BOGO");
    AddBogo({.BuyQty = 1, .GetQty = 1, .Amount = 50, .ApplyOnce = true, .AppliesTo = c.Order});
    TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(1, 25), Shoe(1, 30), Shoe(1, 40)});
    // Compares doubles exactly; the halves 12.5, 15 and 20 are exactly representable.
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(Priced(items, i).Price, c.Prices[static_cast<size_t>(i)]) << i;
  }
}

// Each row fails a different check: the first has a get quantity of 0, the second a buy quantity
// of 0, and the third a start date after the fixture clock. None of them may split the shoes.
TEST_F(QtyPricingTest, MisconfiguredAndOutOfDateOffersAreSkipped) {
  AddBogo({.ID = 1, .GetQty = 0, .Name = "Free", .Priority = 1});
  AddBogo({.ID = 2, .BuyQty = 0, .Name = "None"});
  AddBogo({.ID = 3, .Name = "Old"});
  Sql("UPDATE BOGO SET StartDate = '2025-01-01' WHERE ID = 3");
  // At level 5 the engine logs why each row is skipped. As the expected lines show, a name carries
  // its priority in parentheses when the priority is non-zero.
  SetPromoLoggingLevel(5);
  TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(3)});
  const std::vector<std::string> log = EngineLog();
  EXPECT_TRUE(Logged(log, "  BOGO Free(1) is incorrectly setup. Check Buy/Get Qty."));
  EXPECT_TRUE(Logged(log, "  BOGO None is incorrectly setup. Check Buy/Get Qty."));
  EXPECT_TRUE(Logged(log, "  BOGO Old is out of date range."));
  EXPECT_EQ(Quantities(items), (std::vector<double>{3}));
}

TEST_F(QtyPricingTest, AnApprovedItemServesNoSecondOfferAndTiersApplyOnce) {
  // Each offer is buy one, get one. The first, at 50 percent, buys shoe 0 and halves shoe 1. The
  // second finds both shoes already taken and adds nothing.
  AddBogo({.ID = 1, .BuyQty = 1, .GetQty = 1, .Amount = 50, .Name = "First"});
  AddBogo({.ID = 2, .BuyQty = 1, .GetQty = 1, .Amount = 100, .Name = "Second"});
  TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(1), Shoe(1)});
  ExpectPriced(items, 0, {40, 0, 0});
  ExpectPriced(items, 1, {20, 20, 50});

  Sql("DELETE FROM BOGO");
  // Two rows named Tiers are tiers of one promotion. Only the priority-1 tier applies, once,
  // halving shoe 1. The second tier is refused even though shoes 2 and 3 could form a pair.
  AddBogo(
      {.ID = 1, .BuyQty = 1, .GetQty = 1, .Amount = 50, .ApplyOnce = true, .Name = "Tiers", .Priority = 1});
  AddBogo(
      {.ID = 2, .BuyQty = 1, .GetQty = 1, .Amount = 100, .ApplyOnce = true, .Name = "Tiers", .Priority = 2});
  SetPromoLoggingLevel(5);
  TInvoiceItemDAO& tiers = Lines(NewItems(), {Shoe(1), Shoe(1), Shoe(1), Shoe(1)});
  EXPECT_TRUE(Logged(EngineLog(), "  BOGO Tiers(2): another tier of this promotion is already applied."));
  std::vector<double> prices;
  for (int32_t i = 0; i < 4; ++i) prices.push_back(Priced(tiers, i).Price);
  EXPECT_EQ(prices, (std::vector<double>{40, 20, 40, 40}));
}

TEST_F(QtyPricingTest, AGlobalOfferDiscountsNoItemButTakesItsBuyItems) {
  // A get filter of Global Discount makes the row a global offer, which claims its bought units
  // but prices no line. A percent row that fires keeps the amount row from applying.
  AddBogo({.ID = 1, .GetFilter = "Global Discount", .GetQty = 0, .Amount = 10, .Name = "GD"});
  AddBogo({.ID = 2, .GetFilter = "Global Discount", .DiscType = "Disc $", .Name = "GD amount"});
  AddBogo({.ID = 3, .BuyQty = 1, .GetQty = 1, .Name = "Later"});
  // Level 9 adds the splitting detail, where offers and items are numbered from zero.
  SetPromoLoggingLevel(9);
  TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(3)});
  const std::vector<std::string> log = EngineLog();
  EXPECT_TRUE(Logged(log, "     splitting detail for bogo #0, item #0"));
  EXPECT_TRUE(Logged(log, "    - GD$ cannot be applied because another GD% BOGO already fired"));
  // The global offer splits off its two bought units, leaving the third shoe on its own line.
  EXPECT_EQ(Quantities(items), (std::vector<double>{2, 1}));
  // The later offer finds the two bought units taken and one unit is no offer.
  ExpectPriced(items, 0, {40, 0, 0});
  ExpectPriced(items, 1, {40, 0, 0});
  // One set of two bought: the percent offer's amount once, the refused one's not at all.
  EXPECT_EQ(LastGlobalDiscount(), (TGlobalDiscount{true, 10}));
}

TEST_F(QtyPricingTest, AGlobalOfferAppliedOnceCountsOnceWhenALaterOfferSplitsALine) {
  // The global row buys one item and applies once. Its value must stay 7 even though the sock
  // offer's split makes the offers run again over the new lines.
  AddBogo({.ID = 1,
           .GetFilter = "Global Discount",
           .BuyQty = 1,
           .GetQty = 0,
           .Amount = 7,
           .ApplyOnce = true,
           .Name = "GD"});
  AddBogo({.ID = 2, .BuyFilter = "DCSCODE = SOCK;", .GetFilter = "DCSCODE = SOCK;", .Name = "Socks"});
  TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(1), Sock(3)});
  EXPECT_EQ(Quantities(items), (std::vector<double>{1, 2, 1}));
  ExpectPriced(items, 2, {0, 5, 100});
  EXPECT_EQ(LastGlobalDiscount(), (TGlobalDiscount{true, 7}));
}

// ---- Quantity discounts ----

TEST_F(QtyPricingTest, AQuantityBreakCountsTheGroupAndDiscountsEachLine) {
  // The row covers socks in groups of 3 to 999 at 10 percent. The two sock lines total 3, so each
  // is discounted: 5 becomes 4.5, with 0.5 off and 10 percent.
  AddQtyDisc(1, "DCSCODE = SOCK;", 3, 999, 10, "%");
  SetPromoLoggingLevel(5);
  TInvoiceItemDAO& items = Lines(NewItems(), {Sock(1), Sock(2)});
  ExpectPriced(items, 0, {4.5, 0.5, 10});
  ExpectPriced(items, 1, {4.5, 0.5, 10});
  const std::vector<std::string> log = EngineLog();
  // The log prints the group quantity as an integer and the range bounds space-padded with two
  // decimals.
  EXPECT_TRUE(
      Logged(log, "       Passed Qty Discount Qty amount. GroupQty: 3 From:         3.00 To:       999.00"));
  EXPECT_TRUE(Logged(log, "    Setting Qty Disc: \"       10.00\" on Items Array"));
  EXPECT_TRUE(
      Logged(log, "       Passed Qty Discount Item filter: \"DCSCODE = SOCK;\", Checking ApplyToFilter"));

  // Two single socks total 2, below the break, so neither line is discounted.
  TInvoiceItemDAO& short2 = Lines(NewItems(), {Sock(1), Sock(1)});
  ExpectPriced(short2, 0, {5, 0, 0});
  ExpectPriced(short2, 1, {5, 0, 0});
}

TEST_F(QtyPricingTest, DiscountTypesAndTiersOfQuantityRows) {
  // Each row's ApplyTo selects one sock by AUX1. A takes 1 dollar off, giving 4. B is a second
  // tier of Socks and is refused, leaving 5. C, with P$, sets the price to 4. D, with an
  // unrecognised type, leaves 5.
  AddQtyDisc(1, "DCSCODE = SOCK;", 1, 999, 1, "$", "AUX1 = A;", false, "Socks", 1);
  AddQtyDisc(2, "DCSCODE = SOCK;", 1, 999, 2, "$", "AUX1 = B;", false, "Socks", 2);
  AddQtyDisc(3, "DCSCODE = SOCK;", 1, 999, 4, "P$", "AUX1 = C;");
  AddQtyDisc(4, "DCSCODE = SOCK;", 1, 999, 4, "x", "AUX1 = D;");
  SetPromoLoggingLevel(5);
  TInvoiceItemDAO& items = Lines(NewItems(), {Sock(1).WithAux1("A"), Sock(1).WithAux1("B"),
                                              Sock(1).WithAux1("C"), Sock(1).WithAux1("D")});
  EXPECT_EQ(Priced(items, 0).Price, 4);
  EXPECT_EQ(Priced(items, 1).Price, 5);
  EXPECT_EQ(Priced(items, 2).Price, 4);
  EXPECT_EQ(Priced(items, 3).Price, 5);
  EXPECT_TRUE(Logged(EngineLog(), "  Qty Socks(2): another tier of this promotion is already applied."));
}

TEST_F(QtyPricingTest, CombiningWithPromotionsKeepsTheirDiscount) {
  // Installs a new pool over settings with PromosPricing 4 before the rows are added. The
  // promotion takes 10 percent off each sock at 50.
  Configure("[DiscountPriority]\nPromosPricing=4\n");
  AddPromo(1, "DCSCODE = SOCK;", 10, "%");
  AddQtyDisc(1, "DCSCODE = SOCK;AUX1 = KEEP;", 1, 999, 20, "%", "", true);
  AddQtyDisc(2, "DCSCODE = SOCK;AUX1 = DROP;", 1, 999, 20, "%", "", false);
  TInvoiceItemDAO& items = Lines(NewItems(), {Sock(1, 50).WithAux1("KEEP"), Sock(1, 50).WithAux1("DROP")});
  // 10 % of 50, then 20 % of the 45 left.
  ExpectPriced(items, 0, {36, 14, 28});
  // Without ComWPromos the row's 20 percent is taken from 50 alone and replaces the promotion's:
  // 40, with 10 off and 20 percent.
  ExpectPriced(items, 1, {40, 10, 20});
}

TEST_F(QtyPricingTest, ApplyToFilterNarrowsTheDiscountNotTheCount) {
  AddQtyDisc(1, "DCSCODE = SOCK;", 3, 999, 10, "%", "AUX1 = RED;");
  // Both lines count toward the group of 3, but only the RED line matches ApplyTo and is
  // discounted; BLUE keeps 5.
  TInvoiceItemDAO& items = Lines(NewItems(), {Sock(1).WithAux1("RED"), Sock(2).WithAux1("BLUE")});
  ExpectPriced(items, 0, {4.5, 0.5, 10});
  ExpectPriced(items, 1, {5, 0, 0});
}

TEST_F(QtyPricingTest, AGlobalQuantityRowDiscountsNoItem) {
  // Global quantity rows: Big basket 10 percent and Second basket 2.5 percent are accepted. Small
  // basket is out of range for 3 socks, the dollar row is refused after a percent one, and Big
  // basket's second tier is refused.
  AddQtyDisc(1, "DCSCODE = SOCK;", 3, 999, 10, "%", "Global Discount", false, "Big basket");
  AddQtyDisc(2, "DCSCODE = SOCK;", 1, 2, 10, "%", "Global Discount", false, "Small basket");
  AddQtyDisc(3, "DCSCODE = SOCK;", 1, 999, 4, "$", "Global Discount", false, "Amount basket");
  AddQtyDisc(4, "DCSCODE = SOCK;", 1, 999, 5, "%", "Global Discount", false, "Big basket", 2);
  AddQtyDisc(5, "DCSCODE = SOCK;", 3, 999, 2.5, "%", "Global Discount", false, "Second basket");
  SetPromoLoggingLevel(5);
  // Three socks meet the accepted rows, yet the line keeps its price, since a global row changes
  // no line. The exists flag stays false while the value sums.
  TInvoiceItemDAO& items = Lines(NewItems(), {Sock(3)});
  ExpectPriced(items, 0, {5, 0, 0});
  const std::vector<std::string> log = EngineLog();
  EXPECT_TRUE(
      Logged(log, "       Passed Qty Discount Item filter: \"DCSCODE = SOCK;\", Checking ApplyToFilter"));
  EXPECT_TRUE(Logged(log, "  Qty promo \"Small basket\": Qty is out of Qty range."));
  EXPECT_TRUE(Logged(log, "    - GD$ cannot be applied because another GD% Qty promo already fired"));
  EXPECT_TRUE(
      Logged(log, "  Qty promo \"Big basket(2)\": another tier of this promotion is already applied."));
  // The accepted rows of the percent kind add up; the refused and skipped ones add nothing.
  EXPECT_EQ(LastGlobalDiscount(), (TGlobalDiscount{false, 12.5}));
  // A global row discounts no line, and so no line takes the ApplyTo path.
  for (const std::string& line : log)
    EXPECT_EQ(line.find("Passed Qty Discount ApplyTo filter"), std::string::npos);
}

// ---- Faults of earlier designs ----

TEST_F(QtyPricingTest, AQuantityBelowTheBreakGivesTheOriginalPriceAgain) {
  AddQtyDisc(1, "DCSCODE = SOCK;", 3, 999, 10, "%");
  TInvoiceItemDAO& items = Lines(NewItems(), {Sock(1), Sock(2)});
  // At first the break discounts both sock lines, as their total is 3.
  ExpectPriced(items, 1, {4.5, 0.5, 10});
  // Posting the new quantity, with the pool still installed, reprices the invoice. The group falls
  // to 2, so both lines return to 5 with no discount.
  ChangeQty(items, 1, 1);
  ExpectPriced(items, 0, {5, 0, 0});
  ExpectPriced(items, 1, {5, 0, 0});
}

TEST_F(QtyPricingTest, RemovingTheBuyItemTakesTheGiftAway) {
  // The shoe is bought and the sock given. Setting the shoe's quantity to zero leaves no buy item,
  // so the sock returns to 5.
  AddBogo({.BuyFilter = "DCSCODE = SHOE;", .GetFilter = "DCSCODE = SOCK;", .BuyQty = 1, .GetQty = 1});
  TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(1), Sock(1)});
  ExpectPriced(items, 1, {0, 5, 100});
  ChangeQty(items, 0, 0);
  ExpectPriced(items, 1, {5, 0, 0});
}

TEST_F(QtyPricingTest, AnOfferAppliedOnceGivesItOnceWhateverTheRestarts) {
  // Once is buy one, get one at half price, applied once. Socks is the default buy two, get one
  // free, on socks.
  AddBogo({.ID = 1, .BuyQty = 1, .GetQty = 1, .Amount = 50, .ApplyOnce = true, .Name = "Once"});
  AddBogo({.ID = 2, .BuyFilter = "DCSCODE = SOCK;", .GetFilter = "DCSCODE = SOCK;", .Name = "Socks"});
  // The sock offer splits its line, and every kind runs again on the new lines.
  TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(1), Shoe(1), Shoe(1), Shoe(1), Sock(3)});
  // Only the sock line splits, 3 into 2 and 1. Shoes 0 and 1 form the single half-price pair, and
  // shoes 2 and 3 stay at 40.
  EXPECT_EQ(Quantities(items), (std::vector<double>{1, 1, 1, 1, 2, 1}));
  std::vector<double> prices;
  for (int32_t i = 0; i < items.ItemCount(); ++i) prices.push_back(Priced(items, i).Price);
  EXPECT_EQ(prices, (std::vector<double>{40, 20, 40, 40, 5, 0}));

  // One line of shoes: split for the unit bought, then for the unit given,
  // then the socks split theirs; still one shoe at half price.
  TInvoiceItemDAO& hundred = Lines(NewItems(), {Shoe(100), Sock(3)});
  // By price: a bought shoe at 40, two bought socks at 5, the half-price shoe at 20, the 98
  // remaining shoes at 40, and the free sock.
  EXPECT_EQ(Quantities(hundred), (std::vector<double>{1, 2, 1, 98, 1}));
  prices.clear();
  for (int32_t i = 0; i < hundred.ItemCount(); ++i) prices.push_back(Priced(hundred, i).Price);
  EXPECT_EQ(prices, (std::vector<double>{40, 5, 20, 40, 0}));
}

TEST_F(QtyPricingTest, EachLaterDiscountTakesWhatTheEarlierOnesLeft) {
  struct Case {
    const char* Name;
    std::function<void()> Rules;
    // Disc Amt and Disc Perc are measured from the original price of 40. For example, 30 then
    // halved is 15, which is 25 off, or 62.5 percent; 20 less 10 percent is 18, which is 22 off,
    // or 55 percent.
    TPriced Given;  // the unit the offer gives
  } cases[] = {
      // The fixed price leaves 30, the free unit takes those 30: never -10.
      {"fixed price, then free", [&] { AddPricing(1, "DCSCODE = SHOE;", 30); }, {0, 40, 100}},
      {"fixed price, then half off",
       [&] {
         AddPricing(1, "DCSCODE = SHOE;", 30);
         Sql("UPDATE BOGO SET Amount = 50");
       },
       {15, 25, 62.5}},
      {"fixed price, then more money off than is left",
       [&] {
         AddPricing(1, "DCSCODE = SHOE;", 30);
         Sql("UPDATE BOGO SET DiscType = 'Disc $', Amount = 35");
       },
       {0, 40, 100}},
      {"half off, then a promotion's percent",
       [&] {
         Sql("UPDATE BOGO SET Amount = 50");
         AddPromo(1, "DCSCODE = SHOE;", 10, "%");
       },
       {18, 22, 55}},
      {"half off, then more money off than is left",
       [&] {
         Sql("UPDATE BOGO SET Amount = 50");
         AddPromo(1, "DCSCODE = SHOE;", 25, "$");
       },
       {0, 40, 100}},
      // The promotion replaces the raised fixed price under the free unit.
      {"a raised price, free, then a promotion",
       [&] {
         AddPricing(1, "DCSCODE = SHOE;", 50);
         AddPromo(1, "DCSCODE = SHOE;", 10, "%");
       },
       {0, 40, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Empties all three rule tables, so each case starts from the default BOGO row plus its own
    // rules.
    Sql("DELETE FROM Pricing; DELETE FROM Promos; DELETE FROM BOGO");
    AddBogo({});
    // The rules run after the row is added, so their UPDATE BOGO statements alter that row.
    c.Rules();
    TInvoiceItemDAO& items = Lines(NewItems(), {Shoe(3)});
    ASSERT_EQ(Quantities(items), (std::vector<double>{2, 1}));
    ExpectPriced(items, 1, c.Given);
  }
}

// Runs with a number locale that uses a comma decimal mark; the log lines must still print a
// point.
TEST_F(QtyPricingTest, TheQuantityLogWritesItsNumbersInTheCLocale) {
  AddQtyDisc(1, "DCSCODE = SOCK;", 3, 999, 10, "%");
  testsupport::TempFolder folder("tarvex-locale");
  const testsupport::CommaLocale comma = testsupport::FindCommaLocale(folder.Path());
  // Skips the test when the host offers no such locale, with the helper's reason.
  if (!comma.Found()) GTEST_SKIP() << comma.Missing;
  testsupport::NumericLocaleScope scope(comma);
  ASSERT_TRUE(scope.Active());
  SetPromoLoggingLevel(5);
  TInvoiceItemDAO& items = Lines(NewItems(), {Sock(1), Sock(2)});
  ExpectPriced(items, 0, {4.5, 0.5, 10});
  const std::vector<std::string> log = EngineLog();
  EXPECT_TRUE(
      Logged(log, "       Passed Qty Discount Qty amount. GroupQty: 3 From:         3.00 To:       999.00"));
  EXPECT_TRUE(Logged(log, "    Setting Qty Disc: \"       10.00\" on Items Array"));
}

TEST_F(QtyPricingTest, EveryQuantityRowKeepsItsOwnTotal) {
  // The 299 rows ask for 1,000 to 9,999 units and never fire. They are inserted in one
  // transaction.
  std::string rows = "BEGIN;";
  for (int32_t id = 1; id < 300; ++id)
    rows +=
        "INSERT INTO QtyDisc (ID, ItemFilter, ApplyToFilter, FromQty, ToQty, Discount, DiscType, ComWPromos, "
        "StartDate) VALUES (" +
        std::to_string(id) + ", 'DCSCODE = SOCK;', '', 1000, 9999, 50, '%', 0, '2024-01-01');";
  Sql(rows + "COMMIT;");
  // Row 300, added after them, must still see its own group of 3 and discount both lines.
  AddQtyDisc(300, "DCSCODE = SOCK;", 3, 999, 10, "%");
  TInvoiceItemDAO& items = Lines(NewItems(), {Sock(1), Sock(2)});
  ExpectPriced(items, 0, {4.5, 0.5, 10});
  ExpectPriced(items, 1, {4.5, 0.5, 10});
}

}  // namespace
}  // namespace tarvex::promotions::testing

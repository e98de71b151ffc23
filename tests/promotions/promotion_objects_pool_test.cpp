/*
 * Checks the promotions engine pool in two ways: by hand, that a released engine is handed out
 * again before a new one is made, and under load, that eight threads each repricing its own
 * invoice through the fixture's shared pool all get correct prices. In the second test the
 * invoices take engines from the pool on their own whenever a line changes, so the test only
 * bounds how many engines the pool made.
 */
#include "promotions/promotion_objects_pool.h"

#include "support/engine_fixture.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>

namespace tarvex::promotions::testing {
namespace {

TEST(TPromotionObjectsPool, HandsOutAFreeObjectAndGrowsOnlyWhenAllAreBusy) {
  TPromotionsConfiguration configuration;
  TPromotionObjectsPool pool("promo/", &configuration);
  EXPECT_TRUE(pool.PromotionsConfigured());
  // A configuration that has not been through Init still has Enabled false, so the pool reports
  // promotions as configured but not enabled.
  EXPECT_FALSE(pool.PromotionsEnabled()) << "a configuration not yet read";
  TPromotions* first = pool.Allocate();
  TPromotions* second = pool.Allocate();
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->InUse());
  pool.Deallocate(first);
  EXPECT_FALSE(first->InUse());
  // The released engine comes back instead of a third being made, and deallocating null changes
  // nothing, so the count stays at two.
  EXPECT_EQ(pool.Allocate(), first);
  pool.Deallocate(nullptr);
  EXPECT_EQ(pool.Count(), 2u);
  EXPECT_EQ(pool.DbDir(), "promo/");
}

class PoolTest : public EngineFixture {};

TEST_F(PoolTest, EightThreadsPriceTheirOwnInvoicesAtOnce) {
  AddBogo({});
  AddQtyDisc(1, "DCSCODE = SOCK;", 3, 999, 10, "%");
  AddPromo(1, "ALU = HAT;", 20, "%");
  constexpr int kThreads = 8;
  constexpr int kRuns = 6;
  // Each thread gets its own wrapper and invoice lines, so the only thing the threads share is the
  // pool.
  struct TSeat {
    std::unique_ptr<dataaccess::TRdaDBWrapper> Wrapper;
    TInvoiceItemDAO* Items = nullptr;
  };
  std::vector<TSeat> seats(kThreads);
  for (TSeat& seat : seats) {
    seat.Wrapper = FStore.NewWrapper();
    auto* invoice = dynamic_cast<TInvoiceDAO*>(seat.Wrapper->V8TableIDToDAO(5));
    ASSERT_NE(invoice, nullptr);
    ASSERT_TRUE(invoice->Open());
    ASSERT_TRUE(invoice->Insert());
    seat.Items = invoice->Items();
    ASSERT_TRUE(seat.Items->Open());
    // The three shoes, the hat and the two single socks are priced as they are added, before any
    // thread starts.
    Lines(*seat.Items, {TLine("S", 40).WithQty(3).WithDCS("SHOE"), TLine("HAT", 10),
                        TLine("K", 5).WithDCS("SOCK"), TLine("K", 5).WithDCS("SOCK")});
  }
  // Level 9 makes every run write its full log, so the threads also contend on logging while they
  // price.
  SetPromoLoggingLevel(9);

  // The latch holds every thread until all eight are ready, so their runs overlap instead of
  // running one after another.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      TInvoiceItemDAO& items = *seats[static_cast<size_t>(t)].Items;
      start.arrive_and_wait();
      for (int run = 0; run < kRuns; ++run) {
        // socks cycles through 1, 2 and 3 by thread and run; for example, thread 1 in run 0 sets
        // the first sock line to 2.
        const double socks = 1 + (t + run) % 3;
        ChangeQty(items, 2, socks);
        // The shoes were split when the invoice was priced: two bought, one given.
        EXPECT_EQ(Quantities(items), (std::vector<double>{2, 1, socks, 1, 1})) << "thread " << t;
        // The quantity discount starts at 3 socks in total, counting the changed line and the
        // other sock line of 1. With socks 2 the total is 3 and 10 % off 5 gives 4.5; with socks 1
        // the total is 2 and the price stays 5.
        const double sockPrice = socks + 1 >= 3 ? 4.5 : 5;
        // The hat is 10 with 20 % off, so 8; position 4 is the shoe given free, so 0.
        EXPECT_EQ(Priced(items, 1).Price, 8) << "thread " << t;
        EXPECT_EQ(Priced(items, 2).Price, sockPrice) << "thread " << t;
        EXPECT_EQ(Priced(items, 3).Price, sockPrice) << "thread " << t;
        EXPECT_EQ(Priced(items, 4).Price, 0) << "thread " << t;
      }
    });
  for (std::thread& thread : threads) thread.join();
  // Engines go back to the pool after each run, so it holds at least one and no more than the
  // number of threads.
  EXPECT_GE(FPool->Count(), 1u);
  EXPECT_LE(FPool->Count(), static_cast<size_t>(kThreads));
  seats.clear();
}

}  // namespace
}  // namespace tarvex::promotions::testing

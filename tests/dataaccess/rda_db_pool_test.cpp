/*
 * Tests the connection pool. They cover handing out wrappers and reusing them, clearing a
 * wrapper's data-access objects when it is given back, and ignoring returns the pool does not
 * hold. They also cover passing on log-in failures, and keeping each wrapper with one lease at a
 * time when several threads use the pool. Each test gets a freshly seeded store and a pool that
 * logs in as the seed's default user on its first need.
 */
#include "dataaccess/rda_db_pool.h"

#include "dataaccess/customer_dao.h"
#include "dataaccess/tarvex_v8_data_access_object.h"
#include "rda_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tarvex::dataaccess {
namespace {

using common::Variant;
using testing::TSeededStore;

class RdaDBPoolTest : public ::testing::Test {
 protected:
  TSeededStore FStore;
  // Declared after FStore, so the store is seeded before the pool is built from its folder, and
  // the pool is destroyed before that folder is removed.
  TRdaDBPool FPool{FStore.Folder(), rda2::kDefaultDbUser, rda2::kDefaultDbPassword};
};

TEST_F(RdaDBPoolTest, HandsOutClearsAndReusesWrappers) {
  TRdaDBWrapper* first = FPool.Allocate(1);
  TRdaDBWrapper* second = FPool.Allocate(1);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second) << "every wrapper was in use, so a new one was made";
  EXPECT_EQ(FPool.InUseCount(), 2);
  EXPECT_NE(first->RdaDB(), nullptr) << "handed out logged in";

  auto* customers = dynamic_cast<TCustomerDAO*>(first->V8TableIDToDAO(2));
  ASSERT_NE(customers, nullptr);
  customers->AddColumn("Last Name");
  customers->AddFilter(std::make_unique<TFilter>("Mark1", foEqual, Variant("VIP")));
  customers->AddSort(std::make_unique<TSort>("Last Name", TSortDirection::sdAscending));

  // Modified is cleared first, so the check after Deallocate shows that giving the wrapper back
  // set it.
  FPool.SetModified(false);
  FPool.Deallocate(first);
  EXPECT_TRUE(FPool.Modified());
  EXPECT_EQ(FPool.InUseCount(), 1);

  // The freed wrapper comes back even though the workstation number is 7, not the 1 it was
  // allocated with.
  EXPECT_EQ(FPool.Allocate(7), first) << "the free wrapper is handed out again, whatever the workstation";
  EXPECT_EQ(first->V8TableIDToDAO(2), customers) << "the objects stay for the next request";
  EXPECT_TRUE(customers->Columns().empty());
  EXPECT_TRUE(customers->Filters().empty());
  EXPECT_TRUE(customers->Sorts().empty());
  // Still two wrappers in all: the reuse made none.
  EXPECT_EQ(FPool.Count(), 2);
}

TEST_F(RdaDBPoolTest, GivingBackWhatThePoolDoesNotHoldChangesNothing) {
  TRdaDBWrapper* wrapper = FPool.Allocate(1);
  auto stranger = FStore.NewWrapper();
  FPool.Deallocate(stranger.get());
  // A null entry is accepted and ignored too.
  FPool.Deallocate(static_cast<TRdaDBPoolEntry*>(nullptr));
  EXPECT_EQ(FPool.InUseCount(), 1);
  FPool.Deallocate(wrapper);
  // A second return of the same wrapper leaves the count at zero.
  FPool.Deallocate(wrapper);
  EXPECT_EQ(FPool.InUseCount(), 0);
}

TEST_F(RdaDBPoolTest, AFailedLogInIsPassedOnAndAddsNoEntry) {
  TRdaDBPool pool(FStore.Folder(), rda2::kDefaultDbUser, "wrong");
  // The log-in fails on the first Allocate, not when the pool is built, and nothing is added to
  // the pool.
  EXPECT_THROW(pool.Allocate(1), EV8DAOException);
  EXPECT_EQ(pool.Count(), 0);
  TRdaDBPool noPassword(FStore.Folder(), rda2::kDefaultDbUser, "");
  // An empty password fails with the narrower class EV8DAOInvalidPassword.
  EXPECT_THROW(noPassword.Allocate(1), EV8DAOInvalidPassword);
}

TEST_F(RdaDBPoolTest, AddRdaDBAppendsAnEntryInUse) {
  TRdaDBPoolEntry* entry = FPool.AddRdaDB(FStore.NewWrapper());
  EXPECT_TRUE(entry->InUse());
  EXPECT_EQ(FPool.InUseCount(), 1);
  FPool.Deallocate(entry);
  // After AddRdaDB and a return, the added wrapper is the one Allocate hands out.
  EXPECT_EQ(FPool.Allocate(1), entry->RdaDB());
}

TEST_F(RdaDBPoolTest, AWrapperBelongsToOneRequestAtATime) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 15;
  std::mutex holdersLock;
  std::set<TRdaDBWrapper*> held;
  std::atomic<int> sharedHandOuts{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        // The lease allocates for workstation 1 and gives the wrapper back when it leaves scope at
        // the end of each round.
        TRdaDBPoolLease lease(FPool, 1);
        {
          std::lock_guard lock(holdersLock);
          // The insert fails only if another thread holds the same wrapper at the same moment.
          if (!held.insert(&lease.RdaDB()).second) ++sharedHandOuts;
        }
        auto* customers = dynamic_cast<TCustomerDAO*>(lease.RdaDB().V8TableIDToDAO(2));
        // A filter left over at the start of a round would mean the previous holder's request
        // state was not cleared when the wrapper came back.
        if (!customers || !customers->Filters().empty()) ++failures;
        if (customers) {
          // The test counts on customer 1007 being in the seed, so that Open and First succeed.
          customers->AddFilter(std::make_unique<TFilter>("Cust Id", foEqual, Variant(1007)));
          if (!customers->Open() || !customers->First()) ++failures;
        }
        std::lock_guard lock(holdersLock);
        held.erase(&lease.RdaDB());
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sharedHandOuts.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(FPool.InUseCount(), 0);
  // At most one wrapper per thread, since a new wrapper is made only when every existing one is in
  // use.
  EXPECT_LE(FPool.Count(), kThreads);
}

}  // namespace
}  // namespace tarvex::dataaccess

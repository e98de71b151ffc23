// The counters of the store's writes: a write that waits for another
// connection's counts as a busy wait, one that ends with nothing written as a
// failed write.
#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace tarvex::rda2 {
namespace {

using testing::LoginTo;
using testing::TempFolder;
using testing::TestSeed;

// Table and field ids of the customers table, used to insert one record.
constexpr int32_t kCustomers = 2;
constexpr int32_t kLastName = 213;

class StoreCountersTest : public ::testing::Test {
 protected:
  // Each test seeds its own folder, because both tests write to the store.
  void SetUp() override { SeedDemoData(folder_.Path(), TestSeed()); }

  TempFolder folder_;
};

TEST_F(StoreCountersTest, AWriteThatWaitsInVainIsABusyWaitAndAFailedWrite) {
  // Passes no fault injector and a 50 ms wait, so a write blocked by the held write gives up
  // quickly.
  auto db = LoginTo(folder_.Path(), {nullptr, std::chrono::milliseconds(50)});
  auto table = db->OpenTable(kCustomers);
  // The counters are process-wide, so only the change from these baselines is checked.
  const uint64_t waits = StoreCounters().busyWaits;
  const uint64_t failed = StoreCounters().failedWrites;
  // Another connection holds the store's write until release() is called, so this Post has to wait
  // and then fail.
  auto release = testing::HoldTheStoreWrite(folder_.Path());
  table->Insert();
  table->Document()->WriteField(kLastName, Variant("Patient"));
  EXPECT_THROW(table->Post(), EOleException);
  EXPECT_EQ(StoreCounters().busyWaits, waits + 1);
  EXPECT_EQ(StoreCounters().failedWrites, failed + 1);
  // The insert is still pending after the failed Post, so once the write is released the same
  // record posts.
  release();
  table->Post();
  EXPECT_EQ(StoreCounters().failedWrites, failed + 1) << "a write that succeeds fails nothing";
}

TEST_F(StoreCountersTest, AWriteRolledBackHalfWayIsAFailedWrite) {
  auto faults = std::make_shared<RdaFaultInjector>();
  auto db = LoginTo(folder_.Path(), {faults});
  auto table = db->OpenTable(kCustomers);
  const uint64_t waits = StoreCounters().busyWaits;
  const uint64_t failed = StoreCounters().failedWrites;
  table->Insert();
  table->Document()->WriteField(kLastName, Variant("Halfway"));
  // With FailPostAfter(0) the post fails before any of its steps runs. It is rolled back and
  // counted as failed, with no busy wait.
  faults->FailPostAfter(0);
  EXPECT_ANY_THROW(table->Post());
  EXPECT_EQ(StoreCounters().failedWrites, failed + 1);
  EXPECT_EQ(StoreCounters().busyWaits, waits) << "nobody else was writing";
}

}  // namespace
}  // namespace tarvex::rda2

// Writes of several connections that arrive together: one transaction commits them, each in
// a savepoint of its own, and a write that fails is refused alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dataaccess/rda2/sqlite_store.h"
#include "support/store_fixture.h"

namespace tarvex::rda2 {
namespace {

using testing::CountRows;
using testing::LoginTo;
using testing::TempFolder;
using testing::TestSeed;

constexpr int32_t kCustomers = 2;
constexpr int32_t kInvoices = 5;
constexpr int32_t kLastName = 213;

int64_t CustomersNamed(const std::filesystem::path& AFolder, const std::string& ALastName) {
  return CountRows(AFolder, "SELECT COUNT(*) FROM t2 WHERE f213='" + ALastName + "'");
}

class CommitGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { SeedDemoData(folder_.Path(), TestSeed()); }

  // Polls for a condition, for at most a minute.
  template <class Condition>
  static bool Await(Condition ACondition) {
    for (int i = 0; i < 6000; ++i) {
      if (ACondition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempFolder folder_;
};

TEST_F(CommitGroupTest, WritesThatArriveTogetherCommitOnceAndAFailingOneIsRefusedAlone) {
  constexpr int kWriters = 6;
  // Cases: a write whose statements fail part-way (after one of them ran), and one that a
  // conflict refuses before it writes (a customer SID another record holds).
  constexpr int kFailsPartWay = 2;
  constexpr int kConflicts = 4;
  const int64_t takenSID = testing::IntColumn(folder_.Path(), "SELECT f245 FROM t2 LIMIT 1").at(0);
  const std::shared_ptr<store::SharedStoreFile> file = store::SharedFile(folder_.Path() / kRdaDatabaseFileName);
  // With the write turn held elsewhere, the writers queue up behind the first.
  auto release = testing::HoldTheStoreWrite(folder_.Path());
  const uint64_t commits = StoreCounters().groupCommits;
  const uint64_t writes = StoreCounters().groupWrites;
  std::vector<int> outcome(kWriters, -1);  // 1 posted, 0 refused
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      auto faults = std::make_shared<RdaFaultInjector>();
      auto db = LoginTo(folder_.Path(), {faults, std::chrono::milliseconds(60'000)});
      auto table = db->OpenTable(i == kFailsPartWay ? kInvoices : kCustomers);
      auto doc = table->Document();
      table->Insert();
      if (i == kFailsPartWay) {
        // The header, the clearing of its lines and one line run; then it fails.
        doc->WriteField(371, Variant("Writer " + std::to_string(i)));
        auto items = doc->NestedTable(101);
        items->SetRecordCount(2);
        items->GoToRecord(0);
        items->WriteField(1, Variant(1));
        faults->FailPostAfter(3);
      } else {
        doc->WriteField(kLastName, Variant("Writer " + std::to_string(i)));
      }
      if (i == kConflicts) doc->WriteField(245, Variant(takenSID));
      try {
        table->Post();
        outcome[i] = 1;
      } catch (const EOleException&) {
        outcome[i] = 0;
      }
    });
  ASSERT_TRUE(Await([&] { return file->group.Waiting() == kWriters - 1; }));
  release();
  for (auto& writer : writers) writer.join();

  EXPECT_EQ(StoreCounters().groupCommits, commits + 1) << "one commit for all the writes that came together";
  EXPECT_EQ(StoreCounters().groupWrites, writes + kWriters - 2);
  for (int i = 0; i < kWriters; ++i) {
    const bool refused = i == kFailsPartWay || i == kConflicts;
    EXPECT_EQ(outcome[i], refused ? 0 : 1) << "writer " << i;
    if (i != kFailsPartWay) {
      EXPECT_EQ(CustomersNamed(folder_.Path(), "Writer " + std::to_string(i)), refused ? 0 : 1) << "writer " << i;
    }
  }
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM t5"), 6) << "nothing of the invoice";
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM n101"), 12) << "nor of its lines";
  EXPECT_EQ(CustomersNamed(folder_.Path(), "Holder"), 1);
}

TEST_F(CommitGroupTest, EachAcknowledgedWriteOfManyConcurrentOnesIsStored) {
  constexpr int kWriters = 8;
  constexpr int kPosts = 25;
  std::atomic<int> posted{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      auto faults = std::make_shared<RdaFaultInjector>();
      auto db = LoginTo(folder_.Path(), {faults, std::chrono::milliseconds(60'000)});
      auto table = db->OpenTable(kCustomers);
      for (int k = 0; k < kPosts; ++k) {
        table->Insert();
        const std::string name = "Many " + std::to_string(i) + "-" + std::to_string(k);
        table->Document()->WriteField(kLastName, Variant(name));
        // Every third post of the first writer fails part-way.
        if (i == 0 && k % 3 == 0) faults->FailPostAfter(0);
        try {
          table->Post();
          ++posted;
          EXPECT_EQ(CustomersNamed(folder_.Path(), name), 1) << name << " was acknowledged";
        } catch (const EOleException&) {
          EXPECT_TRUE(i == 0 && k % 3 == 0) << name;
          EXPECT_EQ(CustomersNamed(folder_.Path(), name), 0) << name << " was refused";
          table->Document()->SetEditState(0);  // not posted again by the next insert
        }
      }
    });
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(posted, kWriters * kPosts - 9);
  EXPECT_EQ(CountRows(folder_.Path(), "SELECT COUNT(*) FROM t2 WHERE f213 LIKE 'Many %'"), posted.load());
}

}  // namespace
}  // namespace tarvex::rda2

// Writes of several connections: posts made at once all succeed with distinct numbers, a
// write that cannot have the store within the busy time-out fails with nothing written, and
// no two records share a record id.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <latch>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "support/store_fixture.h"

namespace tarvex::rda2 {
namespace {

using testing::CountRows;
using testing::LoginTo;
using testing::RawStore;
using testing::TempFolder;
using testing::TestSeed;

// Table numbers as OpenTable takes them; the SQL checks below build the table name from the same
// number, so kCustomers is read back as t2 and kInvoices as t5.
constexpr int32_t kCustomers = 2, kInventory = 4, kInvoices = 5, kSalesOrders = 7;
constexpr int32_t kLastName = 213;

// Each test gets its own folder, seeded afresh before it runs. Count returns the single value of a
// query such as COUNT or MAX on the store in that folder.
class WriteTest : public ::testing::Test {
 protected:
  // The expectations below rest on this seed: 24 customers with the highest Cust Sid 10000024, and
  // 6 invoices, three in each of February and March 2024.
  void SetUp() override { SeedDemoData(folder_.Path(), TestSeed()); }
  int64_t Count(const std::string& sql) { return CountRows(folder_.Path(), sql); }
  TempFolder folder_;
};

// Four threads, each with its own connection, post ten customers and ten invoices each. Every post
// must succeed, and the store must hand out distinct numbers with no gaps.
TEST_F(WriteTest, PostsOfManyConnectionsAtOnceAllSucceedWithDistinctNumbers) {
  constexpr int kWriters = 4, kPosts = 10;
  std::latch start(kWriters);
  std::mutex mutex;
  std::vector<std::string> errors;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      try {
        auto db = LoginTo(folder_.Path());
        auto customers = db->OpenTable(kCustomers);
        auto invoices = db->OpenTable(kInvoices);
        // Every thread logs in and opens its tables before any of them posts, so the posts of the
        // four connections overlap instead of running one after another.
        start.arrive_and_wait();
        for (int i = 0; i < kPosts; ++i) {
          customers->Insert();
          customers->Document()->WriteField(kLastName, Variant("Writer " + std::to_string(w)));
          customers->Post();
          invoices->Insert();
          invoices->Document()->WriteField(371, Variant("Counter sale"));
          invoices->Post();
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        errors.push_back(e.what());
      }
    });
  for (auto& writer : writers) writer.join();
  EXPECT_THAT(errors, ::testing::IsEmpty());
  const int64_t added = kWriters * kPosts;
  EXPECT_EQ(Count("SELECT COUNT(*) FROM t2"), 24 + added);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT f245) FROM t2"), 24 + added);
  // With 40 posts the numbers run from 10000025 to 10000064. A skipped or repeated number would
  // move MAX or the DISTINCT count away from 10000064 and 64.
  EXPECT_EQ(Count("SELECT MAX(f245) FROM t2"), 10000024 + added) << "highest + 1, none skipped";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM t5"), 6 + added);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT f595) FROM t5"), 6 + added);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT f560) FROM t5"), 6 + added) << "invoice numbers";
}

// Each holder takes the store's write lock, a post is tried under a 50 ms wait, and then the lock
// is released. The failed post must leave no row behind and keep the document modified, so that
// the same post succeeds once the lock is free.
TEST_F(WriteTest, AWriteThatCannotHaveTheStoreInTimeFailsWithNothingWritten) {
  // Each holder keeps the store's write lock until the function it returns is called.
  struct Holder {
    const char* who;
    std::function<std::function<void()>(const std::filesystem::path&)> hold;
  };
  const Holder holders[] = {
      {"another connection of this process", testing::HoldTheStoreWrite},
      {"another program",
       [](const std::filesystem::path& folder) -> std::function<void()> {
         // Shared ownership lets the returned std::function, which must be copyable, keep the raw
         // connection open until ROLLBACK.
         auto raw = std::make_shared<RawStore>(folder);
         // BEGIN IMMEDIATE takes the write lock at once, so the lock is held even though no row is
         // written.
         raw->Exec("BEGIN IMMEDIATE");
         return [raw] { raw->Exec("ROLLBACK"); };
       }},
  };
  // A short busy wait makes the blocked post fail quickly instead of waiting on the holder.
  auto db = LoginTo(folder_.Path(), {nullptr, std::chrono::milliseconds(50)});
  auto table = db->OpenTable(kCustomers);
  int64_t posted = 0;
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.who);
    auto release = holder.hold(folder_.Path());
    table->Insert();
    table->Document()->WriteField(kLastName, Variant("Patient"));
    try {
      table->Post();
      ADD_FAILURE() << "the post did not wait for the lock";
    } catch (const EOleException& e) {
      EXPECT_TRUE(e.IsTransient());
      EXPECT_THAT(e.what(), ::testing::HasSubstr("busy"));
      EXPECT_THAT(e.what(), ::testing::HasSubstr("nothing was written"));
    }
    // posted counts only the retries that succeeded. A failed post must not raise it.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM t2 WHERE f213='Patient'"), posted);
    // The retry at the next Post relies on this: no field is written again before it.
    EXPECT_TRUE(table->Document()->Modified()) << "kept for a retry";
    release();
    table->Post();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM t2 WHERE f213='Patient'"), ++posted);
  }
  // The raw holder only begins and rolls back a transaction. The test expects exactly one 'Holder'
  // customer across both holders.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM t2 WHERE f213='Holder'"), 1);
}

// Each case either seeks a customer by SID and writes an id onto it, or inserts a new record with
// that id. A refusal must carry the exact message and not be transient. An accepted id must be
// stored once, and only accepted new records add a row.
TEST_F(WriteTest, ARecordIdTakenByAnotherRecordIsRefused) {
  struct Case {
    const char* what;
    int32_t table;
    int32_t sidField;
    std::optional<int64_t> change;  // the record changed; a new record without one
    int64_t sid;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"a new customer", kCustomers, 245, std::nullopt, 10000003,
       "table 2 already has a record with Cust Sid 10000003"},
      {"a customer given another's", kCustomers, 245, 10000005, 10000003,
       "table 2 already has a record with Cust Sid 10000003"},
      {"a customer keeping its own", kCustomers, 245, 10000005, 10000005, nullptr},
      {"a new customer with a free one", kCustomers, 245, std::nullopt, 10099999, nullptr},
      {"a new item", kInventory, 208, std::nullopt, 20000001,
       "table 4 already has a record with Item Sid 20000001"},
      {"a new invoice", kInvoices, 595, std::nullopt, 30000001,
       "table 5 already has a record with Invoice SID 30000001"},
      {"a new invoice with another's number", kInvoices, 560, std::nullopt, 4,
       "table 5 already has a record with Invoice Number 4"},
      {"a new sales order with another's number", kSalesOrders, 600, std::nullopt, 1,
       "table 7 already has a record with SO Number 1"},
  };
  auto db = LoginTo(folder_.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto table = db->OpenTable(c.table);
    auto doc = table->Document();
    if (c.change) {
      // On customers, index 2 is keyed by Cust Sid, so Seek finds the record by its number.
      table->SetIndex(2);
      ASSERT_TRUE(table->Seek(std::to_string(*c.change), 0));
    } else {
      table->Insert();
    }
    doc->WriteField(c.sidField, Variant(c.sid));
    const std::string sqlTable = "t" + std::to_string(c.table), field = "f" + std::to_string(c.sidField);
    const int64_t rows = Count("SELECT COUNT(*) FROM " + sqlTable);
    if (c.refusal) {
      try {
        table->Post();
        ADD_FAILURE() << "a second record with the id";
      } catch (const EOleException& e) {
        EXPECT_STREQ(e.what(), c.refusal);
        EXPECT_FALSE(e.IsTransient());
      }
      // Drops the refused edit so the document no longer holds the rejected id.
      doc->SetEditState(0);
    } else {
      table->Post();
    }
    // In either outcome exactly one row carries the id. For "a customer given another's", that row
    // is still the original owner of 10000003.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM " + sqlTable + " WHERE " + field + "=" + std::to_string(c.sid)), 1);
    // For example, "a new customer with a free one" adds one row, while a refused or changed
    // record adds none.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM " + sqlTable), rows + (c.refusal || c.change ? 0 : 1));
    if (c.change) {
      // The changed record keeps its old SID whether the change was refused or the id was left as
      // it was.
      EXPECT_EQ(Count("SELECT COUNT(*) FROM t2 WHERE f245=" + std::to_string(*c.change)), 1) << "unchanged";
    }
  }
}

// One connection reads a record, a second connection deletes it, and then the first changes its
// copy and posts. The post must be refused with the exact message, and nothing may be written,
// including the nested item rows of an invoice.
TEST_F(WriteTest, AChangeToARecordAnotherConnectionDeletedIsRefused) {
  struct Case {
    const char* what;
    int32_t table;
    int64_t sid;
    void (*change)(IRdaDocument&);
  };
  const Case cases[] = {
      {"a customer's field", kCustomers, 10000004, [](IRdaDocument& doc) { doc.WriteField(kLastName, Variant("Late")); }},
      {"an invoice's items", kInvoices, 30000005,
       [](IRdaDocument& doc) {
         auto items = doc.NestedTable(101);
         items->SetRecordCount(3);
         items->GoToRecord(2);
         items->WriteField(1, Variant(9));
       }},
  };
  auto mine = LoginTo(folder_.Path());
  auto theirs = LoginTo(folder_.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each connection gets its own cursor on the same record. Invoices 30000004 to 30000006 lie in
    // March 2024, hence the period.
    auto locate = [&](IRdaDB& db) {
      auto table = db.OpenTable(c.table);
      if (c.table == kInvoices) table->SetPeriod(3, 2024);
      table->SetIndex(c.table == kInvoices ? 1 : 2);
      EXPECT_TRUE(table->Seek(std::to_string(c.sid), 0));
      return table;
    };
    auto table = locate(*mine);
    // The record is read into the first connection before the delete, so the change is made on a
    // record that no longer exists in the store.
    EXPECT_EQ(table->Document()->Field(c.table == kInvoices ? 595 : 245)->Value(), Variant(c.sid)) << "read before";
    locate(*theirs)->Delete();
    c.change(*table->Document());
    try {
      table->Post();
      ADD_FAILURE() << "the change was reported as stored";
    } catch (const EOleException& e) {
      EXPECT_STREQ(e.what(), ("The record is no longer in table " + std::to_string(c.table) + "; nothing was written").c_str());
    }
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM t2 WHERE f213='Late' OR f245=10000004"), 0);
  // Any nested item row whose parent invoice is gone would show up here.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM n101 WHERE parent NOT IN (SELECT rid FROM t5)"), 0);
}

// For each numbered field, the test reseeds the store, deletes the record with the highest number,
// and inserts new records from fresh connections. For customers the seed's 10000024 is deleted,
// and the inserts must still get 10000025 and then 10000026.
TEST_F(WriteTest, ANumberIsNeverHandedOutTwiceAfterTheHighestRecordIsDeleted) {
  struct Case {
    const char* what;
    int32_t table;
    int32_t field;      // the numbered field
    int32_t seekIndex;  // an index whose key is that number in the seed
    int32_t textField;  // something to write to a new record
  };
  const Case cases[] = {
      {"customer SID", kCustomers, 245, 2, kLastName},
      {"item SID", kInventory, 208, 6, 5},  // the seed gives items their SID as style SID
      {"invoice SID", kInvoices, 595, 1, 371},
      {"sales-order number", kSalesOrders, 600, 2, 610},
      {"sales-order SID", kSalesOrders, 599, 12, 610},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeedOptions fresh = TestSeed();
    fresh.overwrite = true;
    SeedDemoData(folder_.Path(), fresh);
    const std::string sqlTable = "t" + std::to_string(c.table), column = "f" + std::to_string(c.field);
    const int64_t highest = Count("SELECT MAX(" + column + ") FROM " + sqlTable);
    {
      auto db = LoginTo(folder_.Path());
      auto table = db->OpenTable(c.table);
      if (c.table == kInvoices) table->SetPeriod(3, 2024);
      table->SetIndex(c.seekIndex);
      ASSERT_TRUE(table->Seek(std::to_string(highest), 0));
      ASSERT_EQ(table->Document()->Field(c.field)->Value().IntValue(), highest);
      table->Delete();
      ASSERT_TRUE(table->Deleted());
    }
    // A new connection each time, as after a restart: the deleted number stays taken.
    for (int64_t expected : {highest + 1, highest + 2}) {
      auto db = LoginTo(folder_.Path());
      auto table = db->OpenTable(c.table);
      table->Insert();
      table->Document()->WriteField(c.textField, Variant("After the delete"));
      table->Post();
      EXPECT_EQ(table->Document()->Field(c.field)->Value().IntValue(), expected);
      // The new record is deleted as well, so the next connection finds the table's MAX lower than
      // the number it must hand out.
      table->Delete();
    }
  }
}

// A number the client writes itself, here 10005000, moves the store's next number to 10005001,
// even after that record is deleted.
TEST_F(WriteTest, ANumberGivenToARecordIsNotHandedOutAgain) {
  auto db = LoginTo(folder_.Path());
  auto table = db->OpenTable(kCustomers);
  table->Insert();
  table->Document()->WriteField(245, Variant(int64_t{10005000}));
  table->Post();
  table->Delete();
  table->Insert();
  table->Document()->WriteField(kLastName, Variant("Numbered by the store"));
  table->Post();
  EXPECT_EQ(table->Document()->Field(245)->Value(), Variant(int64_t{10005001}));
}

// A number a client chooses above the chosen limit is taken, but the store goes on giving
// the numbers after the ones below it, and passes over a chosen one when it comes to it.
TEST_F(WriteTest, AChosenNumberAboveTheLimitLeavesTheStoreNumbersToGive) {
  struct Case {
    const char* what;
    int32_t field;
    int64_t chosen;
  };
  // One case chooses the greatest int64 and one chooses just above the limit. In both, the store's
  // next number must stay the seed's highest + 1.
  const Case cases[] = {
      {"the field's greatest value", 245, std::numeric_limits<int64_t>::max()},
      {"just above the limit", 245, kChosenNumberLimit + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeedOptions fresh = TestSeed();
    fresh.overwrite = true;
    SeedDemoData(folder_.Path(), fresh);
    const int64_t highest = Count("SELECT MAX(f245) FROM t2");
    auto db = LoginTo(folder_.Path());
    auto table = db->OpenTable(kCustomers);
    table->Insert();
    table->Document()->WriteField(c.field, Variant(c.chosen));
    table->Post();
    table->Delete();
    table->Insert();
    table->Document()->WriteField(kLastName, Variant("After a chosen number"));
    table->Post();
    EXPECT_EQ(table->Document()->Field(245)->Value(), Variant(highest + 1));
  }
  // The store's own numbers reach the chosen one: it is passed over.
  RawStore(folder_.Path()).Exec("INSERT OR REPLACE INTO rda_number(tbl, field, last) VALUES(2, 245, " +
                                std::to_string(kChosenNumberLimit + 1) + ")");
  auto db = LoginTo(folder_.Path());
  auto table = db->OpenTable(kCustomers);
  table->Insert();
  // The client chooses limit + 3. The store then gives limit + 2, and passes over limit + 3 to
  // give limit + 4.
  table->Document()->WriteField(245, Variant(kChosenNumberLimit + 3));
  table->Post();
  for (int64_t expected : {kChosenNumberLimit + 2, kChosenNumberLimit + 4}) {
    table->Insert();
    table->Document()->WriteField(kLastName, Variant("Past a chosen number"));
    table->Post();
    EXPECT_EQ(table->Document()->Field(245)->Value(), Variant(expected));
  }
}

// The test rebuilds the store as an earlier build left it: the month column, the month indexes,
// the counter table and two unique indexes are removed, and two old invoice indexes are added.
// Logging in must restore all of this, fill in every invoice's month and continue the customer
// numbers from the data.
TEST_F(WriteTest, AStoreMadeByAnEarlierBuildGetsWhatItLacksAtLogIn) {
  const std::string sql =
      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('t4_f208', 't5_f560', 'rda_number', 't5_month',"
      " 't5_month_f595')";
  // The invoice table as it was before it kept each record's month, with its indexes of then.
  std::string earlier = "DROP INDEX t4_f208; DROP INDEX t5_f560; DROP TABLE rda_number; DROP INDEX t5_month;";
  // One month index for each of these nine invoice fields.
  for (int32_t field : {595, 521, 520, 600, 517, 568, 533, 536, 560})
    earlier += "DROP INDEX t5_month_f" + std::to_string(field) + ";";
  earlier += "ALTER TABLE t5 DROP COLUMN pm; CREATE INDEX t5_f518 ON t5(f518, rid);"
             "CREATE INDEX t5_f521 ON t5(f521 COLLATE NOCASE, rid);";
  // The changes go through a raw connection before any login, so the server sees only the earlier
  // layout.
  RawStore(folder_.Path()).Exec(earlier);
  ASSERT_EQ(Count(sql), 0);
  {
    auto db = LoginTo(folder_.Path());
    // Five is the number of names in the query at 740, all of them present again.
    EXPECT_EQ(Count(sql), 5);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('t5_f518', 't5_f521')"), 0)
        << "the indexes of then are gone";
    EXPECT_EQ(Count("SELECT COUNT(*) FROM t5 WHERE pm IS NULL"), 0) << "every invoice has its month";
    auto customers = db->OpenTable(kCustomers);
    customers->Insert();
    customers->Document()->WriteField(kLastName, Variant("Upgraded"));
    customers->Post();
    // The counter table was dropped, so this number, the seed's highest + 1, must come from the
    // customers already stored.
    EXPECT_EQ(customers->Document()->Field(245)->Value(), Variant(int64_t{10000025}));
    // Each month reads its own invoices, in the order of an index too.
    auto invoices = db->OpenTable(kInvoices);
    for (auto [month, sids] : {std::pair{2, std::vector<int64_t>{30000001, 30000002, 30000003}},
                               std::pair{3, std::vector<int64_t>{30000004, 30000005, 30000006}}}) {
      // Period and index are set again for each month, and First starts the walk inside that month
      // alone.
      invoices->SetPeriod(month, 2024);
      invoices->SetIndex(1);
      invoices->First();
      std::vector<int64_t> read;
      for (; !invoices->Eof(); invoices->Next()) read.push_back(invoices->Document()->Field(595)->Value().IntValue());
      EXPECT_EQ(read, sids) << month;
      EXPECT_EQ(invoices->Document()->RecordCount(), 3);
    }
  }
}

}  // namespace
}  // namespace tarvex::rda2

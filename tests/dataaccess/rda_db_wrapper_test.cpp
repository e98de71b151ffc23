/*
 * Tests the connection wrapper. They cover the checks made before log-in, and operations handed to
 * the wrapper's own connection thread, each with its own error code. They also cover hosted jobs,
 * keeping no read of the store open between operations, and serializing requests from many threads
 * through LockRequest. The remaining tests cover the slots that map table ids and handles to
 * data-access objects, their change count, and objects the wrapper does not own. Most tests use
 * RdaFixture, which seeds a store and prepares one wrapper before each test. After an operation
 * the error code reads -1 if it succeeded, or 0 with the message kept if it threw.
 */
#include "dataaccess/rda_db_wrapper.h"

#include "dataaccess/customer_dao.h"
#include "dataaccess/inventory_dao.h"
#include "dataaccess/rpro_settings.h"
#include "dataaccess/tarvex_v8_data_access_object.h"
#include "rda_fixture.h"
#include "tests/dataaccess/rda2/support/store_readers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tarvex::dataaccess {
namespace {

using common::Variant;
using testing::RdaFixture;
using testing::TSeededStore;

// ---- Log-in ----

TEST(RdaDBWrapperPrepare, ChecksTheLogInDataBeforeLoggingIn) {
  struct Case {
    std::string path;
    int32_t workstation;
    std::string user;
    std::string password;
    const char* message;
  };
  // Each case leaves exactly one field invalid, so the message must name that field. /nowhere need
  // not exist, because every case fails before a server object is made.
  const Case cases[] = {
      {"", 1, "u", "p", "Invalid file path specified in TRdaDBWrapper.Prepare"},
      {"/nowhere", 1, "", "p", "Invalid username specified in TRdaDBWrapper.Prepare"},
      {"/nowhere", 1, "u", "", "Invalid password specified in TRdaDBWrapper.Prepare"},
      {"/nowhere", 0, "u", "p", "Invalid workstation specified in TRdaDBWrapper.Prepare"},
  };
  int serverObjects = 0;
  // Counts the server objects made. Staying at zero shows that every check fails before any
  // connection is created.
  rda2::ScopedRda2ServerFactory counting([&] {
    ++serverObjects;
    return rda2::CreateSqliteRdaServer();
  });
  for (const Case& c : cases) {
    TRdaDBWrapper wrapper(c.path, c.workstation, c.user, c.password);
    try {
      wrapper.Prepare();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EV8DAOException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    // tsUndefined shows the connection thread was never started.
    EXPECT_EQ(wrapper.State(), TThreadState::tsUndefined) << "no thread was started";
  }
  EXPECT_EQ(serverObjects, 0);
  // The classes tell the four cases apart.
  EXPECT_THROW(TRdaDBWrapper("/x", 1, "u", "").Prepare(), EV8DAOInvalidPassword);
  // A negative workstation is rejected like zero, with its own exception class.
  EXPECT_THROW(TRdaDBWrapper("/x", -1, "u", "p").Prepare(), EV8DAOInvalidWorkstation);
}

TEST(RdaDBWrapperPrepare, AFailedLogInEndsWithTheServersMessage) {
  TSeededStore store;
  TRdaDBWrapper wrapper(store.Folder(), 1, rda2::kDefaultDbUser, "wrong");
  try {
    wrapper.Prepare();
    FAIL() << "a wrong password logged in";
  } catch (const EV8DAOException& e) {
    EXPECT_STREQ(e.ClassName(), "EV8DAOException");
    EXPECT_FALSE(std::string(e.what()).empty());
    // The error carries text, and the test checks that the wrong password does not appear in it.
    EXPECT_EQ(std::string(e.what()).find("wrong"), std::string::npos) << "the password is not repeated";
  }
  // No connection is kept after a failed log-in.
  EXPECT_EQ(wrapper.RdaDB(), nullptr);
}

TEST_F(RdaFixture, PrepareReadsTheSettingsOnce) {
  ASSERT_NE(FWrapper->Preferences(), nullptr);
  EXPECT_EQ(FWrapper->Preferences()->Company.InventorySettings.NoOfPrices, 3);
  EXPECT_EQ(FWrapper->State(), TThreadState::tsIdle);
  // The seed gives three price levels. A second Prepare on a prepared wrapper throws rather than
  // logging in again.
  EXPECT_THROW(FWrapper->Prepare(), EV8DAOException);
}

// ---- Hand-over ----

TEST_F(RdaFixture, OperationsRunOnTheConnectionThreadAndReportTheirErrors) {
  std::thread::id ran;
  FWrapper->RunInThread([&] { ran = std::this_thread::get_id(); });
  EXPECT_NE(ran, std::this_thread::get_id());
  // -1 is the code left by an operation that did not throw.
  EXPECT_EQ(FWrapper->LastErrorCode(), -1);

  FWrapper->RunInThread([] { throw rda2::EOleException("the store broke"); });
  // The exception is caught on the connection thread and turned into code 0 with its message; the
  // caller gets no exception.
  EXPECT_EQ(FWrapper->LastErrorCode(), 0);
  EXPECT_EQ(FWrapper->LastErrorMessage(), "the store broke");

  // The next hand-over starts clean, and one made on the connection thread runs there directly.
  bool nested = false;
  // The inner call is made from the connection thread, so IsWrapperThread is already true inside
  // it.
  FWrapper->RunInThread([&] { FWrapper->RunInThread([&] { nested = FWrapper->IsWrapperThread(); }); });
  EXPECT_TRUE(nested);
  // The earlier failure does not carry over: the code is back to -1.
  EXPECT_EQ(FWrapper->LastErrorCode(), -1);
  EXPECT_EQ(FWrapper->State(), TThreadState::tsIdle);
}

TEST_F(RdaFixture, AHostedJobRunsItsOperationsInPlaceEachWithItsOwnError) {
  std::vector<std::pair<int32_t, std::string>> seen;
  bool onConnectionThread = false;
  // Host runs the whole job on the connection thread. RunInThread calls inside it run in place,
  // but each still records its own code and message.
  FWrapper->Host([&] {
    onConnectionThread = FWrapper->IsWrapperThread();
    FWrapper->RunInThread([] { throw rda2::EOleException("first failed"); });
    seen.emplace_back(FWrapper->LastErrorCode(), FWrapper->LastErrorMessage());
    // A later operation starts clean, as after a hand-over.
    FWrapper->RunInThread([] {});
    seen.emplace_back(FWrapper->LastErrorCode(), FWrapper->LastErrorMessage());
  });
  EXPECT_TRUE(onConnectionThread);
  // The failing operation records 0 with its message. The next one resets to -1 with an empty
  // message.
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, std::string>>{{0, "first failed"}, {-1, ""}}));

  // What the job itself raises reaches the caller, and the wrapper serves on.
  EXPECT_THROW(FWrapper->Host([] { throw std::runtime_error("script failed"); }), std::runtime_error);
  bool ran = false;
  FWrapper->RunInThread([&] { ran = true; });
  EXPECT_TRUE(ran);
  // After the rethrown job the wrapper is idle again and serves the next operation.
  EXPECT_EQ(FWrapper->State(), TThreadState::tsIdle);
}

TEST_F(RdaFixture, AConnectionHoldsNothingOfTheStoreBetweenItsOperations) {
  auto& customers = DAO<TCustomerDAO>(2);
  const std::string folder = FStore.Folder();
  // Moves handed over one at a time, then a job that walks on.
  ASSERT_TRUE(customers.Open());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(customers.Next());
  // Each commit from outside is followed by a checkpoint that must not have to wait. This shows
  // the wrapper keeps no read snapshot open between the moves.
  rda2::testing::CommitPastTheServer(folder);
  // True would mean some connection still reads the store as it was before the commit.
  EXPECT_FALSE(rda2::testing::ACheckpointWaitsForAReader(folder));
  int walked = 0;
  FWrapper->Host([&] {
    while (walked < 10 && customers.Next()) ++walked;
  });
  // The first three Nexts leave the cursor on the fourth record, and ten more moves end on the
  // fourteenth. The seed's 24 customers leave room for all ten.
  EXPECT_EQ(walked, 10);
  // The hosted job has ended, so after another outside commit no reader may be left either.
  rda2::testing::CommitPastTheServer(folder);
  EXPECT_FALSE(rda2::testing::ACheckpointWaitsForAReader(folder));
}

TEST_F(RdaFixture, ManyThreadsHandOperationsToOneWrapper) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> mismatches{0};
  std::atomic<int> inside{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // One request: its argument, its operation and its result, with no other request between them.
        auto request = FWrapper->LockRequest();
        // Each request gets a distinct value: thread 3, round 7 gives 300007, and 600014 is
        // expected back.
        const int64_t mine = t * 100000 + round;
        FWrapper->SetLookupSID(mine);
        FWrapper->RunInThread([&] {
          // A count other than zero on entry means two operations overlapped on the connection
          // thread.
          if (inside.fetch_add(1) != 0) ++mismatches;
          FWrapper->SetFloatResult(static_cast<double>(FWrapper->LookupSID()) * 2);
          FWrapper->SetBoolResult(FWrapper->IsWrapperThread());
          inside.fetch_sub(1);
        });
        // A result left by another thread's request would not equal twice this thread's own value.
        if (!FWrapper->BoolResult() || FWrapper->FloatResult() != static_cast<double>(mine) * 2) ++mismatches;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(RdaFixture, RequestsOnOneObjectAreServedOneAtATime) {
  auto& customers = DAO<TCustomerDAO>(2);
  constexpr int kThreads = 4;
  std::atomic<int> wrongCounts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        auto request = FWrapper->LockRequest();
        // The filters are reset inside the request, so this thread's filter replaces the last one
        // instead of adding to it.
        customers.ClearFilters();
        // Each thread asks for its own set: Mark1 VIP (3 records) or REG (21 records).
        const bool vip = t % 2 == 0;
        customers.AddFilter(std::make_unique<TFilter>("Mark1", foEqual, Variant(vip ? "VIP" : "REG")));
        int count = 0;
        if (customers.Open() && customers.First()) do
            ++count;
          while (customers.Next());
        customers.Close();
        // Any other count means another request's filter or cursor moves got into this one.
        if (count != (vip ? 3 : 21)) ++wrongCounts;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongCounts.load(), 0);
}

// ---- Slots ----

TEST_F(RdaFixture, ObjectsLiveInTheSlotsOfTheirTableIds) {
  // Classes for a document table and a child table, so that their slots can be shown.
  FStore.Factory().RegisterDataAccessObject(5, DAOClass<TCustomerDAO>());
  // Table ids 5, 101 and 102 get the customer class only so that objects can be made in their
  // slots.
  FStore.Factory().RegisterDataAccessObject(101, DAOClass<TCustomerDAO>());
  FStore.Factory().RegisterDataAccessObject(102, DAOClass<TCustomerDAO>());

  TTarvexAbstractDataAccessObject* invoices = FWrapper->V8TableIDToDAO(5);
  TTarvexAbstractDataAccessObject* items = FWrapper->V8TableIDToDAO(101);
  ASSERT_NE(invoices, nullptr);
  ASSERT_NE(items, nullptr);
  EXPECT_NE(invoices, items);
  EXPECT_EQ(FWrapper->V8TableIDToDAO(5), invoices);
  // Handle 19 and table id 101 lead to the same object, and DAOToHandle gives 19 back for it.
  EXPECT_EQ(FWrapper->HandleToDAO(19), items);
  EXPECT_EQ(FWrapper->HandleToDAO(101), items);
  EXPECT_EQ(FWrapper->DAOToHandle(items), 19);
  // Handle 3 is in range but its slot is empty, so the result is null rather than an exception.
  EXPECT_EQ(FWrapper->HandleToDAO(3), nullptr);
  // 50 is out of range for both look-ups and throws ERangeError.
  EXPECT_THROW(FWrapper->HandleToDAO(50), ERangeError);
  EXPECT_THROW(FWrapper->V8TableIDToDAO(50), ERangeError);
  // Table id 8 is in range, but with no class registered the look-up gives null.
  EXPECT_EQ(FWrapper->V8TableIDToDAO(8), nullptr) << "no class registered";

  // Quantities and prices keep objects of their own beside the child tables.
  FWrapper->V8TableIDToDAO(102);
  // Using 102 first does not disturb the objects of 200 and 201, which belong to the prices and
  // quantities classes, nor the items object already in 101.
  TTarvexAbstractDataAccessObject* prices = FWrapper->V8TableIDToDAO(201);
  ASSERT_NE(dynamic_cast<TInventoryPricesDAO*>(prices), nullptr);
  EXPECT_NE(dynamic_cast<TInventoryQuantitiesDAO*>(FWrapper->V8TableIDToDAO(200)), nullptr);
  EXPECT_EQ(FWrapper->V8TableIDToDAO(101), items);
  EXPECT_EQ(FWrapper->HandleToDAO(201), prices);
  // Prices answer to handle 201, their own table id, unlike the child table's 19.
  EXPECT_EQ(FWrapper->DAOToHandle(prices), 201);

  auto other = FStore.NewWrapper();
  // A wrapper answers -1 for an object that is not in its slots.
  EXPECT_EQ(other->DAOToHandle(invoices), -1);
}

TEST_F(RdaFixture, ClearAllKeepsTheObjectsButDropsTheirRequestState) {
  auto& customers = DAO<TCustomerDAO>(2);
  customers.AddColumn("Last Name");
  customers.AddFilter(std::make_unique<TFilter>("Mark1", foEqual, Variant("VIP")));
  customers.AddSort(std::make_unique<TSort>("Last Name", TSortDirection::sdAscending));
  // ClearAll leaves the same object in its slot but empties its columns, filters and sorts.
  FWrapper->ClearAll();
  EXPECT_EQ(FWrapper->V8TableIDToDAO(2), &customers);
  EXPECT_TRUE(customers.Columns().empty());
  EXPECT_TRUE(customers.Filters().empty());
  EXPECT_TRUE(customers.Sorts().empty());
}

TEST(RdaDBWrapperLifetime, AnObjectMayBeFreedBeforeOrAfterItsWrapper) {
  TSeededStore store;
  // Both orders of destruction are tried, each with a fresh wrapper and object.
  for (const bool wrapperFirst : {false, true}) {
    SCOPED_TRACE(wrapperFirst ? "wrapper first" : "object first");
    auto wrapper = store.NewWrapper();
    // An object the wrapper does not own, in a slot as a child object is.
    auto customers = CreateDAO<TCustomerDAO>(2, wrapper.get(), nullptr);
    ASSERT_TRUE(customers->Open());
    ASSERT_TRUE(customers->First());
    // StoreRefDAO puts the object in slot 2 without the wrapper taking ownership.
    wrapper->StoreRefDAO(customers.get());
    ASSERT_EQ(wrapper->HandleToDAO(2), customers.get());
    if (wrapperFirst) {
      // The wrapper goes first while the object is still open on its records, so the object is
      // then freed with no wrapper left.
      wrapper.reset();
      customers.reset();
    } else {
      customers.reset();
      // Freeing the object empties its slot, so the handle gives null rather than a pointer to
      // freed memory.
      EXPECT_EQ(wrapper->HandleToDAO(2), nullptr) << "no handle leads to the freed object";
      wrapper.reset();
    }
  }
}

TEST_F(RdaFixture, TheSlotsCountTheirChanges) {
  // Reading a slot leaves the count; giving a slot an object or taking it away moves it.
  const uint64_t start = FWrapper->SlotsVersion();
  TTarvexAbstractDataAccessObject* customers = FWrapper->V8TableIDToDAO(2);
  ASSERT_NE(customers, nullptr);
  // Making the object for slot 2 moves the version.
  const uint64_t made = FWrapper->SlotsVersion();
  EXPECT_NE(made, start);
  EXPECT_EQ(FWrapper->V8TableIDToDAO(2), customers);
  EXPECT_EQ(FWrapper->HandleToDAO(2), customers);
  EXPECT_EQ(FWrapper->DAOToHandle(customers), 2);
  // Reads through all three look-ups leave the version unchanged.
  EXPECT_EQ(FWrapper->SlotsVersion(), made);

  auto other = CreateDAO<TCustomerDAO>(2, FWrapper.get(), nullptr);
  // Putting another object in slot 2 moves the version again.
  FWrapper->StoreRefDAO(other.get());
  const uint64_t stored = FWrapper->SlotsVersion();
  EXPECT_NE(stored, made);
  other.reset();
  EXPECT_EQ(FWrapper->HandleToDAO(2), nullptr);
  // Freeing that object empties slot 2 and moves the version once more.
  EXPECT_NE(FWrapper->SlotsVersion(), stored);
}

TEST_F(RdaFixture, ATableIdWithoutNameIsReportedOnTheWrapper) {
  EXPECT_EQ(FWrapper->V8TableIDToV9TableName(2), "Customer");
  EXPECT_EQ(FWrapper->LastErrorCode(), -1);
  EXPECT_EQ(FWrapper->V8TableIDToV9TableName(111), "");
  // Table id 111 has no name. The look-up gives an empty string and records code -3 with
  // "Unsupported BO" on the wrapper instead of throwing.
  EXPECT_EQ(FWrapper->LastErrorCode(), -3);
  EXPECT_EQ(FWrapper->LastErrorMessage(), "Unsupported BO");
}

}  // namespace
}  // namespace tarvex::dataaccess

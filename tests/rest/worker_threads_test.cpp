// The worker pool with processors whose run the test controls.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/run_cancellation.h"
#include "dataaccess/dao_exceptions.h"
#include "rest/worker_threads.h"
#include "script/command_exceptions.h"
#include "script/script_language_common.h"

using namespace tarvex::rest;

namespace {

// A processor whose run is a function of the test.
class TFakeProcessor : public tarvex::script::TTarvexScriptLanguageCommon {
 public:
  explicit TFakeProcessor(std::function<void()> ARun) : FRun(std::move(ARun)) {}
  void Execute(bool) override { FRun(); }

 private:
  std::function<void()> FRun;
};

// Holds runs until released, counting those that have begun.
class TGate {
 public:
  void Pass() {
    std::unique_lock lock(FLock);
    ++FEntered;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FReleased > 0; });
    --FReleased;
  }
  void Release(int ACount) {
    std::lock_guard lock(FLock);
    FReleased += ACount;
    FChanged.notify_all();
  }
  void WaitEntered(int ACount) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FEntered >= ACount; });
  }
  int Entered() {
    std::lock_guard lock(FLock);
    return FEntered;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FEntered = 0;
  int FReleased = 0;
};

}  // namespace

TEST(WorkerPool, TheEleventhJobWaitsForAWorker) {
  TWorkerThreadManager pool(TWorkerThreadManager::kWorkerThreadCount);
  ASSERT_EQ(pool.ThreadCount(), 10);
  TGate gate;
  TFakeProcessor processor([&] { gate.Pass(); });

  std::mutex lock;
  int allocated = 0;
  std::vector<std::thread> requesters;
  for (int i = 0; i < 11; ++i) {
    requesters.emplace_back([&] {
      auto job = pool.AllocThread(&processor);
      ASSERT_TRUE(job);
      {
        std::lock_guard guard(lock);
        ++allocated;
      }
      job->WaitFor();
      EXPECT_EQ(job->FHTTPErrorCode, 200);
    });
  }
  gate.WaitEntered(10);
  // Every worker is held inside its run, so no allocation can have been served
  // beyond the ten.
  EXPECT_EQ(pool.BusyCount(), 10);
  EXPECT_EQ(gate.Entered(), 10);
  {
    // A worker may enter its run before its requester has counted the
    // allocation, so only the bound is certain here.
    std::lock_guard guard(lock);
    EXPECT_LE(allocated, 10);
  }
  gate.Release(1);
  gate.WaitEntered(11);
  gate.Release(10);
  for (auto& t : requesters) t.join();
  EXPECT_EQ(allocated, 11);
}

TEST(WorkerPool, ExceptionsBecomeStatusAndMessage) {
  using tarvex::script::ETarvexInternalScriptError;
  using tarvex::script::ETarvexResourceNotSupported;
  struct {
    const char* name;
    std::function<void()> run;
    int32_t code;
    const char* className;
    const char* message;
  } kCases[] = {
      {"clean run", [] {}, 200, "", ""},
      {"not supported", [] { throw ETarvexResourceNotSupported("12"); }, 501, "ETarvexResourceNotSupported",
       "Not supported"},
      {"internal", [] { throw ETarvexInternalScriptError("KEYWORD NOT FOUND [THEN]"); }, 500,
       "ETarvexInternalScriptError", "Internal error"},
      {"data access",
       [] { throw tarvex::dataaccess::EPassThruDataAccessObjectException("Record is locked"); }, 400,
       "EPassThruDataAccessObjectException", "Record is locked"},
      {"script pass-through", [] { throw tarvex::script::EScriptingPassthroughException("passed"); }, 400,
       "EScriptingPassthroughException", "passed"},
      {"other", [] { throw std::runtime_error("broken"); }, 500, "Exception", "broken"},
  };
  TWorkerThreadManager pool(2);
  for (const auto& c : kCases) {
    TFakeProcessor processor(c.run);
    auto job = pool.AllocThread(&processor);
    ASSERT_TRUE(job);
    job->WaitFor();
    EXPECT_TRUE(job->Finished());
    EXPECT_EQ(job->FHTTPErrorCode, c.code) << c.name;
    EXPECT_EQ(job->FLastErrorClass, c.className) << c.name;
    EXPECT_EQ(job->FLastErrorMessage, c.message) << c.name;
  }
}

TEST(WorkerPool, AStoppingServerCancelsRunsAndAllocations) {
  TWorkerThreadManager pool(1);
  TGate gate;
  // The run that holds the one worker ends as a run ends when it is cancelled.
  TFakeProcessor holding([&] {
    gate.Pass();
    tarvex::common::CheckRunCancelled();
  });
  auto held = pool.AllocThread(&holding);
  ASSERT_TRUE(held);
  gate.WaitEntered(1);

  // An allocation waiting for the busy worker gets none once the runs are cancelled.
  TFakeProcessor waiting([] {});
  std::shared_ptr<TWorkerJob> refused = std::make_shared<TWorkerJob>(&waiting);
  std::thread requester([&] { refused = pool.AllocThread(&waiting); });
  tarvex::common::CancelRuns();
  requester.join();
  EXPECT_EQ(refused, nullptr);

  gate.Release(1);
  held->WaitFor();
  EXPECT_EQ(held->FHTTPErrorCode, 503);
  EXPECT_EQ(held->FLastErrorClass, "ERunCancelled");
  EXPECT_EQ(held->FLastErrorMessage, "The server is shutting down: the request was cancelled");
  EXPECT_EQ(pool.AllocThread(&waiting), nullptr);

  tarvex::common::AllowRuns();
  auto served = pool.AllocThread(&waiting);
  ASSERT_TRUE(served);
  served->WaitFor();
  EXPECT_EQ(served->FHTTPErrorCode, 200);
}

TEST(WorkerPool, AJobKeepsItsOutcomeWhenTheWorkerTakesTheNextOne) {
  TWorkerThreadManager pool(1);
  TFakeProcessor failing([] { throw tarvex::script::ETarvexResourceNotSupported("30"); });
  TFakeProcessor clean([] {});
  auto first = pool.AllocThread(&failing);
  first->WaitFor();
  // The one worker runs a second job before the first requester reads its outcome.
  auto second = pool.AllocThread(&clean);
  second->WaitFor();
  EXPECT_EQ(second->FHTTPErrorCode, 200);
  EXPECT_EQ(first->FHTTPErrorCode, 501);
  EXPECT_EQ(first->FLastErrorMessage, "Not supported");
}

TEST(WorkerPool, HandOversAreNeverLost) {
  // Jobs handed over while the worker is finishing the one before, from
  // several requesters at once.
  TWorkerThreadManager pool(2);
  std::atomic<int> runs{0};
  TFakeProcessor processor([&] { ++runs; });
  std::vector<std::thread> requesters;
  for (int r = 0; r < 4; ++r) {
    requesters.emplace_back([&] {
      for (int i = 0; i < 100; ++i) pool.AllocThread(&processor)->WaitFor();
    });
  }
  for (auto& t : requesters) t.join();
  EXPECT_EQ(runs.load(), 400);
}

TEST(WorkerPool, DestroyingThePoolFinishesTheRunningJob) {
  TGate gate;
  TFakeProcessor processor([&] { gate.Pass(); });
  std::shared_ptr<TWorkerJob> job;
  {
    auto pool = std::make_unique<TWorkerThreadManager>(3);
    job = pool->AllocThread(&processor);
    gate.WaitEntered(1);
    std::thread releaser([&] { gate.Release(1); });
    pool.reset();
    releaser.join();
  }
  EXPECT_TRUE(job->Finished());
}

TEST(WorkerPool, TheProcessWidePoolHasTenWorkers) {
  EXPECT_EQ(&WorkerThreadManager(), &WorkerThreadManager());
  EXPECT_EQ(WorkerThreadManager().ThreadCount(), 10);
}

TEST(WorkerPool, TheQueueDepthCountsTheAllocationsThatWaitForAWorker) {
  TWorkerThreadManager pool(1);
  TGate gate;
  TFakeProcessor processor([&] { gate.Pass(); });
  auto first = pool.AllocThread(&processor);
  gate.WaitEntered(1);
  EXPECT_EQ(WorkerQueueDepth(), 0);
  std::vector<std::thread> waiting;
  for (int i = 0; i < 2; ++i)
    waiting.emplace_back([&] {
      auto job = pool.AllocThread(&processor);
      ASSERT_TRUE(job);
      job->WaitFor();
    });
  // The two can only be waiting: the one worker is held.
  for (int i = 0; i < 5000 && WorkerQueueDepth() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(WorkerQueueDepth(), 2);
  gate.Release(3);
  for (auto& t : waiting) t.join();
  first->WaitFor();
  EXPECT_EQ(WorkerQueueDepth(), 0);
}

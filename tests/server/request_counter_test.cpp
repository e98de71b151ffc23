/*
 * Tests TScriptRequestCounter. CountIn returns a guard that counts a request in and counts it out
 * when the guard is destroyed, whether after a move or during an exception. SetShutdown stops new
 * requests from being counted, but guards taken before it still count out, so WaitUntilIdle can
 * return. The tests cover this on one thread, with one request held in flight, and with many
 * threads racing the shutdown.
 */
#include "server/request_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

using namespace tarvex::server;

TEST(ScriptRequestCounter, CountsRequestsInAndOutOnEveryWayOut) {
  TScriptRequestCounter counter;
  {
    auto first = counter.CountIn();
    auto second = counter.CountIn();
    EXPECT_TRUE(first.Counted());
    EXPECT_EQ(counter.ActiveCount(), 2);
    // The move must hand the count over rather than add one: the count stays 2, and leaving the
    // scope brings it to exactly 0, not below.
    auto moved = std::move(second);
    EXPECT_EQ(counter.ActiveCount(), 2);
  }
  EXPECT_EQ(counter.ActiveCount(), 0);
  try {
    // The guard is destroyed while the stack unwinds, so the request counts out even though the
    // block leaves by a throw.
    auto guard = counter.CountIn();
    throw std::runtime_error("script failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(counter.ActiveCount(), 0);
}

TEST(ScriptRequestCounter, ARequestCountedBeforeShutdownIsCountedOutAfterIt) {
  TScriptRequestCounter counter;
  // The optional lets the test end the guard's life at a chosen moment, after SetShutdown.
  std::optional<TScriptRequestCounter::TGuard> running(counter.CountIn());
  counter.SetShutdown();
  running.reset();
  EXPECT_EQ(counter.ActiveCount(), 0);
  counter.WaitUntilIdle();  // would never return if the request stayed counted
}

TEST(ScriptRequestCounter, AfterShutdownRequestsAreNotCounted) {
  TScriptRequestCounter counter;
  counter.SetShutdown();
  auto guard = counter.CountIn();
  EXPECT_FALSE(guard.Counted());
  EXPECT_EQ(counter.ActiveCount(), 0);
  EXPECT_TRUE(counter.ShutdownRequested());
}

TEST(ScriptRequestCounter, ShutdownWaitReturnsWhenTheRequestInFlightEnds) {
  TScriptRequestCounter counter;
  std::promise<void> started, release;
  std::thread request([&] {
    auto guard = counter.CountIn();
    started.set_value();
    // Keeps the guard counted until the main thread fulfils release, so one request stays in
    // flight across SetShutdown.
    release.get_future().wait();
  });
  started.get_future().wait();
  counter.SetShutdown();
  std::atomic<bool> waited{false};
  std::thread shutdown([&] {
    counter.WaitUntilIdle();
    waited = true;
  });
  // yield gives the waiting thread a chance to run, but WaitUntilIdle must still block because the
  // count is 1.
  std::this_thread::yield();
  EXPECT_FALSE(waited);  // the request still runs
  release.set_value();
  shutdown.join();
  request.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(counter.ActiveCount(), 0);
}

TEST(ScriptRequestCounter, ManyConcurrentRequestsAllCountOut) {
  TScriptRequestCounter counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&counter] {
      for (int i = 0; i < 5000; ++i) auto guard = counter.CountIn();
    });
  // SetShutdown lands while up to 8 × 5000 = 40000 guards are being taken. Guards counted before
  // it must count out, and guards taken after it are never counted, so the count ends at 0 either
  // way.
  counter.SetShutdown();
  for (auto& thread : threads) thread.join();
  counter.WaitUntilIdle();
  EXPECT_EQ(counter.ActiveCount(), 0);
}

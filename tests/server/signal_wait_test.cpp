/*
 * Tests the signal waiter and the stop deadline. While a TSignalWaiter lives, SIGTERM and SIGINT
 * are blocked, and Wait returns the one sent to the waiting thread. A TStopDeadline that outlasts
 * its time calls its overrun action, and by then runs are already cancelled. Destroying the
 * deadline early prevents both. The deadline test calls AllowRuns at the end because RunsCancelled
 * reads state shared by the whole process, and later tests would see it.
 */
#include "server/signal_wait.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/run_cancellation.h"

using namespace tarvex::server;

TEST(SignalWaiter, ReturnsTheStopSignalSentFromAnotherThread) {
  for (int signal : {SIGTERM, SIGINT}) {
    TSignalWaiter waiter;
    // The waiting thread is captured here so that pthread_kill aims at the thread that calls Wait
    // rather than at any thread of the process.
    pthread_t waiting = pthread_self();
    // Made after the waiter, the sender inherits the blocked signals, as the
    // program's threads do.
    std::thread sender([waiting, signal] { pthread_kill(waiting, signal); });
    EXPECT_EQ(waiter.Wait(), signal);
    sender.join();
  }
}

TEST(SignalWaiter, RestoresTheSignalMask) {
  sigset_t before;
  // Passing a null new set only reads the mask, so comparing before, during and after shows only
  // the waiter's effect.
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  {
    TSignalWaiter waiter;
    sigset_t during;
    pthread_sigmask(SIG_SETMASK, nullptr, &during);
    EXPECT_TRUE(sigismember(&during, SIGTERM));
    EXPECT_TRUE(sigismember(&during, SIGINT));
  }
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  // The after mask is compared with the before mask rather than expected to be unblocked, since
  // the test runner may already block these signals.
  EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
}

namespace {

// Waits for a flag that another thread sets.
struct TSignalled {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Set = false;
  void Raise() {
    std::lock_guard lock(Lock);
    Set = true;
    Changed.notify_all();
  }
  // Returns false if the flag stays unset for ATimeout; the predicate also covers Raise having run
  // before the wait began.
  bool Await(std::chrono::seconds ATimeout) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, ATimeout, [this] { return Set; });
  }
};

}  // namespace

TEST(StopDeadline, CancelsTheRunsAtHalfTimeAndEndsTheStopAtItsEnd) {
  TSignalled overran;
  bool cancelledBeforeTheEnd = false;
  {
    TStopDeadline deadline(std::chrono::milliseconds(200), [&] {
      // Recorded inside the overrun action, so it shows the state at the moment the 200 ms ran
      // out, before the deadline is destroyed.
      cancelledBeforeTheEnd = tarvex::common::RunsCancelled();
      overran.Raise();
    });
    // Sixty seconds is far beyond the 200 ms deadline, so only an action that never fires fails
    // here.
    ASSERT_TRUE(overran.Await(std::chrono::seconds(60)));
  }
  EXPECT_TRUE(cancelledBeforeTheEnd);
  tarvex::common::AllowRuns();
}

TEST(StopDeadline, AStopThatEndsInTimeCancelsNothing) {
  bool overran = false;
  {
    // Destroyed at once, long before 600 s, so neither the action nor any cancellation may have
    // happened.
    TStopDeadline deadline(std::chrono::seconds(600), [&] { overran = true; });
  }
  EXPECT_FALSE(overran);
  EXPECT_FALSE(tarvex::common::RunsCancelled());
}

TEST(StopDeadlineDeathTest, AnOverrunningStopEndsTheProgramAndSaysWhy) {
  EXPECT_EXIT(EndOverrunningStop(std::chrono::seconds(10)), ::testing::ExitedWithCode(1),
              "The stop did not end within its ShutdownTimeout of 10 s: TarvexV8 ends now.");
}

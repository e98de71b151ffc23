#include "server/signal_wait.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <thread>

using namespace tarvex::server;

TEST(SignalWaiter, ReturnsTheStopSignalSentFromAnotherThread) {
  for (int signal : {SIGTERM, SIGINT}) {
    TSignalWaiter waiter;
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
  EXPECT_EQ(sigismember(&after, SIGTERM), sigismember(&before, SIGTERM));
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
}

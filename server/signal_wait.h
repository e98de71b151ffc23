#pragma once

#include <csignal>

namespace tarvex::server {

// Lets the headless program stop in order on SIGTERM or SIGINT. Made at the
// start of main, before any thread exists, it blocks both signals, so every
// thread started later inherits the block and none of them is ended by one;
// Wait then takes the signal on the thread that runs the shut-down.
class TSignalWaiter {
 public:
  TSignalWaiter();
  // Puts the previous signal mask of the calling thread back.
  ~TSignalWaiter();
  TSignalWaiter(const TSignalWaiter&) = delete;
  TSignalWaiter& operator=(const TSignalWaiter&) = delete;

  // Blocks until SIGTERM or SIGINT arrives and returns its number.
  int Wait();

 private:
  sigset_t FSignals;
  sigset_t FPrevious;
};

}  // namespace tarvex::server

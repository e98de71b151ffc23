#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

namespace tarvex::server {

// Lets the headless program stop in order on SIGTERM or SIGINT and read its
// settings again on SIGHUP. Made at the start of main, before any thread
// exists, it blocks the three, so every thread started later inherits the
// block and none of them is ended by one; Wait then takes the signal on the
// thread that runs the shut-down.
class TSignalWaiter {
 public:
  TSignalWaiter();
  // Puts the previous signal mask of the calling thread back.
  ~TSignalWaiter();
  TSignalWaiter(const TSignalWaiter&) = delete;
  TSignalWaiter& operator=(const TSignalWaiter&) = delete;

  // Blocks until SIGTERM, SIGINT or SIGHUP arrives and returns its number.
  int Wait();
  // Drops the signals that came after the one Wait returned (a second stop
  // during the stop), which the restored mask would otherwise let end
  // the program by their default action.
  void DiscardPending();

 private:
  sigset_t FSignals;
  sigset_t FPrevious;
};

// Bounds a stop: made when the stop begins, it gives what runs the first half
// of ATimeout to end by itself, then cancels the runs still in flight
// (common::CancelRuns), and once ATimeout has passed it ends the program
// whatever still runs (AOverrun; by default EndOverrunningStop). Destroyed,
// the stop is over in time and nothing more happens.
class TStopDeadline {
 public:
  explicit TStopDeadline(std::chrono::milliseconds ATimeout, std::function<void()> AOverrun = {});
  ~TStopDeadline();
  TStopDeadline(const TStopDeadline&) = delete;
  TStopDeadline& operator=(const TStopDeadline&) = delete;

 private:
  void Watch(std::chrono::milliseconds ATimeout);

  std::function<void()> FOverrun;
  std::mutex FLock;
  std::condition_variable FEnded;
  bool FStopEnded = false;
  std::thread FThread;
};

// Says in the log and on standard error that the stop did not end within
// ATimeout, and ends the process at once with exit code 1.
[[noreturn]] void EndOverrunningStop(std::chrono::milliseconds ATimeout);

}  // namespace tarvex::server

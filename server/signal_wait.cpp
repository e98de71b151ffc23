/*
 * Waits synchronously for the stop and reload signals and bounds how long a stop may take.
 * TSignalWaiter blocks SIGTERM, SIGINT and SIGHUP so sigwait can take them, and TStopDeadline's
 * watcher thread cancels runs at half its timeout and calls its overrun action at the full timeout
 * unless its destructor ends the watch first.
 */
#include "server/signal_wait.h"

#include <pthread.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/exception.h"
#include "common/logging.h"
#include "common/run_cancellation.h"

namespace tarvex::server {

TSignalWaiter::TSignalWaiter() {
  sigemptyset(&FSignals);
  sigaddset(&FSignals, SIGTERM);
  sigaddset(&FSignals, SIGINT);
  sigaddset(&FSignals, SIGHUP);
  // pthread_sigmask returns the error number instead of setting errno.
  int rc = pthread_sigmask(SIG_BLOCK, &FSignals, &FPrevious);
  if (rc != 0) throw common::Exception(std::string("Cannot block the stop signals: ") + std::strerror(rc));
}

TSignalWaiter::~TSignalWaiter() {
  pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr);
}

int TSignalWaiter::Wait() {
  for (;;) {
    int signal = 0;
    int rc = sigwait(&FSignals, &signal);
    if (rc == 0) return signal;
    if (rc != EINTR)
      throw common::Exception(std::string("Waiting for a stop signal failed: ") + std::strerror(rc));
  }
}

void TSignalWaiter::DiscardPending() {
  const timespec now{0, 0};
  // A zero timeout makes each call return a pending signal at once, or -1 when none is left.
  while (sigtimedwait(&FSignals, nullptr, &now) > 0) {
  }
}

namespace {

constexpr const char* kStopArea = "TarvexV8";

std::string Seconds(std::chrono::milliseconds ATime) {
  const auto ms = ATime.count();
  // 2000 ms gives "2 s", 1500 ms gives "1500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

TStopDeadline::TStopDeadline(std::chrono::milliseconds ATimeout, std::function<void()> AOverrun)
    : FOverrun(AOverrun ? std::move(AOverrun) : [ATimeout] { EndOverrunningStop(ATimeout); }) {
  FThread = std::thread([this, ATimeout] { Watch(ATimeout); });
}

TStopDeadline::~TStopDeadline() {
  {
    // The flag is set under the lock, so Watch cannot miss it between testing the predicate and
    // starting to wait.
    std::lock_guard lock(FLock);
    FStopEnded = true;
  }
  FEnded.notify_all();
  FThread.join();
}

void TStopDeadline::Watch(std::chrono::milliseconds ATimeout) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(FLock);
  // Both waits count from one start: with 30 s, runs are cancelled at 15 s and the overrun comes
  // at 30 s.
  if (FEnded.wait_until(lock, start + ATimeout / 2, [this] { return FStopEnded; })) return;
  lock.unlock();
  common::LogMsg(0, "Cancelling the requests still running after " + Seconds(ATimeout / 2) + " of the stop.",
                 common::kLogInfo, kStopArea);
  common::CancelRuns();
  lock.lock();
  if (FEnded.wait_until(lock, start + ATimeout, [this] { return FStopEnded; })) return;
  lock.unlock();
  FOverrun();
}

void EndOverrunningStop(std::chrono::milliseconds ATimeout) {
  const std::string text =
      "The stop did not end within its ShutdownTimeout of " + Seconds(ATimeout) + ": TarvexV8 ends now.";
  common::LogError(text, kStopArea);
  // The log may be what hangs: it gets a moment, not the stop's whole time again.
  common::FlushLog(std::chrono::milliseconds(500));
  const std::string line = text + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(1);
}

}  // namespace tarvex::server

#pragma once

#include <atomic>
#include <functional>
#include <list>

// Cancelling what runs when the program stops. A run (a script, the records of
// a REST body, a walk over records) looks between two records or lines with
// CheckRunCancelled and ends there once the runs are cancelled.
namespace tarvex::common {

// Ends a cancelled run. It derives from no std::exception on purpose: commands
// and data access catch std::exception and turn it into a result code or a
// script error, after which the run goes on to its normal end, and that end
// stores what the run did. A cancelled run has to leave all of it instead.
class ERunCancelled {
 public:
  const char* ClassName() const noexcept { return "ERunCancelled"; }
  const char* what() const noexcept { return "The server is shutting down: the request was cancelled"; }
};

namespace detail {
extern std::atomic<bool> gRunsCancelled;
}

// True from CancelRuns until AllowRuns.
inline bool RunsCancelled() noexcept {
  return detail::gRunsCancelled.load(std::memory_order_relaxed);
}

// The check between two records or lines: raises ERunCancelled once the runs
// are cancelled. One load of a flag, so a record loop may call it every turn.
inline void CheckRunCancelled() {
  if (RunsCancelled()) throw ERunCancelled();
}

// Cancels the runs in flight and every run that starts later, and calls the
// watches, so that those who wait for a run (or for a worker to run it) stop waiting.
void CancelRuns();
// Lets runs go on again: a new start of the server.
void AllowRuns();

// Calls AOnCancel on the thread that cancels, each time the runs are
// cancelled, for as long as the watch exists. AOnCancel must not block.
class TRunCancelWatch {
 public:
  explicit TRunCancelWatch(std::function<void()> AOnCancel);
  ~TRunCancelWatch();
  TRunCancelWatch(const TRunCancelWatch&) = delete;
  TRunCancelWatch& operator=(const TRunCancelWatch&) = delete;

 private:
  std::list<std::function<void()>>::iterator FEntry;
};

}  // namespace tarvex::common

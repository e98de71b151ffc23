#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>

// Cancelling what runs when the program stops, or when the client of a
// request has gone. A run (a script, the records of a REST body, a walk over
// records) looks between two records or lines with CheckRunCancelled and ends
// there once the runs are cancelled or its own request is.
namespace tarvex::common {

// Ends a cancelled run. It derives from no std::exception on purpose: commands
// and data access catch std::exception and turn it into a result code or a
// script error, after which the run goes on to its normal end, and that end
// stores what the run did. A cancelled run has to leave all of it instead.
class ERunCancelled {
 public:
  // AClientGone: cancelled because the request's client closed its connection.
  explicit ERunCancelled(bool AClientGone = false) noexcept : FClientGone(AClientGone) {}
  const char* ClassName() const noexcept { return "ERunCancelled"; }
  const char* what() const noexcept {
    return FClientGone ? "The client closed its connection: the request was cancelled"
                       : "The server is shutting down: the request was cancelled";
  }
  bool ClientGone() const noexcept { return FClientGone; }

 private:
  bool FClientGone;
};

// What tells one run that its own request is to end (its client has gone).
// Asked between two records or lines, so it must be quick; it may be asked
// from the worker that runs the request's script.
class TRunCancelSource {
 public:
  virtual ~TRunCancelSource() = default;
  virtual bool Cancelled() = 0;
  // Whether a run under this source goes to its end whatever is cancelled.
  bool RunsToItsEnd() const noexcept { return FRunsToItsEnd; }

 protected:
  bool FRunsToItsEnd = false;
};

// A source under which a run is not cancelled: a short run whose write must be
// answered as written once it is made (a DELETE, whose few lines are one
// write and its answer). A stop that comes before such a run still ends it
// before it starts: look with CheckRunCancelled before taking this source.
std::shared_ptr<TRunCancelSource> RunToItsEnd();

namespace detail {
extern std::atomic<bool> gRunsCancelled;
extern thread_local TRunCancelSource* tRunSource;
}

// The cancel source of the runs on this thread, for as long as the scope
// lasts (the one before comes back after it). A worker that runs a request's
// script takes its requester's.
class TRunCancelScope {
 public:
  explicit TRunCancelScope(std::shared_ptr<TRunCancelSource> ASource);
  ~TRunCancelScope();
  TRunCancelScope(const TRunCancelScope&) = delete;
  TRunCancelScope& operator=(const TRunCancelScope&) = delete;

 private:
  std::shared_ptr<TRunCancelSource> FSource;
  TRunCancelSource* FBefore;
};

// The source of this thread's runs, for a worker to take along; may be null.
std::shared_ptr<TRunCancelSource> CurrentRunCancelSource();

// True from CancelRuns until AllowRuns.
inline bool RunsCancelled() noexcept {
  return detail::gRunsCancelled.load(std::memory_order_relaxed);
}

// The check between two records or lines: raises ERunCancelled once the runs
// are cancelled. One load of a flag, so a record loop may call it every turn.
inline void CheckRunCancelled() {
  if (detail::tRunSource && detail::tRunSource->RunsToItsEnd()) return;
  if (RunsCancelled()) throw ERunCancelled();
  if (detail::tRunSource && detail::tRunSource->Cancelled()) throw ERunCancelled(true);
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

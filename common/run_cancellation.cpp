/*
 * Keeps the process-wide cancel flag, each thread's stack of cancel sources and the list of cancel
 * watches. CancelRuns sets the flag and then calls every watch; AllowRuns only clears the flag. A
 * TRunCancelScope pushes its source on this thread's stack and points the raw tRunSource at it, so
 * CheckRunCancelled reads a plain pointer and no shared_ptr. Scopes on one thread must end in the
 * reverse order of their start, because the destructor pops the last entry.
 */
#include "common/run_cancellation.h"

#include <mutex>
#include <vector>

namespace tarvex::common {

namespace detail {
std::atomic<bool> gRunsCancelled{false};
thread_local TRunCancelSource* tRunSource = nullptr;
}

namespace {

// The owners of the sources in force on this thread, innermost last.
thread_local std::vector<std::shared_ptr<TRunCancelSource>> tSources;

struct TWatches {
  std::mutex Lock;
  std::list<std::function<void()>> List;
};

TWatches& Watches() {
  // Never destroyed: a watch of a static object may go after this unit's statics.
  static TWatches* watches = new TWatches;
  return *watches;
}

}  // namespace

void CancelRuns() {
  detail::gRunsCancelled.store(true);
  TWatches& watches = Watches();
  std::lock_guard lock(watches.Lock);
  // The watches run while the list's lock is held, so a watch being added or removed on another
  // thread waits until all of them have been called.
  for (const auto& onCancel : watches.List) onCancel();
}

void AllowRuns() {
  detail::gRunsCancelled.store(false);
}

TRunCancelScope::TRunCancelScope(std::shared_ptr<TRunCancelSource> ASource)
    : FSource(std::move(ASource)), FBefore(detail::tRunSource) {
  tSources.push_back(FSource);
  detail::tRunSource = FSource.get();
}

TRunCancelScope::~TRunCancelScope() {
  tSources.pop_back();
  detail::tRunSource = FBefore;
}

namespace {

class TRunToItsEnd : public TRunCancelSource {
 public:
  TRunToItsEnd() { FRunsToItsEnd = true; }
  bool Cancelled() override { return false; }
};

}  // namespace

std::shared_ptr<TRunCancelSource> RunToItsEnd() {
  return std::make_shared<TRunToItsEnd>();
}

std::shared_ptr<TRunCancelSource> CurrentRunCancelSource() {
  return tSources.empty() ? nullptr : tSources.back();
}

TRunCancelWatch::TRunCancelWatch(std::function<void()> AOnCancel) {
  TWatches& watches = Watches();
  std::lock_guard lock(watches.Lock);
  FEntry = watches.List.insert(watches.List.end(), std::move(AOnCancel));
}

TRunCancelWatch::~TRunCancelWatch() {
  TWatches& watches = Watches();
  std::lock_guard lock(watches.Lock);
  watches.List.erase(FEntry);
}

}  // namespace tarvex::common

#include "common/run_cancellation.h"

#include <mutex>

namespace tarvex::common {

namespace detail {
std::atomic<bool> gRunsCancelled{false};
}

namespace {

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
  for (const auto& onCancel : watches.List) onCancel();
}

void AllowRuns() {
  detail::gRunsCancelled.store(false);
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

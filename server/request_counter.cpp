/*
 * Counts the script requests in flight under one mutex: CountIn hands out a guard whose destructor
 * counts the request out, and WaitUntilIdle is woken when the count reaches zero. After
 * SetShutdown, CountIn hands out uncounted guards.
 */
#include "server/request_counter.h"

namespace tarvex::server {

TScriptRequestCounter::TGuard::~TGuard() {
  if (FOwner) FOwner->CountOut();
}

TScriptRequestCounter::TGuard TScriptRequestCounter::CountIn() {
  std::lock_guard lock(FLock);
  if (FShutdown) return TGuard(nullptr);
  ++FActive;
  return TGuard(this);
}

void TScriptRequestCounter::CountOut() {
  std::lock_guard lock(FLock);
  if (--FActive == 0) FIdle.notify_all();
}

void TScriptRequestCounter::SetShutdown() {
  std::lock_guard lock(FLock);
  FShutdown = true;
}

bool TScriptRequestCounter::ShutdownRequested() const {
  std::lock_guard lock(FLock);
  return FShutdown;
}

int32_t TScriptRequestCounter::ActiveCount() const {
  std::lock_guard lock(FLock);
  return FActive;
}

void TScriptRequestCounter::WaitUntilIdle() {
  std::unique_lock lock(FLock);
  FIdle.wait(lock, [this] { return FActive == 0; });
}

TScriptRequestCounter& ScriptRequestCounter() {
  static TScriptRequestCounter counter;
  return counter;
}

}  // namespace tarvex::server

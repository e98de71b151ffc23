#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tarvex::server {

// Counts the script requests being served, so that "Shut down" can wait for the
// ones still running. Once the shut-down flag is set it stays set, and requests
// that start afterwards (also after a new "Start up") are served uncounted.
class TScriptRequestCounter {
 public:
  // Counts one request in for its lifetime. Whatever way the request ends, a
  // request that was counted in is counted out again: deciding that on the way
  // out (by the shut-down flag of that moment) would leave a request that began
  // before "Shut down" counted for ever, and the shut-down waiting for it.
  class [[nodiscard]] TGuard {
   public:
    TGuard(TGuard&& AOther) noexcept : FOwner(AOther.FOwner) { AOther.FOwner = nullptr; }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;
    TGuard& operator=(TGuard&&) = delete;
    ~TGuard();
    bool Counted() const { return FOwner != nullptr; }

   private:
    friend class TScriptRequestCounter;
    explicit TGuard(TScriptRequestCounter* AOwner) : FOwner(AOwner) {}
    TScriptRequestCounter* FOwner;
  };

  // Counts a request in unless the shut-down flag is set.
  TGuard CountIn();

  // Sets the shut-down flag; it is never cleared.
  void SetShutdown();
  bool ShutdownRequested() const;

  int32_t ActiveCount() const;
  // Returns once no counted request is running.
  void WaitUntilIdle();

 private:
  void CountOut();

  mutable std::mutex FLock;
  std::condition_variable FIdle;
  int32_t FActive = 0;
  bool FShutdown = false;
};

// The process-wide counter of the script server.
TScriptRequestCounter& ScriptRequestCounter();

}  // namespace tarvex::server

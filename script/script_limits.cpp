#include "script/script_limits.h"

#include <malloc.h>

#include <mutex>
#include <utility>

namespace tarvex::script {
namespace {
std::mutex gLimitsLock;
TScriptLimits gDefaultLimits;

// Smaller bursts leave too little behind to be worth a trim, which walks the
// whole heap.
constexpr size_t kTrimAfter = 64u << 20;
// Blocks this large are mapped for themselves and unmapped when freed.
constexpr int kMappedBlock = 4 << 20;
}  // namespace

TScriptLimits DefaultScriptLimits() {
  std::lock_guard lock(gLimitsLock);
  return gDefaultLimits;
}

void SetDefaultScriptLimits(const TScriptLimits& Limits) {
  std::lock_guard lock(gLimitsLock);
  gDefaultLimits = Limits;
}

bool TMemoryBudget::TryTake(size_t ABytes) {
  size_t inUse = FInUse.load();
  do {
    if (ABytes > FLimit.load() || inUse > FLimit.load() - ABytes) return false;
  } while (!FInUse.compare_exchange_weak(inUse, inUse + ABytes));
  const size_t now = inUse + ABytes;
  size_t peak = FBurstPeak.load();
  while (now > peak && !FBurstPeak.compare_exchange_weak(peak, now)) {
  }
  return true;
}

void TMemoryBudget::GiveBack(size_t ABytes) {
  const size_t now = FInUse.fetch_sub(ABytes) - ABytes;
  size_t peak = FBurstPeak.load();
  // The burst is over when three quarters of it are back; one thread trims.
  if (peak >= kTrimAfter && now <= peak / 4 && FBurstPeak.compare_exchange_strong(peak, now)) malloc_trim(0);
}

TMemoryShare::TMemoryShare(TMemoryShare&& AOther) noexcept
    : FBudget(AOther.FBudget), FSize(std::exchange(AOther.FSize, 0)) {}

TMemoryShare& TMemoryShare::operator=(TMemoryShare&& AOther) noexcept {
  if (this != &AOther) {
    Release();
    FBudget = AOther.FBudget;
    FSize = std::exchange(AOther.FSize, 0);
  }
  return *this;
}

bool TMemoryShare::GrowTo(size_t ABytes) {
  if (ABytes <= FSize) return true;
  if (!FBudget->TryTake(ABytes - FSize)) return false;
  FSize = ABytes;
  return true;
}

void TMemoryShare::Release() {
  if (FSize > 0) FBudget->GiveBack(std::exchange(FSize, 0));
}

TMemoryBudget& ScriptValueBudget() {
  static TMemoryBudget budget(size_t{2} << 30);
  return budget;
}

void GrowScriptShare(TMemoryShare& AShare, size_t ABytes) {
  if (!AShare.GrowTo(ABytes))
    throw EScriptMemoryExhausted("Script values need more memory than the server has left for them (" +
                                 std::to_string(ScriptValueBudget().Limit()) +
                                 " bytes for all scripts at once); try again later");
}

void ReturnLargeBlocksToTheSystem() {
  // A fixed threshold also ends the C library's habit of raising it after
  // each large free, which is what keeps freed bodies resident.
  mallopt(M_MMAP_THRESHOLD, kMappedBlock);
}

}  // namespace tarvex::script

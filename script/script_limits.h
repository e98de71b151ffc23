#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/command_exceptions.h"

namespace tarvex::script {

// Bounds on one run of a script. Scripts come from devices and requests, so a
// loop that never ends, a value that doubles each turn or a call nested without
// end must stop as a script error instead of taking the server with it. The
// defaults sit far above what the scripts of devices and REST requests need.
struct TScriptLimits {
  // Lines handed to statement processing in one run.
  int32_t MaxStatements = 50'000'000;
  // Wall-clock time of one run.
  std::chrono::milliseconds MaxRunTime{std::chrono::minutes(5)};
  // Characters in one value (a variable, or an expression's result).
  size_t MaxValueLength = 64u << 20;
  // Characters in all variables together, names included.
  size_t MaxTotalValueLength = 256u << 20;
  // Expressions evaluated inside one another, as built-ins and commands do with
  // their arguments.
  int MaxExpressionDepth = 64;
};

// The limits a new engine starts with; hosts set them once from their settings.
TScriptLimits DefaultScriptLimits();
void SetDefaultScriptLimits(const TScriptLimits& Limits);

// A share of the process's memory that requests draw on while they hold what
// a client sent or what a script made: taken before it is used and given back
// when it is freed. Past its limit nothing more is handed out, so a burst of
// large requests is refused (503) instead of taking the machine's memory.
// When a burst is over (most of what it took is back), the memory the C
// library kept from it is given back to the system.
class TMemoryBudget {
 public:
  explicit TMemoryBudget(size_t ALimit) : FLimit(ALimit) {}
  TMemoryBudget(const TMemoryBudget&) = delete;
  TMemoryBudget& operator=(const TMemoryBudget&) = delete;

  void SetLimit(size_t ALimit) { FLimit.store(ALimit); }
  size_t Limit() const { return FLimit.load(); }
  // Bytes handed out now.
  size_t InUse() const { return FInUse.load(); }

  // Takes ABytes; false (and nothing taken) when they would pass the limit.
  bool TryTake(size_t ABytes);
  void GiveBack(size_t ABytes);

 private:
  std::atomic<size_t> FLimit;
  std::atomic<size_t> FInUse{0};
  // The most handed out at once since memory was last given back to the system.
  std::atomic<size_t> FBurstPeak{0};
};

// What one holder has taken from a budget; given back when it ends.
class TMemoryShare {
 public:
  explicit TMemoryShare(TMemoryBudget& ABudget) : FBudget(&ABudget) {}
  ~TMemoryShare() { Release(); }
  TMemoryShare(TMemoryShare&& AOther) noexcept;
  TMemoryShare& operator=(TMemoryShare&& AOther) noexcept;

  // Holds ABytes in all from now on (never fewer than before); false, and
  // nothing more taken, when the budget has not enough left.
  bool GrowTo(size_t ABytes);
  void Release();
  size_t Size() const { return FSize; }

 private:
  TMemoryBudget* FBudget;
  size_t FSize = 0;
};

// The process's budget for script values: every variable of every run, and
// the script texts the hosts prepare. 2 GiB unless the host sets it.
TMemoryBudget& ScriptValueBudget();

// A script whose values would pass ScriptValueBudget: the server is short of
// memory for a moment, so the host answers 503.
class EScriptMemoryExhausted : public ETarvexScriptException {
 public:
  explicit EScriptMemoryExhausted(const std::string& AMessage)
      : ETarvexScriptException(503, "Service Unavailable", AMessage) {}
  const char* ClassName() const noexcept override { return "EScriptMemoryExhausted"; }
};

// AShare (of ScriptValueBudget) grown to ABytes, or EScriptMemoryExhausted.
void GrowScriptShare(TMemoryShare& AShare, size_t ABytes);

// Makes the C library give large freed blocks back to the system at once
// instead of keeping them for later, so that memory a burst took does not stay
// with the process. Once, at start-up.
void ReturnLargeBlocksToTheSystem();

}  // namespace tarvex::script

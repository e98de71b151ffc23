/*
 * Keeps one stack of business-object responses per script processor, in a list of owned stacks.
 * Each public call takes the recursive lock and then finds the processor's stack. Push creates the
 * stack when it is missing, and Pop drops it once it is left empty. Because the lock is recursive,
 * a thread that called Enter can still make these calls.
 */
#include "script/response_manager.h"

#include "common/logging.h"

#include <algorithm>
#include <string>

namespace tarvex::script {

std::optional<TResponseEntry> TResponseStack::Pop(int32_t ABOHandle) {
  for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it) {
    if (it->BOHandle != ABOHandle) continue;
    TResponseEntry entry = *it;
    // std::next(it).base() is the forward iterator of the same element. With entries for handles
    // 5, 7, 5, Pop(5) erases and returns the last one.
    FEntries.erase(std::next(it).base());
    return entry;
  }
  return std::nullopt;
}

void TResponseStack::ClearHandle(int32_t ABOHandle) {
  std::erase_if(FEntries, [ABOHandle](const TResponseEntry& e) { return e.BOHandle == ABOHandle; });
}

// Takes no lock, as does Remove; only callers that already hold FLock use them.
TResponseStack* TResponseManager::Find(const TTarvexScriptLanguageCommon* AScriptProcessor) {
  for (auto& stack : FStacks)
    if (stack->ScriptProcessor == AScriptProcessor) return stack.get();
  return nullptr;
}

void TResponseManager::Remove(const TTarvexScriptLanguageCommon* AScriptProcessor) {
  std::erase_if(FStacks, [AScriptProcessor](const std::unique_ptr<TResponseStack>& s) {
    return s->ScriptProcessor == AScriptProcessor;
  });
}

void TResponseManager::Push(const TTarvexScriptLanguageCommon* AScriptProcessor, int32_t ABOHandle,
                            bool AHandled, int32_t AButtonClicked) {
  std::lock_guard lock(FLock);
  TResponseStack* stack = Find(AScriptProcessor);
  if (!stack) stack = FStacks.emplace_back(std::make_unique<TResponseStack>(AScriptProcessor)).get();
  stack->Push(TResponseEntry{AScriptProcessor, ABOHandle, AButtonClicked, AHandled});
}

std::optional<TResponseEntry> TResponseManager::Pop(const TTarvexScriptLanguageCommon* AScriptProcessor,
                                                    int32_t ABOHandle) {
  std::lock_guard lock(FLock);
  TResponseStack* stack = Find(AScriptProcessor);
  if (!stack) return std::nullopt;
  std::optional<TResponseEntry> entry = stack->Pop(ABOHandle);
  if (entry)
    tarvex::common::LogDebug(
        "SCRLANG: Popped response from stack: handle=" + std::to_string(entry->BOHandle) + "  button=" +
            std::to_string(entry->ButtonClicked) + "  handled=" + (entry->Handled ? "TRUE" : "FALSE"),
        "TResponseManager.Pop");
  // Checked even when nothing was popped, so a stack that ClearHandle emptied is removed here.
  if (stack->Empty()) Remove(AScriptProcessor);
  return entry;
}

void TResponseManager::ClearHandle(const TTarvexScriptLanguageCommon* AScriptProcessor, int32_t ABOHandle) {
  std::lock_guard lock(FLock);
  // A stack left empty stays in FStacks until a later Pop or Clear for that processor.
  if (TResponseStack* stack = Find(AScriptProcessor)) stack->ClearHandle(ABOHandle);
}

void TResponseManager::Clear(const TTarvexScriptLanguageCommon* AScriptProcessor) {
  std::lock_guard lock(FLock);
  Remove(AScriptProcessor);
}

size_t TResponseManager::StackCount() {
  std::lock_guard lock(FLock);
  return FStacks.size();
}

TResponseManager& ResponseManager() {
  // Made on first use, destroyed at the program's end.
  static TResponseManager manager;
  return manager;
}

}  // namespace tarvex::script

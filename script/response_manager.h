#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tarvex::script {

class TTarvexScriptLanguageCommon;

// One pushed event response of a business object.
struct TResponseEntry {
  const TTarvexScriptLanguageCommon* ScriptProcessor = nullptr;
  int32_t BOHandle = 0;
  int32_t ButtonClicked = 0;
  bool Handled = false;
};

// The pushed responses of one script processor, oldest first.
class TResponseStack {
 public:
  explicit TResponseStack(const TTarvexScriptLanguageCommon* AScriptProcessor)
      : ScriptProcessor(AScriptProcessor) {}

  void Push(const TResponseEntry& AEntry) { FEntries.push_back(AEntry); }
  // Removes and gives the latest entry with that handle.
  std::optional<TResponseEntry> Pop(int32_t ABOHandle);
  // Removes every entry with that handle.
  void ClearHandle(int32_t ABOHandle);
  void Clear() { FEntries.clear(); }
  bool Empty() const { return FEntries.empty(); }
  size_t Count() const { return FEntries.size(); }

  const TTarvexScriptLanguageCommon* const ScriptProcessor;

 private:
  std::vector<TResponseEntry> FEntries;
};

// The event-response stacks of all script processors, one stack a processor.
// Processors on different threads use it, so every operation holds its lock;
// Enter and Leave hold it across several operations.
class TResponseManager {
 public:
  TResponseManager() = default;
  TResponseManager(const TResponseManager&) = delete;
  TResponseManager& operator=(const TResponseManager&) = delete;

  void Enter() { FLock.lock(); }
  void Leave() { FLock.unlock(); }

  void Push(const TTarvexScriptLanguageCommon* AScriptProcessor, int32_t ABOHandle, bool AHandled,
            int32_t AButtonClicked);
  // The latest entry of that processor with that handle; a stack left empty is removed.
  std::optional<TResponseEntry> Pop(const TTarvexScriptLanguageCommon* AScriptProcessor, int32_t ABOHandle);
  void ClearHandle(const TTarvexScriptLanguageCommon* AScriptProcessor, int32_t ABOHandle);
  // Removes and frees the processor's stack.
  void Clear(const TTarvexScriptLanguageCommon* AScriptProcessor);
  // The number of stacks (processors with pushed responses).
  size_t StackCount();

 private:
  TResponseStack* Find(const TTarvexScriptLanguageCommon* AScriptProcessor);
  void Remove(const TTarvexScriptLanguageCommon* AScriptProcessor);

  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TResponseStack>> FStacks;
};

// The process-wide response manager.
TResponseManager& ResponseManager();

}  // namespace tarvex::script

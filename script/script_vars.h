#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/script_limits.h"

namespace tarvex::script {

// What the variables keep for a variable that holds the empty text.
inline constexpr std::string_view kNoValue = "~NOVALUE~";

// The script's variables: name = value entries in the order they were made.
// Names compare without regard to ASCII letter case. An empty value is kept as
// kNoValue, so that a variable holding the empty text still exists; readers
// outside the engine never see the marker. What they hold is taken from the
// process's ScriptValueBudget as it grows (with room for the working copy the
// engine makes of a value), and given back by Clear and at their end.
class TScriptVars {
 public:
  // The variable's text; the empty text for a missing variable or the marker.
  std::string Value(std::string_view Name) const;
  // Sets a variable (the entry takes Name as written); empty text keeps the
  // marker. Every store raises EScriptMemoryExhausted when the budget is spent.
  void SetValue(std::string_view Name, std::string_view Value);
  bool Contains(std::string_view Name) const { return Find(Name) != nullptr; }
  size_t Count() const { return FEntries.size(); }
  const std::string& Name(size_t Index) const { return FEntries.at(Index).name; }
  std::string ValueAt(size_t Index) const;
  void Clear();

  // The stored text, marker included, or nullptr (the engine's own reads).
  const std::string* Find(std::string_view Name) const;
  // Stores Value (the marker for an empty one); a text longer than the old
  // one's buffer is stored by swapping buffers with it, so that Value comes
  // back holding the old text's buffer for reuse, and what Value holds after
  // the store is unspecified. Stores nothing and returns false when
  // TotalLength would pass MaxTotal.
  bool Store(std::string_view Name, std::string& Value, size_t MaxTotal = SIZE_MAX);
  // Appends Text to the value of an existing variable that holds a text (not
  // the marker), in place. Appends nothing and returns false when there is no
  // such variable or TotalLength would pass MaxTotal.
  bool Append(std::string_view Name, std::string_view Text, size_t MaxTotal = SIZE_MAX);
  // The same through a place remembered by the caller (SIZE_MAX at first) for
  // this one Name: the entry there is taken while the variables have not been
  // cleared since the hint was set, else Name is looked up and Hint set to
  // its place. Entries keep their places until Clear, and a name has one
  // entry, so a hint can be stale but never wrong; a hint must serve one name.
  const std::string* Find(std::string_view Name, size_t& Hint) const {
    if (HintHolds(Hint)) [[likely]]
      return &FEntries[Hint & 0xffffffffu].value;
    return FindAndHint(Name, Hint);
  }
  bool Store(std::string_view Name, std::string& Value, size_t MaxTotal, size_t& Hint) {
    if (HintHolds(Hint) && !Value.empty()) [[likely]] {
      // The entry is there under this name as written, and the budget covers the text.
      Entry& e = FEntries[Hint & 0xffffffffu];
      const size_t total = FTotalLength - e.value.size() + Value.size();
      if (total <= MaxTotal && total <= FCovered && SameSpelling(e.name, Name)) {
        PutValue(e, Value);
        FTotalLength = total;
        return true;
      }
    }
    return StoreAndHint(Name, Value, MaxTotal, Hint);
  }
  bool Append(std::string_view Name, std::string_view Text, size_t MaxTotal, size_t& Hint);
  // Characters held by all names and values together.
  size_t TotalLength() const { return FTotalLength; }

 private:
  struct Entry {
    std::string name;
    std::string value;
    uint64_t hash;
  };
  static constexpr uint32_t kFree = UINT32_MAX;

  static uint64_t HashOf(std::string_view Name) noexcept;
  // The entry of Name, or SIZE_MAX; Hash is HashOf(Name).
  size_t IndexOf(std::string_view Name, uint64_t Hash) const noexcept;
  void AddToIndex(uint32_t Entry);
  bool HintHolds(size_t Hint) const noexcept {
    return (Hint >> 32) == FGeneration && (Hint & 0xffffffffu) < FEntries.size();
  }
  size_t HintOf(size_t At) const noexcept { return (static_cast<size_t>(FGeneration) << 32) | At; }
  bool StoreAt(size_t At, uint64_t Hash, std::string_view Name, std::string& Value, size_t MaxTotal);
  const std::string* FindAndHint(std::string_view Name, size_t& Hint) const;
  bool StoreAndHint(std::string_view Name, std::string& Value, size_t MaxTotal, size_t& Hint);
  // Names are short: compared here rather than through the library's compare.
  static bool SameSpelling(std::string_view A, std::string_view B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
      if (A[i] != B[i]) return false;
    return true;
  }
  static void PutValue(Entry& AEntry, std::string& AValue) {
    // A text that fits the old buffer is copied into it: cheaper than a swap for short texts.
    if (AValue.size() <= AEntry.value.capacity())
      AEntry.value.assign(AValue);
    else
      AEntry.value.swap(AValue);
  }

  // Takes budget for ATotal characters and some to grow on, or raises.
  void Cover(size_t ATotal);

  std::vector<Entry> FEntries;
  // Entry numbers by hash, open addressing over a power of two of places, at
  // most half of them taken: a look-up is a hash of a short name and a probe
  // or two, which the engine pays for every name an expression reads.
  std::vector<uint32_t> FIndex;
  size_t FTotalLength = 0;
  // Taken afresh at the start and at each Clear from a count of the process's,
  // so that no two sets of entries share one: a hint holds it in its high
  // half, beside the entry's place.
  static uint32_t NextGeneration() noexcept;
  uint32_t FGeneration = NextGeneration();
  // Characters the budget share covers: the stores only compare against it.
  size_t FCovered = 0;
  TMemoryShare FShare{ScriptValueBudget()};
};

}  // namespace tarvex::script

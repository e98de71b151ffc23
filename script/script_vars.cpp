/*
 * Keeps the script's variables as a vector of entries in creation order, found through an
 * open-addressing index of entry numbers keyed by a case-blind FNV-1a hash. IndexOf probes from
 * the hash's high bits. New entries are appended and placed by AddToIndex, which doubles the index
 * before it would be more than half full. A hint packs the generation in its high half and the
 * entry's place in its low half, so a hint taken before a Clear fails HintHolds. Each store checks
 * the new total against MaxTotal and calls Cover before passing FCovered.
 */
#include "script/script_vars.h"

#include <algorithm>
#include <atomic>
#include <string>

namespace tarvex::script {
namespace {
// Only ASCII letters fold; every other byte, 0x80 and above included, passes unchanged, so names
// that differ only in the case of such bytes stay distinct.
inline unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}
}  // namespace

uint32_t TScriptVars::NextGeneration() noexcept {
  static std::atomic<uint32_t> count{0};
  // Relaxed order is enough: only the values' distinctness matters, not their order against other
  // memory.
  uint32_t g = count.fetch_add(1, std::memory_order_relaxed);
  // All ones is the unset hint's.
  if (g == 0xffffffffu) g = count.fetch_add(1, std::memory_order_relaxed);
  return g;
}

uint64_t TScriptVars::HashOf(std::string_view s) noexcept {
  // FNV-1a over the upper-cased bytes: names are short, so this beats anything fancier.
  uint64_t h = 14695981039346656037ull;
  // Upper-casing before mixing makes "abc" and "ABC" hash alike, which IndexOf needs because it
  // compares names without case.
  for (char c : s) h = (h ^ Upper(static_cast<unsigned char>(c))) * 1099511628211ull;
  return h;
}

namespace {
// Folds exactly as HashOf does, so two names it calls the same always share a hash, and IndexOf
// can test the hash first without missing a match.
bool SameName(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(static_cast<unsigned char>(a[i])) != Upper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}
}  // namespace

size_t TScriptVars::IndexOf(std::string_view Name, uint64_t Hash) const noexcept {
  // An empty index (before the first store or after Clear) has no mask to take, so the answer is
  // not-found at once.
  if (FIndex.empty()) return SIZE_MAX;
  const size_t mask = FIndex.size() - 1;
  // The high bits: FNV's low bits mix poorly for names that differ in their last letter.
  for (size_t at = static_cast<size_t>(Hash >> 32) & mask;; at = (at + 1) & mask) {
    const uint32_t entry = FIndex[at];
    // The probe ends at the first free place. One always exists because AddToIndex keeps at least
    // half the places free, and entries are only removed all at once by Clear, so no removal
    // markers are needed.
    if (entry == kFree) return SIZE_MAX;
    const Entry& e = FEntries[entry];
    if (e.hash == Hash && SameName(e.name, Name)) return entry;
  }
}

void TScriptVars::AddToIndex(uint32_t Entry) {
  auto place = [this](uint32_t entry) {
    const size_t mask = FIndex.size() - 1;
    size_t at = static_cast<size_t>(FEntries[entry].hash >> 32) & mask;
    while (FIndex[at] != kFree) at = (at + 1) & mask;
    FIndex[at] = entry;
  };
  // Called after the push, so FEntries.size() counts the new entry. The first entry gives 2 > 0
  // and starts the index at 16 places. With 16 places, the ninth entry gives 18 > 16, so the index
  // doubles to 32 and entries 0 to 7 are placed again before entry 8.
  if (FEntries.size() * 2 > FIndex.size()) {
    FIndex.assign(std::max<size_t>(16, FIndex.size() * 2), kFree);
    // Places depend on the mask, so every earlier entry must be placed anew; Entry is always the
    // last one, so i < Entry covers all the others.
    for (uint32_t i = 0; i < Entry; ++i) place(i);
  }
  place(Entry);
}

const std::string* TScriptVars::Find(std::string_view Name) const {
  const size_t at = IndexOf(Name, HashOf(Name));
  // The pointer is into FEntries; it stops being valid when a new variable makes the vector
  // reallocate, and at Clear.
  return at == SIZE_MAX ? nullptr : &FEntries[at].value;
}

std::string TScriptVars::Value(std::string_view Name) const {
  const std::string* v = Find(Name);
  // The marker reads as empty text, so a variable set to "" and a missing one look alike here;
  // Contains tells them apart.
  if (!v || *v == kNoValue) return {};
  return *v;
}

std::string TScriptVars::ValueAt(size_t Index) const {
  const std::string& v = FEntries.at(Index).value;
  return v == kNoValue ? std::string() : v;
}

// A stale hint is replaced only when Name exists; for a missing name Hint is left as it was, so
// the next call looks the name up again.
const std::string* TScriptVars::FindAndHint(std::string_view Name, size_t& Hint) const {
  if (!HintHolds(Hint)) {
    const size_t at = IndexOf(Name, HashOf(Name));
    if (at == SIZE_MAX) return nullptr;
    Hint = HintOf(at);
  }
  return &FEntries[Hint & 0xffffffffu].value;
}

bool TScriptVars::Store(std::string_view Name, std::string& Value, size_t MaxTotal) {
  const uint64_t hash = HashOf(Name);
  return StoreAt(IndexOf(Name, hash), hash, Name, Value, MaxTotal);
}

bool TScriptVars::StoreAndHint(std::string_view Name, std::string& Value, size_t MaxTotal, size_t& Hint) {
  // The hash is passed as 0 because StoreAt reads it only when making a new entry, and a holding
  // hint names an existing one.
  if (HintHolds(Hint)) return StoreAt(Hint & 0xffffffffu, 0, Name, Value, MaxTotal);
  const uint64_t hash = HashOf(Name);
  const size_t at = IndexOf(Name, hash);
  if (!StoreAt(at, hash, Name, Value, MaxTotal)) return false;
  // A new entry was pushed last, so its place is the vector's last index.
  Hint = HintOf(at == SIZE_MAX ? FEntries.size() - 1 : at);
  return true;
}

bool TScriptVars::StoreAt(size_t At, uint64_t Hash, std::string_view Name, std::string& Value,
                          size_t MaxTotal) {
  // The marker replaces empty text before the totals are counted, so its length counts in
  // TotalLength.
  if (Value.empty()) Value.assign(kNoValue);
  if (At == SIZE_MAX) {
    const size_t total = FTotalLength + Name.size() + Value.size();
    if (total > MaxTotal) return false;
    // Cover runs before the push, so if it raises, the variables are left unchanged.
    if (total > FCovered) Cover(total);
    FEntries.push_back(Entry{std::string(Name), std::string(), Hash});
    FEntries.back().value.swap(Value);
    AddToIndex(static_cast<uint32_t>(FEntries.size() - 1));
    FTotalLength = total;
    return true;
  }
  Entry& e = FEntries[At];
  // A case-blind match has the same length, so rewriting the name leaves its share of the total
  // alone, and only the value's length enters.
  const size_t total = FTotalLength - e.value.size() + Value.size();
  if (total > MaxTotal) return false;
  if (total > FCovered) Cover(total);
  // The entry is rewritten under the name as given, as a name=value list does.
  if (e.name != Name) e.name.assign(Name);
  PutValue(e, Value);
  FTotalLength = total;
  return true;
}

bool TScriptVars::Append(std::string_view Name, std::string_view Text, size_t MaxTotal) {
  size_t hint = SIZE_MAX;
  return Append(Name, Text, MaxTotal, hint);
}

bool TScriptVars::Append(std::string_view Name, std::string_view Text, size_t MaxTotal, size_t& Hint) {
  if (!HintHolds(Hint)) {
    const size_t at = IndexOf(Name, HashOf(Name));
    if (at == SIZE_MAX) return false;
    Hint = HintOf(at);
  }
  Entry& e = FEntries[Hint & 0xffffffffu];
  // Appending to the marker would glue Text onto the marker itself, so such a variable is refused.
  if (e.value == kNoValue) return false;
  const size_t total = FTotalLength + Text.size();
  if (total > MaxTotal) return false;
  if (total > FCovered) Cover(total);
  // As Store does, the entry is rewritten under the name as given.
  if (e.name != Name) e.name.assign(Name);
  e.value.append(Text);
  FTotalLength = total;
  return true;
}

void TScriptVars::SetValue(std::string_view Name, std::string_view Value) {
  std::string v(Value);
  // With MaxTotal left at SIZE_MAX, the limit check can never fail, so the budget is enforced only
  // through Cover raising.
  Store(Name, v);
}

void TScriptVars::Clear() {
  // The hints taken before stop holding.
  FGeneration = NextGeneration();
  FEntries.clear();
  FIndex.clear();
  FTotalLength = 0;
  FShare.Release();
  // Zeroing FCovered along with the released share makes the next store call Cover again.
  FCovered = 0;
}

void TScriptVars::Cover(size_t ATotal) {
  // A quarter more each time keeps this off the stores' path; twice the
  // characters, because the engine builds a value in a copy before storing it.
  const size_t covered = std::max(ATotal + ATotal / 4, size_t{64} << 10);
  GrowScriptShare(FShare, 2 * covered);
  FCovered = covered;
}

}  // namespace tarvex::script

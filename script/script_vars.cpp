#include "script/script_vars.h"

namespace tarvex::script {
namespace {
inline unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}
}  // namespace

size_t TScriptVars::NameHash::operator()(std::string_view s) const noexcept {
  // FNV-1a over the upper-cased bytes: names are short, so this beats anything fancier.
  uint64_t h = 14695981039346656037ull;
  for (char c : s) h = (h ^ Upper(static_cast<unsigned char>(c))) * 1099511628211ull;
  return static_cast<size_t>(h);
}

bool TScriptVars::NameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(static_cast<unsigned char>(a[i])) != Upper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

const std::string* TScriptVars::Find(std::string_view Name) const {
  auto it = FIndex.find(Name);
  return it == FIndex.end() ? nullptr : &FEntries[it->second].value;
}

std::string TScriptVars::Value(std::string_view Name) const {
  const std::string* v = Find(Name);
  if (!v || *v == kNoValue) return {};
  return *v;
}

std::string TScriptVars::ValueAt(size_t Index) const {
  const std::string& v = FEntries.at(Index).value;
  return v == kNoValue ? std::string() : v;
}

bool TScriptVars::Store(std::string_view Name, std::string& Value, size_t MaxTotal) {
  if (Value.empty()) Value.assign(kNoValue);
  auto it = FIndex.find(Name);
  if (it == FIndex.end()) {
    const size_t total = FTotalLength + Name.size() + Value.size();
    if (total > MaxTotal) return false;
    FIndex.emplace(std::string(Name), FEntries.size());
    FEntries.push_back(Entry{std::string(Name), std::string()});
    FEntries.back().value.swap(Value);
    FTotalLength = total;
    return true;
  }
  Entry& e = FEntries[it->second];
  const size_t total = FTotalLength - e.value.size() + Value.size();
  if (total > MaxTotal) return false;
  // The entry is rewritten under the name as given, as a name=value list does.
  if (e.name != Name) e.name.assign(Name);
  e.value.swap(Value);
  FTotalLength = total;
  return true;
}

bool TScriptVars::Append(std::string_view Name, std::string_view Text, size_t MaxTotal) {
  auto it = FIndex.find(Name);
  if (it == FIndex.end()) return false;
  Entry& e = FEntries[it->second];
  if (e.value == kNoValue) return false;
  const size_t total = FTotalLength + Text.size();
  if (total > MaxTotal) return false;
  // As Store does, the entry is rewritten under the name as given.
  if (e.name != Name) e.name.assign(Name);
  e.value.append(Text);
  FTotalLength = total;
  return true;
}

void TScriptVars::SetValue(std::string_view Name, std::string_view Value) {
  std::string v(Value);
  Store(Name, v);
}

void TScriptVars::Clear() {
  FEntries.clear();
  FIndex.clear();
  FTotalLength = 0;
}

}  // namespace tarvex::script

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvex::script {

// What the variables keep for a variable that holds the empty text.
inline constexpr std::string_view kNoValue = "~NOVALUE~";

// The script's variables: name = value entries in the order they were made.
// Names compare without regard to ASCII letter case. An empty value is kept as
// kNoValue, so that a variable holding the empty text still exists; readers
// outside the engine never see the marker.
class TScriptVars {
 public:
  // The variable's text; the empty text for a missing variable or the marker.
  std::string Value(std::string_view Name) const;
  // Sets a variable (the entry takes Name as written); empty text keeps the marker.
  void SetValue(std::string_view Name, std::string_view Value);
  bool Contains(std::string_view Name) const { return Find(Name) != nullptr; }
  size_t Count() const { return FEntries.size(); }
  const std::string& Name(size_t Index) const { return FEntries.at(Index).name; }
  std::string ValueAt(size_t Index) const;
  void Clear();

  // The stored text, marker included, or nullptr (the engine's own reads).
  const std::string* Find(std::string_view Name) const;
  // Stores Value (the marker for an empty one) by swapping buffers with it, so
  // Value comes back holding the old text's buffer for reuse. Stores nothing
  // and returns false when TotalLength would pass MaxTotal.
  bool Store(std::string_view Name, std::string& Value, size_t MaxTotal = SIZE_MAX);
  // Appends Text to the value of an existing variable that holds a text (not
  // the marker), in place. Appends nothing and returns false when there is no
  // such variable or TotalLength would pass MaxTotal.
  bool Append(std::string_view Name, std::string_view Text, size_t MaxTotal = SIZE_MAX);
  // Characters held by all names and values together.
  size_t TotalLength() const { return FTotalLength; }

 private:
  struct Entry {
    std::string name;
    std::string value;
  };
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept;
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
  };

  std::vector<Entry> FEntries;
  std::unordered_map<std::string, size_t, NameHash, NameEqual> FIndex;
  size_t FTotalLength = 0;
};

}  // namespace tarvex::script

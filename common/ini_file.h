#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/exception.h"

namespace tarvex::common {

// A settings file that is there but cannot be read (no permission, a folder in its place).
TARVEX_EXCEPTION(EIniFileError, Exception);

// A settings file read the way Windows reads private profile files, because the
// files we read (tarvexv8.ini, RProProm.ini) were written for those rules:
// - section and key names match ignoring case;
// - key names and values are trimmed, and one pair of matching quotes around a
//   value is dropped;
// - lines that are neither a section header nor key=value (comments, blanks)
//   are ignored; nothing after the value counts as a comment;
// - when a section or a key appears twice, the first one wins.
// Text is kept as the file's bytes (single-byte text).
class IniFile {
 public:
  IniFile() = default;

  // A missing file reads as an empty one: every key gives its default. A file
  // that is there but cannot be read raises EIniFileError naming it and why.
  static IniFile Load(const std::string& path);
  static IniFile FromText(std::string_view text);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;

  // The value, or the default when the key is missing. A key that is present
  // with an empty value gives empty text, not the default.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // A decimal integer, or hexadecimal with "$" or "0x"; anything else gives the default.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // An integer as ReadInteger reads it: 0 is false, any other number true.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  const Section* FindSection(std::string_view section) const;
  const Entry* FindEntry(std::string_view section, std::string_view key) const;

  std::vector<Section> sections_;
};

}  // namespace tarvex::common

/*
 * Parses settings text into an ordered list of sections, each holding its key and value pairs as
 * read. Lookups scan that list matching names without regard to case, so the first of any
 * duplicate is found. Load reads the whole file and hands the bytes to FromText. The Read methods
 * fall back to the caller's default when nothing is found or the text does not parse.
 */
#include "common/ini_file.h"

#include "common/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvex::common {
namespace {

// Every byte up to 0x20 counts as blank, so tabs and other control bytes are trimmed as well as
// spaces.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Integers as the settings files hold them: decimal, or hexadecimal after "$" or
// "0x". Hexadecimal takes up to 32 bits and wraps into the signed range, so
// $FFFFFFFF is -1.
bool ParseIniInteger(std::string_view s, int32_t& out) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Without a $ or 0x prefix, the whole text, sign included, goes to TryParseInt32. "0x" alone is
  // too short for the prefix test, so it goes there too.
  std::string_view hex;
  if (!body.empty() && body.front() == '$')
    hex = body.substr(1);
  else if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X'))
    hex = body.substr(2);
  else
    return TryParseInt32(s, out);
  // At most eight hex digits fit in 32 bits, and a $ with nothing after it is refused.
  if (hex.empty() || hex.size() > 8) return false;
  uint32_t v = 0;
  for (char c : hex) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  // The sign negates modulo 2^32 before the cast, so -$10 gives 0xFFFFFFF0, which reads as -16.
  if (negative) v = 0u - v;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

IniFile IniFile::Load(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a file that is not there gives the defaults: one that is there and
    // cannot be read would otherwise drop its settings (the site's keys, its
    // limits) without a word.
    if (errno == ENOENT) return IniFile();
    throw EIniFileError(path + " cannot be read: " + std::strerror(errno));
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A read cut short by a signal is retried instead of failing the load.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw EIniFileError(path + " cannot be read: " + std::strerror(error));
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return FromText(text);
}

IniFile IniFile::FromText(std::string_view text) {
  IniFile ini;
  // A byte-order mark would otherwise glue itself to the first section name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    // A CR LF ending splits at the CR and leaves an empty line at the LF, which the empty-line
    // check skips.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimView(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[') {
      std::string_view name = line.substr(1);
      // A header with no closing bracket takes the rest of the line as its name.
      size_t close = name.find(']');
      if (close != std::string_view::npos) name = name.substr(0, close);
      ini.sections_.push_back(Section{std::string(TrimView(name)), {}});
      // current is taken again after every push_back, so growth of sections_ never leaves it
      // pointing at freed storage.
      current = &ini.sections_.back();
      continue;
    }
    size_t eq = line.find('=');
    // Pairs before the first section header are dropped, and so are lines without '='.
    if (current == nullptr || eq == std::string_view::npos) continue;
    std::string_view key = TrimView(line.substr(0, eq));
    if (key.empty()) continue;
    std::string_view value = TrimView(line.substr(eq + 1));
    // Quotes come off only as a matching pair: 'x' gives x, while "x' and a lone quote stay as
    // written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    current->entries.push_back(Entry{std::string(key), std::string(value)});
  }
  return ini;
}

const IniFile::Section* IniFile::FindSection(std::string_view section) const {
  for (const Section& s : sections_)
    if (SameText(s.name, section)) return &s;
  return nullptr;
}

const IniFile::Entry* IniFile::FindEntry(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return nullptr;
  for (const Entry& e : s->entries)
    if (SameText(e.key, key)) return &e;
  return nullptr;
}

bool IniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindEntry(section, key) != nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const Entry* e = FindEntry(section, key);
  return e ? e->value : std::string(def);
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const Entry* e = FindEntry(section, key);
  int32_t v;
  // A present value that does not parse gives def, exactly as a missing key does.
  return e && ParseIniInteger(e->value, v) ? v : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // def becomes 1 or 0, so a missing or unparsable value keeps it; a stored 2 or -1 reads as true.
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

}  // namespace tarvex::common

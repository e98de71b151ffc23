/*
 * ASCII-only case helpers, whitespace trimming over raw bytes, and number parsing and formatting
 * through from_chars and to_chars, so the results do not depend on the process locale. The trim
 * and case helpers return new strings. Each parser drops one leading "+", which from_chars
 * rejects, and succeeds only when the whole text is the number. The *Def wrappers trim first and
 * return the default on any failure.
 */
#include "common/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tarvex::common {
namespace {
// The cast keeps bytes above 0x7F from turning negative, so they never count as space; tab, CR, LF
// and NUL do.
bool IsSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }
// Only a to z change case; accented CP1252 letters keep theirs.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
}  // namespace

// The right end is trimmed first, then the left end of that result.
std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string TrimLeft(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return std::string(s.substr(i));
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && IsSpace(s[n - 1])) --n;
  return std::string(s.substr(0, n));
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool StartsText(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

bool EndsText(std::string_view suffix, std::string_view s) {
  return s.size() >= suffix.size() && SameText(suffix, s.substr(s.size() - suffix.size()));
}

// Empty parts are kept: "a,,b" gives "a", "", "b" and "a," gives "a", "".
std::vector<std::string> SplitText(std::string_view s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string JoinText(const std::vector<std::string>& parts, std::string_view separator) {
  std::string r;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) r += separator;
    r += parts[i];
  }
  return r;
}

bool TryParseInt32(std::string_view s, int32_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // An overflowing value (result_out_of_range) and trailing text both fail: "12a" and
  // "99999999999" give false.
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

bool TryParseInt64(std::string_view s, int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return !s.empty() && ec == std::errc() && p == s.data() + s.size();
}

bool TryParseDouble(std::string_view s, double& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The isfinite test rejects "inf" and "nan", which from_chars would otherwise accept.
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(out);
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  // StrToIntDef("  42 ", 0) gives 42, while "4 2" gives 0.
  return TryParseInt32(Trim(s), v) ? v : def;
}

double StrToFloatDef(std::string_view s, double def) {
  double v;
  return TryParseDouble(Trim(s), v) ? v : def;
}

std::string FloatToText(double v) {
  // General format at 15 significant digits, trailing zeros dropped: 10 -> "10", 0.1 -> "0.1".
  char buf[40];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  // If to_chars fails, the result is an empty string.
  return std::string(buf, ec == std::errc() ? end : buf);
}

std::string FixedText(double v, int decimals, int width) {
  if (decimals < 0) decimals = 6;
  // The largest double has 309 integer digits.
  std::string text(static_cast<size_t>(decimals) + 320, '\0');
  const auto [end, ec] =
      std::to_chars(text.data(), text.data() + text.size(), v, std::chars_format::fixed, decimals);
  // On failure the text becomes empty and is then only padded.
  text.resize(ec == std::errc() ? static_cast<size_t>(end - text.data()) : 0);
  // The width is widened before it is negated, so the most negative int does not overflow;
  // FixedText(3, 2, -6) gives "3.00  ".
  const size_t pad = static_cast<size_t>(width < 0 ? -static_cast<int64_t>(width) : width);
  if (text.size() < pad) {
    if (width < 0)
      text.append(pad - text.size(), ' ');
    else
      text.insert(0, pad - text.size(), ' ');
  }
  return text;
}

size_t FindXmlForbiddenChar(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // DEL (0x7F) and every byte above it pass; only the C0 controls are checked.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return i;
  }
  return std::string_view::npos;
}

}  // namespace tarvex::common

/*
 * Text, hex, path and number helpers. Hex parsing reads at most a fixed number of digits through
 * HexCharToNibble, so a shorter text gives a smaller value and any non-hex character counts as 0.
 * Hex output always pads to the full width of its type in upper case. VariantToFloat and
 * IsTrueText turn variants and texts into numbers and flags, and ShortestDecimalDigits finds the
 * fewest significant digits that read back as the same double.
 */
#include "common/non_visual_utils.h"

#include "common/text.h"
#include "common/variant_utils.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tarvex::common {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Most significant digit first; characters past digits are ignored, and a short text is not
// padded: "1F" read as a word gives 0x1F, not 0x1F00.
uint32_t HexValue(std::string_view hex, size_t digits) {
  uint32_t v = 0;
  for (size_t i = 0; i < digits && i < hex.size(); ++i) v = (v << 4) | HexCharToNibble(hex[i]);
  return v;
}

// Fills from the right, four bits per digit, so bits beyond digits*4 are dropped: 0x1234 at 2
// digits gives "34".
std::string ToHex(uint64_t value, int digits) {
  std::string s(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) s[static_cast<size_t>(i)] = kHexDigits[value & 0xF];
  return s;
}

}  // namespace

std::string BufferToStr(const void* buffer, size_t n) {
  return n == 0 ? std::string() : std::string(static_cast<const char*>(buffer), n);
}

// The first part is copied unchanged, so a leading "/" keeps the path absolute: {"/a", "/b", "c"}
// gives "/a/b/c".
std::string BuildPath(std::initializer_list<std::string_view> parts) {
  std::string result;
  bool first = true;
  for (std::string_view part : parts) {
    if (first) {
      result = part;
      first = false;
      continue;
    }
    // Only one leading "/" is removed, so "a" joined with "//b" still gives "a//b".
    if (!part.empty() && part.front() == '/') part.remove_prefix(1);
    if (result.empty() || result.back() != '/') result += '/';
    result += part;
  }
  return result;
}

std::string RepeatChar(char c, size_t n) {
  return std::string(n, c);
}

std::optional<size_t> FindChar(const char* text, char c) {
  if (!text) return std::nullopt;
  for (size_t i = 0; text[i] != '\0'; ++i)
    if (text[i] == c) return i;
  return std::nullopt;
}

std::string AddBackslash(std::string_view path) {
  std::string r(path);
  // An empty path stays empty rather than becoming "/".
  if (!r.empty() && r.back() != '/') r += '/';
  return r;
}

uint8_t HexCharToNibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

uint8_t HexToByte(std::string_view hex) {
  return static_cast<uint8_t>(HexValue(hex, 2));
}
uint16_t HexToWord(std::string_view hex) {
  return static_cast<uint16_t>(HexValue(hex, 4));
}
uint32_t HexToDWord(std::string_view hex) {
  return HexValue(hex, 8);
}

std::string ByteToHex(uint8_t value) {
  return ToHex(value, 2);
}
std::string WordToHex(uint16_t value) {
  return ToHex(value, 4);
}
std::string DWordToHex(uint32_t value) {
  return ToHex(value, 8);
}
// The cast keeps the two's-complement bits, so -1 gives sixteen "F" digits.
std::string Int64ToHex(int64_t value) {
  return ToHex(static_cast<uint64_t>(value), 16);
}

void ZeroFill(void* memory, size_t n) {
  if (n) std::memset(memory, 0, n);
}

std::string LPad(std::string_view text, int length, char fill) {
  // The negative-length Exception is thrown inside the try, so it reaches the caller wrapped as
  // ELPadException with the "Exception in LPad: " prefix; LPad("7", 3, '0') gives "007", and
  // LPad("12345", 3, '0') keeps the first three characters, "123".
  try {
    if (length < 0) throw Exception("Invalid negative length passed in call to LPAD()");
    size_t n = static_cast<size_t>(length);
    if (n < text.size()) return std::string(text.substr(0, n));
    return std::string(n - text.size(), fill) + std::string(text);
  } catch (const std::exception& e) {
    throw ELPadException(std::string("Exception in LPad: ") + e.what());
  }
}

std::string RSet(std::string_view text, int width) {
  // Checked here so that a negative width raises a plain Exception before LPad could wrap it.
  if (width < 0) throw Exception("Invalid negative length passed in call to RSet()");
  return LPad(text, width, ' ');
}

std::string RemoveQuotes(std::string_view text) {
  std::string r;
  r.reserve(text.size());
  for (char c : text)
    if (c != '"') r += c;
  return r;
}

double VariantToFloat(const Variant& value) {
  switch (value.Type()) {
    case VarType::Null:
    case VarType::Empty:
      return 0.0;
    case VarType::AnsiString:
    case VarType::UnicodeString: {
      double d;
      // A text that is no number gives 0 here, while the OleStr case below raises instead.
      return TryParseDouble(Trim(value.TextValue()), d) ? d : 0.0;
    }
    case VarType::OleStr: {
      double d;
      if (TryParseDouble(Trim(value.TextValue()), d)) return d;
      throw EVariantTypeCastError("Could not convert variant of type (OleStr) into type (Double)");
    }
    case VarType::Boolean:
      // True maps to -1, the all-bits-set boolean value, and not to 1.
      return value.BoolValue() ? -1.0 : 0.0;
    default:
      // Read through an unsigned 64-bit cast, so the top bit counts as magnitude and not as a
      // sign.
      if (value.Type() == VarType::UInt64)
        return static_cast<double>(static_cast<uint64_t>(value.IntValue()));
      if (value.IsInteger() || value.IsFloat() || value.IsDate()) return value.FloatValue();
      throw EVariantTypeCastError("Could not convert variant into type (Double)");
  }
}

void ShortestDecimalDigits(double value, std::string& digits, int& exponent) {
  char buf[40];
  const char* end = buf;
  // Tries 1 to 15 significant digits and stops at the first text that parses back to exactly the
  // same double: 0.1 stops at one digit ("1e-01"), 2.345 at four ("2.345e+00").
  for (int precision = 1; precision <= 15; ++precision) {
    end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, precision - 1).ptr;
    double back = 0;
    std::from_chars(buf, end, back);
    if (back == value) break;
  }
  // buf now reads "d.ddde[+-]xx"; at 15 digits when nothing shorter read back.
  const char* e = std::find(static_cast<const char*>(buf), end, 'e');
  exponent = 0;
  // Skips a '+', because from_chars does not accept a leading plus; "1.25e-02" gives -2.
  if (e != end) std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
  digits.clear();
  // Keeps only the digits and drops the point; trailing zeros are trimmed but one digit always
  // stays, so 0 gives "0".
  for (const char* p = buf; p != e; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

bool IsTrueText(std::string_view text) {
  std::string t = UpperCase(Trim(text));
  if (t.empty()) return false;
  // "-1" is checked as a whole, since its first character '-' fails the test below; "-2" stays
  // false. Only the first character counts otherwise, so "YES", "true" and "10" are all true.
  if (t == "-1") return true;
  return t[0] == '1' || t[0] == 'T' || t[0] == 'Y';
}

bool IsTrueTextDef(std::string_view text, bool def) {
  // def is returned only when IsTrueText throws; an empty or unrecognised text still gives false,
  // not def.
  try {
    return IsTrueText(text);
  } catch (...) {
    return def;
  }
}

}  // namespace tarvex::common

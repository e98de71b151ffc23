#include "common/serializer_text.h"

#include <charconv>

namespace tarvex::common {

namespace {

// Code points of CP1252 bytes 0x80 to 0x9F; 0 where the byte is unassigned.
constexpr uint16_t kCP1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

}  // namespace

char CodePointToCP1252(uint32_t codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<char>(codePoint);
  for (int i = 0; i < 32; ++i)
    if (kCP1252High[i] == codePoint) return static_cast<char>(0x80 + i);
  // The unassigned bytes travel as the control code points of the same value.
  if (codePoint >= 0x80 && codePoint <= 0x9F && kCP1252High[codePoint - 0x80] == 0)
    return static_cast<char>(codePoint);
  return '?';
}

std::string DecodeXMLEntities(std::string_view text) {
  static constexpr struct {
    std::string_view name;
    char value;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};

  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text, i, amp - i);
    i = amp + 1;
    size_t semi = text.find(';', i);
    // The longest reference is "&#x10FFFF;".
    if (semi == std::string_view::npos || semi - i > 8) {
      out += '&';
      continue;
    }
    std::string_view ref = text.substr(i, semi - i);
    bool decoded = false;
    for (const auto& named : kNamed)
      if (ref == named.name) {
        out += named.value;
        decoded = true;
      }
    if (!decoded && ref.size() > 1 && ref[0] == '#') {
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      uint32_t codePoint = 0;
      auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, hex ? 16 : 10);
      if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && codePoint != 0 &&
          codePoint <= 0x10FFFF) {
        out += CodePointToCP1252(codePoint);
        decoded = true;
      }
    }
    if (decoded) {
      i = semi + 1;
    } else {
      out += '&';
    }
  }
  if (i < text.size()) out.append(text, i);
  return out;
}

namespace {

std::string EscapeXML(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += attribute ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeXMLText(std::string_view text) {
  return EscapeXML(text, false);
}
std::string EscapeXMLAttribute(std::string_view text) {
  return EscapeXML(text, true);
}

std::string QuoteJSON(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tarvex::common

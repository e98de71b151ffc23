#include "dataaccess/utf16_text.h"

#include <array>
#include <cstdint>

namespace tarvex::dataaccess {

namespace {

// The code points of the bytes 0x80 to 0x9F; the five bytes CP1252 leaves
// undefined keep their own value, as Windows maps them.
constexpr std::array<uint16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

uint16_t ToUnit(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kHighControls[c - 0x80];
  return c;
}

char FromUnit(uint16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return static_cast<char>(unit);
  for (size_t i = 0; i < kHighControls.size(); ++i)
    if (kHighControls[i] == unit) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

std::string Cp1252ToUtf16LE(std::string_view AText) {
  std::string bytes;
  bytes.reserve(AText.size() * 2);
  for (char c : AText) {
    const uint16_t unit = ToUnit(static_cast<unsigned char>(c));
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::string Utf16LEToCp1252(std::string_view ABytes) {
  std::string text;
  text.reserve(ABytes.size() / 2);
  auto unitAt = [&](size_t i) {
    return static_cast<uint16_t>(static_cast<unsigned char>(ABytes[i]) |
                                 (static_cast<unsigned char>(ABytes[i + 1]) << 8));
  };
  for (size_t i = 0; i + 1 < ABytes.size(); i += 2) {
    const uint16_t unit = unitAt(i);
    // A surrogate pair is one character, so one "?".
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < ABytes.size()) {
      const uint16_t next = unitAt(i + 2);
      if (next >= 0xDC00 && next <= 0xDFFF) i += 2;
    }
    text.push_back(FromUnit(unit));
  }
  return text;
}

}  // namespace tarvex::dataaccess

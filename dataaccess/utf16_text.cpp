/*
 * Converts between CP1252 text and UTF-16LE bytes, one character per code unit, using the CP1252
 * mapping from common/cp1252.h in both directions.
 */
#include "dataaccess/utf16_text.h"

#include <cstdint>

#include "common/cp1252.h"

namespace tarvex::dataaccess {

std::string Cp1252ToUtf16LE(std::string_view AText) {
  std::string bytes;
  bytes.reserve(AText.size() * 2);
  for (char c : AText) {
    // The mapping yields a 16-bit unit, written low byte first; for example, 0x20AC becomes the
    // bytes 0xAC, 0x20.
    const uint16_t unit = common::CP1252ToCodePoint(static_cast<unsigned char>(c));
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
  // The test i + 1 < size stops before an odd last byte, so five bytes give two characters.
  for (size_t i = 0; i + 1 < ABytes.size(); i += 2) {
    const uint16_t unit = unitAt(i);
    // A surrogate pair is one character, so one "?".
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < ABytes.size()) {
      const uint16_t next = unitAt(i + 2);
      // The low half is skipped only after a high half; a lone half still counts as one character.
      if (next >= 0xDC00 && next <= 0xDFFF) i += 2;
    }
    text.push_back(common::CodePointToCP1252(unit));
  }
  return text;
}

}  // namespace tarvex::dataaccess

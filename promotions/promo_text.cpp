/*
 * Converts UTF-8 text to single-byte CP1252 by decoding each well-formed sequence and mapping its
 * code point through CodePointToCP1252. A byte that starts no well-formed sequence is copied
 * unchanged, so text that is already single-byte passes through as it is.
 */
#include "promotions/promo_store_backend.h"

#include "common/serializer_text.h"

#include <cstdint>

namespace tarvex::promotions {
namespace {

// The length of the well-formed UTF-8 sequence at s[i] and its code point, or 0.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  size_t len;
  uint32_t min;
  // C0 and C1 could only start overlong forms, and F5 and above exceed U+10FFFF, so none of them
  // opens a sequence.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // Rejects overlong forms, values above U+10FFFF and surrogates: E0 80 80 decodes to 0, which is
  // below 0x800, so it gives 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string Utf8ToCp1252(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) {
    unsigned char b = static_cast<unsigned char>(AText[i]);
    uint32_t cp;
    size_t len = b < 0x80 ? 0 : DecodeUtf8(AText, i, cp);
    if (len == 0) {
      // A lone 0xE9 copies as is.
      out += AText[i++];
    } else {
      out += common::CodePointToCP1252(cp);
      i += len;
    }
  }
  return out;
}

}  // namespace tarvex::promotions

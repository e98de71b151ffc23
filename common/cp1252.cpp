/*
 * Converts text between single-byte CP1252 and UTF-8, and checks UTF-8 request text before it is
 * taken in. Both conversions first measure the leading ASCII run eight bytes at a time and return
 * a pure-ASCII text unchanged. Only the rest is decoded, through the strict UTF-8 decoder or the
 * 32-entry table for 0x80 to 0x9F. FindUnkeepableUtf8 and UnkeepableUtf8Text build on the same
 * decoder to name the first character that cannot be kept. RequestTextProblem chains
 * control-character, UTF-8 and keepability checks into a single refusal text.
 */
#include "common/cp1252.h"

#include "common/byte_scan.h"

#include <array>
#include <utility>

#include "common/non_visual_utils.h"
#include "common/text.h"

namespace tarvex::common {

namespace {

// The code points of the bytes 0x80 to 0x9F; the unassigned ones keep their value.
constexpr std::array<uint16_t, 32> kHighCodePoints = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// The length of the run of ASCII at the start of AText.
size_t AsciiPrefix(std::string_view AText) {
  // HasHigh marks exactly the bytes of 0x80 or above, with no borrow, so the first mark is the
  // first non-ASCII byte.
  const size_t high = byte_scan::FindFirst(AText, 0, [](uint64_t w) { return byte_scan::HasHigh(w); });
  return high == std::string_view::npos ? AText.size() : high;
}

// The length of the well-formed UTF-8 sequence at s[i] and its code point, or 0.
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  size_t len;
  uint32_t min;
  // The lead-byte ranges leave out C0 and C1, which could only start overlong two-byte forms, and
  // F5 to FF, which would pass U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms decode below their length's minimum: E0 80 80 gives 0, under 0x800, and is
  // refused. UTF-16 surrogates are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

uint16_t CP1252ToCodePoint(unsigned char AByte) {
  // 0x80 gives U+20AC. Bytes outside 0x80 to 0x9F equal their Latin-1 code point.
  if (AByte >= 0x80 && AByte <= 0x9F) return kHighCodePoints[AByte - 0x80];
  return AByte;
}

char CodePointToCP1252(uint32_t ACodePoint) {
  // Code points 0x80 to 0x9F are not taken directly. They are found only through the table, where
  // the five unassigned bytes hold their own value and so map back to themselves.
  if (ACodePoint < 0x80 || (ACodePoint >= 0xA0 && ACodePoint <= 0xFF)) return static_cast<char>(ACodePoint);
  for (size_t i = 0; i < kHighCodePoints.size(); ++i)
    if (kHighCodePoints[i] == ACodePoint) return static_cast<char>(0x80 + i);
  return '?';
}

std::string Utf8ToCp1252(std::string_view AText) {
  // Most texts are plain ASCII, which both encodings write alike.
  const size_t ascii = AsciiPrefix(AText);
  if (ascii == AText.size()) return std::string(AText);
  std::string out;
  out.reserve(AText.size());
  out.assign(AText.substr(0, ascii));
  for (size_t i = ascii; i < AText.size();) {
    unsigned char b = static_cast<unsigned char>(AText[i]);
    uint32_t cp;
    // An ASCII byte and a malformed byte both get length 0, and both are copied unchanged.
    size_t len = b < 0x80 ? 0 : DecodeUtf8(AText, i, cp);
    if (len == 0) {
      out += AText[i++];
    } else {
      out += CodePointToCP1252(cp);
      i += len;
    }
  }
  return out;
}

size_t FindInvalidUtf8(std::string_view AText) {
  for (size_t i = 0; i < AText.size();) {
    if (static_cast<unsigned char>(AText[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp;
    const size_t len = DecodeUtf8(AText, i, cp);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

bool CodePointInCP1252(uint32_t ACodePoint) {
  if (ACodePoint < 0x80 || (ACodePoint >= 0xA0 && ACodePoint <= 0xFF)) return true;
  for (uint16_t high : kHighCodePoints)
    if (high == ACodePoint) return true;
  return false;
}

bool IsNonCharacter(uint32_t ACodePoint) {
  // The mask catches the last two code points of every plane: 0xFFFF, 0x1FFFE and 0x10FFFF all
  // match.
  return (ACodePoint >= 0xFDD0 && ACodePoint <= 0xFDEF) || (ACodePoint & 0xFFFE) == 0xFFFE;
}

// The length is chosen by value alone: U+00E9 gives C3 A9, and U+20AC gives E2 82 AC.
void AppendUtf8(std::string& AOut, uint32_t ACodePoint) {
  if (ACodePoint < 0x80) {
    AOut += static_cast<char>(ACodePoint);
  } else if (ACodePoint < 0x800) {
    AOut += static_cast<char>(0xC0 | (ACodePoint >> 6));
    AOut += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  } else if (ACodePoint < 0x10000) {
    AOut += static_cast<char>(0xE0 | (ACodePoint >> 12));
    AOut += static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (ACodePoint >> 18));
    AOut += static_cast<char>(0x80 | ((ACodePoint >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((ACodePoint >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (ACodePoint & 0x3F));
  }
}

std::string Cp1252ToUtf8(std::string_view AText) {
  const size_t ascii = AsciiPrefix(AText);
  if (ascii == AText.size()) return std::string(AText);
  std::string out;
  // Non-ASCII bytes grow to two or three bytes. The extra eighth is only a first guess, and the
  // string grows beyond it as needed.
  out.reserve(AText.size() + AText.size() / 8);
  out.assign(AText.substr(0, ascii));
  for (size_t i = ascii; i < AText.size(); ++i) AppendUtf8(out, CP1252ToCodePoint(static_cast<unsigned char>(AText[i])));
  return out;
}

std::string Cp1252ToUtf8(std::string&& AText) {
  // Only a text holding a non-ASCII byte is converted. Otherwise the caller's buffer is moved out
  // unchanged.
  if (AsciiPrefix(AText) != AText.size()) return Cp1252ToUtf8(std::string_view(AText));
  return std::move(AText);
}

size_t FindUnkeepableUtf8(std::string_view AText, uint32_t& ACodePoint) {
  for (size_t i = 0; i < AText.size();) {
    if (static_cast<unsigned char>(AText[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(AText, i, cp);
    if (len == 0) {  // not UTF-8: no character to keep
      ACodePoint = static_cast<unsigned char>(AText[i]);
      return i;
    }
    // A well-formed character is refused if CP1252 lacks it or it is a non-character. U+0141 fails
    // the first test, and U+FFFE passes it but fails the second.
    if (!CodePointInCP1252(cp) || IsNonCharacter(cp)) {
      ACodePoint = cp;
      return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

std::string UnkeepableUtf8Text(std::string_view AText) {
  uint32_t cp = 0;
  const size_t at = FindUnkeepableUtf8(AText, cp);
  if (at == std::string_view::npos) return "";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string code;
  // Four hexadecimal digits at least, as code points are written.
  for (int shift = cp > 0xFFFFF ? 20 : cp > 0xFFFF ? 16 : 12; shift >= 0; shift -= 4) code += kHex[(cp >> shift) & 15];
  if (IsNonCharacter(cp)) return "the non-character U+" + code + " (at position " + std::to_string(at) + ")";
  return "a character that the server cannot keep (U+" + code + " at position " + std::to_string(at) + ")";
}

std::string ByteText(unsigned char AByte) {
  return "0x" + ByteToHex(AByte);
}

std::string RequestTextProblem(std::string_view ADecoded, const std::string& AWhat) {
  // The checks run in this order: control characters, then UTF-8 well-formedness, then characters
  // that cannot be kept. The first failing check names the problem.
  if (const size_t bad = FindXmlForbiddenChar(ADecoded); bad != std::string_view::npos)
    return "Invalid request: " + AWhat + " holds the control character " +
           ByteText(static_cast<unsigned char>(ADecoded[bad]));
  if (const size_t bad = FindInvalidUtf8(ADecoded); bad != std::string_view::npos)
    return "Invalid request: " + AWhat + " is not UTF-8 (byte " + ByteText(static_cast<unsigned char>(ADecoded[bad])) +
           " at position " + std::to_string(bad) + " of its decoded text)";
  if (std::string why = UnkeepableUtf8Text(ADecoded); !why.empty())
    return "Invalid request: " + AWhat + " holds " + why.substr(0, why.size() - 1) + " of its decoded text)";
  return "";
}

void AppendCp1252AsUtf8(std::string& out, std::string_view AText) {
  // Each byte goes through the table, with no ASCII shortcut.
  for (const char c : AText) AppendUtf8(out, CP1252ToCodePoint(static_cast<unsigned char>(c)));
}

}  // namespace tarvex::common

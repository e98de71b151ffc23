/*
 * Converts between Windows-1252 bytes and Qt's UTF-16 text one unit at a time. Bytes 0x80..0x9F go
 * through the table, and every other byte keeps its own code point. The reverse passes ASCII and
 * 0xA0..0xFF straight through and looks everything else up in the table. A character it cannot
 * find becomes '?', so each half of a surrogate pair does too.
 */
#include "testutil/ui/cp1252.h"

namespace tarvex::testclient {
namespace {

// 0x80..0x9F; the five bytes CP1252 leaves undefined keep their C1 code points.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

QString FromCp1252(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (char c : bytes) {
    unsigned char b = static_cast<unsigned char>(c);
    text += QChar(b >= 0x80 && b <= 0x9F ? kHighControls[b - 0x80] : static_cast<char16_t>(b));
  }
  return text;
}

std::string ToCp1252(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.size()));
  for (QChar qc : text) {
    char16_t u = qc.unicode();
    // These ranges are the same in both encodings.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      bytes += static_cast<char>(u);
      continue;
    }
    char out = '?';
    // A linear search over the 32 entries; the C1 entries map back to their own byte, so undefined
    // bytes round-trip.
    for (int i = 0; i < 32; ++i) {
      if (kHighControls[i] == u) {
        out = static_cast<char>(0x80 + i);
        break;
      }
    }
    bytes += out;
  }
  return bytes;
}

}  // namespace tarvex::testclient

/*
 * Converts text between the server's CP1252 bytes and Qt's UTF-16, one character per byte. Memo
 * variants also translate line breaks, and monitor times are formatted independently of the
 * locale.
 */
#include "server/ui/widget_text.h"

#include <cstdio>

#include "common/cp1252.h"
#include "common/date_time.h"

namespace tarvex::server::ui {

QString ToWidget(std::string_view AText) {
  QString text;
  text.reserve(static_cast<qsizetype>(AText.size()));
  // Every byte maps to exactly one QChar, so the result has as many characters as the input has
  // bytes.
  for (char c : AText) text += QChar(common::CP1252ToCodePoint(static_cast<unsigned char>(c)));
  return text;
}

std::string FromWidget(const QString& AText) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(AText.size()));
  for (qsizetype i = 0; i < AText.size(); ++i) {
    uint32_t point = AText[i].unicode();
    // A character beyond the first plane is one "?", not two.
    if (AText[i].isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate()) {
      // U+1F600, two UTF-16 units, becomes one code point and so one byte; an unpaired surrogate
      // is converted as it stands.
      point = QChar::surrogateToUcs4(AText[i], AText[i + 1]);
      ++i;
    }
    bytes += common::CodePointToCP1252(point);
  }
  return bytes;
}

std::string FromMemo(const QString& AText) {
  std::string text = FromWidget(AText);
  std::string joined;
  joined.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n')
      joined += "\r\n";
    else
      joined += c;
  }
  return joined;
}

QString ToMemo(std::string_view AText) {
  QString text = ToWidget(AText);
  // CR LF is replaced before a lone CR; otherwise each CR LF would become two breaks. "a\r\nb\rc"
  // gives "a\nb\nc".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  return text;
}

std::string FormatMonitorTime(common::TDateTime AValue) {
  static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const common::DateParts parts = common::DecodeDateTime(AValue);
  // Hour 0 shows 12 AM, 12 shows 12 PM and 13 shows 01 PM; (month + 11) % 12 maps month 1 to Jan
  // and month 12 to Dec.
  const int hour12 = parts.hour % 12 == 0 ? 12 : parts.hour % 12;
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d %s", parts.day,
                kMonths[(parts.month + 11) % 12], parts.year, hour12, parts.minute, parts.second,
                parts.hour < 12 ? "AM" : "PM");
  return text;
}

}  // namespace tarvex::server::ui

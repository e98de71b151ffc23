/*
 * Walks the pattern once, left to right. Quoted text is copied, '/' and ':' map to the separators,
 * and each run of one repeated letter, case ignored, becomes one field; any other character is
 * copied. lastLetter holds the previous field's letter so that M reads as minutes after an hour,
 * e.g. "hh:mm" at 9:05 gives "09:05", since the colon does not reset it.
 */
#include "script/date_format.h"

#include "common/date_time.h"

namespace tarvex::script {
namespace {

// The separators of the C locale, which is the number and date format here.
constexpr char kDateSeparator = '/';
constexpr char kTimeSeparator = ':';

void AppendNumber(std::string& out, int value, int digits) {
  std::string text = std::to_string(value);
  // Pads only and never cuts, so millisecond 45 gives "45" under z and "045" under zzz.
  if (static_cast<int>(text.size()) < digits) out.append(digits - text.size(), '0');
  out += text;
}

char Upper(char c) {
  // ASCII letters only.
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

}  // namespace

std::string FormatScriptDate(std::string_view Fmt, tarvex::common::TDateTime Value) {
  const tarvex::common::DateParts p = tarvex::common::DecodeDateTime(Value);
  std::string out;
  char lastLetter = 0;
  size_t i = 0;
  while (i < Fmt.size()) {
    const char c = Fmt[i];
    const char token = Upper(c);
    if (token == '\'') {
      size_t end = Fmt.find('\'', i + 1);
      // An unclosed quote copies the rest of the pattern and ends the loop, since i then lies past
      // the end.
      if (end == std::string_view::npos) end = Fmt.size();
      out.append(Fmt.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (c == '/') {
      out += kDateSeparator;
      ++i;
      continue;
    }
    if (c == ':') {
      out += kTimeSeparator;
      ++i;
      continue;
    }
    if (token < 'A' || token > 'Z') {
      out += c;
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < Fmt.size() && Upper(Fmt[i + run]) == token) ++run;
    // Any run of two or more gives two digits, so "ddd" pads like "dd".
    const int width = run >= 2 ? 2 : 1;
    switch (token) {
      case 'Y':
        if (run <= 2)
          AppendNumber(out, p.year % 100, 2);
        else
          AppendNumber(out, p.year, 4);
        break;
      case 'M':
        AppendNumber(out, lastLetter == 'H' ? p.minute : p.month, width);
        break;
      case 'D':
        AppendNumber(out, p.day, width);
        break;
      case 'H':
        AppendNumber(out, p.hour, width);
        break;
      case 'N':
        AppendNumber(out, p.minute, width);
        break;
      case 'S':
        AppendNumber(out, p.second, width);
        break;
      case 'Z':
        AppendNumber(out, p.millisecond, run >= 3 ? 3 : 1);
        break;
      default:
        // A run of a letter that has no field, such as "xx", is copied as written.
        out.append(Fmt.substr(i, run));
    }
    lastLetter = token;
    i += run;
  }
  return out;
}

}  // namespace tarvex::script

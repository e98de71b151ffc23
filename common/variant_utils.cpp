/*
 * Converts between record text and Variant values. TextToVariant reads by stored type code and
 * never fails, putting zero or an empty value in place of text it cannot read. TryTextToVariant
 * reports that failure and checks each integer kind's range. VariantToText writes values back:
 * dates go out as ISO text with a "Z" or in the plain form, chosen by a per-thread flag that
 * SetPlainIsoDates sets. The *Def readers turn any value into plain text with PlainText, parse it
 * again, and return the default for Null.
 */
#include "common/variant_utils.h"

#include "common/date_time.h"
#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace tarvex::common {
namespace {

// Per thread, so one thread's SetPlainIsoDates does not change how another writes dates; each
// thread starts with false.
thread_local bool tPlainIsoDates = false;

// Signs, blanks and dots fail, unlike TryParseInt32, which accepts a sign.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool ReadNumber(std::string_view s, int& out) {
  // Only bare digits: "+5", "-5" and " 5" fail, and so do digits that overflow an int.
  return AllDigits(s) && TryParseInt32(s, out);
}

// The general form of a float: shortest text up to 15 significant digits, fixed
// notation for values from 0.00001 up to 15 integer digits, otherwise d.dddE[-]x.
std::string GeneralFloatText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (v == 0) return "0";
  std::string digits;
  int exponent = 0;
  // The code treats exponent as the power of ten of the first digit: 0.0012 gives digits "12" and
  // exponent -3.
  ShortestDecimalDigits(std::fabs(v), digits, exponent);
  std::string out = v < 0 ? "-" : "";
  // From 1e15 on, and below 0.00001, the exponent form is used: 1e20 gives "1E20" and 1.5e-7 gives
  // "1.5E-7".
  if (exponent >= 15 || exponent < -5) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + "E" + std::to_string(exponent);
  }
  // 0.0012 with exponent -3 gets two zeros after "0.", giving "0.0012".
  if (exponent < 0) return out + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  size_t intDigits = static_cast<size_t>(exponent) + 1;
  // Digits end before the decimal point: 1200 (digits "12", exponent 3) is padded to "1200".
  if (digits.size() <= intDigits) return out + digits + std::string(intDigits - digits.size(), '0');
  return out + digits.substr(0, intDigits) + "." + digits.substr(intDigits);
}

// The century of a two-digit year: within 50 years of the current one.
int ExpandYear(int year, size_t digits) {
  if (digits > 2) return year;
  int current = DecodeDateTime(Now()).year;
  int base = current - 50;
  // If the current year were 2030, base is 1980: 85 becomes 1985, and 5 becomes 1905, which is
  // below base, so it ends as 2005.
  year += base / 100 * 100;
  if (year < base) year += 100;
  return year;
}

// The short date: m/d/y, or y/m/d when the first number has four digits.
bool TryReadShortDate(std::string_view s, DateParts& p) {
  auto parts = SplitText(s, '/');
  if (parts.size() != 3) return false;
  int a, b, c;
  if (!ReadNumber(parts[0], a) || !ReadNumber(parts[1], b) || !ReadNumber(parts[2], c)) return false;
  // A four-digit first part selects y/m/d ("1999/12/31"); otherwise the parts are m/d/y
  // ("12/31/99"). Ranges are not checked here.
  if (parts[0].size() == 4) {
    p.year = a;
    p.month = b;
    p.day = c;
  } else {
    p.month = a;
    p.day = b;
    p.year = ExpandYear(c, parts[2].size());
  }
  return true;
}

bool TryReadTime(std::string_view s, DateParts& p) {
  auto dot = s.find('.');
  std::string_view clock = s.substr(0, dot);
  auto parts = SplitText(clock, ':');
  // Only hh:mm or hh:mm:ss is accepted, with an optional dot part after it.
  if (parts.size() < 2 || parts.size() > 3) return false;
  if (!ReadNumber(parts[0], p.hour) || !ReadNumber(parts[1], p.minute)) return false;
  if (parts.size() == 3 && !ReadNumber(parts[2], p.second)) return false;
  if (dot != std::string_view::npos && !ReadNumber(s.substr(dot + 1), p.millisecond)) return false;
  return true;
}

std::string LocaleDateTimeText(TDateTime value) {
  DateParts p = DecodeDateTime(value);
  // A date at exactly midnight is written without a time.
  bool hasTime = p.hour || p.minute || p.second || p.millisecond;
  return FormatDateTime(hasTime ? "mm/dd/yyyy hh:nn:ss" : "mm/dd/yyyy", value);
}

std::string IntegerText(const Variant& value) {
  // UInt64 keeps its bits in an int64_t; casting back prints values above INT64_MAX as unsigned.
  if (value.Type() == VarType::UInt64) return std::to_string(static_cast<uint64_t>(value.IntValue()));
  return std::to_string(value.IntValue());
}

// The plain text of a value, as the *Def readers read it.
std::string PlainText(const Variant& value) {
  // Empty and Null give "". Dates use the m/d/y form, so TryReadLocaleDateTime can read them back.
  if (value.IsInteger()) return IntegerText(value);
  if (value.IsFloat()) return GeneralFloatText(value.FloatValue());
  if (value.IsDate()) return LocaleDateTimeText(value.FloatValue());
  if (value.IsBoolean()) return value.BoolValue() ? "True" : "False";
  if (value.IsText()) return value.TextValue();
  return std::string();
}

// Digits a double must keep for a plain decimal text ("-12.50"): from the first
// non-zero digit to the end of the integer part or the last non-zero fraction
// digit; -1 when the text is not a plain decimal.
int SignificantDigits(std::string_view s) {
  // "-12.50" keeps whole "12" and fraction "5", which gives 3; "0.0012" gives 2; "0.000" gives 0;
  // "1E5" and "." give -1.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  auto dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return -1;
  if ((!whole.empty() && !AllDigits(whole)) ||
      (dot != std::string_view::npos && !fraction.empty() && !AllDigits(fraction)))
    return -1;
  auto lastNonZero = fraction.find_last_not_of('0');
  fraction = lastNonZero == std::string_view::npos ? std::string_view() : fraction.substr(0, lastNonZero + 1);
  std::string digits = std::string(whole) + std::string(fraction);
  auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? 0 : static_cast<int>(digits.size() - first);
}

Variant DetectType(std::string_view text) {
  // "null" matches in any case, but TRUE and FALSE only in capitals.
  if (text.empty() || SameText(text, "null")) return Variant::Null();
  if (text == "TRUE") return Variant(true);
  if (text == "FALSE") return Variant(false);
  // Leading zeros carry meaning in codes and numbers such as 007.
  if (text[0] == '0' && AllDigits(text)) return Variant::Text(std::string(text), VarType::UnicodeString);
  int32_t i32;
  // Int32 is tried first, so only numbers outside its range become Int64.
  if (TryParseInt32(text, i32)) return Variant(i32);
  int64_t i64;
  if (TryParseInt64(text, i64)) return Variant(i64);
  // Only a plain decimal that a double holds digit for digit becomes a number;
  // long digit strings (card numbers, serials) and texts like 1E5 stay text.
  double d;
  int significant = SignificantDigits(text);
  if (significant >= 0 && significant <= 15 && TryParseDouble(text, d)) return Variant(d);
  int year;
  TDateTime date;
  // The size test comes first, so indexes 4 and 7 are within range.
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-' && ReadNumber(text.substr(0, 4), year) &&
      TryReadIsoDate(text, date))
    return Variant::DateTime(date);
  return Variant::Text(std::string(text), VarType::UnicodeString);
}

}  // namespace

bool PlainIsoDates() {
  return tPlainIsoDates;
}
// Affects only later VariantToText calls on the calling thread.
void SetPlainIsoDates(bool plain) {
  tPlainIsoDates = plain;
}

// Expects "m/d/y" or "y/m/d", optionally followed by a blank and a time; the whole text and the
// time part are trimmed.
bool TryReadLocaleDateTime(std::string_view text, TDateTime& out) {
  std::string s = Trim(text);
  DateParts p;
  auto blank = s.find(' ');
  if (!TryReadShortDate(std::string_view(s).substr(0, blank), p)) return false;
  if (blank != std::string::npos && !TryReadTime(Trim(std::string_view(s).substr(blank + 1)), p))
    return false;
  return TryEncodeDateTime(p, out);
}

// Only a shape test on length and separator positions; it decides whether VariantToText tries
// reading a text as a date.
bool TextMayReadAsDate(std::string_view s) {
  return (s.size() == 8 || s.size() == 10) &&
         ((s[2] == '/' && s[5] == '/') || (s[4] == '/' && s[7] == '/') || (s[2] == '-' && s[6] == '-'));
}

std::string VariantToText(const Variant& value, bool boolAsNumber, int width, int decimals) {
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return std::string();
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
      // A non-zero decimals selects fixed notation padded to width; with decimals 0 the width is
      // ignored and the general form is written.
      if (decimals != 0) return FixedText(value.FloatValue(), decimals, width);
      return GeneralFloatText(value.FloatValue());
    case VarType::Date: {
      TDateTime d = value.FloatValue();
      // The plain form has no "Z", and a zero date is written too, not left empty.
      if (tPlainIsoDates) return FormatDateTime("yyyy-mm-ddThh:nn:ss", d);
      if (d == 0) return std::string();
      DateParts p = DecodeDateTime(d);
      char buf[48];
      // %.4d and %.2d pad with zeros: year 5 gives "0005".
      std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2dZ", p.year, p.month, p.day, p.hour,
                    p.minute, p.second);
      return buf;
    }
    case VarType::OleStr:
    case VarType::AnsiString: {
      const std::string& s = value.TextValue();
      // AnsiString and OleStr text shaped like a short date, such as "12/31/99", is rewritten as
      // ISO text; anything else, or a date that fails to read, is returned as is.
      if (!TextMayReadAsDate(s)) return s;
      LogDebug("Attempting to convert \"" + s + "\" to date...", "VariantToText");
      DateParts p;
      TDateTime d;
      if (TryReadShortDate(s, p) && TryEncodeDateTime(p, d)) return FormatDateTime("yyyy-mm-ddThh:nn:ss", d);
      LogDebug("attempt failed! '" + s + "' is not a valid date", "VariantToText");
      return s;
    }
    case VarType::UnicodeString:
      return value.TextValue();
    case VarType::Boolean:
      if (boolAsNumber) return value.BoolValue() ? "1" : "0";
      return value.BoolValue() ? "TRUE" : "FALSE";
    default:
      // Every integer kind, the 16-bit and unsigned ones included.
      if (value.IsInteger()) return IntegerText(value);
      // Any code that is none of the kinds above gives this placeholder.
      return "(variant)";
  }
}

std::string VariantToTextAsIs(const Variant& value) {
  // Text kinds pass through unchanged, so date-shaped AnsiString text is not rewritten.
  return value.IsText() ? value.TextValue() : VariantToText(value);
}

namespace {

// What may follow the time of an ISO date: nothing, Z, or an offset
// +hh, +hhmm or +hh:mm (either sign). The zone is not applied.
bool IsIsoZone(std::string_view rest) {
  if (rest.empty() || rest == "Z") return true;
  if (rest[0] != '+' && rest[0] != '-') return false;
  rest.remove_prefix(1);
  int hours = 0;
  int minutes = 0;
  // Accepts "+05", "+0530" and "+05:30"; the digits are not range-checked.
  if (rest.size() == 2) return ReadNumber(rest, hours);
  if (rest.size() == 4) return ReadNumber(rest.substr(0, 2), hours) && ReadNumber(rest.substr(2), minutes);
  return rest.size() == 5 && rest[2] == ':' && ReadNumber(rest.substr(0, 2), hours) &&
         ReadNumber(rest.substr(3), minutes);
}

}  // namespace

bool TryReadIsoDate(std::string_view text, TDateTime& out) {
  // Only a whole text in one of the forms is a date: a code or a note that
  // merely begins with a date stays what it is.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
  DateParts p;
  if (!ReadNumber(text.substr(0, 4), p.year) || !ReadNumber(text.substr(5, 2), p.month) ||
      !ReadNumber(text.substr(8, 2), p.day))
    return false;
  std::string_view rest = text.substr(10);
  if (!rest.empty()) {
    // After the date, rest must hold at least "Thh:mm" or " hh:mm".
    if (rest.size() < 6 || (rest[0] != 'T' && rest[0] != ' ') || rest[3] != ':' ||
        !ReadNumber(rest.substr(1, 2), p.hour) || !ReadNumber(rest.substr(4, 2), p.minute))
      return false;
    rest.remove_prefix(6);
    if (!rest.empty() && rest[0] == ':') {
      if (rest.size() < 3 || !ReadNumber(rest.substr(1, 2), p.second)) return false;
      rest.remove_prefix(3);
      if (!rest.empty() && rest[0] == '.') {
        size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 1) return false;
        // A fraction of a second, to the millisecond.
        std::string millis(rest.substr(1, std::min<size_t>(digits - 1, 3)));
        millis.resize(3, '0');
        // The result can be ignored because millis always holds three digits.
        ReadNumber(millis, p.millisecond);
        rest.remove_prefix(digits);
      }
    }
    // Any other trailing text makes the whole text fail.
    if (!IsIsoZone(rest)) return false;
  }
  return TryEncodeDateTime(p, out);
}

Variant TextToVariant(std::string_view text, int varType) {
  switch (varType) {
    case kDetectVarType:
      return DetectType(text);
    case 2:
    case 3:
    case 16:
    case 17:
    case 18:
      // Every listed integer code becomes an Int32 value, whatever its own width; text that does
      // not read gives 0.
      return Variant(StrToIntDef(text, 0));
    case 5:
      return Variant(StrToFloatDef(text, 0.0));
    case 7: {
      TDateTime d = 0;
      // Empty text, "0" and unreadable text all give the zero date.
      if (!text.empty() && text != "0" && !TryReadIsoDate(text, d)) d = 0;
      return Variant::DateTime(d);
    }
    case 8:
    case 256:
    case 258:
      return Variant::Text(std::string(text), static_cast<VarType>(varType));
    case 11:
      // Only the first character decides, so "yes", "True" and "1" give true, and any other start
      // gives false.
      return Variant(!text.empty() && (text[0] == '1' || text[0] == 'T' || text[0] == 't' || text[0] == 'Y' ||
                                       text[0] == 'y'));
    case 20: {
      int64_t v;
      return Variant(TryParseInt64(Trim(text), v) ? v : int64_t{0});
    }
    case 21: {
      std::string t = Trim(text);
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (t.empty() || ec != std::errc() || p != t.data() + t.size()) v = 0;
      // The unsigned value keeps its bits in the signed store; IntegerText casts it back.
      return Variant::Integer(VarType::UInt64, static_cast<int64_t>(v));
    }
    default:
      return Variant::Null();
  }
}

// Trimmed and case-insensitive: " yes " gives true, "no" false, anything else nullopt.
std::optional<bool> TextTruth(std::string_view text) {
  const std::string form = UpperCase(Trim(text));
  for (const char* truth : {"1", "-1", "T", "TRUE", "Y", "YES"})
    if (form == truth) return true;
  for (const char* truth : {"0", "F", "FALSE", "N", "NO"})
    if (form == truth) return false;
  return std::nullopt;
}

namespace {

// A whole number from AMin to AMax: its digits, or a decimal with no fraction (1.0, 1e3).
bool TryReadWholeNumber(const std::string& text, int64_t min, int64_t max, int64_t& out) {
  if (!TryParseInt64(text, out)) {
    double d = 0;
    // Beyond 2^53 a double no longer holds every whole number.
    if (!TryParseDouble(text, d) || d != std::trunc(d) || std::fabs(d) > 9007199254740992.0) return false;
    // The cast is exact because d is whole and within 2^53: "1e3" gives 1000, while "1.5" has
    // already failed.
    out = static_cast<int64_t>(d);
  }
  return out >= min && out <= max;
}

}  // namespace

bool TryTextToVariant(std::string_view text, int varType, Variant& out) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) {
    // Blank text never fails: TextToVariant reads it as zero, false, the zero date or the blank
    // text itself.
    out = TextToVariant(text, varType);
    return true;
  }
  switch (varType) {
    case 2:
    case 3:
    case 16:
    case 17:
    case 18: {
      // Each integer type's own range: 16-bit, 32-bit, 8-bit, byte, word.
      const auto [low, high] = varType == 2    ? std::pair<int64_t, int64_t>{INT16_MIN, INT16_MAX}
                               : varType == 16 ? std::pair<int64_t, int64_t>{INT8_MIN, INT8_MAX}
                               : varType == 17 ? std::pair<int64_t, int64_t>{0, UINT8_MAX}
                               : varType == 18 ? std::pair<int64_t, int64_t>{0, UINT16_MAX}
                                               : std::pair<int64_t, int64_t>{INT32_MIN, INT32_MAX};
      int64_t v;
      if (!TryReadWholeNumber(trimmed, low, high, v)) return false;
      // Stored as Int32 whatever the code, as TextToVariant does.
      out = Variant(static_cast<int32_t>(v));
      return true;
    }
    case 5: {
      double v;
      if (!TryParseDouble(trimmed, v)) return false;
      out = Variant(v);
      return true;
    }
    case 7: {
      TDateTime d = 0;
      // "0" is the zero date; ISO form is tried first, then m/d/y.
      if (trimmed != "0" && !TryReadIsoDate(trimmed, d) && !TryReadLocaleDateTime(trimmed, d)) return false;
      out = Variant::DateTime(d);
      return true;
    }
    case 11: {
      const std::optional<bool> truth = TextTruth(trimmed);
      if (!truth) return false;
      out = Variant(*truth);
      return true;
    }
    case 20: {
      int64_t v;
      if (!TryReadWholeNumber(trimmed, INT64_MIN, INT64_MAX, v)) return false;
      out = Variant(v);
      return true;
    }
    case 21: {
      uint64_t v = 0;
      auto [p, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), v);
      // from_chars rejects a leading "-" for an unsigned type, so "-1" fails.
      if (ec != std::errc() || p != trimmed.data() + trimmed.size()) return false;
      out = Variant::Integer(VarType::UInt64, static_cast<int64_t>(v));
      return true;
    }
    default:
      // Other codes, text kinds included, go through TextToVariant with the untrimmed text.
      out = TextToVariant(text, varType);
      return true;
  }
}

int32_t VariantToIntDef(const Variant& value, int32_t def) {
  if (value.IsNull()) return def;
  // Goes through text: the float 12.0 writes as "12" and gives 12, but 12.7 or a Boolean fails to
  // parse and gives def.
  return StrToIntDef(PlainText(value), def);
}

std::string VariantToStrDef(const Variant& value, const std::string& def) {
  if (value.IsNull()) return def;
  return PlainText(value);
}

TDateTime VariantToDateTimeDef(const Variant& value, TDateTime def) {
  if (value.IsNull()) return def;
  // A date is returned as stored; any other value must read as m/d/y text.
  if (value.IsDate()) return value.FloatValue();
  TDateTime d;
  return TryReadLocaleDateTime(PlainText(value), d) ? d : def;
}

double VariantToFloatDef(const Variant& value, double def) {
  if (value.IsNull()) return def;
  // Floats and dates are returned as stored; integers and texts go through their text.
  if (value.IsFloat() || value.IsDate()) return value.FloatValue();
  return StrToFloatDef(PlainText(value), def);
}

bool VariantToBoolDef(const Variant& value, bool def) {
  if (value.IsNull()) return def;
  return IsTrueTextDef(PlainText(value), def);
}

}  // namespace tarvex::common

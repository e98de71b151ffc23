/*
 * Converts variants into values of a store domain, following OLE variant rules: true is -1, whole
 * numbers are rounded half to even, and texts are trimmed before they are parsed. ConvertToDomain
 * is the entry point: it turns null, empty and, for every domain but text, blank text into Null,
 * then uses one helper per domain and returns false, rather than raising, when the value does not
 * fit. ParseRdaDate reads a year-month-day form with an optional time, or else a plain number.
 */
#include "dataaccess/rda2/value_conversion.h"

#include <cmath>
#include <limits>

#include "common/date_time.h"
#include "common/text.h"

namespace tarvex::rda2 {
namespace {

using common::VarType;

bool TextToNumber(const std::string& text, double& out) {
  return common::TryParseDouble(text, out);
}

// Rounds half to even, as OLE variant conversions do.
bool ToWhole(double v, int64_t min, int64_t max, int64_t& out) {
  if (!std::isfinite(v)) return false;
  // nearbyint follows the current rounding mode, by default to nearest with ties to even: 2.5
  // becomes 2 and 3.5 becomes 4; the range is checked on the rounded value.
  double r = std::nearbyint(v);
  if (r < static_cast<double>(min) || r > static_cast<double>(max)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

bool ToInteger(const Variant& v, int64_t min, int64_t max, int64_t& out) {
  if (v.IsInteger()) {
    // An unsigned value is compared as unsigned first, since read as a signed value it could wrap
    // below max and pass.
    if (v.Type() == VarType::UInt64 && static_cast<uint64_t>(v.IntValue()) > static_cast<uint64_t>(max))
      return false;
    out = v.IntValue();
    return out >= min && out <= max;
  }
  if (v.IsBoolean()) {
    out = v.BoolValue() ? -1 : 0;
    return true;
  }
  if (v.IsFloat() || v.IsDate()) return ToWhole(v.FloatValue(), min, max, out);
  if (v.IsText()) {
    std::string t = common::Trim(v.TextValue());
    // Whole-number text is parsed exactly first, so large 64-bit values keep digits a double would
    // lose; other text such as "2.5" goes through the double and is rounded.
    if (common::TryParseInt64(t, out)) return out >= min && out <= max;
    double d;
    return TextToNumber(t, d) && ToWhole(d, min, max, out);
  }
  return false;
}

bool ToFloat(const Variant& v, double& out) {
  if (v.IsInteger()) {
    out = static_cast<double>(v.IntValue());
    return true;
  }
  if (v.IsBoolean()) {
    out = v.BoolValue() ? -1.0 : 0.0;
    return true;
  }
  if (v.IsFloat() || v.IsDate()) {
    out = v.FloatValue();
    return std::isfinite(out);
  }
  // Text that parses to an infinity is refused like any text that does not parse.
  if (v.IsText()) return TextToNumber(common::Trim(v.TextValue()), out) && std::isfinite(out);
  return false;
}

bool ToBoolean(const Variant& v, bool& out) {
  if (v.IsBoolean()) {
    out = v.BoolValue();
    return true;
  }
  if (v.IsInteger()) {
    out = v.IntValue() != 0;
    return true;
  }
  if (v.IsFloat()) {
    out = v.FloatValue() != 0.0;
    return true;
  }
  if (v.IsText()) {
    std::string t = common::Trim(v.TextValue());
    // Besides true/false and yes/no in any case, any numeric text is accepted, nonzero meaning
    // true.
    if (common::SameText(t, "true") || common::SameText(t, "yes")) {
      out = true;
      return true;
    }
    if (common::SameText(t, "false") || common::SameText(t, "no")) {
      out = false;
      return true;
    }
    double d;
    if (TextToNumber(t, d)) {
      out = d != 0.0;
      return true;
    }
  }
  return false;
}

std::string ToText(const Variant& v) {
  if (v.IsText()) return v.TextValue();
  if (v.IsInteger()) return std::to_string(v.IntValue());
  if (v.IsBoolean()) return v.BoolValue() ? "True" : "False";
  // Dates come out as text in a fixed year-month-day T hour:minute:second form, without
  // milliseconds.
  if (v.IsDate()) return common::FormatDateTime("yyyy-mm-ddThh:nn:ss", v.FloatValue());
  // Every other type is written through its float value.
  return common::FloatToText(v.FloatValue());
}

// Reads a fixed count of digits and nothing else; it fails when the text ends first.
bool ReadDigits(const std::string& s, size_t at, size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

bool ParseRdaDate(const std::string& raw, double& out) {
  std::string text = common::Trim(raw);
  // The dashes at 4 and 7 select the date form; a time may follow after a T or a space, with
  // minutes required and seconds optional.
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    common::DateParts parts;
    if (!ReadDigits(text, 0, 4, parts.year) || !ReadDigits(text, 5, 2, parts.month) ||
        !ReadDigits(text, 8, 2, parts.day))
      return false;
    if (text.size() > 10) {
      if (text[10] != 'T' && text[10] != ' ') return false;
      if (!ReadDigits(text, 11, 2, parts.hour) || text.size() < 16 || text[13] != ':' ||
          !ReadDigits(text, 14, 2, parts.minute))
        return false;
      if (text.size() >= 19 && text[16] == ':') {
        if (!ReadDigits(text, 17, 2, parts.second)) return false;
        // Milliseconds are optional and the result of reading them is not checked, so the date
        // does not fail on them.
        if (text.size() >= 23 && text[19] == '.') ReadDigits(text, 20, 3, parts.millisecond);
      }
    }
    return common::TryEncodeDateTime(parts, out);
  }
  // Text without the date form is taken as the date's float value.
  return TextToNumber(text, out) && std::isfinite(out);
}

bool ConvertToDomain(const Variant& value, RdaDomain domain, int32_t size, Variant& out) {
  if (value.IsNullOrEmpty()) {
    out = Variant::Null();
    return true;
  }
  // Blank text becomes Null for every domain but text, where it is kept as it is.
  if (domain != RdaDomain::Text && value.IsText() && common::Trim(value.TextValue()).empty()) {
    out = Variant::Null();
    return true;
  }
  switch (domain) {
    case RdaDomain::Text: {
      std::string text = ToText(value);
      // size counts bytes; 0 or less means no limit.
      if (size > 0 && text.size() > static_cast<size_t>(size)) text.resize(size);
      out = Variant::Text(std::move(text), VarType::OleStr);
      return true;
    }
    case RdaDomain::Integer: {
      int64_t i;
      if (!ToInteger(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), i))
        return false;
      out = Variant(static_cast<int32_t>(i));
      return true;
    }
    case RdaDomain::LargeInteger: {
      int64_t i;
      if (!ToInteger(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), i))
        return false;
      out = Variant(i);
      return true;
    }
    case RdaDomain::Float: {
      double d;
      if (!ToFloat(value, d)) return false;
      out = Variant(d);
      return true;
    }
    case RdaDomain::Date: {
      double d;
      if (value.IsText()) {
        if (!ParseRdaDate(value.TextValue(), d)) return false;
      } else if (!ToFloat(value, d) || value.IsBoolean()) {
        return false;
      }
      out = Variant::DateTime(d);
      return true;
    }
    case RdaDomain::Boolean: {
      bool b;
      if (!ToBoolean(value, b)) return false;
      out = Variant(b);
      return true;
    }
  }
  return false;
}

}  // namespace tarvex::rda2

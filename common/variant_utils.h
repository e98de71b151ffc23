#pragma once

#include "common/exception.h"
#include "common/variant.h"

#include <optional>
#include <string>
#include <string_view>

// Conversions between record values and text. Numbers use the C locale; the
// "locale" date format is the fixed short date mm/dd/yyyy (two-digit years
// allowed) with an optional 24-hour time hh:nn[:ss[.zzz]].
namespace tarvex::common {

TARVEX_EXCEPTION(EVariantTypeCastError, Exception);

// The date style of VariantToText on the calling thread: false (the default)
// writes "yyyy-mm-ddThh:nn:ssZ" and an empty text for 0, true writes
// "yyyy-mm-ddThh:nn:ss". Other threads are never affected.
bool PlainIsoDates();
void SetPlainIsoDates(bool plain);

// Selects the plain style on this thread for its lifetime and restores the
// previous style afterwards, also when an exception leaves the scope.
class PlainIsoDatesScope {
 public:
  PlainIsoDatesScope() : previous_(PlainIsoDates()) { SetPlainIsoDates(true); }
  ~PlainIsoDatesScope() { SetPlainIsoDates(previous_); }
  PlainIsoDatesScope(const PlainIsoDatesScope&) = delete;
  PlainIsoDatesScope& operator=(const PlainIsoDatesScope&) = delete;

 private:
  bool previous_;
};

// The value as text; every caller in the system passes false, 0, 0.
std::string VariantToText(const Variant& value, bool boolAsNumber = false, int width = 0, int decimals = 0);
// VariantToText with a text value as it stands: what a record keeps, a body
// value as it was sent, a filter as it was written.
std::string VariantToTextAsIs(const Variant& value);
// Whether VariantToText may give a text value otherwise than as it stands (one in a short
// date form is written as a date); every other text it gives unchanged.
bool TextMayReadAsDate(std::string_view text);

// Text to a value of the given variant type code; code 13 detects the type.
// A text that would not survive as a number (leading zeros, more digits than a
// double keeps, exponent notation) stays text.
inline constexpr int kDetectVarType = 13;
Variant TextToVariant(std::string_view text, int varType);
// TextToVariant for a text that must be a value of the type: false when it is
// none (an integer type given "1.5x" or "1.5", a double given "not a number", a
// date given "yesterday"); out is then left as it was. The text is read
// trimmed; an empty one converts as TextToVariant converts it. An integer type
// takes a whole number in its range, also written with a zero fraction (1.0,
// 1e3); a date-time an ISO date as TextToVariant does, or the short date with
// an optional time (TryReadLocaleDateTime), or "0" for no date; a Boolean one
// of the forms of TextTruth; a string any text.
bool TryTextToVariant(std::string_view text, int varType, Variant& out);

// The truth a text names: 1, -1, T, TRUE, Y, YES or 0, F, FALSE, N, NO, in
// any letter case and trimmed; nullopt for any other text.
std::optional<bool> TextTruth(std::string_view text);

// The whole text (trimmed) as the short date m/d/y (or y/m/d with a four-digit
// year first), optionally followed by a blank and a 24-hour time
// hh:nn[:ss[.zzz]]; anything else is no date.
bool TryReadLocaleDateTime(std::string_view text, TDateTime& out);

// The whole text as yyyy-mm-dd, optionally followed by [T ]hh:nn, then :ss,
// then a fraction of a second, then a zone (Z or an offset, which is
// ignored); anything else is no date. Local time.
bool TryReadIsoDate(std::string_view text, TDateTime& out);

int32_t VariantToIntDef(const Variant& value, int32_t def);
std::string VariantToStrDef(const Variant& value, const std::string& def);
TDateTime VariantToDateTimeDef(const Variant& value, TDateTime def);
double VariantToFloatDef(const Variant& value, double def);
bool VariantToBoolDef(const Variant& value, bool def);

}  // namespace tarvex::common

#pragma once

#include <cstdint>

#include "dataaccess/rda2/rda2.h"

// How the store turns a value given to a field into the value it keeps.
namespace tarvex::rda2 {

// Converts `value` to the stored form of the domain: Text as OleStr (cut to `size`
// characters when size > 0), Integer as Int32, LargeInteger as Int64, Float as Double,
// Date as Date, Boolean as Boolean. Null, Empty and, for non-text domains, blank text
// give Null. False when the domain cannot take the value (text that is no number,
// a number out of range).
bool ConvertToDomain(const Variant& value, RdaDomain domain, int32_t size, Variant& out);

// A date and time from "yyyy-mm-dd[Thh:nn:ss[.zzz]]" (a blank or "T" between date and
// time, any zone behind it ignored) or from a number of days; false otherwise.
bool ParseRdaDate(const std::string& text, double& out);

}  // namespace tarvex::rda2

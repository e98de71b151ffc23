#pragma once

#include "common/variant.h"

#include <string>
#include <string_view>

namespace tarvex::script {

// Formats a date and time by the pattern of the script's SYSDATE( function.
// Pattern letters, in either case: y (yy: two-digit year; yyy and more: four
// digits), m and mm (month, or minutes when the last pattern letter was an hour),
// d and dd, h and hh, n and nn, s and ss (one letter: no leading zero), z and
// zzz (milliseconds). "/" and ":" give the date and time separators; text in
// single quotes is copied without its quotes; anything else is copied.
std::string FormatScriptDate(std::string_view Fmt, tarvex::common::TDateTime Value);

}  // namespace tarvex::script

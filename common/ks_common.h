#pragma once

#include <string>
#include <string_view>

// Common texts and small conversions shared by the server and its clients.
namespace tarvex::common {

// "TRUE" or "FALSE".
std::string BoolToText(bool value);
// True when the first character is "1", "T" or "Y" (upper case only).
bool TextToBool(std::string_view text);
// The name of a business-object entity type; unknown codes give "Undefined".
std::string EntityTypeName(int code);
// Replaces every occurrence of from, compared without regard to case.
std::string ReplaceAllText(std::string_view text, std::string_view from, std::string_view to);
// Drops the backslash in front of a quote in a command answer, then trims.
std::string UnescapeQuotes(std::string_view text);
// Rounds to decimals places, half to even, working on the value's shortest
// decimal text at 15 significant digits (so 2.345 gives 2.34).
double RoundDecimals(double value, int decimals);

}  // namespace tarvex::common

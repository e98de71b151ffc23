#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text helpers over single-byte (CP1252) text kept as bytes. Letter case is
// ASCII only, as the system's own comparisons of names and keywords are.
namespace tarvex::common {

// Blanks and control characters (bytes up to 0x20) count as white space.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);  // equal ignoring ASCII case
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
// Splits at every occurrence of the separator; "" gives one empty part.
std::vector<std::string> SplitText(std::string_view s, char separator);
std::string JoinText(const std::vector<std::string>& parts, std::string_view separator);
// Whether the text holds a character that XML 1.0 forbids in a document: NUL
// and the other C0 controls but tab, LF and CR.
bool HoldsXmlForbiddenChar(std::string_view s);

// Exact conversions in the C locale. The whole text must be the number.
bool TryParseInt32(std::string_view s, int32_t& out);
bool TryParseInt64(std::string_view s, int64_t& out);
bool TryParseDouble(std::string_view s, double& out);
int32_t StrToIntDef(std::string_view s, int32_t def);  // trims first
double StrToFloatDef(std::string_view s, double def);  // trims first
// The general decimal text of a double at 15 significant digits ("10", "0.1", "1e+20").
std::string FloatToText(double v);

}  // namespace tarvex::common

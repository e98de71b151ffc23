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

// Exact conversions in the C locale. The whole text must be the number.
bool TryParseInt32(std::string_view s, int32_t& out);
bool TryParseInt64(std::string_view s, int64_t& out);
bool TryParseDouble(std::string_view s, double& out);
int32_t StrToIntDef(std::string_view s, int32_t def);  // trims first
double StrToFloatDef(std::string_view s, double def);  // trims first
// The general decimal text of a double at 15 significant digits ("10", "0.1", "1e+20").
std::string FloatToText(double v);
// A double with a fixed number of decimals, right-aligned in width blanks, as
// printf's "%*.*f" writes it in the C locale: FixedText(3, 2, 12) is "        3.00".
// A negative decimals gives 6 and a negative width pads on the right, as there.
// Every number written for a machine or a log goes through these, never through
// printf, whose decimal point follows the process's LC_NUMERIC.
std::string FixedText(double v, int decimals, int width = 0);

// The first byte XML 1.0 does not allow in a document, or npos: the C0 controls
// (NUL included) other than tab, LF and CR. Every other CP1252 byte stands for
// a character XML allows. Text that holds one cannot be answered in an XML body.
size_t FindXmlForbiddenChar(std::string_view s);
inline bool HoldsXmlForbiddenChar(std::string_view s) {
  return FindXmlForbiddenChar(s) != std::string_view::npos;
}

}  // namespace tarvex::common

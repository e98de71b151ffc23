#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The system keeps text as single-byte CP1252; these are the conversions to and
// from the Unicode forms that files, databases and bodies carry.
namespace tarvex::common {

// The code point of a CP1252 byte. The five bytes the code page leaves
// unassigned keep their own value, as Windows maps them.
uint16_t CP1252ToCodePoint(unsigned char AByte);

// The CP1252 byte of a code point; "?" where the code page has none.
char CodePointToCP1252(uint32_t ACodePoint);

// CP1252 text as UTF-8; the second appends it to AOut.
std::string Cp1252ToUtf8(std::string_view AText);
void AppendCp1252AsUtf8(std::string& AOut, std::string_view AText);

// UTF-8 text as CP1252. Characters outside the code page become "?"; bytes that
// are not well-formed UTF-8 are kept as they are, as single-byte text written by
// another tool.
std::string Utf8ToCp1252(std::string_view AText);

// The position of the first byte that begins no well-formed UTF-8 sequence, or npos.
size_t FindInvalidUtf8(std::string_view AText);

}  // namespace tarvex::common

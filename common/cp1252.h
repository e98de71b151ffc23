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

// Whether CP1252 has a byte for the code point.
bool CodePointInCP1252(uint32_t ACodePoint);

// Whether the code point is one of Unicode's non-characters (U+FDD0 to U+FDEF and the
// last two of every plane, U+FFFE and U+FFFF among them), which no text exchanged may hold.
bool IsNonCharacter(uint32_t ACodePoint);

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void AppendUtf8(std::string& AOut, uint32_t ACodePoint);

// The same as Cp1252ToUtf8 for a text given up: plain ASCII, the common case, is handed back as it is.
std::string Cp1252ToUtf8(std::string&& AText);

// In well-formed UTF-8: the position of the first character that the server cannot keep,
// one CP1252 has no byte for or a non-character, with its code point; npos when there is none.
size_t FindUnkeepableUtf8(std::string_view AText, uint32_t& ACodePoint);

// Why a well-formed UTF-8 text cannot be kept in CP1252, as a refusal ends: "a character
// that the server cannot keep (U+0141 at position 3)" or "the non-character U+FFFE (at
// position 3)"; "" when it can.
std::string UnkeepableUtf8Text(std::string_view AText);

// A byte as the refusals name it: "0x1F".
std::string ByteText(unsigned char AByte);

// Why a decoded part of a request (the path, a query parameter's name or value,
// named by AWhat) cannot be taken as the server's text, as a 400 answer says it:
// a control character, bytes that are not UTF-8, a character CP1252 lacks or a
// non-character; "" when it can.
std::string RequestTextProblem(std::string_view ADecoded, const std::string& AWhat);

}  // namespace tarvex::common

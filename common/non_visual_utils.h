#pragma once

#include "common/exception.h"
#include "common/variant.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// String and number helpers without any user interface.
namespace tarvex::common {

TARVEX_EXCEPTION(ELPadException, Exception);

// A text of n single-byte characters, one from each of the buffer's first n bytes.
std::string BufferToStr(const void* buffer, size_t n);
// Joins path parts with single "/" separators: each further part loses one
// leading "/" and a "/" is added where the result does not end in one.
std::string BuildPath(std::initializer_list<std::string_view> parts);
std::string RepeatChar(char c, size_t n);
// The first position of c before the terminating zero.
std::optional<size_t> FindChar(const char* text, char c);
// Appends "/" to a non-empty path that does not end in one (the path separator here).
std::string AddBackslash(std::string_view path);

// "0"-"9" and "A"-"F" in either case; any other character gives 0.
uint8_t HexCharToNibble(char c);
// Most significant digit first.
uint8_t HexToByte(std::string_view hex);
uint16_t HexToWord(std::string_view hex);
uint32_t HexToDWord(std::string_view hex);
// Upper-case digits, most significant first.
std::string ByteToHex(uint8_t value);
std::string WordToHex(uint16_t value);
std::string DWordToHex(uint32_t value);
std::string Int64ToHex(int64_t value);

void ZeroFill(void* memory, size_t n);
// Left-pads with fill to length, or keeps the first length characters.
// A negative length raises ELPadException.
std::string LPad(std::string_view text, int length, char fill);
// LPad with blanks; a negative width raises Exception.
std::string RSet(std::string_view text, int width);
std::string RemoveQuotes(std::string_view text);

// Null gives 0; single-byte and native texts give their number (0 when they are
// none); every other kind converts numerically (an OLE string that is no number
// raises EVariantTypeCastError).
double VariantToFloat(const Variant& value);

// The shortest decimal digits, at most 15 significant, that read back as the
// (non-negative, finite) value, and the decimal exponent of the first digit:
// 2.345 gives "2345" and 0, 0.0125 gives "125" and -2.
void ShortestDecimalDigits(double value, std::string& digits, int& exponent);

// Trimmed, upper-cased: "" is false, "-1" true, else a first "1", "T" or "Y".
bool IsTrueText(std::string_view text);
bool IsTrueTextDef(std::string_view text, bool def);

}  // namespace tarvex::common

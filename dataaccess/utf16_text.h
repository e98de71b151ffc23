#pragma once

#include <string>
#include <string_view>

// Single-byte (CP1252) text to and from 16-bit little-endian code units, the
// form of the cache files.
namespace tarvex::dataaccess {

// One code unit (two bytes, low byte first) per character; no byte-order mark.
std::string Cp1252ToUtf16LE(std::string_view AText);

// The code units of ABytes as CP1252 text. A character that CP1252 lacks, or a
// surrogate, becomes "?"; a lone trailing byte is dropped. A byte-order mark is
// not special here: the reader of a file drops it.
std::string Utf16LEToCp1252(std::string_view ABytes);

}  // namespace tarvex::dataaccess

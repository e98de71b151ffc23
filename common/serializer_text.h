#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text conversions shared by the record readers and writers. Bodies carry
// single-byte CP1252 text; escapes that name Unicode code points are brought
// back to that code page.
namespace tarvex::common {

// Resolves the five named XML entities and numeric character references.
// A reference that is none of these stays as written.
// With utf8 a reference resolves to UTF-8, else to CP1252.
std::string DecodeXMLEntities(std::string_view text, bool utf8 = false);
// The position of the first "&" of text that DecodeXMLEntities (UTF-8) leaves as
// written: an entity no document declares ("&nbsp;"), a reference to no
// character ("&#0;", a surrogate) or a bare "&"; npos when there is none.
size_t FindUnresolvedReference(std::string_view text);

// Escapes for writing: & < > in element text, and also " in attribute values.
std::string EscapeXMLText(std::string_view text);
std::string EscapeXMLAttribute(std::string_view text);

// A JSON string literal, quotes included; bytes 0x80 and above are kept as they are.
std::string QuoteJSON(std::string_view text);
// The same literal appended to out.
void AppendQuotedJSON(std::string& out, std::string_view text);

}  // namespace tarvex::common

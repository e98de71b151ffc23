/*
 * Converts text between stored values and the XML and JSON forms that the serializers read and
 * write. DecodeXMLEntities resolves the five named entities and decimal or hexadecimal character
 * references, and copies any other '&' unchanged. FindUnresolvedReference runs the same decoder to
 * find the first '&' that is no such reference. EscapeXML escapes the markup characters, and
 * quotes only inside attributes. AppendQuotedJSON copies each run of plain bytes whole between the
 * characters that a JSON string must escape.
 */
#include "common/serializer_text.h"

#include "common/byte_scan.h"
#include "common/cp1252.h"

#include <charconv>

namespace tarvex::common {

namespace {

// Appends what the reference at text[amp] ("&" up to ";") stands for to out and
// gives the position after it; npos, out unchanged, for a reference that is none
// of the five named entities or a character reference.
size_t DecodeReference(std::string_view text, size_t amp, bool utf8, std::string& out) {
  static constexpr struct {
    std::string_view name;
    char value;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};

  const size_t i = amp + 1;
  const size_t semi = text.find(';', i);
  // The longest reference is "&#x10FFFF;".
  if (semi == std::string_view::npos || semi - i > 8) return std::string_view::npos;
  std::string_view ref = text.substr(i, semi - i);
  for (const auto& named : kNamed)
    if (ref == named.name) {
      out += named.value;
      return semi + 1;
    }
  if (ref.size() > 1 && ref[0] == '#') {
    // Only a lowercase x marks hexadecimal: "&#X41;" is then read as decimal, fails on the X and
    // stays text.
    bool hex = ref[1] == 'x';
    std::string_view digits = ref.substr(hex ? 2 : 1);
    uint32_t codePoint = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, hex ? 16 : 10);
    // The digits must fill the whole reference. Zero, values above 0x10FFFF and, in UTF-8 mode,
    // surrogates are refused. For "&#x41;" the digits "41" in base 16 give 65, which in UTF-8 mode
    // is appended as "A".
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && codePoint != 0 &&
        codePoint <= 0x10FFFF && (!utf8 || codePoint < 0xD800 || codePoint > 0xDFFF)) {
      if (utf8)
        AppendUtf8(out, codePoint);
      else
        out += CodePointToCP1252(codePoint);
      return semi + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string DecodeXMLEntities(std::string_view text, bool utf8) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text, i, amp - i);
    const size_t after = DecodeReference(text, amp, utf8, out);
    if (after == std::string_view::npos) {
      // An unrecognised '&' is copied and the scan resumes just after it, so "a & b" comes out
      // unchanged.
      out += '&';
      i = amp + 1;
    } else {
      i = after;
    }
  }
  if (i < text.size()) out.append(text, i);
  return out;
}

size_t FindUnresolvedReference(std::string_view text) {
  std::string scratch;
  // Each '&' is tested on its own; scratch only receives the decoded text, which is thrown away.
  for (size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
    if (DecodeReference(text, amp, true, scratch) == std::string_view::npos) return amp;
    scratch.clear();
  }
  return std::string_view::npos;
}

namespace {

std::string EscapeXML(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        // Apostrophes are never escaped, so the attribute form is enough only for values written
        // between double quotes.
        out += attribute ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeXMLText(std::string_view text) {
  return EscapeXML(text, false);
}
std::string EscapeXMLAttribute(std::string_view text) {
  return EscapeXML(text, true);
}

std::string QuoteJSON(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendQuotedJSON(out, text);
  return out;
}

namespace {

// The next character from AFrom on that a JSON string escapes: a control
// character, a double quote or a backslash.
size_t NextJSONEscape(std::string_view AText, size_t AFrom) {
  using namespace byte_scan;
  return FindFirst(AText, AFrom, [](uint64_t w) { return HasBelow(w, 0x20) | HasByte(w, '"') | HasByte(w, '\\'); });
}

}  // namespace

void AppendQuotedJSON(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t plain = 0;  // start of the run of characters that need no escape
  for (size_t i = NextJSONEscape(text, 0); i != std::string_view::npos; i = NextJSONEscape(text, i + 1)) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    out.append(text, plain, i - plain);
    // The switch writes the escaped byte itself, so the next plain run starts just after it.
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    }
  }
  // Copies the tail after the last escape, or the whole text when none was found.
  out.append(text, plain, text.size() - plain);
  out += '"';
}

}  // namespace tarvex::common

// The writers look a value over eight bytes at a time for what they escape: a
// character to escape must be found wherever it stands in the value, in the
// first word, at a word's edge, in the last bytes, and a value without one
// must pass whole.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/byte_scan.h"
#include "common/cp1252.h"
#include "common/serializer_text.h"

namespace tarvex::common {
namespace {

// A JSON string as its rule says it, one character after the other.
std::string QuotedOneByOne(std::string_view AText) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : AText) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\b') out += "\\b";
    else if (c == '\f') out += "\\f";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (byte < 0x20) out += std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 15];
    else out += c;
  }
  return out + "\"";
}

// Texts of 0 to 20 bytes with ASpecial at each place, among plain letters
// and bytes just beside the ones looked for.
template <class TCheck>
void ForEachPlace(std::string_view ASpecials, TCheck ACheck) {
  for (size_t length = 0; length <= 20; ++length) {
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain += "ab!#[]~ 0zA"[i % 11];
    ACheck(plain);
    for (char special : ASpecials)
      for (size_t at = 0; at < length; ++at) {
        std::string text = plain;
        text[at] = special;
        ACheck(text);
        // Two of them, the second in a later word.
        if (at + 9 < length) text[at + 9] = special;
        ACheck(text);
      }
  }
}

TEST(ByteScan, EachEscapedCharacterIsFoundWhereverItStands) {
  ForEachPlace(std::string_view("\"\\\b\f\n\r\t\x01\x1f\x7f\x80\xff", 12), [](const std::string& AText) {
    std::string out = "x";
    AppendQuotedJSON(out, AText);
    EXPECT_EQ(out, "x" + QuotedOneByOne(AText)) << AText;
  });
}

TEST(ByteScan, TheFirstByteOfEachKindIsFound) {
  using namespace byte_scan;
  ForEachPlace(std::string_view("\x00\x1f\x80\xff&", 5), [](const std::string& AText) {
    size_t below = std::string_view::npos, high = std::string_view::npos, amp = std::string_view::npos;
    for (size_t i = AText.size(); i-- > 0;) {
      const auto c = static_cast<unsigned char>(AText[i]);
      if (c < 0x20) below = i;
      if (c >= 0x80) high = i;
      if (c == '&') amp = i;
    }
    EXPECT_EQ(FindFirst(AText, 0, [](uint64_t w) { return HasBelow(w, 0x20); }), below) << AText;
    EXPECT_EQ(FindFirst(AText, 0, [](uint64_t w) { return HasHigh(w); }), high) << AText;
    EXPECT_EQ(FindFirst(AText, 0, [](uint64_t w) { return HasByte(w, '&'); }), amp) << AText;
    // A byte a short text is padded with is not the text's.
    EXPECT_EQ(FindFirst(AText, 0, [](uint64_t w) { return HasByte(w, 'a'); }), AText.find('a')) << AText;
    // From a later place on, only what stands there on counts.
    if (AText.size() > 3 && amp != std::string_view::npos && amp < 3) {
      EXPECT_EQ(FindFirst(AText, 3, [](uint64_t w) { return HasByte(w, '&'); }), AText.find('&', 3)) << AText;
    }
  });
}

TEST(ByteScan, ACodePageTextIsKeptWhenItIsPlainASCII) {
  ForEachPlace(std::string_view("\x80\xe9", 2), [](const std::string& AText) {
    std::string oneByOne;
    AppendCp1252AsUtf8(oneByOne, AText);
    EXPECT_EQ(Cp1252ToUtf8(std::string_view(AText)), oneByOne);
    EXPECT_EQ(Cp1252ToUtf8(std::string(AText)), oneByOne);
  });
}

}  // namespace
}  // namespace tarvex::common

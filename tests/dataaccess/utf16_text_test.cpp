#include "dataaccess/utf16_text.h"

#include <gtest/gtest.h>

namespace tarvex::dataaccess {
namespace {

std::string Units(std::initializer_list<uint16_t> units) {
  std::string bytes;
  for (uint16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

TEST(Utf16TextTest, Cp1252MapsToItsCodePointsAndBack) {
  struct Case {
    std::string Text;
    std::string Bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"A<", Units({'A', '<'})},
      {"\x80", Units({0x20AC})},              // euro sign
      {"\x9F\x8A", Units({0x0178, 0x0160})},  // Y with diaeresis, S with caron
      {"\x81\x9D", Units({0x0081, 0x009D})},  // undefined in CP1252: kept as is
      {"\xE9\xFF\xA0", Units({0xE9, 0xFF, 0xA0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1252ToUtf16LE(c.Text), c.Bytes);
    EXPECT_EQ(Utf16LEToCp1252(c.Bytes), c.Text);
  }
}

TEST(Utf16TextTest, WhatCp1252LacksBecomesOneQuestionMark) {
  EXPECT_EQ(Utf16LEToCp1252(Units({'a', 0x4E2D, 'b'})), "a?b");
  EXPECT_EQ(Utf16LEToCp1252(Units({0xD83D, 0xDE00, 'x'})), "?x");  // one pair, one character
  EXPECT_EQ(Utf16LEToCp1252(Units({0xDC00})), "?");                // lone surrogate
  EXPECT_EQ(Utf16LEToCp1252(Units({0x0100})), "?");
  EXPECT_EQ(Utf16LEToCp1252(Units({'z'}) + "\x01"), "z");  // dangling byte dropped
}

}  // namespace
}  // namespace tarvex::dataaccess

#include "common/cp1252.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex::common {
namespace {

TEST(Utf8ToCp1252, CodePageCharactersAndBytesThatAreNotUtf8) {
  struct Case {
    std::string utf8;
    std::string cp1252;
  } cases[] = {
      {"plain ASCII", "plain ASCII"},
      {"caf\xC3\xA9", "caf\xE9"},
      {"\xE2\x82\xAC 5", "\x80 5"},
      {"\xE2\x80\x9Cq\xE2\x80\x9D", "\x93q\x94"},
      {"\xC5\x92", "\x8C"},
      {"\xE4\xB8\xAD", "?"},
      {"\xF0\x9F\x98\x80", "?"},
      // Not UTF-8: kept byte for byte, as single-byte text written by another tool.
      {"caf\xE9", "caf\xE9"},
      {"\xC0\xAF", "\xC0\xAF"},
      {"\xED\xA0\x80", "\xED\xA0\x80"},
      {"\xC3", "\xC3"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
}

}  // namespace
}  // namespace tarvex::common

TEST(FindInvalidUtf8, ThePositionOfTheFirstByteThatBeginsNoSequence) {
  const struct {
    std::string text;
    size_t position;
  } kCases[] = {
      {"", std::string::npos},
      {"plain", std::string::npos},
      {"Mu\xC3\xB1oz \xE2\x82\xAC \xF0\x9F\x98\x80", std::string::npos},
      {"\xC3\x28", 0},      // a lead byte without its continuation
      {"ab\xE9t\xE9", 2},   // single-byte é, as CP1252 writes it
      {"\xC3", 0},          // cut short
      {"x\xC0\x80", 1},     // an overlong NUL
      {"\xED\xA0\x80", 0},  // a surrogate
      {"ok\x80", 2},        // a continuation byte alone
  };
  for (const auto& c : kCases) EXPECT_EQ(tarvex::common::FindInvalidUtf8(c.text), c.position) << c.text;
}

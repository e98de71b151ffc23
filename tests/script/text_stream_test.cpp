/*
 * Tests the text streams over an in-memory byte stream. ANSI lines are read at CR LF, LF and lone
 * CR, and written with CR LF. Sixteen-bit text is stored little-endian, and a trailing half unit
 * is ignored when reading.
 */
#include "script/text_stream.h"

#include <gtest/gtest.h>

using namespace tarvex::script;

namespace {
std::vector<std::string> ReadAll(const std::string& data) {
  TAnsiTextStream s(std::make_unique<TStringStream>(data));
  std::vector<std::string> lines;
  std::string line;
  while (!s.IsEOF()) {
    // ReadLn gives a nonnegative count while data remains. Past the end it gives -1 and leaves the
    // line empty, as the two checks after the loop assert.
    EXPECT_GE(s.ReadLn(line), 0);
    lines.push_back(line);
  }
  EXPECT_EQ(s.ReadLn(line), -1);
  EXPECT_EQ(line, "");
  return lines;
}
}  // namespace

TEST(TextStream, ReadsLinesAtEveryKindOfLineEnd) {
  const struct {
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"ab\r\ncd\r\n", {"ab", "cd"}},
      {"ab\ncd\n", {"ab", "cd"}},
      {"ab\r\n\r\ncd", {"ab", "", "cd"}},
      {"abc", {"abc"}},
      {"\n", {""}},
      {"", {}},
      // After a CR the next character is taken as its LF: CR-only lines lose their first character.
      {"ab\rcd\ref", {"ab", "d", "f"}},
      {"ab\r", {"ab"}},
      {"ab\n\rcd", {"ab", "", "d"}},
  };
  for (const auto& c : cases) {
    // The data is printed with escapes, so a failing case shows which line ends it used.
    SCOPED_TRACE(testing::PrintToString(c.data));
    EXPECT_EQ(ReadAll(c.data), c.lines);
  }
}

TEST(TextStream, WritesLinesWithCrLf) {
  // A raw pointer is kept to the byte stream the text stream owns, so the written bytes can be
  // read back.
  auto* bytes = new TStringStream();
  TAnsiTextStream s{std::unique_ptr<TStream>(bytes)};
  // The 4 is the two characters plus the two line-end bytes.
  EXPECT_EQ(s.WriteLn(std::string("ab")), 4);
  EXPECT_EQ(s.WriteLn(std::string()), 2);
  EXPECT_EQ(bytes->DataString(), "ab\r\n\r\n");
  EXPECT_TRUE(s.IsEOF());
  s.Seek(0, TSeekOrigin::soBeginning);
  EXPECT_FALSE(s.IsEOF());
}

TEST(TextStream, SixteenBitUnitsAreLittleEndian) {
  auto* bytes = new TStringStream();
  TTextStream s{std::unique_ptr<TStream>(bytes)};
  EXPECT_EQ(s.WriteLn(u"a\u20ac"), 8);
  EXPECT_EQ(bytes->DataString(), std::string("a\0\xac\x20\r\0\n\0", 8));
  // The single byte appended after the line does not form a unit, so the second read finds no
  // line.
  bytes->Write("b", 1);  // half a unit at the end
  s.Seek(0, TSeekOrigin::soBeginning);
  std::u16string line;
  // For the sixteen-bit stream ReadLn counts characters, 2 here, not bytes.
  EXPECT_EQ(s.ReadLn(line), 2);
  EXPECT_EQ(line, u"a\u20ac");
  EXPECT_EQ(s.ReadLn(line), -1);
  EXPECT_EQ(line, u"");
}

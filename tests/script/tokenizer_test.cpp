/*
 * Tests the tokenizer that splits script lines into tokens. Blanks, commas and operators separate
 * tokens, while quoted strings and a parenthesised call stay whole. It also covers comment
 * markers, a cap on the token count, the error for an unterminated quote, and 1-based token access
 * with copy-on-write of shared token lists.
 */
#include "script/tokenizer.h"

#include <gtest/gtest.h>

using tarvex::script::EStringListError;
using tarvex::script::TTokenizer;
using Tokens = std::vector<std::string>;

TEST(Tokenizer, SplitsLinesByTheLanguageRules) {
  const struct {
    const char* line;
    Tokens tokens;
  } cases[] = {
      {R"(IF rstat = "SUCCESS" THEN)", {"IF", "rstat", "=", R"("SUCCESS")", "THEN"}},
      {"SET rstat = Open( BOHandle )", {"SET", "rstat", "=", "Open( BOHandle )"}},
      {"SET RESPONSEBODY = RESPONSEBODY + FIELDS + CHR(13) + CHR(10)",
       {"SET", "RESPONSEBODY", "=", "RESPONSEBODY+FIELDS+CHR(13)+CHR(10)"}},
      {"IF A <= B THEN", {"IF", "A", "<=", "B", "THEN"}},
      {"IF A >= B THEN", {"IF", "A", ">=", "B", "THEN"}},
      {"IF A <> B THEN", {"IF", "A", "<", ">", "B", "THEN"}},
      {"IF A<B THEN", {"IF", "A", "<", "B", "THEN"}},
      {"SET X=Y", {"SET", "X", "=", "Y"}},
      {"A==B", {"A", "=", "=", "B"}},
      // The blank removal reaches into quotes; blanks and commas elsewhere in quotes stay.
      {R"(SET X = "a + b = c")", {"SET", "X", "=", R"("a+b=c")"}},
      {R"(SET X = "a, b c")", {"SET", "X", "=", R"("a, b c")"}},
      {R"(SET X = 'say "hi", ok')", {"SET", "X", "=", R"('say "hi", ok')"}},
      {R"(SET X = "say \"hi\" now")", {"SET", "X", "=", R"("say \"hi\" now")"}},
      {"a,b  c", {"a", "b", "c"}},
      {"F( a, b ) x", {"F( a, b )", "x"}},
      {R"(F( "(" ) x)", {R"(F( "(" ))", "x"}},
      // The parenthesis is a toggle, not a depth.
      {"F(a)(b) c", {"F(a)(b)", "c"}},
      {"F(G( a ) b) c", {"F(G(", "a", ") b)", "c"}},
      // "*" before the first token makes a comment token; after it, it is text.
      {"* a comment, with = signs", {"*"}},
      {"ab*cd ef", {"*"}},
      {"SET X = 2*3", {"SET", "X", "=", "2*3"}},
      {"; a comment", {}},
      {"   ; an indented comment", {}},
      {"SET X = A ;not a comment here", {"SET", "X", "=", "A", ";not", "a", "comment", "here"}},
      {"\tSET X = 1\x01", {"SET", "X", "=", "1"}},
      {"", {}},
  };
  TTokenizer t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The second argument bounds the zero-based index of the last token split: 255 here, -1 for no
    // bound, and 2 for three tokens, as the next test shows.
    t.Split(c.line, 255);
    // One tokenizer is reused, so each Split must fully replace the previous tokens; the empty
    // last case checks this.
    EXPECT_EQ(t.ArgList(), c.tokens);
  }
}

TEST(Tokenizer, CapsTheTokenCount) {
  std::string line;
  // Builds 300 words, w0 to w299, each followed by a blank.
  for (int i = 0; i < 300; ++i) line += "w" + std::to_string(i) + " ";
  TTokenizer t;
  t.Split(line, 255);
  // With bound 255 the split stops at index 255, so the 256th token, reached by 1-based access, is
  // w255.
  ASSERT_EQ(t.Count(), TTokenizer::kMaxTokens);
  EXPECT_EQ(t.GetArg(256), "w255");
  t.Split(line, -1);
  EXPECT_EQ(t.Count(), 300);
  // While a procedure is searched for, only three tokens are split.
  t.Split("PROCEDURE NAME extra more \"open", 2);
  // Splitting stops before the fifth word, so its open quote raises no error.
  EXPECT_EQ(t.ArgList(), (Tokens{"PROCEDURE", "NAME", "extra"}));
}

TEST(Tokenizer, OpenQuoteAtTheEndIsAnError) {
  TTokenizer t;
  // In the third line a backslash escapes the closing quote. The fourth has both of its quotes yet
  // raises the same error.
  for (const char* line : {R"(SET A = "abc)", "SET A = 'abc", R"(SET A = "abc\")", R"("a*b")"}) {
    SCOPED_TRACE(line);
    try {
      t.Split(line, 255);
      ADD_FAILURE() << "no exception";
    } catch (const tarvex::common::Exception& e) {
      // The error is the common Exception class, not a tokenizer-specific one.
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message(), "Unterminated string encountered");
    }
  }
}

TEST(Tokenizer, TokenAccessByNumber) {
  TTokenizer t;
  t.Split("CASE x", 255);
  // Tokens are numbered from 1, so 0 is out of range.
  EXPECT_THROW(t.GetArg(0), EStringListError);
  try {
    t.GetArg(3);
    ADD_FAILURE();
  } catch (const EStringListError& e) {
    // The message gives the zero-based index, 2 for GetArg(3).
    EXPECT_EQ(e.Message(), "List index out of bounds (2)");
  }
  // The list holds two tokens, so index 3 is one past the end.
  t.SetArg(3, "=");  // past the end: appended
  t.SetArg(1, "SELECT");
  EXPECT_EQ(t.ArgList(), (Tokens{"SELECT", "x", "="}));

  // Shared tokens are copied before a change, so the kept ones stay as they were.
  const Tokens kept{"IF", "A"};
  t.Share(kept);
  EXPECT_EQ(t.GetArg(2), "A");
  // After Share the tokens come from the caller's list. SetArg copies it first, so kept still
  // reads "A".
  t.SetArg(2, "B");
  EXPECT_EQ(kept[1], "A");
  EXPECT_EQ(t.GetArg(2), "B");
  t.Clear();
  EXPECT_EQ(t.Count(), 0);
}

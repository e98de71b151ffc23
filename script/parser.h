#pragma once

#include "script/parser_input.h"

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::script {

// A set of single-byte characters.
using TCharSet = std::bitset<256>;

// The characters of Chars, plus every character from First to Last for each range.
TCharSet MakeCharSet(std::string_view Chars, std::initializer_list<std::pair<char, char>> Ranges = {});

// Splits a text into tokens by four character classes. Quote characters group
// a token and are kept only when they are include characters; break characters
// end a token; token characters stand alone as tokens.
class TKSParser {
 public:
  // AInput is not owned and must outlive the parser.
  TKSParser(TKSBaseParserInput* AInput, const TCharSet& ABreakChars, const TCharSet& ATokenChars,
            const TCharSet& AIncludeChars, const TCharSet& AQuoteChars);

  // Reads the whole input from its start and appends each token to List.
  void Parse();
  // Parse, then copies List into AList.
  void ParseToList(std::vector<std::string>& AList);

  // Walking List.
  const std::string* First();
  const std::string* Next();
  const std::string* PeekNext() const;
  bool EndOfTokens() const { return ListPos >= List.size(); }
  // Resets the input and empties List.
  void Reset();

  const std::vector<std::string>& Tokens() const { return List; }
  // For each token of List: whether a quote opened in it.
  const std::vector<bool>& TokenQuoted() const { return FQuoted; }

  TKSBaseParserInput* Input = nullptr;
  TCharSet BreakChars;
  TCharSet TokenChars;
  TCharSet QuoteChars;
  TCharSet IncludeChars;

 private:
  void ReadToken();

  std::vector<std::string> List;
  std::vector<bool> FQuoted;
  size_t ListPos = 0;
};

// The parameters of a command call, split from the text between its
// parentheses. ACount -1 takes any number; otherwise fewer parameters raise
// ETooFewParamsException and more raise EInvalidParamException, both naming
// ACommandName. AQuoted, when given, receives for each parameter whether it
// was written in quotes.
std::vector<std::string> ParseScriptParams(std::string_view AText, int ACount,
                                           const std::string& ACommandName,
                                           std::vector<bool>* AQuoted = nullptr);

}  // namespace tarvex::script

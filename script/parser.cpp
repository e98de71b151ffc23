/*
 * Splits text into tokens by four character classes. Each ReadToken call reads characters until a
 * token ends, appends it to List and pushes a flag onto FQuoted telling whether a quote opened in
 * it. Parse rewinds the input and reads tokens until the input ends, but it does not clear List;
 * Reset clears both lists. First, Next and PeekNext walk List through ListPos, and
 * ParseScriptParams runs the parser with the parameter classes and checks the count.
 */
#include "script/parser.h"

#include "common/text.h"
#include "script/script_exceptions.h"

namespace tarvex::script {

// Ranges are inclusive; a range whose first character is above its last adds nothing.
TCharSet MakeCharSet(std::string_view Chars, std::initializer_list<std::pair<char, char>> Ranges) {
  TCharSet set;
  for (char c : Chars) set.set(static_cast<unsigned char>(c));
  for (const auto& [first, last] : Ranges)
    for (unsigned c = static_cast<unsigned char>(first); c <= static_cast<unsigned char>(last); ++c)
      set.set(c);
  return set;
}

TKSParser::TKSParser(TKSBaseParserInput* AInput, const TCharSet& ABreakChars, const TCharSet& ATokenChars,
                     const TCharSet& AIncludeChars, const TCharSet& AQuoteChars)
    : Input(AInput),
      BreakChars(ABreakChars),
      TokenChars(ATokenChars),
      QuoteChars(AQuoteChars),
      IncludeChars(AIncludeChars) {}

void TKSParser::Parse() {
  Input->Reset();
  ListPos = 0;
  while (!Input->EndOfInput()) ReadToken();
}

void TKSParser::ParseToList(std::vector<std::string>& AList) {
  Parse();
  AList = List;
}

void TKSParser::ReadToken() {
  std::string token;
  char quote = 0;  // the character that opened the quote, 0 while none is open
  bool quoted = false;
  auto is = [](const TCharSet& set, char c) { return set.test(static_cast<unsigned char>(c)); };
  char c;
  while (Input->NextChar(c)) {
    // The classes are tested in the order quote, break, token.
    if (is(QuoteChars, c)) {
      // A quote character stays in the token only when it is also in IncludeChars; a different
      // quote character inside an open quote is kept on the same terms and closes nothing.
      if (is(IncludeChars, c)) token += c;
      if (quote == 0) {
        quote = c;
        quoted = true;
      } else if (c == quote) {
        break;
      }
    } else if (is(BreakChars, c)) {
      if (quote != 0) {
        if (is(IncludeChars, c)) token += c;
      } else if (!token.empty()) {
        break;
      }
    } else if (is(TokenChars, c)) {
      if (quote != 0) {
        token += c;
      } else if (tarvex::common::Trim(token).empty()) {
        token.assign(1, c);
        break;
      } else {
        // The character starts the next token.
        Input->Seek(1, 1);
        break;
      }
    } else if (c == ' ') {
      // Leading spaces are dropped; inner and trailing ones are kept.
      if (!token.empty()) token += c;
    } else {
      token += c;
    }
  }
  List.push_back(std::move(token));
  FQuoted.push_back(quoted);
}

const std::string* TKSParser::First() {
  ListPos = 0;
  return Next();
}

const std::string* TKSParser::Next() {
  if (ListPos >= List.size()) return nullptr;
  return &List[ListPos++];
}

const std::string* TKSParser::PeekNext() const {
  return ListPos < List.size() ? &List[ListPos] : nullptr;
}

void TKSParser::Reset() {
  Input->Reset();
  List.clear();
  FQuoted.clear();
  ListPos = 0;
}

namespace {

struct TParamCharSets {
  // Break covers the control characters up to carriage return as well as the comma. For h, "Name",
  // v the parse gives "h", "Name" and "v", with only the second marked quoted; the '"' characters
  // are dropped because they are not in Include.
  TCharSet Break = MakeCharSet(",", {{'\0', '\r'}});
  TCharSet Token = MakeCharSet("()*+,/=[\\]|");
  TCharSet Quote = MakeCharSet("\"'[]");
  TCharSet Include = MakeCharSet(" =_|", {{'(', '9'}, {'A', ']'}, {'a', 'z'}});
};

const TParamCharSets& ParamCharSets() {
  static const TParamCharSets sets;
  return sets;
}

}  // namespace

std::vector<std::string> ParseScriptParams(std::string_view AText, int ACount,
                                           const std::string& ACommandName, std::vector<bool>* AQuoted) {
  const TParamCharSets& sets = ParamCharSets();
  TKSStringParserInput input(AText);
  TKSParser parser(&input, sets.Break, sets.Token, sets.Include, sets.Quote);
  std::vector<std::string> params;
  parser.ParseToList(params);
  if (AQuoted) *AQuoted = parser.TokenQuoted();
  // A negative count skips both checks and returns whatever was read.
  if (ACount < 0) return params;
  if (params.size() < static_cast<size_t>(ACount))
    throw ETooFewParamsException("Too few parameters in call to " + ACommandName);
  // The message names the first parameter past the count.
  if (params.size() > static_cast<size_t>(ACount))
    throw EInvalidParamException("Invalid parameter \"" + params[static_cast<size_t>(ACount)] +
                                 "\" in call to " + ACommandName);
  return params;
}

}  // namespace tarvex::script

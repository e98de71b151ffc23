/*
 * Splits a script line into tokens after trimming it and removing blanks around + = < >. Blanks
 * and commas separate tokens outside quotes and parentheses, and = < > <= >= stand as tokens of
 * their own. Quotes and parentheses stay in the token text. TTokenizer either owns its tokens in
 * FArgs or views a caller's vector through FView, and Detach copies the view into FArgs before any
 * change.
 */
#include "script/tokenizer.h"

#include "common/text.h"

namespace tarvex::script {

void TTokenizer::Clear() {
  FArgs.clear();
  // Returns to owned tokens, dropping any shared view.
  FView = &FArgs;
}

void TTokenizer::Detach() {
  if (FView != &FArgs) {
    FArgs = *FView;
    FView = &FArgs;
  }
}

void TTokenizer::ThrowIndexError(int I) {
  // The message shows the 0-based position, so GetArg(0) reports -1.
  throw EStringListError("List index out of bounds (" + std::to_string(I - 1) + ")");
}

void TTokenizer::SetArg(int I, std::string Value) {
  Detach();
  if (I > Count()) {
    FArgs.push_back(std::move(Value));
    return;
  }
  if (I < 1) ThrowIndexError(I);
  FArgs[static_cast<size_t>(I - 1)] = std::move(Value);
}

std::string RemoveBlanksAroundOperators(std::string_view S) {
  std::string line(S);
  std::string out;
  out.reserve(line.size());
  // Each operator gets both passes, so "a = b" becomes "a= b" and then "a=b"; text inside quotes
  // is changed the same way.
  for (char op : {'+', '=', '<', '>'}) {
    if (line.find(op) == std::string::npos) continue;
    // Blanks before the operator: a run of them ends where the operator stands.
    out.clear();
    for (char c : line) {
      if (c == op)
        while (!out.empty() && out.back() == ' ') out.pop_back();
      out += c;
    }
    line.swap(out);
    // Blanks after it.
    out.clear();
    bool afterOp = false;
    for (char c : line) {
      // A skipped blank leaves afterOp set, so a whole run of blanks after the operator goes.
      if (afterOp && c == ' ') continue;
      afterOp = c == op;
      out += c;
    }
    line.swap(out);
  }
  return line;
}

void TTokenizer::Split(std::string_view S, int TestArg) {
  Clear();
  if (SplitTokens(S, TestArg, FArgs)) throw tarvex::common::Exception("Unterminated string encountered");
}

bool SplitTokens(std::string_view S, int TestArg, std::vector<std::string>& Out) {
  Out.clear();
  std::string line = tarvex::common::Trim(S);
  // A line starting with ';' yields no tokens and reports no open quote.
  if (!line.empty() && line[0] == ';') return false;
  line = RemoveBlanksAroundOperators(line);

  bool doubleQuote = false, singleQuote = false, quote = false, paren = false, escape = false;
  std::string pending;
  auto emit = [&] {
    if (!pending.empty()) {
      Out.push_back(std::move(pending));
      pending.clear();
    }
  };
  // A negative TestArg means no cap.
  const size_t cap = TestArg >= 0 ? static_cast<size_t>(TestArg) : SIZE_MAX;
  const size_t n = line.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = line[i];
    if (escape) {
      pending += c;
      escape = false;
    } else {
      const bool plain = !quote && !paren;
      switch (c) {
        case ' ':
        case ',':
          if (plain)
            emit();
          else
            pending += c;
          break;
        case '"':
          // A double quote inside single quotes is plain text, and the reverse; quote tracks
          // whichever one is open.
          if (!singleQuote) quote = doubleQuote = !doubleQuote;
          pending += c;
          break;
        case '\'':
          if (!doubleQuote) quote = singleQuote = !singleQuote;
          pending += c;
          break;
        case '(':
        case ')':
          // Parentheses toggle rather than count depth: each one outside quotes flips whether
          // blanks and commas split.
          if (!quote) paren = !paren;
          pending += c;
          break;
        case '*':
          // A "*" before the first token makes the line a comment, whatever follows.
          if (Out.empty()) {
            pending.assign(1, '*');
            // Setting i to n ends the scan, and whatever pending held is dropped, so "ab*c" gives
            // the single token "*".
            i = n;
            continue;
          }
          pending += c;
          break;
        case '<':
        case '>':
          if (plain) {
            emit();
            pending = c;
            // "<=" and ">=" are joined into one token; "<>" is not joined and gives "<" and ">".
            if (i + 1 < n && line[i + 1] == '=') {
              pending += '=';
              ++i;
            }
            emit();
          } else {
            pending += c;
          }
          break;
        case '=':
          if (plain) {
            emit();
            // "=" is pushed directly, so "==" yields two "=" tokens.
            Out.emplace_back("=");
          } else {
            pending += c;
          }
          break;
        case '\\':
          pending += c;
          // Escapes act only inside quotes, and the backslash stays in the token; the escaped
          // character cannot close the quote.
          if (quote) escape = true;
          break;
        default:
          pending += c;
      }
    }
    // With a TestArg of 1, the scan stops once a second token is out; that token is kept and
    // pending text is dropped, so Out holds TestArg + 1 tokens.
    if (Out.size() > cap) {
      pending.clear();
      break;
    }
  }
  emit();
  // Only an open quote is reported; an unclosed parenthesis is not.
  return quote;
}

}  // namespace tarvex::script

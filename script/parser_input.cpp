/*
 * An in-memory character source for the tokenizer: the text is trimmed once when set, and NextChar
 * hands out characters by advancing a position that Reset returns to zero and Seek moves.
 */
#include "script/parser_input.h"

#include "common/text.h"

#include <algorithm>

namespace tarvex::script {

TKSStringParserInput::TKSStringParserInput(std::string_view Abuff) {
  SetBuff(Abuff);
}

void TKSStringParserInput::SetBuff(std::string_view Abuff) {
  fbuff = tarvex::common::Trim(Abuff);
  Reset();
}

bool TKSStringParserInput::EndOfInput() const {
  return buffpos >= fbuff.size();
}

bool TKSStringParserInput::NextChar(char& ch) {
  if (buffpos >= fbuff.size()) return false;
  ch = fbuff[buffpos++];
  return true;
}

void TKSStringParserInput::Reset() {
  buffpos = 0;
}

void TKSStringParserInput::Seek(int64_t bytes, int relativeto) {
  // The position stays inside the text, so a seek never reads outside it.
  const auto size = static_cast<int64_t>(fbuff.size());
  int64_t target = static_cast<int64_t>(buffpos);
  if (relativeto < 0)
    target = bytes;
  else if (relativeto == 0)
    target += bytes;
  else
    target -= bytes;
  // For example, on a 10-character text at position 2, Seek(5, 1) gives -3 and clamps to 0, while
  // Seek(20, 0) stops at 10, where EndOfInput is true.
  buffpos = static_cast<size_t>(std::clamp<int64_t>(target, 0, size));
}

}  // namespace tarvex::script

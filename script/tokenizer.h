#pragma once

#include "common/exception.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvex::script {

using tarvex::common::Exception;

// The string list's error for a token number the line does not have.
TARVEX_EXCEPTION(EStringListError, Exception);

// Splits one script line into tokens (numbered from 1).
class TTokenizer {
 public:
  // The most tokens a line keeps when Split is asked for a cap.
  static constexpr int kMaxTokens = 256;

  TTokenizer() = default;
  TTokenizer(const TTokenizer&) = delete;
  TTokenizer& operator=(const TTokenizer&) = delete;

  void Clear();
  // Splits S. A TestArg of 0 or more ends the scan as soon as more than TestArg
  // tokens are out. An open quote at the end raises "Unterminated string encountered".
  void Split(std::string_view S, int TestArg);
  int Count() const { return static_cast<int>(FView->size()); }
  // Token I (1-based); a token the line lacks raises EStringListError.
  const std::string& GetArg(int I) const {
    if (I < 1 || I > Count()) ThrowIndexError(I);
    return (*FView)[static_cast<size_t>(I - 1)];
  }
  // Replaces token I, or appends Value when I is greater than Count.
  void SetArg(int I, std::string Value);
  const std::vector<std::string>& ArgList() const { return *FView; }

  // Shows tokens split earlier and kept by the caller, without copying them;
  // the caller keeps them alive until the next Split, Clear, Share or Detach.
  // SetArg copies them first, so the kept tokens never change.
  void Share(const std::vector<std::string>& Tokens) { FView = &Tokens; }
  // Takes a private copy of shared tokens.
  void Detach();

 private:
  [[noreturn]] static void ThrowIndexError(int I);
  std::vector<std::string> FArgs;
  const std::vector<std::string>* FView = &FArgs;
};

// The scan of Split into Out (emptied first); true when a quote is still open at
// the end, for which Split raises.
bool SplitTokens(std::string_view S, int TestArg, std::vector<std::string>& Out);

// The blank removal of Split: blanks directly before and then directly after each
// of "+", "=", "<" and ">", in that order, are dropped, inside quotes too.
std::string RemoveBlanksAroundOperators(std::string_view S);

}  // namespace tarvex::script

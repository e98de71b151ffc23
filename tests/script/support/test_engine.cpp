/*
 * Runs scripts for tests. Commands registered with AddCommand are looked up by their upper-cased
 * name plus the opening parenthesis, and they take over string-expression preprocessing from the
 * base engine. Display and debug messages are collected in two vectors. Run wraps the script in an
 * ANSI text stream over an in-memory string, opens it and executes it once. With RaiseFormErrors
 * set, statement and fatal errors are thrown and never reach the base handlers.
 */
#include "support/test_engine.h"

#include "common/text.h"

namespace tarvex::script::testing {

TTestEngine::TTestEngine() {
  // Messages are appended, so each vector keeps the order in which they were sent.
  SetOnDisplayMessage([this](const std::string& m) { Displayed.push_back(m); });
  SetOnDebugMessage([this](const std::string& m) { Debugged.push_back(m); });
}

void TTestEngine::AddCommand(const std::string& Name, Command Body) {
  // The key keeps the '(' so it matches an expression's text up to its first parenthesis.
  // Registering a name again replaces the earlier body.
  FCommands[tarvex::common::UpperCase(Name) + "("] = std::move(Body);
}

void TTestEngine::Run(std::string_view Script) {
  // The script is copied into the string stream, so the view need not outlive this call.
  SetScriptStream(std::make_unique<TAnsiTextStream>(std::make_unique<TStringStream>(std::string(Script))));
  SetScriptIsOpen(true);
  OpenScript();
  Execute(true);
}

void TTestEngine::PreProcessStringExpression(std::string& S) {
  const size_t paren = S.find('(');
  if (paren != std::string::npos) {
    // Only the text before the first '(' names the command: for "foo( a, b )" the key is "FOO(".
    auto it = FCommands.find(tarvex::common::UpperCase(S.substr(0, paren + 1)));
    if (it != FCommands.end()) {
      // Everything after the last ')' is dropped, then that parenthesis itself: " a, b ) " gives
      // "a, b". With no ')' at all the arguments come out empty.
      std::string args = tarvex::common::Trim(S.substr(paren + 1));
      while (!args.empty() && args.back() != ')') args.pop_back();
      if (!args.empty()) args.pop_back();
      // The command's answer replaces the whole expression, and the base preprocessing is skipped.
      S = it->second(*this, tarvex::common::Trim(args));
      return;
    }
  }
  // Expressions naming no registered command go to the base engine unchanged.
  TSimpleScriptLanguageEngine::PreProcessStringExpression(S);
}

bool TTestEngine::PreProcessIsFixed(std::string_view S) {
  const size_t paren = S.find('(');
  // A registered command is never fixed, because its value is known only once it runs. Anything
  // else is left to BuiltInsAreFixed.
  if (paren != std::string::npos &&
      FCommands.count(tarvex::common::UpperCase(S.substr(0, paren + 1))))
    return false;
  return BuiltInsAreFixed(S);
}

bool TTestEngine::PreProcessIsBuiltIn(std::string_view S) {
  const size_t paren = S.find('(');
  // True when there is no parenthesis, or when the name before it is not registered.
  return paren == std::string::npos || !FCommands.count(tarvex::common::UpperCase(S.substr(0, paren + 1)));
}

void TTestEngine::Show_Form_Error(const std::string& Msg) {
  // The exception is thrown before the base handler, so that handler never sees the message.
  if (RaiseFormErrors) throw EScriptLanguageException(Msg);
  TSimpleScriptLanguageEngine::Show_Form_Error(Msg);
}

void TTestEngine::FatalError(const std::string& Msg) {
  if (RaiseFormErrors) throw EScriptLanguageException("FATAL!  " + Msg);
  TSimpleScriptLanguageEngine::FatalError(Msg);
}

std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string s;
  for (std::string_view l : lines) {
    // Every line, the last one included, ends in CR LF. An empty list gives an empty string.
    s += l;
    s += "\r\n";
  }
  return s;
}

}  // namespace tarvex::script::testing

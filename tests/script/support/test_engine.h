#pragma once

#include "script/script_engine.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::script::testing {

// An engine with a few commands in its expression slot, as a command set
// plugs them in, and with its messages collected.
class TTestEngine : public TSimpleScriptLanguageEngine {
 public:
  using Command = std::function<std::string(TTestEngine& Engine, const std::string& Args)>;

  TTestEngine();
  const char* ClassName() const override { return "TTestEngine"; }

  // Binds NAME( args ) (the name without its parenthesis, any letter case).
  void AddCommand(const std::string& Name, Command Body);
  // Gives the engine Script, opens it and runs it once.
  void Run(std::string_view Script);
  // The variable as a host reads it.
  std::string Var(std::string_view Name) const { return ScriptVars().Value(Name); }
  // IF Left Op Right as it reads from the texts alone: the left operand first.
  bool Compares(std::string_view Left, const std::string& Op, std::string_view Right) {
    const std::string left = String_Expression(Left);
    return CompareOperands(left, Op, String_Expression(Right));
  }

  // Statement errors and fatal errors end the run, as the Retail Pro command set makes them.
  bool RaiseFormErrors = false;
  std::vector<std::string> Displayed;
  std::vector<std::string> Debugged;

  void PreProcessStringExpression(std::string& S) override;
  // As the command layer says it: no command of the engine and no built-in but CHR(.
  bool PreProcessIsFixed(std::string_view S) override;
  bool PreProcessIsBuiltIn(std::string_view S) override;
  void Show_Form_Error(const std::string& Msg) override;
  void FatalError(const std::string& Msg) override;

 private:
  std::map<std::string, Command> FCommands;
};

// A script from lines joined by CR LF.
std::string Lines(std::initializer_list<std::string_view> lines);

}  // namespace tarvex::script::testing

// Feeds arbitrary bytes to the script engine as a script. The first byte picks
// how the engine's slots behave (statement errors raised or only reported);
// the rest is the script.
#include "script/script_engine.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace tarvex::script;

namespace {

class FuzzEngine : public TSimpleScriptLanguageEngine {
 public:
  explicit FuzzEngine(bool raise) : FRaise(raise) {}

  // Two commands as a command set would plug them in: one evaluates its
  // argument (nesting through the slot), one leaves the engine for its host.
  void PreProcessStringExpression(std::string& S) override {
    if (S.starts_with("ECHO(") && S.ends_with(")")) {
      S = "\"" + String_Expression(std::string_view(S).substr(5, S.size() - 6)) + "\"";
      return;
    }
    if (S.starts_with("LEAVE(")) throw EScriptingPassthroughException("leave");
    TSimpleScriptLanguageEngine::PreProcessStringExpression(S);
  }
  void Show_Form_Error(const std::string& Msg) override {
    if (FRaise) throw EScriptLanguageException(Msg);
    TSimpleScriptLanguageEngine::Show_Form_Error(Msg);
  }
  void FatalError(const std::string& Msg) override {
    if (FRaise) throw EScriptLanguageException(Msg);
    TSimpleScriptLanguageEngine::FatalError(Msg);
  }

 private:
  bool FRaise;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FuzzEngine engine((data[0] & 1) != 0);
  TScriptLimits limits;
  limits.MaxStatements = 20'000;
  limits.MaxRunTime = std::chrono::seconds(2);
  limits.MaxValueLength = 1 << 20;
  limits.MaxTotalValueLength = 4 << 20;
  engine.SetLimits(limits);
  engine.ScriptVars().SetValue("RESPONSECODE", "200");
  engine.SetScriptStream(std::make_unique<TAnsiTextStream>(
      std::make_unique<TStringStream>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1))));
  engine.SetScriptIsOpen(true);
  engine.OpenScript();
  const int runs = (data[0] & 2) ? 2 : 1;
  for (int i = 0; i < runs; ++i) {
    try {
      engine.Execute(true);
    } catch (const EScriptingPassthroughException&) {
    }
    // A failed run always says why, and hosts never read the empty-value marker.
    if (engine.FormError() != 0 && engine.ErrorMessage().empty()) std::abort();
    const TScriptVars& vars = engine.ScriptVars();
    for (size_t v = 0; v < vars.Count(); ++v)
      if (vars.ValueAt(v) == kNoValue) std::abort();
    if (vars.TotalLength() > limits.MaxTotalValueLength + 64) std::abort();
  }
  return 0;
}

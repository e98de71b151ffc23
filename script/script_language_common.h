#pragma once

#include "script/command_table.h"
#include "script/script_engine.h"
#include "script/script_session.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::script {

// A command's value answer: Text in double quotes, written so that the
// expression reader gives it back unchanged and the hosts' unescaping of
// quotes restores every quote and backslash of it. A double quote becomes a
// backslash and the quote, as does a single quote behind a backslash; trailing
// backslashes stand behind the closing quote, where they cannot escape it.
std::string QuoteAnswer(std::string_view Text);
// What the expression reader gives for QuoteAnswer(AText), appended: the text
// with the escapes of its quotes, without the answer's own quotes.
void AppendAnswerText(std::string& AOut, std::string_view AText);

// Whether a debug entry (level 9) would be written: the commands build their
// debug texts only then.
bool ScriptDebugLogged();

// The Retail Pro script processor: turns every expression that is a command
// call, NAME( args ), into the answer of that command. It owns the command
// table, the result-code names, the answer of the commands that need no
// Retail Pro data (EMAIL, INCVALUE, DECVALUE) and the response variables. The
// command sets derive from it and give the other commands their bodies.
class TTarvexScriptLanguageCommon : public TSimpleScriptLanguageEngine {
 public:
  TTarvexScriptLanguageCommon();
  ~TTarvexScriptLanguageCommon() override;

  const char* ClassName() const override { return "TTarvexScriptLanguageCommon"; }

  // ---- Properties ----
  // The caller's login session; not owned, may be absent.
  IScriptSession* Authentication() const { return FAuthentication; }
  void SetAuthentication(IScriptSession* Value) { FAuthentication = Value; }
  bool IncludeUnAliasedAttributes() const { return FIncludeUnAliasedAttributes; }
  void SetIncludeUnAliasedAttributes(bool Value) { FIncludeUnAliasedAttributes = Value; }
  // The script variable RESPONSECODE as an integer (0 when it is none).
  int32_t ResponseCode() const;
  void SetResponseCode(int32_t Value);
  // The script variable RESPONSEBODY.
  std::string ResponseBody() const;
  void SetResponseBody(const std::string& Value);

  // ---- Engine operations ----
  void OpenScript() override;
  // The command dispatcher; text that is no command call goes to the built-in functions.
  void PreProcessStringExpression(std::string& S) override;
  // A command call prepared on an earlier turn runs again without the text
  // being looked at.
  bool EvaluatePrepared(TPreparedExpression& APrepared, std::string& AResult) override;
  // A text that calls no command and uses no built-in but CHR( (and no line is
  // logged for it).
  bool PreProcessIsFixed(std::string_view S) override;
  bool PreProcessIsBuiltIn(std::string_view S) override;

  // ---- Operations of the command layer ----
  virtual void AddPermissions(const std::string& buff, std::string& result);
  // The answer of a command operation for its argument text (trimmed). This
  // layer answers EMAIL, INCVALUE and DECVALUE, and "NOTYETIMPLEMENTED" for
  // the operations a command set gives.
  virtual void RunCommand(TScriptCommand ACommand, const std::string& AArgs, std::string& AResult);
  // For a command whose answer is a value: that value as the expression
  // reader gives it from the answer (the answer's text, escapes kept), put
  // in AValue in place of the answer; false for a command that only answers.
  virtual bool RunCommandValue(TScriptCommand ACommand, const std::string& AArgs, std::string& AValue);
  // The name of a result code; a code without a name leaves result as it is.
  virtual void CodeToStr(int32_t AValue, std::string& result);
  // The script becomes AValue, read from its first line.
  virtual void SetScript(const std::string& AValue);
  virtual void TestClear() {}

  // The property id of an attribute property name (trimmed, any case); 255 for none.
  static uint8_t AttributePropertyNameToID(std::string_view APropertyName);

 protected:
  // The parameters of a command call, as ParseScriptParams reads them.
  struct TCallParams {
    std::vector<std::string> Values;
    std::vector<bool> Quoted;
    // What the command keeps of the call from one turn of its line to the
    // next (GETVALUE: its object and the column's field); nullptr at first.
    std::unique_ptr<TPreparedExpression> Kept;
  };
  // ParseScriptParams for the argument text of the command being run: read
  // once per script line when AArgs is that line's text (the result then lives
  // as long as the line), else into AScratch. The count is checked on every
  // call, with the exceptions ParseScriptParams raises.
  const TCallParams& CallParams(const std::string& AArgs, int ACount, std::string_view ACommandName,
                                TCallParams& AScratch);
  // The parameters kept with the call being run when AArgs is its argument
  // text, parsed by CallParams; nullptr otherwise.
  TCallParams* KeptCallParams(const std::string& AArgs) const {
    return &AArgs == FRunningArgs ? FRunningParams : nullptr;
  }

  void Process_Email(const std::string& AArgs, std::string& AResult);
  void Process_IncValue(const std::string& AArgs, std::string& AResult, int ADelta);

  // The alias list kept under a handle argument as written; nullptr when there is none.
  std::vector<std::string>* FindAliases(std::string_view AHandle);
  // The same, created on first use.
  std::vector<std::string>& AliasesFor(std::string_view AHandle);

  // Handle argument -> its attribute=alias entries, in the order they were made.
  std::vector<std::pair<std::string, std::vector<std::string>>> FAliases;

 private:
  struct TPreparedCall;
  // Runs ARun with ACall as the call being run.
  template <class Run>
  void RunOnCall(TPreparedCall& ACall, Run&& ARun);
  // EvaluatePrepared for a command that only answers: its answer read as String_Expression reads it.
  [[gnu::noinline]] bool RunPreparedAnswer(TPreparedCall& ACall, std::string& AResult);
  // Logs a command's failure on the expression AText and records it as the script's error.
  void RecordCommandFailure(const std::exception& AError, const std::string& AText);

  IScriptSession* FAuthentication = nullptr;
  bool FIncludeUnAliasedAttributes = true;
  // The prepared call whose command runs now; nullptr for a call without one.
  TPreparedCall* FRunningCall = nullptr;
  // Its argument text and parameters; nullptr without one.
  const std::string* FRunningArgs = nullptr;
  TCallParams* FRunningParams = nullptr;
};

}  // namespace tarvex::script

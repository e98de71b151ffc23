#pragma once

// A REST script run as the host runs it, for the tests that compare a plan
// with the interpreter.
#include <string>
#include <vector>

#include "common/exception.h"
#include "common/run_cancellation.h"
#include "rest/abstract_rest_bo.h"
#include "rest/rest_script_processor.h"

namespace tarvex::rest::testing {

// Sets the host's variables (RESPONSECODE, the request's texts), opens the
// script and runs it; the class and message of what left the run, or "".
inline std::string RunAsTheHost(TRESTScriptProcessor& AProcessor, const std::string& AScript,
                                const std::vector<TScriptValue>& AValues) {
  AProcessor.ScriptVars().SetValue("RESPONSECODE", "200");
  for (const TScriptValue& value : AValues) AProcessor.ScriptVars().SetValue(value.Name, value.Text);
  AProcessor.SetScript(AScript);
  AProcessor.OpenScript();
  try {
    AProcessor.Execute(true);
  } catch (const std::exception& e) {
    return std::string(common::ExceptionClassName(e)) + ": " + e.what();
  } catch (const common::ERunCancelled& e) {
    return std::string(e.ClassName()) + ": " + e.what();
  }
  return "";
}

}  // namespace tarvex::rest::testing

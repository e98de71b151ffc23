#pragma once

#include <optional>
#include <string>

#include "script/v8_script_language.h"

namespace tarvex::rest {

// The Retail Pro 8 processor of the REST scripts. The business objects hand
// every request text to the script as a variable that the host sets (see
// TScriptValue), so that no request text is ever read as script. LOCATE
// already takes an unquoted variable name as that variable's value; here
// SETVALUE and SETFILTER do the same for the host-set variables, and only
// for them, so the value reaches the record exactly as the request sent it.
class TRESTScriptProcessor : public script::TTarvexV8ScrLang {
 public:
  using script::TTarvexV8ScrLang::TTarvexV8ScrLang;

  const char* ClassName() const override { return "TRESTScriptProcessor"; }

 protected:
  // The text of the host-set variable that an unquoted parameter names.
  std::optional<std::string> ResolveValueParam(const std::string& AParam, bool AQuoted) override;
};

}  // namespace tarvex::rest

#pragma once

#include <optional>
#include <string>

#include "common/exception.h"
#include "script/v8_script_language.h"

namespace tarvex::rest {

// A REST filter on a column the resource does not have.
TARVEX_EXCEPTION(EUnknownFilterColumn, common::EScriptingPassthroughException);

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
  // A filter on a column the object does not have would pass every record:
  // it ends the run with EUnknownFilterColumn (400). A child object's records
  // are also selected by the columns of its parent document, and any object
  // by a subsidiary column (see IsSubsidiaryColumn).
  void CheckFilterColumn(TDAO& ADAO, const std::string& AColumn) override;
};

}  // namespace tarvex::rest

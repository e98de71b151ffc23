#pragma once

#include "common/exception.h"

namespace tarvex::script {

using tarvex::common::Exception;

// Errors of the script language; each ends the run it happens in.
TARVEX_EXCEPTION(EScriptLanguageException, Exception);
// Raised by the command layer's parameter parser.
TARVEX_EXCEPTION(ETooFewParamsException, EScriptLanguageException);
TARVEX_EXCEPTION(EInvalidParamException, EScriptLanguageException);
// A script went past one of its run limits (TScriptLimits).
TARVEX_EXCEPTION(EScriptLimitException, EScriptLanguageException);

// Exceptions of this family leave Execute and reach the host; every other
// exception only ends the run. Data access raises them too, so the class lives in common.
using tarvex::common::EScriptingPassthroughException;

}  // namespace tarvex::script

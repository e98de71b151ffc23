#pragma once

#include "common/exception.h"

// The exceptions of the data-access objects.
namespace tarvex::dataaccess {

// The family of errors whose message is handed to the script caller (the REST
// handler answers them with status 400): they pass through the script engine.
using TPassThroughExceptionBase = common::EScriptingPassthroughException;

// The declaring macro names its base twice, so the base goes by a plain name.
using TExceptionBase = common::Exception;

TARVEX_EXCEPTION(EDataAccessObjectException, TExceptionBase);
TARVEX_EXCEPTION(EPassThruDataAccessObjectException, TPassThroughExceptionBase);

}  // namespace tarvex::dataaccess

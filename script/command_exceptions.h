#pragma once

#include "common/conversion_errors.h"
#include "script/script_exceptions.h"

#include <string>

namespace tarvex::script {

// A script failure that the host answers with an HTTP status. Being a
// pass-through exception it ends the run and reaches the host.
class ETarvexScriptException : public EScriptingPassthroughException {
 public:
  ETarvexScriptException(int AHTTPErrorCode, std::string AHTTPErrorMessage, const std::string& AMessage)
      : EScriptingPassthroughException(AMessage),
        HTTPErrorCode(AHTTPErrorCode),
        HTTPErrorMessage(std::move(AHTTPErrorMessage)) {}
  const char* ClassName() const noexcept override { return "ETarvexScriptException"; }

  int HTTPErrorCode;
  std::string HTTPErrorMessage;
};

// A statement error or fatal report of the script engine: HTTP 500.
class ETarvexInternalScriptError : public ETarvexScriptException {
 public:
  explicit ETarvexInternalScriptError(const std::string& AMessage)
      : ETarvexScriptException(500, "Internal error", "Error in script engine: " + AMessage) {}
  const char* ClassName() const noexcept override { return "ETarvexInternalScriptError"; }
};

// A business-object type that Retail Pro 8 does not serve: HTTP 501.
class ETarvexResourceNotSupported : public ETarvexScriptException {
 public:
  explicit ETarvexResourceNotSupported(const std::string& AResourceName)
      : ETarvexScriptException(
            501, "Not supported",
            "Resource \"" + AResourceName + "\" is not supported by this version of Retail Pro"),
        ResourceName(AResourceName) {}
  const char* ClassName() const noexcept override { return "ETarvexResourceNotSupported"; }

  std::string ResourceName;
};

// A text that does not convert to the number a command needs.
using tarvex::common::EConvertError;

}  // namespace tarvex::script

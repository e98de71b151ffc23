#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvex::script {

// A result code of the data-access objects (their LastErrorCode) with its name.
struct TScriptResultCodeName {
  int32_t Code;
  std::string_view Name;
};

// Every named result code, in code order.
std::span<const TScriptResultCodeName> ScriptResultCodeNames();

// The name of a code; nullopt for a code without one.
std::optional<std::string_view> ScriptResultCodeToName(int32_t ACode);
// The code of a name (exact, upper case); nullopt for a text that names no code.
std::optional<int32_t> ScriptResultNameToCode(std::string_view AName);

// Answers of commands besides the result-code names.
inline constexpr std::string_view kRcSuccess = "SUCCESS";
inline constexpr std::string_view kRcInvalidBOHandle = "INVALIDBOHANDLE";
inline constexpr std::string_view kRcInvalidHandle = "INVALIDHANDLE";
inline constexpr std::string_view kRcInvalidOp = "INVALIDOP";
inline constexpr std::string_view kRcMissingParameters = "MISSINGPARAMETERS";
inline constexpr std::string_view kRcNotYetImplemented = "NOTYETIMPLEMENTED";
inline constexpr std::string_view kRcAttributeNotRef = "ATTRIBUTENOTREF";
inline constexpr std::string_view kRcInvalidParameter = "INVALIDPARAMETER";
inline constexpr std::string_view kRcNoHost = "NOHOST";
inline constexpr std::string_view kRcNoUsername = "NOUSERNAME";
inline constexpr std::string_view kRcNoPassword = "NOPASSWORD";
inline constexpr std::string_view kRcNoToAddr = "NOTOADDR";
inline constexpr std::string_view kRcEmailSendFailed = "EMAILSENDFAILED";

// The code of success.
inline constexpr int32_t kScriptResultSuccess = -1;

}  // namespace tarvex::script

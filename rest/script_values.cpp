/*
 * Builds and recognizes the names that carry request texts into REST scripts: a prefix followed by
 * a decimal index, as in FILTERVALUE0 or BODYVALUE12.
 */
#include "rest/script_values.h"

#include "common/text.h"

namespace tarvex::rest {

namespace {

constexpr std::string_view kFilterValuePrefix = "FILTERVALUE";
constexpr std::string_view kBodyValuePrefix = "BODYVALUE";

bool HasNumberAfter(std::string_view AName, std::string_view APrefix) {
  // The prefix alone, as in BODYVALUE, is not a value name, and neither is a name with any
  // non-digit after the prefix.
  if (!common::StartsText(APrefix, AName) || AName.size() == APrefix.size()) return false;
  for (char c : AName.substr(APrefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string FilterValueName(size_t AIndex) {
  return std::string(kFilterValuePrefix) + std::to_string(AIndex);
}

std::string BodyValueName(size_t AIndex) {
  return std::string(kBodyValuePrefix) + std::to_string(AIndex);
}

bool IsScriptValueName(std::string_view AName) {
  return HasNumberAfter(AName, kFilterValuePrefix) || HasNumberAfter(AName, kBodyValuePrefix);
}

}  // namespace tarvex::rest

/*
 * Checks the two preconditions of a write of the second REST API: an If-Match list against the
 * record's tag, and the form of an Idempotency-Key.
 */
#include "server/v2_preconditions.h"

#include <algorithm>

#include "common/text.h"

namespace tarvex::server {

bool IfMatchMet(std::string_view AIfMatch, std::string_view ATag) {
  const std::string list = common::Trim(std::string(AIfMatch));
  if (list.empty() || list == "*") return true;
  for (const std::string& tag : common::SplitText(list, ','))
    if (common::Trim(tag) == ATag) return true;
  return false;
}

std::string IdempotencyKeyProblem(std::string_view AKey, size_t AMaxLength) {
  if (AKey.size() > AMaxLength)
    return "Invalid request: the Idempotency-Key is longer than " + std::to_string(AMaxLength) +
           " characters (tarvexv8.ini [LIMITS] V2IdempotencyKeyLength)";
  // Bytes at or above 0x80 are refused whether char is signed (negative, below 0x20) or unsigned
  // (above 0x7e); an empty key passes both checks.
  if (std::any_of(AKey.begin(), AKey.end(), [](char c) { return c < 0x20 || c > 0x7e; }))
    return "Invalid request: the Idempotency-Key holds a character other than a printable ASCII one";
  return "";
}

}  // namespace tarvex::server

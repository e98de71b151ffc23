#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What a write of the second REST API asks of itself before it is made: the
// record's tag it expects (If-Match), and a key its retries are known by.
namespace tarvex::server {

// Whether a record of the entity tag ATag meets If-Match (its field lines
// joined by commas, RFC 9110 13.1.1): "*" meets any record, else one of the
// listed tags must be ATag, compared strongly (a weak W/ tag meets none).
// An empty If-Match asks nothing.
bool IfMatchMet(std::string_view AIfMatch, std::string_view ATag);

// Why an Idempotency-Key cannot be kept: longer than AMaxLength, or holding a
// character that is no printable ASCII one; empty when it can.
std::string IdempotencyKeyProblem(std::string_view AKey, size_t AMaxLength);

}  // namespace tarvex::server

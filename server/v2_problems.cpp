#include "server/v2_problems.h"

namespace tarvex::server {
namespace {

// clang-format off
constexpr TV2ProblemKind kKinds[] = {
    // kind                      status  title
    {"invalid-path",             400, "The path cannot be read"},
    {"invalid-query",            400, "A query key or value is not taken"},
    {"bad-filter",               400, "The filter cannot be used"},
    {"unknown-field",            400, "An attribute is not one of the resource"},
    {"unreadable-body",          400, "The body cannot be read"},
    {"invalid-body",             400, "The body is not a record of the resource"},
    {"invalid-value",            400, "A value cannot be stored"},
    {"read-only-field",          400, "An attribute is set by the store"},
    {"not-authenticated",        401, "Not authenticated"},
    {"invalid-token",            401, "The token is not of a live session"},
    {"login-failed",             401, "The log-in failed"},
    {"not-found",                404, "Not found"},
    {"method-not-allowed",       405, "Method not allowed"},
    {"not-acceptable",           406, "No served representation is acceptable"},
    {"conflict",                 409, "The record's state does not allow the change"},
    {"precondition-failed",      412, "The record changed since it was read"},
    {"body-too-large",           413, "The body is too large"},
    {"unsupported-media-type",   415, "The body's representation is not served"},
    {"idempotency-key-reused",   422, "The Idempotency-Key belongs to another request"},
    {"server-error",             500, "The server failed"},
    {"store-failure",            500, "The store failed"},
    {"shutting-down",            503, "The server is shutting down"},
};
// clang-format on

}  // namespace

std::span<const TV2ProblemKind> V2ProblemKinds() {
  return kKinds;
}

std::string V2ProblemTitle(std::string_view AKind) {
  for (const TV2ProblemKind& kind : kKinds)
    if (AKind == kind.Kind) return kind.Title;
  return "Error";
}

}  // namespace tarvex::server

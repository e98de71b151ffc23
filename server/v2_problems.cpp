/*
 * Holds the table of problem kinds the second REST API answers with and builds their
 * application/problem+json bodies. V2ProblemBody looks the title up in the table by kind, but
 * takes the status from its caller, so that status is not checked against the table's. The
 * listener's own refusals are mapped from their status to a kind by ListenerKind and answered
 * through the same body, and IsV2Target decides from the raw target whether a refusal is answered
 * as a problem at all.
 */
#include "server/v2_problems.h"

#include "rest/v2/v2_representation.h"
#include "server/v2_handler.h"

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
    {"invalid-idempotency-key",  400, "The Idempotency-Key cannot be kept"},
    {"server-error",             500, "The server failed"},
    {"store-failure",            500, "The store failed"},
    {"shutting-down",            503, "The server is shutting down"},
    {"bad-request",              400, "The request cannot be read"},
    {"head-too-large",           431, "The request's head is too large"},
    {"http-version-not-supported", 505, "The HTTP version is not served"},
    {"service-unavailable",      503, "The server cannot take the request now"},
    {"store-unavailable",        503, "The store cannot take the write now"},
    {"limit-reached",            429, "A limit of the user's is reached"},
};
// clang-format on

// The kind of a listener's own refusal by its status.
std::string_view ListenerKind(int AStatus) {
  // Any status not listed, 400 among them, becomes bad-request; a 503 here is always
  // service-unavailable, never shutting-down or store-unavailable.
  switch (AStatus) {
    case 413:
      return "body-too-large";
    case 431:
      return "head-too-large";
    case 503:
      return "service-unavailable";
    case 505:
      return "http-version-not-supported";
    default:
      return "bad-request";
  }
}

}  // namespace

std::span<const TV2ProblemKind> V2ProblemKinds() {
  return kKinds;
}

std::string V2ProblemTitle(std::string_view AKind) {
  // A linear search over the table; the first row whose kind equals AKind gives the title.
  for (const TV2ProblemKind& kind : kKinds)
    if (AKind == kind.Kind) return kind.Title;
  return "Error";
}

std::string V2ProblemBody(int AStatus, std::string_view AKind, std::string_view ADetail) {
  std::string body = "{\"type\":";
  // The type is kV2ProblemBase followed by the kind; a kind not in the table still gets its own
  // type, with the title Error.
  rest::v2::AppendJSONString(body, kV2ProblemBase + std::string(AKind));
  body += ",\"title\":";
  rest::v2::AppendJSONString(body, V2ProblemTitle(AKind));
  body += ",\"status\":" + std::to_string(AStatus) + ",\"detail\":";
  rest::v2::AppendJSONString(body, std::string(ADetail));
  // Example: V2ProblemBody(404, "not-found", "No such item") gives {"type":…,"title":"Not
  // found","status":404,"detail":"No such item"}, the keys always in this order.
  body += '}';
  return body;
}

bool IsV2Target(std::string_view ATarget) {
  // An absolute target names its path after its authority.
  if (const size_t scheme = ATarget.find("://"); scheme != std::string_view::npos && scheme < ATarget.find('/')) {
    const size_t path = ATarget.find('/', scheme + 3);
    ATarget = path == std::string_view::npos ? std::string_view() : ATarget.substr(path);
  }
  // The query and fragment are cut; then only "/v2" itself or a path under "/v2/" counts, so
  // "/v2x" does not.
  ATarget = ATarget.substr(0, ATarget.find_first_of("?#"));
  return ATarget == kV2Prefix || ATarget.starts_with(std::string(kV2Prefix) + "/");
}

std::string V2ListenerProblem(int AStatus, std::string_view ADetail) {
  const std::string_view kind = ListenerKind(AStatus);
  std::string detail(ADetail);
  // An empty detail takes the kind's title, so a 431 with no detail reads "The request's head is
  // too large".
  if (detail.empty()) detail = V2ProblemTitle(kind);
  return V2ProblemBody(AStatus, kind, detail);
}

}  // namespace tarvex::server

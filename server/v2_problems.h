#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarvex::server {

// One kind of fault the second REST API answers: the last part of its problem
// type, its status and title. The handler answers by it, the description declares it.
struct TV2ProblemKind {
  const char* Kind;
  int Status;
  const char* Title;
};
std::span<const TV2ProblemKind> V2ProblemKinds();
// The title of a kind; "Error" for one not in the table.
std::string V2ProblemTitle(std::string_view AKind);
// A problem answer's body (application/problem+json).
std::string V2ProblemBody(int AStatus, std::string_view AKind, std::string_view ADetail);

// Whether a request target (origin or absolute form) names a path of the
// second REST API, whose faults are answered as problems.
bool IsV2Target(std::string_view ATarget);
// The problem of a refusal the listener makes itself, before any handler
// sees the request (a head it cannot read, too large, of another HTTP
// version; a body too large; no room): its detail ADetail, or one the status
// gives when that is empty.
std::string V2ListenerProblem(int AStatus, std::string_view ADetail);

}  // namespace tarvex::server

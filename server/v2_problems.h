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

}  // namespace tarvex::server

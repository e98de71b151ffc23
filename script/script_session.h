#pragma once

#include <cstdint>

namespace tarvex::script {

// What a script processor needs of the login session of its caller. The
// server's session gives it; the command layer sits below the server and
// never sees the session itself.
class IScriptSession {
 public:
  virtual ~IScriptSession() = default;
  // The session user takes its permissions from the Retail Pro user.
  virtual bool TiePermissionsToRProUser() const = 0;
  // The Retail Pro employee of the session user.
  virtual int32_t EmployeeID() const = 0;
};

}  // namespace tarvex::script

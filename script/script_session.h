#pragma once

#include <cstdint>
#include <string>

#include "common/exception.h"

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
  // The server's device configuration document for the device and user, with
  // AAdditional just before its closing "</CONFIG>". Raises when it cannot be
  // built; a session of a host without a server configuration has none.
  virtual void MarshallDeviceConfig(const std::string& /*ADevice*/, const std::string& /*AUsername*/,
                                    const std::string& /*AAdditional*/, std::string& /*AResult*/) const {
    throw tarvex::common::Exception("The session has no device configuration");
  }
};

}  // namespace tarvex::script

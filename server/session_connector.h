#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarvex::server {

// A Retail Pro connection opened for one login. The session owns it; freeing
// it logs the connection off and closes it, so it lives exactly as long as
// the session that proved the login with it.
class TSessionConnection {
 public:
  virtual ~TSessionConnection() = default;
};

// Opens a new Retail Pro connection (never one from the pool) with the
// credentials of a login. A login is proven by the connection opening.
class TSessionConnector {
 public:
  virtual ~TSessionConnector() = default;
  // The open connection, or nullptr with AError saying why (for the log only:
  // the caller answers every failure alike, and AError never holds the
  // password). May also raise; the caller treats that as a failure to open.
  virtual std::unique_ptr<TSessionConnection> Open(const std::string& AUsername, const std::string& APassword,
                                                   int32_t AWorkstation, std::string& AError) = 0;
};

}  // namespace tarvex::server

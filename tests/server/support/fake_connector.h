#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "server/session_connector.h"

namespace tarvex::server::testing {

// Stands in for the Retail Pro login: every user's password is "secret"
// (other passwords are refused, "explode" raises). Counts the connections it
// has open, so a test sees which ones were closed.
class FakeConnector : public TSessionConnector {
 public:
  std::unique_ptr<TSessionConnection> Open(const std::string& AUsername, const std::string& APassword,
                                           int32_t AWorkstation, std::string& AError) override;

  int OpenCount() const { return FOpen.load(); }
  int LastWorkstation() const { return FLastWorkstation.load(); }

 private:
  class Connection;
  std::atomic<int> FOpen{0};
  std::atomic<int> FLastWorkstation{0};
};

}  // namespace tarvex::server::testing

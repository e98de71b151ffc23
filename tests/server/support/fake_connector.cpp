/*
 * Fakes the login for server tests. Open records the workstation and throws for the password
 * "explode". An empty user name or any password but "secret" gets an error text and nullptr.
 * Otherwise it returns a Connection that raises the shared FOpen counter and lowers it on
 * destruction, so OpenCount counts live sessions.
 */
#include "support/fake_connector.h"

#include <stdexcept>

namespace tarvex::server::testing {

class FakeConnector::Connection : public TSessionConnection {
 public:
  explicit Connection(std::atomic<int>& AOpen) : FOpen(AOpen) { FOpen.fetch_add(1); }
  ~Connection() override { FOpen.fetch_sub(1); }

 private:
  // A reference, so each Connection must be destroyed before the FakeConnector that made it.
  std::atomic<int>& FOpen;
};

std::unique_ptr<TSessionConnection> FakeConnector::Open(const std::string& AUsername,
                                                        const std::string& APassword, int32_t AWorkstation,
                                                        std::string& AError) {
  FLastWorkstation = AWorkstation;
  if (APassword == "explode") throw std::runtime_error("data folder unreachable");
  if (AUsername.empty() || APassword != "secret") {
    AError = "login refused";
    return nullptr;
  }
  return std::make_unique<Connection>(FOpen);
}

}  // namespace tarvex::server::testing

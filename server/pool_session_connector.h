#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/session_connector.h"

namespace tarvex::dataaccess {
class TRdaDBWrapper;
}

namespace tarvex::server {

// The Retail Pro connection of one login: a wrapper of its own, never one of
// the pool. Freeing it logs the connection off and ends its thread.
class TRdaSessionConnection : public TSessionConnection {
 public:
  explicit TRdaSessionConnection(std::unique_ptr<dataaccess::TRdaDBWrapper> ARdaDB);
  ~TRdaSessionConnection() override;

  dataaccess::TRdaDBWrapper& RdaDB() const { return *FRdaDB; }

 private:
  std::unique_ptr<dataaccess::TRdaDBWrapper> FRdaDB;
};

// Opens login connections on the Retail Pro data folder of the settings
// (RProDataDir at the moment of the login).
class TPoolSessionConnector : public TSessionConnector {
 public:
  std::unique_ptr<TSessionConnection> Open(const std::string& AUsername, const std::string& APassword,
                                           int32_t AWorkstation, std::string& AError) override;
};

// The wrapper of a session's connection; nullptr for a connection of another kind.
dataaccess::TRdaDBWrapper* SessionRdaDB(TSessionConnection* AConnection);

}  // namespace tarvex::server

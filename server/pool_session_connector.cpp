/*
 * Opens one Retail Pro data-access connection per login. Open builds a wrapper on the settings'
 * data folder with the login's name, password and workstation, prepares it, and hands it to a
 * session connection that owns it. If preparing fails, Open writes the exception's class and text
 * into AError and returns nullptr. SessionRdaDB gets the wrapper back from a generic session
 * connection.
 */
#include "server/pool_session_connector.h"

#include <exception>

#include "common/exception.h"
#include "dataaccess/rda_db_wrapper.h"
#include "server/ini_settings.h"

namespace tarvex::server {

TRdaSessionConnection::TRdaSessionConnection(std::unique_ptr<dataaccess::TRdaDBWrapper> ARdaDB)
    : FRdaDB(std::move(ARdaDB)) {}

TRdaSessionConnection::~TRdaSessionConnection() = default;

std::unique_ptr<TSessionConnection> TPoolSessionConnector::Open(const std::string& AUsername,
                                                                const std::string& APassword,
                                                                int32_t AWorkstation, std::string& AError) {
  auto wrapper =
      std::make_unique<dataaccess::TRdaDBWrapper>(RProDataDir(), AWorkstation, AUsername, APassword);
  try {
    // Preparing happens before the wrapper is handed out, so a failed login never reaches a
    // session; on failure the unique_ptr frees the wrapper.
    wrapper->Prepare();
  } catch (const std::exception& e) {
    // The wrapper's texts name the data folder and the user, never the password.
    AError = std::string(common::ExceptionClassName(e)) + ": " + e.what();
    return nullptr;
  }
  return std::make_unique<TRdaSessionConnection>(std::move(wrapper));
}

dataaccess::TRdaDBWrapper* SessionRdaDB(TSessionConnection* AConnection) {
  auto* connection = dynamic_cast<TRdaSessionConnection*>(AConnection);
  // dynamic_cast gives null for any other connection type, and that null is what callers receive.
  return connection ? &connection->RdaDB() : nullptr;
}

}  // namespace tarvex::server

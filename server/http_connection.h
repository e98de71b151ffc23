#pragma once

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include "server/http_listener.h"

namespace tarvex::server {

class TConnectionGate;

// Serves the requests of one connection on a thread of the listener's pool:
// reads the head and the body within their deadlines and limits, hands the
// request to the handler and sends the answer. A connection that stays open
// goes back to the gate to wait for its next request without a thread.
class THttpConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
 public:
  THttpConnectionFactory(const TCommandHandler& AHandler, TConnectionGate& AGate,
                         const THttpListenerLimits& ALimits, bool ATls);

  Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& ASocket) override;

 private:
  const TCommandHandler& FHandler;
  TConnectionGate& FGate;
  const THttpListenerLimits FLimits;
  const bool FTls;
  Poco::Net::HTTPServerParams::Ptr FParams;
};

}  // namespace tarvex::server

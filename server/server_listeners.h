#pragma once

#include <cstdint>

#include "server/http_listener.h"
#include "server/ini_settings.h"
#include "server/metrics.h"
#include "server/request_counter.h"

namespace tarvex::server {

// The program's three listeners (script server, messaging server, REST server)
// and the service's "Start up" and "Shut down" over them. The messaging
// listener has no handler: it answers every request with the empty default reply.
// Beside them, unless its settings turn it off, the metrics listener.
class TServerListeners {
 public:
  static constexpr int32_t kDefaultTlsPort = 443;

  TServerListeners(TCommandHandler AScriptServerHandler, TCommandHandler ARESTServerHandler,
                   TScriptRequestCounter& ACounter = ScriptRequestCounter());

  THttpListener& ScriptServer() { return FScriptServer; }
  THttpListener& MessagingServer() { return FMessagingServer; }
  THttpListener& RESTServer() { return FRESTServer; }
  THttpListener& Metrics() { return FMetrics; }

  // The ports of the next activation; a value outside 0..65535 raises ERangeError.
  void SetPorts(const TListenerPorts& APorts);
  TListenerPorts Ports() const;
  void SetBindAddress(const std::string& AAddress);
  // The REST server speaks TLS with these files exactly when its port is the
  // TLS port; tarvexcert.pem and tarvexkey.pem of the program folder unless set.
  void SetTlsFiles(const TTlsFiles& AFiles) { FTlsFiles = AFiles; }
  const TTlsFiles& TlsFiles() const { return FTlsFiles; }
  // The limits of the next activation, per listener.
  void SetLimits(const THttpListenerLimits& AScriptServer, const THttpListenerLimits& AMessagingServer,
                 const THttpListenerLimits& ARESTServer);
  void SetTlsPort(int32_t APort) { FTlsPort = APort; }
  // The metrics listener of the next activation: its own port (0: off),
  // address and limits, the time-outs of AShared.
  void SetMetrics(const TMetricsSettings& ASettings, const THttpListenerLimits& AShared);
  bool MetricsOn() const { return FMetricsOn; }
  // What the metrics listener answers at the health path beside its metrics;
  // set while it is inactive.
  void SetHealthHandler(TCommandHandler AHandler) { FHealth = std::move(AHandler); }

  // Starts the script, messaging and REST servers in that order, then the
  // metrics listener. A failure is shown in a message box, logged and raised
  // again; listeners already started stay active.
  void ActivateListeners();
  // Stops the REST, messaging and script servers in that order, each waiting
  // for its connections, then the metrics listener.
  void DeactivateListeners();

  // "Start up": the listeners are activated; raises as ActivateListeners does.
  void StartUp();
  // "Shut down": no further script requests are counted, the listeners are
  // stopped, and it returns once every counted script request has ended.
  // AAfterFailedStart: the stop of what a start that failed had started, which
  // the log tells apart from the stop of a service that ran.
  void ShutDown(bool AAfterFailedStart = false);

 private:
  TScriptRequestCounter& FCounter;
  THttpListener FScriptServer;
  THttpListener FMessagingServer;
  THttpListener FRESTServer;
  THttpListener FMetrics;
  bool FMetricsOn = false;
  TCommandHandler FHealth;
  TTlsFiles FTlsFiles;
  int32_t FTlsPort = kDefaultTlsPort;
};

}  // namespace tarvex::server

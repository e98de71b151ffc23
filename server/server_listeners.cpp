/*
 * Drives the program's listeners: it sets the ports, bind address, TLS files and limits of the
 * script, messaging, REST and metrics listeners, then activates them in a fixed order and stops
 * them in the reverse order. The metrics listener's handler sends the health path to a separately
 * set handler and everything else to the metrics answer. Settings changed here take effect at the
 * next ActivateListeners. ShutDown first tells the shared script request counter to stop counting,
 * then deactivates the listeners and waits for the counted requests to end.
 */
#include "server/server_listeners.h"

#include <exception>
#include <string>

#include "common/app_folders.h"
#include "common/exception.h"
#include "common/logging.h"
#include "common/message_box.h"
#include "common/non_visual_utils.h"
#include "server/app_setup.h"
#include "server/health.h"

namespace tarvex::server {
namespace {

// Joins the form's class name, a separator and a method name into a log area: '.' gives the name
// LogEnter and LogExit use, ',' the area the info lines carry.
std::string Area(char ASeparator, const char* AMethod) {
  return std::string(kMainFormClassName) + ASeparator + AMethod;
}

void LogInfo(int ALevel, const std::string& AText, const std::string& AArea) {
  common::LogMsg(ALevel, AText, common::kLogInfo, AArea);
}

}  // namespace

TServerListeners::TServerListeners(TCommandHandler AScriptServerHandler, TCommandHandler ARESTServerHandler,
                                   TScriptRequestCounter& ACounter)
    : FCounter(ACounter),
      FScriptServer(std::move(AScriptServerHandler)),
      FMessagingServer(),
      FRESTServer(std::move(ARESTServerHandler)),
      FMetrics([this](const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
        // FHealth is read on every request through the captured this, so a handler set later still
        // applies; with none set, the health path falls through to the metrics answer.
        if (FHealth && ARequest.Document == kHealthPath)
          FHealth(ARequest, AResponse);
        else
          HandleMetricsRequest(ARequest, AResponse);
      }) {
  // The ports the listeners have until the configuration gives its own.
  FScriptServer.SetDefaultPort(7401);
  FMessagingServer.SetDefaultPort(7403);
  FRESTServer.SetDefaultPort(80);
  // A default-built TTlsFiles supplies only the file names; both are then placed in the settings
  // folder.
  const TTlsFiles names;
  FTlsFiles = {common::BuildPath({common::SettingsDir(), names.CertificateFile}),
               common::BuildPath({common::SettingsDir(), names.PrivateKeyFile})};
}

void TServerListeners::SetLimits(const THttpListenerLimits& AScriptServer,
                                 const THttpListenerLimits& AMessagingServer,
                                 const THttpListenerLimits& ARESTServer) {
  FScriptServer.SetLimits(AScriptServer);
  FMessagingServer.SetLimits(AMessagingServer);
  FRESTServer.SetLimits(ARESTServer);
}

void TServerListeners::SetMetrics(const TMetricsSettings& ASettings, const THttpListenerLimits& AShared) {
  // Port 0 turns the listener off, and its default port is then left as it was; the address and
  // limits are still stored.
  FMetricsOn = ASettings.Port != 0;
  if (FMetricsOn) FMetrics.SetDefaultPort(ASettings.Port);
  FMetrics.SetBindAddress(ASettings.BindAddress);
  FMetrics.SetLimits(MetricsListenerLimits(ASettings, AShared));
}

void TServerListeners::SetPorts(const TListenerPorts& APorts) {
  FScriptServer.SetDefaultPort(APorts.ScriptServer);
  FMessagingServer.SetDefaultPort(APorts.MessagingServer);
  FRESTServer.SetDefaultPort(APorts.RESTServer);
}

TListenerPorts TServerListeners::Ports() const {
  return {FScriptServer.DefaultPort(), FMessagingServer.DefaultPort(), FRESTServer.DefaultPort()};
}

void TServerListeners::SetBindAddress(const std::string& AAddress) {
  FScriptServer.SetBindAddress(AAddress);
  FMessagingServer.SetBindAddress(AAddress);
  FRESTServer.SetBindAddress(AAddress);
}

namespace {

// A listener that cannot start says which one it is and which setting gives
// its port: "Address already in use" alone leaves the operator guessing.
void ActivateListener(THttpListener& AListener, const char* AName, const char* ASetting) {
  try {
    AListener.Activate();
  } catch (const EListenerError& e) {
    // The rethrown EListenerError names the listener, its port and the setting, for example "The
    // REST server cannot listen on port 80 (RESTServerPort in PORTS of Tarvex.cfg): " followed by
    // the original text. Exceptions of other types pass through unchanged.
    throw EListenerError("The " + std::string(AName) + " cannot listen on port " +
                         std::to_string(AListener.DefaultPort()) + " (" + ASetting + "): " + e.what());
  }
}

}  // namespace

void TServerListeners::ActivateListeners() {
  const std::string method = Area('.', "ActivateListeners");
  const std::string area = Area(',', "ActivateListeners");
  common::LogEnter(9, method);
  try {
    LogInfo(1, "Starting script server on port " + std::to_string(FScriptServer.DefaultPort()) + "...", area);
    ActivateListener(FScriptServer, "script server", "ScriptServerPort in PORTS of Tarvex.cfg");
    LogInfo(2, "Script server started.", area);

    LogInfo(1, "Starting messaging server on port " + std::to_string(FMessagingServer.DefaultPort()) + "...",
            area);
    ActivateListener(FMessagingServer, "messaging server", "MessageServerPort in PORTS of Tarvex.cfg");
    LogInfo(2, "Messaging server started.", area);

    // Decided at every start, so a port changed away from the TLS port serves plain HTTP again.
    if (FRESTServer.DefaultPort() == FTlsPort) {
      LogInfo(1, "Configuring REST server for SSL...", area);
      // TLS files are only swapped on an inactive listener, so an already running REST server
      // keeps the TLS state it was started with.
      if (!FRESTServer.Active()) FRESTServer.SetTls(FTlsFiles);
    } else if (!FRESTServer.Active()) {
      FRESTServer.SetTls(std::nullopt);
    }
    LogInfo(1, "Starting REST server on port " + std::to_string(FRESTServer.DefaultPort()) + "...", area);
    ActivateListener(FRESTServer, "REST server", "RESTServerPort in PORTS of Tarvex.cfg");
    LogInfo(2, "REST server started.", area);

    if (FMetricsOn) {
      LogInfo(1, "Starting metrics listener on port " + std::to_string(FMetrics.DefaultPort()) + "...", area);
      ActivateListener(FMetrics, "metrics listener", "Port and BindAddress in [METRICS] of tarvexv8.ini");
      LogInfo(2, "Metrics listener started.", area);
    }
  } catch (const std::exception& e) {
    // LogExit runs here as well so every LogEnter has its matching exit before the exception
    // leaves.
    common::ShowMessage(std::string(common::ExceptionClassName(e)) + " in " + method + ": " + e.what());
    common::LogException(e, method);
    common::LogExit(9, method);
    throw;
  }
  common::LogExit(9, method);
}

void TServerListeners::DeactivateListeners() {
  // The REST, messaging and script servers stop in the reverse of their start order, and the
  // metrics listener stops last.
  FRESTServer.Deactivate();
  FMessagingServer.Deactivate();
  FScriptServer.Deactivate();
  FMetrics.Deactivate();
}

void TServerListeners::StartUp() {
  ActivateListeners();
  LogInfo(0, "Service started.", Area('.', "Startup1Click"));
}

void TServerListeners::ShutDown(bool AAfterFailedStart) {
  // Marked before the listeners stop, so requests still arriving while they close are not counted
  // and WaitUntilIdle cannot be held up by them.
  FCounter.SetShutdown();
  DeactivateListeners();
  // The listener threads are gone, so this waits only for requests that were
  // already counted and are ending.
  FCounter.WaitUntilIdle();
  // The two texts keep a start that failed apart from the stop of a service that ran.
  LogInfo(0, AAfterFailedStart ? "The start failed: what it had started is stopped." : "Service stopped.",
          Area('.', "Shutdown1Click"));
}

}  // namespace tarvex::server

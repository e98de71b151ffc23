#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/cors.h"
#include "server/health.h"
#include "server/ini_settings.h"
#include "server/rest_handler.h"
#include "server/v2_handler.h"
#include "server/server_listeners.h"
#include "server/server_settings.h"

namespace tarvex::server {

class TScriptServer;
class TWebPages;
class TPoolPictureSource;

// How the program is run beyond its settings files.
struct TServerAppOptions {
  // The local address the listeners take; every interface unless set.
  std::string BindAddress;
  // The REST port on which the REST server speaks TLS.
  int32_t TlsPort = TServerListeners::kDefaultTlsPort;
  // Run headless, nobody would see that a listener is missing: a listener that
  // cannot start ends the start. With windows the tray stays and says so.
  bool ListenerFailureEndsStart = true;
};

// The program without its windows: the start-up (settings, shared services,
// listeners) and the shut-down, in order.
class TServerApp {
 public:
  explicit TServerApp(TServerAppOptions AOptions = {});
  // Stops what is still running.
  ~TServerApp();
  TServerApp(const TServerApp&) = delete;
  TServerApp& operator=(const TServerApp&) = delete;

  // Reads the settings (the keys and limits of tarvexv8.ini, then ReadINI),
  // creates the shared services (Initialize) and starts the listeners ("Start
  // up"). Raises when the settings or the services fail, and when a listener
  // fails to start and the options say that this ends the start; otherwise a
  // listener that fails has been shown and logged, and the program goes on
  // without it.
  void Start();
  // The first two steps of Start, for the windows, which run them one by one:
  // the settings (the keys and limits of tarvexv8.ini, then ReadINI) and the
  // shared services with the request handlers (Initialize). Each raises as
  // Start does; a failed Initialize leaves nothing made.
  TIniSettings ReadINI();
  void Initialize(const TIniSettings& ASettings);
  // The program's stop: the listeners stop, the running requests end (those
  // still running after half the ShutdownTimeout are cancelled), then the
  // shared services go; past the ShutdownTimeout the program ends at once
  // (TStopDeadline). Does nothing when not started.
  void Stop();
  // Reads tarvexv8.ini and Tarvex.cfg again and puts in force what can change
  // while the server serves: users, devices, processors, flags and the log
  // level, messaging, mail, the limits that are not the listeners', CORS. The
  // log says what was applied and what needs a restart (ports, keys, the
  // store's login, the listeners' limits). Every session stays, but those of
  // users the files removed or disabled (ReloadKeepsSession). When either file
  // does not load, nothing changes and the log says why. Does nothing when not
  // started.
  void Reload();

  TServerListeners& Listeners() { return FListeners; }
  // ReadINI has read tarvexv8.ini and Tarvex.cfg: a failure after it is not one of the settings files.
  bool SettingsRead() const { return FSettingsRead; }

 private:
  // Reads the "KEYS" and "LIMITS" of tarvexv8.ini and puts them in force.
  void ApplyServerSettings();
  // Puts in force the settings of FServerSettings that a reload may change.
  void ApplyReloadableSettings();
  // What the health answer checks: the store and the listeners that should serve.
  std::vector<THealthComponent> HealthComponents();
  // The REST port's front: the health answer and the cross-origin rules, then the APIs.
  void ServeREST(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse);

  TServerAppOptions FOptions;
  TServerSettings FServerSettings;
  // The store's folder and login the services were made with.
  TIniSettings FIniSettings;
  TCorsPolicy FCors;
  TServerListeners FListeners;
  TV8RESTResources FResources;
  std::unique_ptr<TRESTHandler> FRESTHandler;
  // The second REST API, reached through FRESTHandler; made before it and gone after it.
  std::unique_ptr<TV2Handler> FV2Handler;
  std::unique_ptr<TPoolPictureSource> FPictures;
  std::unique_ptr<TWebPages> FWebPages;
  std::unique_ptr<TScriptServer> FScriptServer;
  std::unique_ptr<THealthCheck> FHealth;
  bool FInitialized = false;
  bool FSettingsRead = false;
  // Start raised after Initialize: the stop that follows is not one of a service that ran.
  bool FStartFailed = false;
};

}  // namespace tarvex::server

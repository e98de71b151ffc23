/*
 * Runs the server application: the constructor wires the listeners to handlers that stay idle
 * until Initialize builds the shared services, and Stop takes those services down again in reverse
 * order. Start calls ReadINI, which applies the server settings, loads the configuration and sets
 * the ports; Initialize then builds the sessions' handlers, and only after that do the listeners
 * start. Stop and Reload do nothing until Initialize has succeeded. Reload reads both files again,
 * applies only the reloadable settings and ends the sessions of users the new configuration or the
 * store no longer admits.
 */
#include "server/server_app.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>

#include "common/app_folders.h"
#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/run_cancellation.h"
#include "common/version_utils.h"
#include "dataaccess/documents/held_file_text.h"
#include "dataaccess/documents/held_limits.h"
#include "dataaccess/documents/held_work.h"
#include "rest/bo_factory.h"
#include "script/script_limits.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/rda2/store_probe.h"
#include "server/config_file.h"
#include "server/health.h"
#include "server/initialize.h"
#include "server/openapi.h"
#include "server/processor.h"
#include "server/reload.h"
#include "server/request_counter.h"
#include "server/script_server.h"
#include "server/server_settings.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/signal_wait.h"
#include "server/startup.h"
#include "server/web_pages.h"
#include "server/v2_examples.h"

namespace tarvex::server {

TServerApp::TServerApp(TServerAppOptions AOptions)
    : FOptions(std::move(AOptions)),
      // The handlers exist once the shared services do; until then (and after
      // the shut-down) a request gets the default reply.
      FListeners(
          [this](const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
            // FScriptServer is null before Initialize and again after Stop resets it, so returning
            // here leaves the response as the listener built it and records no statistics.
            if (!FScriptServer) return;
            // The clock spans only the handler call, so the recorded time excludes the listener's
            // own reading and writing.
            const auto started = std::chrono::steady_clock::now();
            FScriptServer->HandleCommandGet(ARequest, AResponse);
            // Devices send their scripts by POST; web pages and pictures are GETs.
            RequestStatistics.Record("script", ARequest.Command == "GET" ? "web" : "script", ARequest.Command,
                                     AResponse.ResponseNo, std::chrono::steady_clock::now() - started);
          },
          [this](const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) { ServeREST(ARequest, AResponse); }) {
  // A REST body is read only for a request whose token is valid.
  FListeners.RESTServer().SetBodyCheck([this](const THttpRequestInfo& AHead) -> TBodyAdmission {
    // With no REST handler yet, the body is admitted; ServeREST then returns without answering, so
    // the body is never used.
    if (!FRESTHandler) return true;
    return FRESTHandler->BodyWanted(AHead);
  });
  // An empty bind address leaves the listeners on their own default address.
  if (!FOptions.BindAddress.empty()) FListeners.SetBindAddress(FOptions.BindAddress);
  FListeners.SetTlsPort(FOptions.TlsPort);
}

// Stop's exceptions are logged and swallowed here because an exception leaving a destructor would
// end the program.
TServerApp::~TServerApp() {
  try {
    Stop();
  } catch (const std::exception& e) {
    common::LogException(e, "TServerApp.Stop");
  }
}

// ReadINI must come first: it sets the ports and limits that StartUp uses, and Initialize needs
// the settings it returns.
void TServerApp::Start() {
  Initialize(ReadINI());
  // A listener that fails to start ends the start only when ListenerFailureEndsStart is set;
  // otherwise the server keeps its initialized services and runs without it.
  try {
    FListeners.StartUp();
  } catch (const std::exception&) {
    // Shown and logged by ActivateListeners.
    if (FOptions.ListenerFailureEndsStart) {
      // Remembered so that the next Stop tells ShutDown that the start failed.
      FStartFailed = true;
      throw;
    }
  }
}

void TServerApp::ServeREST(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  // The same guard as the script handler: before Initialize and after Stop there is nothing to
  // serve by.
  if (!FRESTHandler) return;
  // Before the APIs' own checks: neither a health check nor a browser's
  // preflight carries a log-in.
  if (ARequest.Document == kHealthPath) {
    const auto started = std::chrono::steady_clock::now();
    FHealth->Handle(ARequest, AResponse);
    RequestStatistics.Record("rest", "health", ARequest.Command, AResponse.ResponseNo,
                             std::chrono::steady_clock::now() - started);
    return;
  }
  if (FCors.AnswerPreflight(ARequest, AResponse)) {
    // A preflight is answered at once, so it is recorded with a zero duration.
    RequestStatistics.Record("rest", "preflight", ARequest.Command, AResponse.ResponseNo, {});
    return;
  }
  FRESTHandler->HandleCommandGet(ARequest, AResponse);
  // CORS headers are added after the handler so they join whatever response it produced, errors
  // included.
  FCors.AddHeaders(ARequest, AResponse);
}

void TServerApp::ApplyServerSettings() {
  // The keys come first: the configuration cannot be read without its own.
  FServerSettings = ReadServerSettings(common::BuildPath({common::SettingsDir(), kIniFileName}));
  // ApplyReloadableSettings comes next because it reads FServerSettings, which was just replaced.
  ApplyKeySettings(FServerSettings);
  ApplyReloadableSettings();
  const TLimitSettings& limits = FServerSettings.Limits;
  script::ReturnLargeBlocksToTheSystem();
  dataaccess::documents::SetHeldDocumentLimits(
      {limits.HeldDocumentsPerUser, limits.HeldDocuments, std::chrono::hours(24 * limits.HeldDocumentExpiry)});
  // The script, messaging and REST listeners each get their own body limit on top of the shared
  // limit settings.
  FListeners.SetLimits(ListenerLimits(limits, limits.ScriptMaxBodySize),
                       ListenerLimits(limits, limits.MessagingMaxBodySize),
                       ListenerLimits(limits, limits.RESTMaxBodySize));
  FListeners.SetMetrics(FServerSettings.Metrics, ListenerLimits(limits, 0));
}

// Used both at start and by Reload, so every setting applied here takes effect without a restart.
void TServerApp::ApplyReloadableSettings() {
  const TLimitSettings& limits = FServerSettings.Limits;
  common::SetLogQueueLimit(limits.LogQueueLimit);
  script::ScriptValueBudget().SetLimit(static_cast<size_t>(limits.ScriptMemoryBudget));
  RequestBodyBudget().SetLimit(static_cast<size_t>(limits.BodyMemoryBudget));
  dataaccess::documents::THeldWork::SetDocumentWait(std::chrono::seconds(limits.HeldDocumentWait));
  dataaccess::documents::THeldFileText::SetBudget(static_cast<size_t>(limits.HeldTextMemory));
  SessionList().SetLimits({static_cast<size_t>(limits.MaxSessions), std::chrono::seconds(limits.SessionIdleLimit),
                           limits.RESTLoginsOfMACUsers != 0});
  SessionList().SetLoginBrake({static_cast<int32_t>(limits.LoginFailureLimit),
                               std::chrono::seconds(limits.LoginFailureWindow),
                               std::chrono::seconds(limits.LoginBlockTime),
                               static_cast<size_t>(limits.LoginBrakeEntries),
                               static_cast<int32_t>(limits.LoginAddressFailureLimit)});
  // The keys of the script server stay as they started; its first-line bound follows the file.
  TScriptServerSettings script = ScriptServerSettings();
  script.MaxFirstLineLength = FServerSettings.ScriptServer.MaxFirstLineLength;
  SetScriptServerSettings(script);
  FCors.SetSettings(FServerSettings.Cors);
}

TIniSettings TServerApp::ReadINI() {
  ApplyServerSettings();
  // The callback loads the configuration and hands its three ports to the listeners before
  // server::ReadINI continues; the same ports are returned to it.
  TIniSettings settings = server::ReadINI(common::SettingsDir(), [this] {
    LoadConfig("");
    TConfigSnapshot config = Config();
    const TListenerPorts ports{config->ScriptServerPort, config->MessageServerPort, config->RESTServerPort};
    FListeners.SetPorts(ports);
    return ports;
  });
  // Set only once both reads have succeeded.
  FSettingsRead = true;
  return settings;
}

void TServerApp::Initialize(const TIniSettings& ASettings) {
  // A start after a stop serves again.
  common::AllowRuns();
  try {
    server::Initialize(ASettings);
  } catch (...) {
    // What the steps before the failing one made goes again.
    Finalize();
    throw;
  }
  // Set before the objects below are made, so if one of them raises, Stop still tears down what
  // exists and calls Finalize.
  FInitialized = true;
  // HealthComponents reads DbDir from this copy, so it must be stored before FHealth is made.
  FIniSettings = ASettings;
  LogServerSettings(FServerSettings);
  RaiseDescriptorLimit(FServerSettings.Limits);
  rest::RegisterRESTBOClasses();
  // Made in dependency order: the web pages use the pictures, and the script server keeps a raw
  // pointer to the web pages. Stop resets them in the opposite order.
  FPictures = std::make_unique<TPoolPictureSource>(*RdaDBPool());
  FWebPages = std::make_unique<TWebPages>(common::WebDir(), *FPictures);
  FScriptServer = std::make_unique<TScriptServer>(SessionList(), ProcessorSource(), ScriptRequestCounter(),
                                                  FWebPages.get());
  FV2Handler = std::make_unique<TV2Handler>(SessionList());
  FV2Handler->SetLimits(V2Limits(FServerSettings.Limits));
  FV2Handler->KeepAnswersIn(ASettings.DbDir, common::CacheDir());
  FV2Handler->SetOpenAPIDocument(BuildV2OpenAPIDocument(common::GetFileVersionStr("/proc/self/exe"), FV2Handler->Limits(), V2DemoRecords()));
  // The REST handler keeps a pointer to the V2 handler, so the V2 handler is made first and
  // destroyed after it.
  FRESTHandler = std::make_unique<TRESTHandler>(SessionList(), FResources);
  FRESTHandler->SetV2Handler(FV2Handler.get());
  FRESTHandler->SetRetryAfter(std::chrono::seconds(FServerSettings.Limits.RetryAfter));
  // Made once, from the tables the handler serves by.
  FRESTHandler->SetOpenAPIDocument(BuildOpenAPIDocument(rest::BOFactory(), common::GetFileVersionStr("/proc/self/exe")));
  FHealth = std::make_unique<THealthCheck>(HealthComponents());
  FListeners.SetHealthHandler(
      [health = FHealth.get()](const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
        health->Handle(ARequest, AResponse);
      });
}

std::vector<THealthComponent> TServerApp::HealthComponents() {
  // Each component has a name, a check that returns an empty text when healthy, and, for
  // listeners, a function that reports the bound port.
  std::vector<THealthComponent> components;
  const std::string store = FIniSettings.DbDir;
  // The directory is copied into the lambda so the check does not depend on FIniSettings changing
  // later.
  components.push_back({"store", [store] { return rda2::StoreProblem(store); }, {}});
  const std::pair<const char*, THttpListener*> listeners[] = {{"rest", &FListeners.RESTServer()},
                                                              {"script", &FListeners.ScriptServer()},
                                                              {"messaging", &FListeners.MessagingServer()},
                                                              {"metrics", &FListeners.Metrics()}};
  for (const auto& entry : listeners) {
    // Plain variables: the fuzz build's clang 14 cannot capture a structured binding.
    const char* name = entry.first;
    THttpListener* listener = entry.second;
    // The metrics listener is reported only when it is switched on; an inactive metrics listener
    // would otherwise show as a failure.
    if (listener == &FListeners.Metrics() && !FListeners.MetricsOn()) continue;
    components.push_back({name, [listener] { return listener->Active() ? "" : std::string("not listening"); },
                          [listener] { return listener->BoundPort(); }});
  }
  return components;
}

void TServerApp::Stop() {
  if (!FInitialized) return;
  // What runs gets half the time to end by itself, is then cancelled, and the
  // program ends at the end of the time whatever still runs.
  TStopDeadline deadline(std::chrono::seconds(FServerSettings.Limits.ShutdownTimeout));
  // The listeners shut down first so no request reaches handlers while they are destroyed; the
  // flag is then cleared so a later Stop does not see it.
  FListeners.ShutDown(FStartFailed);
  FStartFailed = false;
  // Cleared before FHealth is reset because the installed lambda holds a raw pointer to it.
  FListeners.SetHealthHandler(nullptr);
  FHealth.reset();
  // The order mirrors Initialize: REST before V2, script server before web pages, web pages before
  // pictures.
  FRESTHandler.reset();
  FV2Handler.reset();
  FScriptServer.reset();
  FWebPages.reset();
  FPictures.reset();
  Finalize();
  FInitialized = false;
}

namespace {

constexpr const char* kReloadArea = "TarvexV8.Reload";

void LogReload(const std::string& AText, const char* AType = common::kLogInfo) {
  common::LogMsg(0, "Reload: " + AText, AType, kReloadArea);
}

}  // namespace

void TServerApp::Reload() {
  if (!FInitialized) {
    LogReload("the server has not started: nothing is read", common::kLogWarning);
    return;
  }
  const std::string iniPath = common::BuildPath({common::SettingsDir(), kIniFileName});
  LogReload("reading " + iniPath + " and " + Configuration().ConfigFileName("") + " again");
  TServerSettings read;
  TIniSettings readIni;
  // Both files are read into locals, so a failure returns before anything that is running changes.
  try {
    read = ReadServerSettings(iniPath);
    readIni = ReadIniSettings(iniPath);
  } catch (const std::exception& e) {
    LogReload(FailureReason(e) + "; nothing is changed: the settings in force stay", common::kLogError);
    return;
  }
  // The running state is captured before LoadConfig replaces it; CompareConfig needs both the old
  // and the new state.
  const TConfigState running{Config(), Configuration().Messaging().Settings(), common::GetLogLevel()};
  try {
    const std::string file = Configuration().ConfigFileName("");
    std::error_code error;
    // A missing file would keep every setting without a word (the start's rule); here it is a failure.
    if (!std::filesystem::exists(file, error)) throw common::Exception(file + " is not there");
    Configuration().LoadConfig("");
  } catch (const std::exception& e) {
    LogReload(FailureReason(e) + "; nothing is changed: the settings in force stay", common::kLogError);
    return;
  }
  const TConfigState now{Config(), Configuration().Messaging().Settings(), common::GetLogLevel()};

  TReloadChanges changes;
  CompareConfig(running, now, changes);
  CompareIni(FIniSettings, FServerSettings, readIni, read, changes);
  FServerSettings = ReloadedSettings(FServerSettings, read);
  ApplyReloadableSettings();
  // Only StoreBusyTimeoutMs of FIniSettings is updated, so later reloads still compare the other
  // ini settings against those the server started with.
  FIniSettings.StoreBusyTimeoutMs = readIni.StoreBusyTimeoutMs;
  rda2::SetRdaBusyTimeout(std::chrono::milliseconds(readIni.StoreBusyTimeoutMs));
  PublishCommandSettings();
  // Users removed or disabled in the store (tarvex-config users) lose their sessions here too.
  std::optional<std::vector<rda2::RdaUser>> storeUsers;
  try {
    storeUsers = rda2::ListRdaUsers(FIniSettings.DbDir);
  } catch (const std::exception& e) {
    LogReload("the store's users could not be read (" + FailureReason(e) + "): sessions stay whatever the store holds",
              common::kLogWarning);
  }
  size_t ended = 0;
  std::set<std::string> endedUsers;
  // The callback returns true to end a session: the session is kept only if both the old and the
  // new user entries allow it, and the store, when read, still admits the user. ended counts every
  // true answer, while the set lists each name once.
  SessionList().EndSessionsOf([&](const std::string& AUsername) {
    if (ReloadKeepsSession(running.Config->UserList.Find(AUsername), now.Config->UserList.Find(AUsername)) &&
        (!storeUsers || StoreKeepsSession(*storeUsers, AUsername)))
      return false;
    ++ended;
    endedUsers.insert(AUsername);
    return true;
  });

  for (const std::string& line : changes.Applied) LogReload("applied " + line);
  for (const std::string& line : changes.NeedRestart)
    LogReload("needs a restart: " + line, common::kLogWarning);
  if (ended != 0)
    LogReload(std::to_string(ended) + " session(s) ended, of users the store removed or disabled or Tarvex.cfg " +
              "disabled or restricted anew (MAC addresses, password): " +
              common::JoinText(std::vector<std::string>(endedUsers.begin(), endedUsers.end()), ", "));
  // A summary line is written even when nothing changed, so every reload leaves a record in the
  // log.
  LogReload(std::string(changes.Empty() ? "done, nothing changed" : "done") + "; " +
            std::to_string(changes.Applied.size()) + " applied, " + std::to_string(changes.NeedRestart.size()) +
            " need a restart, " + std::to_string(SessionList().Count()) + " session(s) kept");
}

}  // namespace tarvex::server

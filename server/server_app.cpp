#include "server/server_app.h"

#include <chrono>
#include <exception>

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
#include "server/config_file.h"
#include "server/initialize.h"
#include "server/openapi.h"
#include "server/processor.h"
#include "server/request_counter.h"
#include "server/script_server.h"
#include "server/server_settings.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/signal_wait.h"
#include "server/web_pages.h"
#include "server/v2_examples.h"

namespace tarvex::server {

TServerApp::TServerApp(TServerAppOptions AOptions)
    : FOptions(std::move(AOptions)),
      // The handlers exist once the shared services do; until then (and after
      // the shut-down) a request gets the default reply.
      FListeners(
          [this](const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
            if (!FScriptServer) return;
            const auto started = std::chrono::steady_clock::now();
            FScriptServer->HandleCommandGet(ARequest, AResponse);
            // Devices send their scripts by POST; web pages and pictures are GETs.
            RequestStatistics.Record("script", ARequest.Command == "GET" ? "web" : "script", ARequest.Command,
                                     AResponse.ResponseNo, std::chrono::steady_clock::now() - started);
          },
          [this](const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
            if (FRESTHandler) FRESTHandler->HandleCommandGet(ARequest, AResponse);
          }) {
  // A REST body is read only for a request whose token is valid.
  FListeners.RESTServer().SetBodyCheck([this](const THttpRequestInfo& AHead) -> TBodyAdmission {
    if (!FRESTHandler) return true;
    return FRESTHandler->BodyWanted(AHead);
  });
  if (!FOptions.BindAddress.empty()) FListeners.SetBindAddress(FOptions.BindAddress);
  FListeners.SetTlsPort(FOptions.TlsPort);
}

TServerApp::~TServerApp() {
  try {
    Stop();
  } catch (const std::exception& e) {
    common::LogException(e, "TServerApp.Stop");
  }
}

void TServerApp::Start() {
  Initialize(ReadINI());
  try {
    FListeners.StartUp();
  } catch (const std::exception&) {
    // Shown and logged by ActivateListeners.
    if (FOptions.ListenerFailureEndsStart) {
      FStartFailed = true;
      throw;
    }
  }
}

void TServerApp::ApplyServerSettings() {
  // The keys come first: the configuration cannot be read without its own.
  FServerSettings = ReadServerSettings(common::BuildPath({common::SettingsDir(), kIniFileName}));
  ApplyKeySettings(FServerSettings);
  const TLimitSettings& limits = FServerSettings.Limits;
  common::SetLogQueueLimit(limits.LogQueueLimit);
  script::ScriptValueBudget().SetLimit(static_cast<size_t>(limits.ScriptMemoryBudget));
  RequestBodyBudget().SetLimit(static_cast<size_t>(limits.BodyMemoryBudget));
  script::ReturnLargeBlocksToTheSystem();
  dataaccess::documents::THeldWork::SetDocumentWait(std::chrono::seconds(limits.HeldDocumentWait));
  dataaccess::documents::THeldFileText::SetBudget(static_cast<size_t>(limits.HeldTextMemory));
  dataaccess::documents::SetHeldDocumentLimits(
      {limits.HeldDocumentsPerUser, limits.HeldDocuments, std::chrono::hours(24 * limits.HeldDocumentExpiry)});
  FListeners.SetLimits(ListenerLimits(limits, limits.ScriptMaxBodySize),
                       ListenerLimits(limits, limits.MessagingMaxBodySize),
                       ListenerLimits(limits, limits.RESTMaxBodySize));
  FListeners.SetMetrics(FServerSettings.Metrics, ListenerLimits(limits, 0));
  SessionList().SetLimits({static_cast<size_t>(limits.MaxSessions), std::chrono::seconds(limits.SessionIdleLimit),
                           limits.RESTLoginsOfMACUsers != 0});
  SessionList().SetLoginBrake({static_cast<int32_t>(limits.LoginFailureLimit),
                               std::chrono::seconds(limits.LoginFailureWindow),
                               std::chrono::seconds(limits.LoginBlockTime),
                               static_cast<size_t>(limits.LoginBrakeEntries),
                               static_cast<int32_t>(limits.LoginAddressFailureLimit)});
}

TIniSettings TServerApp::ReadINI() {
  ApplyServerSettings();
  TIniSettings settings = server::ReadINI(common::SettingsDir(), [this] {
    LoadConfig("");
    TConfigSnapshot config = Config();
    const TListenerPorts ports{config->ScriptServerPort, config->MessageServerPort, config->RESTServerPort};
    FListeners.SetPorts(ports);
    return ports;
  });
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
  FInitialized = true;
  LogServerSettings(FServerSettings);
  RaiseDescriptorLimit(FServerSettings.Limits);
  rest::RegisterRESTBOClasses();
  FPictures = std::make_unique<TPoolPictureSource>(*RdaDBPool());
  FWebPages = std::make_unique<TWebPages>(common::WebDir(), *FPictures);
  FScriptServer = std::make_unique<TScriptServer>(SessionList(), ProcessorSource(), ScriptRequestCounter(),
                                                  FWebPages.get());
  FV2Handler = std::make_unique<TV2Handler>(SessionList());
  FV2Handler->SetLimits(V2Limits(FServerSettings.Limits));
  FV2Handler->KeepAnswersIn(ASettings.DbDir, common::CacheDir());
  FV2Handler->SetOpenAPIDocument(BuildV2OpenAPIDocument(common::GetFileVersionStr("/proc/self/exe"), FV2Handler->Limits(), V2DemoRecords()));
  FRESTHandler = std::make_unique<TRESTHandler>(SessionList(), FResources);
  FRESTHandler->SetV2Handler(FV2Handler.get());
  FRESTHandler->SetRetryAfter(std::chrono::seconds(FServerSettings.Limits.RetryAfter));
  // Made once, from the tables the handler serves by.
  FRESTHandler->SetOpenAPIDocument(BuildOpenAPIDocument(rest::BOFactory(), common::GetFileVersionStr("/proc/self/exe")));
}

void TServerApp::Stop() {
  if (!FInitialized) return;
  // What runs gets half the time to end by itself, is then cancelled, and the
  // program ends at the end of the time whatever still runs.
  TStopDeadline deadline(std::chrono::seconds(FServerSettings.Limits.ShutdownTimeout));
  FListeners.ShutDown(FStartFailed);
  FStartFailed = false;
  FRESTHandler.reset();
  FV2Handler.reset();
  FScriptServer.reset();
  FWebPages.reset();
  FPictures.reset();
  Finalize();
  FInitialized = false;
}

}  // namespace tarvex::server

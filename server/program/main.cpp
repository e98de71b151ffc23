// TarvexV8: the server beside a Retail Pro 8 installation.
#include <cstdlib>
#include <exception>
#include <string>

#include "common/command_line.h"
#include "common/logging.h"
#include "common/process_helpers.h"
#include "common/text.h"
#include "server/server_app.h"
#include "server/signal_wait.h"
#include "server/startup.h"
#ifdef TARVEX_WITH_WINDOWS
#include "server/ui/windowed_program.h"
#endif

namespace {

constexpr const char* kInstanceMutex = "{7733BF8F-7B36-1102-320E-00C000003E60}";
constexpr const char* kInstanceBlock = "TARVEXV8";

tarvex::server::TServerAppOptions OptionsFromSwitches() {
  tarvex::server::TServerAppOptions options;
  std::string value;
  if (tarvex::common::GetSwitchValue("bindaddress", "-/", true, value)) options.BindAddress = value;
  if (tarvex::common::GetSwitchValue("tlsport", "-/", true, value))
    options.TlsPort = tarvex::common::StrToIntDef(value, options.TlsPort);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread inherits the blocked signals.
  tarvex::server::TSignalWaiter signals;
#ifdef TARVEX_WITH_WINDOWS
  const bool windowed = tarvex::server::ui::WindowModeRequested();
  if (windowed) tarvex::server::ui::BlockHangupSignal();
#else
  const bool windowed = false;
#endif
  tarvex::common::SetProgramArguments(argc, argv);
  // Where the single-instance lock lives, for a copy that runs apart from the
  // installed one (a test, a demo).
  if (std::string folder; tarvex::common::GetSwitchValue("lockfolder", "-/", true, folder))
    tarvex::common::SetLockFolder(folder);
  // Another copy is running (it keeps serving, this one ends without a word),
  // or the check itself failed (and said why).
  if (const auto exitCode = tarvex::server::CheckSingleInstance(kInstanceMutex, kInstanceBlock)) return *exitCode;

  tarvex::common::SetLogFilePrefix("Tarvex");
  tarvex::common::StartLogger("Tarvex", false);
  int exitCode = 0;
#ifdef TARVEX_WITH_WINDOWS
  if (windowed) {
    try {
      // With windows the server stays up when a listener fails: the failure has
      // been shown, and the tray menu can start it again.
      auto options = OptionsFromSwitches();
      options.ListenerFailureEndsStart = false;
      exitCode = tarvex::server::ui::RunWindowed(argc, argv, options);
    } catch (const std::exception& e) {
      tarvex::common::LogException(e, "TarvexV8");
      exitCode = 1;
    }
  }
#endif
  if (!windowed) {
    // Without a display the program runs headless and stops on SIGTERM or SIGINT.
    tarvex::server::TServerApp app(OptionsFromSwitches());
    try {
      app.Start();
      tarvex::server::NotifyServiceReady();
      const int signal = signals.Wait();
      tarvex::server::NotifyServiceStopping();
      tarvex::common::LogMsg(0, "Signal " + std::to_string(signal) + " received, shutting down.",
                             tarvex::common::kLogInfo, "TarvexV8");
      app.Stop();
    } catch (const std::exception& e) {
      // Nothing further can start.
      exitCode = tarvex::server::ReportStartupFailure(e);
    }
  }
  tarvex::common::StopLogger();
  return exitCode;
}

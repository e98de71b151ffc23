#include "server/program/program_main.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/command_line.h"
#include "common/logging.h"
#include "common/process_helpers.h"
#include "common/text.h"
#include "common/version_utils.h"
#include "server/signal_wait.h"
#include "server/startup.h"

namespace tarvex::server::program {
namespace {

constexpr const char* kInstanceMutex = "{7733BF8F-7B36-1102-320E-00C000003E60}";
constexpr const char* kInstanceBlock = "TARVEXV8";

constexpr const char* kHelp =
    "Serves the Retail Pro 8 data: the REST API, the script server for devices,\n"
    "the messaging listener and the metrics listener. Runs until SIGTERM, SIGINT or\n"
    "SIGHUP stops it in order.\n"
    "\n"
    "  -bindaddress:ADDRESS   the local address the listeners take (default: all)\n"
    "  -tlsport:PORT          the REST port on which TLS is spoken (default: 443)\n"
    "  -settingsdir:FOLDER    tarvexv8.ini, Tarvex.cfg, tarvexcert.pem, tarvexkey.pem\n"
    "  -statedir:FOLDER       Cache/, ImpExp/, Web/ and PrintLayouts/\n"
    "  -logsdir:FOLDER        the daily log files (default: logs/ of the program folder)\n"
    "  -lockfolder:FOLDER     the single-instance lock\n"
    "  -loglevel:N            the log level until Tarvex.cfg gives its own\n"
    "  --help, --version      say this, or the version, and end\n"
    "\n"
    "Each FOLDER defaults to the program's own folder. The environment variables\n"
    "TARVEX_SETTINGS_DIR, TARVEX_STATE_DIR and TARVEX_LOGS_DIR name them too (a\n"
    "switch wins); TARVEX_DRIVE_ROOT is the folder that stands for the drive of\n"
    "the Retail folder (default: /).\n";

TServerAppOptions OptionsFromSwitches() {
  TServerAppOptions options;
  std::string value;
  if (common::GetSwitchValue("bindaddress", "-/", true, value)) options.BindAddress = value;
  if (common::GetSwitchValue("tlsport", "-/", true, value))
    options.TlsPort = common::StrToIntDef(value, options.TlsPort);
  return options;
}

int RunHeadless(TSignalWaiter& ASignals) {
  TServerApp app(OptionsFromSwitches());
  try {
    app.Start();
  } catch (const std::exception& e) {
    // Nothing further can start; settings that cannot be read will not be read
    // on the next try either.
    return ReportStartupFailure(e, app.SettingsRead() ? 1 : kSettingsExitCode);
  }
  try {
    NotifyServiceReady(ServingStatus(app.Listeners()));
    const int signal = ASignals.Wait();
    NotifyServiceStopping();
    common::LogMsg(0, "Signal " + std::to_string(signal) + " received, shutting down.", common::kLogInfo,
                   "TarvexV8");
    app.Stop();
    return 0;
  } catch (const std::exception& e) {
    common::LogException(e, "TarvexV8");
    return 1;
  }
}

}  // namespace

std::optional<int> AnswerInformationSwitch(const std::vector<std::string>& AArgs, const std::string& AProgram,
                                           std::ostream& AOut) {
  if (AArgs.empty()) return std::nullopt;
  if (AArgs[0] == "--version") {
    AOut << AProgram << " " << common::GetFileVersionStr("/proc/self/exe") << "\n";
    return 0;
  }
  if (AArgs[0] == "--help") {
    AOut << "usage: " << AProgram << " [SWITCH]...\n" << kHelp;
    return 0;
  }
  return std::nullopt;
}

int ProgramMain(int argc, char** argv, const TWindowedRun& AWindowed) {
  // Before any thread starts, so that every thread inherits the blocked signals.
  TSignalWaiter signals;
  const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "TarvexV8";
  if (const auto answer =
          AnswerInformationSwitch(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), program,
                                  std::cout))
    return *answer;
  common::SetProgramArguments(argc, argv);
  // Where the single-instance lock lives, for a copy that runs apart from the
  // installed one (a test, a demo).
  if (std::string folder; common::GetSwitchValue("lockfolder", "-/", true, folder)) common::SetLockFolder(folder);
  // Another copy is running (it keeps serving, this one ends without a word),
  // or the check itself failed (and said why).
  if (const auto exitCode = CheckSingleInstance(kInstanceMutex, kInstanceBlock)) return *exitCode;

  common::SetLogFilePrefix("Tarvex");
  common::StartLogger("Tarvex", false);
  int exitCode = 0;
  if (AWindowed) {
    try {
      // With windows the server stays up when a listener fails: the failure has
      // been shown, and the tray menu can start it again.
      auto options = OptionsFromSwitches();
      options.ListenerFailureEndsStart = false;
      exitCode = AWindowed(argc, argv, options);
    } catch (const std::exception& e) {
      common::LogException(e, "TarvexV8");
      exitCode = 1;
    }
  } else {
    exitCode = RunHeadless(signals);
  }
  common::StopLogger();
  signals.DiscardPending();
  return exitCode;
}

}  // namespace tarvex::server::program

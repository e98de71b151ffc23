#include "server/program/program_main.h"

#include <pthread.h>

#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/app_folders.h"
#include "common/command_line.h"
#include "common/logging.h"
#include "common/process_helpers.h"
#include "common/text.h"
#include "common/version_utils.h"
#include "server/server_settings.h"
#include "server/signal_wait.h"
#include "server/startup.h"

namespace tarvex::server::program {
namespace {

// A stop signal that comes while the program is still being loaded (the
// libraries' constructors and the program's own static ones run for a good
// part of a second on a busy machine) would end it by the default action,
// without a word in the log. Blocked here, before any of them runs, it stays
// pending until the TSignalWaiter of the program block takes it, and the stop
// is an orderly one. An entry of .preinit_array runs before every other
// initialiser of the process.
void BlockStopSignalsAtLoad(int, char**, char**) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*kBlockStopSignalsAtLoad)(int, char**, char**) = &BlockStopSignalsAtLoad;

constexpr const char* kInstanceMutex = "{7733BF8F-7B36-1102-320E-00C000003E60}";
constexpr const char* kInstanceBlock = "TARVEXV8";

constexpr const char* kHelp =
    "Serves the Retail Pro 8 data: the REST API, the script server for devices,\n"
    "the messaging listener and the metrics listener. Runs until SIGTERM or SIGINT\n"
    "stops it in order; SIGHUP reads tarvexv8.ini and Tarvex.cfg again.\n"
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

// The switches of the command line; one whose value cannot be taken raises
// ESettingsError naming it (a listener would only fail later, without naming it).
TServerAppOptions OptionsFromSwitches() {
  TServerAppOptions options;
  std::string value;
  if (common::GetSwitchValue("bindaddress", "-/", true, value)) {
    if (!IsListenAddress(value))
      throw ESettingsError(
          "-bindaddress:" + value +
          " is no address to listen on (an IP address such as 127.0.0.1, or a host name that has one)");
    options.BindAddress = value;
  }
  if (common::GetSwitchValue("tlsport", "-/", true, value)) {
    int32_t port = 0;
    if (!common::TryParseInt32(common::Trim(value), port) || port < 1 || port > 65535)
      throw ESettingsError("-tlsport:" + value + " is not a port (a number from 1 to 65535)");
    options.TlsPort = port;
  }
  return options;
}

int RunHeadless(TSignalWaiter& ASignals) {
  TServerAppOptions options;
  try {
    options = OptionsFromSwitches();
  } catch (const std::exception& e) {
    return ReportStartupFailure(e, kSettingsExitCode);
  }
  TServerApp app(options);
  try {
    app.Start();
  } catch (const std::exception& e) {
    // Nothing further can start; settings that cannot be read will not be read
    // on the next try either.
    return ReportStartupFailure(e, app.SettingsRead() ? 1 : kSettingsExitCode);
  }
  try {
    NotifyServiceReady(ServingStatus(app.Listeners()));
    int signal = ASignals.Wait();
    // A hang-up reads the settings files again; the others stop the server.
    for (; signal == SIGHUP; signal = ASignals.Wait()) {
      common::LogMsg(0, "Signal " + std::to_string(signal) + " received, reloading the settings.", common::kLogInfo,
                     "TarvexV8");
      NotifyServiceReloading();
      app.Reload();
      NotifyServiceReady(ServingStatus(app.Listeners()));
    }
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
  // Root on the service's folders would leave files the service cannot open. Said on
  // standard error only: a log file made now would be one of them.
  if (const std::string problem = common::RootWriteProblemAtStart(); !problem.empty()) {
    std::cerr << program << " refuses to start: " << problem << "\n";
    return kSettingsExitCode;
  }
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

#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "server/server_app.h"

namespace tarvex::server::program {

// Runs the server with its windows until "Exit" or a stop signal; the exit code.
using TWindowedRun = std::function<int(int& argc, char** argv, const TServerAppOptions& AOptions)>;

// The program block of TarvexV8 and TarvexV8Desktop: --help and --version
// answer at once; otherwise the single-instance check, the log, and the server
// with its windows (AWindowed set) or headless until SIGTERM or SIGINT stops
// it in order; SIGHUP reloads the settings (TServerApp::Reload).
int ProgramMain(int argc, char** argv, const TWindowedRun& AWindowed);

// The answer to --help or --version (the first argument), written to AOut;
// nullopt for any other start. AProgram names the program in the text.
std::optional<int> AnswerInformationSwitch(const std::vector<std::string>& AArgs, const std::string& AProgram,
                                           std::ostream& AOut);

}  // namespace tarvex::server::program

#pragma once

#include <cstdint>
#include <string>

#include "server/server_app.h"

// What the window tests run in: a copy of the test program in a program folder
// with a seeded demo data folder, tarvexv8.ini and Tarvex.cfg on free loopback
// ports, so that the server of the windows starts there as the real one would.
namespace tarvex::server::ui::testing {

struct TTestPorts {
  uint16_t Script = 0;
  uint16_t Messaging = 0;
  uint16_t REST = 0;
};

// True in the copy that runs the tests.
bool InProgramFolder();
// Makes the folder, runs the copy there (with a home folder of its own inside
// it) with the same arguments and returns its exit code.
int RunInProgramFolder(int argc, char** argv);

std::string ProgramDir();
TTestPorts Ports();
// Options for a server of the tests: loopback only.
TServerAppOptions ServerOptions();
// Rewrites Tarvex.cfg with these ports (the test ports when left out).
void WriteConfig(int32_t AScriptPort, int32_t AMessagingPort, int32_t ARESTPort);
void WriteConfig();
// Tarvex.cfg with the test ports but this text as the script server's port,
// which the configuration's own writer would refuse.
void WriteConfigWithScriptPort(const std::string& APortText);
// Everything logged so far.
std::string LogText();

}  // namespace tarvex::server::ui::testing

#pragma once

#include "server/server_app.h"

namespace tarvex::server::ui {

// A display (DISPLAY or WAYLAND_DISPLAY) or a chosen Qt platform
// (QT_QPA_PLATFORM) is there: the program runs with its windows.
bool WindowModeRequested();

// The program with its windows: the application titled "TARVEX V8", its
// message boxes, the main form with the tray icon, and the event loop until
// "Exit" or a stop signal (SIGTERM, SIGINT, SIGHUP) ends it in order. The
// single-instance check has run before; the exit code of the program.
int RunWindowed(int& argc, char** argv, const TServerAppOptions& AOptions);

}  // namespace tarvex::server::ui

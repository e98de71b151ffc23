#pragma once

#include "server/server_app.h"

namespace tarvex::server::ui {

// A display (DISPLAY or WAYLAND_DISPLAY) or a chosen Qt platform
// (QT_QPA_PLATFORM) is there: the program runs with its windows.
bool WindowModeRequested();

// Blocks SIGHUP for the calling thread and every thread it starts later. In
// window mode the end of the desktop session stops the program as "Exit"
// does; blocked before any thread exists, no thread is ended by it.
void BlockHangupSignal();

// The program with its windows: the application titled "TARVEX V8", its
// message boxes, the main form with the tray icon, and the event loop until
// "Exit" or a stop signal (SIGTERM, SIGINT, SIGHUP) ends it in order. The
// single-instance check has run before; the exit code of the program.
int RunWindowed(int& argc, char** argv, const TServerAppOptions& AOptions);

}  // namespace tarvex::server::ui

// TarvexV8Desktop: the server with its tray icon, forms and monitor when a
// display is there (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM); headless,
// as TarvexV8, without one.
#include "server/program/program_main.h"
#include "server/ui/windowed_program.h"

int main(int argc, char** argv) {
  tarvex::server::program::TWindowedRun windowed;
  if (tarvex::server::ui::WindowModeRequested()) windowed = tarvex::server::ui::RunWindowed;
  return tarvex::server::program::ProgramMain(argc, argv, windowed);
}

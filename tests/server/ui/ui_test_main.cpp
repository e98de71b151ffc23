// The window tests: the parts of the windows, the main form with its tray
// menu and start-up, the monitor with its test panel, the configuration window
// with its editors and the mail test, and the captions of the configuration
// window, its editors and the mail test.
//   server_ui_qtest [Qt Test options]
// It runs itself again from a seeded program folder of its own (see ui_test_env.h).
#include <QApplication>

#include "ui_test_env.h"

int RunWidgetPartsTests(int argc, char** argv);
int RunMainFormTests(int argc, char** argv);
int RunMonitorTests(int argc, char** argv);
int RunConfigurationTests(int argc, char** argv);
int RunConfigurationListsTests(int argc, char** argv);
int RunCaptionsTests(int argc, char** argv);

int main(int argc, char** argv) {
  using namespace tarvex::server::ui::testing;
  if (!InProgramFolder()) return RunInProgramFolder(argc, argv);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  int failures = 0;
  failures += RunWidgetPartsTests(argc, argv);
  failures += RunMainFormTests(argc, argv);
  failures += RunMonitorTests(argc, argv);
  failures += RunConfigurationTests(argc, argv);
  failures += RunConfigurationListsTests(argc, argv);
  failures += RunCaptionsTests(argc, argv);
  return failures == 0 ? 0 : 1;
}

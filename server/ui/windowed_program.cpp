#include "server/ui/windowed_program.h"

#include <pthread.h>

#include <QApplication>

#include <clocale>
#include <csignal>

#include <cstdlib>
#include <string>

#include "common/logging.h"
#include "common/message_box.h"
#include "server/ui/guarded.h"
#include "server/ui/qt_message_box.h"
#include "server/ui/stop_signals.h"
#include "server/ui/tarvex_v8_main.h"

namespace tarvex::server::ui {
namespace {

bool EnvironmentSet(const char* AName) {
  const char* value = std::getenv(AName);
  return value && *value;
}

}  // namespace

bool WindowModeRequested() {
  return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") || EnvironmentSet("QT_QPA_PLATFORM");
}

int RunWindowed(int& argc, char** argv, const TServerAppOptions& AOptions) {
  QApplication application(argc, argv);
  // Qt takes the whole locale from the environment; numbers written for
  // machines and logs keep the C locale's decimal point.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("TARVEX V8"));
  // The monitor is often the only window once the splash has gone: closing
  // it must not end the server.
  QApplication::setQuitOnLastWindowClosed(false);

  TQtMessageBox messages;
  common::TMessageBoxScope scope(messages);
  TStopSignals stopSignals;
  TMainFormOptions options;
  options.Server = AOptions;
  TfrmTarvexV8Main form(options);
  QObject::connect(&stopSignals, &TStopSignals::Received, &form, [&form](int ASignal) {
    common::LogMsg(0, "Signal " + std::to_string(ASignal) + " received, shutting down.", common::kLogInfo,
                   "TarvexV8");
    Guarded([&form] { form.RequestExit(); });
  });
  QObject::connect(&form, &TfrmTarvexV8Main::Ended, &application, [](int ACode) { QApplication::exit(ACode); });
  form.show();
  return QApplication::exec();
}

}  // namespace tarvex::server::ui

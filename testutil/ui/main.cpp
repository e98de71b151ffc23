// TarvexTest: the REST test client of TarvexV8.
#include "common/command_line.h"
#include "common/logging.h"
#include "testutil/poco_http_client.h"
#include "testutil/ui/qt_message_box.h"
#include "testutil/ui/tarvex_test_main_form.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  tarvex::common::SetProgramArguments(argc, argv);
  // The client keeps level 9 with debug entries on unless its switches say otherwise.
  tarvex::common::SetLogLevel(9);
  tarvex::common::SetLoggingEnabled(true);
  tarvex::common::ReadLogSwitches();
  QApplication app(argc, argv);
  // The title message boxes carry.
  QApplication::setApplicationName(QStringLiteral("Tarvex Test Utility"));

  tarvex::testclient::PocoHttpClient http;
  tarvex::testclient::QtMessageBox messages;
  tarvex::testclient::TfrmTarvexTestMain window(http, messages);
  messages.SetParent(&window);
  window.show();
  return QApplication::exec();
}

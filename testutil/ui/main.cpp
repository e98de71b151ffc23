// TarvexTest: the REST test client of TarvexV8.
#include "testutil/poco_http_client.h"
#include "testutil/ui/qt_message_box.h"
#include "testutil/ui/tarvex_test_main_form.h"

#include <QApplication>

int main(int argc, char* argv[]) {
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

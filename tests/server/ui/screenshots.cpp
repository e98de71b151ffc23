// Pictures of the windows for the README, made from the demo data in a
// seeded program folder (no real secrets): the splash, the tray menu popped
// up, the monitor with demo counters, sessions and histories, the monitor
// with the test panel after a run, and the About box of the tray.
//   server_ui_screenshots <folder>     (run by scripts/screenshots.sh under Xvfb)
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/message_box.h"
#include "qtest_helpers.h"
#include "server/config_file.h"
#include "server/key_settings.h"
#include "server/processor.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/ui/tarvex_about.h"
#include "server/ui/tarvex_status_panel.h"
#include "server/ui/tarvex_v8_main.h"
#include "support/e2e_server.h"
#include "ui_test_env.h"

using namespace tarvex::server;
using namespace tarvex::server::ui;
using namespace tarvex::server::ui::testing;

namespace {

QString gFolder;

void Save(QWidget* AWidget, const char* AName) {
  QApplication::processEvents();
  const QString file = gFolder + QLatin1Char('/') + QLatin1String(AName);
  if (!AWidget->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  std::printf("%s\n", qPrintable(file));
}

std::string DemoLogin(const char* ADevice) {
  std::string token;
  int status = 0;
  Authenticate(KeySettings().LoginKey, tarvex::server::testing::E2EServer::kUser,
               tarvex::server::testing::E2EServer::kPassword, token, "1", status, "");
  if (status == 200) CheckAuthentication(token)->SetDevice(ADevice);
  return token;
}

void DemoActivity() {
  const int script[] = {3, 214, 201, 13, 2, 1, 0};
  const int rest[] = {1, 1873, 1852, 21, 6, 0, 0};
  std::atomic<int32_t> TListenerStatistics::*counters[] = {
      &TListenerStatistics::Connections,   &TListenerStatistics::Requests,        &TListenerStatistics::Successes,
      &TListenerStatistics::Failures,      &TListenerStatistics::BadAuthTokens,   &TListenerStatistics::MissingProtocol,
      &TListenerStatistics::ProtocolVersionMismatch};
  for (int i = 0; i < 7; ++i) {
    (ScriptServerStats.*counters[i]) = script[i];
    (RESTServerStats.*counters[i]) = rest[i];
  }
  TTarvexConfig config = *Config();
  for (const char* name : {"anna", "bert", "clerk1"}) config.UserList.Add(name, TTarvexUser{});
  Configuration().Publish(config);
  SecurityStatistics.FailedAuths = 2;
  SecurityStatistics.BadPassword = 2;
  DemoLogin("POS-01");
  DemoLogin("HANDHELD-2");
  const char* scripts[][2] = {{"GETCUSTOMER", "Success."}, {"INVENTORYLOOKUP", "Success."},
                              {"POSTINVOICE", "Failed: 500"}, {"GETCUSTOMER", "Success."}};
  for (auto& s : scripts) AddScriptHistory(s[0], "quintole", std::string("Device: [POS-01]  ") + s[1]);
  const char* rests[][2] = {{"GET", "/v1/rest/customer"}, {"GET", "/v1/rest/inventory"}, {"POST", "/v1/rest/invoice"},
                            {"GET", "/v1/rest/customer"}};
  for (auto& r : rests) AddHistoryLine(RESTHistory, r[0], "127.0.0.1", r[1]);
}

}  // namespace

int main(int argc, char** argv) {
  if (!InProgramFolder()) {
    if (argc < 2) {
      std::fprintf(stderr, "usage: %s <folder for the pictures>\n", argv[0]);
      return 2;
    }
    if (std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    return RunInProgramFolder(argc, argv);
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("TARVEX V8"));
  QApplication::setQuitOnLastWindowClosed(false);
  gFolder = QString::fromLocal8Bit(argv[1]);
  tarvex::common::TScriptedMessageBox messages;
  tarvex::common::TMessageBoxScope scope(messages);
  WriteConfig();

  TMainFormOptions options;
  options.Server = ServerOptions();
  options.HideDelayMs = 600000;
  options.TrayAvailable = [] { return true; };
  TfrmTarvexV8Main form(options);
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) std::fprintf(stderr, "the main form was never shown\n");
  while (!form.StartupSequenceDone()) QTest::qWait(50);
  QTest::qWait(200);
  Save(&form, "main_form.png");

  form.PopupMenu1->popup(form.mapToGlobal(QPoint(380, 60)));
  QTest::qWait(300);
  Save(form.PopupMenu1, "tray_menu.png");
  form.PopupMenu1->hide();

  WhenModal<TfrmTarvexAbout>([](TfrmTarvexAbout* about) {
    QTest::qWait(200);
    Save(about, "about.png");
    about->accept();
  });
  form.About1->trigger();

  DemoActivity();
  {
    TfrmTarvexStatusPanel panel;
    panel.OnAllocateProcessor = [](QObject*) { return AllocateProcessor(); };
    panel.OnDeallocateProcessor = [](std::unique_ptr<TScriptProcessor> AProcessor) {
      DeallocateProcessor(std::move(AProcessor));
    };
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel)) std::fprintf(stderr, "the monitor was never shown\n");
    QTest::qWait(300);
    Save(&panel, "monitor.png");

    QTest::mouseRelease(Named<QLabel>(&panel, "lblScriptServer"), Qt::LeftButton,
                        Qt::ControlModifier | Qt::AltModifier);
    Named<QLineEdit>(&panel, "edtUsername")->setText(QStringLiteral("quintole"));
    Named<QLineEdit>(&panel, "edtPassword")->setText(QStringLiteral("quintole"));
    Named<QPlainTextEdit>(&panel, "mmoScript")
        ->setPlainText(QStringLiteral("SCRIPTNAME: DEMO\n"
                                      "BEGINSCRIPT\n"
                                      "SET NAME = \"Demo customer\"\n"
                                      "IF NAME = \"\" THEN\n"
                                      "  SET RESPONSECODE = \"404\"\n"
                                      "ENDIF\n"
                                      "SET RESPONSEBODY = \"<CUSTOMERS><CUSTOMER SID=\\\"1001\\\" NAME=\\\"\" + NAME + \"\\\"/></CUSTOMERS>\"\n"
                                      "ENDSCRIPT"));
    Named<QPushButton>(&panel, "btnRunScript")->click();
    Named<QPushButton>(&panel, "btnBeautifyXML")->click();
    QTest::qWait(300);
    Save(&panel, "monitor_test_panel.png");
    panel.close();
  }

  form.Exit1->trigger();
  for (const std::string& text : messages.Messages()) std::fprintf(stderr, "message: %s\n", text.c_str());
  return 0;
}

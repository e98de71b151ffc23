// Pictures of the windows for docs/operator.md, made from the demo data in a
// seeded program folder (no real secrets): the splash, the tray menu popped
// up, the monitor with demo counters, sessions and histories, the monitor
// with the test panel after a run, the About box of the tray, and the
// configuration window (every page, the hidden ones grabbed as widgets) with
// its user, device and end-point editors and the mail test, and the window
// read-only after a failed load.
//   server_ui_screenshots <folder>     (run by scripts/screenshots.sh under Xvfb)
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/message_box.h"
#include "config_window_fixture.h"
#include "qtest_helpers.h"
#include "server/config_file.h"
#include "server/encrypted_file.h"
#include "server/key_settings.h"
#include "server/processor.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/ui/email_test.h"
#include "server/ui/tarvex_about.h"
#include "server/ui/tarvex_configuration.h"
#include "server/ui/tarvex_device_editor.h"
#include "server/ui/tarvex_endpoint_editor.h"
#include "server/ui/tarvex_status_panel.h"
#include "server/ui/tarvex_user_editor.h"
#include "server/ui/tarvex_v8_main.h"
#include "support/e2e_server.h"
#include "ui_test_env.h"

using namespace tarvex::server;
using namespace tarvex::server::ui;
using namespace tarvex::server::ui::testing;

namespace {

// Set once in main from the command line; every Save writes into it.
QString gFolder;

void Save(QWidget* AWidget, const char* AName) {
  // Lets pending layout and paint events run first, so the grab shows the widget's current state.
  QApplication::processEvents();
  const QString file = gFolder + QLatin1Char('/') + QLatin1String(AName);
  // A failed write is reported on stderr, but the path is still printed, so stdout lists every
  // picture attempted.
  if (!AWidget->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
  std::printf("%s\n", qPrintable(file));
}

// Logs the demo user in and tags the new session with a device name for the monitor's session
// list. If the status is not 200 the token is returned as it is and no device is set.
std::string DemoLogin(const char* ADevice) {
  std::string token;
  int status = 0;
  Authenticate(KeySettings().LoginKey, tarvex::server::testing::E2EServer::kUser,
               tarvex::server::testing::E2EServer::kPassword, token, "1", status, "");
  if (status == 200) CheckAuthentication(token)->SetDevice(ADevice);
  return token;
}

void DemoActivity() {
  // Each array lines up with counters by index (connections, requests, successes, failures, bad
  // tokens, missing protocol, version mismatch), so the loop below must stay at seven.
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
  // Works on a copy of the current configuration and publishes it whole, so the users added show
  // up wherever the configuration is read.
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

// Grabs the next modal window of type T once it is painted, then closes it.
template <typename T>
void SaveModal(const char* AName) {
  // The action waits 200 ms after the window is up, giving it time to paint, and rejects it, which
  // ends the modal loop that opened it.
  WhenModal<T>([AName](T* AWindow) {
    QTest::qWait(200);
    Save(AWindow, AName);
    AWindow->reject();
  });
}

// The configuration window on a demo Tarvex.cfg of its own.
void ConfigurationPictures() {
  TConfigWindowFixture fixture;
  // The window works on the fixture's own configuration, so nothing the pictures change reaches
  // the program folder's Tarvex.cfg.
  TfrmTarvexConfiguration form(nullptr, &fixture.Configuration);
  form.show();
  if (!QTest::qWaitForWindowExposed(&form))
    std::fprintf(stderr, "the configuration window was never shown\n");
  QTest::qWait(300);
  auto* pages = Named<QTabWidget>(&form, "pgrConfiguration");
  const char* shown[][2] = {{"tabDefaults", "config_defaults.png"},
                            {"tabMessaging", "config_messaging.png"},
                            {"tabNetwork", "config_network.png"}};
  // These pages have tabs, so the whole window is grabbed with the chosen tab showing.
  for (const auto& page : shown) {
    pages->setCurrentWidget(Named<QWidget>(&form, page[0]));
    QTest::qWait(100);
    Save(&form, page[1]);
  }
  // Pages without a tab: the page alone.
  const char* hidden[][2] = {
      {"tabUsers", "config_users.png"}, {"tabDevices", "config_devices.png"}, {"tabEFT", "config_eft.png"}};
  for (const auto& page : hidden) {
    QWidget* widget = Named<QWidget>(&form, page[0]);
    pages->setCurrentWidget(widget);
    QTest::qWait(100);
    // A page without a tab is grabbed as the widget alone, since the window would not show that it
    // is selected.
    Save(widget, page[1]);
  }
  QWidget* customizations = Named<QWidget>(&form, "tabCustomizations");
  pages->setCurrentWidget(customizations);
  auto* subPages = Named<QTabWidget>(&form, "pgrCustomizations");
  const char* subPageFiles[] = {"config_cf_general.png", "config_cf_home_delivery.png",
                                "config_cf_promo_items.png", "config_cf_print_designs.png"};
  // The file names follow the sub-tabs in order; each picture grabs the whole customizations page
  // with one sub-tab current.
  for (int i = 0; i < subPages->count(); ++i) {
    subPages->setCurrentIndex(i);
    QTest::qWait(100);
    Save(customizations, subPageFiles[i]);
  }

  pages->setCurrentWidget(Named<QWidget>(&form, "tabDefaults"));
  // Selects the first entry before the double-click handler, so the editor opens on that entry.
  Named<QListWidget>(&form, "lbUsers")->setCurrentRow(0);
  // Arms the grab before the handler runs, because the handler blocks in the editor's modal loop
  // until the timer action rejects it.
  SaveModal<TfrmTarvexUserEditor>("user_editor.png");
  form.lbUsersDblClick();
  Named<QListWidget>(&form, "lbDevices")->setCurrentRow(0);
  SaveModal<TfrmTarvexDeviceEditor>("device_editor.png");
  form.lbDevicesDblClick();
  Named<QTableWidget>(&form, "grdEndpoints")->selectRow(0);
  SaveModal<TfrmTarvexEndpointEditor>("endpoint_editor.png");
  form.grdEndpointsDblClick();
  // Fills the mail test's fields with demo text before grabbing; armed ahead of
  // AdvGlassButton3Click for the same blocking reason.
  WhenModal<TfrmEmailTest>([](TfrmEmailTest* AWindow) {
    Named<QLineEdit>(AWindow, "edtTo")->setText(QStringLiteral("someone@example.test"));
    Named<QLineEdit>(AWindow, "edtSubject")->setText(QStringLiteral("Test from Tarvex"));
    Named<QPlainTextEdit>(AWindow, "mmoBody")->setPlainText(QStringLiteral("The SMTP settings work."));
    QTest::qWait(200);
    Save(AWindow, "email_test.png");
    AWindow->reject();
  });
  form.AdvGlassButton3Click();
  form.reject();
}

// The configuration window after Tarvex.cfg failed to load: read-only, with the reason.
void ReadOnlyConfigurationPicture() {
  TConfigWindowFixture fixture;
  // A ScriptServerPort of 70000 does not fit in a TCP port (65535 at most), so the file is written
  // straight through WriteEncryptedFile rather than the configuration's writer.
  WriteEncryptedFile(fixture.CfgFile(),
                     "<CONFIG><FORMAT version=\"1.2\"/><PORTS ScriptServerPort=\"70000\"/></CONFIG>",
                     KeySettings().ConfigurationKey);
  try {
    fixture.Configuration.LoadConfig("");
  } catch (const std::exception&) {
    // The failure the picture shows.
  }
  // The window opens on the configuration after its failed load, which is the read-only state the
  // picture shows.
  TfrmTarvexConfiguration form(nullptr, &fixture.Configuration);
  form.show();
  if (!QTest::qWaitForWindowExposed(&form))
    std::fprintf(stderr, "the configuration window was never shown\n");
  QTest::qWait(300);
  Save(&form, "config_read_only.png");
  form.reject();
}

}  // namespace

int main(int argc, char** argv) {
  // On the first run the folder for the pictures has to be named, because the copy reads it from
  // argv[1].
  if (!InProgramFolder()) {
    if (argc < 2) {
      std::fprintf(stderr, "usage: %s <folder for the pictures>\n", argv[0]);
      return 2;
    }
    // With a real display xcb is preferred; the zero keeps a platform already chosen, and
    // RunInProgramFolder's own offscreen default does not overwrite this one either.
    if (std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    return RunInProgramFolder(argc, argv);
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("TARVEX V8"));
  // Keeps the application running while the dialogs and editors open and close one after another.
  QApplication::setQuitOnLastWindowClosed(false);
  gFolder = QString::fromLocal8Bit(argv[1]);
  // Routes every message box to a scripted one, so no real box blocks the run; what it collected
  // is printed at the end.
  tarvex::common::TScriptedMessageBox messages;
  tarvex::common::TMessageBoxScope scope(messages);
  WriteConfig();

  TMainFormOptions options;
  options.Server = ServerOptions();
  options.HideDelayMs = 600000;
  // Claims a tray is present, so the tray menu and the About entry exist with or without a tray.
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

  // Armed before the trigger, which blocks until the About box is accepted.
  WhenModal<TfrmTarvexAbout>([](TfrmTarvexAbout* about) {
    QTest::qWait(200);
    Save(about, "about.png");
    about->accept();
  });
  form.About1->trigger();

  // Fills counters, users, sessions and histories before the monitor opens, so its first picture
  // shows them.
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

    // Releasing the mouse on the script server label with Ctrl and Alt held is what opens the test
    // panel whose fields are filled next.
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
    // Runs the demo script and then formats the XML result, so the picture shows the run's output.
    Named<QPushButton>(&panel, "btnRunScript")->click();
    Named<QPushButton>(&panel, "btnBeautifyXML")->click();
    QTest::qWait(300);
    Save(&panel, "monitor_test_panel.png");
    panel.close();
  }

  ConfigurationPictures();
  ReadOnlyConfigurationPicture();

  // Quits through the tray menu's Exit, as an operator would, after all the pictures are taken.
  form.Exit1->trigger();
  for (const std::string& text : messages.Messages()) std::fprintf(stderr, "message: %s\n", text.c_str());
  return 0;
}

// The main form on the seeded program folder: its menu and labels, the
// start-up sequence with and without a tray, "Shut down", "Start up", "Exit",
// the menu rule, a failed start-up (and "Configure" after it), a start
// refused because another copy serves the folders, and a stop signal, also
// while the configuration window is open.
#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/folder_lock.h"
#include "common/message_box.h"
#include "qtest_helpers.h"
#include "server/ui/qt_message_box.h"
#include "server/ui/tarvex_about.h"
#include "server/ui/tarvex_configuration.h"
#include "server/ui/tarvex_status_panel.h"
#include "server/ui/tarvex_v8_main.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"
#include "ui_test_env.h"

using namespace tarvex::server::ui;
using namespace tarvex::server::ui::testing;
using tarvex::server::testing::PortAnswers;

namespace {

// Each test builds its options here: TrayAvailable is a lambda returning the captured flag, so a
// test decides whether a tray counts as present, and AHideDelayMs is how long the splash stays
// after start-up (2000 in the window-path test, which then checks that at least 2000 ms passed
// before the title changed).
TMainFormOptions Options(bool ATray, int AHideDelayMs) {
  TMainFormOptions options;
  options.Server = ServerOptions();
  options.HideDelayMs = AHideDelayMs;
  options.TrayAvailable = [ATray] { return ATray; };
  return options;
}

// The six choosable items in menu order, without the two separators, so MenuEnabled's count of 6
// must match the length of this list.
std::vector<QAction*> MenuItems(const TfrmTarvexV8Main& AForm) {
  return {AForm.Configure1, AForm.Monitor1, AForm.Startup1, AForm.Shutdown1, AForm.About1, AForm.Exit1};
}

// True when every item is enabled, false when every one is disabled; fails otherwise.
bool MenuEnabled(const TfrmTarvexV8Main& AForm) {
  // Counts the enabled items, so a mixed menu, such as 3 of 6 enabled, throws instead of passing
  // as either state.
  int enabled = 0;
  for (QAction* item : MenuItems(AForm)) enabled += item->isEnabled();
  if (enabled != 0 && enabled != 6) throw std::runtime_error("some menu items are enabled, some not");
  return enabled == 6;
}

// Used after "Shut down", "Exit" or a refused start, where no port of the three listeners may
// accept a connection.
bool AnyPortAnswers() {
  const TTestPorts ports = Ports();
  return PortAnswers(ports.Script) || PortAnswers(ports.Messaging) || PortAnswers(ports.REST);
}

// Used after a good start-up, where the script, messaging and REST listeners must all accept
// connections.
bool AllPortsAnswer() {
  const TTestPorts ports = Ports();
  return PortAnswers(ports.Script) && PortAnswers(ports.Messaging) && PortAnswers(ports.REST);
}

}  // namespace

// QtTest runs init before and cleanup after each private slot, so every test starts on a freshly
// written configuration and a new probing box that records what is shown.
class MainFormTest : public QObject {
  Q_OBJECT

 private:
  // box records the messages shown while scope sends message boxes to it; scope holds a reference
  // to *box, so it is created after box and destroyed before it.
  std::unique_ptr<TProbingMessageBox> box;
  std::unique_ptr<tarvex::common::TMessageBoxScope> scope;

 private slots:
  void init() {
    // The configuration is rewritten before every test, so one test's changes, such as the 70000
    // port, never reach the next test.
    WriteConfig();
    box = std::make_unique<TProbingMessageBox>();
    scope = std::make_unique<tarvex::common::TMessageBoxScope>(*box);
  }
  void cleanup() {
    // The scope goes first so it never refers to a box that has already been destroyed.
    scope.reset();
    box.reset();
  }

  void theMenuTheTrayAndTheSplashAsDesigned() {
    // No event is processed: the start-up sequence never runs.
    TfrmTarvexV8Main form(Options(false, 2000));
    // Expected menu rows in order, where an empty name marks a separator, giving 8 rows against
    // the 6 items of MenuItems.
    const struct {
      const char* Name;
      const char* Text;
    } expected[] = {{"Configure1", "Configure"}, {"Monitor1", "Monitor"}, {"", ""},      {"Startup1", "Start up"},
                    {"Shutdown1", "Shut down"},  {"", ""},               {"About1", "About"}, {"Exit1", "Exit"}};
    auto* menu = Named<QMenu>(&form, "PopupMenu1");
    const QList<QAction*> actions = menu->actions();
    // The sizes are compared first, so the loop below cannot index past the end of expected.
    QCOMPARE(actions.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < actions.size(); ++i) {
      const auto& e = expected[i];
      QCOMPARE(actions[i]->isSeparator(), *e.Name == 0);
      if (*e.Name == 0) continue;
      QCOMPARE(actions[i]->objectName(), QLatin1String(e.Name));
      QCOMPARE(actions[i]->text(), QLatin1String(e.Text));
    }
    auto* tray = Named<QSystemTrayIcon>(&form, "TrayIcon1");
    QCOMPARE(tray->toolTip(), QStringLiteral("Tarvex for Retail Pro 8"));
    // The tray and the form share one QMenu instance, so enabling or disabling items affects both.
    QCOMPARE(tray->contextMenu(), menu);
    QCOMPARE(form.contextMenuPolicy(), Qt::CustomContextMenu);

    QCOMPARE(form.objectName(), QStringLiteral("frmTarvexV8Main"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Tarvex V8 Main"));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(form.size(), QSize(501, 301));
    QCOMPARE(Named<QLabel>(&form, "lblVersion")->text(), QStringLiteral("Version: 3.1"));
    QCOMPARE(Named<QLabel>(&form, "lblBuild")->text(), QStringLiteral("Build: ") + QString::fromStdString(ProgramVersionText()));
    // The build label is checked twice: it must equal ProgramVersionText, and it must be four
    // dot-separated numbers.
    QVERIFY(QRegularExpression(QStringLiteral("^Build: \\d+\\.\\d+\\.\\d+\\.\\d+$")).match(form.lblBuild->text()).hasMatch());
    QCOMPARE(Named<QLabel>(&form, "lblAPIVersion")->text(), QStringLiteral("API: 001.000.000"));
    // Nothing can be chosen before the start-up sequence has run.
    QVERIFY(!MenuEnabled(form));
  }

  void theWindowPathStartsServesStopsAndEndsInOrder() {
    TfrmTarvexV8Main form(Options(false, 2000));
    // Records each Ended emission; its first argument is the exit code, expected to be 0 after
    // "Exit" and 1 after a refused start.
    QSignalSpy ended(&form, &TfrmTarvexV8Main::Ended);
    // Started just before show, so the elapsed time measures how long the splash stayed up.
    QElapsedTimer sinceStart;
    sinceStart.start();
    form.show();
    // QTRY keeps processing events while it polls, and the start-up sequence only runs through the
    // event loop, so this wait is what drives it, with up to 60 s allowed.
    QTRY_VERIFY_WITH_TIMEOUT(form.StartupSequenceDone(), 60000);
    QVERIFY2(form.StartupFailure().empty(), form.StartupFailure().c_str());
    QVERIFY(box->Messages().empty());
    QVERIFY(AllPortsAnswer());
    // Sends a real REST request and requires a status back, which shows the REST listener answers
    // HTTP and does not only accept the connection.
    QVERIFY(tarvex::server::testing::SendOnce(Ports().REST, "GET", "/v1/rest/customer").Status > 0);
    QVERIFY(MenuEnabled(form));

    // No tray offscreen: two seconds on, the splash becomes a framed window with the menu.
    QTRY_COMPARE_WITH_TIMEOUT(form.windowTitle(), QStringLiteral("TARVEX V8"), 10000);
    // The framed window must not appear before the 2000 ms hide delay passed to Options; the
    // elapsed time is printed if this check fails.
    QVERIFY2(sinceStart.elapsed() >= 2000, std::to_string(sinceStart.elapsed()).c_str());
    QVERIFY(form.isVisible());
    QVERIFY(!form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(form.contextMenuPolicy(), Qt::CustomContextMenu);
    // Polled, because the log entry for the missing tray may be written after the title changes.
    QTRY_VERIFY(LogText().find("No system tray") != std::string::npos);

    // The ports are checked right after trigger with no wait, so "Shut down" must close all
    // listeners, and "Start up" open them again, before trigger returns.
    form.Shutdown1->trigger();
    QVERIFY(!AnyPortAnswers());
    form.Startup1->trigger();
    QVERIFY(AllPortsAnswer());

    // The menu is out of reach while a window it opened is open.
    bool disabledWhileOpen = false;
    // The callback is registered before the menu item is triggered and inspects the dialog while
    // it is open; the results are read only after trigger returns.
    WhenModal<TfrmTarvexStatusPanel>([&](TfrmTarvexStatusPanel* panel) {
      disabledWhileOpen = !MenuEnabled(form);
      // Closing the dialog ends its modal run, which lets trigger return.
      panel->reject();
    });
    form.Monitor1->trigger();
    QVERIFY(disabledWhileOpen);
    QVERIFY(MenuEnabled(form));

    // "Configure" edits the program folder's configuration, without an About button.
    QString scriptPort;
    bool aboutHidden = false;
    // Reset so that the true value left by the monitor check cannot stand in for this one.
    disabledWhileOpen = false;
    WhenModal<TfrmTarvexConfiguration>([&](TfrmTarvexConfiguration* configuration) {
      disabledWhileOpen = !MenuEnabled(form);
      aboutHidden = configuration->btnAbout->isHidden();
      scriptPort = Named<QLineEdit>(configuration, "edtScriptServerPort")->text();
      configuration->reject();
    });
    form.Configure1->trigger();
    QVERIFY(disabledWhileOpen);
    QVERIFY(aboutHidden);
    QCOMPARE(scriptPort, QString::number(Ports().Script));
    QVERIFY(MenuEnabled(form));

    // The About box of the tray names the product.
    QString product, version, build, api, interface;
    // The starting values are the opposite of what is expected, so the checks after the About box
    // pass only if the callback actually ran.
    bool productShown = false, interfaceShown = true;
    WhenModal<TfrmTarvexAbout>([&](TfrmTarvexAbout* about) {
      disabledWhileOpen = !MenuEnabled(form);
      product = about->lblProductNameOverride->text();
      productShown = about->lblProductNameOverride->isVisible();
      version = about->lblVersion->text();
      build = about->lblBuild->text();
      api = about->lblAPIVersion->text();
      interface = about->lblInterface->text();
      interfaceShown = about->lblInterface->isVisible();
      about->accept();
    });
    form.About1->trigger();
    QVERIFY(disabledWhileOpen);
    QCOMPARE(product, QStringLiteral("Tarvex for Retail Pro 8"));
    QVERIFY(productShown);
    QCOMPARE(version, QStringLiteral("Tarvex Service Version: 3.1"));
    QCOMPARE(build, QStringLiteral("Build ") + QString::fromStdString(ProgramVersionText()));
    QCOMPARE(api, QStringLiteral("API: 001.000.000"));
    QCOMPARE(interface, QStringLiteral("RDA2 version: 8.x"));
    QVERIFY(!interfaceShown);

    form.Exit1->trigger();
    // Exactly one Ended, carrying exit code 0.
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.at(0).at(0).toInt(), 0);
    QVERIFY(!AnyPortAnswers());
    QVERIFY(!MenuEnabled(form));
    // Compares the last occurrences, because this test started the service twice: the final
    // "Service stopped." must come after the final "Service started.".
    QTRY_VERIFY(LogText().rfind("Service stopped.") != std::string::npos &&
                LogText().rfind("Service stopped.") > LogText().rfind("Service started."));
  }

  void withATrayTheSplashHidesAfterTheDelay() {
    // A tray is available and the hide delay is 300 ms.
    TfrmTarvexV8Main form(Options(true, 300));
    QSignalSpy ended(&form, &TfrmTarvexV8Main::Ended);
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(form.StartupSequenceDone(), 60000);
    QElapsedTimer sinceDone;
    sinceDone.start();
    QVERIFY(form.isVisible());
    QTRY_VERIFY(!form.isVisible());
    // The limit is 250 rather than 300 because sinceDone only starts once the poll notices the
    // sequence is done, which can be later than the moment the hide timer started.
    QVERIFY(sinceDone.elapsed() >= 250);
    // With a tray the form keeps its splash title; it does not become the framed "TARVEX V8"
    // window of the no-tray path.
    QCOMPARE(form.windowTitle(), QStringLiteral("Tarvex V8 Main"));
    form.Exit1->trigger();
    QCOMPARE(ended.count(), 1);
  }

  void aStopSignalClosesTheOpenWindowThenExits() {
    TfrmTarvexV8Main form(Options(false, 50));
    QSignalSpy ended(&form, &TfrmTarvexV8Main::Ended);
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(form.StartupSequenceDone(), 60000);
    // RequestExit is called from inside the monitor's modal run, the way an exit request would
    // arrive while the window is open.
    WhenModal<TfrmTarvexStatusPanel>([&](TfrmTarvexStatusPanel*) {
      // As a SIGTERM arriving while the monitor is open.
      form.RequestExit();
    });
    form.Monitor1->trigger();
    // Polled, because the exit only finishes after the open dialog has been closed through the
    // event loop.
    QTRY_COMPARE(ended.count(), 1);
    QVERIFY(!AnyPortAnswers());
  }

  void aStopSignalSavesNothingOfTheConfigurationWindowAndSaysSo() {
    // Twice: with a changed page open, and with the save question up.
    for (const bool questionUp : {false, true}) {
      WriteConfig();
      const std::string file = ProgramDir() + "Tarvex.cfg";
      // The file's bytes are taken right after WriteConfig and compared byte for byte once the
      // form has ended.
      const std::string bytes = tarvex::server::testing::ReadFileBytes(file);
      TfrmTarvexV8Main form(Options(false, 50));
      QSignalSpy ended(&form, &TfrmTarvexV8Main::Ended);
      form.show();
      QTRY_VERIFY_WITH_TIMEOUT(form.StartupSequenceDone(), 60000);
      QVERIFY2(form.StartupFailure().empty(), form.StartupFailure().c_str());
      // Real dialogs, so that the question is a window the stop closes.
      TQtMessageBox dialogs;
      // For this iteration the message boxes are real Qt dialogs, so the save question is an
      // actual QMessageBox that WhenModal can catch.
      tarvex::common::TMessageBoxScope dialogScope(dialogs);
      bool asked = false;
      WhenModal<TfrmTarvexConfiguration>([&](TfrmTarvexConfiguration* configuration) {
        Named<QLineEdit>(configuration, "edtScriptServerPort")->setText(QStringLiteral("22999"));
        if (!questionUp) return form.RequestExit();
        // Registered before the Escape key press, because the question opens during keyClick.
        WhenModal<QMessageBox>([&](QMessageBox* question) {
          asked = question->text() == QStringLiteral("Save the changes to the configuration?");
          form.RequestExit();
        });
        QTest::keyClick(configuration, Qt::Key_Escape);
      });
      form.Configure1->trigger();
      QTRY_COMPARE(ended.count(), 1);
      // asked can become true only in the second pass, and only if the question had the expected
      // text.
      QCOMPARE(asked, questionUp);
      QVERIFY(tarvex::server::testing::ReadFileBytes(file) == bytes);
      QVERIFY(!AnyPortAnswers());
      QTRY_VERIFY(
          LogText().find("the configuration window was closed and the changes on its pages were not saved") !=
          std::string::npos);
    }
  }

  void aCopyWhoseFoldersAnotherServesSaysSoOnceLogsItAndEnds() {
    // What another running copy holds: the folder of the held documents.
    const std::string cache = ProgramDir() + "Cache";
    std::filesystem::create_directories(cache);
    // Held in an optional so the lock can be released later while the test keeps running; the
    // refusal names this test's own pid, because this process holds the lock.
    std::optional<tarvex::common::TFolderLock> other(std::in_place, cache, "the held documents");
    // Held in a unique_ptr so a second form can replace it once the lock is released.
    auto form = std::make_unique<TfrmTarvexV8Main>(Options(false, 50));
    QSignalSpy ended(form.get(), &TfrmTarvexV8Main::Ended);
    form->show();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
    // The refused start ends with exit code 1.
    QCOMPARE(ended[0][0].toInt(), 1);

    const std::string refusal = "is in use by another running copy of TarvexV8 (process " +
                                std::to_string(::getpid()) + "): this copy ends without touching it";
    const std::vector<std::string> messages = box->Messages();
    // The refusal is shown exactly once, and it names both the folder and the holder's pid.
    QCOMPARE(messages.size(), size_t(1));
    QVERIFY2(messages[0].find(cache) != std::string::npos && messages[0].find(refusal) != std::string::npos,
             messages[0].c_str());
    const std::string log = LogText();
    QVERIFY2(log.find("TarvexV8 could not start: EFolderInUse: " + cache) != std::string::npos, log.c_str());
    // After the refusal the splash is no longer visible and no listener was opened.
    QVERIFY(!form->isVisible());
    QVERIFY(!AnyPortAnswers());

    // Once the other copy has gone, a new start serves.
    other.reset();
    form = std::make_unique<TfrmTarvexV8Main>(Options(false, 50));
    form->show();
    QTRY_VERIFY_WITH_TIMEOUT(form->StartupSequenceDone(), 60000);
    QVERIFY2(form->StartupFailure().empty(), form->StartupFailure().c_str());
    // The new form's listeners are polled with a 60 s timeout instead of being checked once.
    QTRY_VERIFY_WITH_TIMEOUT(AllPortsAnswer(), 60000);
    form->Exit1->trigger();
    QVERIFY(!AnyPortAnswers());
  }

  void aFailedStartupKeepsTheSplashAndStartsNothing() {
    // 70000 is above the largest TCP port number, 65535, so reading the configuration fails.
    WriteConfigWithScriptPort("70000");
    std::vector<bool> enabledWhileShown;
    std::unique_ptr<TfrmTarvexV8Main> form = std::make_unique<TfrmTarvexV8Main>(Options(false, 50));
    // Records the menu state each time a message is shown; the expected two false values mean the
    // menu stays disabled while the start-up messages are up.
    box->OnShow = [&] { enabledWhileShown.push_back(MenuEnabled(*form)); };
    QSignalSpy ended(form.get(), &TfrmTarvexV8Main::Ended);
    form->show();
    QTRY_VERIFY_WITH_TIMEOUT(form->StartupSequenceDone(), 60000);

    // The Part's text, then the bare message as the default handler shows it.
    std::vector<std::string> messages = box->Messages();
    QCOMPARE(messages.size(), size_t(2));
    const std::string method = " in TfrmTarvexV8Main.ReadINI: ";
    const size_t at = messages[0].find(method);
    // The text before " in TfrmTarvexV8Main.ReadINI: " must be a single word that is not empty:
    // the first space has to sit exactly where that tag starts.
    QVERIFY2(at != std::string::npos && at > 0 && messages[0].find(' ') == at, messages[0].c_str());
    // The second message is the first one with its prefix and method tag removed.
    QCOMPARE(messages[1], messages[0].substr(at + method.size()));
    QVERIFY(messages[1].find("70000") != std::string::npos);
    QCOMPARE(form->StartupFailure(), messages[0]);
    QCOMPARE(enabledWhileShown, (std::vector<bool>{false, false}));

    // The splash stays, well past the hide delay.
    QTest::qWait(300);
    QVERIFY(form->isVisible());
    QVERIFY(form->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The menu is enabled once the sequence has finished, even though start-up failed.
    QVERIFY(MenuEnabled(*form));

    // "Start up" says why again and opens nothing.
    form->Startup1->trigger();
    messages = box->Messages();
    QCOMPARE(messages.size(), size_t(3));
    // "Start up" repeats the first failure text word for word, as the third message.
    QCOMPARE(messages[2], messages[0]);
    QVERIFY(!AnyPortAnswers());

    // So does the monitor's "Go"; About works.
    WhenModal<TfrmTarvexStatusPanel>([](TfrmTarvexStatusPanel* panel) {
      // "Go" in the monitor gives a fourth message with the same text, and it starts no listener.
      Named<QPushButton>(panel, "btnRunScript")->click();
      panel->reject();
    });
    form->Monitor1->trigger();
    messages = box->Messages();
    QCOMPARE(messages.size(), size_t(4));
    QCOMPARE(messages[3], messages[0]);
    bool aboutShown = false;
    WhenModal<TfrmTarvexAbout>([&](TfrmTarvexAbout* about) {
      aboutShown = true;
      about->accept();
    });
    form->About1->trigger();
    QVERIFY(aboutShown);

    // "Configure" shows why it cannot save and leaves the file as it is, also
    // after the port was mended and "Close" pressed.
    const std::string file = ProgramDir() + "Tarvex.cfg";
    const std::string bytes = tarvex::server::testing::ReadFileBytes(file);
    QString why;
    bool portEnabled = true;
    WhenModal<TfrmTarvexConfiguration>([&](TfrmTarvexConfiguration* configuration) {
      why = Named<QLabel>(configuration, "lblReadOnly")->text();
      portEnabled = Named<QLineEdit>(configuration, "edtScriptServerPort")->isEnabled();
      Named<QLineEdit>(configuration, "edtScriptServerPort")->setText(QString::number(Ports().Script));
      // Even with the port mended, "Close" must not write the file, because the window was opened
      // read-only.
      Named<QPushButton>(configuration, "btnClose")->click();
    });
    form->Configure1->trigger();
    QVERIFY2(why.contains(QStringLiteral("70000")), qPrintable(why));
    QVERIFY(why.contains(QString::fromStdString(file)));
    QVERIFY(!portEnabled);
    QVERIFY(tarvex::server::testing::ReadFileBytes(file) == bytes);
    // Still four messages: the configuration window gave its reason on lblReadOnly, not through a
    // message box.
    QCOMPARE(box->Messages().size(), size_t(4));

    form->Exit1->trigger();
    QCOMPARE(ended.count(), 1);
    // OnShow captures form by reference, so it is cleared before the form is destroyed to keep a
    // later message from reading a deleted form.
    box->OnShow = nullptr;
    form.reset();
  }
};

// Runs every private slot of MainFormTest with the given command line and returns 0 when all of
// them pass.
int RunMainFormTests(int argc, char** argv) {
  MainFormTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "main_form_qtest.moc"

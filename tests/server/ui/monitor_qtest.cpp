// The monitor on a running server over the seeded store: counters, sessions
// and histories as it shows them, and the test panel with its own login.
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/message_box.h"
#include "promotions/promo_table_faults.h"
#include "qtest_helpers.h"
#include "server/config_file.h"
#include "server/key_settings.h"
#include "server/processor.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/ui/tarvex_status_panel.h"
#include "support/e2e_server.h"
#include "ui_test_env.h"

using namespace tarvex::server;
using namespace tarvex::server::ui;
using namespace tarvex::server::ui::testing;

namespace {

// The user and password the test server accepts; the monitor tests log in with these.
constexpr const char* kUser = tarvex::server::testing::E2EServer::kUser;
constexpr const char* kPassword = tarvex::server::testing::E2EServer::kPassword;

// Calls Authenticate with the login key; the status comes back through a reference, and any status
// other than 200 throws with the returned token text appended to the error.
std::string Login(const std::string& AUser, const std::string& APassword) {
  std::string token;
  int status = 0;
  Authenticate(KeySettings().LoginKey, AUser, APassword, token, "1", status, "");
  if (status != 200) throw std::runtime_error("login failed: " + token);
  return token;
}

std::string Text(const QLabel* ALabel) {
  return ALabel->text().toStdString();
}

// Empty lines are skipped, so a trailing newline or blank lines do not change the trace line
// counts the tests compare.
std::vector<std::string> MemoLines(const QPlainTextEdit* AMemo) {
  std::vector<std::string> lines;
  for (const QString& line : AMemo->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    lines.push_back(line.toStdString());
  return lines;
}

// Stores consecutive values in the listed order, so 11 gives Connections 11 up to
// ProtocolVersionMismatch 17; this order must match the label suffixes the counters test reads.
void AllCounters(TListenerStatistics& AStats, int32_t AFirst) {
  std::atomic<int32_t>* counters[] = {&AStats.Connections,   &AStats.Requests,        &AStats.Successes,
                                      &AStats.Failures,      &AStats.BadAuthTokens,   &AStats.MissingProtocol,
                                      &AStats.ProtocolVersionMismatch};
  for (std::atomic<int32_t>* counter : counters) counter->store(AFirst++);
}

}  // namespace

// One server is started for the whole test case, while each test gets a new panel, a new scripted
// box and reset statistics.
class MonitorTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TServerApp> server;
  std::unique_ptr<TfrmTarvexStatusPanel> panel;
  std::unique_ptr<tarvex::common::TScriptedMessageBox> box;
  std::unique_ptr<tarvex::common::TMessageBoxScope> scope;

  // Finds a child of the current panel by its object name, so it must only be used while panel
  // exists.
  template <typename T>
  T* Control(const char* AName) {
    return Named<T>(panel.get(), AName);
  }
  // Puts the script in the memo and clicks "Go"; the tests read the results straight after the
  // click, with no waiting.
  void RunScript(const std::string& AScript) {
    Control<QPlainTextEdit>("mmoScript")->setPlainText(QString::fromStdString(AScript));
    Control<QPushButton>("btnRunScript")->click();
  }
  std::string Results() { return Control<QPlainTextEdit>("mmoResults")->toPlainText().toStdString(); }
  void SetCredentials(const char* AUser, const char* APassword) {
    Control<QLineEdit>("edtUsername")->setText(QString::fromLatin1(AUser));
    Control<QLineEdit>("edtPassword")->setText(QString::fromLatin1(APassword));
  }

 private slots:
  void initTestCase() {
    // The configuration is written before the server is built, so the server starts on the seeded
    // settings.
    WriteConfig();
    server = std::make_unique<TServerApp>(ServerOptions());
    server->Start();
  }
  void cleanupTestCase() {
    server->Stop();
    server.reset();
  }
  void init() {
    box = std::make_unique<tarvex::common::TScriptedMessageBox>();
    scope = std::make_unique<tarvex::common::TMessageBoxScope>(*box);
    // Reset before each test, so counters and histories left by one test do not appear in the
    // next.
    ResetStatistics();
    panel = std::make_unique<TfrmTarvexStatusPanel>();
    // The panel takes script processors from the shared pool through these callbacks and hands
    // each one back by moving it into DeallocateProcessor.
    panel->OnAllocateProcessor = [](QObject*) { return AllocateProcessor(); };
    panel->OnDeallocateProcessor = [](std::unique_ptr<TScriptProcessor> AProcessor) {
      DeallocateProcessor(std::move(AProcessor));
    };
    panel->show();
    // Waits until the window is shown on screen, so the visibility checks on pnlDebug and the
    // scroll bar mean something.
    QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
  }
  void cleanup() {
    // The panel is destroyed first, which ends its own session, and then every remaining session
    // is cleared.
    panel.reset();
    SessionList().Clear();
    scope.reset();
    box.reset();
  }

  void theWindowAndItsFixedTexts() {
    QCOMPARE(panel->objectName(), QStringLiteral("frmTarvexStatusPanel"));
    QCOMPARE(panel->windowTitle(), QStringLiteral("Tarvex Status Panel"));
    QCOMPARE(panel->size(), QSize(952, 770));
    auto* sessions = Control<QTableWidget>("grdAuthentications");
    QCOMPARE(sessions->columnCount(), 4);
    const char* headers[] = {"Username", "Device", "Login date/time", "Last access"};
    for (int i = 0; i < 4; ++i) QCOMPARE(sessions->horizontalHeaderItem(i)->text(), QLatin1String(headers[i]));
    QCOMPARE(Text(Control<QLabel>("lblAuthentications")), std::string("Authentications"));
    const char* titles[][2] = {{"lblScriptServer", "Script Server"}, {"lblRESTServer", "REST Server"},
                               {"lblMessageServer", "Message Server"}};
    for (auto& t : titles) QCOMPARE(Text(Control<QLabel>(t[0])), std::string(t[1]));
    for (const char* p : {"SS", "RS", "MS"}) {
      const std::string prefix(p);
      auto* pages = Control<QTabWidget>(("pgc" + prefix).c_str());
      // Only the history: no page of requests, no restart button.
      QCOMPARE(pages->count(), 1);
      QCOMPARE(pages->tabText(0), QStringLiteral("Connections"));
      auto* history = Control<QTableWidget>(("grd" + prefix + "Connections").c_str());
      QCOMPARE(history->horizontalHeaderItem(0)->text(), QStringLiteral("Connection history"));
      QVERIFY(QFontInfo(history->font()).fixedPitch());
      QVERIFY(!panel->findChild<QWidget*>(QString::fromStdString("grd" + prefix + "Requests")));
      QVERIFY(!panel->findChild<QWidget*>(QString::fromStdString("btn" + prefix + "Restarting")));
    }
    for (auto [name, text] : {std::pair{"btnAbout", "About"}, {"btnRefresh", "Refresh"}, {"btnClose", "Close"},
                              {"btnRunScript", "Go"}, {"btnBeautifyXML", "Format XML"}, {"btnAuthenticate", "Login"}})
      QCOMPARE(Control<QPushButton>(name)->text(), QLatin1String(text));
    QVERIFY(!Control<QWidget>("pnlDebug")->isVisible());
    // The execution time shows zero until a script has run.
    QCOMPARE(Text(Control<QLabel>("txtExec")), std::string("0:00:00.000"));
    QVERIFY(Control<QCheckBox>("cbNewLineAttributes")->isChecked());
    QVERIFY(Control<QCheckBox>("cbTrace")->isChecked());
    QVERIFY(Control<QLineEdit>("edtUsername")->text().isEmpty());
    QCOMPARE(Control<QLineEdit>("edtPassword")->echoMode(), QLineEdit::Password);
    // The font the platform resolves, not the one asked for.
    for (const char* memo : {"mmoScript", "mmoResults", "mmoTrace"})
      QVERIFY2(QFontInfo(Control<QPlainTextEdit>(memo)->font()).fixedPitch(), memo);
  }

  void aHistoryLineCanBeReadWhole() {
    // Holds 150 'm' characters before its tail, long enough that the line is wider than the grid's
    // viewport.
    const std::string message = "Device: [7]  " + std::string(150, 'm') + " end of the message";
    AddScriptHistory("SCRIPT", kUser, message);
    for (int i = 0; i < 5; ++i) AddScriptHistory("AUTH", kUser, "short");
    Control<QPushButton>("btnRefresh")->click();
    auto* grid = Control<QTableWidget>("grdSSConnections");
    // Row 0 holds the first line added, so the history is shown oldest first.
    const QString line = grid->item(0, 0)->text();
    QVERIFY(line.endsWith(QStringLiteral(" end of the message")));
    QVERIFY(line.contains(QLatin1String(kUser)));
    // The column holds the whole line, the grid scrolls sideways to its end.
    const int needed = QFontMetrics(grid->font()).horizontalAdvance(line);
    QVERIFY2(grid->columnWidth(0) >= needed,
             qPrintable(QStringLiteral("%1 < %2").arg(grid->columnWidth(0)).arg(needed)));
    QVERIFY(grid->columnWidth(0) > grid->viewport()->width());
    QScrollBar* bar = grid->horizontalScrollBar();
    QTRY_VERIFY(bar->isVisible());
    // Scrolling all the way right, plus the viewport width, reaches exactly the end of the column.
    QCOMPARE(bar->maximum() + grid->viewport()->width(), grid->columnWidth(0));
    // Trailing blanks of a REST line take no room.
    AddHistoryLine(RESTHistory, "GET", "127.0.0.1", "x");
    Control<QPushButton>("btnRefresh")->click();
    auto* rest = Control<QTableWidget>("grdRSConnections");
    QVERIFY(rest->item(0, 0)->text().endsWith(QLatin1Char('x')));
  }

  void countersSessionsAndHistoriesShowAsTheyStand() {
    // Two users in the configuration in force.
    TTarvexConfig config = *Config();
    config.UserList.Add("anna", TTarvexUser{});
    config.UserList.Add("bert", TTarvexUser{});
    Configuration().Publish(config);
    AllCounters(ScriptServerStats, 11);
    AllCounters(RESTServerStats, 21);
    AllCounters(MessagingServerStats, 31);
    SecurityStatistics.FailedAuths = 4;
    SecurityStatistics.BadPassword = 5;
    Login(kUser, kPassword);
    // The first login has no device and the second one gets "DEVICE-7"; the grid lists them in
    // this order, so row 1 shows the device.
    const std::string second = Login(kUser, kPassword);
    CheckAuthentication(second)->SetDevice("DEVICE-7");
    for (int i = 1; i <= 1500; ++i) AddHistoryLine(RESTHistory, "GET", "127.0.0.1", "line " + std::to_string(i));
    AddScriptHistory("SCRIPT", kUser, "Device: [7]  Success.");
    Control<QPushButton>("btnRefresh")->click();

    const char* suffixes[] = {"Connections", "Requests", "Successes", "Failures", "BadAuthTokens", "MissingProtocol",
                              "ProtocolVersionMismatch"};
    const std::pair<const char*, int> panels[] = {{"SS", 11}, {"RS", 21}, {"MS", 31}};
    for (auto [prefix, first] : panels)
      for (int i = 0; i < 7; ++i)
        QCOMPARE(Text(Control<QLabel>(("lbl" + std::string(prefix) + suffixes[i]).c_str())), std::to_string(first + i));
    QCOMPARE(Text(Control<QLabel>("lblUserAccounts")), std::string("2"));
    QCOMPARE(Text(Control<QLabel>("lblAuthenticatedUsers")), std::string("2"));
    QCOMPARE(Text(Control<QLabel>("lblFailedAuths")), std::string("4"));
    QCOMPARE(Text(Control<QLabel>("lblBadPassword")), std::string("5"));

    auto* sessions = Control<QTableWidget>("grdAuthentications");
    QCOMPARE(sessions->rowCount(), 2);
    // Time format: two-digit day, English month abbreviation, four-digit year, hour from 00 to 12,
    // then AM or PM.
    const std::regex time(R"(\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{4} (0\d|1[0-2]):\d\d:\d\d (AM|PM))");
    for (int row = 0; row < 2; ++row) {
      QCOMPARE(sessions->item(row, 0)->text().toStdString(), std::string(kUser));
      QVERIFY(std::regex_match(sessions->item(row, 2)->text().toStdString(), time));
      QVERIFY(std::regex_match(sessions->item(row, 3)->text().toStdString(), time));
    }
    QVERIFY(sessions->item(0, 1)->text().isEmpty());
    QCOMPARE(sessions->item(1, 1)->text(), QStringLiteral("DEVICE-7"));

    auto* rest = Control<QTableWidget>("grdRSConnections");
    QCOMPARE(rest->rowCount(), 1001);
    QCOMPARE(rest->item(0, 0)->text().mid(65).trimmed(), QStringLiteral("line 500"));
    QCOMPARE(rest->item(1000, 0)->text().mid(65).trimmed(), QStringLiteral("line 1500"));
    QCOMPARE(Control<QTableWidget>("grdSSConnections")->rowCount(), 1);
    QVERIFY(Control<QTableWidget>("grdSSConnections")->item(0, 0)->text().contains(QStringLiteral("Success.")));
    // The empty history: one empty row under its header.
    QCOMPARE(Control<QTableWidget>("grdMSConnections")->rowCount(), 1);
    // The empty row has no item at all, not an item with empty text.
    QVERIFY(!Control<QTableWidget>("grdMSConnections")->item(0, 0));

    // "Refresh" shows what changed since.
    ScriptServerStats.Requests = 99;
    SessionList().Clear();
    Control<QPushButton>("btnRefresh")->click();
    QCOMPARE(Text(Control<QLabel>("lblSSRequests")), std::string("99"));
    QCOMPARE(Text(Control<QLabel>("lblAuthenticatedUsers")), std::string("0"));
    QCOMPARE(sessions->rowCount(), 1);
    QVERIFY(!sessions->item(0, 0));
    // The published copy has its user list emptied, so the two added users do not stay in force
    // for the later tests.
    config.UserList.Clear();
    Configuration().Publish(config);
  }

  void aPromotionsTableThatCannotBeReadShowsOnItsLine() {
    auto* line = Control<QLabel>("lblPromotions");
    QVERIFY(line->isHidden());
    // An unreadable table makes the hidden promotions line appear with PromotionsStatusText;
    // reporting the table readable again hides the line.
    tarvex::promotions::ReportUnreadablePromoTable("BOGO", "Table \"BOGO\" not found");
    Control<QPushButton>("btnRefresh")->click();
    QVERIFY(!line->isHidden());
    QCOMPARE(Text(line), PromotionsStatusText());
    tarvex::promotions::ReportReadablePromoTable("BOGO");
    Control<QPushButton>("btnRefresh")->click();
    QVERIFY(line->isHidden());
  }

  void theTestPanelOpensOnCtrlAltReleaseOnly() {
    auto* title = Control<QLabel>("lblScriptServer");
    // Ctrl+Alt+Shift and Ctrl alone both leave the panel hidden; only a release with exactly
    // Ctrl+Alt opens it.
    QTest::mouseRelease(title, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    QVERIFY(!Control<QWidget>("pnlDebug")->isVisible());
    QTest::mouseRelease(title, Qt::LeftButton, Qt::ControlModifier);
    QVERIFY(!Control<QWidget>("pnlDebug")->isVisible());
    QTest::mouseRelease(title, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier);
    QVERIFY(Control<QWidget>("pnlDebug")->isVisible());
  }

  void aTestRunShowsCodeBodyAndTrace() {
    SetCredentials(kUser, kPassword);
    // Each case gives the results as "code\nbody" and the number of trace lines that run adds; in
    // the first case the SET RESPONSECODE after ENDSCRIPT is not run, so the code stays 200.
    const struct {
      const char* Script;
      const char* Results;
      size_t TraceLines;
    } cases[] = {
        {"SCRIPTNAME: test\nDEVICE: 7\nBEGINSCRIPT\nSET RESPONSEBODY = \"say \\\"hi\\\"\"\nENDSCRIPT\nSET RESPONSECODE = \"404\"",
         "200\nsay \"hi\"", 1},
        // No BEGINSCRIPT: every line is a header line and the script is empty.
        {"SET RESPONSEBODY = \"x\"\nSET RESPONSECODE = \"404\"", "200\n", 0},
        {"BEGINSCRIPT\nSET A = \"1\"\nIF A = \"2\" THEN\nSET RESPONSEBODY = \"no\"\nENDIF\nSET RESPONSECODE = \"201\"",
         "201\n", 5},
    };
    // The trace memo is not cleared between runs, so each case's new lines are the total minus
    // those already counted.
    size_t traced = 0;
    for (const auto& c : cases) {
      RunScript(c.Script);
      QCOMPARE(Results(), std::string(c.Results));
      const std::vector<std::string> trace = MemoLines(Control<QPlainTextEdit>("mmoTrace"));
      QCOMPARE(trace.size() - traced, c.TraceLines);
      traced = trace.size();
    }
    QVERIFY(box->Messages().empty());
    const std::vector<std::string> trace = MemoLines(Control<QPlainTextEdit>("mmoTrace"));
    // The first 12 characters are the hh:mm:ss.zzz time; then come the block state, right-aligned
    // between bars, and the script line.
    QCOMPARE(trace[0], trace[0].substr(0, 12) + " |      PROCESS | SET RESPONSEBODY = \"say \\\"hi\\\"\"");
    QVERIFY(std::regex_match(trace[0].substr(0, 12), std::regex(R"(\d\d:\d\d:\d\d\.\d{3})")));
    // One line per processed line: the time, the innermost block's state and the line.
    const char* lastRun[] = {" |      PROCESS | SET A = \"1\"", " |      PROCESS | IF A = \"2\" THEN",
                             " |       IGNORE | SET RESPONSEBODY = \"no\"", " |       IGNORE | ENDIF",
                             " |      PROCESS | SET RESPONSECODE = \"201\""};
    // The last run's five lines are compared from character 12 on, skipping their timestamps.
    for (size_t i = 0; i < 5; ++i) QCOMPARE(trace[traced - 5 + i].substr(12), std::string(lastRun[i]));
    QVERIFY(std::regex_match(Text(Control<QLabel>("txtExec")), std::regex(R"(\d\d:\d\d:\d\d\.\d{3})")));

    // Without "Trace" nothing is traced.
    Control<QCheckBox>("cbTrace")->setChecked(false);
    RunScript("BEGINSCRIPT\nSET A = \"1\"");
    // With "Trace" unchecked, the line count stays where the last traced run left it.
    QCOMPARE(MemoLines(Control<QPlainTextEdit>("mmoTrace")).size(), traced);
  }

  void aFailedRunShowsTheEnginesError() {
    SetCredentials(kUser, kPassword);
    // The string is left unterminated, so the engine fails: the results must start with "500\n",
    // carry more text after that, and leave out the body set before the error.
    RunScript("BEGINSCRIPT\nSET RESPONSEBODY = \"partial\"\nSET X = \"unterminated\n");
    const std::string results = Results();
    QVERIFY2(results.rfind("500\n", 0) == 0, results.c_str());
    QVERIFY(results.size() > 4);
    QVERIFY(results.find("partial") == std::string::npos);
  }

  void formatXmlDropsTheCodeAndIndents() {
    auto* results = Control<QPlainTextEdit>("mmoResults");
    // A response code line followed by XML; "Format XML" drops the code line and indents the rest.
    results->setPlainText(QStringLiteral("200\n<CUSTOMERS><CUSTOMER SID=\"1\" NAME=\"A\"><X>1</X></CUSTOMER></CUSTOMERS>"));
    Control<QPushButton>("btnBeautifyXML")->click();
    const std::vector<std::string> lines = MemoLines(results);
    QVERIFY(lines.size() > 3);
    QVERIFY(lines[0].find("<CUSTOMERS") != std::string::npos);
    QVERIFY(lines[1].rfind(" ", 0) == 0);
    // Attributes on their own lines while "New line attributes" is checked.
    QVERIFY(results->toPlainText().contains(QRegularExpression(QStringLiteral("\\n\\s+NAME=\"A\""))));
    // A first line that is no response code stays.
    results->setPlainText(QStringLiteral("0\n<A/>"));
    Control<QPushButton>("btnBeautifyXML")->click();
    // Either of two outcomes is accepted: one message was shown, or the text still starts with
    // "0".
    QVERIFY(box->Messages().size() == 1 || results->toPlainText().startsWith(QStringLiteral("0")));
  }

  void thePanelUsesOnlyItsOwnLoginAndEndsItOnClose() {
    // Another client's session, which the panel must neither use nor change.
    const std::string other = Login(kUser, kPassword);
    const std::shared_ptr<TTarvexAuthentication> otherSession = SessionList().Sessions()[0].second;
    const double otherLastAccess = otherSession->LastAccess();
    const size_t otherHistory = otherSession->HistoryCount();
    const int failed = SecurityStatistics.FailedAuths;
    SetCredentials(kUser, "wrong");
    RunScript("BEGINSCRIPT\nSET RESPONSEBODY = \"ran\"");
    // A bad password gives only this text, with no code line, adds one failed authentication and
    // creates no session.
    QCOMPARE(Results(), std::string("Authentication failed (bad password)"));
    QCOMPARE(SecurityStatistics.FailedAuths.load(), failed + 1);
    QCOMPARE(SessionList().Count(), size_t(1));
    QVERIFY(SessionList().Sessions()[0].first == other);
    QCOMPARE(otherSession->HistoryCount(), otherHistory);
    QCOMPARE(otherSession->LastAccess(), otherLastAccess);

    // The right password logs the panel in with a session of its own; a new
    // login replaces it.
    SetCredentials(kUser, kPassword);
    RunScript("BEGINSCRIPT\nSET RESPONSEBODY = \"ran\"");
    QCOMPARE(Results(), std::string("200\nran"));
    // The panel's own session is the second one in the list.
    QCOMPARE(SessionList().Count(), size_t(2));
    // "Login" starts a new session that replaces the panel's old one, so the count stays at 2,
    // also after the next run.
    Control<QPushButton>("btnAuthenticate")->click();
    QCOMPARE(SessionList().Count(), size_t(2));
    RunScript("BEGINSCRIPT\nSET RESPONSEBODY = \"again\"");
    QCOMPARE(SessionList().Count(), size_t(2));

    // Closing the panel ends its session and leaves only the other client's session.
    panel->close();
    QCOMPARE(SessionList().Count(), size_t(1));
    QVERIFY(SessionList().Sessions()[0].first == other);
  }

  void refreshWhileListenersLogInAndOutAndAddLines() {
    std::atomic<bool> stop{false};
    std::atomic<int> logins{0};
    std::vector<std::thread> threads;
    // Eight threads run 400 iterations each and log in and out when i is a multiple of 40, which
    // is up to 10 logins per thread; stop can end them early.
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < 400 && !stop; ++i) {
          AddHistoryLine(RESTHistory, "GET", "127.0.0.1", "thread " + std::to_string(t));
          AddScriptHistory("SCRIPT", kUser, "line " + std::to_string(i));
          ScriptServerStats.Requests++;
          if (i % 40 == 0) {
            const std::string token = Login(kUser, kPassword);
            logins++;
            CheckAuthentication(token)->SetDevice("D" + std::to_string(t));
            Logout(token);
          }
        }
      });
    // The GUI thread refreshes 40 times while the threads are writing histories, counters and
    // sessions.
    for (int i = 0; i < 40; ++i) Control<QPushButton>("btnRefresh")->click();
    stop = true;
    for (std::thread& thread : threads) thread.join();
    Control<QPushButton>("btnRefresh")->click();
    QVERIFY(logins > 0);
    // Every login was followed by a logout, so after joining the threads no user is authenticated.
    QCOMPARE(Text(Control<QLabel>("lblAuthenticatedUsers")), std::string("0"));
    // After the final refresh the script grid has one row per line in ScriptHistory.
    QCOMPARE(Control<QTableWidget>("grdSSConnections")->rowCount(), int(ScriptHistory.Count()));
  }
};

int RunMonitorTests(int argc, char** argv) {
  MonitorTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "monitor_qtest.moc"

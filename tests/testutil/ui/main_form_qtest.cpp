// The TarvexTest window offscreen: its controls by name, their defaults, and
// the buttons that drive the request model.
//   main_form_qtest [-screenshot:<file.png>] [Qt Test options]
// With -screenshot the window as it opens is also saved as a PNG.
#include "common/command_line.h"
#include "common/message_box.h"
#include "testutil/ui/tarvex_test_main_form.h"

#include "support/fakes.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using namespace tarvex::testclient;
using tarvex::testclient::testing::FakeHttpClient;

namespace {

// Set in main before Qt Test runs and read only by the screenshot slot.
QString g_screenshotPath;

// Looks up a descendant by object name; a miss is logged and returns null.
template <typename T>
T* Find(QWidget* root, const QString& name) {
  T* found = root->findChild<T*>(name);
  if (!found) qWarning("no control named %s", qPrintable(name));
  return found;
}

// Counts ticked boxes anywhere below the widget, nested ones included.
int CheckedCount(QWidget* tab) {
  int n = 0;
  for (QCheckBox* box : tab->findChildren<QCheckBox*>()) n += box->isChecked();
  return n;
}

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs init before every test slot, so each slot gets a fresh fake client, message box
  // and window. The window takes both fakes by reference, so they are made first.
  void init() {
    http = std::make_unique<FakeHttpClient>();
    messages = std::make_unique<tarvex::common::TScriptedMessageBox>();
    window = std::make_unique<TfrmTarvexTestMain>(*http, *messages);
    window->show();
    // Waits until the window is on screen, so sizes and clicks act on a laid-out window.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  // Only the window is dropped here. The fakes it refers to live until the next init replaces
  // them, so the window never outlives them.
  void cleanup() { window.reset(); }

  void controlsCarryTheirNames() {
    const char* names[] = {
        "pnlRequestSettings",
        "pnlData",
        "Image1",
        "edtHost",
        "edtPort",
        "rgProtocol",
        "rgAccept",
        "pnlLogin",
        "edtUsername",
        "edtPassword",
        "edtWorkstation",
        "btnLogin",
        "edtAuthToken",
        "edtPoweredBy",
        "mmoURLCache",
        "btnHelp",
        "btnBeautify",
        "pcMethod",
        "pgPOST",
        "pgGET",
        "pgPUT",
        "pgDelete",
        "pcPOSTAttributes",
        "pcGETAttributes",
        "pcPUTAttributes",
        "pcDeleteAttributes",
        "mmoPostBody",
        "mmoURL",
        "mmoResponse",
        "lblHTTPResponseNo",
        "btnPOSTNone",
        "btnPOSTSome",
        "btnPOSTAll",
        "btnPOSTGo",
        "btnPOSTMultipleURLs",
        "btnNone",
        "btnSome",
        "btnAll",
        "btnGo",
        "btnMultipleURLs",
        "btnAdd",
        "btnClear",
        "btnPUTNone",
        "btnPUTSome",
        "btnPUTAll",
        "btnPUTGo",
        "btnPUTMultipleURLs",
        "btnDELETEGo",
        "lblGETSONote",
        "mmoGETCustomerFilters",
        "mmoPOSTSODepositFilters",
        "edtDeleteInvoiceItemKey2",
    };
    // findChild searches all descendants, so names on nested pages count.
    for (const char* name : names) QVERIFY2(window->findChild<QWidget*>(name), name);
  }

  void opensWithTheDefaults() {
    QCOMPARE(window->windowTitle(), QStringLiteral("Tarvex Test"));
    // The window opens larger than its minimum.
    QCOMPARE(window->minimumSize(), QSize(866, 572));
    QCOMPARE(window->size(), QSize(1304, 896));
    QCOMPARE(Find<QLineEdit>(window.get(), "edtHost")->text(), QStringLiteral("localhost"));
    QCOMPARE(Find<QLineEdit>(window.get(), "edtPort")->text(), QStringLiteral("443"));
    QVERIFY(Find<QRadioButton>(window.get(), "rgProtocolHTTPS")->isChecked());
    QVERIFY(Find<QRadioButton>(window.get(), "rgAcceptXML")->isChecked());
    QCOMPARE(Find<QGroupBox>(window.get(), "rgProtocol")->title(), QStringLiteral("Protocol"));
    QCOMPARE(Find<QLineEdit>(window.get(), "edtUsername")->text(), QString());
    QCOMPARE(Find<QLineEdit>(window.get(), "edtPassword")->echoMode(), QLineEdit::Password);
    QCOMPARE(Find<QLineEdit>(window.get(), "edtWorkstation")->text(), QStringLiteral("1"));
    QVERIFY(Find<QLineEdit>(window.get(), "edtPoweredBy")->isReadOnly());
    // The token field starts with a red base, since nobody is logged in yet.
    QCOMPARE(Find<QLineEdit>(window.get(), "edtAuthToken")->palette().color(QPalette::Base), QColor(Qt::red));
    QVERIFY(Find<QPlainTextEdit>(window.get(), "mmoURL")->isReadOnly());
    QVERIFY(Find<QLineEdit>(window.get(), "edtHost")->toolTip().contains("http://"));

    auto* pcMethod = Find<QTabWidget>(window.get(), "pcMethod");
    // Read (GET) is the page in view.
    QCOMPARE(pcMethod->currentWidget()->objectName(), QStringLiteral("pgGET"));
    const QStringList pageCaptions = {"Create (POST)", "Read (GET)", "Update (PUT)", "Delete (DELETE)"};
    // The page tabs run POST, GET, PUT, Delete, which the indexes used below rely on.
    for (int i = 0; i < 4; ++i) QCOMPARE(pcMethod->tabText(i), pageCaptions[i]);

    const QString url = Find<QPlainTextEdit>(window.get(), "mmoURL")->toPlainText();
    QVERIFY2(url.startsWith("https://localhost:443/v1/rest/customer?cols=\"Active\",\"Address3\","),
             qPrintable(url));
    QVERIFY2(url.endsWith("&filters=\"Sbs No\",eq,1;\"Last Name\",lk,\"Test\""), qPrintable(url));
    // The memo shows the two filter lines that the URL joins with ";".
    QCOMPARE(Find<QPlainTextEdit>(window.get(), "mmoGETCustomerFilters")->toPlainText(),
             QStringLiteral("\"Sbs No\",eq,1\n\"Last Name\",lk,\"Test\""));

    // Boxes, value edits and hints per page.
    struct PageCounts {
      const char* page;
      int boxes, edits;
    };
    // Only line edits whose names start with edt count as value edits. The Read page has none,
    // Create has one per box, and Update has fewer than it has boxes.
    for (const PageCounts& c :
         {PageCounts{"pgGET", 1444, 0}, PageCounts{"pgPOST", 628, 628}, PageCounts{"pgPUT", 618, 578}}) {
      QWidget* page = Find<QWidget>(window.get(), c.page);
      const auto boxes = page->findChildren<QCheckBox*>();
      QCOMPARE(static_cast<int>(boxes.size()), c.boxes);
      int edits = 0;
      for (QLineEdit* edit : page->findChildren<QLineEdit*>()) edits += edit->objectName().startsWith("edt");
      QCOMPARE(edits, c.edits);
      // Each box's tooltip repeats its caption.
      for (QCheckBox* box : boxes) QCOMPARE(box->toolTip(), box->text());
    }
    auto* invoiceItemKeys = Find<QWidget>(window.get(), "tsDeleteInvoiceItem");
    // The Delete InvoiceItem tab has three key edits.
    QCOMPARE(static_cast<int>(invoiceItemKeys->findChildren<QLineEdit*>().size()), 3);
    // The label keeps its colon; the URL built from it, checked below, uses the name without it.
    QCOMPARE(Find<QLabel>(window.get(), "lblDeleteInvoiceItemKey2")->text(), QStringLiteral("Item_Pos:"));
  }

  void someAllNoneFollowTheURL() {
    QWidget* customer = Find<QWidget>(window.get(), "tsGETCustomer");
    auto* mmoURL = Find<QPlainTextEdit>(window.get(), "mmoURL");
    // 21 boxes are ticked as the window opens, the columns of the starting URL.
    QCOMPARE(CheckedCount(customer), 21);
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnSome"), Qt::LeftButton);
    QCOMPARE(CheckedCount(customer), 22);
    // Some adds a common box that was not ticked at start.
    QVERIFY(mmoURL->toPlainText().contains("\"Max%20Discount%20Perc\""));
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnAll"), Qt::LeftButton);
    QCOMPARE(CheckedCount(customer), 153);
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnNone"), Qt::LeftButton);
    QCOMPARE(CheckedCount(customer), 0);
    // With no box ticked, cols is empty and the filters follow at once.
    QVERIFY(mmoURL->toPlainText().contains("?cols=&filters="));

    // One box clicked by the user joins cols.
    auto* box = Find<QCheckBox>(window.get(), "cbGETCustomer_1");
    // The box named _1 carries this caption, so clicking it ticks exactly that column.
    QCOMPARE(box->text(), QStringLiteral("Address Created Date"));
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY2(mmoURL->toPlainText().contains("?cols=\"Address%20Created%20Date\"&filters="),
             qPrintable(mmoURL->toPlainText()));
  }

  void protocolSwitchAndHostEdits() {
    auto* mmoURL = Find<QPlainTextEdit>(window.get(), "mmoURL");
    // click also emits the button's signals, so the model sees the change as if the user made it.
    Find<QRadioButton>(window.get(), "rgProtocolHTTP")->click();
    QCOMPARE(Find<QLineEdit>(window.get(), "edtPort")->text(), QStringLiteral("80"));
    QVERIFY(mmoURL->toPlainText().startsWith("http://localhost:80/v1/rest/customer?cols="));

    // On the Delete page the host follows into the Delete URL, with the keys typed there.
    auto* pcMethod = Find<QTabWidget>(window.get(), "pcMethod");
    // Index 3 is the Delete page.
    pcMethod->setCurrentIndex(3);
    auto* deleteTabs = Find<QTabWidget>(window.get(), "pcDeleteAttributes");
    deleteTabs->setCurrentIndex(2);  // InvoiceItem
    QTest::keyClicks(Find<QLineEdit>(window.get(), "edtDeleteInvoiceItemKey2"), "7");
    auto* edtHost = Find<QLineEdit>(window.get(), "edtHost");
    // Selecting first makes the typed text replace "localhost".
    edtHost->selectAll();
    QTest::keyClicks(edtHost, "srv");
    // The URL keeps http and port 80 from the switch above and carries the key typed on the Delete
    // page.
    QCOMPARE(mmoURL->toPlainText(),
             QStringLiteral("http://srv:80/v1/rest/invoiceitem?filters=\"Subsidiary%20Number\",eq,\"\";"
                            "\"Invoice%20SID\",eq,\"\";\"Item_Pos\",eq,\"7\""));
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnDELETEGo"), Qt::LeftButton);
    // The Go button on the Delete page sends one DELETE.
    QCOMPARE(static_cast<int>(http->requests.size()), 1);
    QCOMPARE(QString::fromStdString(http->requests[0].method), QStringLiteral("DELETE"));
  }

  void createPageBuildsThePayload() {
    Find<QTabWidget>(window.get(), "pcMethod")->setCurrentIndex(0);
    // None comes first, so only Last Name is ticked and it becomes ATT0.
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnPOSTNone"), Qt::LeftButton);
    QTest::mouseClick(Find<QCheckBox>(window.get(), "cbPOSTCustomer_2"), Qt::LeftButton);  // Last Name
    QTest::keyClicks(Find<QLineEdit>(window.get(), "edtPOSTCustomer_2"), "Smith");
    QCOMPARE(
        Find<QPlainTextEdit>(window.get(), "mmoPostBody")->toPlainText(),
        QStringLiteral("<Customers><Customer><ATT0 id=\"Last Name\">Smith</ATT0></Customer></Customers>"));
    // Switching Accept rebuilds the payload shown.
    Find<QRadioButton>(window.get(), "rgAcceptJSON")->click();
    QCOMPARE(Find<QPlainTextEdit>(window.get(), "mmoPostBody")->toPlainText(),
             QStringLiteral("{\"Customers\":[{\"Last Name\":\"Smith\"}]}"));
  }

  void loginShowsTheTokenAndHidesTabs() {
    // The token header here is lowercase, and the model reads it anyway.
    http->Answer(200, "", {{"tvx-auth-token", "T0K3N"}, {"X-Powered-By", "Retail Pro 8"}});
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnLogin"), Qt::LeftButton);
    auto* token = Find<QLineEdit>(window.get(), "edtAuthToken");
    QCOMPARE(token->text(), QStringLiteral("T0K3N"));
    // The logged-in colour of the token field.
    QCOMPARE(token->palette().color(QPalette::Base), QColor(0xEA, 0xF5, 0xF7));
    QCOMPARE(Find<QLineEdit>(window.get(), "edtPoweredBy")->text(), QStringLiteral("Retail Pro 8"));
    // The Read page's Customer filters change after a login with this X-Powered-By value, as the
    // model test also shows.
    QCOMPARE(Find<QPlainTextEdit>(window.get(), "mmoGETCustomerFilters")->toPlainText(),
             QStringLiteral("\"Last Name\",lk,\"Test\""));
    for (const char* pages :
         {"pcPOSTAttributes", "pcGETAttributes", "pcPUTAttributes", "pcDeleteAttributes"}) {
      auto* tabs = Find<QTabWidget>(window.get(), pages);
      int hidden = 0;
      for (int i = 0; i < tabs->count(); ++i) hidden += !tabs->isTabVisible(i);
      // Four tabs are hidden on each tab widget.
      QCOMPARE(hidden, 4);
    }

    // A refused login: the error box, and the token gone.
    http->Answer(401, "Authentication failed (bad password)");
    // The model's Login throws on a 401; the window reports it in a message box and clears the
    // token.
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnLogin"), Qt::LeftButton);
    QCOMPARE(token->text(), QString());
    QCOMPARE(token->palette().color(QPalette::Base), QColor(Qt::red));
    // Only one box shows, since init gave this test a fresh message box.
    QCOMPARE(messages->Messages().size(), size_t{1});
    QVERIFY(QString::fromStdString(messages->Messages()[0]).contains("Authentication failed (bad password)"));
  }

  void answersAndHelp() {
    http->Answer(404, "Resource not found");
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnGo"), Qt::LeftButton);
    // The status label shows the number of a failing answer too.
    QCOMPARE(Find<QLabel>(window.get(), "lblHTTPResponseNo")->text(), QStringLiteral("404"));
    QCOMPARE(Find<QPlainTextEdit>(window.get(), "mmoResponse")->toPlainText(),
             QStringLiteral("EHTTPProtocolException: HTTP/1.1 404 Reason\nResource not found"));
    // Add copies the URL shown into the cache memo.
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnAdd"), Qt::LeftButton);
    QCOMPARE(Find<QPlainTextEdit>(window.get(), "mmoURLCache")->toPlainText(),
             Find<QPlainTextEdit>(window.get(), "mmoURL")->toPlainText());
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnClear"), Qt::LeftButton);
    QCOMPARE(Find<QPlainTextEdit>(window.get(), "mmoURLCache")->toPlainText(), QString());
    QTest::mouseClick(Find<QPushButton>(window.get(), "btnHelp"), Qt::LeftButton);
    // Help adds one message; the 404 above added none, since it went to the response memo.
    QCOMPARE(messages->Messages().size(), size_t{1});
  }

  void screenshot() {
    // Skipped unless main found the switch.
    if (g_screenshotPath.isEmpty()) QSKIP("no -screenshot: switch given");
    // Painting first makes the grab show the current state.
    window->repaint();
    QVERIFY(window->grab().save(g_screenshotPath, "PNG"));
  }

 private:
  std::unique_ptr<FakeHttpClient> http;
  std::unique_ptr<tarvex::common::TScriptedMessageBox> messages;
  std::unique_ptr<TfrmTarvexTestMain> window;
};

int main(int argc, char* argv[]) {
  // Stored before GetSwitchValue, which reads the arguments from there.
  tarvex::common::SetProgramArguments(argc, argv);
  std::string path;
  // The switch may start with "-" or "/", with the separator kind ColonFirst, as in the usage line
  // above. The path is kept in the local 8-bit encoding.
  if (tarvex::common::GetSwitchValue("screenshot", "-/", true, path,
                                     tarvex::common::TSwitchSeparator::ColonFirst))
    g_screenshotPath = QString::fromLocal8Bit(path.c_str());
  // Qt Test refuses options it does not know: ours is taken out first.
  std::vector<char*> args;
  // argv[0] is always kept. Any other argument that starts with the switch, in either case and
  // with either prefix, is dropped.
  for (int i = 0; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (i == 0 || !(arg.startsWith("-screenshot", Qt::CaseInsensitive) ||
                    arg.startsWith("/screenshot", Qt::CaseInsensitive)))
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  // QApplication keeps references to count and args, which stay alive until main ends.
  QApplication app(count, args.data());
  MainFormTest test;
  // Qt Test gets the filtered list as well, so it never sees the switch.
  return QTest::qExec(&test, count, args.data());
}

#include "main_form_qtest.moc"

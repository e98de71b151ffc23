// The pieces the windows are made of: text at the widget edge, the monitor's
// time format, the test panel's script, the Qt message boxes and the About box.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <stdexcept>
#include <string>

#include "common/date_time.h"
#include "common/message_box.h"
#include "server/ui/form_parts.h"
#include "server/ui/guarded.h"
#include "server/ui/qt_message_box.h"
#include "server/ui/tarvex_about.h"
#include "server/ui/tarvex_status_panel.h"
#include "server/ui/widget_text.h"
#include "qtest_helpers.h"
#include "support/temp_folder.h"

using namespace tarvex::server::ui;
using tarvex::server::ui::testing::WhenModal;


// Each private slot is one Qt Test case; QTest::qExec runs them in declaration order.
class WidgetPartsTest : public QObject {
  Q_OBJECT

 private slots:
  void textCrossesTheWidgetEdgeAsCp1252() {
    // Euro sign and e-acute exist in CP1252; the Cyrillic letter and the emoji do not.
    const std::string bytes = "Caf\xE9 \x80 5";
    // The CP1252 bytes map to their Unicode characters, and FromWidget maps them back to the same
    // bytes.
    QCOMPARE(ToWidget(bytes), QString::fromUtf8("Caf\u00e9 \u20ac 5"));
    QCOMPARE(FromWidget(ToWidget(bytes)), bytes);
    // A character outside CP1252 becomes a single '?', so the emoji, two UTF-16 units in a
    // QString, still gives one '?' and the text comes out as "?x?y".
    QCOMPARE(FromWidget(QString::fromUtf8("\u0416x\U0001F600y")), std::string("?x?y"));
    // A memo's lines become CR LF lines, and a CR in a text becomes a line break.
    QCOMPARE(FromMemo(QStringLiteral("a\nb\n")), std::string("a\r\nb\r\n"));
    // A lone CR and a CR LF both become LF, while an LF already there is kept: "200\r<a/>\r\nx\ny"
    // gives four lines.
    QCOMPARE(ToMemo("200\r<a/>\r\nx\ny"), QStringLiteral("200\n<a/>\nx\ny"));
  }

  void monitorTimesUseTheFixedEnglishTwelveHourFormat() {
    using tarvex::common::EncodeDate;
    using tarvex::common::EncodeTime;
    // The cases pin the edges: midnight is 12 AM, the noon hour is 12 PM, 999 ms does not round up
    // to the next second, and a leap day is accepted.
    const struct {
      double Value;
      const char* Text;
    } cases[] = {
        {EncodeDate(2026, 3, 7) + EncodeTime(14, 5, 9, 0), "07-Mar-2026 02:05:09 PM"},
        {EncodeDate(2025, 12, 31) + EncodeTime(0, 0, 0, 0), "31-Dec-2025 12:00:00 AM"},
        {EncodeDate(2025, 1, 1) + EncodeTime(12, 59, 59, 999), "01-Jan-2025 12:59:59 PM"},
        {EncodeDate(2024, 2, 29) + EncodeTime(11, 30, 0, 0), "29-Feb-2024 11:30:00 AM"},
    };
    for (const auto& c : cases) QCOMPARE(FormatMonitorTime(c.Value), std::string(c.Text));
  }

  // Each case gives the fixed-pitch families, the system's fixed family and the family expected;
  // an empty list gives an empty name.
  void theFixedFaceIsChosenAmongTheFixedPitchFamilies() {
    const QString dejaVu = QStringLiteral("DejaVu Sans Mono");
    const struct {
      QStringList Fixed;
      QString System;
      QString Chosen;
    } cases[] = {
        // DejaVu first, whatever the system names as its fixed font.
        {{QStringLiteral("Liberation Mono"), dejaVu}, QStringLiteral("Liberation Mono"), dejaVu},
        // A system fixed family that is not fixed-pitch (Noto Sans Mono to Qt) is passed over.
        {{QStringLiteral("Liberation Mono"), QStringLiteral("Courier 10 Pitch")}, QStringLiteral("Noto Sans Mono"),
         QStringLiteral("Courier 10 Pitch")},
        {{QStringLiteral("Liberation Mono"), QStringLiteral("Courier 10 Pitch")}, QStringLiteral("Liberation Mono"),
         QStringLiteral("Liberation Mono")},
        {{}, QStringLiteral("DejaVu Sans"), QString()},
    };
    for (const auto& c : cases) QCOMPARE(ChooseFixedPitchFamily(c.Fixed, c.System), c.Chosen);
    // On this machine, whichever fonts it has: the face drawn is fixed-pitch.
    QVERIFY(QFontInfo(FixedPitchFont()).fixedPitch());
  }

  // The cases show that lines before BEGINSCRIPT are dropped and text from ENDSCRIPT on is cut,
  // with both markers matched in any case. Leading spaces are kept, and no BEGINSCRIPT, or an
  // ENDSCRIPT ahead of it, gives an empty script.
  void theTestPanelDropsHeaderLinesAndCutsAtEndScript() {
    const struct {
      const char* Text;
      const char* Script;
    } cases[] = {
        {"SCRIPTNAME: test\r\nDEVICE: 7\r\nDEVKEY: k\r\nBEGINSCRIPT\r\nSET A = \"1\"\r\nENDSCRIPT\r\nSET B = \"2\"",
         "SET A = \"1\"\r\n"},
        {"beginscript\r\n  SET A = \"1\"", "  SET A = \"1\""},
        {"SET A = \"1\"\r\nSET B = \"2\"", ""},
        {"SCRIPTNAME: x\r\nendscript\r\nBEGINSCRIPT\r\nSET A = \"1\"", ""},
        {"BEGINSCRIPT", ""},
        {"", ""},
    };
    for (const auto& c : cases) QCOMPARE(TestPanelScript(c.Text), std::string(c.Script));
  }

  void messageBoxesAnswerWhatTheUserClicks() {
    TQtMessageBox box;
    QString shown;
    // Each action is armed before the call, because ConfirmYesNo blocks in the box's modal loop
    // until the timer's action answers it.
    WhenModal<QMessageBox>([&shown](QMessageBox* m) {
      shown = m->text();
      m->button(QMessageBox::Yes)->click();
    });
    QVERIFY(box.ConfirmYesNo("Delete user \"anna\"?\rSure?"));
    // The CR in the question reaches the box as a line break.
    QCOMPARE(shown, QStringLiteral("Delete user \"anna\"?\nSure?"));
    WhenModal<QMessageBox>([](QMessageBox* m) { m->button(QMessageBox::No)->click(); });
    QVERIFY(!box.ConfirmYesNo("Delete?"));
    // Closed as by its Cancel, a question is answered No.
    WhenModal<QMessageBox>([](QMessageBox* m) { m->reject(); });
    QVERIFY(!box.ConfirmYesNo("Delete?"));
    WhenModal<QMessageBox>([&shown](QMessageBox* m) {
      shown = m->text();
      m->accept();
    });
    box.ShowMessage("Message sent");
    QCOMPARE(shown, QStringLiteral("Message sent"));

    // Three answers; Escape, and any close that is no button, put it off.
    using tarvex::common::TAnswer;
    const struct {
      std::function<void(QMessageBox*)> Act;
      TAnswer Answer;
    } answers[] = {
        {[](QMessageBox* m) { m->button(QMessageBox::Yes)->click(); }, TAnswer::Yes},
        {[](QMessageBox* m) { m->button(QMessageBox::No)->click(); }, TAnswer::No},
        {[](QMessageBox* m) { m->button(QMessageBox::Cancel)->click(); }, TAnswer::Cancel},
        {[](QMessageBox* m) { QTest::keyClick(m, Qt::Key_Escape); }, TAnswer::Cancel},
        {[](QMessageBox* m) { m->reject(); }, TAnswer::Cancel},
    };
    // Each row arms its own action; shown is overwritten every time, so each check reads the text
    // of the box that row just answered.
    for (const auto& a : answers) {
      WhenModal<QMessageBox>([&shown, &a](QMessageBox* m) {
        shown = m->text();
        a.Act(m);
      });
      QVERIFY(box.ConfirmYesNoCancel("Save the changes to the configuration?") == a.Answer);
      QCOMPARE(shown, QStringLiteral("Save the changes to the configuration?"));
    }
  }

  void theFolderChooserOffersExistingFoldersOnly() {
    tarvex::server::testing::TempFolder root;
    QDir(QString::fromStdString(root.Path())).mkdir(QStringLiteral("in"));
    TQtMessageBox box;
    QFileDialog::Options options;
    // Selects the subfolder and accepts through the meta-object, since QFileDialog's accept is not
    // public.
    WhenModal<QFileDialog>([&options, &root](QFileDialog* d) {
      options = d->options();
      d->selectFile(QString::fromStdString(root.Path() + "in"));
      QMetaObject::invokeMethod(d, "accept");
    });
    std::string chosen;
    QVERIFY(box.ChooseFolder(root.Path(), chosen));
    QCOMPARE(chosen, root.Path() + "in");
    QVERIFY(options.testFlag(QFileDialog::ShowDirsOnly));
    QVERIFY(options.testFlag(QFileDialog::ReadOnly));

    WhenModal<QFileDialog>([](QFileDialog* d) { d->reject(); });
    QVERIFY(!box.ChooseFolder(root.Path(), chosen));
    // A cancelled chooser returns false and leaves chosen as the earlier pick.
    QCOMPARE(chosen, root.Path() + "in");
  }

  void anEscapingExceptionIsShownAsItsMessage() {
    tarvex::common::TScriptedMessageBox box;
    tarvex::common::TMessageBoxScope scope(box);
    // Guarded catches what the lambda throws and shows it through the scoped scripted box;
    // anything that is not a std::exception shows as "Unknown exception".
    Guarded([] { throw std::runtime_error("Disk full"); });
    Guarded([] { throw 42; });
    QCOMPARE(box.Messages(), (std::vector<std::string>{"Disk full", "Unknown exception"}));
  }

  void theAboutBoxShowsItsCreationTexts() {
    TfrmTarvexAbout about;
    about.show();
    QCOMPARE(about.objectName(), QStringLiteral("frmTarvexAbout"));
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QVERIFY(about.findChild<QWidget*>(QStringLiteral("pnlPicture")));
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("lblAPIVersion"))->text(), QStringLiteral("API: 001.000.000"));
    QCOMPARE(about.findChild<QLabel*>(QStringLiteral("lblVersion"))->text(),
             QStringLiteral("Server Plugin version: 1.1"));
    QVERIFY(QRegularExpression(QStringLiteral("^Release \\d+\\.\\d+\\.\\d+\\.\\d+$"))
                .match(about.findChild<QLabel*>(QStringLiteral("lblBuild"))->text())
                .hasMatch());
    auto* product = about.findChild<QLabel*>(QStringLiteral("lblProductNameOverride"));
    auto* interface = about.findChild<QLabel*>(QStringLiteral("lblInterface"));
    QVERIFY(!product->isVisible());
    interface->setText(QStringLiteral("RDA2 version: 8.x"));
    // The interface label stays hidden even with a text set on it; only OverrideProductName makes
    // the product label show.
    QVERIFY(!interface->isVisible());
    about.OverrideProductName("Tarvex for Retail Pro 8");
    QVERIFY(product->isVisible());
    QCOMPARE(product->text(), QStringLiteral("Tarvex for Retail Pro 8"));
    // Fixed size.
    QCOMPARE(about.minimumSize(), about.maximumSize());
  }
};

// Returns the count of failed test functions, which ui_test_main adds across all suites.
int RunWidgetPartsTests(int argc, char** argv) {
  WidgetPartsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "widget_parts_qtest.moc"

// The lists of the configuration window and their editors: users (with
// their MAC addresses and the employee question), devices, messaging
// end-points, the keys of the lists, the users' export and import, and the
// mail test against a loopback SMTP server.
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <filesystem>
#include <string>
#include <vector>

#include "common/mail.h"
#include "dataaccess/rda2/store_admin.h"
#include "config_window_fixture.h"
#include "qtest_helpers.h"
#include "server/encrypted_file.h"
#include "server/ui/email_test.h"
#include "server/ui/tarvex_device_editor.h"
#include "server/ui/tarvex_endpoint_editor.h"
#include "server/ui/tarvex_user_editor.h"
#include "support/e2e_server.h"
#include "support/smtp_test_server.h"

using namespace tarvex::server;
using namespace tarvex::server::ui;
using namespace tarvex::server::ui::testing;
namespace fs = std::filesystem;

namespace {

// Matched exactly against the fixture's recorded questions: the lines are separated by a lone
// "\r", and there are two spaces after the first sentence.
constexpr const char* kEmployeeQuestion =
    "This Tarvex user account does not have valid Retail Pro 9 employee\r"
    "associated with it.  It will not have permission to do anything.\r"
    "Would you like to select a Retail Pro 9 employee before proceeding?";

// Decrypts each stored MAC address in order, so the test can compare plaintext lists.
std::vector<std::string> Decrypted(const std::vector<std::string>& AValues) {
  std::vector<std::string> plain;
  for (const std::string& value : AValues) plain.push_back(UserDataCipher().DecStr(value));
  return plain;
}

// The item texts of a list, top to bottom.
QStringList Rows(const QListWidget* AList) {
  QStringList rows;
  for (int i = 0; i < AList->count(); ++i) rows << AList->item(i)->text();
  return rows;
}

// Column 3 is the host column, whose header "Host Name/IP address" is checked in the end-point
// test.
QStringList Hosts(const QTableWidget* AGrid) {
  QStringList hosts;
  for (int i = 0; i < AGrid->rowCount(); ++i) hosts << AGrid->item(i, 3)->text();
  return hosts;
}

// The same hosts taken from the settings, in EndPoints order, to compare with the grid or a
// reloaded file.
std::vector<std::string> Hosts(const TMessagingSettings& AMessaging) {
  std::vector<std::string> hosts;
  for (const auto& endPoint : AMessaging.EndPoints) hosts.push_back(endPoint->Hostname);
  return hosts;
}

// Sets each control by name through SetValue; check boxes take "1" or "0".
void Fill(QDialog* AEditor, std::initializer_list<std::pair<const char*, const char*>> AValues) {
  for (const auto& [name, value] : AValues) SetValue(AEditor, name, QString::fromUtf8(value));
}

}  // namespace

class ConfigurationListsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each case gets a fresh fixture, so the file holds the three demo users plus dora and no users
  // left from earlier cases.
  void aNewUserIsWrittenAtOnceWithItsMACAddresses() {
    const struct {
      const char* Memo;
      std::vector<std::string> Stored;
    } cases[] = {
        {"AA:00:00:00:00:01\nAA:00:00:00:00:02\n", {"AA:00:00:00:00:01", "AA:00:00:00:00:02"}},
        {"AA:00:00:00:00:03\n  \nAA:00:00:00:00:01\n AA:00:00:00:00:02 ",
         {"AA:00:00:00:00:03", "AA:00:00:00:00:01", "AA:00:00:00:00:02"}},
        {"", {}},
        {"\n\n", {}},
    };
    // The cases show that addresses are trimmed, blank lines are dropped, the typed order is kept,
    // and empty or newline-only text stores none.
    for (const auto& c : cases) {
      TConfigWindowFixture fixture;
      auto form = fixture.Open();
      bool sawNewUser = false;
      // The handler is registered before the click because the editor runs modally inside click()
      // and the handler acts from within it.
      WhenModal<TfrmTarvexUserEditor>([&](TfrmTarvexUserEditor* AEditor) {
        // A new user's editor has its name field enabled and Active unchecked, unlike the edit
        // case, where the name is locked.
        sawNewUser = Named<QLineEdit>(AEditor, "edtUsername")->isEnabled() &&
                     !Named<QCheckBox>(AEditor, "cbActive")->isChecked();
        Fill(AEditor, {{"edtUsername", "dora"},
                       {"edtPassword", "dora-pw"},
                       {"cbActive", "1"},
                       {"edtEmployee", " 42 "}});
        Named<QPlainTextEdit>(AEditor, "mmoMACAddresses")->setPlainText(QString::fromUtf8(c.Memo));
        Named<QPushButton>(AEditor, "btnOk")->click();
      });
      Named<QPushButton>(form.get(), "btnNewUser")->click();
      QVERIFY(sawNewUser);
      QCOMPARE(Rows(Named<QListWidget>(form.get(), "lbUsers")).last(), QStringLiteral("dora"));

      // Closed without "Close": the file holds the user already.
      form->reject();
      const TFileContents file = fixture.LoadFresh();
      QCOMPARE(file.Config.UserList.Count(), size_t(4));
      const TTarvexUser& dora = file.Config.UserList.Object(3);
      QCOMPARE(file.Config.UserList.Name(3), std::string("dora"));
      // The password is the store's, which log-ins check; Tarvex.cfg keeps no copy.
      QCOMPARE(fixture.StoreLoginRefusal("dora", "dora-pw"), std::string());
      QCOMPARE(dora.EncryptedPassword, std::string());
      QCOMPARE(Decrypted(dora.EncryptedMacAddresses), c.Stored);
      QVERIFY(dora.Active);
      QCOMPARE(dora.EmployeeID, 42);
      // True although the handler never touched cbTiePermissionsToRProUser.
      QVERIFY(dora.TiePermissionsToRProUser);
      // The rest of the file is the configuration in force, not the pages.
      QCOMPARE(file.Config.EFTProcessorList, DemoConfig().EFTProcessorList);
    }
  }

  void anEditedUserIsWrittenAtOnceAndCancelChangesNothing() {
    TConfigWindowFixture fixture;
    // A snapshot of the file's bytes before anything is opened, to prove afterwards that Cancel
    // wrote nothing.
    const std::string bytes = fixture.CfgBytes();
    auto form = fixture.Open();
    auto* users = Named<QListWidget>(form.get(), "lbUsers");

    QString shownName, shownPassword, shownMacs, shownEmployee;
    bool nameLocked = false;
    // Count records how many times the handler ran. QTRY_COMPARE keeps processing events until it
    // reaches 1 or the timeout passes.
    TModalHandler<TfrmTarvexUserEditor> cancel([&](TfrmTarvexUserEditor* AEditor) {
      shownName = ValueOf(AEditor, "edtUsername");
      nameLocked = !Named<QLineEdit>(AEditor, "edtUsername")->isEnabled();
      shownPassword = ValueOf(AEditor, "edtPassword");
      shownMacs = Named<QPlainTextEdit>(AEditor, "mmoMACAddresses")->toPlainText();
      shownEmployee = ValueOf(AEditor, "edtEmployee");
      Fill(AEditor, {{"edtPassword", "changed"}});
      // AdvGlassButton1 is the Cancel button, as the captions table also shows.
      Named<QPushButton>(AEditor, "AdvGlassButton1")->click();
    });
    DoubleClickRow(users, 0);
    QTRY_COMPARE(cancel.Count, 1);
    QCOMPARE(shownName, QStringLiteral("anna"));
    QVERIFY(nameLocked);
    // Never shown: the store keeps only its hash.
    QCOMPARE(shownPassword, QString());
    // The memo shows the decrypted addresses joined by "\n", with no trailing newline.
    QCOMPARE(shownMacs, QStringLiteral("00:11:22:33:44:55\n66:77:88:99:AA:BB"));
    QCOMPARE(shownEmployee, QStringLiteral("12"));
    QCOMPARE(fixture.CfgBytes(), bytes);
    QVERIFY(fixture.Configuration.Config()->UserList == DemoConfig().UserList);
    // The password typed before Cancel is still refused by the store, so Cancel did not reach it
    // either.
    QCOMPARE(fixture.StoreLoginRefusal("anna", "changed").empty(), false);
  }

  void aDoubleClickEditIsWrittenAtOnce() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    TModalHandler<TfrmTarvexUserEditor> save([](TfrmTarvexUserEditor* AEditor) {
      Fill(AEditor, {{"edtPassword", "bert-new"}, {"cbActive", "1"}, {"edtEmployee", "x"}});
      Named<QPlainTextEdit>(AEditor, "mmoMACAddresses")->setPlainText(QStringLiteral("BB:00:00:00:00:01\n"));
      Named<QPushButton>(AEditor, "btnOk")->click();
    });
    // Row 1 is bert in the demo list.
    DoubleClickRow(Named<QListWidget>(form.get(), "lbUsers"), 1);
    QTRY_COMPARE(save.Count, 1);
    form->reject();
    const TFileContents file = fixture.LoadFresh();
    const TTarvexUser& bert = file.Config.UserList.Object(1);
    QCOMPARE(bert.Username, std::string("bert"));
    QCOMPARE(fixture.StoreLoginRefusal("bert", "bert-new"), std::string());
    // After the save the old password is refused, so the new one replaced it in the store.
    QCOMPARE(fixture.StoreLoginRefusal("bert", "bert-pw").empty(), false);
    QCOMPARE(bert.EncryptedPassword, std::string());
    QVERIFY(bert.Active);
    // "x" is no employee id.
    QCOMPARE(bert.EmployeeID, 0);
    QVERIFY(bert.TiePermissionsToRProUser);
    QCOMPARE(Decrypted(bert.EncryptedMacAddresses), std::vector<std::string>{"BB:00:00:00:00:01"});
  }

  void aPasswordLeftEmptyStaysAndOneNoLogInCouldUseIsRefused() {
    TConfigWindowFixture fixture;
    const std::string bytes = fixture.CfgBytes();
    auto form = fixture.Open();
    bool stayedOpen = false;
    {
      TModalHandler<TfrmTarvexUserEditor> refused([&](TfrmTarvexUserEditor* AEditor) {
        // The leading space makes the password one that is refused, with a message that mentions
        // "blank".
        Fill(AEditor, {{"edtPassword", " padded"}});
        Named<QPushButton>(AEditor, "btnOk")->click();
        // Read after the click: the refused save leaves the editor open, so Cancel is still needed
        // to close it.
        stayedOpen = AEditor->isVisible();
        Named<QPushButton>(AEditor, "AdvGlassButton1")->click();
      });
      DoubleClickRow(Named<QListWidget>(form.get(), "lbUsers"), 0);
      QTRY_COMPARE(refused.Count, 1);
    }
    QVERIFY(stayedOpen);
    QCOMPARE(fixture.Box.Messages().size(), size_t(1));
    QVERIFY(fixture.Box.Messages()[0].find("blank") != std::string::npos);
    QCOMPARE(fixture.CfgBytes(), bytes);
    // Neither the refused save nor the later save creates a user in the data folder's store.
    QVERIFY(tarvex::rda2::ListRdaUsers(fixture.DataDir()).empty());

    TModalHandler<TfrmTarvexUserEditor> kept([&](TfrmTarvexUserEditor* AEditor) {
      Fill(AEditor, {{"edtEmployee", "13"}});
      Named<QPushButton>(AEditor, "btnOk")->click();
    });
    DoubleClickRow(Named<QListWidget>(form.get(), "lbUsers"), 0);
    QTRY_COMPARE(kept.Count, 1);
    const TTarvexUser anna = fixture.LoadFresh().Config.UserList.Object(0);
    QCOMPARE(anna.EmployeeID, 13);
    // A save with the password field left empty keeps the demo user's stored value.
    QCOMPARE(anna.EncryptedPassword, DemoConfig().UserList.Object(0).EncryptedPassword);
    QVERIFY(tarvex::rda2::ListRdaUsers(fixture.DataDir()).empty());
  }

  void aClearedEmployeeAsksAndYesSavesNothing() {
    TConfigWindowFixture fixture;
    const std::string bytes = fixture.CfgBytes();
    auto form = fixture.Open();
    bool stayedOpen = false;
    {
      TModalHandler<TfrmTarvexUserEditor> editor([&](TfrmTarvexUserEditor* AEditor) {
        Fill(AEditor, {{"edtEmployee", ""}, {"edtPassword", "other"}});
        // The answer is queued before the click because the question is asked during it; true
        // answers Yes, which returns to the editor.
        fixture.Box.AddAnswer(true);
        Named<QPushButton>(AEditor, "btnOk")->click();
        stayedOpen = AEditor->isVisible();
        Named<QPushButton>(AEditor, "AdvGlassButton1")->click();
      });
      DoubleClickRow(Named<QListWidget>(form.get(), "lbUsers"), 0);
      QTRY_COMPARE(editor.Count, 1);
    }
    QVERIFY(stayedOpen);
    // Exactly one question, with the text of kEmployeeQuestion.
    QCOMPARE(fixture.Box.Questions(), std::vector<std::string>{kEmployeeQuestion});
    QCOMPARE(fixture.CfgBytes(), bytes);
    QVERIFY(fixture.Configuration.Config()->UserList == DemoConfig().UserList);

    // No goes on and saves employee 0.
    TModalHandler<TfrmTarvexUserEditor> no([&](TfrmTarvexUserEditor* AEditor) {
      Fill(AEditor, {{"edtEmployee", ""}});
      fixture.Box.AddAnswer(false);
      Named<QPushButton>(AEditor, "btnOk")->click();
    });
    DoubleClickRow(Named<QListWidget>(form.get(), "lbUsers"), 0);
    QTRY_COMPARE(no.Count, 1);
    QCOMPARE(fixture.LoadFresh().Config.UserList.Object(0).EmployeeID, 0);
  }

  void deleteAsksAndYesWritesAtOnce() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    auto* users = Named<QListWidget>(form.get(), "lbUsers");
    auto* remove = Named<QPushButton>(form.get(), "btnDeleteUser");
    // Nothing selected: nothing asked.
    remove->click();
    QVERIFY(fixture.Box.Questions().empty());

    users->setCurrentRow(1);
    // No keeps all three rows. Both presses ask the same question, so it is recorded twice.
    fixture.Box.AddAnswer(false);
    remove->click();
    QCOMPARE(Rows(users).size(), 3);
    fixture.Box.AddAnswer(true);
    remove->click();
    QCOMPARE(fixture.Box.Questions(),
             (std::vector<std::string>{"Delete user \"bert\"?", "Delete user \"bert\"?"}));
    // bert, the selected row, goes, and the file drops to two users at once.
    QCOMPARE(Rows(users), (QStringList{QStringLiteral("anna"), QStringLiteral("clerk1")}));
    const TFileContents file = fixture.LoadFresh();
    QCOMPARE(file.Config.UserList.Count(), size_t(2));
    QCOMPARE(file.Config.UserList.Name(1), std::string("clerk1"));

    auto* devices = Named<QListWidget>(form.get(), "lbDevices");
    devices->setCurrentRow(0);
    fixture.Box.AddAnswer(true);
    Named<QPushButton>(form.get(), "btnDeleteDevice")->click();
    // The device question spells "Device" with a capital letter, unlike the user and end-point
    // questions.
    QCOMPARE(fixture.Box.Questions().back(), std::string("Delete Device \"POS-01\"?"));
    QCOMPARE(fixture.LoadFresh().Config.DeviceList.Name(0), std::string("HANDHELD-2"));
  }

  void insertAndDeleteKeysOnTheLists() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    auto* users = Named<QListWidget>(form.get(), "lbUsers");
    TModalHandler<TfrmTarvexUserEditor> userEditors([](TfrmTarvexUserEditor* AEditor) { AEditor->reject(); });
    TModalHandler<TfrmTarvexDeviceEditor> deviceEditors(
        [](TfrmTarvexDeviceEditor* AEditor) { AEditor->reject(); });
    TModalHandler<TfrmTarvexEndpointEditor> endpointEditors(
        [](TfrmTarvexEndpointEditor* AEditor) { AEditor->reject(); });
    // Only a plain Insert opens an editor: of the three presses on the user list, the Shift and
    // Ctrl ones open nothing, and the grid's Alt+Insert opens nothing either, so each editor count
    // is 1.
    QTest::keyClick(users, Qt::Key_Insert);
    QTest::keyClick(users, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::keyClick(users, Qt::Key_Insert, Qt::ControlModifier);
    QTest::keyClick(Named<QListWidget>(form.get(), "lbDevices"), Qt::Key_Insert);
    QTest::keyClick(Named<QTableWidget>(form.get(), "grdEndpoints"), Qt::Key_Insert, Qt::AltModifier);
    QTest::keyClick(Named<QTableWidget>(form.get(), "grdEndpoints"), Qt::Key_Insert);
    QCOMPARE(userEditors.Count, 1);
    QCOMPARE(deviceEditors.Count, 1);
    QCOMPARE(endpointEditors.Count, 1);

    users->setCurrentRow(2);
    fixture.Box.AddAnswer(false);
    fixture.Box.AddAnswer(false);
    // Delete and Shift+Delete both ask. Both questions name clerk1, row 2, and both are answered
    // No.
    QTest::keyClick(users, Qt::Key_Delete);
    QTest::keyClick(users, Qt::Key_Delete, Qt::ShiftModifier);
    QCOMPARE(fixture.Box.Questions(),
             (std::vector<std::string>{"Delete user \"clerk1\"?", "Delete user \"clerk1\"?"}));
    auto* grid = Named<QTableWidget>(form.get(), "grdEndpoints");
    grid->selectRow(1);
    fixture.Box.AddAnswer(true);
    QTest::keyClick(grid, Qt::Key_Delete);
    // The end-point is named by its Sbs and Store values, here 1 and 2 of row 1, and the grid
    // drops from three rows to two.
    QCOMPARE(fixture.Box.Questions().back(), std::string("Delete end-point \"1:2\"?"));
    QCOMPARE(grid->rowCount(), 2);
  }

  void editsWorkOnTheObjectsOfTheLastReload() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    {
      TModalHandler<TfrmTarvexDeviceEditor> devices([](TfrmTarvexDeviceEditor* AEditor) {
        Fill(AEditor, {{"edtDeviceID", "SCANNER-3"}, {"cbActive", "1"}});
        Named<QPushButton>(AEditor, "btnOk")->click();
      });
      Named<QPushButton>(form.get(), "btnNewDevice")->click();
      QCOMPARE(devices.Count, 1);
    }
    // The new device is listed last.
    QCOMPARE(Rows(Named<QListWidget>(form.get(), "lbDevices")).last(), QStringLiteral("SCANNER-3"));

    auto* users = Named<QListWidget>(form.get(), "lbUsers");
    // Deleting anna shifts the rows, so row 1 is now clerk1. The editor shows that name, and the
    // edit lands on clerk1 in the file.
    users->setCurrentRow(0);
    fixture.Box.AddAnswer(true);
    Named<QPushButton>(form.get(), "btnDeleteUser")->click();

    QString shown;
    TModalHandler<TfrmTarvexUserEditor> edit([&](TfrmTarvexUserEditor* AEditor) {
      shown = ValueOf(AEditor, "edtUsername");
      Fill(AEditor, {{"edtEmployee", "99"}});
      Named<QPushButton>(AEditor, "btnOk")->click();
    });
    DoubleClickRow(users, 1);
    QTRY_COMPARE(edit.Count, 1);
    QCOMPARE(shown, QStringLiteral("clerk1"));

    const TTarvexConfig file = fixture.LoadFresh().Config;
    QCOMPARE(file.UserList.Count(), size_t(2));
    QCOMPARE(file.UserList.Name(0), std::string("bert"));
    QCOMPARE(file.UserList.Object(1).EmployeeID, 99);
    // The two demo devices plus SCANNER-3, saved as active.
    QCOMPARE(file.DeviceList.Count(), size_t(3));
    QVERIFY(file.DeviceList.Object(2) == (TTarvexDevice{"SCANNER-3", true}));

    // A device edited from its list, with its editor's fields.
    TModalHandler<TfrmTarvexDeviceEditor> deviceEdit([](TfrmTarvexDeviceEditor* AEditor) {
      QCOMPARE(ValueOf(AEditor, "edtDeviceID"), QStringLiteral("HANDHELD-2"));
      // HANDHELD-2 starts inactive, and the save makes it active in the file.
      QCOMPARE(ValueOf(AEditor, "cbActive"), QStringLiteral("0"));
      Fill(AEditor, {{"cbActive", "1"}});
      Named<QPushButton>(AEditor, "btnOk")->click();
    });
    DoubleClickRow(Named<QListWidget>(form.get(), "lbDevices"), 1);
    QTRY_COMPARE(deviceEdit.Count, 1);
    QVERIFY(fixture.LoadFresh().Config.DeviceList.Object(1).Active);
  }

  void endPointsAreChangedByPositionAndWrittenAtOnce() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    auto* grid = Named<QTableWidget>(form.get(), "grdEndpoints");
    QCOMPARE(grid->columnCount(), 4);
    const char* headers[] = {"Active", "Sbs", "Store", "Host Name/IP address"};
    // The first three columns have fixed widths; the host column, column 3, is measured
    // separately.
    const int widths[] = {91, 106, 126};
    for (int i = 0; i < 4; ++i)
      QCOMPARE(grid->horizontalHeaderItem(i)->text(), QString::fromUtf8(headers[i]));
    for (int i = 0; i < 3; ++i) QCOMPARE(grid->columnWidth(i), widths[i]);
    // The host column takes the free width: wider than any other, and every
    // host name shows whole, up to the grid's right edge.
    Named<QTabWidget>(form.get(), "pgrConfiguration")
        ->setCurrentWidget(Named<QWidget>(form.get(), "tabMessaging"));
    // Showing the Messaging tab and processing events lets the grid lay out to its real viewport
    // width before it is measured.
    QApplication::processEvents();
    for (int i = 0; i < 3; ++i)
      QVERIFY2(grid->columnWidth(3) > grid->columnWidth(i), std::to_string(i).c_str());
    const QFontMetrics metrics(grid->font());
    for (int row = 0; row < grid->rowCount(); ++row)
      QVERIFY(metrics.horizontalAdvance(grid->item(row, 3)->text()) < grid->columnWidth(3));
    // The host column ends exactly at the viewport's right edge, so it fills the width that is
    // left.
    QCOMPARE(grid->columnViewportPosition(3) + grid->columnWidth(3), grid->viewport()->width());
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);

    // The first of three: the first data row goes.
    grid->selectRow(0);
    fixture.Box.AddAnswer(true);
    Named<QPushButton>(form.get(), "btnDeleteEndpoint")->click();
    // Row 0 has Sbs 1 and Store 1, and it is removed from both the grid and the file.
    QCOMPARE(fixture.Box.Questions().back(), std::string("Delete end-point \"1:1\"?"));
    QCOMPARE(Hosts(grid),
             (QStringList{QStringLiteral("store2.example.test"), QStringLiteral("store3.example.test")}));
    QCOMPARE(Hosts(fixture.LoadFresh().Messaging),
             (std::vector<std::string>{"store2.example.test", "store3.example.test"}));

    // The check box writes Active at once.
    grid->item(0, 0)->setCheckState(Qt::Checked);
    // The check box change is written without any button. QTRY_VERIFY keeps rereading the file
    // until Active is true.
    QTRY_VERIFY(fixture.LoadFresh().Messaging.EndPoints[0]->Active);
    QCOMPARE(grid->item(0, 0)->checkState(), Qt::Checked);

    // Two new ones with one key (no numbers); deleting the second keeps the first.
    for (const char* host : {"first.example.test", "second.example.test"}) {
      TModalHandler<TfrmTarvexEndpointEditor> add([host](TfrmTarvexEndpointEditor* AEditor) {
        // A new end-point opens with port 7403 and Active set.
        QCOMPARE(ValueOf(AEditor, "edtPort"), QStringLiteral("7403"));
        QCOMPARE(ValueOf(AEditor, "cbActive"), QStringLiteral("1"));
        // "74x3" is not a number, and the file keeps the default 7403 with no message shown.
        Fill(AEditor, {{"edtHostname", host}, {"edtPort", "74x3"}});
        Named<QPushButton>(AEditor, "btnOk")->click();
      });
      Named<QPushButton>(form.get(), "btnNewEndpoint")->click();
      QCOMPARE(add.Count, 1);
    }
    grid->selectRow(3);
    fixture.Box.AddAnswer(true);
    Named<QPushButton>(form.get(), "btnDeleteEndpoint")->click();
    // The new end-points have no Sbs or Store, so the question reads ":". Row 3 is
    // second.example.test, the last of store2, store3, first and second.
    QCOMPARE(fixture.Box.Questions().back(), std::string("Delete end-point \":\"?"));
    QCOMPARE(Hosts(grid).last(), QStringLiteral("first.example.test"));
    grid->item(2, 0)->setCheckState(Qt::Unchecked);
    QTRY_VERIFY(!fixture.LoadFresh().Messaging.EndPoints[2]->Active);
    const TMessagingSettings file = fixture.LoadFresh().Messaging;
    QCOMPARE(Hosts(file),
             (std::vector<std::string>{"store2.example.test", "store3.example.test", "first.example.test"}));
    QCOMPARE(file.EndPoints[2]->Port, 7403);
    // No message was shown for any of these steps, including the bad port.
    QCOMPARE(fixture.Box.Messages(), std::vector<std::string>());
  }

  void anEditedEndPointIsACopyUntilTheFileHoldsIt() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    auto* grid = Named<QTableWidget>(form.get(), "grdEndpoints");
    const auto editTo = [](const char* AHost, const char* APort) {
      return [AHost, APort](TfrmTarvexEndpointEditor* AEditor) {
        Fill(AEditor, {{"edtHostname", AHost}, {"edtPort", APort}, {"edtSbsNo", "5"}, {"edtPassword", "np"}});
        Named<QPushButton>(AEditor, "btnOk")->click();
      };
    };
    // The seven fields shown in the editor, in the order of names.
    QString shown[7];
    {
      TModalHandler<TfrmTarvexEndpointEditor> edit([&](TfrmTarvexEndpointEditor* AEditor) {
        const char* names[] = {"edtSbsNo", "edtStoreNo",  "cbActive",   "edtHostname",
                               "edtPort",  "edtUsername", "edtPassword"};
        for (int i = 0; i < 7; ++i) shown[i] = ValueOf(AEditor, names[i]);
        // Port 70000 is above 65535, and the file afterwards holds 7403 rather than the row's
        // earlier 7404.
        editTo("new.example.test", "70000")(AEditor);
      });
      DoubleClickRow(grid, 1);
      QTRY_COMPARE(edit.Count, 1);
    }
    QCOMPARE(QStringList(std::begin(shown), std::end(shown)),
             (QStringList{"1", "2", "0", "store2.example.test", "7404", "user-2", "pass-2"}));
    const TFileContents file = fixture.LoadFresh();
    const TTarvexEndPoint& edited = *file.Messaging.EndPoints[1];
    QCOMPARE(edited.Hostname, std::string("new.example.test"));
    QCOMPARE(edited.Port, 7403);
    QCOMPARE(edited.SbsNo, std::string("5"));
    QCOMPARE(edited.Password, std::string("np"));

    // A write that fails changes nothing in force.
    const TMessagingSettings before = fixture.Messaging.Settings();
    const std::string bytes = fixture.CfgBytes();
    // A non-empty folder at the file's path means the next save cannot write a file there.
    fs::remove(fixture.CfgFile());
    fs::create_directory(fixture.CfgFile());
    tarvex::server::testing::WriteFileBytes(fixture.CfgFile() + "/keep", "x");
    {
      TModalHandler<TfrmTarvexEndpointEditor> edit(editTo("failed.example.test", "1"));
      DoubleClickRow(grid, 0);
      QTRY_COMPARE(edit.Count, 1);
    }
    // The failed write shows one message, and the settings in force and the grid both still hold
    // store1 as the first end-point.
    QTRY_COMPARE(fixture.Box.Messages().size(), size_t(1));
    QVERIFY(SameMessaging(fixture.Messaging.Settings(), before));
    QCOMPARE(Hosts(grid).first(), QStringLiteral("store1.example.test"));
    // Puts the saved bytes back as a file at the same path.
    fs::remove_all(fixture.CfgFile());
    tarvex::server::testing::WriteFileBytes(fixture.CfgFile(), bytes);
  }

  void exportThenImportGivesTheSameUsers() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    const std::string path = fixture.Configuration.DefaultUsersFileName();
    Named<QPushButton>(form.get(), "btnExportUsers")->click();
    // The message names the count and the path, and no please-wait window is left open after the
    // export.
    QCOMPARE(fixture.Box.Messages().back(), "3 users written to \"" + path + "\"");
    QVERIFY(fs::exists(path));
    QVERIFY(!form->findChild<QDialog*>(QStringLiteral("frmPleaseWait")));

    auto* users = Named<QListWidget>(form.get(), "lbUsers");
    users->setCurrentRow(0);
    fixture.Box.AddAnswer(true);
    // One user is removed so the import has something to restore; the file then matches the demo
    // list again.
    Named<QPushButton>(form.get(), "btnDeleteUser")->click();
    QCOMPARE(users->count(), 2);

    Named<QPushButton>(form.get(), "btnImportUsers")->click();
    QCOMPARE(fixture.Box.Messages().back(), "3 users imported from \"" + path + "\"");
    QCOMPARE(Rows(users), (QStringList{"anna", "bert", "clerk1"}));
    QVERIFY(!form->findChild<QDialog*>(QStringLiteral("frmPleaseWait")));
    form->reject();
    QVERIFY(fixture.LoadFresh().Config.UserList == DemoConfig().UserList);
  }

  void aBrokenUsersFileIsReportedAndChangesNothing() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    const std::string path = fixture.Configuration.DefaultUsersFileName();
    fs::create_directories(fs::path(path).parent_path());
    // Bytes that are not a users file: the import shows one non-empty message and changes neither
    // the list, the configuration in force, nor the file.
    tarvex::server::testing::WriteFileBytes(path, "not a users file");
    const std::string bytes = fixture.CfgBytes();
    Named<QPushButton>(form.get(), "btnImportUsers")->click();
    QCOMPARE(fixture.Box.Messages().size(), size_t(1));
    QVERIFY(!fixture.Box.Messages()[0].empty());
    QVERIFY(!form->findChild<QDialog*>(QStringLiteral("frmPleaseWait")));
    QCOMPARE(Rows(Named<QListWidget>(form.get(), "lbUsers")).size(), 3);
    QVERIFY(fixture.Configuration.Config()->UserList == DemoConfig().UserList);
    QCOMPARE(fixture.CfgBytes(), bytes);

    // A users file with nothing in it.
    WriteEncryptedFile(path, "<USERS/>", KeySettings().ConfigurationKey);
    Named<QPushButton>(form.get(), "btnImportUsers")->click();
    QCOMPARE(fixture.Box.Messages().back(), "User data missing or invalid in \"" + path + "\"");
    QVERIFY(fixture.Configuration.Config()->UserList == DemoConfig().UserList);
  }

  void theMailTestSendsWithThePagesUnsavedSettings() {
    // One loopback SMTP server serves both TLS settings and every case; the mails it receives are
    // counted before each send.
    tarvex::testsupport::SmtpTestServer smtp;
    for (bool configuredTLS : {true, false}) {
      TConfigWindowFixture fixture;
      // The shared MailUseTLS setting is set before the window opens, and the checks below show
      // the mail test leaves it unchanged.
      tarvex::common::MailUseTLS = configuredTLS;
      const std::string bytes = fixture.CfgBytes();
      auto form = fixture.Open();
      // A second loopback port, used for the case where sending must fail.
      const uint16_t closedPort = tarvex::server::testing::FreeLoopbackPort();
      const struct {
        const char* Host;
        std::string Port;
        bool Sent;
      } cases[] = {
          {"127.0.0.1", std::to_string(smtp.Port()), true},
          {"127.0.0.1", std::to_string(closedPort), false},
          {"", std::to_string(smtp.Port()), false},
      };
      for (const auto& c : cases) {
        const size_t mailsBefore = smtp.Mails().size();
        SetValue(form.get(), "edtSMTPHost", QString::fromUtf8(c.Host));
        // The port is padded with spaces, so it must be trimmed before use.
        SetValue(form.get(), "edtSMTPPort", QString::fromStdString(" " + c.Port + " "));
        SetValue(form.get(), "edtSMTPDefaultFromAddr", QStringLiteral("tester@example.test"));
        // The page's own TLS box is off, and the test window's UseTLS follows it, not the shared
        // setting.
        SetValue(form.get(), "cbSMTPUseTLS", QStringLiteral("0"));
        // Starts at the wrong value, so the later check fails if the message box never shows.
        bool tlsWhenShown = !configuredTLS;
        fixture.Box.OnShow = [&] { tlsWhenShown = tarvex::common::MailUseTLS; };
        TModalHandler<TfrmEmailTest> test([](TfrmEmailTest* AWindow) {
          QCOMPARE(AWindow->windowTitle(), QStringLiteral("Email Test"));
          QCOMPARE(AWindow->FromName, std::string());
          QVERIFY(!AWindow->UseTLS);
          Fill(AWindow, {{"edtTo", " someone@example.test "}, {"edtSubject", " Hello "}});
          Named<QPlainTextEdit>(AWindow, "mmoBody")->setPlainText(QStringLiteral("line one\nline two\n"));
          Named<QPushButton>(AWindow, "btnSend")->click();
          // The window is closed after Send, so click() on the Test button returns.
          AWindow->reject();
        });
        Named<QPushButton>(form.get(), "AdvGlassButton3")->click();
        fixture.Box.OnShow = nullptr;
        QCOMPARE(test.Count, 1);
        const std::string shown = fixture.Box.Messages().back();
        if (c.Sent) {
          QCOMPARE(shown, std::string("Message sent"));
          const std::vector<tarvex::testsupport::SmtpReceivedMail> mails = smtp.Mails();
          QCOMPARE(mails.size(), mailsBefore + 1);
          QCOMPARE(mails.back().mailFrom, std::string("tester@example.test"));
          QCOMPARE(mails.back().recipients, std::vector<std::string>{"someone@example.test"});
          QVERIFY(mails.back().data.find("Subject: Hello") != std::string::npos);
          // The memo's "\n" line ends arrive as CRLF in the mail.
          QVERIFY(mails.back().data.find("line one\r\nline two\r\n") != std::string::npos);
          QVERIFY(!mails.back().overTLS);
        } else {
          // A failure message is "Test failed: " (13 characters) followed by a reason that is not
          // empty.
          QVERIFY2(shown.rfind("Test failed: ", 0) == 0 && shown.size() > 13, shown.c_str());
          QCOMPARE(smtp.Mails().size(), mailsBefore);
        }
        QCOMPARE(tlsWhenShown, configuredTLS);
        QCOMPARE(tarvex::common::MailUseTLS.load(), configuredTLS);
      }
      // Nothing typed on the page is written to the file.
      QCOMPARE(fixture.CfgBytes(), bytes);
    }
  }
};

// Runs the slots with the given command-line arguments; qExec returns 0 only when every test
// passed.
int RunConfigurationListsTests(int argc, char** argv) {
  ConfigurationListsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "config_lists_qtest.moc"

// The configuration window on a Tarvex.cfg of its own: what opening shows on
// every page, a configuration typed into every control and written by
// "Close", "Close" without changes, the save question of Escape and the
// title bar, a configuration not read from its file, a write that fails, the
// number fields, the ECM help and folder buttons, the masked passwords, tabs
// merely shown (which change nothing), and the window's saves while listener
// threads read the configuration.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "config_window_fixture.h"
#include "qtest_helpers.h"
#include "server/encrypted_file.h"
#include "server/ui/tarvex_configuration.h"
#include "server/ui/tarvex_endpoint_editor.h"
#include "server/ui/tarvex_user_editor.h"

using namespace tarvex::server;
using namespace tarvex::server::ui;
using namespace tarvex::server::ui::testing;
namespace fs = std::filesystem;

namespace {

// Pairs a control's object name with its value as text, in the form ValueOf returns and SetValue
// takes: check boxes as "1" or "0", drop-downs as their shown text, and an empty text for a
// drop-down with nothing selected.
struct TControlValue {
  const char* Name;
  const char* Value;
};

// What opening shows of the demo configuration, page by page.
const TControlValue kOpened[] = {
    {"speLoggingLevel", "5"},
    {"spePromoLoggingLevel", "3"},
    {"edtECMDir", "/srv/ecm/so"},
    {"edtECMProcInDir", "/srv/ecm/in"},
    {"edtECMUsername", "ecmuser"},
    {"edtECMPassword", "ecm-pw"},
    {"edtMercuryHost", "pay.example.test"},
    {"edtMercuryPort", "8443"},
    {"edtMercuryMerchantID", "M-100"},
    {"edtMercuryPassword", "merc-pw"},
    {"cbMercuryTokenized", "1"},
    {"edtMerchantWarehouseHost", "mw.example.test"},
    {"edtMerchantWarehousePort", "9443"},
    {"edtMerchantWarehouseMerchantID", "MW-7"},
    {"edtMerchantWarehousePassword", "mw-pw"},
    {"edtGlobalBlueHost", "gb.example.test"},
    {"edtGlobalBluePort", "7443"},
    {"edtGlobalBlueMerchantID", "GB-3"},
    {"edtGlobalBluePassword", "gb-pw"},
    {"cmbcc", "Mercury"},
    {"cmbdc", "Merchant Warehouse"},
    {"cmbgc", "GlobalBlue"},
    {"cmbchk", ""},
    {"edtMessagingUsername", "peer"},
    {"edtMessagingPassword", "peer-pw"},
    {"edtScriptServerPort", "21555"},
    {"edtRESTServerPort", "8080"},
    {"edtMessageServerPort", "21556"},
    {"edtSMTPHost", "smtp.example.test"},
    {"edtSMTPPort", "2525"},
    {"edtSMTPUsername", "mailer"},
    {"edtSMTPPassword", "mail-pw"},
    {"edtSMTPDefaultFromAddr", "tarvex@example.test"},
    {"cbSMTPUseTLS", "1"},
    {"cbCFItemConsolidation", "1"},
    {"cbCFInvoiceTypeValidation", "0"},
    {"cbCFAutoReturnInvoice", "1"},
    {"edtCFInvoiceItemLimit", "250"},
    {"cbCFAskReasonForInvoiceDiscard", "0"},
    {"cbCFShoePairValidation", "1"},
    {"cbCFHomeDelivery", "1"},
    {"cmbCFHDFlagFieldName", "Item Note3"},
    {"edtCFHDFlagFieldValue", "HD"},
    {"cmbCFHDDeliveryDateFieldName", "Delivery Date"},
    {"edtCFHDDateFormat", "yyyy-mm-dd"},
    {"edtCFHDStartWith", "<"},
    {"edtCFHDEndWith", ">"},
    {"cbCFPromoItems", "1"},
    {"cmbCFPromoFlagFieldName", "Item Note10"},
    {"edtCFPromoFlagFieldValues", "P1,P2"},
    {"cbCFPrintDesigns", "1"},
    {"edtCFPrintReturnDesignName", "Return A"},
    {"edtCFPrintReturnPrinterName", "Printer 1"},
    {"edtCFPrintExchangeDesignName", "Exchange B"},
    {"edtCFPrintExchangePrinterName", "Printer 2"},
    {"cmbCFPrintDoubleFieldName", "Item Note5"},
    {"edtCFPrintDoubleValue", "2"},
    {"edtCFPrintDoubleDesignName", "Double C"},
    {"edtCFPrintDoublePrinterName", "Printer 3"},
};

// A new value for every control; "Close" writes them all.
const TControlValue kTyped[] = {
    {"speLoggingLevel", "7"},
    {"spePromoLoggingLevel", "8"},
    {"edtECMDir", "/data/ecm/so"},
    {"edtECMProcInDir", "/data/ecm/in"},
    {"edtECMUsername", "ecm2"},
    {"edtECMPassword", "ecm2-pw"},
    {"edtMercuryHost", "m.example.test"},
    {"edtMercuryPort", "1443"},
    {"edtMercuryMerchantID", "M-200"},
    {"edtMercuryPassword", "m2-pw"},
    {"cbMercuryTokenized", "0"},
    {"edtMerchantWarehouseHost", "w.example.test"},
    {"edtMerchantWarehousePort", "2443"},
    {"edtMerchantWarehouseMerchantID", "MW-8"},
    {"edtMerchantWarehousePassword", "w2-pw"},
    {"edtGlobalBlueHost", "g.example.test"},
    {"edtGlobalBluePort", "3443"},
    {"edtGlobalBlueMerchantID", "GB-4"},
    {"edtGlobalBluePassword", "g2-pw"},
    {"cmbcc", "GlobalBlue"},
    {"cmbdc", ""},
    {"cmbgc", "Mercury"},
    {"cmbchk", "Merchant Warehouse"},
    {"edtMessagingUsername", "peer2"},
    {"edtMessagingPassword", "peer2-pw"},
    {"edtScriptServerPort", "22001"},
    {"edtRESTServerPort", "8081"},
    {"edtMessageServerPort", "22002"},
    {"edtSMTPHost", "mail.example.test"},
    {"edtSMTPPort", "465"},
    {"edtSMTPUsername", "mailer2"},
    {"edtSMTPPassword", "mail2-pw"},
    {"edtSMTPDefaultFromAddr", "server@example.test"},
    {"cbSMTPUseTLS", "0"},
    {"cbCFItemConsolidation", "0"},
    {"cbCFInvoiceTypeValidation", "1"},
    {"cbCFAutoReturnInvoice", "0"},
    {"edtCFInvoiceItemLimit", "99"},
    {"cbCFAskReasonForInvoiceDiscard", "1"},
    {"cbCFShoePairValidation", "0"},
    {"cbCFHomeDelivery", "0"},
    {"cmbCFHDFlagFieldName", "Item Note1"},
    {"edtCFHDFlagFieldValue", "Y"},
    {"cmbCFHDDeliveryDateFieldName", "Ship Date"},
    {"edtCFHDDateFormat", "dd.mm.yyyy \u00e9"},
    {"edtCFHDStartWith", "["},
    {"edtCFHDEndWith", "]"},
    {"cbCFPromoItems", "0"},
    {"cmbCFPromoFlagFieldName", ""},
    {"edtCFPromoFlagFieldValues", "Q"},
    {"cbCFPrintDesigns", "0"},
    {"edtCFPrintReturnDesignName", "Return Z"},
    {"edtCFPrintReturnPrinterName", "Printer 9"},
    {"edtCFPrintExchangeDesignName", "Exchange Y"},
    {"edtCFPrintExchangePrinterName", "Printer 8"},
    {"cmbCFPrintDoubleFieldName", "Item Note7"},
    {"edtCFPrintDoubleValue", "3"},
    {"edtCFPrintDoubleDesignName", "Double X"},
    {"edtCFPrintDoublePrinterName", "Printer 7"},
};

// A processor as "Close" recreates it: the page's fields, every other field
// at its default.
void AddRecreated(TTarvexConfig& AConfig, const char* AName, const char* AHost, int32_t APort,
                  const char* AMerchant, const char* APassword, bool ATokenized) {
  // Starts from a default-constructed processor, so every field not set below keeps its default,
  // which is how the window is expected to recreate it on "Close".
  TTarvexEFTConfig p;
  p.Name = AName;
  p.Host = AHost;
  p.Port = APort;
  p.MerchantID = AMerchant;
  p.Password = APassword;
  p.Tokenized = ATokenized;
  // The list key is the same name as p.Name, so the expected list carries the keys MERCURY,
  // MERCHANTWAREHOUSE and GlobalBlue, while the card-type fields hold the drop-down texts.
  AConfig.EFTProcessorList.Add(AName, p);
}

// The configuration of kTyped, as a fresh start reads it from the file.
TTarvexConfig TypedConfig() {
  // Starts from the demo configuration, so everything no control in kTyped reaches, such as the
  // users and devices, must come back from the file unchanged.
  TTarvexConfig c = DemoConfig();
  // Cleared first because CompareConfig compares the whole processor list: after "Close" the file
  // must hold exactly the three processors of the EFT page and nothing else the demo had.
  c.EFTProcessorList.Clear();
  AddRecreated(c, "MERCURY", "m.example.test", 1443, "M-200", "m2-pw", false);
  AddRecreated(c, "MERCHANTWAREHOUSE", "w.example.test", 2443, "MW-8", "w2-pw", false);
  AddRecreated(c, "GlobalBlue", "g.example.test", 3443, "GB-4", "g2-pw", false);
  // The drop-down texts are stored as shown ("Mercury", "Merchant Warehouse"), not as the list
  // keys, and the empty text typed into cmbdc is stored as an empty string.
  c.cc = "GlobalBlue";
  c.dc = "";
  c.gc = "Mercury";
  c.chk = "Merchant Warehouse";
  // Only the promo level is in the configuration; speLoggingLevel's 7 goes to the file's separate
  // logging level and is checked apart as file.LoggingLevel.
  c.PromoLoggingLevel = 8;
  c.ECMDir = "/data/ecm/so";
  c.ECMProcInDir = "/data/ecm/in";
  c.ECMUsername = "ecm2";
  c.ECMPassword = "ecm2-pw";
  // The sixth value, "Tarvex Server", has no control in kTyped, so the window must write it
  // unchanged beside the five typed SMTP fields and the cleared TLS box.
  c.SMTP = {"mail.example.test", 465, "mailer2", "mail2-pw", "server@example.test", "Tarvex Server", false};
  c.ScriptServerPort = 22001;
  c.RESTServerPort = 8081;
  c.MessageServerPort = 22002;
  TCustomizations& cf = c.Customizations;
  cf.CFItemConsolidation = false;
  cf.CFInvoiceTypeValidation = true;
  cf.CFAutoReturnInvoice = false;
  cf.CFInvoiceItemLimit = 99;
  cf.CFAskReasonForInvoiceDiscard = true;
  cf.CFShoePairValidation = false;
  cf.CFHomeDelivery = false;
  cf.CFHDFlagFieldName = "Item Note1";
  cf.CFHDFlagFieldValue = "Y";
  cf.CFHDDeliveryDateFieldName = "Ship Date";
  // kTyped's "é" is read through Q as UTF-8, yet the stored string must hold the single byte 0xE9,
  // so the test pins the conversion from the control's text to the stored byte string.
  cf.CFHDDateFormat = "dd.mm.yyyy \xE9";
  cf.CFHDStartWith = "[";
  cf.CFHDEndWith = "]";
  cf.CFPromoItems = false;
  cf.CFPromoFlagFieldName = "";
  cf.CFPromoFlagFieldValues = "Q";
  cf.CFPrintDesigns = false;
  cf.CFPrintReturnDesignName = "Return Z";
  cf.CFPrintReturnPrinterName = "Printer 9";
  cf.CFPrintExchangeDesignName = "Exchange Y";
  cf.CFPrintExchangePrinterName = "Printer 8";
  cf.CFPrintDoubleFieldName = "Item Note7";
  cf.CFPrintDoubleValue = "3";
  cf.CFPrintDoubleDesignName = "Double X";
  cf.CFPrintDoublePrinterName = "Printer 7";
  return c;
}

// The demo configuration after "Close" without changes: the page's three
// processors, recreated with every other field at its default.
TTarvexConfig ClosedUnchanged() {
  // Same start as TypedConfig: "Close" rewrites the processor list even when nothing was typed, so
  // the comparison must drop whatever the demo held beyond the page's values.
  TTarvexConfig c = DemoConfig();
  c.EFTProcessorList.Clear();
  // Only Mercury has a Tokenized check box, checked in kOpened, so it comes back true while the
  // other two processors come back false.
  AddRecreated(c, "MERCURY", "pay.example.test", 8443, "M-100", "merc-pw", true);
  AddRecreated(c, "MERCHANTWAREHOUSE", "mw.example.test", 9443, "MW-7", "mw-pw", false);
  AddRecreated(c, "GlobalBlue", "gb.example.test", 7443, "GB-3", "gb-pw", false);
  return c;
}

// Decodes the tables' literals as UTF-8, so non-ASCII text such as the "é" in kTyped compares
// correctly against the QStrings the controls hold.
QString Q(const char* AText) {
  return QString::fromUtf8(AText);
}

// A failed QCOMPARE or QVERIFY returns from this helper only; the failure is still recorded, and
// the calling test goes on to its next line.
void CompareConfig(const TTarvexConfig& AActual, const TTarvexConfig& AExpected) {
  // Field by field first, so that a failure names the part that differs.
  QCOMPARE(AActual.UserList, AExpected.UserList);
  QCOMPARE(AActual.DeviceList, AExpected.DeviceList);
  QCOMPARE(AActual.EFTProcessorList, AExpected.EFTProcessorList);
  // The four card-type strings are put in one vector so that a mismatch prints all four, showing
  // which assignment moved where.
  QCOMPARE(std::vector({AActual.cc, AActual.dc, AActual.gc, AActual.chk}),
           std::vector({AExpected.cc, AExpected.dc, AExpected.gc, AExpected.chk}));
  QVERIFY(AActual.SMTP == AExpected.SMTP);
  QVERIFY(AActual.Customizations == AExpected.Customizations);
  // The whole comparison comes last and catches any field the part-by-part checks above do not
  // cover.
  QVERIFY(AActual == AExpected);
}

}  // namespace

// Each test, and each case inside a looping test, builds its own TConfigWindowFixture, so one
// case's writes to the file or to the configuration in force never reach the next.
class ConfigurationWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void openingShowsEveryPageOfTheConfigurationInForce() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    QCOMPARE(form->windowTitle(), QStringLiteral("Tarvex Configuration"));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    // Controls on hidden tabs are filled as well, so every entry of kOpened is checked whether or
    // not its page can be reached.
    for (const TControlValue& c : kOpened) QCOMPARE(ValueOf(form.get(), c.Name), Q(c.Value));

    // The drop-downs select their items; a stored text that is none stays unselected.
    const struct {
      const char* Name;
      int Index;
    } selected[] = {{"cmbcc", 1},
                    {"cmbdc", 2},
                    {"cmbgc", 3},
                    {"cmbchk", -1},
                    {"cmbCFHDFlagFieldName", 3},
                    {"cmbCFHDDeliveryDateFieldName", -1},
                    {"cmbCFPromoFlagFieldName", 10},
                    {"cmbCFPrintDoubleFieldName", 5}};
    for (const auto& s : selected) QCOMPARE(Named<QComboBox>(form.get(), s.Name)->currentIndex(), s.Index);
    // Four items for cmbcc, with the three processors at indices 1 to 3; it is not editable, so
    // only those items can be chosen, unlike the editable note lists, which accept free text.
    QCOMPARE(Named<QComboBox>(form.get(), "cmbcc")->count(), 4);
    QVERIFY(!Named<QComboBox>(form.get(), "cmbcc")->isEditable());
    auto* notes = Named<QComboBox>(form.get(), "cmbCFHDFlagFieldName");
    QVERIFY(notes->isEditable());
    // Eleven items: an empty first item followed by the ten item notes, so "Item Note10" ends up
    // at index 10.
    QCOMPARE(notes->count(), 11);
    QCOMPARE(notes->itemText(0), QString());
    QCOMPARE(notes->itemText(10), QStringLiteral("Item Note10"));

    // The pages in tab order; only three tabs can be reached.
    auto* pages = Named<QTabWidget>(form.get(), "pgrConfiguration");
    const struct {
      const char* Name;
      const char* Caption;
      bool Shown;
    } tabs[] = {{"tabDefaults", "Defaults", true},
                {"tabUsers", "Users", false},
                {"tabDevices", "Devices", false},
                {"tabEFT", "EFT", false},
                {"tabMessaging", "Messaging", true},
                {"tabNetwork", "Network", true},
                {"tabCustomizations", "Customizations", false}};
    // Every page exists in the widget even when its tab is hidden, so the count covers all seven,
    // and the loop checks each one's object name, caption and visibility by position.
    QCOMPARE(pages->count(), int(std::size(tabs)));
    for (int i = 0; i < pages->count(); ++i) {
      QCOMPARE(pages->widget(i)->objectName(), Q(tabs[i].Name));
      QCOMPARE(pages->tabText(i), Q(tabs[i].Caption));
      QCOMPARE(pages->isTabVisible(i), tabs[i].Shown);
    }
    QVERIFY(Named<QGroupBox>(form.get(), "grpECM")->isVisible());
    // grpGlobalBlue is hidden although its edits are filled, as kOpened shows, so its values are
    // still written on "Close" and end up in the GlobalBlue processor.
    QVERIFY(Named<QGroupBox>(form.get(), "grpGlobalBlue")->isHidden());
    QVERIFY(Named<QPushButton>(form.get(), "btnAbout")->isVisible());

    // The lists and the grid sit on hidden tabs but are still filled from the configuration: three
    // users, two devices and three end-points.
    auto* users = Named<QListWidget>(form.get(), "lbUsers");
    QCOMPARE(users->count(), 3);
    QCOMPARE(users->item(2)->text(), QStringLiteral("clerk1"));
    auto* devices = Named<QListWidget>(form.get(), "lbDevices");
    QCOMPARE(devices->count(), 2);
    QCOMPARE(devices->item(1)->text(), QStringLiteral("HANDHELD-2"));
    auto* grid = Named<QTableWidget>(form.get(), "grdEndpoints");
    QCOMPARE(grid->rowCount(), 3);
    // Column 0's check state mirrors the end-point's Active flag; onlyAChangedPageAsks checks a
    // box there and reads Active back from the file.
    QCOMPARE(grid->item(1, 0)->checkState(), Qt::Unchecked);
    QCOMPARE(grid->item(2, 0)->checkState(), Qt::Checked);
    QCOMPARE(grid->item(1, 2)->text(), QStringLiteral("2"));
    QCOMPARE(grid->item(2, 3)->text(), QStringLiteral("store3.example.test"));
    // A normal open shows no message box.
    QCOMPARE(fixture.Box.Messages(), std::vector<std::string>());
  }

  void anOtherApplicationVersionLeavesTheECMSettingsAlone() {
    TConfigWindowFixture fixture;
    // With this version the ECM group is hidden and its folder edit stays empty; text typed into
    // it anyway is not written, so the file keeps the demo's folder.
    auto form = fixture.Open("8.10");
    QVERIFY(Named<QGroupBox>(form.get(), "grpECM")->isHidden());
    QCOMPARE(ValueOf(form.get(), "edtECMDir"), QString());
    SetValue(form.get(), "edtECMDir", QStringLiteral("/elsewhere"));
    Named<QPushButton>(form.get(), "btnClose")->click();
    QCOMPARE(fixture.LoadFresh().Config.ECMDir, std::string("/srv/ecm/so"));
  }

  void closeWritesWhatWasTypedIntoEveryControl() {
    TConfigWindowFixture fixture;
    {
      auto form = fixture.Open();
      // Every control gets a new value, so a control the save leaves out shows up as a mismatch in
      // CompareConfig.
      for (const TControlValue& c : kTyped) SetValue(form.get(), c.Name, Q(c.Value));
      Named<QPushButton>(form.get(), "btnClose")->click();
      QVERIFY(!form->isVisible());
      // "Close" both hides the dialog and accepts it.
      QCOMPARE(form->result(), int(QDialog::Accepted));
    }
    QCOMPARE(fixture.Box.Messages(), std::vector<std::string>());
    // LoadFresh reads the file anew, so this checks what was written rather than what the window
    // holds in memory.
    const TFileContents file = fixture.LoadFresh();
    CompareConfig(file.Config, TypedConfig());
    QCOMPARE(file.LoggingLevel, 7);
    // Only the messaging user name and password come from the page; the rest of the messaging
    // settings must stay as in the demo.
    TMessagingSettings messaging = DemoMessaging();
    messaging.Username = "peer2";
    messaging.Password = "peer2-pw";
    QVERIFY(SameMessaging(file.Messaging, messaging));
    // In force as the file holds it.
    CompareConfig(*fixture.Configuration.Config(), TypedConfig());
    QCOMPARE(tarvex::common::GetLogLevel(), 7);
    QVERIFY(SameMessaging(fixture.Messaging.Settings(), messaging));

    // A second window opened on the written file must show exactly what was typed, including the
    // "é" that was stored as one byte.
    auto again = fixture.Open();
    for (const TControlValue& c : kTyped) QCOMPARE(ValueOf(again.get(), c.Name), Q(c.Value));
  }

  void closeWithoutChangesRecreatesOnlyTheProcessors() {
    TConfigWindowFixture fixture;
    // Even with no edits, "Close" writes the file and recreates the processors, so the three
    // processors are reset to their page values and default fields.
    fixture.Open()->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
    const TFileContents file = fixture.LoadFresh();
    CompareConfig(file.Config, ClosedUnchanged());
    // The log level and the messaging settings are written back as they were loaded.
    QCOMPARE(file.LoggingLevel, kDemoLoggingLevel);
    QVERIFY(SameMessaging(file.Messaging, DemoMessaging()));
  }

  void closedAnyOtherWayItAsksWhetherToSave() {
    using tarvex::common::TAnswer;
    enum class TWay { Escape, TitleBar };
    const struct {
      TWay Way;
      TAnswer Answer;
      // Open is whether the window stays shown after the answer; Saved is whether the typed values
      // reach both the file and the configuration in force.
      bool Open;   // the window after the answer
      bool Saved;  // the typed values in the file and in force
    } cases[] = {
        {TWay::Escape, TAnswer::Yes, false, true},    {TWay::Escape, TAnswer::No, false, false},
        {TWay::Escape, TAnswer::Cancel, true, false}, {TWay::TitleBar, TAnswer::Yes, false, true},
        {TWay::TitleBar, TAnswer::No, false, false},  {TWay::TitleBar, TAnswer::Cancel, true, false},
    };
    for (const auto& c : cases) {
      // The answer's numeric value goes into the trace, so a failing case can be told apart from
      // its neighbours.
      const std::string trace = std::string(c.Way == TWay::Escape ? "Escape" : "title bar") + " answered " +
                                std::to_string(static_cast<int>(c.Answer));
      TConfigWindowFixture fixture;
      // The file's bytes and the configuration in force are taken before opening, so the No and
      // Cancel cases can show that nothing at all was written or switched.
      const std::string bytes = fixture.CfgBytes();
      const TConfigSnapshot before = fixture.Configuration.Config();
      auto form = fixture.Open();
      for (const TControlValue& v : kTyped) SetValue(form.get(), v.Name, Q(v.Value));
      QVERIFY(form->PagesChanged());
      // The probing box answers the next question with this value, so the single question below
      // gets this case's answer.
      fixture.Box.AddAnswer(c.Answer);
      if (c.Way == TWay::Escape)
        QTest::keyClick(form.get(), Qt::Key_Escape);
      else
        form->close();
      // Exactly one question, whether the window was closed by Escape or by the title bar.
      QCOMPARE(fixture.Box.Questions(), std::vector<std::string>{"Save the changes to the configuration?"});
      QVERIFY2(form->isVisible() == c.Open, trace.c_str());
      if (c.Saved) {
        QCOMPARE(form->result(), int(QDialog::Accepted));
        CompareConfig(fixture.LoadFresh().Config, TypedConfig());
        CompareConfig(*fixture.Configuration.Config(), TypedConfig());
        QCOMPARE(tarvex::common::GetLogLevel(), 7);
      } else {
        // No and Cancel both leave the file byte for byte as it was, the configuration in force as
        // before, and the demo log level and messaging settings in place.
        QVERIFY2(fixture.CfgBytes() == bytes, trace.c_str());
        QVERIFY(*fixture.Configuration.Config() == *before);
        QVERIFY(SameMessaging(fixture.Messaging.Settings(), DemoMessaging()));
        QCOMPARE(tarvex::common::GetLogLevel(), kDemoLoggingLevel);
      }
      // Cancel keeps every edit on its page.
      if (c.Open)
        for (const TControlValue& v : kTyped) QCOMPARE(ValueOf(form.get(), v.Name), Q(v.Value));
    }
  }

  void onlyAChangedPageAsks() {
    // Each control alone counts as a change; typing the loaded value back does not.
    const TControlValue others[] = {{"speLoggingLevel", "2"},        {"edtECMPassword", "x"},
                                    {"cbMercuryTokenized", "0"},     {"cmbcc", "GlobalBlue"},
                                    {"edtMessagingUsername", "x"},   {"edtSMTPPort", "26"},
                                    {"cbCFShoePairValidation", "0"}, {"cmbCFHDFlagFieldName", "Item Note4"}};
    for (const TControlValue& other : others) {
      TConfigWindowFixture fixture;
      auto form = fixture.Open();
      QVERIFY(!form->PagesChanged());
      // The loaded value is kept so it can be typed back; PagesChanged must then be false again,
      // so the check compares against the loaded values rather than setting a flag on any edit.
      const QString loaded = ValueOf(form.get(), other.Name);
      SetValue(form.get(), other.Name, Q(other.Value));
      QVERIFY2(form->PagesChanged(), other.Name);
      SetValue(form.get(), other.Name, loaded);
      QVERIFY2(!form->PagesChanged(), other.Name);
    }
    // An end-point added (saved at once) changes no page: Escape just closes.
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    // Checking row 1 saves the end-point at once, without "Close"; the row index matches
    // Messaging.EndPoints[1] in the file.
    Named<QTableWidget>(form.get(), "grdEndpoints")->item(1, 0)->setCheckState(Qt::Checked);
    // QTRY_VERIFY processes events and retries until the file shows the end-point as active, so
    // the write does not have to finish inside setCheckState.
    QTRY_VERIFY(fixture.LoadFresh().Messaging.EndPoints[1]->Active);
    // The bytes are taken after the end-point save, so the comparison below shows that Escape
    // itself writes nothing.
    const std::string bytes = fixture.CfgBytes();
    QTest::keyClick(form.get(), Qt::Key_Escape);
    QVERIFY(!form->isVisible());
    QCOMPARE(fixture.Box.Questions(), std::vector<std::string>());
    QCOMPARE(fixture.CfgBytes(), bytes);
  }

  void showingAPageIsNoChange() {
    // Tabs clicked as a user would, in these orders; Escape then just closes.
    const std::vector<const char*> clicks[] = {
        {"Network"}, {"Messaging"}, {"Network", "Defaults"}, {"Messaging", "Network", "Messaging", "Defaults"}};
    for (const auto& tabs : clicks) {
      TConfigWindowFixture fixture;
      const std::string bytes = fixture.CfgBytes();
      auto form = fixture.Open();
      QTabBar* bar = Named<QTabWidget>(form.get(), "pgrConfiguration")->tabBar();
      std::string trace;
      for (const char* caption : tabs) {
        trace += std::string(trace.empty() ? "" : ", ") + caption;
        int index = 0;
        while (index < bar->count() && bar->tabText(index) != QLatin1String(caption)) ++index;
        QVERIFY2(index < bar->count(), caption);
        // Clicks the middle of the tab's rectangle, so the page changes the way a user's click
        // would change it, through the tab bar.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        QCOMPARE(bar->currentIndex(), index);
        // The trace lists the tabs clicked so far, so a failure names the click after which the
        // pages first counted as changed.
        QVERIFY2(!form->PagesChanged(), trace.c_str());
      }
      QTest::keyClick(form.get(), Qt::Key_Escape);
      QVERIFY2(!form->isVisible(), trace.c_str());
      QCOMPARE(fixture.Box.Questions(), std::vector<std::string>());
      QCOMPARE(fixture.CfgBytes(), bytes);
    }
  }

  void aConfigurationNotReadFromTheFileIsShownReadOnlyAndNeverWritten() {
    const std::string key = KeySettings().ConfigurationKey;
    const struct {
      const char* Case;
      // Puts the file in place; false when no load is to run before the window opens.
      bool (*Prepare)(const std::string& AFile, const std::string& AKey);
      const char* Reason;
    } cases[] = {
        {"a port out of range",
         [](const std::string& AFile, const std::string& AKey) {
           // A well-formed file under the right key whose script port, 70000, is above 65535, so
           // the load fails and the reason must name that value.
           WriteEncryptedFile(
               AFile, "<CONFIG><FORMAT version=\"1.2\"/><PORTS ScriptServerPort=\"70000\"/></CONFIG>", AKey);
           return true;
         },
         "70000"},
        {"a file that does not decipher",
         [](const std::string& AFile, const std::string&) {
           // Bytes that do not decipher under the key; the reason must then name the file
           // Tarvex.cfg.
           tarvex::server::testing::WriteFileBytes(AFile, "0123456789ABCDEF012");
           return true;
         },
         "Tarvex.cfg"},
        {"a start that stopped before the load", [](const std::string&, const std::string&) { return false; },
         "has not been read yet"},
    };
    for (const auto& c : cases) {
      // The demo file as it was when the server last started well.
      tarvex::server::testing::TempFolder folder;
      TTarvexMessagingManager messaging;
      TTarvexConfiguration configuration({folder.Path(), folder.Path() + "PrintLayouts/", folder.Path()},
                                         messaging, key);
      configuration.SaveConfig("", DemoConfig(), DemoMessaging(), kDemoLoggingLevel);
      const std::string file = configuration.ConfigFileName("");
      TProbingMessageBox box;
      // While the scope lives, message boxes and questions go to box, which records them instead
      // of showing them.
      tarvex::common::TMessageBoxScope scope(box);
      if (c.Prepare(file, key)) QVERIFY_THROWS_EXCEPTION(std::exception, configuration.LoadConfig(""));
      // The bytes are taken after Prepare, so the final check shows the window writes nothing, not
      // even the good configuration it may still hold.
      const std::string bytes = tarvex::server::testing::ReadFileBytes(file);

      // Built on this configuration directly, without the fixture, so the window opens on a
      // configuration that failed to load or was never loaded.
      TfrmTarvexConfiguration form(nullptr, &configuration);
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      QVERIFY2(form.ReadOnlyReason().find(c.Reason) != std::string::npos, c.Case);
      auto* why = Named<QLabel>(&form, "lblReadOnly");
      QVERIFY(why->isVisible());
      // The label shows both the file's path and the reason, so the user sees which file was not
      // read and why.
      QVERIFY2(why->text().contains(QString::fromStdString(file)), c.Case);
      QVERIFY(why->text().contains(QString::fromStdString(form.ReadOnlyReason())));
      // Nothing that writes can be reached; typed values and every way out write nothing.
      for (const char* name :
           {"edtScriptServerPort", "btnNewUser", "btnDeleteUser", "btnImportUsers", "btnExportUsers",
            "btnNewDevice", "btnNewEndpoint", "grdEndpoints", "edtMercuryHost"})
        QVERIFY2(!Named<QWidget>(&form, name)->isEnabled(), name);
      // SetValue still changes the disabled controls, yet PagesChanged stays false, so a read-only
      // window never counts edits as changes.
      for (const TControlValue& v : kTyped) SetValue(&form, v.Name, Q(v.Value));
      QVERIFY(!form.PagesChanged());
      // Escape and then "Close" both close the window without a question, and neither writes the
      // file.
      QTest::keyClick(&form, Qt::Key_Escape);
      QVERIFY(!form.isVisible());
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      Named<QPushButton>(&form, "btnClose")->click();
      QVERIFY(!form.isVisible());
      // btnAbout stays enabled, since it writes nothing.
      QVERIFY(form.btnAbout->isEnabled());
      QCOMPARE(box.Questions(), std::vector<std::string>());
      QVERIFY2(tarvex::server::testing::ReadFileBytes(file) == bytes, c.Case);
      // No default users file is created next to the configuration either.
      QVERIFY(!std::filesystem::exists(configuration.DefaultUsersFileName()));
    }
  }

  void aFailedWriteKeepsTheWindowItsEditsAndTheConfigurationInForce() {
    TConfigWindowFixture fixture;
    const TConfigSnapshot before = fixture.Configuration.Config();
    const std::string bytes = fixture.CfgBytes();
    // A non-empty folder in the file's place cannot be replaced, not even by root.
    fs::remove(fixture.CfgFile());
    fs::create_directory(fixture.CfgFile());
    tarvex::server::testing::WriteFileBytes(fixture.CfgFile() + "/keep", "x");

    auto form = fixture.Open();
    for (const TControlValue& c : kTyped) SetValue(form.get(), c.Name, Q(c.Value));
    Named<QPushButton>(form.get(), "btnClose")->click();
    // The failure shows exactly one message, and the window stays open with every typed value
    // still on its page.
    QCOMPARE(fixture.Box.Messages().size(), size_t(1));
    QVERIFY(form->isVisible());
    for (const TControlValue& c : kTyped) QCOMPARE(ValueOf(form.get(), c.Name), Q(c.Value));
    // The configuration, log level and messaging settings in force stay as before, so a failed
    // write switches nothing.
    QVERIFY(*fixture.Configuration.Config() == *before);
    QVERIFY(SameMessaging(fixture.Messaging.Settings(), DemoMessaging()));
    QCOMPARE(tarvex::common::GetLogLevel(), kDemoLoggingLevel);
    QVERIFY(fs::is_directory(fixture.CfgFile()));
    // Nothing left beside it.
    int files = 0;
    // Counts only regular files in the folder, so the folder standing in the file's place is not
    // counted, while any leftover file from the failed write would be.
    for (const auto& entry : fs::directory_iterator(fixture.Folder.Path())) files += entry.is_regular_file();
    QCOMPARE(files, 0);

    // The same edits go through once the file can be written.
    fs::remove_all(fixture.CfgFile());
    tarvex::server::testing::WriteFileBytes(fixture.CfgFile(), bytes);
    Named<QPushButton>(form.get(), "btnClose")->click();
    QVERIFY(!form->isVisible());
    CompareConfig(fixture.LoadFresh().Config, TypedConfig());
  }

  void numberFieldsThatHoldNoUsableNumber() {
    const struct {
      const char* Control;
      const char* Typed;
      // Stored reads back the field the control feeds, from a freshly loaded file, so each case
      // checks the written value.
      int32_t (*Stored)(const TTarvexConfig&);
      int32_t Expected;
    } cases[] = {
        {"edtScriptServerPort", "abc", [](const TTarvexConfig& c) { return c.ScriptServerPort; }, 21555},
        {"edtScriptServerPort", "70000", [](const TTarvexConfig& c) { return c.ScriptServerPort; }, 21555},
        {"edtScriptServerPort", "0", [](const TTarvexConfig& c) { return c.ScriptServerPort; }, 21555},
        {"edtScriptServerPort", " 21600 ", [](const TTarvexConfig& c) { return c.ScriptServerPort; }, 21600},
        {"edtRESTServerPort", "-80", [](const TTarvexConfig& c) { return c.RESTServerPort; }, 8080},
        {"edtSMTPPort", "0", [](const TTarvexConfig& c) { return c.SMTP.Port; }, 2525},
        {"edtSMTPPort", "x25", [](const TTarvexConfig& c) { return c.SMTP.Port; }, 2525},
        {"edtMercuryPort", "x", [](const TTarvexConfig& c) { return c.EFTProcessorList.Object(0).Port; }, 80},
        {"edtMerchantWarehousePort", "0",
         [](const TTarvexConfig& c) { return c.EFTProcessorList.Object(1).Port; }, 80},
        {"edtCFInvoiceItemLimit", "x",
         [](const TTarvexConfig& c) { return c.Customizations.CFInvoiceItemLimit; }, 250},
        {"edtCFInvoiceItemLimit", " -5 ",
         [](const TTarvexConfig& c) { return c.Customizations.CFInvoiceItemLimit; }, -5},
    };
    for (const auto& c : cases) {
      TConfigWindowFixture fixture;
      auto form = fixture.Open();
      SetValue(form.get(), c.Control, Q(c.Typed));
      Named<QPushButton>(form.get(), "btnClose")->click();
      // A bad number never blocks "Close": the window closes in every case.
      QVERIFY2(!form->isVisible(), c.Typed);
      QCOMPARE(c.Stored(fixture.LoadFresh().Config), c.Expected);
    }
  }

  void theECMHelpAndTheFolderButtons() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    Named<QPushButton>(form.get(), "btnExplainECM")->click();
    // The help button shows its text as a single message whose lines are broken by carriage
    // returns alone.
    QCOMPARE(fixture.Box.Messages(),
             std::vector<std::string>{"On systems that use plug-ins that interfere with customizations\r"
                                      "to the invoice business object, such as Retail Pro's promotions\r"
                                      "module, it is necessary to use ECM to push finalized invoices\r"
                                      "into the Retail Pro database.  It is also necessary to use ECM\r"
                                      "to create Sales Orders due to a bug in the plug-in API that makes\r"
                                      "it necessary to start a sales order using ECM.\r"
                                      "\r"
                                      "If you aren't running other plug-ins or have no need to create\r"
                                      "sales orders, you don't need to configure this section.\r"
                                      "\r"
                                      "For more details, contact your business parter or Kestrom Software"});

    // Two folder answers are queued in order: the first button gets a chosen folder, and the
    // second gets nullopt, as when the choice is cancelled.
    fixture.Box.AddFolderAnswer("/chosen/so");
    fixture.Box.AddFolderAnswer(std::nullopt);
    Named<QPushButton>(form.get(), "btnECMDir")->click();
    Named<QPushButton>(form.get(), "btnECMProcInDir")->click();
    // Each folder request starts from the folder its edit currently holds.
    QCOMPARE(fixture.Box.FolderRequests(), (std::vector<std::string>{"/srv/ecm/so", "/srv/ecm/in"}));
    QCOMPARE(ValueOf(form.get(), "edtECMDir"), QStringLiteral("/chosen/so"));
    // A cancelled choice leaves the edit as it was.
    QCOMPARE(ValueOf(form.get(), "edtECMProcInDir"), QStringLiteral("/srv/ecm/in"));

    const char* hints[][2] = {
        {"edtECMDir", "This is the directory from which ECM will be used to proc-in sales orders."},
        {"edtECMProcInDir",
         "This is the directory from which ECM will be used to proc-in invoices and sales orders."},
        {"edtECMUsername", "The username to pass to ECMProc when processing invoices into Retail Pro"},
        {"edtECMPassword", "The password to pass to ECMProc when processing invoices into Retail Pro"}};
    // Each ECM edit carries its own tool tip.
    for (const auto& hint : hints) QCOMPARE(Named<QLineEdit>(form.get(), hint[0])->toolTip(), Q(hint[1]));
  }

  void everyPasswordEditIsMasked() {
    TConfigWindowFixture fixture;
    auto form = fixture.Open();
    for (const char* name : {"edtECMPassword", "edtMercuryPassword", "edtMerchantWarehousePassword",
                             "edtGlobalBluePassword", "edtMessagingPassword", "edtSMTPPassword"})
      QVERIFY2(Named<QLineEdit>(form.get(), name)->echoMode() == QLineEdit::Password, name);
    // The user and end-point editors are built on their own, without the configuration window, to
    // check their password edits.
    TfrmTarvexUserEditor user;
    TfrmTarvexEndpointEditor endPoint;
    for (QDialog* editor : std::initializer_list<QDialog*>{&user, &endPoint})
      QVERIFY(Named<QLineEdit>(editor, "edtPassword")->echoMode() == QLineEdit::Password);
  }

  void savesWhileListenerThreadsReadTheConfiguration() {
    TConfigWindowFixture fixture;
    std::atomic<bool> stop{false};
    std::atomic<int> documents{0};
    std::atomic<int> malformed{0};
    std::vector<std::thread> readers;
    // Eight threads marshal a device configuration over and over while the window saves, counting
    // the documents and those that do not parse or lack CONFIG/EFTPROCESSORS.
    for (int i = 0; i < 8; ++i)
      readers.emplace_back([&] {
        while (!stop) {
          std::string text;
          fixture.Configuration.MarshallDeviceConfig("POS-01", "anna", "<APPLICATION Version=\"9.20\" />",
                                                     text);
          pugi::xml_document doc;
          if (!doc.load_string(text.c_str()) || !doc.child("CONFIG").child("EFTPROCESSORS")) ++malformed;
          ++documents;
        }
      });

    auto form = fixture.Open();
    auto* grid = Named<QTableWidget>(form.get(), "grdEndpoints");
    // Each time an end-point editor runs modally, the handler sets its host name and presses OK,
    // so each double click below saves an edited end-point.
    TModalHandler<TfrmTarvexEndpointEditor> editors([](TfrmTarvexEndpointEditor* AEditor) {
      Named<QLineEdit>(AEditor, "edtHostname")->setText(QStringLiteral("edited.example.test"));
      Named<QPushButton>(AEditor, "btnOk")->click();
    });
    // Twenty rounds toggle rows 0, 1, 2 in turn; each toggle saves at once, and processEvents lets
    // those saves run while the readers are working.
    for (int i = 0; i < 20; ++i) {
      grid->item(i % 3, 0)->setCheckState(grid->item(i % 3, 0)->checkState() == Qt::Checked ? Qt::Unchecked
                                                                                            : Qt::Checked);
      QApplication::processEvents();
      // In rounds 0, 5, 10 and 15 the rows 0, 2, 1 and 0 are opened in the editor as well, so
      // saves from the editor mix with the check-box saves.
      if (i % 5 == 0) {
        grid->selectRow(i % 3);
        form->grdEndpointsDblClick();
      }
    }
    SetValue(form.get(), "edtMercuryHost", QStringLiteral("during.example.test"));
    Named<QPushButton>(form.get(), "btnClose")->click();
    // The readers stop only after "Close" has written, so the final save also happens while they
    // are reading.
    stop = true;
    for (std::thread& reader : readers) reader.join();
    // At least one document must have been marshalled, otherwise zero malformed documents would
    // prove nothing.
    QVERIFY(documents > 0);
    QCOMPARE(malformed.load(), 0);
    QCOMPARE(fixture.Box.Messages(), std::vector<std::string>());
    // The last page edit, typed before "Close", must be in the file despite the concurrent reads
    // and the end-point saves made before it.
    QCOMPARE(fixture.LoadFresh().Config.EFTProcessorList.Object(0).Host, std::string("during.example.test"));
  }
};

// Runs every private slot of the test class in declaration order; qExec's return value is non-zero
// when any test failed.
int RunConfigurationTests(int argc, char** argv) {
  ConfigurationWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "configuration_qtest.moc"

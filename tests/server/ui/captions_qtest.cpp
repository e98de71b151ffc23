// The texts the configuration window, its editors and the mail test show:
// the caption of every form row, group, button, check box, page and window,
// held against one table. A button or check box shows its own text; a field
// the label of its form row (a check box without text too).
#include <QAbstractButton>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QStackedWidget>
#include <QTabWidget>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <string>

#include "config_window_fixture.h"
#include "qtest_helpers.h"
#include "server/ui/email_test.h"
#include "server/ui/tarvex_configuration.h"
#include "server/ui/tarvex_device_editor.h"
#include "server/ui/tarvex_endpoint_editor.h"
#include "server/ui/tarvex_user_editor.h"

using namespace tarvex::server::ui;
using namespace tarvex::server::ui::testing;

namespace {

// Names the window a caption belongs to; the test's window lambda maps each value to one live
// object.
enum class TWindow { Configuration, UserEditor, DeviceEditor, EndpointEditor, EmailTest };

// One expected caption: its window, the objectName of its control, and the exact text that control
// shows.
struct TCaption {
  TWindow Window;
  // The control; empty for the window itself (its title).
  const char* Name;
  // Compared verbatim after UTF-8 decoding, so the doubled space in "ECM  directory:" must be
  // there on screen too.
  const char* Text;
};

// Short aliases that keep each table row on one line.
constexpr TWindow kConfig = TWindow::Configuration;
constexpr TWindow kUser = TWindow::UserEditor;
constexpr TWindow kDevice = TWindow::DeviceEditor;
constexpr TWindow kEndpoint = TWindow::EndpointEditor;
constexpr TWindow kMail = TWindow::EmailTest;

// Each row is looked up on its own, so the same name (btnOk, cbActive, AdvGlassButton1) in
// different windows does not clash. Adjacent string literals, as in lblDevices, join with no added
// characters, so the space at each break must sit inside a literal.
const TCaption kCaptions[] = {
    {kConfig, "", "Tarvex Configuration"},
    {kConfig, "btnAbout", "About"},
    {kConfig, "btnClose", "Close"},
    // Defaults
    {kConfig, "tabDefaults", "Defaults"},
    {kConfig, "grpLogging", "Logging"},
    {kConfig, "speLoggingLevel", "Logging level:"},
    {kConfig, "spePromoLoggingLevel", "Promotions logging level:"},
    {kConfig, "grpECM", "ECM"},
    {kConfig, "btnExplainECM", "?"},
    {kConfig, "edtECMDir", "ECM  directory:"},
    {kConfig, "btnECMDir", "..."},
    {kConfig, "edtECMProcInDir", "ECM proc in directory:"},
    {kConfig, "btnECMProcInDir", "..."},
    {kConfig, "edtECMUsername", "ECM username:"},
    {kConfig, "edtECMPassword", "ECM password:"},
    // Users
    {kConfig, "tabUsers", "Users"},
    {kConfig, "grpAppUsers", "App Users"},
    {kConfig, "btnNewUser", "New"},
    {kConfig, "btnDeleteUser", "Delete"},
    {kConfig, "btnExportUsers", "Export"},
    {kConfig, "btnImportUsers", "Import"},
    // Devices
    {kConfig, "tabDevices", "Devices"},
    {kConfig, "grpDevices", "Devices"},
    {kConfig, "lblDevices",
     "In this version of Tarvex, it is not mandatory to assign a device ID to each device, but it is highly "
     "recommended if you're going to use the client to do physical inventory.  The inventory descriptions "
     "and "
     "scan sheets can be segregated by physical device.  The device names are also used, if specified, in "
     "the "
     "Tarvex monitor."},
    {kConfig, "btnNewDevice", "New"},
    {kConfig, "btnDeleteDevice", "Delete"},
    // EFT
    {kConfig, "tabEFT", "EFT"},
    {kConfig, "grpMercury", "Mercury"},
    {kConfig, "edtMercuryHost", "Host:"},
    {kConfig, "edtMercuryPort", "Port:"},
    {kConfig, "edtMercuryMerchantID", "Merchant ID:"},
    {kConfig, "edtMercuryPassword", "Password:"},
    {kConfig, "cbMercuryTokenized", "Tokenized?"},
    {kConfig, "grpMerchantWarehouse", "Merchant Warehouse"},
    {kConfig, "edtMerchantWarehouseHost", "Host:"},
    {kConfig, "edtMerchantWarehousePort", "Port:"},
    {kConfig, "edtMerchantWarehouseMerchantID", "Merchant ID:"},
    {kConfig, "edtMerchantWarehousePassword", "Password:"},
    {kConfig, "edtGlobalBlueHost", "Host:"},
    {kConfig, "edtGlobalBluePort", "Port:"},
    {kConfig, "edtGlobalBlueMerchantID", "Merchant ID:"},
    {kConfig, "edtGlobalBluePassword", "Password:"},
    {kConfig, "grpAssignments", "Assignments"},
    {kConfig, "cmbcc", "Credit card:"},
    {kConfig, "cmbdc", "Debit card:"},
    {kConfig, "cmbgc", "Gift card:"},
    {kConfig, "cmbchk", "Check:"},
    // Messaging
    {kConfig, "tabMessaging", "Messaging"},
    {kConfig, "grpIncomingMessages", "Incoming messages"},
    {kConfig, "lblIncomingMessages",
     "These are the credentials other Tarvex servers will need to know to talk to this Tarvex server."},
    {kConfig, "edtMessagingUsername", "Username:"},
    {kConfig, "edtMessagingPassword", "Password:"},
    {kConfig, "grpOutgoingEndpoints", "Outgoing end-points"},
    {kConfig, "lblOutgoingEndpoints",
     "These are end-points that this server is allowed to send messages to.  If a Tarvex server doesn't "
     "appear "
     "in this list, this server's clients will not be able to send messages to it."},
    {kConfig, "btnNewEndpoint", "New"},
    {kConfig, "btnDeleteEndpoint", "Delete"},
    // Network
    {kConfig, "tabNetwork", "Network"},
    {kConfig, "grpPorts", "Ports"},
    {kConfig, "edtScriptServerPort", "Script server:"},
    {kConfig, "edtRESTServerPort", "REST server:"},
    {kConfig, "edtMessageServerPort", "Messaging server:"},
    {kConfig, "grpOutgoingEmail", "Outgoing email"},
    {kConfig, "edtSMTPHost", "SMTP Host:"},
    {kConfig, "edtSMTPPort", "Port:"},
    {kConfig, "edtSMTPUsername", "Username:"},
    {kConfig, "edtSMTPPassword", "Password:"},
    {kConfig, "edtSMTPDefaultFromAddr", "\"From\" address:"},
    {kConfig, "cbSMTPUseTLS", "Use TLS/SSL:"},
    {kConfig, "AdvGlassButton3", "Test"},
    // Customizations
    {kConfig, "tabCustomizations", "Customizations"},
    {kConfig, "tabCFGeneral", "General"},
    {kConfig, "cbCFItemConsolidation", "Enable item consolidation"},
    {kConfig, "cbCFInvoiceTypeValidation", "Enable invoice type validation"},
    {kConfig, "cbCFAutoReturnInvoice", "Enable auto-return invoice"},
    {kConfig, "edtCFInvoiceItemLimit", "Invoice item limit:"},
    {kConfig, "cbCFAskReasonForInvoiceDiscard", "Ask reason for invoice discard"},
    {kConfig, "cbCFShoePairValidation", "Shoe pair validation"},
    {kConfig, "tabCFHomeDelivery", "Home Delivery"},
    {kConfig, "cbCFHomeDelivery", "Enable"},
    {kConfig, "cmbCFHDFlagFieldName", "Flag field name:"},
    {kConfig, "edtCFHDFlagFieldValue", "Flag field value:"},
    {kConfig, "cmbCFHDDeliveryDateFieldName", "Delivery date field name:"},
    {kConfig, "edtCFHDDateFormat", "Date format:"},
    {kConfig, "edtCFHDStartWith", "Start with:"},
    {kConfig, "edtCFHDEndWith", "End with:"},
    {kConfig, "tabCFPromoItems", "Promo Items"},
    {kConfig, "cbCFPromoItems", "Enable"},
    {kConfig, "cmbCFPromoFlagFieldName", "Flag field name:"},
    {kConfig, "edtCFPromoFlagFieldValues", "Flag field value:"},
    {kConfig, "tabCFPrintDesigns", "Print Designs"},
    {kConfig, "cbCFPrintDesigns", "Enable"},
    {kConfig, "grpReturnInvoice", "Return Invoice"},
    {kConfig, "edtCFPrintReturnDesignName", "Design name:"},
    {kConfig, "edtCFPrintReturnPrinterName", "Printer name:"},
    {kConfig, "grpExchangeInvoice", "Exchange Invoice"},
    {kConfig, "edtCFPrintExchangeDesignName", "Design name:"},
    {kConfig, "edtCFPrintExchangePrinterName", "Printer name:"},
    {kConfig, "grpDoubleInvoice", "Double Invoice"},
    {kConfig, "cmbCFPrintDoubleFieldName", "Field name:"},
    {kConfig, "edtCFPrintDoubleValue", "Value:"},
    {kConfig, "edtCFPrintDoubleDesignName", "Design name:"},
    {kConfig, "edtCFPrintDoublePrinterName", "Printer name:"},
    // The user editor
    {kUser, "", "User Editor"},
    {kUser, "grpAuthentication", "Authentication"},
    {kUser, "edtUsername", "Username:"},
    {kUser, "edtPassword", "Password:"},
    {kUser, "cbActive", "Active"},
    {kUser, "cbTiePermissionsToRProUser", "Use Retail Pro user permissions"},
    {kUser, "grpMACAddresses", "Permitted MAC addresses"},
    {kUser, "grpRetailProUser", "Retail Pro User"},
    {kUser, "edtEmployee", "Employee"},
    {kUser, "btnOk", "Save"},
    {kUser, "AdvGlassButton1", "Cancel"},
    // The device editor
    {kDevice, "grpDevice", "Device"},
    {kDevice, "edtDeviceID", "Device ID"},
    {kDevice, "cbActive", "Active"},
    {kDevice, "btnOk", "Save"},
    {kDevice, "AdvGlassButton1", "Cancel"},
    // The end-point editor
    {kEndpoint, "", "Messaging End-Point"},
    {kEndpoint, "grpEndPoint", "End-Point"},
    {kEndpoint, "edtSbsNo", "Subsidiary num:"},
    {kEndpoint, "edtStoreNo", "Store num:"},
    {kEndpoint, "cbActive", "Active"},
    {kEndpoint, "edtHostname", "Host:"},
    {kEndpoint, "edtPort", "Port:"},
    {kEndpoint, "edtUsername", "Username:"},
    {kEndpoint, "edtPassword", "Password:"},
    {kEndpoint, "btnOk", "Save"},
    {kEndpoint, "AdvGlassButton1", "Cancel"},
    // The mail test
    {kMail, "", "Email Test"},
    {kMail, "edtTo", "To:"},
    {kMail, "edtSubject", "Subject:"},
    {kMail, "mmoBody", "Body:"},
    {kMail, "btnSend", "Send"},
};

// The label of the form row that holds AControl (alone or in a row of its
// own layout); nullptr when it is in no form row or the row has no label.
const QLabel* RowLabel(const QWidget* AWindow, const QWidget* AControl) {
  // findChildren searches recursively, so form layouts nested in group boxes and tab pages are
  // found. The first row holding the control decides the result, and later forms are not searched.
  for (const QFormLayout* form : AWindow->findChildren<QFormLayout*>()) {
    for (int row = 0; row < form->rowCount(); ++row) {
      QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
      if (!field) continue;
      // A row whose field is a nested layout, such as an edit next to a "..." button, counts when
      // the control is one of that layout's own items; indexOf does not look any deeper.
      const bool holds =
          field->widget() == AControl || (field->layout() && field->layout()->indexOf(AControl) >= 0);
      if (!holds) continue;
      const QLayoutItem* label = form->itemAt(row, QFormLayout::LabelRole);
      // A label item that is absent or that is not a QLabel gives nullptr.
      return label ? qobject_cast<const QLabel*>(label->widget()) : nullptr;
    }
  }
  return nullptr;
}

QString CaptionOf(const QWidget* AWindow, const char* AName) {
  // An empty name selects the window title; only the first character is tested.
  if (*AName == 0) return AWindow->windowTitle();
  const QWidget* control = Named<QWidget>(AWindow, AName);
  // The order of these checks matters. A group box gives its title. A button gives its text only
  // when it has some, so a check box without text falls through to its row label. Then comes the
  // row label, then the text of a standalone QLabel, and last the tab text of a page.
  if (const auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
  if (const auto* button = qobject_cast<const QAbstractButton*>(control); button && !button->text().isEmpty())
    return button->text();
  if (const QLabel* label = RowLabel(AWindow, control); label && !label->text().isEmpty())
    return label->text();
  // A QLabel outside any form row, such as lblDevices, shows its own text.
  if (const auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  // A page: the text of its tab.
  if (const auto* stack = qobject_cast<const QStackedWidget*>(control->parentWidget()))
    if (const auto* tabs = qobject_cast<const QTabWidget*>(stack->parentWidget()))
      return tabs->tabText(tabs->indexOf(const_cast<QWidget*>(control)));
  // A table row naming a control that has none of these captions throws an exception rather than
  // passing unchecked.
  throw std::runtime_error(std::string(AName) + " has no caption");
}

}  // namespace

// The moc output included at the end of the file supplies the meta-object that QTest needs to find
// the private slots.
class CaptionsTest : public QObject {
  Q_OBJECT

 private slots:
  void everyRowGroupAndEditorShowsItsText() {
    // The configuration window comes from the fixture. The four dialogs are built directly and
    // never shown, because captions can be read without exec.
    TConfigWindowFixture fixture;
    std::unique_ptr<TfrmTarvexConfiguration> configuration = fixture.Open();
    TfrmTarvexUserEditor user;
    TfrmTarvexDeviceEditor device;
    TfrmTarvexEndpointEditor endpoint;
    TfrmEmailTest mail;
    // Each enumerator yields a window. EmailTest breaks out of the switch to the return after it,
    // so the lambda always returns a value.
    auto window = [&](TWindow AWindow) -> const QWidget* {
      switch (AWindow) {
        case TWindow::Configuration:
          return configuration.get();
        case TWindow::UserEditor:
          return &user;
        case TWindow::DeviceEditor:
          return &device;
        case TWindow::EndpointEditor:
          return &endpoint;
        case TWindow::EmailTest:
          break;
      }
      return &mail;
    };
    // The first mismatch ends the slot, and the message shows the name and the text actually
    // shown, e.g. btnClose: "Quit".
    for (const TCaption& c : kCaptions) {
      const QString shown = CaptionOf(window(c.Window), c.Name);
      QVERIFY2(shown == QString::fromUtf8(c.Text),
               qPrintable(QStringLiteral("%1: \"%2\"").arg(QLatin1String(c.Name), shown)));
    }
  }
};

// Runs the slots with the given command-line arguments and returns qExec's result, which is 0 only
// when no test failed.
int RunCaptionsTests(int argc, char** argv) {
  CaptionsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "captions_qtest.moc"

/*
 * Edits the server configuration in a modal tabbed dialog. The constructor builds every page from
 * the tables below, and FormCreate loads the pages from the configuration in force. PageValues
 * then records the loaded state, so closing can tell whether anything changed. Users, devices and
 * end-points are written to the file at once through SaveAndReload, which saves, reloads and
 * refills the lists. The other pages are written only when Close runs their Save methods in turn.
 * When the configuration was not read from its file every page is disabled and nothing is saved,
 * and a stop signal closes through CloseForStop without saving.
 */
#include "server/ui/tarvex_configuration.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "common/exception.h"
#include "common/logging.h"
#include "common/message_box.h"
#include "dataaccess/rda2/store_admin.h"
#include "server/ini_settings.h"
#include "server/ui/email_test.h"
#include "server/ui/form_parts.h"
#include "server/ui/guarded.h"
#include "server/ui/tarvex_about.h"
#include "server/ui/tarvex_device_editor.h"
#include "server/ui/tarvex_endpoint_editor.h"
#include "server/ui/tarvex_user_editor.h"
#include "server/ui/widget_text.h"

namespace tarvex::server::ui {
namespace {

// Port written for an EFT processor whose Port edit holds no number PortNumber accepts.
constexpr int32_t kDefaultProcessorPort = 80;
// Upper bound of both logging-level spin boxes, which start at 0.
constexpr int kMaxLoggingLevel = 9;

// Asked when the window is closed with changed pages. Yes saves as Close does.
constexpr const char* kSaveQuestion = "Save the changes to the configuration?";
// The end-point grid's first three columns; the host column takes the rest,
// at least this much.
constexpr int kEndpointColumnWidths[] = {91, 106, 126};
// With the fixed widths 91, 106 and 126 this makes the grid's minimum content width 563.
constexpr int kMinHostColumnWidth = 240;

// Shown word-wrapped above the device list.
constexpr const char* kDevicesText =
    "In this version of Tarvex, it is not mandatory to assign a device ID to each device, but it is highly "
    "recommended if you're going to use the client to do physical inventory.  The inventory descriptions and "
    "scan sheets can be segregated by physical device.  The device names are also used, if specified, in the "
    "Tarvex monitor.";
constexpr const char* kIncomingText =
    "These are the credentials other Tarvex servers will need to know to talk to this Tarvex server.";
constexpr const char* kOutgoingText =
    "These are end-points that this server is allowed to send messages to.  If a Tarvex server doesn't "
    "appear "
    "in this list, this server's clients will not be able to send messages to it.";

// Joined with carriage returns into one message by btnExplainECMClick. The empty entries become
// blank lines.
constexpr const char* kExplainECMLines[] = {
    "On systems that use plug-ins that interfere with customizations",
    "to the invoice business object, such as Retail Pro's promotions",
    "module, it is necessary to use ECM to push finalized invoices",
    "into the Retail Pro database.  It is also necessary to use ECM",
    "to create Sales Orders due to a bug in the plug-in API that makes",
    "it necessary to start a sales order using ECM.",
    "",
    "If you aren't running other plug-ins or have no need to create",
    "sales orders, you don't need to configure this section.",
    "",
    "For more details, contact your business parter or Kestrom Software",
};

// The EFT groups: control prefix, caption, the processor name loaded (any
// letter case), the name written, whether it has "Tokenized?", and whether
// the group is shown.
struct TEFTGroupRow {
  const char* Prefix;
  const char* Caption;
  const char* Processor;
  // Name under which SaveEFTPage writes the group. In the third row it differs from Processor in
  // letter case.
  const char* SavedName;
  bool HasTokenized;
  // A group that is not shown is still built, loaded and saved; it is only hidden.
  bool Shown;
};
// The index of a row here is the index of its controls in FEFT.
constexpr TEFTGroupRow kEFTGroups[] = {
    {"Mercury", "Mercury", "MERCURY", "MERCURY", true, true},
    {"MerchantWarehouse", "Merchant Warehouse", "MERCHANTWAREHOUSE", "MERCHANTWAREHOUSE", false, true},
    {"GlobalBlue", "GlobalBlue", "GLOBALBLUE", "GlobalBlue", false, false},
};

struct TAssignmentRow {
  const char* Name;
  const char* Caption;
  // Member pointer to the string that this drop-down loads and saves.
  std::string TTarvexConfig::*Value;
};
const TAssignmentRow kAssignmentRows[] = {
    {"cmbcc", "Credit card:", &TTarvexConfig::cc},
    {"cmbdc", "Debit card:", &TTarvexConfig::dc},
    {"cmbgc", "Gift card:", &TTarvexConfig::gc},
    {"cmbchk", "Check:", &TTarvexConfig::chk},
};
// The empty first item lets an assignment name no processor; saving it writes an empty text.
constexpr const char* kProcessorItems[] = {"", "Mercury", "Merchant Warehouse", "GlobalBlue"};

struct TPortRow {
  const char* Name;
  const char* Caption;
  // Member pointer to the port; the edit at the same index in FPorts edits it.
  int32_t TTarvexConfig::*Value;
};
const TPortRow kPortRows[] = {
    {"edtScriptServerPort", "Script server:", &TTarvexConfig::ScriptServerPort},
    {"edtRESTServerPort", "REST server:", &TTarvexConfig::RESTServerPort},
    {"edtMessageServerPort", "Messaging server:", &TTarvexConfig::MessageServerPort},
};

// The Customizations page: sub-page, group (name and caption, none for the
// sub-page itself), control, caption and the attribute it edits. A check box
// edits a Boolean, an edit a number or a text, a drop-down a text.
enum class TControlKind { CheckBox, Edit, DropDown };
struct TCustomizationRow {
  // Index into kCustomizationPages. Rows of one page must be consecutive, since a new sub-tab
  // starts whenever the value changes.
  int Page;
  // Null for a control placed on the sub-page itself. Consecutive rows with one group name share
  // one group box.
  const char* GroupName;
  const char* GroupCaption;
  TControlKind Kind;
  const char* Caption;
  // Name looked up in CustomizationFields(); with a prefix it also becomes the control's object
  // name.
  const char* Attribute;
};
constexpr const char* kCustomizationPages[][2] = {
    {"tabCFGeneral", "General"},
    {"tabCFHomeDelivery", "Home Delivery"},
    {"tabCFPromoItems", "Promo Items"},
    {"tabCFPrintDesigns", "Print Designs"},
};
constexpr TControlKind kCheck = TControlKind::CheckBox;
constexpr TControlKind kEdit = TControlKind::Edit;
constexpr TControlKind kDrop = TControlKind::DropDown;
// Each Attribute must name a customization field whose type fits the row's kind, or the window
// throws logic_error while it is being built.
constexpr TCustomizationRow kCustomizationRows[] = {
    {0, nullptr, nullptr, kCheck, "Enable item consolidation", "CFItemConsolidation"},
    {0, nullptr, nullptr, kCheck, "Enable invoice type validation", "CFInvoiceTypeValidation"},
    {0, nullptr, nullptr, kCheck, "Enable auto-return invoice", "CFAutoReturnInvoice"},
    {0, nullptr, nullptr, kEdit, "Invoice item limit:", "CFInvoiceItemLimit"},
    {0, nullptr, nullptr, kCheck, "Ask reason for invoice discard", "CFAskReasonForInvoiceDiscard"},
    {0, nullptr, nullptr, kCheck, "Shoe pair validation", "CFShoePairValidation"},
    {1, nullptr, nullptr, kCheck, "Enable", "CFHomeDelivery"},
    {1, nullptr, nullptr, kDrop, "Flag field name:", "CFHDFlagFieldName"},
    {1, nullptr, nullptr, kEdit, "Flag field value:", "CFHDFlagFieldValue"},
    {1, nullptr, nullptr, kDrop, "Delivery date field name:", "CFHDDeliveryDateFieldName"},
    {1, nullptr, nullptr, kEdit, "Date format:", "CFHDDateFormat"},
    {1, nullptr, nullptr, kEdit, "Start with:", "CFHDStartWith"},
    {1, nullptr, nullptr, kEdit, "End with:", "CFHDEndWith"},
    {2, nullptr, nullptr, kCheck, "Enable", "CFPromoItems"},
    {2, nullptr, nullptr, kDrop, "Flag field name:", "CFPromoFlagFieldName"},
    {2, nullptr, nullptr, kEdit, "Flag field value:", "CFPromoFlagFieldValues"},
    {3, nullptr, nullptr, kCheck, "Enable", "CFPrintDesigns"},
    {3, "grpReturnInvoice", "Return Invoice", kEdit, "Design name:", "CFPrintReturnDesignName"},
    {3, "grpReturnInvoice", "Return Invoice", kEdit, "Printer name:", "CFPrintReturnPrinterName"},
    {3, "grpExchangeInvoice", "Exchange Invoice", kEdit, "Design name:", "CFPrintExchangeDesignName"},
    {3, "grpExchangeInvoice", "Exchange Invoice", kEdit, "Printer name:", "CFPrintExchangePrinterName"},
    {3, "grpDoubleInvoice", "Double Invoice", kDrop, "Field name:", "CFPrintDoubleFieldName"},
    {3, "grpDoubleInvoice", "Double Invoice", kEdit, "Value:", "CFPrintDoubleValue"},
    {3, "grpDoubleInvoice", "Double Invoice", kEdit, "Design name:", "CFPrintDoubleDesignName"},
    {3, "grpDoubleInvoice", "Double Invoice", kEdit, "Printer name:", "CFPrintDoublePrinterName"},
};
// Number of "Item NoteN" entries offered by every customization drop-down, after an empty first
// entry.
constexpr int kItemNotes = 10;

// Linear search by name. An unknown name throws logic_error, which points to a table error rather
// than to the user's input.
const TCustomizationField& CustomizationField(const char* AAttribute) {
  for (const TCustomizationField& field : CustomizationFields())
    if (std::string_view(field.Name) == AAttribute) return field;
  throw std::logic_error(std::string("no customisation value ") + AAttribute);
}

// The prefix comes from the kind: CFHomeDelivery as a check box becomes cbCFHomeDelivery, and
// CFHDDateFormat as an edit becomes edtCFHDDateFormat.
std::string ControlName(TControlKind AKind, const char* AAttribute) {
  switch (AKind) {
    case TControlKind::CheckBox:
      return std::string("cb") + AAttribute;
    case TControlKind::Edit:
      return std::string("edt") + AAttribute;
    case TControlKind::DropDown:
      break;
  }
  // Drop-downs get the "cmb" prefix, and so does any value outside the three cases.
  return std::string("cmb") + AAttribute;
}

QLabel* NewInfoLabel(QWidget* AParent, const char* AName, const char* AText) {
  auto* label = new QLabel(QLatin1String(AText), AParent);
  label->setObjectName(QLatin1String(AName));
  label->setWordWrap(true);
  return label;
}

QSpinBox* AddLevelSpin(QFormLayout* ALayout, const char* AName, const char* ACaption) {
  auto* spin = new QSpinBox(ALayout->parentWidget());
  spin->setObjectName(QLatin1String(AName));
  spin->setRange(0, kMaxLoggingLevel);
  ALayout->addRow(QLatin1String(ACaption), spin);
  return spin;
}

QHBoxLayout* AddButtonRow(QBoxLayout* AColumn, std::initializer_list<QPushButton*> AButtons) {
  auto* row = new QHBoxLayout;
  for (QPushButton* button : AButtons) row->addWidget(button);
  row->addStretch();
  AColumn->addLayout(row);
  return row;
}

QListWidget* NewList(QWidget* AParent, const char* AName) {
  auto* list = new QListWidget(AParent);
  list->setObjectName(QLatin1String(AName));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  return list;
}

// The first selected row, or -1.
int FirstSelectedRow(const QAbstractItemView* AView) {
  // Selected indexes come in no set order, so the smallest row wins. In a grid with whole-row
  // selection every cell of the row is listed, all with the same row.
  int first = -1;
  for (const QModelIndex& index : AView->selectionModel()->selectedIndexes())
    if (first < 0 || index.row() < first) first = index.row();
  return first;
}

// A typed drop-down shows a stored text as its item when it is one (letter
// for letter), else as typed text.
void ShowText(QComboBox* ACombo, const std::string& AText) {
  const QString text = ToWidget(AText);
  // An exact, case-sensitive match: "item note1" does not match "Item Note1" and is shown as typed
  // text.
  const int index = ACombo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
  // Index -1 clears the current item first, so an unmatched text then appears only as the edit
  // text.
  ACombo->setCurrentIndex(index);
  if (index < 0) ACombo->setEditText(text);
}

// Connects a button to a handler of the window, errors shown.
template <class W>
void OnClick(QPushButton* AButton, W* AWindow, void (W::*AHandler)()) {
  // Each click runs the handler through Guarded. The window is the connection's context object, so
  // the connection ends when the window is destroyed.
  QObject::connect(AButton, &QPushButton::clicked, AWindow,
                   [AWindow, AHandler] { Guarded([AWindow, AHandler] { (AWindow->*AHandler)(); }); });
}

}  // namespace

// The configuration argument may be null; the form then works on Configuration().
TfrmTarvexConfiguration::TfrmTarvexConfiguration(QWidget* AParent, TTarvexConfiguration* AConfiguration,
                                                 std::string AApplicationVersion)
    : QDialog(AParent),
      FConfiguration(AConfiguration ? *AConfiguration : Configuration()),
      FPasswordWriter([](const std::string& AName, const std::string& APassword) {
        // Writes a user's new password into the store under the data directory, adding or changing
        // it. Edit calls it before the configuration itself is saved.
        rda2::StoreRdaPassword(RProDataDir(), AName, APassword, rda2::RdaPasswordChange::AddOrChange);
      }),
      FApplicationVersion(std::move(AApplicationVersion)),
      FReadOnlyReason(FConfiguration.NotFromFileReason()) {
  setObjectName(QStringLiteral("frmTarvexConfiguration"));
  setWindowTitle(QStringLiteral("Tarvex Configuration"));
  setModal(true);

  auto* column = new QVBoxLayout(this);
  lblReadOnly = NewInfoLabel(this, "lblReadOnly", "");
  lblReadOnly->setStyleSheet(QStringLiteral("color: #a00000;"));
  column->addWidget(lblReadOnly);
  // The banner names the file and the reason. When the configuration is writable the label is
  // hidden, not removed.
  if (ReadOnly())
    lblReadOnly->setText(
        ToWidget("Nothing can be saved here: the configuration in force was not read from \"" +
                 FConfiguration.ConfigFileName(FSubDir) + "\": " + FReadOnlyReason +
                 ". Mend the file or put a good copy in its place, then start the server again."));
  else
    lblReadOnly->hide();
  pgrConfiguration = new QTabWidget(this);
  pgrConfiguration->setObjectName(QStringLiteral("pgrConfiguration"));
  column->addWidget(pgrConfiguration);
  // The last argument shows or hides the tab. Users, Devices, EFT and Customizations are built and
  // loaded but have no visible tab.
  AddPage(CreateDefaultsPage(), "tabDefaults", "Defaults", true);
  AddPage(CreateUsersPage(), "tabUsers", "Users", false);
  AddPage(CreateDevicesPage(), "tabDevices", "Devices", false);
  AddPage(CreateEFTPage(), "tabEFT", "EFT", false);
  AddPage(CreateMessagingPage(), "tabMessaging", "Messaging", true);
  AddPage(CreateNetworkPage(), "tabNetwork", "Network", true);
  AddPage(CreateCustomizationsPage(), "tabCustomizations", "Customizations", false);
  pgrConfiguration->setCurrentIndex(0);
  // Only the tabs can be chosen: every control that could change the file is off.
  if (ReadOnly())
    for (int i = 0; i < pgrConfiguration->count(); ++i) pgrConfiguration->widget(i)->setEnabled(false);

  btnAbout = NewButton(this, "btnAbout", "About");
  btnClose = NewButton(this, "btnClose", "Close");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnAbout);
  buttons->addStretch();
  buttons->addWidget(btnClose);
  column->addLayout(buttons);
  OnClick(btnAbout, this, &TfrmTarvexConfiguration::btnAboutClick);
  OnClick(btnClose, this, &TfrmTarvexConfiguration::btnCloseClick);

  // Sized with every group shown, so that showing the ECM group later keeps it.
  setFixedSize(sizeHint());
  CentreOnOwner(this, AParent);
  // Hidden until ShowECMGroup runs from the event loop, and shown then only if ECMInUse.
  grpECM->hide();
  // Loading goes through Guarded, as the click handlers do.
  Guarded([this] { FormCreate(); });
  // Taken after loading, so PagesChanged compares against the loaded values. Taken earlier, every
  // loaded field would count as a change.
  FLoadedValues = PageValues();
}

void TfrmTarvexConfiguration::AddPage(QWidget* APage, const char* AName, const char* ACaption,
                                      bool ATabShown) {
  APage->setObjectName(QLatin1String(AName));
  const int index = pgrConfiguration->addTab(APage, QLatin1String(ACaption));
  // A hidden page only loses its tab: it is loaded and saved like the others.
  pgrConfiguration->setTabVisible(index, ATabShown);
}

// ---- Pages ----

QWidget* TfrmTarvexConfiguration::CreateDefaultsPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);

  QGroupBox* logging = NewGroup(page, "grpLogging", "Logging");
  auto* levels = new QFormLayout(logging);
  speLoggingLevel = AddLevelSpin(levels, "speLoggingLevel", "Logging level:");
  spePromoLoggingLevel = AddLevelSpin(levels, "spePromoLoggingLevel", "Promotions logging level:");
  column->addWidget(logging);

  grpECM = NewGroup(page, "grpECM", "ECM");
  auto* ecmColumn = new QVBoxLayout(grpECM);
  auto* explainRow = new QHBoxLayout;
  explainRow->addStretch();
  QPushButton* explain = NewButton(grpECM, "btnExplainECM", "?");
  explain->setFixedWidth(28);
  explainRow->addWidget(explain);
  ecmColumn->addLayout(explainRow);
  OnClick(explain, this, &TfrmTarvexConfiguration::btnExplainECMClick);
  auto* ecm = new QFormLayout;
  ecmColumn->addLayout(ecm);
  // One entry per folder: the edit to fill, the object names, the caption, the tooltip and the
  // handler of its "..." button.
  const struct {
    QLineEdit** Edit;
    const char* Name;
    const char* ButtonName;
    const char* Caption;
    const char* Hint;
    void (TfrmTarvexConfiguration::*Choose)();
  } folders[] = {
      {&edtECMDir, "edtECMDir", "btnECMDir",
       "ECM  directory:", "This is the directory from which ECM will be used to proc-in sales orders.",
       &TfrmTarvexConfiguration::btnECMDirClick},
      {&edtECMProcInDir, "edtECMProcInDir", "btnECMProcInDir", "ECM proc in directory:",
       "This is the directory from which ECM will be used to proc-in invoices and sales orders.",
       &TfrmTarvexConfiguration::btnECMProcInDirClick},
  };
  for (const auto& folder : folders) {
    auto* row = new QHBoxLayout;
    *folder.Edit = NewEdit(grpECM, folder.Name);
    (*folder.Edit)->setToolTip(QLatin1String(folder.Hint));
    (*folder.Edit)->setMinimumWidth(260);
    QPushButton* choose = NewButton(grpECM, folder.ButtonName, "...");
    choose->setFixedWidth(32);
    // Each "..." button opens the folder chooser for the edit in its own row.
    OnClick(choose, this, folder.Choose);
    row->addWidget(*folder.Edit);
    row->addWidget(choose);
    ecm->addRow(QLatin1String(folder.Caption), row);
  }
  // Masked echo hides the password as it is typed; the hint becomes the edit's tooltip.
  edtECMUsername = AddEdit(ecm, "edtECMUsername", "ECM username:", TEchoMode::Plain,
                           "The username to pass to ECMProc when processing invoices into Retail Pro");
  edtECMPassword = AddEdit(ecm, "edtECMPassword", "ECM password:", TEchoMode::Masked,
                           "The password to pass to ECMProc when processing invoices into Retail Pro");
  column->addWidget(grpECM);
  column->addStretch();
  return page;
}

QWidget* TfrmTarvexConfiguration::CreateUsersPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  QGroupBox* group = NewGroup(page, "grpAppUsers", "App Users");
  auto* inner = new QVBoxLayout(group);
  QPushButton* add = NewButton(group, "btnNewUser", "New");
  QPushButton* remove = NewButton(group, "btnDeleteUser", "Delete");
  QPushButton* exportUsers = NewButton(group, "btnExportUsers", "Export");
  QPushButton* importUsers = NewButton(group, "btnImportUsers", "Import");
  AddButtonRow(inner, {add, remove, exportUsers, importUsers});
  OnClick(add, this, &TfrmTarvexConfiguration::btnNewUserClick);
  OnClick(remove, this, &TfrmTarvexConfiguration::btnDeleteUserClick);
  OnClick(exportUsers, this, &TfrmTarvexConfiguration::btnExportUsersClick);
  OnClick(importUsers, this, &TfrmTarvexConfiguration::btnImportUsersClick);
  // Single selection, and rows follow the order of the configuration's user list.
  lbUsers = NewList(group, "lbUsers");
  inner->addWidget(lbUsers);
  column->addWidget(group);
  // Deferred: the list is filled anew after the edit, under its own signal.
  connect(lbUsers, &QListWidget::itemDoubleClicked, this,
          [this] { QTimer::singleShot(0, this, [this] { Guarded([this] { lbUsersDblClick(); }); }); });
  // The window filters the list's key presses: Insert adds a user and Delete removes one, see
  // eventFilter.
  lbUsers->installEventFilter(this);
  return page;
}

QWidget* TfrmTarvexConfiguration::CreateDevicesPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  QGroupBox* group = NewGroup(page, "grpDevices", "Devices");
  auto* inner = new QVBoxLayout(group);
  inner->addWidget(NewInfoLabel(group, "lblDevices", kDevicesText));
  QPushButton* add = NewButton(group, "btnNewDevice", "New");
  QPushButton* remove = NewButton(group, "btnDeleteDevice", "Delete");
  AddButtonRow(inner, {add, remove});
  OnClick(add, this, &TfrmTarvexConfiguration::btnNewDeviceClick);
  OnClick(remove, this, &TfrmTarvexConfiguration::btnDeleteDeviceClick);
  lbDevices = NewList(group, "lbDevices");
  inner->addWidget(lbDevices);
  column->addWidget(group);
  // Deferred like the users list, because the handler refills lbDevices while it still holds the
  // double-clicked item.
  connect(lbDevices, &QListWidget::itemDoubleClicked, this,
          [this] { QTimer::singleShot(0, this, [this] { Guarded([this] { lbDevicesDblClick(); }); }); });
  lbDevices->installEventFilter(this);
  return page;
}

QWidget* TfrmTarvexConfiguration::CreateEFTPage() {
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  for (std::size_t i = 0; i < std::size(kEFTGroups); ++i) {
    const TEFTGroupRow& row = kEFTGroups[i];
    const std::string prefix = row.Prefix;
    QGroupBox* group = NewGroup(page, ("grp" + prefix).c_str(), row.Caption);
    auto* fields = new QFormLayout(group);
    // FEFT is indexed like kEFTGroups.
    TEFTControls& controls = FEFT[i];
    controls.Host = AddEdit(fields, ("edt" + prefix + "Host").c_str(), "Host:");
    controls.Port = AddEdit(fields, ("edt" + prefix + "Port").c_str(), "Port:");
    controls.MerchantID = AddEdit(fields, ("edt" + prefix + "MerchantID").c_str(), "Merchant ID:");
    controls.Password =
        AddEdit(fields, ("edt" + prefix + "Password").c_str(), "Password:", TEchoMode::Masked);
    // Only a group with "Tokenized?" gets the check box. Load and save test the pointer before
    // they use it.
    if (row.HasTokenized) {
      controls.Tokenized = NewCheckBox(group, ("cb" + prefix + "Tokenized").c_str(), "Tokenized?");
      fields->addRow(QString(), controls.Tokenized);
    }
    // A shown group takes column i of the first grid row, so the two shown groups sit side by
    // side.
    if (row.Shown)
      grid->addWidget(group, 0, static_cast<int>(i));
    else
      group->hide();
  }
  QGroupBox* assignments = NewGroup(page, "grpAssignments", "Assignments");
  auto* fields = new QFormLayout(assignments);
  for (std::size_t i = 0; i < std::size(kAssignmentRows); ++i) {
    auto* combo = new QComboBox(assignments);
    combo->setObjectName(QLatin1String(kAssignmentRows[i].Name));
    for (const char* item : kProcessorItems) combo->addItem(QLatin1String(item));
    fields->addRow(QLatin1String(kAssignmentRows[i].Caption), combo);
    // FAssignments is indexed like kAssignmentRows.
    FAssignments[i].Control = combo;
  }
  // The assignments span both columns under the groups. Row 2 stretches so that the groups stay at
  // the top.
  grid->addWidget(assignments, 1, 0, 1, 2);
  grid->setRowStretch(2, 1);
  return page;
}

QWidget* TfrmTarvexConfiguration::CreateMessagingPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);

  QGroupBox* incoming = NewGroup(page, "grpIncomingMessages", "Incoming messages");
  auto* incomingColumn = new QVBoxLayout(incoming);
  incomingColumn->addWidget(NewInfoLabel(incoming, "lblIncomingMessages", kIncomingText));
  auto* credentials = new QFormLayout;
  incomingColumn->addLayout(credentials);
  edtMessagingUsername = NewEdit(incoming, "edtMessagingUsername");
  credentials->addRow(QStringLiteral("Username:"), edtMessagingUsername);
  edtMessagingPassword = NewEdit(incoming, "edtMessagingPassword", TEchoMode::Masked);
  credentials->addRow(QStringLiteral("Password:"), edtMessagingPassword);
  column->addWidget(incoming);

  QGroupBox* outgoing = NewGroup(page, "grpOutgoingEndpoints", "Outgoing end-points");
  auto* outgoingColumn = new QVBoxLayout(outgoing);
  outgoingColumn->addWidget(NewInfoLabel(outgoing, "lblOutgoingEndpoints", kOutgoingText));
  QPushButton* add = NewButton(outgoing, "btnNewEndpoint", "New");
  QPushButton* remove = NewButton(outgoing, "btnDeleteEndpoint", "Delete");
  AddButtonRow(outgoingColumn, {add, remove});
  OnClick(add, this, &TfrmTarvexConfiguration::btnNewEndpointClick);
  OnClick(remove, this, &TfrmTarvexConfiguration::btnDeleteEndpointClick);

  // Four columns: a check box for Active, then the Sbs, Store and host texts.
  grdEndpoints = new QTableWidget(0, 4, outgoing);
  grdEndpoints->setObjectName(QStringLiteral("grdEndpoints"));
  grdEndpoints->setHorizontalHeaderLabels({QStringLiteral("Active"), QStringLiteral("Sbs"),
                                           QStringLiteral("Store"), QStringLiteral("Host Name/IP address")});
  // The sum of the first three column widths: 91 + 106 + 126 = 323.
  int fixedWidth = 0;
  for (int i = 0; i < 3; ++i) {
    grdEndpoints->setColumnWidth(i, kEndpointColumnWidths[i]);
    fixedWidth += kEndpointColumnWidths[i];
  }
  // Host names are the longest texts: their column takes the free width.
  grdEndpoints->horizontalHeader()->setStretchLastSection(true);
  // Left-aligned, so that a narrow column still shows how its caption begins.
  grdEndpoints->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  grdEndpoints->verticalHeader()->hide();
  grdEndpoints->setSelectionBehavior(QAbstractItemView::SelectRows);
  grdEndpoints->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells cannot be edited in place; an end-point is changed through its editor on a double-click.
  grdEndpoints->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdEndpoints->setWordWrap(false);
  // The width is 323 + 240 plus the frame on both sides, so the host column is never narrower than
  // 240.
  grdEndpoints->setMinimumWidth(fixedWidth + kMinHostColumnWidth + 2 * grdEndpoints->frameWidth());
  outgoingColumn->addWidget(grdEndpoints);
  column->addWidget(outgoing);

  // Only a click changes a check box: the fills run with the grid's signals
  // blocked. The save refills the grid, so it runs after the click's signal.
  connect(grdEndpoints, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* AItem) {
    if (AItem->column() != 0) return;
    // Row and state are read now, because the deferred save refills the grid and clearContents
    // deletes this item before the queued call could read it.
    const int row = AItem->row();
    const bool checked = AItem->checkState() == Qt::Checked;
    QTimer::singleShot(0, this,
                       [this, row, checked] { Guarded([&] { grdEndpointsCheckBoxClick(row, checked); }); });
  });
  connect(grdEndpoints, &QTableWidget::itemDoubleClicked, this,
          [this] { QTimer::singleShot(0, this, [this] { Guarded([this] { grdEndpointsDblClick(); }); }); });
  grdEndpoints->installEventFilter(this);
  return page;
}

QWidget* TfrmTarvexConfiguration::CreateNetworkPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);

  QGroupBox* ports = NewGroup(page, "grpPorts", "Ports");
  auto* portFields = new QFormLayout(ports);
  // FPorts is indexed like kPortRows.
  for (std::size_t i = 0; i < std::size(kPortRows); ++i)
    FPorts[i] = AddEdit(portFields, kPortRows[i].Name, kPortRows[i].Caption);
  column->addWidget(ports);

  QGroupBox* mail = NewGroup(page, "grpOutgoingEmail", "Outgoing email");
  auto* mailFields = new QFormLayout(mail);
  edtSMTPHost = AddEdit(mailFields, "edtSMTPHost", "SMTP Host:");
  edtSMTPPort = AddEdit(mailFields, "edtSMTPPort", "Port:");
  edtSMTPUsername = AddEdit(mailFields, "edtSMTPUsername", "Username:");
  edtSMTPPassword = AddEdit(mailFields, "edtSMTPPassword", "Password:", TEchoMode::Masked);
  edtSMTPDefaultFromAddr = AddEdit(mailFields, "edtSMTPDefaultFromAddr", "\"From\" address:");
  // The check box has no text of its own; the form row's label names it.
  cbSMTPUseTLS = NewCheckBox(mail, "cbSMTPUseTLS", "");
  mailFields->addRow(QStringLiteral("Use TLS/SSL:"), cbSMTPUseTLS);
  // Tests the values currently in the edits, not the saved ones.
  QPushButton* test = NewButton(mail, "AdvGlassButton3", "Test");
  OnClick(test, this, &TfrmTarvexConfiguration::AdvGlassButton3Click);
  mailFields->addRow(QString(), test);
  column->addWidget(mail);
  column->addStretch();
  return page;
}

QWidget* TfrmTarvexConfiguration::CreateCustomizationsPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  auto* pages = new QTabWidget(page);
  pages->setObjectName(QStringLiteral("pgrCustomizations"));
  column->addWidget(pages);

  // An empty entry, then "Item Note1" to "Item Note10", which makes 11 items in every drop-down.
  QStringList itemNotes{QString()};
  for (int i = 1; i <= kItemNotes; ++i) itemNotes << QStringLiteral("Item Note%1").arg(i);

  // Starts at -1, so the first row always opens a sub-page.
  int current = -1;
  const char* currentGroup = nullptr;
  QVBoxLayout* pageColumn = nullptr;
  QFormLayout* fields = nullptr;
  for (const TCustomizationRow& row : kCustomizationRows) {
    // A change of Page opens a new sub-tab with its own form and a trailing stretch, and it ends
    // any open group.
    if (row.Page != current) {
      current = row.Page;
      currentGroup = nullptr;
      auto* subPage = new QWidget(pages);
      subPage->setObjectName(QLatin1String(kCustomizationPages[current][0]));
      pages->addTab(subPage, QLatin1String(kCustomizationPages[current][1]));
      pageColumn = new QVBoxLayout(subPage);
      fields = new QFormLayout;
      pageColumn->addLayout(fields);
      pageColumn->addStretch();
    }
    // A new group box goes in front of the trailing stretch (count() - 1), and its form takes the
    // rows that follow.
    if (row.GroupName && row.GroupName != currentGroup) {
      currentGroup = row.GroupName;
      QGroupBox* group = NewGroup(pageColumn->parentWidget(), row.GroupName, row.GroupCaption);
      fields = new QFormLayout(group);
      pageColumn->insertWidget(pageColumn->count() - 1, group);
    }
    // The widget that owns the current form: the sub-page, or the group box.
    QWidget* parent = fields->parentWidget();
    const std::string name = ControlName(row.Kind, row.Attribute);
    const auto& member = CustomizationField(row.Attribute).Member;
    // The field's type decides which controls are allowed: a check box for each bool, any other
    // kind otherwise, and a drop-down only for a string.
    const bool isBoolean = std::holds_alternative<bool TCustomizations::*>(member);
    // A mismatch between the table and the field's type throws while the window is being built,
    // not later on load or save.
    if (isBoolean != (row.Kind == TControlKind::CheckBox) ||
        (row.Kind == TControlKind::DropDown &&
         !std::holds_alternative<std::string TCustomizations::*>(member)))
      throw std::logic_error(std::string("no such control for ") + row.Attribute);
    QWidget* control = nullptr;
    if (row.Kind == TControlKind::CheckBox) {
      control = NewCheckBox(parent, name.c_str(), row.Caption);
      fields->addRow(control);
    } else if (row.Kind == TControlKind::Edit) {
      control = AddEdit(fields, name.c_str(), row.Caption);
    } else {
      auto* combo = new QComboBox(parent);
      combo->setObjectName(QString::fromStdString(name));
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      combo->addItems(itemNotes);
      fields->addRow(QLatin1String(row.Caption), combo);
      control = combo;
    }
    // FCustomizations keeps the table's order; load and save walk it and look each field up again
    // by name.
    FCustomizations.push_back({row.Attribute, control});
  }
  return page;
}

// ---- Opening ----

void TfrmTarvexConfiguration::FormCreate() {
  // One snapshot serves the configuration pages, while FillUsers and FillDevices take their own.
  const TConfigSnapshot config = FConfiguration.Config();
  FillUsers();
  FillDevices();
  LoadEFTPage(*config);
  LoadDefaultsPage(*config);
  // Messaging settings come from their own source, not from the snapshot.
  LoadMessagingPage();
  LoadNetworkPage(*config);
  LoadCustomizationsPage(*config);
  // Once the window is up.
  QTimer::singleShot(0, this, [this] { ShowECMGroup(); });
}

bool TfrmTarvexConfiguration::ECMInUse() const {
  // The ECM fields count only when the application version starts with '9'. An empty version never
  // shows them.
  return !FApplicationVersion.empty() && FApplicationVersion[0] == '9';
}

void TfrmTarvexConfiguration::ShowECMGroup() {
  grpECM->setVisible(ECMInUse());
}

void TfrmTarvexConfiguration::FillUsers() {
  const TConfigSnapshot config = FConfiguration.Config();
  // Rows follow the list's order, so a list row is the entry's index; EditListEntry and
  // DeleteListEntry rely on this.
  lbUsers->clear();
  for (const auto& entry : config->UserList) lbUsers->addItem(ToWidget(entry.Name));
}

void TfrmTarvexConfiguration::FillDevices() {
  const TConfigSnapshot config = FConfiguration.Config();
  lbDevices->clear();
  for (const auto& entry : config->DeviceList) lbDevices->addItem(ToWidget(entry.Name));
}

void TfrmTarvexConfiguration::FillEndpoints() {
  const TMessagingSettings messaging = FConfiguration.Messaging().Settings();
  // Blocks itemChanged while items are set, so setting a check state is not taken for a user's
  // click.
  const QSignalBlocker blocker(grdEndpoints);
  grdEndpoints->clearContents();
  // clearContents keeps the rows, so the count is set as well; with fewer end-points the extra
  // rows go away.
  grdEndpoints->setRowCount(static_cast<int>(messaging.EndPoints.size()));
  int row = 0;
  for (const auto& endPoint : messaging.EndPoints) {
    auto* active = new QTableWidgetItem;
    active->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    active->setCheckState(endPoint->Active ? Qt::Checked : Qt::Unchecked);
    grdEndpoints->setItem(row, 0, active);
    int column = 1;
    // Columns 1 to 3 in order: Sbs, Store and host name, selectable but not checkable.
    for (const std::string* text : {&endPoint->SbsNo, &endPoint->StoreNo, &endPoint->Hostname}) {
      auto* item = new QTableWidgetItem(ToWidget(*text));
      item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
      grdEndpoints->setItem(row, column++, item);
    }
    ++row;
  }
}

void TfrmTarvexConfiguration::LoadEFTPage(const TTarvexConfig& AConfig) {
  for (std::size_t i = 0; i < std::size(kEFTGroups); ++i) {
    const TTarvexEFTConfig* processor = AConfig.EFTProcessorList.Find(kEFTGroups[i].Processor);
    // A processor missing from the loaded list leaves its group's edits empty.
    if (!processor) continue;
    const TEFTControls& controls = FEFT[i];
    controls.Host->setText(ToWidget(processor->Host));
    controls.Port->setText(QString::number(processor->Port));
    controls.MerchantID->setText(ToWidget(processor->MerchantID));
    controls.Password->setText(ToWidget(processor->Password));
    if (controls.Tokenized) controls.Tokenized->setChecked(processor->Tokenized);
  }
  for (std::size_t i = 0; i < std::size(kAssignmentRows); ++i) {
    TAssignment& assignment = FAssignments[i];
    // The loaded text is kept so that an untouched choice saves back exactly, even when it differs
    // in case or matches no item.
    assignment.Loaded = AConfig.*kAssignmentRows[i].Value;
    // The match ignores case, so a stored text in lower case selects its item; a text that matches
    // no item gives -1 and shows nothing.
    assignment.LoadedIndex = assignment.Control->findText(ToWidget(assignment.Loaded), Qt::MatchFixedString);
    assignment.Control->setCurrentIndex(assignment.LoadedIndex);
  }
}

void TfrmTarvexConfiguration::LoadDefaultsPage(const TTarvexConfig& AConfig) {
  // The main level is the process-wide log level, not a value from the snapshot.
  speLoggingLevel->setValue(common::GetLogLevel());
  spePromoLoggingLevel->setValue(AConfig.PromoLoggingLevel);
  // While ECM is not in use its edits stay empty, and SaveDefaultsPage skips them in the same way.
  if (!ECMInUse()) return;
  edtECMDir->setText(ToWidget(AConfig.ECMDir));
  edtECMProcInDir->setText(ToWidget(AConfig.ECMProcInDir));
  edtECMUsername->setText(ToWidget(AConfig.ECMUsername));
  edtECMPassword->setText(ToWidget(AConfig.ECMPassword));
}

void TfrmTarvexConfiguration::LoadMessagingPage() {
  const TMessagingSettings messaging = FConfiguration.Messaging().Settings();
  edtMessagingUsername->setText(ToWidget(messaging.Username));
  edtMessagingPassword->setText(ToWidget(messaging.Password));
  FillEndpoints();
}

void TfrmTarvexConfiguration::LoadNetworkPage(const TTarvexConfig& AConfig) {
  for (std::size_t i = 0; i < std::size(kPortRows); ++i)
    FPorts[i]->setText(QString::number(AConfig.*kPortRows[i].Value));
  edtSMTPHost->setText(ToWidget(AConfig.SMTP.Host));
  edtSMTPPort->setText(QString::number(AConfig.SMTP.Port));
  edtSMTPUsername->setText(ToWidget(AConfig.SMTP.Username));
  edtSMTPPassword->setText(ToWidget(AConfig.SMTP.Password));
  edtSMTPDefaultFromAddr->setText(ToWidget(AConfig.SMTP.DefaultFromAddr));
  cbSMTPUseTLS->setChecked(AConfig.SMTP.UseTLS);
}

void TfrmTarvexConfiguration::LoadCustomizationsPage(const TTarvexConfig& AConfig) {
  for (const TCustomizationControl& c : FCustomizations) {
    std::visit(
        [&](auto member) {
          // member points to one customization member; the branch is chosen at compile time from
          // its type.
          const auto& value = AConfig.Customizations.*member;
          using T = std::remove_cvref_t<decltype(value)>;
          // Bool goes to a check box and int32_t to decimal text. A string goes to a drop-down
          // through ShowText, or else to a line edit.
          if constexpr (std::is_same_v<T, bool>)
            qobject_cast<QCheckBox*>(c.Control)->setChecked(value);
          else if constexpr (std::is_same_v<T, int32_t>)
            qobject_cast<QLineEdit*>(c.Control)->setText(QString::number(value));
          else if (auto* combo = qobject_cast<QComboBox*>(c.Control))
            ShowText(combo, value);
          else
            qobject_cast<QLineEdit*>(c.Control)->setText(ToWidget(value));
        },
        CustomizationField(c.Attribute).Member);
  }
}

// ---- "Close" ----

void TfrmTarvexConfiguration::SaveDefaultsPage(TTarvexConfig& AConfig, int& ALoggingLevel) const {
  // The main level goes out through ALoggingLevel; btnCloseClick applies it only after the file is
  // written.
  ALoggingLevel = speLoggingLevel->value();
  AConfig.PromoLoggingLevel = spePromoLoggingLevel->value();
  if (!ECMInUse()) return;
  AConfig.ECMDir = FromWidget(edtECMDir->text());
  AConfig.ECMProcInDir = FromWidget(edtECMProcInDir->text());
  AConfig.ECMUsername = FromWidget(edtECMUsername->text());
  AConfig.ECMPassword = FromWidget(edtECMPassword->text());
}

void TfrmTarvexConfiguration::SaveEFTPage(TTarvexConfig& AConfig) const {
  // Exactly the page's processors, every other field at its default.
  AConfig.EFTProcessorList.Clear();
  for (std::size_t i = 0; i < std::size(kEFTGroups); ++i) {
    const TEFTControls& controls = FEFT[i];
    TTarvexEFTConfig processor;
    processor.Name = kEFTGroups[i].SavedName;
    processor.Host = FromWidget(controls.Host->text());
    // A port edit that PortNumber rejects saves 80: "abc" becomes 80.
    processor.Port = PortNumber(controls.Port->text()).value_or(kDefaultProcessorPort);
    processor.MerchantID = FromWidget(controls.MerchantID->text());
    processor.Password = FromWidget(controls.Password->text());
    // Groups without the check box always save false.
    processor.Tokenized = controls.Tokenized && controls.Tokenized->isChecked();
    // The key is copied first, because processor is moved in the same call and argument order is
    // unspecified.
    std::string name = processor.Name;
    AConfig.EFTProcessorList.Add(std::move(name), std::move(processor));
  }
  for (std::size_t i = 0; i < std::size(kAssignmentRows); ++i) {
    const TAssignment& assignment = FAssignments[i];
    // An untouched drop-down writes the loaded text back unchanged. A changed one writes the
    // caption of the chosen item, or an empty text at index -1.
    AConfig.*kAssignmentRows[i].Value = assignment.Control->currentIndex() == assignment.LoadedIndex
                                            ? assignment.Loaded
                                            : FromWidget(assignment.Control->currentText());
  }
}

void TfrmTarvexConfiguration::SaveMessagingPage(TMessagingSettings& AMessaging) const {
  AMessaging.Username = FromWidget(edtMessagingUsername->text());
  AMessaging.Password = FromWidget(edtMessagingPassword->text());
}

void TfrmTarvexConfiguration::SaveNetworkPage(TTarvexConfig& AConfig) const {
  // A port that is no number, or none a listener could use, keeps its value.
  for (std::size_t i = 0; i < std::size(kPortRows); ++i) {
    int32_t& port = AConfig.*kPortRows[i].Value;
    port = PortNumber(FPorts[i]->text()).value_or(port);
  }
  TSMTPSettings& smtp = AConfig.SMTP;
  smtp.Host = FromWidget(edtSMTPHost->text());
  // An unusable SMTP port keeps the value it had.
  smtp.Port = PortNumber(edtSMTPPort->text()).value_or(smtp.Port);
  smtp.Username = FromWidget(edtSMTPUsername->text());
  smtp.Password = FromWidget(edtSMTPPassword->text());
  smtp.DefaultFromAddr = FromWidget(edtSMTPDefaultFromAddr->text());
  smtp.UseTLS = cbSMTPUseTLS->isChecked();
}

void TfrmTarvexConfiguration::SaveCustomizationsPage(TTarvexConfig& AConfig) const {
  for (const TCustomizationControl& c : FCustomizations) {
    std::visit(
        [&](auto member) {
          auto& value = AConfig.Customizations.*member;
          using T = std::remove_cvref_t<decltype(value)>;
          // A text that is no whole number keeps the field's value. A drop-down saves its edit
          // text, which can be typed and matches no item.
          if constexpr (std::is_same_v<T, bool>)
            value = qobject_cast<QCheckBox*>(c.Control)->isChecked();
          else if constexpr (std::is_same_v<T, int32_t>)
            value = WholeNumber(qobject_cast<QLineEdit*>(c.Control)->text()).value_or(value);
          else if (auto* combo = qobject_cast<QComboBox*>(c.Control))
            value = FromWidget(combo->currentText());
          else
            value = FromWidget(qobject_cast<QLineEdit*>(c.Control)->text());
        },
        CustomizationField(c.Attribute).Member);
  }
}

void TfrmTarvexConfiguration::btnCloseClick() {
  // Read-only: closes without writing anything.
  if (ReadOnly()) {
    accept();
    return;
  }
  // Starts from copies of what is in force, so values that have no control on the pages keep
  // theirs.
  TTarvexConfig config = *FConfiguration.Config();
  TMessagingSettings messaging = FConfiguration.Messaging().Settings();
  int loggingLevel = common::GetLogLevel();
  SaveDefaultsPage(config, loggingLevel);
  SaveEFTPage(config);
  SaveMessagingPage(messaging);
  SaveNetworkPage(config);
  SaveCustomizationsPage(config);
  // Nothing is put in force before the file holds it: a failed write leaves
  // the server, the file and this window's edits as they were.
  FConfiguration.SaveConfig(FSubDir, config, messaging, loggingLevel);
  // Reached only after SaveConfig returns. An exception skips the rest and leaves the window open
  // with its edits.
  common::SetLogLevel(loggingLevel);
  // Reloads from the file, so the configuration in force is exactly what was written.
  FConfiguration.LoadConfig(FSubDir);
  accept();
}

// ---- Immediate saves ----

void TfrmTarvexConfiguration::SaveAndReload(const TTarvexConfig& AConfig,
                                            const TMessagingSettings& AMessaging) {
  // An edit whose save was queued before a stop signal: the stop saves nothing.
  if (FStopping) return;
  // Read-only refuses with the reason, thrown to the caller.
  if (ReadOnly()) throw common::Exception(FReadOnlyReason);
  try {
    FConfiguration.SaveConfig(FSubDir, AConfig, AMessaging, common::GetLogLevel());
    FConfiguration.LoadConfig(FSubDir);
  } catch (...) {
    FillUsers();
    FillDevices();
    FillEndpoints();
    throw;
  }
  FillUsers();
  FillDevices();
  FillEndpoints();
}

// Only a non-empty new password from the editor goes to the store, and it is stored before the
// configuration is written.
bool TfrmTarvexConfiguration::Edit(TTarvexUser& AUser) {
  TfrmTarvexUserEditor editor(this);
  editor.SetUser(&AUser);
  if (editor.exec() != QDialog::Accepted) return false;
  // Before Tarvex.cfg is written: a password the store refused saves nothing.
  if (!editor.NewPassword().empty()) FPasswordWriter(AUser.Username, editor.NewPassword());
  return true;
}

bool TfrmTarvexConfiguration::Edit(TTarvexDevice& ADevice) {
  TfrmTarvexDeviceEditor editor(this);
  editor.Device = &ADevice;
  // A cancel returns false, and the callers then drop the new entry or the edited copy.
  return editor.exec() == QDialog::Accepted;
}

namespace {
// A user's key in the named list, and the name shown in its delete question.
const std::string& EntryName(const TTarvexUser& AUser) {
  return AUser.Username;
}
// A device is keyed and named by its device ID.
const std::string& EntryName(const TTarvexDevice& ADevice) {
  return ADevice.DeviceID;
}
}  // namespace

template <class T>
void TfrmTarvexConfiguration::NewListEntry(TNamedList<T> TTarvexConfig::*AList) {
  // A default entry filled in by the editor; a cancel leaves the configuration untouched.
  T entry;
  if (!Edit(entry)) return;
  TTarvexConfig config = *FConfiguration.Config();
  // The name is copied before the entry is moved into the list in the same call.
  std::string name = EntryName(entry);
  (config.*AList).Add(std::move(name), std::move(entry));
  SaveAndReload(config, FConfiguration.Messaging().Settings());
}

template <class T>
void TfrmTarvexConfiguration::EditListEntry(QListWidget* AListBox, TNamedList<T> TTarvexConfig::*AList) {
  // The list row is the entry's index, since the lists are filled in the configuration's order.
  const int row = FirstSelectedRow(AListBox);
  if (row < 0) return;
  const auto index = static_cast<std::size_t>(row);
  // The editor works on a copy; the configuration in force stays as it is.
  T copy;
  {
    const TConfigSnapshot config = FConfiguration.Config();
    // The list may be older than the configuration; an out-of-range row does nothing.
    if (index >= ((*config).*AList).Count()) return;
    copy.Assign(((*config).*AList).Object(index));
  }
  if (!Edit(copy)) return;
  TTarvexConfig config = *FConfiguration.Config();
  // Checked again on a new copy, since the configuration may have been reloaded while the editor
  // was open.
  if (index >= (config.*AList).Count()) return;
  (config.*AList).Object(index).Assign(copy);
  SaveAndReload(config, FConfiguration.Messaging().Settings());
}

template <class T>
void TfrmTarvexConfiguration::DeleteListEntry(QListWidget* AListBox, TNamedList<T> TTarvexConfig::*AList,
                                              const char* AWhat) {
  const int row = FirstSelectedRow(AListBox);
  if (row < 0) return;
  const auto index = static_cast<std::size_t>(row);
  TTarvexConfig config = *FConfiguration.Config();
  if (index >= (config.*AList).Count()) return;
  // Asks, for example, Delete user "clerk"?; No leaves everything as it was, and Yes deletes by
  // position.
  if (!common::ConfirmYesNo(std::string(AWhat) + " \"" + EntryName((config.*AList).Object(index)) + "\"?"))
    return;
  (config.*AList).Delete(index);
  SaveAndReload(config, FConfiguration.Messaging().Settings());
}

void TfrmTarvexConfiguration::btnNewUserClick() {
  NewListEntry(&TTarvexConfig::UserList);
}

void TfrmTarvexConfiguration::lbUsersDblClick() {
  EditListEntry(lbUsers, &TTarvexConfig::UserList);
}

void TfrmTarvexConfiguration::btnDeleteUserClick() {
  DeleteListEntry(lbUsers, &TTarvexConfig::UserList, "Delete user");
}

void TfrmTarvexConfiguration::btnNewDeviceClick() {
  NewListEntry(&TTarvexConfig::DeviceList);
}

void TfrmTarvexConfiguration::lbDevicesDblClick() {
  EditListEntry(lbDevices, &TTarvexConfig::DeviceList);
}

void TfrmTarvexConfiguration::btnDeleteDeviceClick() {
  DeleteListEntry(lbDevices, &TTarvexConfig::DeviceList, "Delete Device");
}

void TfrmTarvexConfiguration::btnExportUsersClick() {
  // The users in force are not the file's: an export would replace a good Users.dat.
  if (ReadOnly()) throw common::Exception(FReadOnlyReason);
  std::string message;
  {
    // The wait window lives only for this scope, so it closes before the result message is shown.
    TWaitWindow wait(this, QStringLiteral("Exporting users, please wait..."));
    FConfiguration.ExportUsers("", message, nullptr);
  }
  common::ShowMessage(message);
}

void TfrmTarvexConfiguration::btnImportUsersClick() {
  if (ReadOnly()) throw common::Exception(FReadOnlyReason);
  // Kept so that a failed save can put the earlier users back in force.
  const TConfigSnapshot before = FConfiguration.Config();
  std::string message;
  {
    TWaitWindow wait(this, QStringLiteral("Importing users, please wait..."));
    FConfiguration.ImportUsers("", message, nullptr);
  }
  // The import is in force; it stays only once the file holds it too.
  try {
    SaveAndReload(*FConfiguration.Config(), FConfiguration.Messaging().Settings());
  } catch (...) {
    // Restores the earlier users and refills the list before the error is passed on.
    FConfiguration.Publish(*before);
    FillUsers();
    throw;
  }
  common::ShowMessage(message);
}

void TfrmTarvexConfiguration::btnNewEndpointClick() {
  // Owned by the unique_ptr until it is pushed, so a cancel frees it.
  auto endPoint = std::make_unique<TTarvexEndPoint>();
  TfrmTarvexEndpointEditor editor(this);
  editor.Endpoint = endPoint.get();
  if (editor.exec() != QDialog::Accepted) return;
  TMessagingSettings messaging = FConfiguration.Messaging().Settings();
  messaging.EndPoints.push_back(std::move(endPoint));
  SaveAndReload(*FConfiguration.Config(), messaging);
}

void TfrmTarvexConfiguration::grdEndpointsDblClick() {
  const int row = FirstSelectedRow(grdEndpoints);
  if (row < 0) return;
  const auto index = static_cast<std::size_t>(row);
  TMessagingSettings messaging = FConfiguration.Messaging().Settings();
  if (index >= messaging.EndPoints.size()) return;
  // The end-point in force is never edited: listeners may be using it.
  TTarvexEndPoint copy = *messaging.EndPoints[index];
  TfrmTarvexEndpointEditor editor(this);
  editor.Endpoint = &copy;
  if (editor.exec() != QDialog::Accepted) return;
  *messaging.EndPoints[index] = std::move(copy);
  SaveAndReload(*FConfiguration.Config(), messaging);
}

void TfrmTarvexConfiguration::btnDeleteEndpointClick() {
  const int row = FirstSelectedRow(grdEndpoints);
  if (row < 0) return;
  const auto index = static_cast<std::size_t>(row);
  TMessagingSettings messaging = FConfiguration.Messaging().Settings();
  if (index >= messaging.EndPoints.size()) return;
  if (!common::ConfirmYesNo("Delete end-point \"" + messaging.EndPoints[index]->Key() + "\"?")) return;
  // By position: two end-points may share one key.
  messaging.EndPoints.erase(messaging.EndPoints.begin() + row);
  SaveAndReload(*FConfiguration.Config(), messaging);
}

void TfrmTarvexConfiguration::grdEndpointsCheckBoxClick(int ARow, bool AChecked) {
  TMessagingSettings messaging = FConfiguration.Messaging().Settings();
  // The row may come from a grid that has been refilled since; an out-of-range row is ignored.
  if (ARow < 0 || static_cast<std::size_t>(ARow) >= messaging.EndPoints.size()) return;
  messaging.EndPoints[static_cast<std::size_t>(ARow)]->Active = AChecked;
  SaveAndReload(*FConfiguration.Config(), messaging);
}

bool TfrmTarvexConfiguration::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() != QEvent::KeyPress) return QDialog::eventFilter(AWatched, AEvent);
  const auto* key = static_cast<QKeyEvent*>(AEvent);
  // Insert acts only without Shift, Ctrl and Alt, while Delete acts with any modifiers.
  const bool plain = (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) == 0;
  void (TfrmTarvexConfiguration::*handler)() = nullptr;
  if (key->key() == Qt::Key_Insert && plain) {
    if (AWatched == lbUsers) handler = &TfrmTarvexConfiguration::btnNewUserClick;
    if (AWatched == lbDevices) handler = &TfrmTarvexConfiguration::btnNewDeviceClick;
    if (AWatched == grdEndpoints) handler = &TfrmTarvexConfiguration::btnNewEndpointClick;
  } else if (key->key() == Qt::Key_Delete) {
    if (AWatched == lbUsers) handler = &TfrmTarvexConfiguration::btnDeleteUserClick;
    if (AWatched == lbDevices) handler = &TfrmTarvexConfiguration::btnDeleteDeviceClick;
    if (AWatched == grdEndpoints) handler = &TfrmTarvexConfiguration::btnDeleteEndpointClick;
  }
  // Other keys, and keys on other watched widgets, go on to the base filter.
  if (!handler) return QDialog::eventFilter(AWatched, AEvent);
  Guarded([this, handler] { (this->*handler)(); });
  // Returning true consumes the key, so the list or grid does not handle it as well.
  return true;
}

// ---- Closing ----

TfrmTarvexConfiguration::TPageValues TfrmTarvexConfiguration::PageValues() const {
  TPageValues values;
  // Every widget under the pages, hidden ones included, keyed by pointer. Check boxes give "1" or
  // "0", spin boxes their number and drop-downs "index:text", so typed text that matches no item
  // gives "-1:text".
  for (const QWidget* control : pgrConfiguration->findChildren<QWidget*>()) {
    if (const auto* box = qobject_cast<const QCheckBox*>(control))
      values[control] = box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    else if (const auto* spin = qobject_cast<const QSpinBox*>(control))
      values[control] = QString::number(spin->value());
    else if (const auto* combo = qobject_cast<const QComboBox*>(control))
      values[control] = QString::number(combo->currentIndex()) + QLatin1Char(':') + combo->currentText();
    else if (const auto* edit = qobject_cast<const QLineEdit*>(control);
             // A spin box's or drop-down's own edit is counted with it.
             edit && !qobject_cast<const QAbstractSpinBox*>(edit->parentWidget()) &&
             !qobject_cast<const QComboBox*>(edit->parentWidget()))
      values[control] = edit->text();
  }
  return values;
}

bool TfrmTarvexConfiguration::PagesChanged() const {
  // A read-only window never counts as changed, so closing it asks nothing.
  return !ReadOnly() && PageValues() != FLoadedValues;
}

void TfrmTarvexConfiguration::reject() {
  // Escape and the title bar's close button come here; a stop in progress, or unchanged pages,
  // close at once.
  if (FStopping || !PagesChanged()) {
    QDialog::reject();
    return;
  }
  // The modal question runs its own event loop, so a stop signal can be handled while it is on
  // screen.
  const common::TAnswer answer = common::ConfirmYesNoCancel(kSaveQuestion);
  // A stop signal while the question was up has closed the window already.
  if (FStopping) return;
  // Yes saves and closes as Close does, No closes without saving, and Cancel keeps the window
  // open.
  if (answer == common::TAnswer::Yes)
    Guarded([this] { btnCloseClick(); });
  else if (answer == common::TAnswer::No)
    QDialog::reject();
}

void TfrmTarvexConfiguration::CloseForStop() {
  if (FStopping) return;
  // Set first, so that SaveAndReload and a reject that was waiting on the question both see the
  // stop.
  FStopping = true;
  common::LogMsg(0,
                 PagesChanged()
                     ? "The program stops: the configuration window was closed and the changes on "
                       "its pages were not saved."
                     : "The program stops: the configuration window was closed; no page had changed.",
                 common::kLogInfo, "TfrmTarvexConfiguration.CloseForStop");
  // Calls the base reject directly, skipping this class's save question.
  QDialog::reject();
}

// ---- Buttons ----

void TfrmTarvexConfiguration::btnAboutClick() {
  TfrmTarvexAbout about(this);
  about.exec();
}

void TfrmTarvexConfiguration::ChooseFolder(QLineEdit* AEdit) {
  std::string chosen;
  // Starts at the folder in the edit; a cancel leaves the edit as it was.
  if (common::ChooseFolder(FromWidget(AEdit->text()), chosen)) AEdit->setText(ToWidget(chosen));
}

void TfrmTarvexConfiguration::btnECMDirClick() {
  ChooseFolder(edtECMDir);
}

void TfrmTarvexConfiguration::btnECMProcInDirClick() {
  ChooseFolder(edtECMProcInDir);
}

void TfrmTarvexConfiguration::btnExplainECMClick() {
  std::string text;
  for (std::size_t i = 0; i < std::size(kExplainECMLines); ++i) {
    // Eleven lines joined with ten carriage returns.
    if (i > 0) text += '\r';
    text += kExplainECMLines[i];
  }
  common::ShowMessage(text);
}

void TfrmTarvexConfiguration::AdvGlassButton3Click() {
  TfrmEmailTest test(this);
  test.Host = FromWidget(edtSMTPHost->text());
  // A port that is no whole number falls back to the configured SMTP port.
  test.Port = WholeNumber(edtSMTPPort->text()).value_or(FConfiguration.Config()->SMTP.Port);
  test.Username = FromWidget(edtSMTPUsername->text());
  test.Password = FromWidget(edtSMTPPassword->text());
  test.FromAddr = FromWidget(edtSMTPDefaultFromAddr->text());
  // The test always sends with an empty sender name.
  test.FromName.clear();
  test.UseTLS = cbSMTPUseTLS->isChecked();
  test.exec();
}

}  // namespace tarvex::server::ui

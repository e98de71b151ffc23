/*
 * Loads one TTarvexUser into the widgets when the form is shown, and writes the widgets back into
 * it only when OK passes its checks. MAC addresses are deciphered for display and enciphered again
 * on save with the same cipher. A typed password is checked, then handed out through NewPassword
 * rather than kept in the user. SetUser must come before the form is shown; with no user, FormShow
 * and btnOkClick both do nothing.
 */
#include "server/ui/tarvex_user_editor.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "common/message_box.h"
#include "common/text.h"
#include "dataaccess/rda2/store_admin.h"
#include "server/ui/widget_text.h"
#include "server/user_data_cipher.h"

namespace tarvex::server::ui {
namespace {

constexpr const char* kNoEmployeeQuestion =
    "This Tarvex user account does not have valid Retail Pro 9 employee\r"
    "associated with it.  It will not have permission to do anything.\r"
    "Would you like to select a Retail Pro 9 employee before proceeding?";

}  // namespace

// FCipher binds to the given cipher or to the process-wide one, so a cipher passed in must outlive
// the form.
TfrmTarvexUserEditor::TfrmTarvexUserEditor(QWidget* AParent, common::TCrypt* ACipher)
    : TEditorForm(AParent, "frmTarvexUserEditor", QStringLiteral("User Editor")),
      FCipher(ACipher ? *ACipher : UserDataCipher()) {
  QGroupBox* authentication = NewGroup(this, "grpAuthentication", "Authentication");
  auto* fields = new QFormLayout(authentication);
  edtUsername = AddEdit(fields, "edtUsername", "Username:");
  edtPassword = AddEdit(fields, "edtPassword", "Password:", TEchoMode::Masked,
                        "The password log-ins check, kept in the store as a hash only; left empty, it stays as it is");
  cbActive = NewCheckBox(authentication, "cbActive", "Active");
  fields->addRow(QString(), cbActive);
  cbTiePermissionsToRProUser =
      NewCheckBox(authentication, "cbTiePermissionsToRProUser", "Use Retail Pro user permissions");
  cbTiePermissionsToRProUser->hide();
  Column->addWidget(authentication);

  QGroupBox* macs = NewGroup(this, "grpMACAddresses", "Permitted MAC addresses");
  auto* macColumn = new QVBoxLayout(macs);
  mmoMACAddresses = new QPlainTextEdit(macs);
  mmoMACAddresses->setObjectName(QStringLiteral("mmoMACAddresses"));
  mmoMACAddresses->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoMACAddresses->setFixedHeight(96);
  macColumn->addWidget(mmoMACAddresses);
  Column->addWidget(macs);

  QGroupBox* employee = NewGroup(this, "grpRetailProUser", "Retail Pro User");
  auto* employeeFields = new QFormLayout(employee);
  edtEmployee = AddEdit(employeeFields, "edtEmployee", "Employee");
  Column->addWidget(employee);

  pnlPermissions = new QFrame(this);
  pnlPermissions->setObjectName(QStringLiteral("pnlPermissions"));
  pnlPermissions->hide();

  FinishLayout();
}

void TfrmTarvexUserEditor::FormShow() {
  if (!FUser) return;
  cbActive->setChecked(FUser->Active);
  cbTiePermissionsToRProUser->setChecked(FUser->TiePermissionsToRProUser);
  edtUsername->setText(ToWidget(FUser->Username));
  // An existing user's name cannot change: it is the user's key.
  const bool named = !FUser->Username.empty();
  edtUsername->setReadOnly(named);
  edtUsername->setEnabled(!named);
  edtPassword->clear();
  // New users get no placeholder; for an existing user, an empty password box means the stored
  // password is kept.
  edtPassword->setPlaceholderText(named ? QStringLiteral("unchanged") : QString());
  QStringList addresses;
  // Each stored cipher text becomes one deciphered line of the memo, in stored order.
  for (const std::string& mac : FUser->EncryptedMacAddresses) addresses << ToWidget(FCipher.DecStr(mac));
  mmoMACAddresses->setPlainText(addresses.join(QLatin1Char('\n')));
  edtEmployee->setText(QString::number(FUser->EmployeeID));
}

void TfrmTarvexUserEditor::btnOkClick() {
  if (!FUser) return;
  // Only an empty box asks. Answering yes keeps the form open to pick an employee; answering no
  // goes on saving without one.
  if (edtEmployee->text().trimmed().isEmpty() && common::ConfirmYesNo(kNoEmployeeQuestion)) return;
  // Edits go into a copy, so a refused password returns with the user untouched; the copy replaces
  // the user only at the end.
  TTarvexUser edited = *FUser;
  edited.Username = FromWidget(edtUsername->text());
  const std::string password = FromWidget(edtPassword->text());
  if (!password.empty()) {
    // A non-empty text from RdaPasswordProblem says why the password is refused; it is shown and
    // nothing is saved.
    if (const std::string problem = rda2::RdaPasswordProblem(password); !problem.empty()) {
      common::ShowMessage(problem);
      return;
    }
    // The store keeps it, hashed; a copy here could be deciphered by anyone with the key.
    edited.EncryptedPassword.clear();
  }
  // Set on every save, so an empty box leaves NewPassword empty, which the opener reads as no
  // change.
  FNewPassword = password;
  edited.Active = cbActive->isChecked();
  edited.TiePermissionsToRProUser = cbTiePermissionsToRProUser->isChecked();
  // A blank line is no address: stored, it would refuse every device's log-in.
  edited.EncryptedMacAddresses.clear();
  // Lines are trimmed and enciphered one by one; a memo of " aa ", an empty line and "bb" stores
  // two entries, for "aa" and "bb".
  for (const std::string& line : MemoLines(mmoMACAddresses->toPlainText()))
    if (std::string mac = common::Trim(line); !mac.empty())
      edited.EncryptedMacAddresses.push_back(FCipher.EncStr(mac));
  // Text for which WholeNumber gives no value stores employee 0.
  edited.EmployeeID = WholeNumber(edtEmployee->text()).value_or(0);
  *FUser = std::move(edited);
  accept();
}

}  // namespace tarvex::server::ui

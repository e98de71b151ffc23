#pragma once

#include "common/crypt.h"
#include "server/tarvex_user.h"
#include "server/ui/form_parts.h"

class QFrame;
class QPlainTextEdit;

namespace tarvex::server::ui {

// Edits one application user: log-in, permitted MAC addresses and the Retail
// Pro employee. The addresses are stored as cipher text of the user-data
// cipher and shown deciphered. The password is the one a log-in checks: the
// store's, kept there as a hash only, so it is never shown; a password typed
// here is handed to the opener (NewPassword) for the store, and Tarvex.cfg
// keeps no copy of it.
class TfrmTarvexUserEditor : public TEditorForm {
  Q_OBJECT

 public:
  // ACipher: the user-data cipher (the process's one when left out).
  explicit TfrmTarvexUserEditor(QWidget* AParent = nullptr, common::TCrypt* ACipher = nullptr);

  // The user edited: not owned; only "Save" writes to it.
  void SetUser(TTarvexUser* AValue) { FUser = AValue; }
  TTarvexUser* User() const { return FUser; }

  void FormShow() override;
  void btnOkClick() override;
  // The password typed in, for the store; empty when it stays as it was.
  const std::string& NewPassword() const { return FNewPassword; }

 private:
  TTarvexUser* FUser = nullptr;
  common::TCrypt& FCipher;
  std::string FNewPassword;

  QLineEdit* edtUsername = nullptr;
  QLineEdit* edtPassword = nullptr;
  QCheckBox* cbActive = nullptr;
  QPlainTextEdit* mmoMACAddresses = nullptr;
  QLineEdit* edtEmployee = nullptr;
  // Hidden: carries the user's flag through unchanged.
  QCheckBox* cbTiePermissionsToRProUser = nullptr;
  // Hidden and empty: permissions come from the Retail Pro user.
  QFrame* pnlPermissions = nullptr;
};

}  // namespace tarvex::server::ui

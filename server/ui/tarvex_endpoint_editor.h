#pragma once

#include "server/endpoints.h"
#include "server/ui/form_parts.h"

namespace tarvex::server::ui {

// Edits one messaging end-point: which server it is, where it listens and the
// credentials that server expects.
class TfrmTarvexEndpointEditor : public TEditorForm {
  Q_OBJECT

 public:
  explicit TfrmTarvexEndpointEditor(QWidget* AParent = nullptr);

  // The end-point edited: not owned; only "Save" writes to it.
  TTarvexEndPoint* Endpoint = nullptr;

  void FormShow() override;
  void btnOkClick() override;

 private:
  QLineEdit* edtSbsNo = nullptr;
  QLineEdit* edtStoreNo = nullptr;
  QCheckBox* cbActive = nullptr;
  QLineEdit* edtHostname = nullptr;
  QLineEdit* edtPort = nullptr;
  QLineEdit* edtUsername = nullptr;
  QLineEdit* edtPassword = nullptr;
};

}  // namespace tarvex::server::ui

#pragma once

#include "server/devices.h"
#include "server/ui/form_parts.h"

namespace tarvex::server::ui {

// Edits one device: its id and whether it is active.
class TfrmTarvexDeviceEditor : public TEditorForm {
  Q_OBJECT

 public:
  explicit TfrmTarvexDeviceEditor(QWidget* AParent = nullptr);

  // The device edited: not owned; only "Save" writes to it.
  TTarvexDevice* Device = nullptr;

  void FormShow() override;
  void btnOkClick() override;

 private:
  QLineEdit* edtDeviceID = nullptr;
  QCheckBox* cbActive = nullptr;
};

}  // namespace tarvex::server::ui

/*
 * Builds a dialog with a device-ID field and an Active check box, copies the edited device's
 * values into them when the form shows and writes them back on OK. Without a Device both steps do
 * nothing, so OK then leaves the dialog open.
 */
#include "server/ui/tarvex_device_editor.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "server/ui/widget_text.h"

namespace tarvex::server::ui {

TfrmTarvexDeviceEditor::TfrmTarvexDeviceEditor(QWidget* AParent)
    : TEditorForm(AParent, "frmTarvexDeviceEditor", QStringLiteral("Device Editor")) {
  QGroupBox* group = NewGroup(this, "grpDevice", "Device");
  auto* fields = new QFormLayout(group);
  edtDeviceID = AddEdit(fields, "edtDeviceID", "Device ID");
  edtDeviceID->setMinimumWidth(220);
  cbActive = NewCheckBox(group, "cbActive", "Active");
  // An empty label puts the check box in the field column, under the edit.
  fields->addRow(QString(), cbActive);
  Column->addWidget(group);
  FinishLayout();
}

void TfrmTarvexDeviceEditor::FormShow() {
  if (!Device) return;
  cbActive->setChecked(Device->Active);
  edtDeviceID->setText(ToWidget(Device->DeviceID));
}

void TfrmTarvexDeviceEditor::btnOkClick() {
  if (!Device) return;
  Device->DeviceID = FromWidget(edtDeviceID->text());
  Device->Active = cbActive->isChecked();
  accept();
}

}  // namespace tarvex::server::ui

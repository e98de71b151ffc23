/*
 * Builds a form for one messaging end-point: subsidiary and store numbers, an Active flag, host,
 * port and the credentials, each text field with its own tooltip. FormShow copies the end-point's
 * values into the controls and btnOkClick copies the same set back before accepting. Both do
 * nothing without an Endpoint, so OK then leaves the dialog open. The port is the only value
 * converted, shown as a number and parsed back through PortNumber.
 */
#include "server/ui/tarvex_endpoint_editor.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "server/ui/widget_text.h"

namespace tarvex::server::ui {
namespace {

// Taken on save whenever PortNumber gives no value for the port text, so the stored port is never
// left as an unusable number.
constexpr int32_t kDefaultEndpointPort = 7403;

}  // namespace

TfrmTarvexEndpointEditor::TfrmTarvexEndpointEditor(QWidget* AParent)
    : TEditorForm(AParent, "frmTarvexEndpointEditor", QStringLiteral("Messaging End-Point")) {
  QGroupBox* group = NewGroup(this, "grpEndPoint", "End-Point");
  auto* fields = new QFormLayout(group);
  edtSbsNo = AddEdit(fields, "edtSbsNo", "Subsidiary num:", TEchoMode::Plain,
                     "The target machine's subsidiary number");
  edtStoreNo =
      AddEdit(fields, "edtStoreNo", "Store num:", TEchoMode::Plain, "The target machine's store number");
  cbActive = NewCheckBox(group, "cbActive", "Active");
  cbActive->setToolTip(QStringLiteral("Controls whether messages can be sent to this end-point."));
  fields->addRow(QString(), cbActive);
  edtHostname = AddEdit(fields, "edtHostname", "Host:", TEchoMode::Plain,
                        "The fully qualified domain name or IP address of the target machine");
  edtHostname->setMinimumWidth(240);
  edtPort = AddEdit(fields, "edtPort", "Port:", TEchoMode::Plain,
                    "The port on the target machine (default is 7403)");
  edtUsername = AddEdit(fields, "edtUsername", "Username:", TEchoMode::Plain,
                        "The username configured on the target machine in its \"Messaging\" configuration.");
  // Masked echo only hides the characters on screen; the password still goes from Endpoint into
  // the field and back on save like the other texts.
  edtPassword = AddEdit(fields, "edtPassword", "Password:", TEchoMode::Masked,
                        "The password configured on the target machine in its \"Messaging\" configuration.");
  Column->addWidget(group);
  FinishLayout();
}

void TfrmTarvexEndpointEditor::FormShow() {
  if (!Endpoint) return;
  edtSbsNo->setText(ToWidget(Endpoint->SbsNo));
  edtStoreNo->setText(ToWidget(Endpoint->StoreNo));
  cbActive->setChecked(Endpoint->Active);
  edtHostname->setText(ToWidget(Endpoint->Hostname));
  // Shown as a decimal number; on save it is parsed rather than copied through FromWidget like the
  // other fields.
  edtPort->setText(QString::number(Endpoint->Port));
  edtUsername->setText(ToWidget(Endpoint->Username));
  edtPassword->setText(ToWidget(Endpoint->Password));
}

void TfrmTarvexEndpointEditor::btnOkClick() {
  if (!Endpoint) return;
  Endpoint->SbsNo = FromWidget(edtSbsNo->text());
  Endpoint->StoreNo = FromWidget(edtStoreNo->text());
  Endpoint->Active = cbActive->isChecked();
  Endpoint->Hostname = FromWidget(edtHostname->text());
  // Port 0 or above 65535 could never be reached: such a number is no number.
  Endpoint->Port = PortNumber(edtPort->text()).value_or(kDefaultEndpointPort);
  Endpoint->Username = FromWidget(edtUsername->text());
  Endpoint->Password = FromWidget(edtPassword->text());
  accept();
}

}  // namespace tarvex::server::ui

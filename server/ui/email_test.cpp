/*
 * Builds the mail test dialog, with To, Subject and Body fields above a Send button, and sends one
 * message using the SMTP settings its opener put into its public fields. It then reports either
 * "Message sent" or the error in a message box.
 */
#include "server/ui/email_test.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

#include "common/mail.h"
#include "common/message_box.h"
#include "common/text.h"
#include "server/ui/form_parts.h"
#include "server/ui/guarded.h"
#include "server/ui/widget_text.h"

namespace tarvex::server::ui {

TfrmEmailTest::TfrmEmailTest(QWidget* AParent) : QDialog(AParent) {
  setObjectName(QStringLiteral("frmEmailTest"));
  setWindowTitle(QStringLiteral("Email Test"));
  setModal(true);
  auto* column = new QVBoxLayout(this);
  auto* fields = new QFormLayout;
  column->addLayout(fields);
  edtTo = NewEdit(this, "edtTo");
  edtTo->setMinimumWidth(320);
  fields->addRow(QStringLiteral("To:"), edtTo);
  edtSubject = NewEdit(this, "edtSubject");
  fields->addRow(QStringLiteral("Subject:"), edtSubject);
  mmoBody = new QPlainTextEdit(this);
  mmoBody->setObjectName(QStringLiteral("mmoBody"));
  mmoBody->setFixedHeight(140);
  fields->addRow(QStringLiteral("Body:"), mmoBody);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnSend = NewButton(this, "btnSend", "Send");
  buttons->addWidget(btnSend);
  column->addLayout(buttons);
  // The click goes through Guarded so that an exception btnSendClick does not catch itself is
  // shown rather than reaching Qt's event loop.
  connect(btnSend, &QPushButton::clicked, this, [this] { Guarded([this] { btnSendClick(); }); });
  // SetFixedSize holds the dialog at its layout's size, and adjustSize applies that size before
  // CentreOnOwner, so centring uses the final size.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  CentreOnOwner(this, AParent);
}

void TfrmEmailTest::btnSendClick() {
  try {
    // The recipient and subject are trimmed, and the body is passed as MemoLines, one string per
    // line without its line end.
    common::SendMail(Host, Username, Password, Port, FromAddr, FromName,
                     common::Trim(FromWidget(edtTo->text())), common::Trim(FromWidget(edtSubject->text())),
                     MemoLines(mmoBody->toPlainText()), {}, UseTLS);
  } catch (const std::exception& e) {
    // Only a std::exception is caught here; the return stops "Message sent" from following a
    // failure.
    common::ShowMessage(std::string("Test failed: ") + e.what());
    return;
  }
  common::ShowMessage("Message sent");
}

}  // namespace tarvex::server::ui

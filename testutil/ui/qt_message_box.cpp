#include "testutil/ui/qt_message_box.h"

#include "testutil/ui/cp1252.h"

#include <QApplication>
#include <QMessageBox>

namespace tarvex::testclient {

namespace {

// Lines of a message are separated by CR; Qt breaks lines at LF.
QString Shown(const std::string& text) {
  QString shown = FromCp1252(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  return shown;
}

}  // namespace

void QtMessageBox::ShowMessage(const std::string& text) {
  QMessageBox::information(parent_, QApplication::applicationName(), Shown(text));
}

bool QtMessageBox::ConfirmYesNo(const std::string& text) {
  return QMessageBox::question(parent_, QApplication::applicationName(), Shown(text),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace tarvex::testclient

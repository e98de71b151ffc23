/*
 * Shows the program's messages, questions and folder chooser as modal Qt dialogs, captioned with
 * the application name and parented to the active window. Each method first asks OnWindowsThread
 * whether it runs on the thread that owns the QApplication. If not, it passes the same call to the
 * logging message box FLog and returns that answer, so no dialog is ever built off that thread.
 * Each dialog gets an object name, so code that looks widgets up by name can find it.
 */
#include "server/ui/qt_message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

#include "server/ui/widget_text.h"

namespace tarvex::server::ui {

bool TQtMessageBox::OnWindowsThread() {
  // qApp is null before the QApplication exists and after it is destroyed; that case counts as off
  // the windows' thread, so calls go to FLog.
  return qApp && QThread::currentThread() == qApp->thread();
}

void TQtMessageBox::ShowMessage(const std::string& AText) {
  if (!OnWindowsThread()) return FLog.ShowMessage(AText);
  QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), ToMemo(AText), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setObjectName(QStringLiteral("ShowMessage"));
  box.exec();
}

bool TQtMessageBox::ConfirmYesNo(const std::string& AText) {
  if (!OnWindowsThread()) return FLog.ConfirmYesNo(AText);
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), ToMemo(AText),
                  QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box.setObjectName(QStringLiteral("ConfirmYesNo"));
  // With No as the default button, pressing Enter without choosing declines.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

common::TAnswer TQtMessageBox::ConfirmYesNoCancel(const std::string& AText) {
  if (!OnWindowsThread()) return FLog.ConfirmYesNoCancel(AText);
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), ToMemo(AText),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QApplication::activeWindow());
  box.setObjectName(QStringLiteral("ConfirmYesNoCancel"));
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::Cancel);
  box.exec();
  // Closed by any other way than its buttons (a stop signal), nothing is decided.
  const QAbstractButton* clicked = box.clickedButton();
  if (clicked == box.button(QMessageBox::Yes)) return common::TAnswer::Yes;
  if (clicked == box.button(QMessageBox::No)) return common::TAnswer::No;
  // A null clickedButton matches neither button and falls through to Cancel, as does a click on
  // Cancel itself.
  return common::TAnswer::Cancel;
}

bool TQtMessageBox::ChooseFolder(const std::string& AStartFolder, std::string& AChosen) {
  if (!OnWindowsThread()) return FLog.ChooseFolder(AStartFolder, AChosen);
  QFileDialog dialog(QApplication::activeWindow(), QString(), ToWidget(AStartFolder));
  dialog.setObjectName(QStringLiteral("ChooseFolder"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
  // A cancelled dialog, or one that returns no selection, leaves AChosen as it was and answers
  // false.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // Only the first selected entry is taken, converted back from the widget's text form.
  AChosen = FromWidget(dialog.selectedFiles().constFirst());
  return true;
}

}  // namespace tarvex::server::ui

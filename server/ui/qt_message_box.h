#pragma once

#include <QPointer>
#include <QWidget>

#include "common/message_box.h"

namespace tarvex::server::ui {

// The windows' message boxes: modal dialogs captioned with the application's
// title, over the active window. A text shown from a thread other than the
// windows' own (a listener's) is logged instead: a dialog there would take
// the windows down, and a hand-over could wait on a thread that waits for it.
class TQtMessageBox : public common::IMessageBox {
 public:
  void ShowMessage(const std::string& AText) override;
  bool ConfirmYesNo(const std::string& AText) override;
  // Escape and the title bar's close button answer Cancel.
  common::TAnswer ConfirmYesNoCancel(const std::string& AText) override;
  // Existing folders only, with no button for making one.
  bool ChooseFolder(const std::string& AStartFolder, std::string& AChosen) override;

 private:
  static bool OnWindowsThread();
  common::TLoggingMessageBox FLog;
};

}  // namespace tarvex::server::ui

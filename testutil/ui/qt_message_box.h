#pragma once

#include "common/message_box.h"

class QWidget;

namespace tarvex::testclient {

// Message boxes shown modally over the window, captioned with the application's title.
class QtMessageBox : public common::IMessageBox {
 public:
  explicit QtMessageBox(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }
  void ShowMessage(const std::string& text) override;
  bool ConfirmYesNo(const std::string& text) override;

 private:
  QWidget* parent_;
};

}  // namespace tarvex::testclient

#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tarvex::server::ui {

// Sends one message with SMTP settings that need not be saved yet, to try
// them out. Its TLS choice goes with the message only; other senders keep
// the configured one.
class TfrmEmailTest : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmEmailTest(QWidget* AParent = nullptr);

  // Set by the opener.
  std::string Host;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  std::string FromAddr;
  std::string FromName;
  bool UseTLS = true;

  void btnSendClick();

 private:
  QLineEdit* edtTo = nullptr;
  QLineEdit* edtSubject = nullptr;
  QPlainTextEdit* mmoBody = nullptr;
  QPushButton* btnSend = nullptr;
};

}  // namespace tarvex::server::ui

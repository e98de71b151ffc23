#pragma once

#include "testutil/request_model.h"

#include <QWidget>

#include <array>
#include <memory>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;

namespace tarvex::testclient {

// The one window of TarvexTest. It shows what the request model holds and
// hands every edit, click and page change to it; the model builds the URLs and
// payloads and sends the requests. Every control carries its object name.
class TfrmTarvexTestMain : public QWidget {
  Q_OBJECT

 public:
  TfrmTarvexTestMain(IHttpClient& http, common::IMessageBox& messages, QWidget* parent = nullptr);
  ~TfrmTarvexTestMain() override;

  RequestModel& Model() { return model_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  struct TabWidgets {
    QWidget* sheet = nullptr;
    QScrollArea* scrollBox = nullptr;
    std::vector<QCheckBox*> boxes;
    std::vector<QLineEdit*> valueEdits;  // nullptr where a box has none
    QPlainTextEdit* filters = nullptr;
    std::vector<QLabel*> keyLabels;
    std::vector<QLineEdit*> keyEdits;
  };
  struct PageWidgets {
    QWidget* sheet = nullptr;
    QTabWidget* resources = nullptr;
    std::vector<TabWidgets> tabs;
  };

  void FormCreate();
  void FormActivate();
  QWidget* CreateRequestSettings();
  QWidget* CreateData();
  QWidget* CreateMethodPage(MethodPage page);
  QWidget* CreateResourceTab(MethodPage page, int tabIndex);
  QGroupBox* CreateRadioGroup(const QString& name, const QString& caption, const QStringList& items,
                              int columns, std::vector<QRadioButton*>& buttons);
  QPushButton* AddButton(QWidget* parent, const QString& name, const QString& caption,
                         void (TfrmTarvexTestMain::*handler)());

  // Copies the model into the controls, touching only what changed.
  void ShowModel();
  // Runs a model step, then shows the model again.
  template <typename F>
  void Apply(F&& step);

  // Handlers, as the window declares them.
  void pcMethodChange();
  void edtGETURLKeyUp();
  void rgAcceptClick();
  void rgProtocolClick();
  void btnLoginClick();
  void btnPOSTGoClick();
  void btnGoClick();
  void btnPUTGoClick();
  void btnDELETEGoClick();
  void btnAllClick();
  void btnNoneClick();
  void btnSomeClick();
  void btnPOSTAllClick();
  void btnPOSTNoneClick();
  void btnPOSTSomeClick();
  void btnPUTAllClick();
  void btnPUTNoneClick();
  void btnPUTSomeClick();
  void btnAddClick();
  void btnClearClick();
  void btnMultipleURLsClick();
  void btnBeautifyClick();
  void btnHelpClick();

  common::IMessageBox& messages_;
  RequestModel model_;
  // Set while the window writes its own controls, so their change signals are not taken for the user's.
  bool showing_ = false;
  bool activated_ = false;

  QWidget* pnlRequestSettings = nullptr;
  QWidget* pnlData = nullptr;
  QLabel* Image1 = nullptr;
  QLineEdit* edtHost = nullptr;
  QLineEdit* edtPort = nullptr;
  QGroupBox* rgProtocol = nullptr;
  std::vector<QRadioButton*> protocolItems;
  QGroupBox* rgAccept = nullptr;
  std::vector<QRadioButton*> acceptItems;
  QWidget* pnlLogin = nullptr;
  QLineEdit* edtUsername = nullptr;
  QLineEdit* edtPassword = nullptr;
  QLineEdit* edtWorkstation = nullptr;
  QPushButton* btnLogin = nullptr;
  QLineEdit* edtAuthToken = nullptr;
  QLineEdit* edtPoweredBy = nullptr;
  QPlainTextEdit* mmoURLCache = nullptr;
  QPushButton* btnHelp = nullptr;
  QPushButton* btnBeautify = nullptr;
  QTabWidget* pcMethod = nullptr;
  std::array<PageWidgets, kMethodPageCount> pages_;
  QPlainTextEdit* mmoPostBody = nullptr;
  QPlainTextEdit* mmoURL = nullptr;
  QPlainTextEdit* mmoResponse = nullptr;
  QLabel* lblHTTPResponseNo = nullptr;
};

}  // namespace tarvex::testclient

#pragma once

#include <QDialog>
#include <QPixmap>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "script/script_language_common.h"

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace tarvex::server {
struct TListenerStatistics;
class THistoryList;
}  // namespace tarvex::server

namespace tarvex::server::ui {

using TOnAllocateProcessor =
    std::function<std::unique_ptr<script::TTarvexScriptLanguageCommon>(QObject* AOwner)>;
using TOnDeallocateProcessor = std::function<void(std::unique_ptr<script::TTarvexScriptLanguageCommon> AProcessor)>;
using TNotifyEvent = std::function<void(QObject* ASender)>;

// The monitor window: the security counters and the open sessions, the three
// listeners' counters and histories, and the hidden test panel that runs a
// script against Retail Pro under a login of its own. It shows a snapshot
// taken when it is activated and on "Refresh". The listeners are stopped and
// started from the tray menu ("Shut down", "Start up"), not from here.
class TfrmTarvexStatusPanel : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmTarvexStatusPanel(QWidget* AParent = nullptr);
  // Logs the panel's session out.
  ~TfrmTarvexStatusPanel() override;

  // The script processor of the test run in progress; empty between runs.
  std::unique_ptr<script::TTarvexScriptLanguageCommon> Processor;
  TNotifyEvent OnCheckFirst;
  TOnAllocateProcessor OnAllocateProcessor;
  TOnDeallocateProcessor OnDeallocateProcessor;

  // Why the server's start-up failed; while set, "Go" shows it and runs nothing.
  void SetStartupFailure(std::string AText) { FStartupFailure = std::move(AText); }

  void UpdateStatus();
  void BeforeProcessLineHandler(script::TSimpleScriptLanguageEngine& ASender);

  void btnRunScriptClick();
  void btnAuthenticateClick();
  void btnBeautifyXMLClick();
  void btnRefreshClick() { UpdateStatus(); }
  void btnAboutClick();

  void done(int AResult) override;

 protected:
  bool event(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void paintEvent(QPaintEvent* AEvent) override;
  void resizeEvent(QResizeEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;

 private:
  // The controls of one listener panel.
  struct TListenerPanel {
    const TListenerStatistics* Stats = nullptr;
    const THistoryList* History = nullptr;
    QLabel* Title = nullptr;
    std::array<QLabel*, 7> Counters{};
    QTabWidget* Pages = nullptr;
    QTableWidget* Connections = nullptr;
  };

  QWidget* CreateSecurityPanel();
  QWidget* CreateListenerPanel(TListenerPanel& APanel, const char* APrefix, const char* ATitleName,
                               const QString& ATitle);
  QFrame* CreateDebugPanel();
  void FormActivate();
  // Logs in as the login button does; false with the failure text in mmoResults.
  bool Login();
  void LogoutPanelSession();
  void PlaceDebugPanel();

  QPixmap FBackground;
  std::string FStartupFailure;
  // The panel's own login; no other session is ever used or changed.
  std::string FSessionToken;
  std::vector<std::string> FTraceLines;

  QLabel* lblUserAccounts = nullptr;
  QLabel* lblAuthenticatedUsers = nullptr;
  QLabel* lblFailedAuths = nullptr;
  QLabel* lblBadPassword = nullptr;
  // Shown while a promotions table cannot be read.
  QLabel* lblPromotions = nullptr;
  QLabel* lblAuthentications = nullptr;
  QTableWidget* grdAuthentications = nullptr;
  std::array<TListenerPanel, 3> FListeners;
  QWidget* FListenerRow = nullptr;
  QPushButton* btnAbout = nullptr;
  QPushButton* btnRefresh = nullptr;
  QPushButton* btnClose = nullptr;

  QFrame* pnlDebug = nullptr;
  QPlainTextEdit* mmoScript = nullptr;
  QPlainTextEdit* mmoResults = nullptr;
  QPlainTextEdit* mmoTrace = nullptr;
  QPushButton* btnRunScript = nullptr;
  QLabel* txtExec = nullptr;
  QPushButton* btnBeautifyXML = nullptr;
  QCheckBox* cbNewLineAttributes = nullptr;
  QCheckBox* cbTrace = nullptr;
  QLineEdit* edtUsername = nullptr;
  QLineEdit* edtPassword = nullptr;
  QPushButton* btnAuthenticate = nullptr;
};

// The test panel's script: the memo's text cut before its first "ENDSCRIPT",
// its header lines (up to a "BEGINSCRIPT" or "ENDSCRIPT" line, any letter
// case) dropped; empty when there is no "BEGINSCRIPT".
std::string TestPanelScript(const std::string& AText);

}  // namespace tarvex::server::ui

#pragma once

#include <QDialog>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "server/config_file.h"
#include "server/initialize.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QWidget;

namespace tarvex::server::ui {

// The configuration window: the pages of the configuration's values, the
// users, devices and messaging end-points. It never changes what the server
// reads in place: an edit builds a new configuration from the one in force,
// SaveConfig writes it and LoadConfig puts the file in force, whole. "Close"
// does so with the values of every page; adding, changing or deleting a
// user, device or end-point and importing users do so at once. Closed any
// other way after a page was changed, it asks whether to save.
//
// While the configuration in force is not the one Tarvex.cfg holds (its load
// failed, or never ran), writing it would replace the file's users, devices,
// processors and end-points with what is in force: the window then opens
// read-only, says why, and writes nothing.
class TfrmTarvexConfiguration : public QDialog {
  Q_OBJECT

 public:
  // AConfiguration: what the window edits (the process's when left out).
  // The ECM settings are edited only for an application version beginning
  // with "9".
  explicit TfrmTarvexConfiguration(QWidget* AParent = nullptr, TTarvexConfiguration* AConfiguration = nullptr,
                                   std::string AApplicationVersion = kApplicationVersion);

  // The folder under the program folder that holds the file; empty for the
  // program folder itself.
  void SetSubDir(std::string ASubDir) { FSubDir = std::move(ASubDir); }

  // Stores a user's new password from the user editor (name, password) where
  // log-ins check it: by default, hashed in the store of the data folder in
  // force (RProDataDir), the user added there when it is new.
  using TPasswordWriter = std::function<void(const std::string&, const std::string&)>;
  void SetPasswordWriter(TPasswordWriter AWriter) { FPasswordWriter = std::move(AWriter); }

  // Why nothing can be changed here; empty when the window edits the file.
  const std::string& ReadOnlyReason() const { return FReadOnlyReason; }
  // Whether a page shows anything other than what it was loaded with.
  bool PagesChanged() const;
  // A stop signal: the window closes at once, saving nothing, and says so in
  // the log. A question it is asking is left unanswered.
  void CloseForStop();
  // Escape, the title bar's close button: the save question when a page was
  // changed (Yes saves as "Close" does, No closes, Cancel stays).
  void reject() override;

  QPushButton* btnAbout = nullptr;

  void btnCloseClick();
  void btnAboutClick();
  void btnECMDirClick();
  void btnECMProcInDirClick();
  void btnExplainECMClick();
  void btnNewUserClick();
  void btnDeleteUserClick();
  void lbUsersDblClick();
  void btnExportUsersClick();
  void btnImportUsersClick();
  void btnNewDeviceClick();
  void btnDeleteDeviceClick();
  void lbDevicesDblClick();
  void btnNewEndpointClick();
  void btnDeleteEndpointClick();
  void grdEndpointsDblClick();
  void grdEndpointsCheckBoxClick(int ARow, bool AChecked);
  // "Test" on the Network page: the mail test with the page's settings.
  void AdvGlassButton3Click();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  // One of the customisation controls, made from its row of the page table.
  struct TCustomizationControl {
    const char* Attribute;
    QWidget* Control;
  };
  // An EFT group's edits.
  struct TEFTControls {
    QLineEdit* Host = nullptr;
    QLineEdit* Port = nullptr;
    QLineEdit* MerchantID = nullptr;
    QLineEdit* Password = nullptr;
    QCheckBox* Tokenized = nullptr;
  };
  // An assignment drop-down and what it showed when loaded: a stored text
  // that is none of its items is written back as it was.
  struct TAssignment {
    QComboBox* Control = nullptr;
    std::string Loaded;
    int LoadedIndex = -1;
  };

  void FormCreate();
  QWidget* CreateDefaultsPage();
  QWidget* CreateUsersPage();
  QWidget* CreateDevicesPage();
  QWidget* CreateEFTPage();
  QWidget* CreateMessagingPage();
  QWidget* CreateNetworkPage();
  QWidget* CreateCustomizationsPage();
  void AddPage(QWidget* APage, const char* AName, const char* ACaption, bool ATabShown);
  void ShowECMGroup();
  bool ECMInUse() const;
  bool ReadOnly() const { return !FReadOnlyReason.empty(); }

  void FillUsers();
  void FillDevices();
  void FillEndpoints();
  void LoadEFTPage(const TTarvexConfig& AConfig);
  void LoadDefaultsPage(const TTarvexConfig& AConfig);
  void LoadMessagingPage();
  void LoadNetworkPage(const TTarvexConfig& AConfig);
  void LoadCustomizationsPage(const TTarvexConfig& AConfig);

  void SaveDefaultsPage(TTarvexConfig& AConfig, int& ALoggingLevel) const;
  void SaveEFTPage(TTarvexConfig& AConfig) const;
  void SaveMessagingPage(TMessagingSettings& AMessaging) const;
  void SaveNetworkPage(TTarvexConfig& AConfig) const;
  void SaveCustomizationsPage(TTarvexConfig& AConfig) const;

  // Writes the configuration in force with one change (AConfig, AMessaging),
  // puts the file in force and shows the lists anew, also after a failure.
  void SaveAndReload(const TTarvexConfig& AConfig, const TMessagingSettings& AMessaging);

  template <class T>
  void NewListEntry(TNamedList<T> TTarvexConfig::*AList);
  template <class T>
  void EditListEntry(QListWidget* AListBox, TNamedList<T> TTarvexConfig::*AList);
  template <class T>
  void DeleteListEntry(QListWidget* AListBox, TNamedList<T> TTarvexConfig::*AList, const char* AWhat);
  bool Edit(TTarvexUser& AUser);
  bool Edit(TTarvexDevice& ADevice);
  void ChooseFolder(QLineEdit* AEdit);
  // The value of every control of the pages, by control. Not a list in the
  // order of the widgets: showing a page raises it, which moves it to the end
  // of its parent's children.
  using TPageValues = std::map<const QWidget*, QString>;
  TPageValues PageValues() const;

  TTarvexConfiguration& FConfiguration;
  TPasswordWriter FPasswordWriter;
  std::string FSubDir;
  const std::string FApplicationVersion;
  std::string FReadOnlyReason;
  TPageValues FLoadedValues;
  bool FStopping = false;

  QTabWidget* pgrConfiguration = nullptr;
  QLabel* lblReadOnly = nullptr;
  QPushButton* btnClose = nullptr;

  QSpinBox* speLoggingLevel = nullptr;
  QSpinBox* spePromoLoggingLevel = nullptr;
  QGroupBox* grpECM = nullptr;
  QLineEdit* edtECMDir = nullptr;
  QLineEdit* edtECMProcInDir = nullptr;
  QLineEdit* edtECMUsername = nullptr;
  QLineEdit* edtECMPassword = nullptr;

  QListWidget* lbUsers = nullptr;
  QListWidget* lbDevices = nullptr;

  std::array<TEFTControls, 3> FEFT{};
  std::array<TAssignment, 4> FAssignments{};

  QLineEdit* edtMessagingUsername = nullptr;
  QLineEdit* edtMessagingPassword = nullptr;
  QTableWidget* grdEndpoints = nullptr;

  std::array<QLineEdit*, 3> FPorts{};
  QLineEdit* edtSMTPHost = nullptr;
  QLineEdit* edtSMTPPort = nullptr;
  QLineEdit* edtSMTPUsername = nullptr;
  QLineEdit* edtSMTPPassword = nullptr;
  QLineEdit* edtSMTPDefaultFromAddr = nullptr;
  QCheckBox* cbSMTPUseTLS = nullptr;

  std::vector<TCustomizationControl> FCustomizations;
};

}  // namespace tarvex::server::ui

#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/logging.h"
#include "common/mail.h"
#include "common/message_box.h"
#include "qtest_helpers.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "server/config_file.h"
#include "server/ini_settings.h"
#include "server/key_settings.h"
#include "server/ui/tarvex_configuration.h"
#include "server/user_data_cipher.h"
#include "support/temp_folder.h"

// What the configuration window's tests share: a program folder of their own
// whose Tarvex.cfg SaveConfig wrote from demo values (no real secrets), a
// configuration of their own that loaded it, scripted message boxes, and the
// ways to read and set any control by its object name.
namespace tarvex::server::ui::testing {

inline constexpr int kDemoLoggingLevel = 5;

inline std::string Encrypted(const std::string& AText) {
  return UserDataCipher().EncStr(AText);
}

inline TTarvexUser DemoUser(const char* AName, const char* APassword, std::vector<std::string> AMacs,
                            bool AActive, int32_t AEmployee, bool ATie) {
  TTarvexUser user;
  user.Username = AName;
  user.EncryptedPassword = Encrypted(APassword);
  for (const std::string& mac : AMacs) user.EncryptedMacAddresses.push_back(Encrypted(mac));
  user.Active = AActive;
  user.EmployeeID = AEmployee;
  user.TiePermissionsToRProUser = ATie;
  return user;
}

inline TTarvexEFTConfig DemoProcessor(const char* AName, const char* AHost, int32_t APort,
                                      const char* AMerchant, const char* APassword, bool ATokenized) {
  TTarvexEFTConfig processor;
  processor.Active = true;
  processor.Name = AName;
  processor.Host = AHost;
  processor.Port = APort;
  processor.Path = "/pay";
  processor.MerchantID = AMerchant;
  processor.Password = APassword;
  processor.CallbackPort = 9000;
  processor.Tokenized = ATokenized;
  return processor;
}

inline TTarvexConfig DemoConfig() {
  TTarvexConfig c;
  c.UserList.Add("anna",
                 DemoUser("anna", "anna-pw", {"00:11:22:33:44:55", "66:77:88:99:AA:BB"}, true, 12, false));
  c.UserList.Add("bert", DemoUser("bert", "bert-pw", {}, false, 7, true));
  c.UserList.Add("clerk1", DemoUser("clerk1", "", {"0A:0B:0C:0D:0E:0F"}, true, 3, false));
  c.DeviceList.Add("POS-01", TTarvexDevice{"POS-01", true});
  c.DeviceList.Add("HANDHELD-2", TTarvexDevice{"HANDHELD-2", false});
  // Names in other letter cases than the window writes, and one it drops.
  c.EFTProcessorList.Add("mercury",
                         DemoProcessor("mercury", "pay.example.test", 8443, "M-100", "merc-pw", true));
  c.EFTProcessorList.Add("MerchantWarehouse",
                         DemoProcessor("MerchantWarehouse", "mw.example.test", 9443, "MW-7", "mw-pw", false));
  c.EFTProcessorList.Add("GLOBALBLUE",
                         DemoProcessor("GLOBALBLUE", "gb.example.test", 7443, "GB-3", "gb-pw", false));
  c.EFTProcessorList.Add("OTHER", DemoProcessor("OTHER", "other.example.test", 80, "O-1", "o-pw", false));
  c.cc = "Mercury";
  c.dc = "merchant warehouse";
  c.gc = "GlobalBlue";
  c.chk = "LegacyPay";
  c.PromoLoggingLevel = 3;
  c.DefaultSbsNo = 2;
  c.DefaultStoreNo = 4;
  c.ECMDir = "/srv/ecm/so";
  c.ECMProcInDir = "/srv/ecm/in";
  c.ECMUsername = "ecmuser";
  c.ECMPassword = "ecm-pw";
  c.SMTP = {"smtp.example.test", 2525, "mailer", "mail-pw", "tarvex@example.test", "Tarvex Server", true};
  c.ScriptServerPort = 21555;
  c.MessageServerPort = 21556;
  c.RESTServerPort = 8080;
  TCustomizations& cf = c.Customizations;
  cf.CFItemConsolidation = true;
  cf.CFAutoReturnInvoice = true;
  cf.CFInvoiceItemLimit = 250;
  cf.CFHomeDelivery = true;
  cf.CFHDFlagFieldName = "Item Note3";
  cf.CFHDFlagFieldValue = "HD";
  cf.CFHDDeliveryDateFieldName = "Delivery Date";
  cf.CFHDDateFormat = "yyyy-mm-dd";
  cf.CFHDStartWith = "<";
  cf.CFHDEndWith = ">";
  cf.CFPromoItems = true;
  cf.CFPromoFlagFieldName = "Item Note10";
  cf.CFPromoFlagFieldValues = "P1,P2";
  cf.CFPrintDesigns = true;
  cf.CFPrintReturnDesignName = "Return A";
  cf.CFPrintReturnPrinterName = "Printer 1";
  cf.CFPrintExchangeDesignName = "Exchange B";
  cf.CFPrintExchangePrinterName = "Printer 2";
  cf.CFPrintDoubleFieldName = "Item Note5";
  cf.CFPrintDoubleValue = "2";
  cf.CFPrintDoubleDesignName = "Double C";
  cf.CFPrintDoublePrinterName = "Printer 3";
  cf.CFShoePairValidation = true;
  return c;
}

inline std::unique_ptr<TTarvexEndPoint> DemoEndPoint(const char* ASbs, const char* AStore, const char* AHost,
                                                     int32_t APort, bool AActive) {
  auto endPoint = std::make_unique<TTarvexEndPoint>();
  endPoint->SbsNo = ASbs;
  endPoint->StoreNo = AStore;
  endPoint->Hostname = AHost;
  endPoint->Port = APort;
  endPoint->Username = std::string("user-") + AStore;
  endPoint->Password = std::string("pass-") + AStore;
  endPoint->Active = AActive;
  return endPoint;
}

inline TMessagingSettings DemoMessaging() {
  TMessagingSettings m;
  m.HasChildren = true;
  m.Username = "peer";
  m.Password = "peer-pw";
  m.EndPoints.push_back(DemoEndPoint("1", "1", "store1.example.test", 7403, true));
  m.EndPoints.push_back(DemoEndPoint("1", "2", "store2.example.test", 7404, false));
  m.EndPoints.push_back(DemoEndPoint("2", "1", "store3.example.test", 7405, true));
  return m;
}

// The credentials and end-points, as the file holds them (history aside).
inline bool SameMessaging(const TMessagingSettings& A, const TMessagingSettings& B) {
  if (A.Username != B.Username || A.Password != B.Password || A.EndPoints.size() != B.EndPoints.size())
    return false;
  for (size_t i = 0; i < A.EndPoints.size(); ++i)
    if (!(*A.EndPoints[i] == *B.EndPoints[i])) return false;
  return true;
}

// What a Tarvex.cfg holds, read into a model of its own.
struct TFileContents {
  TTarvexConfig Config;
  TMessagingSettings Messaging;
  int LoggingLevel = 0;
};

class TConfigWindowFixture {
 public:
  explicit TConfigWindowFixture(const TTarvexConfig& AConfig = DemoConfig(),
                                const TMessagingSettings& AMessaging = DemoMessaging())
      : FSavedLevel(common::GetLogLevel()), FSavedTLS(common::MailUseTLS.load()), FSavedData(RProDataDir()),
        FScope(Box) {
    Configuration.SaveConfig("", AConfig, AMessaging, kDemoLoggingLevel);
    Configuration.LoadConfig("");
    // The store whose users the user editor's passwords go to.
    std::filesystem::create_directories(DataDir());
    rda2::CreateRdaDatabase(DataDir());
    SetRProDataDir(DataDir());
  }
  ~TConfigWindowFixture() {
    common::SetLogLevel(FSavedLevel);
    common::MailUseTLS = FSavedTLS;
    SetRProDataDir(FSavedData);
  }

  std::string DataDir() const { return Folder.Path() + "data"; }
  // Empty when the store's user logs in with the password, else why not.
  std::string StoreLoginRefusal(const std::string& AUser, const std::string& APassword) const {
    try {
      rda2::CreateSqliteRdaServer()->Login(DataDir(), 1, AUser, APassword);
      return {};
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  std::string CfgFile() const { return Configuration.ConfigFileName(""); }
  std::string CfgBytes() const { return server::testing::ReadFileBytes(CfgFile()); }

  // The file as a fresh start would read it; the process's logger level and
  // mail switch stay as they were.
  TFileContents LoadFresh() const {
    const int level = common::GetLogLevel();
    const bool tls = common::MailUseTLS.load();
    TTarvexMessagingManager messaging;
    TTarvexConfiguration fresh(Configuration.Folders(), messaging, KeySettings().ConfigurationKey);
    fresh.LoadConfig("");
    TFileContents contents{*fresh.Config(), messaging.Settings(), common::GetLogLevel()};
    common::SetLogLevel(level);
    common::MailUseTLS = tls;
    return contents;
  }

  std::unique_ptr<TfrmTarvexConfiguration> Open(std::string AVersion = kApplicationVersion) {
    auto form = std::make_unique<TfrmTarvexConfiguration>(nullptr, &Configuration, std::move(AVersion));
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) throw std::runtime_error("the window was never shown");
    QApplication::processEvents();
    return form;
  }

  server::testing::TempFolder Folder;
  TTarvexMessagingManager Messaging;
  TTarvexConfiguration Configuration{{Folder.Path(), Folder.Path() + "PrintLayouts/", Folder.Path()},
                                     Messaging,
                                     KeySettings().ConfigurationKey};
  TProbingMessageBox Box;

 private:
  int FSavedLevel;
  bool FSavedTLS;
  std::string FSavedData;
  common::TMessageBoxScope FScope;
};

// A control's value as a text: an edit's text, "1" or "0" for a check box,
// a spin box's number, a drop-down's text.
inline QString ValueOf(const QObject* ARoot, const char* AName) {
  QWidget* control = Named<QWidget>(ARoot, AName);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  if (auto* box = qobject_cast<QCheckBox*>(control))
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
  if (auto* spin = qobject_cast<QSpinBox*>(control)) return QString::number(spin->value());
  if (auto* combo = qobject_cast<QComboBox*>(control)) return combo->currentText();
  throw std::runtime_error(std::string("no value in ") + AName);
}

// Sets a control as a user would: a drop-down's item is picked when it has
// one of that text, typed otherwise.
inline void SetValue(const QObject* ARoot, const char* AName, const QString& AValue) {
  QWidget* control = Named<QWidget>(ARoot, AName);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->setText(AValue);
  if (auto* box = qobject_cast<QCheckBox*>(control)) return box->setChecked(AValue == QStringLiteral("1"));
  if (auto* spin = qobject_cast<QSpinBox*>(control)) return spin->setValue(AValue.toInt());
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    const int index = combo->findText(AValue, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) return combo->setCurrentIndex(index);
    if (!combo->isEditable()) throw std::runtime_error(std::string("no such item in ") + AName);
    return combo->setEditText(AValue);
  }
  throw std::runtime_error(std::string("no value in ") + AName);
}

// While it lives, acts on every modal window of type T that comes up, and
// counts them; the action closes the window (or it is closed as by Cancel).
template <typename T>
class TModalHandler {
 public:
  explicit TModalHandler(std::function<void(T*)> AAction) : FAction(std::move(AAction)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
      if (!window || !window->isVisible()) return;
      ++Count;
      QPointer<T> guard(window);
      FAction(window);
      // An action that stopped at a failed check still closes its window.
      if (guard && guard->isVisible()) guard->reject();
    });
    FTimer.start(10);
  }
  int Count = 0;

 private:
  std::function<void(T*)> FAction;
  QTimer FTimer;
};

// Double-clicks a row of a list or grid; the window acts on it once the
// click's signal has returned.
inline void DoubleClickRow(QAbstractItemView* AView, int ARow) {
  const QModelIndex index = AView->model()->index(ARow, 1 < AView->model()->columnCount() ? 1 : 0);
  const QPoint point = AView->visualRect(index).center();
  QTest::mouseClick(AView->viewport(), Qt::LeftButton, {}, point);
  QTest::mouseDClick(AView->viewport(), Qt::LeftButton, {}, point);
}

}  // namespace tarvex::server::ui::testing

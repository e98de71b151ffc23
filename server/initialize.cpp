#include "server/initialize.h"

#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/app_folders.h"
#include "common/exception.h"
#include "common/folder_lock.h"
#include "common/logging.h"
#include "common/message_box.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/documents/ecm_export.h"
#include "dataaccess/documents/held_files.h"
#include "dataaccess/rda_db_pool.h"
#include "promotions/promotion_objects_pool.h"
#include "promotions/promotions_configuration.h"
#include "script/command_settings.h"
#include "server/app_setup.h"
#include "server/config_file.h"
#include "server/pool_session_connector.h"
#include "server/sessions.h"
#include "server/statistics.h"
#include "server/user_data_cipher.h"

namespace tarvex::server {
namespace {

constexpr int32_t kPoolWorkstation = 1;

std::mutex gPoolLock;
std::unique_ptr<dataaccess::TRdaDBPool> gPool;
// The locks on the store's folder and on the folder of the held files, held
// from before the first touch of either until the pool is gone.
std::vector<std::unique_ptr<common::TFolderLock>> gDataLocks;

}  // namespace

void PublishCommandSettings() {
  TConfigSnapshot config = Config();
  script::TCommandSettings settings;
  settings.SMTPHost = config->SMTP.Host;
  settings.SMTPPort = config->SMTP.Port;
  settings.SMTPUsername = config->SMTP.Username;
  settings.SMTPPassword = config->SMTP.Password;
  settings.DefaultFromAddr = config->SMTP.DefaultFromAddr;
  settings.DefaultFromName = config->SMTP.DefaultFromName;
  settings.SMTPUseTLS = config->SMTP.UseTLS;
  settings.ImpExpDir = common::ImpExpDir();
  settings.LayoutsDir = common::LayoutsDir();
  settings.ApplicationVersion = kApplicationVersion;
  settings.ApplicationBuild = kApplicationBuild;
  script::SetCommandSettings(settings);
}

// The ECM export reads the configuration in force at each finalisation.
static void InstallECMSettings() {
  dataaccess::ecm::SetECMSettingsSource([] {
    TConfigSnapshot config = Config();
    return dataaccess::ecm::TECMSettings{config->ECMDir, config->ECMProcInDir, config->ECMUsername,
                                         config->ECMPassword};
  });
}

void Initialize(const TIniSettings& ASettings) {
  int step = 0;
  try {
    step = 2;
    InitUserDataCipher();

    step = 4;
    LoadConfig("");
    PublishCommandSettings();
    InstallECMSettings();
    CreateAppFolders();

    step = 5;
    common::SetLogFilePrefix(kApplicationName);
    common::StartLogger(kApplicationName, false);

    step = 6;
    {
      // Without its data folder every log-in would fail as a bad password.
      std::error_code error;
      if (!std::filesystem::is_directory(ASettings.DbDir, error))
        throw common::Exception("The Retail Pro data folder " + ASettings.DbDir +
                                " does not exist (tarvexv8.ini, [TARVEXV8] DIR)");
      if (const std::string problem = common::RootWriteProblem(ASettings.DbDir, "the store"); !problem.empty())
        throw common::Exception(problem);
      // Another copy of the server (one started with another lock folder) may
      // serve these folders: taking up its held files would break the writes
      // it is making. It is refused before it touches anything.
      std::vector<std::unique_ptr<common::TFolderLock>> locks;
      locks.push_back(std::make_unique<common::TFolderLock>(ASettings.DbDir, "the store"));
      // One lock a folder: a second flock of this process on it would refuse this process.
      if (!std::filesystem::equivalent(ASettings.DbDir, common::CacheDir(), error))
        locks.push_back(std::make_unique<common::TFolderLock>(common::CacheDir(), "the held documents"));
      auto pool = std::make_unique<dataaccess::TRdaDBPool>(ASettings.DbDir, ASettings.DbUsr, ASettings.DbPwd);
      // One connection now: a store that cannot be opened stops the start
      // here, with its reason, instead of failing every request later.
      { dataaccess::TRdaDBPoolLease proof(*pool, kPoolWorkstation); }
      // Before any session: a finalisation a kill interrupted is finished or rolled back.
      dataaccess::documents::TakeUpHeldFiles(common::CacheDir(), ASettings.DbDir);
      std::lock_guard lock(gPoolLock);
      gPool = std::move(pool);
      gDataLocks = std::move(locks);
    }
    SessionList().SetConnector(std::make_shared<TPoolSessionConnector>());

    step = 7;
    ResetStatistics();

    step = 10;
    auto factory = std::make_unique<dataaccess::TTarvexDAOFactory>();
    // One step each from step 11 on; a dataset whose class the data access
    // does not offer yet is left out (its requests then find no object).
    for (const dataaccess::TDAORegistration& row : dataaccess::TarvexV8DataAccessRegistrations()) {
      ++step;
      if (row.Class) factory->RegisterDataAccessObject(row.DatasetID, row.Class);
    }
    dataaccess::SetDAOFactory(std::move(factory));
    promotions::InitPromotionsConfiguration(common::PromoDir());
    dataaccess::SetPromotionObjectsPool(promotions::GetPromotionObjectsPool());
    LogDirectories();
  } catch (const std::exception& e) {
    common::ShowMessage(std::string(common::ExceptionClassName(e)) + " in " + kMainFormClassName +
                        ".Initialize(" + std::to_string(step) + "): " + e.what());
    throw;
  }
}

void Finalize() {
  // Sessions hold connections of their own; they close before the pool goes.
  SessionList().Clear();
  SessionList().SetConnector(nullptr);
  std::unique_ptr<dataaccess::TRdaDBPool> pool;
  {
    std::lock_guard lock(gPoolLock);
    pool = std::move(gPool);
  }
  pool.reset();
  std::vector<std::unique_ptr<common::TFolderLock>> locks;
  {
    std::lock_guard lock(gPoolLock);
    locks = std::move(gDataLocks);
  }
  locks.clear();
  dataaccess::SetDAOFactory(nullptr);
  dataaccess::ecm::SetECMSettingsSource(nullptr);
}

dataaccess::TRdaDBPool* RdaDBPool() {
  std::lock_guard lock(gPoolLock);
  return gPool.get();
}

}  // namespace tarvex::server

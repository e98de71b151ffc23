#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <pugixml.hpp>

#include "common/exception.h"
#include "server/endpoints.h"
#include "server/tarvex_config.h"

namespace tarvex::server {

// A Tarvex.cfg that is there but cannot be read whole: empty, cut short, not XML.
TARVEX_EXCEPTION(EConfigFileError, common::Exception);

// Loads the deciphered text of a configuration file AFileName into ADoc as
// LoadConfig does: the text is cut after its first "</CONFIG>". Raises
// EConfigFileError, naming the file, for text that holds no configuration.
void ParseConfigText(const std::string& AFileName, std::string AText, pugi::xml_document& ADoc);
// Reads the text as LoadConfig would and raises whatever LoadConfig would
// raise for it; nothing is put in force. For the configuration tool.
void CheckConfigText(const std::string& AFileName, const std::string& AText);

// Where the configuration's files are.
struct TConfigFolders {
  // Holds Tarvex.cfg (the program folder).
  std::string ProgramDir;
  // Holds the print layouts (*.xsl) offered to devices.
  std::string LayoutsDir;
  // The default Users.dat is Tarvex/ImpExp/Users.dat under this folder.
  std::string CurrentDir;

  // The application folders of the running program.
  static TConfigFolders FromAppFolders();
};

// Progress of a users import or export: title, stage, detail, count and position.
using TProgressCallback = std::function<void(const std::string& ATitle, const std::string& AStage,
                                             const std::string& ADetail, int ACount, int APosition)>;

// The configuration in force and its file, Tarvex.cfg. Loads, saves, imports
// and publications run one at a time; readers take the published snapshot
// (Config()) whenever they like and keep it while they use it.
class TTarvexConfiguration {
 public:
  TTarvexConfiguration(TConfigFolders AFolders, TTarvexMessagingManager& AMessaging, std::string AConfigKey);

  TConfigSnapshot Config() const { return FHolder.Current(); }
  // Puts an edited configuration in force, as a whole.
  void Publish(TTarvexConfig AConfig);

  // Reads Tarvex.cfg from the program folder + ASubDir. A missing file shows a
  // message and changes nothing; a file that fails to read, to decipher or to
  // parse (an empty one too) raises, naming the file, and changes nothing
  // either: the new configuration is put in force only when the whole file
  // was read.
  void LoadConfig(const std::string& ASubDir);
  // Why the configuration in force is not what Tarvex.cfg holds: no load has
  // run yet, or the last one failed (its message). Empty once a load has put
  // the file in force or found no file. Whoever writes the file from what is
  // in force asks first, or a file that failed to read is overwritten.
  std::string NotFromFileReason() const;
  // Writes the configuration in force (or AConfig), with the messaging
  // end-points and the logger's level, to Tarvex.cfg.
  void SaveConfig(const std::string& ASubDir);
  void SaveConfig(const std::string& ASubDir, const TTarvexConfig& AConfig);
  // Writes AConfig with these messaging settings and logger's level, taking
  // nothing from what is in force: an edit reaches the file before a load
  // puts it in force.
  void SaveConfig(const std::string& ASubDir, const TTarvexConfig& AConfig,
                  const TMessagingSettings& AMessaging, int ALoggingLevel);

  // The device configuration document: processors, assignments, default
  // subsidiary and store, print layouts, and AAdditional just before the
  // closing "</CONFIG>". ADevice and AUsername appear only in an error's log.
  void MarshallDeviceConfig(const std::string& ADevice, const std::string& AUsername,
                            const std::string& AAdditional, std::string& AResult) const;

  // Replaces the users in force with those of a Users.dat (empty: the
  // default file). Nothing changes when the file fails to read.
  void ImportUsers(const std::string& AFileName, std::string& AMessage, const TProgressCallback& AProgress);
  // Writes the users in force to a Users.dat (empty: the default file, whose
  // folder is made when missing).
  void ExportUsers(const std::string& AFileName, std::string& AMessage, const TProgressCallback& AProgress);

  std::string ConfigFileName(const std::string& ASubDir) const;
  std::string DefaultUsersFileName() const;
  const TConfigFolders& Folders() const { return FFolders; }
  TTarvexMessagingManager& Messaging() const { return FMessaging; }
  std::string ConfigurationKey() const;
  void SetConfigurationKey(std::string AKey);

 private:
  TConfigFolders FFolders;
  TTarvexMessagingManager& FMessaging;
  TConfigHolder FHolder;
  mutable std::mutex FKeyLock;
  std::string FConfigKey;
  // One load, save, import or publication at a time.
  std::mutex FWriteLock;
  mutable std::mutex FStateLock;
  std::string FNotFromFile;
};

// The process's configuration: the program's folders, the process's
// messaging manager and the configuration key of the key settings, made on
// first use.
TTarvexConfiguration& Configuration();

// The configuration in force; hold it while using it.
TConfigSnapshot Config();
void LoadConfig(const std::string& ASubDir);
void SaveConfig(const std::string& ASubDir);
void MarshallDeviceConfig(const std::string& ADevice, const std::string& AUsername,
                          const std::string& AAdditional, std::string& AResult);
void ImportUsers(const std::string& AFileName, std::string& AMessage, const TProgressCallback& AProgress);
void ExportUsers(const std::string& AFileName, std::string& AMessage, const TProgressCallback& AProgress);
std::string DefaultUsersFileName();

}  // namespace tarvex::server

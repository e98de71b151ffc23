#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/exception.h"
#include "server/ini_settings.h"
#include "server/server_settings.h"

// What the commands of tarvex-config share: the site's folders and settings,
// Tarvex.cfg as a document to change, and the refusal of what they were given.
namespace tarvex::server::configtool {

// What the command was given cannot be taken (a value the server would refuse,
// a name no log-in could use, XML that is no configuration): exit code 2,
// nothing written.
TARVEX_EXCEPTION(EToolRefusal, common::Exception);

// The site a command works on.
struct TToolSite {
  std::string SettingsDir;  // tarvexv8.ini, secrets.ini, Tarvex.cfg, the TLS files
  std::string StateDir;     // Cache/, ImpExp/, Web/, PrintLayouts/
  TServerSettings Settings;
  TIniSettings Store;  // the data folder and its log-in

  std::string IniPath() const;
  std::string ConfigPath() const;
};

// Reads the site's settings as the server reads them (the same refusals), and
// lets the store's writes wait for the server's as long as the server's own do.
TToolSite OpenSite(const std::string& ASettingsDir, const std::string& AStateDir);

// Tarvex.cfg as XML to change: read (or begun, when there is none yet),
// changed, and written only when it reads as the server would read it.
class TConfigDocument {
 public:
  explicit TConfigDocument(const TToolSite& ASite);

  bool Exists() const { return FExists; }
  pugi::xml_node Root() { return FDoc.document_element(); }
  // The element that holds the users: USERS, or the root of a file of the
  // older layout, which holds nothing but users.
  pugi::xml_node Users();
  // DEVICES; a file of the older layout is given the present one first (its
  // users move into USERS), as the server would read devices from no other.
  pugi::xml_node Devices();
  // The USER (or DEVICE) element of that name, letter case ignored; empty when none.
  pugi::xml_node FindUser(const std::string& AName);
  pugi::xml_node FindDevice(const std::string& AId);
  void Save();

 private:
  const TToolSite& FSite;
  pugi::xml_document FDoc;
  bool FExists = false;
};

// The user-data cipher of the site's keys.
std::string EncipherUserData(const TToolSite& ASite, const std::string& AText);
std::string DecipherUserData(const TToolSite& ASite, const std::string& ACipherText);

// The commands of users and devices; AArgs starts after "user" or "device".
struct TToolStreams {
  std::istream& In;
  std::ostream& Out;
  std::ostream& Err;
  int InputFd;  // a terminal asks for passwords without echo
};
void RunUserCommand(const TToolSite& ASite, const std::vector<std::string>& AArgs, TToolStreams& AStreams);
void RunDeviceCommand(const TToolSite& ASite, const std::vector<std::string>& AArgs, TToolStreams& AStreams);

}  // namespace tarvex::server::configtool

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::script {

// What the commands take from the server's configuration. The server fills it
// at start-up and again whenever its configuration is read; the command layer
// reads a copy per command, so a reload never changes a command half-way.
struct TCommandSettings {
  // The SMTP settings of the EMAIL command.
  std::string SMTPHost;
  int32_t SMTPPort = 587;
  std::string SMTPUsername;
  std::string SMTPPassword;
  std::string DefaultFromAddr;
  std::string DefaultFromName;
  bool SMTPUseTLS = true;
  // The only folder EMAIL attaches files from; empty: the application's ImpExp folder.
  std::string ImpExpDir;
  // The only folder GETLAYOUT reads; empty: PrintLayouts under the current directory.
  std::string LayoutsDir;
  // The program's version and build texts, set at start-up; GETDEVICECONFIGURATION reports them.
  std::string ApplicationVersion;
  std::string ApplicationBuild;
};

void SetCommandSettings(const TCommandSettings& ASettings);
TCommandSettings CommandSettings();

// The folders with their defaults applied; each ends in "/".
std::string CommandImpExpDir(const TCommandSettings& ASettings);
std::string CommandLayoutsDir(const TCommandSettings& ASettings);

// A name of a file directly inside a folder: not empty, no folder part, not "." or "..".
bool IsBareFileName(std::string_view AName);

}  // namespace tarvex::script

/*
 * Keeps one process-wide TCommandSettings behind a mutex. SetCommandSettings replaces it whole and
 * CommandSettings returns a copy, so a reader never sees half an update. The folder helpers use
 * the default folder when a setting is empty and pass the result through AddBackslash.
 */
#include "script/command_settings.h"

#include "common/app_folders.h"
#include "common/non_visual_utils.h"

#include <mutex>

namespace tarvex::script {

namespace {

std::mutex gSettingsLock;
TCommandSettings& StoredSettings() {
  // Built on the first call; both callers reach it only while holding gSettingsLock.
  static TCommandSettings settings;
  return settings;
}

}  // namespace

void SetCommandSettings(const TCommandSettings& ASettings) {
  std::lock_guard lock(gSettingsLock);
  StoredSettings() = ASettings;
}

TCommandSettings CommandSettings() {
  std::lock_guard lock(gSettingsLock);
  return StoredSettings();
}

std::string CommandImpExpDir(const TCommandSettings& ASettings) {
  return tarvex::common::AddBackslash(ASettings.ImpExpDir.empty() ? tarvex::common::ImpExpDir()
                                                                  : ASettings.ImpExpDir);
}

std::string CommandLayoutsDir(const TCommandSettings& ASettings) {
  if (!ASettings.LayoutsDir.empty()) return tarvex::common::AddBackslash(ASettings.LayoutsDir);
  return tarvex::common::AddBackslash(
      tarvex::common::BuildPath({tarvex::common::CurrentDir(), "PrintLayouts"}));
}

bool IsBareFileName(std::string_view AName) {
  // The view is given length 3 so that the NUL is one of the rejected characters; built from the
  // literal alone, the view would stop before it.
  return !AName.empty() && AName != "." && AName != ".." &&
         AName.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace tarvex::script

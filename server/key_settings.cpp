/*
 * Holds the server's one TKeySettings in a function-local static behind a mutex; KeySettings
 * returns a copy and SetKeySettings replaces all fields at once.
 */
#include "server/key_settings.h"

#include <mutex>

namespace tarvex::server {

namespace {

struct KeyStore {
  std::mutex Lock;
  TKeySettings Settings;
};

KeyStore& Keys() {
  static KeyStore store;
  return store;
}

}  // namespace

TKeySettings KeySettings() {
  std::lock_guard lock(Keys().Lock);
  return Keys().Settings;
}

void SetKeySettings(const TKeySettings& ASettings) {
  std::lock_guard lock(Keys().Lock);
  Keys().Settings = ASettings;
}

}  // namespace tarvex::server

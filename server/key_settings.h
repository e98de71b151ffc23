#pragma once

#include <string>

namespace tarvex::server {

// The pass phrases of the server. Each is a setting whose default is the
// phrase the server has always used, so files and devices made under the
// defaults keep working; an installation that sets its own must set them
// before the configuration is first read or a login is first made.
struct TKeySettings {
  // Enciphers Tarvex.cfg and Users.dat (only its first 16 characters take part).
  std::string ConfigurationKey = "$q:\\$lake\\$rusk\\8";
  // Enciphers the stored user passwords and MAC addresses.
  std::string UserDataKey = "11grain sheets11";
  // The REST login key, which is also the script server's envelope key.
  std::string LoginKey = "k4tmoravel62pq9d";
};

TKeySettings KeySettings();
void SetKeySettings(const TKeySettings& ASettings);

}  // namespace tarvex::server

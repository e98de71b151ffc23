// Feeds arbitrary bytes to the reading of Tarvex.cfg, as a start-up or the
// configuration tool reads it: the first byte says whether the rest is the
// deciphered text or the file as stored (hexadecimal cipher text). A file
// that holds no configuration is refused with EConfigFileError or another
// error that names the fault; nothing may crash, hang or grow.
#include <cstdint>
#include <exception>
#include <string>

#include "common/crypt.h"
#include "server/config_file.h"
#include "server/key_settings.h"

using namespace tarvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] & 1) {
      static common::TCrypt cipher(server::KeySettings().ConfigurationKey);
      text = cipher.DecStr(text);
    }
    server::CheckConfigText("Tarvex.cfg", text);
  } catch (const std::exception&) {
    // Refused, as LoadConfig refuses it.
  }
  return 0;
}

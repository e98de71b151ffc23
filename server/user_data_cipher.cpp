/*
 * Keeps one user-data cipher, built from the key settings on the first call.
 */
#include "server/user_data_cipher.h"

#include "server/key_settings.h"

namespace tarvex::server {

common::TCrypt& UserDataCipher() {
  static common::TCrypt cipher(KeySettings().UserDataKey);
  return cipher;
}

void InitUserDataCipher() {
  UserDataCipher();
}

}  // namespace tarvex::server

#pragma once

#include "common/crypt.h"

namespace tarvex::server {

// The one cipher of stored user passwords and MAC addresses, made on first use
// with the user-data key of the key settings and kept until the program ends.
// Start-up makes it early (InitUserDataCipher), so a bad key shows there.
common::TCrypt& UserDataCipher();
void InitUserDataCipher();

}  // namespace tarvex::server

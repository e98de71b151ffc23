#pragma once

#include <string>

#include "support/temp_folder.h"

namespace tarvex::server::testing {

// APlainText blank-padded to whole 8-byte blocks and enciphered by the openssl
// command line with two-key triple DES in CBC mode under the first 16 bytes
// of AKeyText and the stored format's IV, as upper-case hexadecimal text: the
// form Tarvex.cfg is stored in, made without the server's own cipher.
std::string OpensslEncryptToHex(const std::string& APlainText, const std::string& AKeyText,
                                const TempFolder& AWork);

}  // namespace tarvex::server::testing

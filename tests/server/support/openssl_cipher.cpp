/*
 * Produces, with the openssl command line and files in the test's work folder, the hexadecimal
 * cipher text for a text and key. A test can then compare the server's own output against a
 * separate implementation.
 */
#include "support/openssl_cipher.h"

#include <cstdlib>
#include <stdexcept>

namespace tarvex::server::testing {

namespace {

std::string Hex(const std::string& ABytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : ABytes) {
    // Two upper-case digits per byte, high nibble first: byte 0xAB gives "AB".
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

}  // namespace

std::string OpensslEncryptToHex(const std::string& APlainText, const std::string& AKeyText,
                                const TempFolder& AWork) {
  std::string padded = APlainText;
  // Rounds up to whole 8-byte blocks with blanks: 13 bytes become 16, and an empty text stays
  // empty.
  padded.resize((padded.size() + 7) / 8 * 8, ' ');
  std::string key = AKeyText.substr(0, 16);
  // A shorter key is filled with zero bytes and a longer one is cut at 16.
  key.resize(16, '\0');
  const std::string plainFile = AWork.File("openssl-plain.bin");
  const std::string cipherFile = AWork.File("openssl-cipher.bin");
  WriteFileBytes(plainFile, padded);
  // Every part of the command is ours: hex digits and the test's own folder.
  const std::string command = "openssl enc -des-ede-cbc -nopad -K " + Hex(key) +
                              " -iv 5C1B38D0F2A96E47 -in '" + plainFile + "' -out '" + cipherFile + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
  return Hex(ReadFileBytes(cipherFile));
}

}  // namespace tarvex::server::testing

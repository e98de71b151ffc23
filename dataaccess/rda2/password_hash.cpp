/*
 * Turns database users' passwords into PBKDF2-HMAC-SHA256 hashes in the "scheme$iterations$salt
 * hex$hash hex" form, and checks passwords against that form. Verification parses the stored text,
 * derives again with its salt and iteration count, and compares in constant time.
 */
#include "dataaccess/rda2/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

#include "common/text.h"

namespace tarvex::rda2 {
namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr size_t kHashBytes = 32;

std::string ToHex(const unsigned char* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Accepts lowercase hex only: odd lengths and uppercase digits return false.
bool FromHex(const std::string& hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (int k = 0; k < 2; ++k) {
      char c = hex[i + k];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      value = value * 16 + d;
    }
    out += static_cast<char>(value);
  }
  return true;
}

std::vector<unsigned char> Derive(const std::string& password, const std::string& salt, int iterations) {
  std::vector<unsigned char> hash(kHashBytes);
  // OpenSSL failure throws rather than returning an empty hash.
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(hash.size()), hash.data()) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return hash;
}

}  // namespace

std::string HashRdaPassword(const std::string& password, const std::string& salt, int iterations) {
  if (salt.size() < 8) throw std::invalid_argument("A password salt needs at least 8 bytes");
  if (iterations < 1) throw std::invalid_argument("A password hash needs at least one iteration");
  // With 100000 iterations and an 8-byte salt, this gives "pbkdf2-sha256$100000$" plus 16 salt hex
  // digits, "$", and 64 hash hex digits.
  auto hash = Derive(password, salt, iterations);
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
         ToHex(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()) + "$" +
         ToHex(hash.data(), hash.size());
}

bool VerifyRdaPassword(const std::string& password, const std::string& stored) {
  auto parts = common::SplitText(stored, '$');
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  int32_t iterations = 0;
  // A malformed form returns false, but Derive may still throw.
  if (!common::TryParseInt32(parts[1], iterations) || iterations < 1) return false;
  std::string salt, expected;
  // Checking the hash length keeps the 32-byte comparison within bounds.
  if (!FromHex(parts[2], salt) || !FromHex(parts[3], expected) || expected.size() != kHashBytes) return false;
  auto hash = Derive(password, salt, iterations);
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return CRYPTO_memcmp(hash.data(), expected.data(), kHashBytes) == 0;
}

}  // namespace tarvex::rda2

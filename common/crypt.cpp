/*
 * Encrypts and decrypts strings with two-key triple DES in CBC mode through OpenSSL, and writes
 * cipher text as hexadecimal. TDESCrypt holds the key text and a TDESCipherEngine built from it,
 * both under one mutex. Each EncStr or DecStr call therefore runs alone. EncStr blank-pads the
 * text to whole blocks, runs the engine and hex-encodes the result. DecStr reverses these steps
 * and strips trailing blanks. Padding is done here, because the engine's contexts have OpenSSL
 * padding switched off.
 */
#include "common/crypt.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/exception.h"
#include "common/logging.h"

namespace tarvex::common {

namespace {

constexpr std::size_t kBlockSize = 8;
constexpr std::size_t kKeySize = 16;
constexpr char kPadByte = ' ';

// The IV is part of the stored format: every message under every key uses it.
constexpr std::array<unsigned char, kBlockSize> kIV = {0x5C, 0x1B, 0x38, 0xD0, 0xF2, 0xA9, 0x6E, 0x47};

// A 16-byte key means two-key triple DES (K1, K2, K1). This is the one place that choice is made.
const EVP_CIPHER* TripleDESCipher() {
  return EVP_des_ede_cbc();
}

std::string OpenSSLErrorText(const char* what) {
  std::string text = what;
  // Only the earliest queued OpenSSL error is named. The whole queue is then cleared, so later
  // failures do not report stale entries.
  if (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// -1 marks a non-hexadecimal character, which DecStr refuses.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string BytesToHex(const void* buffer, std::size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  // Byte 0xA5 gives "A5". An empty buffer gives "".
  std::string out(n * 2, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// The keyed cipher: one context for each direction, set up once per key; each message restarts
// from the fixed IV.
class TDESCipherEngine {
 public:
  // The key text is cut or zero-filled to 16 bytes: "abc" gives 61 62 63 followed by 13 zero
  // bytes. The local copy is wiped once both contexts hold it.
  explicit TDESCipherEngine(std::string_view keyText) {
    std::array<unsigned char, kKeySize> key{};
    for (std::size_t i = 0; i < key.size() && i < keyText.size(); ++i)
      key[i] = static_cast<unsigned char>(keyText[i]);
    FEncrypt = MakeContext(key, 1);
    FDecrypt = MakeContext(key, 0);
    OPENSSL_cleanse(key.data(), key.size());
  }

  std::string Run(bool encrypt, const std::vector<unsigned char>& input) {
    // OpenSSL takes lengths as int. One block is kept spare, so the output size below still fits
    // in an int.
    if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - kBlockSize)
      throw Exception("Text too long for the cipher");
    EVP_CIPHER_CTX* ctx = encrypt ? FEncrypt.get() : FDecrypt.get();
    // Passing only the IV keeps the cipher and key but restarts the chaining. Without this, a
    // message would continue from the previous one's last block.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kIV.data(), encrypt ? 1 : 0) != 1)
      throw Exception(OpenSSLErrorText("Cipher reset failed"));
    // The buffer has one block to spare beyond the input. It is then cut to the bytes OpenSSL
    // reports.
    std::string out(input.size() + kBlockSize, '\0');
    int written = 0;
    int finalWritten = 0;
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx, outBytes, &written, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, outBytes + written, &finalWritten) != 1)
      throw Exception(OpenSSLErrorText(encrypt ? "Encryption failed" : "Decryption failed"));
    out.resize(static_cast<std::size_t>(written + finalWritten));
    return out;
  }

 private:
  static CipherCtx MakeContext(const std::array<unsigned char, kKeySize>& key, int encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // Padding is off, so input that is not a whole number of blocks makes EVP_CipherFinal_ex fail.
    // EncStr and DecStr guarantee whole blocks.
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), TripleDESCipher(), nullptr, key.data(), kIV.data(), encrypt) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
      throw Exception(OpenSSLErrorText("Triple DES is not available"));
    return ctx;
  }

  CipherCtx FEncrypt;
  CipherCtx FDecrypt;
};

TDESCrypt::TDESCrypt(std::string_view password) {
  SetKey(password);
}

TDESCrypt::~TDESCrypt() {
  OPENSSL_cleanse(FKey.data(), FKey.size());
}

std::string TDESCrypt::Key() const {
  std::lock_guard lock(FCS);
  return FKey;
}

void TDESCrypt::SetKey(std::string_view value) {
  // The empty-key check runs before the lock is taken and before anything is changed.
  if (value.empty()) throw Exception("No value passed into SetKey");
  std::lock_guard lock(FCS);
  try {
    // Built before the old one goes, so a failure leaves the cipher as it was.
    auto engine = std::make_unique<TDESCipherEngine>(value);
    // The old key bytes are wiped before the new text is written over them.
    OPENSSL_cleanse(FKey.data(), FKey.size());
    FKey.assign(value);
    FCrypt = std::move(engine);
  } catch (const std::exception& e) {
    // The failure is logged under the class and method name and then rethrown unchanged. EncStr
    // and DecStr do the same.
    LogError(std::string(ExceptionClassName(e)) + " in " + ClassName() + ".SetKey: " + e.what(),
             std::string(ClassName()) + ".SetKey");
    throw;
  }
}

std::string TDESCrypt::EncStr(std::string_view s) {
  std::lock_guard lock(FCS);
  try {
    if (!FCrypt) throw Exception("No key set");
    std::vector<unsigned char> plain(s.begin(), s.end());
    // The length is rounded up to a multiple of 8 with blanks: 5 bytes become 8, 8 stay 8, and 0
    // stays 0.
    plain.resize((plain.size() + kBlockSize - 1) / kBlockSize * kBlockSize, kPadByte);
    std::string cipher = FCrypt->Run(true, plain);
    std::string hex = BytesToHex(cipher.data(), cipher.size());
    OPENSSL_cleanse(plain.data(), plain.size());
    return hex;
  } catch (const std::exception& e) {
    LogError(std::string(ExceptionClassName(e)) + " in " + ClassName() + ".EncStr: " + e.what(),
             std::string(ClassName()) + ".EncStr");
    throw;
  }
}

std::string TDESCrypt::DecStr(std::string_view s) {
  std::lock_guard lock(FCS);
  try {
    if (!FCrypt) throw Exception("No key set");
    // Each cipher byte takes two digits, so an odd length is refused before anything is decoded.
    if (s.size() % 2 != 0) throw Exception("Cipher text is not hexadecimal");
    std::vector<unsigned char> cipher(s.size() / 2);
    for (std::size_t i = 0; i < cipher.size(); ++i) {
      int high = HexValue(s[2 * i]);
      int low = HexValue(s[2 * i + 1]);
      if (high < 0 || low < 0) throw Exception("Cipher text is not hexadecimal");
      cipher[i] = static_cast<unsigned char>(high << 4 | low);
    }
    // This check is on decoded bytes: 12 hexadecimal digits give 6 bytes, which is not a whole
    // block, and are refused.
    if (cipher.size() % kBlockSize != 0) throw Exception("Cipher text is not a whole number of blocks");
    std::string plain = FCrypt->Run(false, cipher);
    // A plain text of nothing but blanks gives npos, and npos + 1 wraps to 0, so the result is
    // empty.
    plain.erase(plain.find_last_not_of(kPadByte) + 1);
    return plain;
  } catch (const std::exception& e) {
    LogError(std::string(ExceptionClassName(e)) + " in " + ClassName() + ".DecStr: " + e.what(),
             std::string(ClassName()) + ".DecStr");
    throw;
  }
}

}  // namespace tarvex::common

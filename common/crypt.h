#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tarvex::common {

// N bytes as 2N upper-case hexadecimal digits, high digit first.
std::string BytesToHex(const void* buffer, std::size_t n);

class TDESCipherEngine;

// String cipher: two-key triple DES in CBC mode with a fixed IV, texts blank-padded to whole
// 8-byte blocks, cipher text written as upper-case hexadecimal digits. Files and devices already
// hold text in this form, so every parameter is fixed. One object serves one call at a time and
// may be shared between threads.
class TDESCrypt {
 public:
  explicit TDESCrypt(std::string_view password);
  virtual ~TDESCrypt();
  TDESCrypt(const TDESCrypt&) = delete;
  TDESCrypt& operator=(const TDESCrypt&) = delete;

  virtual const char* ClassName() const noexcept { return "TDESCrypt"; }

  // Only the first 16 bytes of the key text take part; a shorter text is completed with zero bytes.
  // An empty value raises "No value passed into SetKey".
  void SetKey(std::string_view value);
  std::string Key() const;

  std::string EncStr(std::string_view s);
  // The blank padding cannot be told from trailing blanks of the text itself, so all trailing
  // blanks are removed.
  std::string DecStr(std::string_view s);

 private:
  mutable std::mutex FCS;
  std::string FKey;
  std::unique_ptr<TDESCipherEngine> FCrypt;
};

// The class the server creates its ciphers as.
class TCrypt : public TDESCrypt {
 public:
  using TDESCrypt::TDESCrypt;
  const char* ClassName() const noexcept override { return "TCrypt"; }
};

}  // namespace tarvex::common

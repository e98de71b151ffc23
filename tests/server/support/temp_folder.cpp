/*
 * Creates a uniquely named folder under the system temporary folder and removes it with all its
 * contents when the object is destroyed. Also reads and writes whole files as raw bytes, throwing
 * std::runtime_error when a file cannot be opened or written.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarvex::server::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-server-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be the string's own writable
  // data, and FPath takes the name it made.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(FPath, ec);
}

std::string ReadFileBytes(const std::string& APath) {
  std::ifstream file(APath, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + APath);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void WriteFileBytes(const std::string& APath, std::string_view AContent) {
  std::ofstream file(APath, std::ios::binary | std::ios::trunc);
  file.write(AContent.data(), static_cast<std::streamsize>(AContent.size()));
  // A single stream check after the write catches a failed open as well as a failed write.
  if (!file) throw std::runtime_error("cannot write " + APath);
}

}  // namespace tarvex::server::testing

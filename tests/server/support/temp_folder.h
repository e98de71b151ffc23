#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvex::server::testing {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, ending in "/".
  std::string Path() const { return FPath.string() + "/"; }
  std::string File(std::string_view AName) const { return (FPath / AName).string(); }

 private:
  std::filesystem::path FPath;
};

std::string ReadFileBytes(const std::string& APath);
void WriteFileBytes(const std::string& APath, std::string_view AContent);

}  // namespace tarvex::server::testing

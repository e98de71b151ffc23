#include "server/encrypted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "common/crypt.h"
#include "common/exception.h"
#include "common/text.h"

namespace tarvex::server {

namespace {

std::string ErrnoText(int AError) {
  return std::error_code(AError, std::generic_category()).message();
}

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

class TempFile {
 public:
  explicit TempFile(const std::string& ATarget) {
    std::filesystem::path target(ATarget);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    FName = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    FHandle = mkstemp(FName.data());
    if (FHandle < 0)
      throw common::Exception("Could not create a file beside " + ATarget + ": " + ErrnoText(errno));
  }
  ~TempFile() {
    if (FHandle >= 0) close(FHandle);
    if (!FRenamed) unlink(FName.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(std::string_view AContent, const std::string& ATarget) {
    while (!AContent.empty()) {
      ssize_t written = write(FHandle, AContent.data(), AContent.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) Fail("Could not write ", ATarget);
      AContent.remove_prefix(static_cast<size_t>(written));
    }
  }

  void Commit(const std::string& ATarget) {
    // The file holds secrets: never readable by others, never writable by the
    // group, and of the folder's group, so that root writes it for the
    // service's group to read (root:tarvexv8 0640) and the service cannot
    // change it. A file that is there keeps its owner and the rest of its mode.
    struct stat old {};
    const bool replacing = stat(ATarget.c_str(), &old) == 0;
    std::filesystem::path folder = std::filesystem::path(ATarget).parent_path();
    struct stat folderInfo {};
    const gid_t group = stat(folder.empty() ? "." : folder.c_str(), &folderInfo) == 0 ? folderInfo.st_gid
                                                                                      : static_cast<gid_t>(-1);
    // Only root may give the file away; anyone else keeps it, in a group they are in.
    (void)!fchown(FHandle, replacing ? old.st_uid : static_cast<uid_t>(-1), group);
    const mode_t mode = replacing ? (old.st_mode & 07750) : (0640 & ~CurrentUmask());
    if (fchmod(FHandle, mode) != 0) Fail("Could not set the permissions of ", ATarget);
    if (fsync(FHandle) != 0) Fail("Could not flush ", ATarget);
    int handle = FHandle;
    FHandle = -1;
    if (close(handle) != 0) Fail("Could not write ", ATarget);
    if (rename(FName.c_str(), ATarget.c_str()) != 0) Fail("Could not replace ", ATarget);
    FRenamed = true;
    // The rename itself reaches the disk with the folder.
    int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  }

 private:
  [[noreturn]] static void Fail(const char* AWhat, const std::string& ATarget) {
    throw common::Exception(AWhat + ATarget + ": " + ErrnoText(errno));
  }

  std::string FName;
  int FHandle = -1;
  bool FRenamed = false;
};

struct StringWriter : pugi::xml_writer {
  std::string Text;
  void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

}  // namespace

std::string ReadEncryptedFile(const std::string& AFileName, const std::string& AKey) {
  std::ifstream file(AFileName, std::ios::binary);
  if (!file) throw common::Exception("Could not read " + AFileName + ": " + ErrnoText(errno));
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) throw common::Exception("Could not read " + AFileName);
  const std::string cipherText = common::Trim(content.str());
  if (cipherText.empty()) return std::string();
  common::TCrypt cipher(AKey);
  try {
    return common::Trim(cipher.DecStr(cipherText));
  } catch (const common::Exception& e) {
    // The cipher does not know which file it was given.
    throw common::Exception(AFileName + ": " + e.what());
  }
}

void ReplaceFileContent(const std::string& AFileName, std::string_view AContent) {
  TempFile file(AFileName);
  file.Write(AContent, AFileName);
  file.Commit(AFileName);
}

void WriteEncryptedFile(const std::string& AFileName, std::string_view APlainText, const std::string& AKey) {
  common::TCrypt cipher(AKey);
  const std::string cipherText = APlainText.empty() ? std::string() : cipher.EncStr(APlainText);
  ReplaceFileContent(AFileName, cipherText);
}

std::string DocumentText(const pugi::xml_document& ADoc) {
  StringWriter writer;
  // The texts are single-byte bytes already, so nothing is converted.
  ADoc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return common::Trim(writer.Text);
}

bool LoadDocumentText(std::string_view AText, pugi::xml_document& ADoc, std::string& AError) {
  pugi::xml_parse_result result =
      ADoc.load_buffer(AText.data(), AText.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    AError = std::string(result.description()) + " at offset " + std::to_string(result.offset);
    ADoc.reset();
    return false;
  }
  if (ADoc.first_child().type() != pugi::node_element) {
    AError = "no element at the top of the document";
    ADoc.reset();
    return false;
  }
  return true;
}

}  // namespace tarvex::server

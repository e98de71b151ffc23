/*
 * Writes a file under a temporary name and then gives it its real name, either replacing what
 * stands there or taking the name only if it is free. TPendingFile owns the descriptor and the
 * temporary name. The calls go in this order: construction, Write, then ReplaceAs or ClaimName.
 * The destructor closes whatever is still open and removes the temporary name unless a rename took
 * it away. Failures raise EV8DAOException, or EV8DAONoRoom when the disk or the quota is full.
 */
#include "dataaccess/documents/pending_file.h"

#include "common/app_folders.h"
#include "dataaccess/tarvex_v8_data_access_object.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvex::dataaccess::documents {

namespace {

std::string ErrnoText(int AError) {
  return std::strerror(AError);
}

// A disk without room is told apart: the write may be made again once there is room.
[[noreturn]] void FailWrite(const std::string& AWhat) {
  // errno is saved first, because building the message calls functions that may change it.
  const int error = errno;
  const std::string message = AWhat + ": " + ErrnoText(error);
  if (error == ENOSPC || error == EDQUOT) throw EV8DAONoRoom(message);
  throw EV8DAOException(message);
}

}  // namespace

TPendingFile::TPendingFile(std::string ATemplate, int ASuffixLength, mode_t AMode)
    : FPath(std::move(ATemplate)) {
  // mkstemps fills in the six X that come before the last ASuffixLength characters, inside FPath
  // itself, so FPath becomes the real temporary name.
  FFd = ::mkstemps(FPath.data(), ASuffixLength);
  if (FFd < 0) FailWrite("Cannot create " + FPath);
  ::fchmod(FFd, AMode);
}

TPendingFile::~TPendingFile() {
  if (FFd >= 0) ::close(FFd);
  // Once renamed, the temporary name may already be another file's.
  if (!FRenamed) ::unlink(FPath.c_str());
}

void TPendingFile::Write(std::string_view ABytes) {
  while (!ABytes.empty()) {
    const ssize_t n = ::write(FFd, ABytes.data(), ABytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWrite("Cannot write " + FPath);
    }
    ABytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(FFd) != 0) FailWrite("Cannot write " + FPath);
  const int fd = FFd;
  // The descriptor is marked closed before close is called, so a failing close is not followed by
  // a second close in the destructor.
  FFd = -1;
  if (::close(fd) != 0) FailWrite("Cannot write " + FPath);
}

void TPendingFile::ReplaceAs(const std::string& APath) {
  if (::rename(FPath.c_str(), APath.c_str()) != 0)
    throw EV8DAOException("Cannot replace " + APath + ": " + ErrnoText(errno));
  FRenamed = true;
}

bool TPendingFile::ClaimName(const std::string& AName) {
  // On success the file has both names, and the destructor later removes the temporary one,
  // leaving only AName. EEXIST means another file already holds the name.
  if (::link(FPath.c_str(), AName.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  // File systems without hard links can still rename without replacing.
  if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
    if (::renameat2(AT_FDCWD, FPath.c_str(), AT_FDCWD, AName.c_str(), RENAME_NOREPLACE) == 0) {
      FRenamed = true;
      return true;
    }
    if (errno == EEXIST) return false;
  }
  FailWrite("Cannot write " + AName);
}

void SyncFolderEntries(const std::string& AFolder) {
  // An empty folder, which is what parent_path gives for a bare file name, means the current
  // directory.
  const int fd = ::open(AFolder.empty() ? "." : AFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EV8DAOException("Cannot write " + AFolder + ": " + ErrnoText(errno));
  const int synced = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (synced != 0) throw EV8DAOException("Cannot write " + AFolder + ": " + ErrnoText(error));
}

void ReplaceFileDurably(const std::string& APath, std::string_view ABytes) {
  std::error_code ec;
  if (!common::CreateFoldersDurably(std::filesystem::path(APath).parent_path(), ec))
    throw EV8DAOException("Cannot write " + APath + ": " + ec.message());
  TPendingFile file(APath + ".tmpXXXXXX", 0);
  file.Write(ABytes);
  file.ReplaceAs(APath);
  SyncFolderEntries(std::filesystem::path(APath).parent_path().string());
}

}  // namespace tarvex::dataaccess::documents

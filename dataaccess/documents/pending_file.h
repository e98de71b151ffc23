#pragma once

#include <string>
#include <string_view>

#include <sys/types.h>

// A file written whole under a temporary name beside its place, and given
// its name only once its bytes are on the disk: a reader finds the file
// complete or not at all. Removed unless it got its name.
namespace tarvex::dataaccess::documents {

class TPendingFile {
 public:
  // ATemplate names the temporary file: six X that the system fills in,
  // followed by ASuffixLength characters kept as they are. Raises
  // EV8DAOException when it cannot be made.
  TPendingFile(std::string ATemplate, int ASuffixLength, mode_t AMode = 0600);
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;
  ~TPendingFile();

  // Writes the bytes, makes them durable and closes the file.
  void Write(std::string_view ABytes);
  // Puts the file in APath's place in one step, replacing what stands there.
  void ReplaceAs(const std::string& APath);
  // Gives the file the name unless a file has it already; false then.
  bool ClaimName(const std::string& AName);
  // The temporary name.
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
  int FFd = -1;
  bool FRenamed = false;
};

// Makes the folder's entries as they stand durable: a name given or taken
// away there survives a power cut. Raises EV8DAOException when it cannot.
void SyncFolderEntries(const std::string& AFolder);

// APath replaced by ABytes in one step, durably: its folder made if missing,
// the file written beside it and synced, renamed over it, and its folder
// synced, so that after a power cut it is the old file or the new one whole.
void ReplaceFileDurably(const std::string& APath, std::string_view ABytes);

}  // namespace tarvex::dataaccess::documents

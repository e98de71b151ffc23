#pragma once

// A recording of file operations read back (the format: op_log_format.h).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::powercut {

// A file or folder as the recorded program's file system named it.
struct TFileId {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  auto operator<=>(const TFileId&) const = default;
};

enum class TVerb {
  Open,
  Write,
  Trunc,
  Fsync,
  SyncAll,
  Rename,
  Link,
  Unlink,
  Mkdir,
  Rmdir,
  Chmod,
  Unseen,
  Exchange,
  Mark
};

struct TOp {
  uint64_t Seq = 0;
  int Pid = 0;
  TVerb Verb = TVerb::Mark;
  TFileId Id;
  bool Folder = false;      // open: of a folder
  bool Created = false;     // open: made by it
  bool Truncated = false;   // open: O_TRUNC on a file that was there
  bool Sync = false;        // open, write: each write is synced (O_SYNC, O_DSYNC)
  unsigned Mode = 0;        // open, mkdir, chmod
  std::string Path, Path2;  // open and the folder operations; rename and link: from, to
  uint64_t Offset = 0;      // write: where; trunc: the new size
  uint64_t Length = 0;      // write
  uint64_t DataOffset = 0;  // write: where its bytes are in <log>.data
  std::string Text;         // mark: the test's text; unseen: why
};

class TOpLog {
 public:
  // Reads <ALog> and <ALog>.data; raises std::runtime_error naming the line
  // that cannot be read.
  static TOpLog Read(const std::string& ALog);
  // The lines and the bytes as they are (tests write small recordings by hand).
  static TOpLog Parse(std::string_view ALines, std::string AData = {});

  // In the order of their sequence numbers.
  const std::vector<TOp>& Ops() const { return FOps; }
  // A write's bytes.
  std::string_view Bytes(const TOp& AWrite) const;

 private:
  std::vector<TOp> FOps;
  std::string FData;
};

// A path as the recorder writes it (%XX for spaces, '%' and bytes outside ASCII).
std::string EscapedPath(std::string_view APath);

}  // namespace tarvex::powercut

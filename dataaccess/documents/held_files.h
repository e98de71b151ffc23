#pragma once

#include "dataaccess/tarvex_v8_data_access_object.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The cache files of held documents, as the sessions of this process share
// them. Each version of a file that the process writes or sees gets a number
// of its own, so that a session can tell whether the file is still the one it
// read: another session's write changes the number even when the file's size
// and times come out the same, and a change from outside is told by the
// file's identity (device, inode, size, change and modification times).
// Writes and claims compare the version first, under one lock: of two
// sessions working on the same version only the first one changes it.
namespace tarvex::dataaccess::documents {

// A write or finalisation of a held document that another session has
// overtaken: the document was changed or finalised meanwhile.
TARVEX_EXCEPTION(EHeldDocumentConflict, EV8DAOException);

struct THeldFileVersion {
  bool Exists = false;
  uint64_t Number = 0;
  bool operator==(const THeldFileVersion&) const = default;
};

// The file's bytes and their version; nullopt (and AVersion "absent") when
// there is no file. Raises when the file cannot be read.
std::optional<std::string> ReadHeldFile(const std::string& APath, THeldFileVersion& AVersion);

// The version the file has now.
THeldFileVersion CurrentHeldFile(const std::string& APath);

// Writes ABytes as the file's next version when the file is still at
// AExpected (absent for a new document): durably, and in one step, so that a
// reader sees the old file or the new one. False, and nothing written, when
// it is not. Raises when the file cannot be written, and EV8DAOLimit when a
// new document of AOwner would pass the held documents' limits (held_limits.h).
bool WriteHeldFile(const std::string& APath, std::string_view ABytes, const THeldFileVersion& AExpected,
                   THeldFileVersion& AWritten, const std::string& AOwner = "");

// One file of a batch of held-file writes: its bytes, the version it must
// still have, and the version written; the user who makes it when it is a new
// held document ("" for a file that is none).
struct THeldFileWrite {
  std::string Path;
  std::string Bytes;
  THeldFileVersion Expected;
  THeldFileVersion Written;
  std::string Owner = {};
};

// Writes every file of AWrites or none. Each is written first, durably, to a
// pending name beside its place; when every file is still at its expected
// version, a commit note naming them is made durable, then each takes its
// name and the note goes, so that a start after a kill finds the batch whole
// or not at all (TakeUpHeldFiles). The index of the first file that is no
// longer at its version, or that the batch names twice (and nothing is
// written); nullopt when every file was written. Raises when a file cannot be
// written (nothing is written then).
std::optional<size_t> WriteHeldFiles(std::vector<THeldFileWrite>& AWrites);

// Deletes the held file when it is still at AExpected: its document is void.
// Gone when there is no file, Changed when another version stands there (and
// nothing is deleted). Raises when the file cannot be deleted.
enum class THeldFileRemoval { Removed, Gone, Changed };
THeldFileRemoval RemoveHeldFile(const std::string& APath, const THeldFileVersion& AExpected);
// Deletes the held file when no one changed it since ABefore; whether it did.
bool RemoveHeldFileUnchangedSince(const std::string& APath, std::chrono::system_clock::time_point ABefore);

// What became of a held file that is not there: claimed by a finalisation of
// this process that still runs, or by one that ended not long ago (of the last
// few thousand). A session that looks for the held document then learns why
// rather than that it never was.
enum class THeldFileFate { Unknown, Finalising, Finalised };
THeldFileFate HeldFileFate(const std::string& APath);
// Whether the held file is one of those finalised not long ago, and by a
// finalisation on AConnection (the session's connection that called Done).
bool FinalisedOn(const std::string& APath, const void* AConnection);

// A held file claimed for its document's finalisation: moved aside, so that it
// is held no more while the document goes to Retail Pro. The file is given
// back under its name unless Done() is called.
class THeldFileClaim {
 public:
  enum class TOutcome { Claimed, Gone, Changed };

  THeldFileClaim() = default;
  ~THeldFileClaim();
  THeldFileClaim(const THeldFileClaim&) = delete;
  THeldFileClaim& operator=(const THeldFileClaim&) = delete;

  // Claims the file when it is still at AExpected; Gone when there is no file
  // (another session finalised it), Changed when another version stands there.
  TOutcome Claim(const std::string& APath, const THeldFileVersion& AExpected);
  // The document was finalised on AConnection: the claimed file is deleted
  // (see HeldFileFate and FinalisedOn).
  void Done(const void* AConnection = nullptr);
  // Gives the file back now; its version from then on.
  THeldFileVersion GiveBack();

 private:
  std::string FPath;
  std::string FClaimed;
};

// What a start found of the held files a process that was killed left behind.
struct THeldFilesTakenUp {
  int Finished = 0;     // of a finalisation whose document the store holds (claimed, or its claim lost): deleted
  int RolledBack = 0;   // claimed for one the store does not hold: held again under its name
  int Removed = 0;      // written part-way, never in place: deleted
  int Committed = 0;    // written by a batch whose commit note was made: put in place
  int Uncommitted = 0;  // pending in a batch that never committed: deleted with its note
  int Kept = 0;         // could not be taken up (logged): left as they are
};

// Takes up the held files of ACacheFolder that a killed process left:
// AStored names the held files whose documents the store holds (noted with
// them). Each file taken up is logged. Runs before any session does.
THeldFilesTakenUp TakeUpHeldFiles(const std::string& ACacheFolder, const std::set<std::string>& AStored,
                                  std::set<std::string>& AStillClaimed);

// The same for the cache folder and the store of the data folder: the
// store's notes of the files taken up are forgotten afterwards.
THeldFilesTakenUp TakeUpHeldFiles(const std::string& ACacheFolder, const std::string& ADataFolder);

}  // namespace tarvex::dataaccess::documents

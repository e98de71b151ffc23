#pragma once

// The replayer: from a recording of a program's file operations and a copy of
// its folders taken before the recording began, the state of those folders that
// a power cut at a chosen moment leaves on the disk.
//
// The model, for a disk that keeps what was synced and nothing it was not told
// to keep:
// - A file's writes and size changes survive when a sync of the file (fsync,
//   fdatasync, a write through O_SYNC or O_DSYNC, syncfs) came after them and
//   before the cut.
// - A folder's changes (a file or folder made, renamed, linked, unlinked,
//   removed) survive when a sync of the folder came after them and before the
//   cut. A rename within a folder is one change: both names change or neither.
//   A rename from one folder to another is two changes, one in each folder.
// - Of the changes no sync covers, none survives (TUnsynced::Lost), all do
//   (Kept: what a kill of the program leaves), or, for each file and each
//   folder on its own, the first few of them in the order they were made
//   (SomeKept, drawn from the seed): a disk writes back what it holds in no
//   order the program can rely on, but a file's own changes in the order given.
// - Permissions (chmod) are taken as they were set, at once.
// What it does not model: a disk that reorders or loses writes it said were
// synced, sectors torn part-way (a write survives whole or not at all), and
// the contents of a file written through a shared mapping (SQLite's -shm,
// which a power cut loses anyway and SQLite rebuilds from its log): such a
// file holds only its recorded writes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "op_log.h"

namespace tarvex::powercut {

// A folder that was recorded: where the program had it (absolute, its links
// resolved), and the copy of it taken before the recording began.
struct TRecordedFolder {
  std::string Live;
  std::string Start;
};

// What becomes at the cut of the changes no sync had covered.
enum class TUnsynced { Lost, Kept, SomeKept };

// A power cut: the operations numbered below Moment happened, no later one did.
struct TCut {
  uint64_t Moment = 0;
  TUnsynced Unsynced = TUnsynced::Lost;
  uint32_t Seed = 0;
  std::string Text() const;
};

class TReplay {
 public:
  // Follows the recording from the start copies. ASkipped: folders under the
  // recorded ones that were not recorded (left as they are by Build). What the
  // model cannot follow is listed in Problems.
  TReplay(const TOpLog& ALog, std::vector<TRecordedFolder> AFolders, std::vector<std::string> ASkipped = {});
  ~TReplay();
  TReplay(const TReplay&) = delete;
  TReplay& operator=(const TReplay&) = delete;

  // Writes the folders as the cut leaves them into ATargets, one for each
  // recorded folder (the Live folders when empty); each is emptied first, but
  // for the skipped folders in it.
  void Build(const TCut& ACut, const std::vector<std::string>& ATargets = {}) const;

  // What it could not model: a file written where the recorder could not see
  // it, a file it never saw made, an exchange of names. Empty when the
  // recording is modelled whole.
  const std::vector<std::string>& Problems() const;
  // The sequence numbers of the syncs: fsync, fdatasync, syncfs, a synced write.
  const std::vector<uint64_t>& SyncSeqs() const;
  // The moment after the last operation.
  uint64_t End() const;
  // The paths (live) at the end of files written through a shared mapping.
  std::vector<std::string> MappedPaths() const;
  // What the cut drops: each file and folder that loses changes, with them.
  std::string Losses(const TCut& ACut) const;
  // The operation with that sequence number, as a line for a report.
  std::string OpText(uint64_t ASeq) const;

 private:
  struct TModel;
  std::unique_ptr<TModel> FModel;
};

// How the folder AActual differs from AExpected: a line for each name that
// one has and the other not, each file whose bytes differ, each name that is a
// file in one and a folder in the other. Paths under AIgnored (relative to the
// folders) are passed over.
std::vector<std::string> FolderDifferences(const std::string& AExpected, const std::string& AActual,
                                           const std::vector<std::string>& AIgnored = {});

}  // namespace tarvex::powercut

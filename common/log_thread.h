#pragma once

#include "common/log_output.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvex::common {

// One queued entry: the log line without its time stamp.
struct TLogQueueEntry {
  explicit TLogQueueEntry(std::string msg) : Msg(std::move(msg)) {}
  std::string Msg;
  std::unique_ptr<TLogQueueEntry> Next;
};

// Deletes the oldest of the files folder/moduleName_*.log (name matched without
// regard to case) when more than filesToKeep + 2 exist, so that filesToKeep - 1
// remain. Oldest means the earliest last-write day, then the lower name. Files
// that cannot be deleted stay. Returns how many were deleted.
int CleanupOldLogFiles(const std::string& folder, const std::string& moduleName, int filesToKeep);

// The writer: callers queue entries, the writer thread stamps each with the
// time of writing and appends it to the day's file, in queue order, and
// deletes old files at most once a minute.
class TLogThread {
 public:
  TLogThread(TLogOutput& output, std::string folder, std::string moduleName, int filesToKeep,
             TLogClock clock = nullptr);
  // Ends the writer as Terminate does.
  ~TLogThread();
  TLogThread(const TLogThread&) = delete;
  TLogThread& operator=(const TLogThread&) = delete;

  void Start();
  // Queues an entry and wakes the writer; dropped once the writer was told to end.
  void Enqueue(std::string msg);
  // Waits until every entry queued before the call is written. False when a
  // write failed meanwhile (the entries stay queued) or the writer has ended.
  bool Flush();
  // Tells the writer to end: it writes what is still queued, then stops.
  // Returns when the thread has ended.
  void Terminate();

 private:
  void Execute();
  // Writes up to count entries from the head; false when a write failed.
  bool WriteBatch(uint64_t count);
  void Dequeue();
  void CleanupOldLogs();

  TLogOutput& FLogOutput;
  std::string FFolder;
  std::string FModuleName;
  int FFilesToKeep;
  TLogClock FClock;

  std::mutex FCS;                 // the queue lock
  std::condition_variable FWake;  // an entry, a flush or the end is waiting
  std::condition_variable FDone;  // a round has finished
  std::unique_ptr<TLogQueueEntry> FHead;
  TLogQueueEntry* FTail = nullptr;
  uint64_t FEnqueued = 0;  // entries ever queued
  uint64_t FWritten = 0;   // entries ever written
  uint64_t FSeen = 0;      // FEnqueued when the last round began
  uint64_t FFailedRounds = 0;
  bool FFlushWanted = false;
  bool FTerminated = false;
  bool FRunning = false;
  std::thread FThread;
  std::mutex FJoinLock;
};

}  // namespace tarvex::common

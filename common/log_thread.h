#pragma once

#include "common/log_output.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tarvex::common {

// One queued entry: the log line without its time stamp, its level, and its
// place in the order of queueing.
struct TLogQueueEntry {
  std::string Msg;
  int Level = 0;
  uint64_t Seq = 0;
};

// The bytes the queue may hold (the texts and a little for each entry) unless set.
inline constexpr int64_t kDefaultLogQueueLimit = 16 << 20;

// Deletes the oldest of the files folder/moduleName_*.log (name matched without
// regard to case) when more than filesToKeep + 2 exist, so that filesToKeep - 1
// remain. Oldest means the earliest last-write day, then the lower name. Files
// that cannot be deleted stay. Returns how many were deleted.
int CleanupOldLogFiles(const std::string& folder, const std::string& moduleName, int filesToKeep);

// Where the writer says what goes wrong with the log itself: standard error
// unless set (the log is what cannot be written).
using TLogNotice = std::function<void(const std::string&)>;

// The writer: callers queue entries, the writer thread stamps each with the
// time of writing and appends it to the day's file, in queue order, and
// deletes old files at most once a minute. The queue is bounded: when it is
// full (the disk is full, or the writer cannot keep up) the entries of the
// highest level, the least important, are dropped first. Once it writes again
// the writer says in the log how many went and when; while the log cannot be
// written it says so on the notice channel, at the start, once a minute while
// it lasts, and at its end, and also what was lost when it has to end.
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
  void Enqueue(std::string msg, int level = 0);
  void SetQueueLimit(int64_t bytes);
  // Before Start.
  void SetNotice(TLogNotice notice);
  // Entries dropped so far for want of room.
  uint64_t DroppedCount() const;
  // Waits until every entry queued before the call is written. False when a
  // write failed meanwhile (the entries stay queued) or the writer has ended.
  bool Flush();
  // As Flush, waiting at most ATimeout; false when the time ran out too.
  bool Flush(std::chrono::milliseconds ATimeout);
  // Tells the writer to end: it writes what is still queued, then stops.
  // Returns when the thread has ended.
  void Terminate();

 private:
  static constexpr int kLevels = 10;
  struct TInFlight {
    std::string Line;  // stamped, with its CR LF
    size_t Written = 0;
    // The line that reports dropped entries, which is no queued entry itself.
    bool Report = false;
    // The losses it reports, given back when not a byte of it could be
    // written, so that one line reports the whole gap once the log works.
    uint64_t Lost = 0;
    TDateTime LossFirst = 0;
    TDateTime LossLast = 0;
    bool LossWhileFailing = false;
    // It reports the time the log could not be written, given back likewise.
    bool Outage = false;
    TDateTime OutageFrom = 0;
  };

  void Execute();
  // Writes up to count entries from the head; false when a write failed.
  bool WriteBatch(uint64_t count);
  // Under the queue lock: the next entry in queueing order, taken off the queue.
  std::optional<TLogQueueEntry> TakeNext();
  // Under the queue lock: drops the oldest entry of the highest level present.
  bool DropOne(int levelAtLeast);
  void CleanupOldLogs();
  // Under the queue lock: one entry lost, at the time of the clock.
  void NoteLoss();
  // The text that reports the lost entries not yet reported; under the queue lock.
  std::string LossText() const;
  // After a round: what the notice channel is told about the log's state.
  void NoticeAfterRound(bool written, bool ending, std::unique_lock<std::mutex>& lock);

  TLogOutput& FLogOutput;
  std::string FFolder;
  std::string FModuleName;
  int FFilesToKeep;
  TLogClock FClock;

  mutable std::mutex FCS;         // the queue lock
  std::condition_variable FWake;  // an entry, a flush or the end is waiting
  std::condition_variable FDone;  // a round has finished
  // One queue per level; the entry with the lowest Seq of all heads is next.
  std::array<std::deque<TLogQueueEntry>, kLevels> FQueues;
  int64_t FQueuedBytes = 0;
  int64_t FQueueLimit = kDefaultLogQueueLimit;
  uint64_t FNextSeq = 0;
  uint64_t FDropped = 0;          // ever
  uint64_t FDroppedUnreported = 0;
  // When the first and the last of the unreported losses happened, and
  // whether the log could not be written meanwhile.
  TDateTime FLossFirst = 0;
  TDateTime FLossLast = 0;
  bool FLossWhileFailing = false;
  // The writes fail; since when, and when the notice channel last heard of it.
  bool FFailing = false;
  uint64_t FLostWhileFailing = 0;
  TDateTime FFailingSince = 0;
  // A time the log could not be written that it does not tell yet, and its start.
  bool FOutageUnreported = false;
  TDateTime FOutageFrom = 0;
  std::chrono::steady_clock::time_point FLastNotice;
  TLogNotice FNotice;
  // The line being written; the writer's own, kept across rounds when a write fails.
  std::optional<TInFlight> FInFlight;
  uint64_t FEnqueued = 0;  // entries ever queued
  uint64_t FWritten = 0;   // entries ever written or dropped
  uint64_t FSeen = 0;      // FEnqueued when the last round began
  uint64_t FFailedRounds = 0;
  bool FFlushWanted = false;
  bool FTerminated = false;
  bool FRunning = false;
  std::thread FThread;
  std::mutex FJoinLock;
};

}  // namespace tarvex::common

#include "common/log_thread.h"

#include "common/date_time.h"
#include "common/non_visual_utils.h"
#include "common/text.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tarvex::common {
namespace fs = std::filesystem;

namespace {
constexpr TDateTime kCleanupInterval = 1.0 / 1440;  // one minute
constexpr auto kRetryDelay = std::chrono::seconds(1);
constexpr const char* kStampFormat = "yyyy-mm-dd hh:nn:ss.zzz";
// What an entry costs the queue beyond its text.
constexpr int64_t kEntryOverhead = 64;
// The type and area columns of the line that reports dropped entries.
constexpr const char* kDropReportPrefix =
    " WARNING |TKSLogger                                         | ";
// How often the notice channel hears that the log still cannot be written.
constexpr auto kNoticeInterval = std::chrono::minutes(1);

void WriteToStandardError(const std::string& AModule, const std::string& AText) {
  const std::string line = AModule + " log: " + AText + "\n";
  // Nothing more can be done when standard error cannot be written either.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}
}  // namespace

int CleanupOldLogFiles(const std::string& folder, const std::string& moduleName, int filesToKeep) {
  std::vector<std::string> keys;
  std::error_code ec;
  const std::string prefix = moduleName + "_";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    std::string name = it->path().filename().string();
    if (name.size() < prefix.size() + 4 || !StartsText(prefix, name) || !EndsText(".log", name)) continue;
    auto written = fs::last_write_time(it->path(), fileError);
    if (fileError) continue;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::file_clock::to_sys(written).time_since_epoch())
                       .count();
    keys.push_back(FormatDateTime("yyyymmdd", LocalTimeToDateTime(seconds)) + "=" + name);
  }
  const size_t count = keys.size();
  if (filesToKeep < 0 || count <= static_cast<size_t>(filesToKeep) + 2) return 0;
  std::sort(keys.begin(), keys.end());
  // Down to filesToKeep - 1, so the next day's file makes filesToKeep again.
  size_t toDelete = count - static_cast<size_t>(filesToKeep) + 1;
  int deleted = 0;
  for (size_t i = 0; i < toDelete && i < count; ++i) {
    std::error_code removeError;
    if (fs::remove(BuildPath({folder, keys[i].substr(9)}), removeError)) ++deleted;
  }
  return deleted;
}

TLogThread::TLogThread(TLogOutput& output, std::string folder, std::string moduleName, int filesToKeep,
                       TLogClock clock)
    : FLogOutput(output),
      FFolder(std::move(folder)),
      FModuleName(std::move(moduleName)),
      FFilesToKeep(filesToKeep),
      FClock(clock ? std::move(clock) : TLogClock(Now)) {
  FNotice = [module = FModuleName](const std::string& AText) { WriteToStandardError(module, AText); };
}

TLogThread::~TLogThread() {
  Terminate();
}

void TLogThread::Start() {
  std::lock_guard guard(FCS);
  if (FRunning || FTerminated) return;
  FRunning = true;
  FThread = std::thread(&TLogThread::Execute, this);
}

void TLogThread::SetNotice(TLogNotice notice) {
  std::lock_guard guard(FCS);
  if (notice) FNotice = std::move(notice);
}

void TLogThread::NoteLoss() {
  const TDateTime now = FClock();
  if (FDroppedUnreported == 0) {
    FLossFirst = now;
    FLossWhileFailing = false;
  }
  FLossLast = now;
  if (FFailing) {
    FLossWhileFailing = true;
    ++FLostWhileFailing;
  }
  ++FDropped;
  ++FDroppedUnreported;
}

std::string TLogThread::LossText() const {
  return std::to_string(FDroppedUnreported) + " log entries were lost between " +
         FormatDateTime(kStampFormat, FLossFirst) + " and " + FormatDateTime(kStampFormat, FLossLast) +
         (FLossWhileFailing ? " while the log could not be written" : " while the log queue was full");
}

void TLogThread::SetQueueLimit(int64_t bytes) {
  std::lock_guard guard(FCS);
  FQueueLimit = bytes;
}

uint64_t TLogThread::DroppedCount() const {
  std::lock_guard guard(FCS);
  return FDropped;
}

bool TLogThread::DropOne(int levelAtLeast) {
  for (int level = kLevels - 1; level >= levelAtLeast; --level) {
    std::deque<TLogQueueEntry>& queue = FQueues[static_cast<size_t>(level)];
    if (queue.empty()) continue;
    FQueuedBytes -= static_cast<int64_t>(queue.front().Msg.size()) + kEntryOverhead;
    queue.pop_front();
    NoteLoss();
    // Counted as done, so that a flush does not wait for it.
    ++FWritten;
    return true;
  }
  return false;
}

void TLogThread::Enqueue(std::string msg, int level) {
  {
    std::lock_guard guard(FCS);
    if (FTerminated) return;
    level = std::clamp(level, 0, kLevels - 1);
    const int64_t cost = static_cast<int64_t>(msg.size()) + kEntryOverhead;
    // Room is made from the least important entries; when only more important
    // ones are queued, the new entry is the one that goes.
    while (FQueuedBytes + cost > FQueueLimit) {
      if (!DropOne(level)) {
        NoteLoss();
        return;
      }
    }
    FQueues[static_cast<size_t>(level)].push_back(TLogQueueEntry{std::move(msg), level, FNextSeq++});
    FQueuedBytes += cost;
    ++FEnqueued;
  }
  FWake.notify_one();
}

std::optional<TLogQueueEntry> TLogThread::TakeNext() {
  std::deque<TLogQueueEntry>* next = nullptr;
  for (auto& queue : FQueues)
    if (!queue.empty() && (!next || queue.front().Seq < next->front().Seq)) next = &queue;
  if (!next) return std::nullopt;
  std::optional<TLogQueueEntry> entry(std::move(next->front()));
  next->pop_front();
  FQueuedBytes -= static_cast<int64_t>(entry->Msg.size()) + kEntryOverhead;
  return entry;
}

bool TLogThread::Flush() {
  return Flush(std::chrono::milliseconds::max());
}

bool TLogThread::Flush(std::chrono::milliseconds ATimeout) {
  std::unique_lock lock(FCS);
  const uint64_t target = FEnqueued;
  if (FWritten >= target) return true;
  if (!FRunning) return false;
  const uint64_t failedBefore = FFailedRounds;
  FFlushWanted = true;
  FWake.notify_one();
  auto done = [&] { return FWritten >= target || FFailedRounds != failedBefore || !FRunning; };
  if (ATimeout == std::chrono::milliseconds::max())
    FDone.wait(lock, done);
  else
    FDone.wait_for(lock, ATimeout, done);
  return FWritten >= target;
}

void TLogThread::Terminate() {
  {
    std::lock_guard guard(FCS);
    FTerminated = true;
  }
  FWake.notify_one();
  std::lock_guard join(FJoinLock);
  if (FThread.joinable()) FThread.join();
}

bool TLogThread::WriteBatch(uint64_t count) {
  if (count == 0 && !FInFlight) {
    std::lock_guard guard(FCS);
    if (FDroppedUnreported == 0 && !FOutageUnreported) return true;
  }
  if (!FLogOutput.OpenLog()) return false;
  bool ok = true;
  uint64_t done = 0;
  for (;;) {
    bool report = false;
    if (!FInFlight) {
      std::lock_guard guard(FCS);
      std::string text;
      TInFlight line;
      if (FDroppedUnreported > 0) {
        // Said where the gap is, before what came after it.
        text = std::string(kDropReportPrefix) + LossText();
        line.Lost = FDroppedUnreported;
        line.LossFirst = FLossFirst;
        line.LossLast = FLossLast;
        line.LossWhileFailing = FLossWhileFailing;
        line.Outage = FOutageUnreported;
        line.OutageFrom = FOutageFrom;
        FDroppedUnreported = 0;
        FOutageUnreported = false;
        report = true;
      } else if (FOutageUnreported) {
        // A time the log could not be written is told even when it lost nothing.
        text = std::string(kDropReportPrefix) + "the log file could not be written between " +
               FormatDateTime(kStampFormat, FOutageFrom) + " and " + FormatDateTime(kStampFormat, FClock()) +
               "; no entry was lost: those of that time were written late";
        line.Outage = true;
        line.OutageFrom = FOutageFrom;
        FOutageUnreported = false;
        report = true;
      } else {
        if (done >= count) break;
        std::optional<TLogQueueEntry> entry = TakeNext();
        if (!entry) break;
        text = std::move(entry->Msg);
      }
      line.Line = FormatDateTime(kStampFormat, FClock()) + " | " + text + "\r\n";
      line.Report = report;
      FInFlight = std::move(line);
    }
    // After a failure only the rest of the line is written again, so the file
    // never holds a piece of a line followed by the whole of it.
    if (!FLogOutput.WriteLine(FInFlight->Line, FInFlight->Written)) {
      if (FInFlight->Report && FInFlight->Written == 0) {
        std::lock_guard guard(FCS);
        if (FInFlight->Lost > 0) {
          // Losses since then are later ones of the same gap.
          if (FDroppedUnreported == 0) FLossLast = FInFlight->LossLast;
          FDroppedUnreported += FInFlight->Lost;
          FLossFirst = FInFlight->LossFirst;
          FLossWhileFailing = FLossWhileFailing || FInFlight->LossWhileFailing;
        }
        if (FInFlight->Outage) {
          FOutageUnreported = true;
          FOutageFrom = FInFlight->OutageFrom;
        }
        FInFlight.reset();
      }
      ok = false;
      break;
    }
    report = FInFlight->Report;
    FInFlight.reset();
    if (!report) {
      std::lock_guard guard(FCS);
      ++FWritten;
      ++done;
    }
  }
  FLogOutput.CloseLog();
  return ok;
}

void TLogThread::CleanupOldLogs() {
  try {
    CleanupOldLogFiles(FFolder, FModuleName, FFilesToKeep);
  } catch (...) {
    // A folder that cannot be read keeps its files.
  }
}

void TLogThread::Execute() {
  std::unique_lock lock(FCS);
  bool cleaned = false;
  TDateTime lastCleanup = 0;
  bool retryDue = false;
  for (;;) {
    auto ready = [&] { return FTerminated || FFlushWanted || FSeen != FEnqueued; };
    // After a failed write the entries wait for the next entry, a flush, or a
    // short delay; the writer never spins on a file it cannot write.
    if (retryDue)
      FWake.wait_for(lock, kRetryDelay, ready);
    else
      FWake.wait(lock, ready);
    const bool ending = FTerminated;
    FSeen = FEnqueued;
    FFlushWanted = false;
    const uint64_t batch = FEnqueued - FWritten;
    bool ok = true;
    lock.unlock();
    try {
      ok = WriteBatch(batch);
    } catch (...) {
      ok = false;
    }
    lock.lock();
    retryDue = !ok && (FInFlight || FQueuedBytes > 0 || FDroppedUnreported > 0 || FOutageUnreported);
    if (!ok) ++FFailedRounds;
    NoticeAfterRound(ok, ending, lock);
    TDateTime now = FClock();
    // Callers that log meanwhile wait: the deletions run under the queue lock.
    if (!cleaned || now - lastCleanup >= kCleanupInterval) {
      CleanupOldLogs();
      cleaned = true;
      lastCleanup = now;
    }
    if (ending) break;
    FDone.notify_all();
  }
  FRunning = false;
  FDone.notify_all();
}

void TLogThread::NoticeAfterRound(bool written, bool ending, std::unique_lock<std::mutex>& lock) {
  // Runs under the queue lock: the texts are made here, said after it is left,
  // so that no caller waits for standard error.
  std::vector<std::string> notices;
  const auto now = std::chrono::steady_clock::now();
  // Losses of the gap that began before the failure was seen belong to it too.
  if (!written && FDroppedUnreported > 0) FLossWhileFailing = true;
  if (!written && !FFailing) {
    FFailing = true;
    FLostWhileFailing = 0;
    FFailingSince = FClock();
    if (!FOutageUnreported) {
      FOutageUnreported = true;
      FOutageFrom = FFailingSince;
    }
    FLastNotice = now;
    notices.push_back("the log file cannot be written since " + FormatDateTime(kStampFormat, FFailingSince) +
                      "; entries wait in memory, and the least important are lost when they fill it");
  } else if (!written && now - FLastNotice >= kNoticeInterval) {
    FLastNotice = now;
    notices.push_back("the log file still cannot be written (since " +
                      FormatDateTime(kStampFormat, FFailingSince) + "); " +
                      std::to_string(FLostWhileFailing) + " entries lost so far");
  } else if (written && FFailing) {
    FFailing = false;
    notices.push_back("the log file can be written again since " + FormatDateTime(kStampFormat, FClock()) +
                      "; " + std::to_string(FLostWhileFailing) +
                      " entries were lost meanwhile, as the log says");
  }
  if (ending && !written) {
    uint64_t left = FDroppedUnreported + (FInFlight && !FInFlight->Report ? 1 : 0);
    for (const auto& queue : FQueues) left += queue.size();
    if (left > 0)
      notices.push_back(std::to_string(left) +
                        " log entries are lost: the log file could not be written before the end");
  }
  if (notices.empty()) return;
  TLogNotice notice = FNotice;
  lock.unlock();
  for (const std::string& text : notices) notice(text);
  lock.lock();
}

}  // namespace tarvex::common

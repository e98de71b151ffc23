#include "common/log_thread.h"

#include "common/date_time.h"
#include "common/non_visual_utils.h"
#include "common/text.h"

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
      FClock(clock ? std::move(clock) : TLogClock(Now)) {}

TLogThread::~TLogThread() {
  Terminate();
  // Unlink one entry at a time: a long chain must not unwind recursively.
  while (FHead) FHead = std::move(FHead->Next);
}

void TLogThread::Start() {
  std::lock_guard guard(FCS);
  if (FRunning || FTerminated) return;
  FRunning = true;
  FThread = std::thread(&TLogThread::Execute, this);
}

void TLogThread::Enqueue(std::string msg) {
  {
    std::lock_guard guard(FCS);
    if (FTerminated) return;
    auto entry = std::make_unique<TLogQueueEntry>(std::move(msg));
    TLogQueueEntry* added = entry.get();
    if (FTail)
      FTail->Next = std::move(entry);
    else
      FHead = std::move(entry);
    FTail = added;
    ++FEnqueued;
  }
  FWake.notify_one();
}

void TLogThread::Dequeue() {
  if (!FHead) return;
  FHead = std::move(FHead->Next);
  if (!FHead) FTail = nullptr;
  ++FWritten;
}

bool TLogThread::Flush() {
  std::unique_lock lock(FCS);
  const uint64_t target = FEnqueued;
  if (FWritten >= target) return true;
  if (!FRunning) return false;
  const uint64_t failedBefore = FFailedRounds;
  FFlushWanted = true;
  FWake.notify_one();
  FDone.wait(lock, [&] { return FWritten >= target || FFailedRounds != failedBefore || !FRunning; });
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
  if (count == 0) return true;
  if (!FLogOutput.OpenLog()) return false;
  bool ok = true;
  TLogQueueEntry* entry;
  {
    std::lock_guard guard(FCS);
    entry = FHead.get();
  }
  // Only this thread removes entries, so the head's text is read without the lock.
  for (uint64_t i = 0; entry && i < count; ++i) {
    if (!FLogOutput.WriteMsg(FormatDateTime(kStampFormat, FClock()) + " | " + entry->Msg)) {
      ok = false;  // the entry stays at the head for the next round
      break;
    }
    std::lock_guard guard(FCS);
    Dequeue();
    entry = FHead.get();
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
    retryDue = !ok && FHead != nullptr;
    if (!ok) ++FFailedRounds;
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

}  // namespace tarvex::common

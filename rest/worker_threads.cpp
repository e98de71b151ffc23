#include "rest/worker_threads.h"

#include "common/exception.h"
#include "common/logging.h"
#include "common/run_cancellation.h"
#include "script/command_exceptions.h"
#include "script/script_language_common.h"

namespace tarvex::rest {

namespace {

constexpr const char* kExecuteArea = "TTarvexV9WorkerThread.Execute";

// Allocations in AllocThread that have no worker yet, over every pool.
std::atomic<int> gWaitingAllocations{0};

bool IsPassThrough(const std::exception& e) {
  return dynamic_cast<const common::EScriptingPassthroughException*>(&e) != nullptr ||
         dynamic_cast<const script::EScriptingPassthroughException*>(&e) != nullptr;
}

}  // namespace

// ---- TWorkerJob ----

void TWorkerJob::WaitFor() {
  std::unique_lock lock(FLock);
  FFinished.wait(lock, [this] { return FDone; });
}

bool TWorkerJob::Finished() const {
  std::lock_guard lock(FLock);
  return FDone;
}

void TWorkerJob::Finish() {
  {
    std::lock_guard lock(FLock);
    FDone = true;
  }
  FFinished.notify_all();
}

// ---- TTarvexV9WorkerThread ----

TTarvexV9WorkerThread::TTarvexV9WorkerThread(std::function<void()> AOnIdle) : FOnIdle(std::move(AOnIdle)) {
  FThread = std::thread([this] { Execute(); });
}

TTarvexV9WorkerThread::~TTarvexV9WorkerThread() {
  Terminate();
  if (FThread.joinable()) FThread.join();
}

void TTarvexV9WorkerThread::AssignJob(std::shared_ptr<TWorkerJob> AJob) {
  {
    std::lock_guard lock(FLock);
    FJob = std::move(AJob);
    FWorking = true;
  }
  FWakeUp.notify_one();
}

void TTarvexV9WorkerThread::Terminate() {
  {
    std::lock_guard lock(FLock);
    FTerminated = true;
  }
  FWakeUp.notify_one();
}

void TTarvexV9WorkerThread::Execute() {
  for (;;) {
    std::shared_ptr<TWorkerJob> job;
    {
      std::unique_lock lock(FLock);
      // A job handed over before the wait begins is found here at once; a
      // pending job is run even when termination was asked for meanwhile.
      FWakeUp.wait(lock, [this] { return FJob != nullptr || FTerminated; });
      if (!FJob) return;
      job = FJob;
    }
    RunJob(*job);
    {
      std::lock_guard lock(FLock);
      FJob.reset();
      FWorking = false;
    }
    if (FOnIdle) FOnIdle();
    job->Finish();
  }
}

void TTarvexV9WorkerThread::RunJob(TWorkerJob& AJob) {
  // The run ends as its request's would: when the client has gone, too.
  const common::TRunCancelScope scope(AJob.FCancelSource);
  AJob.FHTTPErrorCode = 200;
  AJob.FLastErrorClass.clear();
  AJob.FLastErrorMessage.clear();
  try {
    AJob.FProcessor->Execute(true);
  } catch (const script::ETarvexScriptException& e) {
    AJob.FHTTPErrorCode = e.HTTPErrorCode;
    AJob.FLastErrorClass = e.ClassName();
    AJob.FLastErrorMessage = e.HTTPErrorMessage;
    common::LogMsg(0,
                   AJob.FLastErrorClass +
                       " in TTarvexV9WorkerThread.Execute while processing script. HTTP error code = " +
                       std::to_string(AJob.FHTTPErrorCode) + ", message = \"" + AJob.FLastErrorMessage + "\"",
                   common::kLogInfo, kExecuteArea);
  } catch (const std::exception& e) {
    // Pass-through errors (data access) carry a message meant for the caller;
    // anything else is a fault of the server.
    AJob.FHTTPErrorCode = IsPassThrough(e) ? 400 : 500;
    AJob.FLastErrorClass = common::ExceptionClassName(e);
    AJob.FLastErrorMessage = e.what();
    common::LogMsg(0,
                   AJob.FLastErrorClass +
                       " in TTarvexV9WorkerThread.Execute while processing script: " + AJob.FLastErrorMessage,
                   common::kLogInfo, kExecuteArea);
  } catch (const common::ERunCancelled& e) {
    AJob.FHTTPErrorCode = 503;
    AJob.FLastErrorClass = e.ClassName();
    AJob.FLastErrorMessage = e.what();
    common::LogMsg(0,
                   AJob.FLastErrorClass +
                       " in TTarvexV9WorkerThread.Execute while processing script: " + AJob.FLastErrorMessage,
                   common::kLogInfo, kExecuteArea);
  } catch (...) {
    AJob.FHTTPErrorCode = 500;
    AJob.FLastErrorClass = "Exception";
    AJob.FLastErrorMessage = "Unknown exception";
    common::LogMsg(0, "Exception in TTarvexV9WorkerThread.Execute while processing script: Unknown exception",
                   common::kLogInfo, kExecuteArea);
  }
}

// ---- TWorkerThreadManager ----

TWorkerThreadManager::TWorkerThreadManager(int ANumThreads)
    : FCancelWatch([this] {
        // Wakes an allocation that waits for an idle worker: a stopping server runs no further script.
        { std::lock_guard idle(FIdleLock); }
        FIdleChanged.notify_all();
      }) {
  FList.reserve(static_cast<size_t>(ANumThreads > 0 ? ANumThreads : 0));
  for (int i = 0; i < ANumThreads; ++i)
    FList.push_back(std::make_unique<TTarvexV9WorkerThread>([this] { WorkerIdle(); }));
}

TWorkerThreadManager::~TWorkerThreadManager() {
  FDestroying = true;
  {
    // Wakes an allocation that waits for an idle worker.
    std::lock_guard idle(FIdleLock);
  }
  FIdleChanged.notify_all();
  // Each worker finishes its current job before its thread ends.
  while (!FList.empty()) FList.pop_back();
}

void TWorkerThreadManager::WorkerIdle() {
  // Allocations are served one at a time (FAllocCS): at most one waits, and
  // only while every worker is busy.
  bool waiting;
  {
    std::lock_guard idle(FIdleLock);
    waiting = FAllocWaiting;
  }
  if (waiting) FIdleChanged.notify_one();
}

std::shared_ptr<TWorkerJob> TWorkerThreadManager::AllocThread(
    script::TTarvexScriptLanguageCommon* AProcessor) {
  if (FDestroying || common::RunsCancelled()) return nullptr;
  // Queued from here until a worker is found or none will be.
  gWaitingAllocations.fetch_add(1);
  struct TDequeue {
    ~TDequeue() { gWaitingAllocations.fetch_sub(1); }
  } dequeue;
  std::lock_guard alloc(FAllocCS);
  TTarvexV9WorkerThread* worker = nullptr;
  {
    std::unique_lock idle(FIdleLock);
    FAllocWaiting = true;
    FIdleChanged.wait(idle, [&] {
      if (FDestroying || common::RunsCancelled()) return true;
      for (const auto& w : FList) {
        if (!w->Working()) {
          worker = w.get();
          return true;
        }
      }
      return false;
    });
    FAllocWaiting = false;
  }
  if (!worker) return nullptr;
  auto job = std::make_shared<TWorkerJob>(AProcessor);
  worker->AssignJob(job);
  return job;
}

int TWorkerThreadManager::BusyCount() const {
  int busy = 0;
  for (const auto& w : FList)
    if (w->Working()) ++busy;
  return busy;
}

int WorkerQueueDepth() {
  return gWaitingAllocations.load();
}

TWorkerThreadManager& WorkerThreadManager() {
  static TWorkerThreadManager manager(TWorkerThreadManager::kWorkerThreadCount);
  return manager;
}

}  // namespace tarvex::rest

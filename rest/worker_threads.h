#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/run_cancellation.h"

namespace tarvex::script {
class TTarvexScriptLanguageCommon;
}

// The pool of worker threads that run the scripts of REST requests, so that
// no script runs on the listener thread that received its request.
namespace tarvex::rest {

// One script run handed to a worker, with its outcome. Each job has its own
// outcome, so a worker may take the next job before the requester of the
// last one has read its result.
class TWorkerJob {
 public:
  explicit TWorkerJob(script::TTarvexScriptLanguageCommon* AProcessor) : FProcessor(AProcessor) {}

  // Blocks until the worker has finished the job.
  void WaitFor();
  bool Finished() const;

  // The processor of the job, not owned.
  script::TTarvexScriptLanguageCommon* const FProcessor;
  // What cancels the request that made the job, taken from the thread that made it.
  const std::shared_ptr<common::TRunCancelSource> FCancelSource = common::CurrentRunCancelSource();
  // 200, or the HTTP code of the exception that ended the run. Read after WaitFor.
  int32_t FHTTPErrorCode = 200;
  // Class name and message of that exception; empty after a run without one.
  std::string FLastErrorClass;
  std::string FLastErrorMessage;

 private:
  friend class TTarvexV9WorkerThread;
  void Finish();

  mutable std::mutex FLock;
  std::condition_variable FFinished;
  bool FDone = false;
};

// A thread that runs one script job at a time and turns an exception that
// escapes the script into an HTTP status and a message.
class TTarvexV9WorkerThread {
 public:
  // A worker waiting for its first job. AOnIdle, when given, is called on the
  // worker's thread each time a job is finished and the worker is idle again.
  explicit TTarvexV9WorkerThread(std::function<void()> AOnIdle = {});
  // Finishes the current job, if any, and ends the thread.
  ~TTarvexV9WorkerThread();
  TTarvexV9WorkerThread(const TTarvexV9WorkerThread&) = delete;
  TTarvexV9WorkerThread& operator=(const TTarvexV9WorkerThread&) = delete;

  // Hands a job over; the worker starts it at once, or as soon as it has
  // finished the one before. Only for an idle worker.
  void AssignJob(std::shared_ptr<TWorkerJob> AJob);
  // Asks the thread to end once it has no job left.
  void Terminate();
  // True from the hand-over of a job until the job is finished.
  bool Working() const { return FWorking.load(); }
  // Runs the job's processor on the calling thread, its exceptions turned
  // into the job's outcome as a worker turns them.
  static void RunJob(TWorkerJob& AJob);

 private:
  void Execute();

  std::atomic<bool> FWorking{false};
  std::function<void()> FOnIdle;
  std::mutex FLock;
  std::condition_variable FWakeUp;
  std::shared_ptr<TWorkerJob> FJob;  // the job handed over and not yet finished
  bool FTerminated = false;
  std::thread FThread;
};

class TWorkerThreadManager {
 public:
  // The size of the process-wide pool.
  static constexpr int kWorkerThreadCount = 10;

  explicit TWorkerThreadManager(int ANumThreads);
  // Ends the workers from the last to the first, each after its current job.
  ~TWorkerThreadManager();
  TWorkerThreadManager(const TWorkerThreadManager&) = delete;
  TWorkerThreadManager& operator=(const TWorkerThreadManager&) = delete;

  // Hands the processor (opened, with its script set) to the first idle worker
  // and returns its job; waits, without a time limit, while every worker is
  // busy. Allocations are served one at a time. None while the pool is being
  // destroyed or the runs are cancelled (the server is stopping).
  std::shared_ptr<TWorkerJob> AllocThread(script::TTarvexScriptLanguageCommon* AProcessor);

  int ThreadCount() const { return static_cast<int>(FList.size()); }
  int BusyCount() const;

 private:
  void WorkerIdle();

  std::atomic<bool> FDestroying{false};
  std::vector<std::unique_ptr<TTarvexV9WorkerThread>> FList;
  std::mutex FAllocCS;
  // Guards the wait for an idle worker.
  std::mutex FIdleLock;
  std::condition_variable FIdleChanged;
  // An allocation is looking for an idle worker (under FIdleLock).
  bool FAllocWaiting = false;
  common::TRunCancelWatch FCancelWatch;
};

// The process-wide pool of ten workers, created on first use.
TWorkerThreadManager& WorkerThreadManager();

// Allocations waiting for an idle worker now, over every pool of the process
// (the server has one); read without a lock.
int WorkerQueueDepth();

}  // namespace tarvex::rest

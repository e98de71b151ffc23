/*
 * Implements the request record and the session's device and request history, each guarded by a
 * mutex so that the request filling a record and a monitor reading it never see a half-written
 * field. Values copies all four fields under one lock, so they belong together, whereas separate
 * getters may straddle a change. AddHistory creates each record, appends it under the session's
 * lock and then marks the session's last access.
 */
#include "server/authentication.h"

#include "common/date_time.h"
#include "common/logging.h"

namespace tarvex::server {

// ---- TTarvexRequestRecord ----

std::string TTarvexRequestRecord::ScriptName() const {
  std::lock_guard lock(FLock);
  return FValues.ScriptName;
}
int32_t TTarvexRequestRecord::Status() const {
  std::lock_guard lock(FLock);
  return FValues.Status;
}
common::TDateTime TTarvexRequestRecord::Start() const {
  std::lock_guard lock(FLock);
  return FValues.Start;
}
common::TDateTime TTarvexRequestRecord::Finish() const {
  std::lock_guard lock(FLock);
  return FValues.Finish;
}
TTarvexRequestRecord::TValues TTarvexRequestRecord::Values() const {
  std::lock_guard lock(FLock);
  return FValues;
}
void TTarvexRequestRecord::SetScriptName(const std::string& AValue) {
  std::lock_guard lock(FLock);
  FValues.ScriptName = AValue;
}
void TTarvexRequestRecord::SetStatus(int32_t AValue) {
  std::lock_guard lock(FLock);
  FValues.Status = AValue;
}
void TTarvexRequestRecord::SetStart(common::TDateTime AValue) {
  std::lock_guard lock(FLock);
  FValues.Start = AValue;
}
void TTarvexRequestRecord::SetFinish(common::TDateTime AValue) {
  std::lock_guard lock(FLock);
  FValues.Finish = AValue;
}

// ---- TTarvexAuthentication ----

TTarvexAuthentication::TTarvexAuthentication(std::unique_ptr<TTarvexUser> AUser,
                                             std::unique_ptr<TSessionConnection> ARdaDb)
    : FUser(std::move(AUser)),
      FLoginDatetime(common::Now()),
      FLastAccess(FLoginDatetime),
      FRdaDb(std::move(ARdaDb)) {}

TTarvexAuthentication::~TTarvexAuthentication() = default;

std::string TTarvexAuthentication::Device() const {
  std::lock_guard lock(FLock);
  return FDevice;
}

void TTarvexAuthentication::SetDevice(const std::string& AValue) {
  std::lock_guard lock(FLock);
  FDevice = AValue;
}

std::shared_ptr<TTarvexRequestRecord> TTarvexAuthentication::AddHistory() {
  try {
    auto record = std::make_shared<TTarvexRequestRecord>();
    {
      std::lock_guard lock(FLock);
      // A device's session can live for months; only the newest requests matter.
      if (FHistory.size() >= kHistoryLimit) FHistory.pop_front();
      FHistory.push_back(record);
    }
    // LastAccess is atomic, so it is set outside FLock, once the record is in the history.
    FLastAccess.store(common::Now());
    return record;
  } catch (const std::exception& e) {
    common::LogException(e, std::string(ClassName()) + ".AddHistory");
    // A failure is logged and passed on, and the caller gets no record.
    throw;
  }
}

std::vector<std::shared_ptr<TTarvexRequestRecord>> TTarvexAuthentication::History() const {
  std::lock_guard lock(FLock);
  // The pointers are copied under the lock, so the caller can walk the list after it is released;
  // the records themselves remain shared with the requests still filling them.
  return {FHistory.begin(), FHistory.end()};
}

std::size_t TTarvexAuthentication::HistoryCount() const {
  std::lock_guard lock(FLock);
  return FHistory.size();
}

}  // namespace tarvex::server

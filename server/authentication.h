#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/variant.h"
#include "server/session_connector.h"
#include "server/tarvex_user.h"

namespace tarvex::server {

// One request of a session. The request that added it fills it in while the
// monitor may read it, so every field is behind the record's own lock.
class TTarvexRequestRecord {
 public:
  struct TValues {
    std::string ScriptName;
    // The HTTP status the request was answered with.
    int32_t Status = 0;
    common::TDateTime Start = 0;
    common::TDateTime Finish = 0;
  };

  std::string ScriptName() const;
  int32_t Status() const;
  common::TDateTime Start() const;
  common::TDateTime Finish() const;
  TValues Values() const;

  void SetScriptName(const std::string& AValue);
  void SetStatus(int32_t AValue);
  void SetStart(common::TDateTime AValue);
  void SetFinish(common::TDateTime AValue);

 private:
  mutable std::mutex FLock;
  TValues FValues;
};

// One login session: its user, its Retail Pro connection and the requests made
// with its token. Shared by every request that runs with it, so a logout
// during a request ends the session only when that request lets go.
class TTarvexAuthentication {
 public:
  // The history keeps this many of the newest records.
  static constexpr std::size_t kHistoryLimit = 1000;

  TTarvexAuthentication(std::unique_ptr<TTarvexUser> AUser, std::unique_ptr<TSessionConnection> ARdaDb);
  ~TTarvexAuthentication();
  TTarvexAuthentication(const TTarvexAuthentication&) = delete;
  TTarvexAuthentication& operator=(const TTarvexAuthentication&) = delete;

  const char* ClassName() const { return "TTarvexAuthentication"; }

  const TTarvexUser& User() const { return *FUser; }
  common::TDateTime LoginDatetime() const { return FLoginDatetime; }
  common::TDateTime LastAccess() const { return FLastAccess.load(); }
  std::string Device() const;
  void SetDevice(const std::string& AValue);

  // The Retail Pro connection of the login; open for the life of the session.
  TSessionConnection* RdaDb() const { return FRdaDb.get(); }
  // Held by a request for as long as it uses the connection: the requests of
  // one session take turns on it.
  std::unique_lock<std::mutex> LockConnection() { return std::unique_lock(FConnectionLock); }

  // Appends a new record (dropping the oldest beyond the limit), sets
  // LastAccess to now and hands the record to the caller to fill in.
  std::shared_ptr<TTarvexRequestRecord> AddHistory();
  // The records, oldest first.
  std::vector<std::shared_ptr<TTarvexRequestRecord>> History() const;
  std::size_t HistoryCount() const;

 private:
  const std::unique_ptr<TTarvexUser> FUser;
  const common::TDateTime FLoginDatetime;
  std::atomic<common::TDateTime> FLastAccess;
  mutable std::mutex FLock;  // Device and History
  std::string FDevice;
  std::deque<std::shared_ptr<TTarvexRequestRecord>> FHistory;
  std::mutex FConnectionLock;
  // Declared last so that it closes first, before the rest of the session goes.
  std::unique_ptr<TSessionConnection> FRdaDb;
};

}  // namespace tarvex::server

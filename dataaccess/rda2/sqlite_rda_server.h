#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "dataaccess/rda2/kept_answers.h"
#include "dataaccess/rda2/rda2.h"

// The embedded store behind the data-server interfaces: one SQLite database file
// in the data folder, beside the preferences document.
namespace tarvex::rda2 {

inline constexpr const char* kRdaDatabaseFileName = "rda2.db";
inline constexpr const char* kPreferencesFileName = "preferences.xml";

// Where a test may make the store fail.
enum class RdaFaultPoint { Login, OpenTable, Open, Move, Seek, FieldRead, FieldWrite, Post, Delete };

// Failures armed by a test and consumed by the store's next matching calls. Safe to arm
// from any thread while the connection works on its own.
class RdaFaultInjector {
 public:
  // The next `count` calls at the point raise a transient EOleException.
  void FailTransient(RdaFaultPoint point, int count = 1);
  // The next Delete removes nothing; Deleted() then reads false.
  void RefuseNextDelete();
  // The next Post raises after `statements` of its writes have run; all of them are rolled back.
  void FailPostAfter(int statements);
  void Clear();

  // Used by the store.
  void Check(RdaFaultPoint point);
  bool TakeRefusedDelete();
  bool TakePostFailure(int& statements);

 private:
  std::mutex mutex_;
  int transient_[9] = {};
  bool refuseDelete_ = false;
  int postFailAfter_ = -1;
};

// How long a post or delete waits for the writes of other connections before it fails with
// nothing written. A setting: the process-wide value below, unless the options give one.
inline constexpr std::chrono::milliseconds kDefaultRdaBusyTimeout{5000};
void SetRdaBusyTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds RdaBusyTimeout();

// What the writers of the store have met, over every connection of the process; read
// without a lock (the server's metrics do).
struct RdaStoreCounters {
  // Writes that found another connection's write under way and waited for it.
  std::atomic<uint64_t> busyWaits{0};
  // Writes that ended with nothing written: timed out waiting, or rolled back.
  std::atomic<uint64_t> failedWrites{0};
  // Transactions the commit groups committed, and the writes they held.
  std::atomic<uint64_t> groupCommits{0};
  std::atomic<uint64_t> groupWrites{0};
};
RdaStoreCounters& StoreCounters();

struct SqliteRdaOptions {
  std::shared_ptr<RdaFaultInjector> faults;  // none in normal use
  std::optional<std::chrono::milliseconds> busyTimeout = std::nullopt;
};

// A new, logged-off connection object of the embedded store.
std::unique_ptr<IRdaDB> CreateSqliteRdaServer(SqliteRdaOptions options = {});

// Creates an empty store (tables, indexes, no records, no users) as the database file of the
// folder; raises when the file exists.
void CreateRdaDatabase(const std::filesystem::path& dataFolder);

// Runs `work` on a logged-in connection of the embedded store inside one transaction, so that
// its many posts are written together (the seed); rolled back when `work` raises.
void RunInRdaTransaction(IRdaDB& db, const std::function<void()>& work);

// Runs `work` (the posts that add a held document to the store; it returns the stored
// document's id) in one transaction that also notes the held file's name: a start after a
// crash tells by it whether the document of a file claimed for finalising was stored. The
// answer note set by NoteAnswerWithStoredHeldFile is made in it too, with the stored id.
// Another data server than the embedded store runs `work` alone.
void PostNotingHeldFile(IRdaDB& db, const std::string& heldFileName, const std::function<std::string()>& work);

// The note the next PostNotingHeldFile of the connection makes with its document (nullopt:
// none). Set by the request that holds the connection, before its finalisation and after.
void NoteAnswerWithStoredHeldFile(IRdaDB& db, std::optional<KeptAnswerNote> note);
// Runs `work` (posts of a new record; it returns the record's id) in one transaction that also
// makes the answer note of the write, with that id; the id. Another data server runs `work` alone.
std::string PostNotingAnswer(IRdaDB& db, KeptAnswerNote note, const std::function<std::string()>& work);
// The held files' names noted in the store of the folder.
std::set<std::string> NotedHeldFiles(const std::filesystem::path& dataFolder);
// Forgets these noted names: their held files are taken up.
void ForgetNotedHeldFiles(const std::filesystem::path& dataFolder, const std::set<std::string>& names);

}  // namespace tarvex::rda2

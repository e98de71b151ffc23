/*
 * Manages a data folder's store file: its users and their password hashes in the rda_user table,
 * and whole-file backup and restore. Each public function opens its own AdminStore, so calls share
 * no state beyond the file. Statement runs one prepared statement on it. Changes that read a user
 * before writing open with BEGIN IMMEDIATE, so no other writer can slip in between the read and
 * the write. Backup copies the pages into a new file, checks it and syncs it; restore checks the
 * copy first and the restored store afterwards.
 */
#include "dataaccess/rda2/store_admin.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "common/text.h"
#include "dataaccess/rda2/direct_store.h"
#include "dataaccess/rda2/password_hash.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/rda2/sqlite_store.h"

namespace tarvex::rda2 {
namespace fs = std::filesystem;
using store::DirectStore;
using store::Fail;

namespace {

// A user that is not active keeps its hash behind this mark, which no hash
// begins with: the password is kept, and no password matches the marked form.
constexpr char kDisabledMark = '!';
// Each password that StoreRdaPassword stores gets a new salt of this many random bytes.
constexpr size_t kSaltBytes = 16;

// RAND_bytes returns 1 only on success, so a failed random source raises rather than handing back
// a salt of zero bytes.
std::string NewSalt() {
  std::string salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
    Fail("No random salt for the password could be made");
  return salt;
}

// Bytes below 0x20 and DEL count as control characters; bytes from 0x80 up, as in UTF-8 text, pass
// because c is unsigned.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// The store file of the folder, opened to change it: writes wait for the
// server's as its own writes would, and are synced as the server's are.
class AdminStore {
 public:
  // The default flags open an existing file only. With SQLITE_OPEN_CREATE, as restore passes, a
  // missing file is made. file_ must stay declared before direct_, because direct_'s initialiser
  // reads it.
  explicit AdminStore(const fs::path& dataFolder, int flags = SQLITE_OPEN_READWRITE)
      : file_(dataFolder / kRdaDatabaseFileName), direct_(Opened(file_, flags), flags) {
    // Locked by another connection, a statement waits out the server's busy time-out instead of
    // failing at once.
    sqlite3_busy_timeout(direct_.db_, static_cast<int>(RdaBusyTimeout().count()));
    // Every commit is synced to the disk before it returns, as the server's commits are.
    direct_.Exec("PRAGMA synchronous=FULL");
  }
  sqlite3* Db() { return direct_.db_; }
  void Exec(const std::string& sql) { direct_.Exec(sql); }
  // Appends the connection's last SQLite error to the message.
  [[noreturn]] void Failed(const std::string& what) {
    Fail(what + ": " + std::string(sqlite3_errmsg(direct_.db_)));
  }

 private:
  // Runs as an argument of direct_'s initialiser, so a missing file raises before DirectStore
  // tries to open it.
  static const fs::path& Opened(const fs::path& file, int flags) {
    std::error_code ec;
    if (!(flags & SQLITE_OPEN_CREATE) && !fs::is_regular_file(file, ec))
      Fail("The data folder holds no store: " + file.string() + " is missing");
    return file;
  }
  fs::path file_;
  DirectStore direct_;
};

// One statement with text parameters; its rows go to the callback.
class Statement {
 public:
  // A statement that cannot be prepared raises with the same message, whatever its text.
  Statement(AdminStore& store, const char* sql) : store_(store) {
    if (sqlite3_prepare_v2(store.Db(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
      store.Failed("The store's users cannot be read");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& Bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be bound, as change(stored)
    // is in ChangeUser. Returns the statement so binds can be chained.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True for each row. SQLITE_DONE gives false, and any other code raises. One call runs an
  // INSERT, UPDATE or DELETE.
  bool Row() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) store_.Failed("The store's users cannot be changed");
    return false;
  }
  // A NULL column reads as an empty string. The length comes from sqlite3_column_bytes, so zero
  // bytes inside the text are kept.
  std::string Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  AdminStore& store_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Raises ERdaUserRefused with the first problem found, checking the name before the password.
void CheckUser(const std::string& userName, const std::string& password) {
  if (std::string problem = RdaUserNameProblem(userName); !problem.empty()) throw ERdaUserRefused(problem);
  if (std::string problem = RdaPasswordProblem(password); !problem.empty()) throw ERdaUserRefused(problem);
}

// Changes the stored form of an existing user in one transaction; raises when there is none.
void ChangeUser(const fs::path& dataFolder, const std::string& userName,
                const std::function<std::string(const std::string&)>& change) {
  AdminStore store(dataFolder);
  // The write lock is taken before the read, so the hash passed to change is still the stored one
  // when the update runs.
  store.Exec("BEGIN IMMEDIATE");
  std::string stored;
  bool found = false;
  {
    Statement read(store, "SELECT hash FROM rda_user WHERE name=?");
    found = read.Bind(1, userName).Row();
    if (found) stored = read.Text(0);
  }
  if (!found) {
    store.Exec("ROLLBACK");
    Fail("The store has no user " + userName);
  }
  Statement write(store, "UPDATE rda_user SET hash=? WHERE name=?");
  write.Bind(1, change(stored)).Bind(2, userName).Row();
  store.Exec("COMMIT");
}

// The copy's backup step, waiting out another connection's lock as a write would.
void CopyAll(sqlite3* from, sqlite3* to, const std::string& what) {
  // A failed init reports the destination connection's error.
  sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
  if (!backup) Fail(what + " cannot begin: " + std::string(sqlite3_errmsg(to)));
  const auto until = std::chrono::steady_clock::now() + RdaBusyTimeout();
  int rc;
  // All pages in one step: one read of the source, as it stood when the step began.
  while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Finish releases the backup object before rc is judged, on success and failure alike.
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) Fail(what + " failed: " + std::string(sqlite3_errstr(rc)));
}

void CheckStoreFile(sqlite3* db, const std::string& what) {
  sqlite3_stmt* stmt = nullptr;
  std::string result;
  // quick_check must answer exactly "ok". When it gives no row, the connection's error message is
  // reported instead.
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW)
    result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  if (result != "ok") Fail(what + " is damaged: " + (result.empty() ? sqlite3_errmsg(db) : result));
  // A file without the schema key in rda_info is refused, even when it is a sound SQLite database.
  if (sqlite3_prepare_v2(db, "SELECT value FROM rda_info WHERE key='schema'", -1, &stmt, nullptr) != SQLITE_OK ||
      sqlite3_step(stmt) != SQLITE_ROW) {
    sqlite3_finalize(stmt);
    Fail(what + " is no store of Retail Pro data");
  }
  sqlite3_finalize(stmt);
}

// Only after fsync succeeds is the copy's content known to be on the disk.
void SyncFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    if (fd >= 0) ::close(fd);
    Fail("The copy " + file.string() + " cannot be synced to the disk");
  }
  ::close(fd);
}

}  // namespace

std::string RdaUserNameProblem(const std::string& userName) {
  if (userName.empty()) return "A user needs a name";
  // Trimming changes the name only when it begins or ends with a blank.
  if (common::Trim(userName) != userName) return "A user name cannot begin or end with a blank";
  if (HasControlCharacter(userName)) return "A user name cannot hold a control character";
  if (userName.find('/') != std::string::npos)
    return "A user name cannot hold \"/\": the script server's log-in ends the name there";
  return {};
}

std::string RdaPasswordProblem(const std::string& password) {
  if (password.empty()) return "A password cannot be empty";
  if (common::Trim(password) != password)
    return "A password cannot begin or end with a blank: the log-in headers of /v1 drop them";
  if (HasControlCharacter(password)) return "A password cannot hold a control character";
  return {};
}

// An empty stored form is not disabled.
bool IsDisabledRdaHash(const std::string& stored) {
  return !stored.empty() && stored.front() == kDisabledMark;
}

// Strips a single leading mark only.
std::string EnabledRdaHash(const std::string& stored) {
  return IsDisabledRdaHash(stored) ? stored.substr(1) : stored;
}

std::vector<RdaUser> ListRdaUsers(const fs::path& dataFolder) {
  AdminStore store(dataFolder);
  Statement read(store, "SELECT name, hash FROM rda_user ORDER BY name");
  std::vector<RdaUser> users;
  while (read.Row()) users.push_back({read.Text(0), !IsDisabledRdaHash(read.Text(1))});
  return users;
}

// Unlike StoreRdaPassword, this takes the caller's salt and iterations and checks only for a blank
// name. INSERT OR REPLACE writes the hash unmarked, so a disabled user becomes active.
void SetRdaUser(const fs::path& dataFolder, const std::string& userName, const std::string& password,
                const std::string& salt, int iterations) {
  if (common::Trim(userName).empty()) Fail("A database user needs a name");
  const std::string hash = HashRdaPassword(password, salt, iterations);
  AdminStore store(dataFolder);
  Statement(store, "INSERT OR REPLACE INTO rda_user(name, hash) VALUES(?, ?)").Bind(1, userName).Bind(2, hash).Row();
}

void StoreRdaPassword(const fs::path& dataFolder, const std::string& userName, const std::string& password,
                      RdaPasswordChange change) {
  CheckUser(userName, password);
  // The hash is made before the store is opened, so the slow hashing runs without the write lock
  // held.
  const std::string hash = HashRdaPassword(password, NewSalt(), kRdaPasswordIterations);
  AdminStore store(dataFolder);
  store.Exec("BEGIN IMMEDIATE");
  std::string name, stored;
  {
    Statement read(store, "SELECT name, hash FROM rda_user WHERE name=?");
    if (read.Bind(1, userName).Row()) {
      name = read.Text(0);
      stored = read.Text(1);
    }
  }
  // CheckUser refuses empty names, so an empty name here means no row was found.
  const bool found = !name.empty();
  if (found && change == RdaPasswordChange::Add) {
    store.Exec("ROLLBACK");
    Fail("The store has a user " + name + " already");
  }
  if (!found && change == RdaPasswordChange::Change) {
    store.Exec("ROLLBACK");
    Fail("The store has no user " + userName);
  }
  if (found)
    // A user that is not active stays so with its new password.
    Statement(store, "UPDATE rda_user SET hash=? WHERE name=?")
        .Bind(1, IsDisabledRdaHash(stored) ? kDisabledMark + hash : hash)
        .Bind(2, name)
        .Row();
  else
    Statement(store, "INSERT INTO rda_user(name, hash) VALUES(?, ?)").Bind(1, userName).Bind(2, hash).Row();
  store.Exec("COMMIT");
}

void AddRdaUser(const fs::path& dataFolder, const std::string& userName, const std::string& password) {
  StoreRdaPassword(dataFolder, userName, password, RdaPasswordChange::Add);
}

void SetRdaUserPassword(const fs::path& dataFolder, const std::string& userName, const std::string& password) {
  StoreRdaPassword(dataFolder, userName, password, RdaPasswordChange::Change);
}

// Stripping the mark first means disabling a disabled user never doubles it, and enabling an
// active one changes nothing.
void SetRdaUserActive(const fs::path& dataFolder, const std::string& userName, bool active) {
  ChangeUser(dataFolder, userName, [&](const std::string& stored) {
    const std::string enabled = EnabledRdaHash(stored);
    return active ? enabled : kDisabledMark + enabled;
  });
}

// False when no user had the name.
bool RemoveRdaUser(const fs::path& dataFolder, const std::string& userName) {
  AdminStore store(dataFolder);
  Statement(store, "DELETE FROM rda_user WHERE name=?").Bind(1, userName).Row();
  return sqlite3_changes(store.Db()) > 0;
}

void BackupRdaDatabase(const fs::path& dataFolder, const fs::path& copyFile) {
  std::error_code ec;
  if (fs::exists(copyFile, ec)) Fail("The copy " + copyFile.string() + " exists already");
  AdminStore source(dataFolder);
  {
    // The copy is closed at the end of this scope, so everything is written and closed before it
    // is synced.
    DirectStore copy(copyFile, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    CopyAll(source.Db(), copy.db_, "The copy of the store");
    CheckStoreFile(copy.db_, "The copy " + copyFile.string());
  }
  SyncFile(copyFile);
}

void RestoreRdaDatabase(const fs::path& copyFile, const fs::path& dataFolder) {
  std::error_code ec;
  if (!fs::is_regular_file(copyFile, ec)) Fail("The copy " + copyFile.string() + " is missing");
  // The copy is checked before the store is opened, so a damaged copy leaves the store as it was.
  // SQLITE_OPEN_CREATE lets restore fill a folder that holds no store.
  DirectStore copy(copyFile, SQLITE_OPEN_READONLY);
  CheckStoreFile(copy.db_, "The copy " + copyFile.string());
  AdminStore store(dataFolder, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  CopyAll(copy.db_, store.Db(), "The restore of the store");
  CheckStoreFile(store.Db(), "The restored store");
}

}  // namespace tarvex::rda2

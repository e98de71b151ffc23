#include "dataaccess/rda2/store_probe.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "dataaccess/rda2/sqlite_rda_server.h"

namespace tarvex::rda2 {
namespace {

struct TCloseDatabase {
  void operator()(sqlite3* ADb) const { sqlite3_close_v2(ADb); }
};

}  // namespace

std::string StoreProblem(const std::filesystem::path& ADataFolder) {
  const std::filesystem::path file = ADataFolder / kRdaDatabaseFileName;
  // SQLite may hand a new connection a descriptor of the file that an earlier
  // one left open, and a descriptor of our own closed would drop the store's
  // locks: the file's mode is asked for instead, as the server's own user.
  if (faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    return std::string(kRdaDatabaseFileName) +
           (error == ENOENT ? " cannot be opened: " : " cannot be opened to read and write: ") +
           std::strerror(error) + " (" + file.string() + ")";
  }
  sqlite3* raw = nullptr;
  // Read-only: the probe never creates a file, takes a write lock or checkpoints the journal.
  const int opened = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, TCloseDatabase> db(raw);
  auto problem = [&](const char* AWhat) {
    return std::string(kRdaDatabaseFileName) + " " + AWhat + ": " + (db ? sqlite3_errmsg(db.get()) : "no memory") +
           " (" + file.string() + ")";
  };
  if (opened != SQLITE_OK) return problem("cannot be opened");
  // A store that another connection holds busy answers within the store's own busy time-out.
  sqlite3_busy_timeout(db.get(), static_cast<int>(RdaBusyTimeout().count()));
  // Reading the schema reads the file's first pages: an unreadable or broken file fails here.
  const int read = sqlite3_exec(db.get(), "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  if (read != SQLITE_OK) return problem("cannot be read");
  return "";
}

}  // namespace tarvex::rda2

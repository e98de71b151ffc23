// The file operations the recorder must see, made the ways the server makes
// them: plain libc calls, the C++ library's files and folders, a temporary
// file from a template, and SQLite's write-ahead log. Run under the recorder by
// its test: recorder_probe <recorded folder> <folder not recorded>.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

void Check(bool AOk, const char* AWhat) {
  if (AOk) return;
  std::perror(AWhat);
  std::exit(1);
}

void WriteAll(int AFd, const std::string& AText) {
  Check(::write(AFd, AText.data(), AText.size()) == static_cast<ssize_t>(AText.size()), "write");
}

void SyncFolder(const std::string& AFolder) {
  const int fd = ::open(AFolder.c_str(), O_RDONLY | O_DIRECTORY);
  Check(fd >= 0 && ::fsync(fd) == 0, "fsync of a folder");
  ::close(fd);
}

// A file written, synced and put in place by a rename its folder sync keeps.
void Replace(const std::string& AFolder) {
  const std::string temporary = AFolder + "/replaced.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  Check(fd >= 0, "open");
  WriteAll(fd, "replaced whole");
  Check(::fsync(fd) == 0, "fsync");
  ::close(fd);
  Check(::rename(temporary.c_str(), (AFolder + "/replaced.txt").c_str()) == 0, "rename");
  SyncFolder(AFolder);
}

// Written and never synced: a power cut takes it.
void Loose(const std::string& AFolder) {
  const int fd = ::open((AFolder + "/loose.txt").c_str(), O_WRONLY | O_CREAT, 0644);
  Check(fd >= 0, "open");
  WriteAll(fd, "not synced");
  const int copy = ::dup(fd);
  WriteAll(copy, " and more");
  ::close(copy);
  ::close(fd);
}

void FromTemplate(const std::string& AFolder) {
  std::string name = AFolder + "/made.XXXXXX.tmp";
  const int fd = ::mkstemps(name.data(), 4);
  Check(fd >= 0, "mkstemps");
  const struct iovec pieces[] = {{const_cast<char*>("in "), 3}, {const_cast<char*>("pieces"), 6}};
  Check(::writev(fd, pieces, 2) == 9, "writev");
  Check(::pwrite(fd, "IN", 2, 0) == 2, "pwrite");
  Check(::fdatasync(fd) == 0, "fdatasync");
  ::close(fd);
  Check(::link(name.c_str(), (AFolder + "/made.txt").c_str()) == 0, "link");
  Check(::unlink(name.c_str()) == 0, "unlink");
  SyncFolder(AFolder);
}

void Synced(const std::string& AFolder) {
  const int fd = ::open((AFolder + "/synced.txt").c_str(), O_WRONLY | O_CREAT | O_DSYNC, 0600);
  Check(fd >= 0, "open");
  WriteAll(fd, "written through O_DSYNC, then cut");
  Check(::ftruncate(fd, 7) == 0, "ftruncate");
  ::close(fd);
}

void LibraryCalls(const std::string& AFolder) {
  fs::create_directories(AFolder + "/sub/deeper");
  std::ofstream(AFolder + "/sub/stream.txt", std::ios::binary) << "from a file stream";
  std::ofstream(AFolder + "/sub/gone.txt") << "removed";
  fs::remove(AFolder + "/sub/gone.txt");
  fs::rename(AFolder + "/sub/deeper", AFolder + "/sub/renamed");
  fs::rename(AFolder + "/sub/stream.txt", AFolder + "/moved.txt");
}

void Store(const std::string& AFolder) {
  sqlite3* db = nullptr;
  Check(sqlite3_open((AFolder + "/store.db").c_str(), &db) == SQLITE_OK, "sqlite3_open");
  const char* statements[] = {"PRAGMA journal_mode=WAL",     "PRAGMA synchronous=FULL",
                              "CREATE TABLE t(v TEXT)",      "INSERT INTO t VALUES('one')",
                              "INSERT INTO t VALUES('two')", "INSERT INTO t VALUES('three')"};
  for (const char* sql : statements)
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
  Check(sqlite3_close(db) == SQLITE_OK, "sqlite3_close");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string folder = argv[1], outside = argv[2];
  Replace(folder);
  Loose(folder);
  FromTemplate(folder);
  Synced(folder);
  LibraryCalls(folder);
  Store(folder);
  // Neither is recorded: a folder skipped within the recorded one, and one outside it.
  std::ofstream(folder + "/skipped/log.txt") << "skipped";
  std::ofstream(outside + "/elsewhere.txt") << "not recorded";
  return 0;
}

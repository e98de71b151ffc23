// The recorder preloaded into a program built as the server is (with the
// sanitizers' runtime before it): what the program does to its files through
// libc, the C++ library and SQLite is recorded, nothing outside the recorded
// folder is, and the whole recording replayed gives back the folder the
// program left.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "crash_state.h"
#include "op_log.h"
#include "recording.h"

namespace tarvex::powercut {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The probe run once under the recorder, for all the tests of this file.
class RecorderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char name[] = "/tmp/powercut-recorder-XXXXXX";
    Root = fs::canonical(::mkdtemp(name));
    fs::create_directories(Root / "live/skipped");
    fs::create_directories(Root / "outside");
    fs::create_directories(Root / "start");
    std::ofstream(Root / "live/before.txt") << "there before";
    fs::copy(Root / "live", Root / "start/live", fs::copy_options::recursive);
    fs::remove_all(Root / "start/live/skipped");
    Recording = new TRecording((Root / "ops.log").string(), {(Root / "live").string()},
                               {(Root / "live/skipped").string()});
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [variable, value] : Recording->Environment(TARVEX_RECORDER))
        ::setenv(variable.c_str(), value.c_str(), 1);
      const std::string live = (Root / "live").string(), outside = (Root / "outside").string();
      ::execl(TARVEX_RECORDER_PROBE, TARVEX_RECORDER_PROBE, live.c_str(), outside.c_str(), nullptr);
      ::_exit(127);
    }
    ::waitpid(pid, &ProbeStatus, 0);
    Log = new TOpLog(TOpLog::Read(Recording->Log()));
    Replay = new TReplay(*Log, {{(Root / "live").string(), (Root / "start/live").string()}},
                         {(Root / "live/skipped").string()});
  }
  static void TearDownTestSuite() {
    delete Replay;
    delete Log;
    delete Recording;
    fs::remove_all(Root);
  }

  // The folder as ACut leaves it, built beside the live one.
  static fs::path Built(const TCut& ACut) {
    const fs::path target = Root / "built";
    Replay->Build(ACut, {target.string()});
    return target;
  }

  static bool Logged(TVerb AVerb, const std::string& APathEnd, const std::string& APath2End = "") {
    return std::any_of(Log->Ops().begin(), Log->Ops().end(), [&](const TOp& op) {
      return op.Verb == AVerb && op.Path.ends_with(APathEnd) && op.Path2.ends_with(APath2End);
    });
  }
  // Whether the file opened under that name was synced (fsync or fdatasync).
  static bool Synced(const std::string& APathEnd) {
    for (const TOp& open : Log->Ops())
      if (open.Verb == TVerb::Open && open.Path.ends_with(APathEnd))
        for (const TOp& sync : Log->Ops())
          if (sync.Verb == TVerb::Fsync && sync.Id == open.Id && sync.Seq > open.Seq) return true;
    return false;
  }

  static inline fs::path Root;
  static inline int ProbeStatus = -1;
  static inline TRecording* Recording = nullptr;
  static inline TOpLog* Log = nullptr;
  static inline TReplay* Replay = nullptr;
};

TEST_F(RecorderTest, EveryKindOfOperationIsRecordedAndNothingOutsideTheFolder) {
  ASSERT_TRUE(WIFEXITED(ProbeStatus) && WEXITSTATUS(ProbeStatus) == 0)
      << "the probe failed under the recorder";
  EXPECT_TRUE(Logged(TVerb::Rename, "/replaced.tmp", "/replaced.txt"));
  EXPECT_TRUE(Synced("/replaced.tmp"));
  EXPECT_TRUE(Synced("/live")) << "a folder's fsync";
  EXPECT_TRUE(Logged(TVerb::Link, ".tmp", "/made.txt")) << "a file made from a template";
  EXPECT_TRUE(Synced(".tmp")) << "fdatasync";
  EXPECT_TRUE(Logged(TVerb::Mkdir, "/sub/deeper")) << "std::filesystem";
  EXPECT_TRUE(Logged(TVerb::Unlink, "/sub/gone.txt")) << "std::filesystem::remove";
  EXPECT_TRUE(Logged(TVerb::Rename, "/sub/deeper", "/sub/renamed"));
  EXPECT_TRUE(Logged(TVerb::Open, "/sub/stream.txt")) << "a C++ file stream";
  // SQLite: its log synced at each commit, its folder synced when the log is made, its
  // shared memory mapped, the log removed at the close.
  EXPECT_TRUE(Synced("/store.db-wal"));
  EXPECT_TRUE(Logged(TVerb::Unlink, "/store.db-wal"));
  EXPECT_TRUE(std::any_of(Log->Ops().begin(), Log->Ops().end(),
                          [](const TOp& op) { return op.Verb == TVerb::Unseen && op.Text == "mapped"; }));
  EXPECT_EQ(Replay->MappedPaths().size(), 1u);
  for (const TOp& op : Log->Ops()) {
    EXPECT_EQ(op.Path.find("skipped"), std::string::npos) << op.Path;
    EXPECT_EQ(op.Path.find("elsewhere"), std::string::npos) << op.Path;
  }
  EXPECT_EQ(Replay->Problems(), std::vector<std::string>{});
}

TEST_F(RecorderTest, TheWholeRecordingReplayedIsTheFolderTheProgramLeft) {
  const fs::path built = Built({Replay->End(), TUnsynced::Kept, 0});
  std::vector<std::string> ignored = {"skipped"};
  for (const std::string& mapped : Replay->MappedPaths())
    ignored.push_back(fs::relative(mapped, Root / "live").string());
  EXPECT_EQ(FolderDifferences((Root / "live").string(), built.string(), ignored), std::vector<std::string>{});
}

TEST_F(RecorderTest, APowerCutAtTheEndKeepsWhatWasSyncedOnly) {
  const fs::path built = Built({Replay->End(), TUnsynced::Lost, 0});
  EXPECT_EQ(ReadAll(built / "replaced.txt"), "replaced whole");
  EXPECT_FALSE(fs::exists(built / "replaced.tmp"));
  EXPECT_EQ(ReadAll(built / "made.txt"), "IN pieces");
  EXPECT_EQ(ReadAll(built / "before.txt"), "there before");
  // Made before a later sync of its folder, its bytes never synced.
  ASSERT_TRUE(fs::exists(built / "loose.txt"));
  EXPECT_EQ(fs::file_size(built / "loose.txt"), 0u);
  // Written through O_DSYNC; the size change after it was not synced.
  EXPECT_EQ(ReadAll(built / "synced.txt"), "written through O_DSYNC, then cut");
  // Every commit of the store is there: each was synced.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((built / "store.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 3);
  sqlite3_finalize(count);
  sqlite3_close(db);
}

// At every sync of the probe's run, a cut that keeps nothing unsynced leaves a
// store that opens whole, with as many rows as were committed before.
TEST_F(RecorderTest, TheStoreOpensWholeAfterACutAtAnyOfItsSyncs) {
  int lastCount = 0;
  for (const uint64_t sync : Replay->SyncSeqs()) {
    for (const uint64_t moment : {sync, sync + 1}) {
      SCOPED_TRACE(Replay->OpText(sync));
      const fs::path built = Built({moment, TUnsynced::Lost, 0});
      if (!fs::exists(built / "store.db")) continue;
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open((built / "store.db").c_str(), &db), SQLITE_OK);
      sqlite3_stmt* check = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
      ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
      EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
      sqlite3_finalize(check);
      sqlite3_stmt* count = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &count, nullptr) == SQLITE_OK &&
          sqlite3_step(count) == SQLITE_ROW) {
        EXPECT_GE(sqlite3_column_int(count, 0), lastCount) << "a committed row was lost";
        lastCount = sqlite3_column_int(count, 0);
      }
      sqlite3_finalize(count);
      sqlite3_close(db);
    }
  }
  EXPECT_EQ(lastCount, 3);
}

}  // namespace
}  // namespace tarvex::powercut

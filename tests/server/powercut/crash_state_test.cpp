// The replayer's model of a power cut, on small recordings written by hand:
// what a sync covers survives, what none covers is lost (or, as the cut's
// choice says, kept, or kept in part but in order), and a folder's change
// needs a sync of the folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crash_state.h"
#include "op_log.h"

namespace tarvex::powercut {
namespace {

namespace fs = std::filesystem;

using TTree = std::map<std::string, std::string>;  // path -> bytes ("/" ending a folder)

class CrashStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/powercut-state-XXXXXX";
    FRoot = ::mkdtemp(name);
    fs::create_directories(FRoot / "start/one");
    fs::create_directories(FRoot / "start/two");
    std::ofstream(FRoot / "start/one/old.txt") << "old";
  }
  void TearDown() override { fs::remove_all(FRoot); }

  // The folders "/live/one" and "/live/two" as the cut leaves them, from the
  // recording's lines; the bytes of its writes are AData.
  TTree State(const std::string& ALines, const TCut& ACut, const std::string& AData = "0123456789") {
    const TOpLog log = TOpLog::Parse(ALines, AData);
    const TReplay replay(
        log, {{"/live/one", (FRoot / "start/one").string()}, {"/live/two", (FRoot / "start/two").string()}});
    EXPECT_EQ(replay.Problems(), std::vector<std::string>{});
    replay.Build(ACut, {(FRoot / "one").string(), (FRoot / "two").string()});
    TTree tree;
    for (const char* folder : {"one", "two"})
      for (const fs::directory_entry& item : fs::recursive_directory_iterator(FRoot / folder)) {
        const std::string path = fs::relative(item.path(), FRoot).string();
        std::ifstream in(item.path(), std::ios::binary);
        tree[item.is_directory() ? path + "/" : path] =
            item.is_directory() ? "" : std::string(std::istreambuf_iterator<char>(in), {});
      }
    return tree;
  }

  std::vector<std::string> Problems(const std::string& ALines) {
    const TOpLog log = TOpLog::Parse(ALines, "0123456789");
    const TReplay replay(
        log, {{"/live/one", (FRoot / "start/one").string()}, {"/live/two", (FRoot / "start/two").string()}});
    return replay.Problems();
  }

  fs::path FRoot;
};

// A file written beside its place, synced, renamed over it, and its folder synced.
constexpr const char* kReplace =
    "0 1 open 1:10 f c 644 /live/one/new.tmp\n"
    "1 1 write 1:10 0 4 0 -\n"
    "2 1 fsync 1:10\n"
    "3 1 rename /live/one/new.tmp /live/one/old.txt\n"
    "4 1 open 1:1 d - 755 /live/one\n"
    "5 1 fsync 1:1\n";

TEST_F(CrashStateTest, AReplacementSurvivesOnceItsFolderIsSyncedAndNotBefore) {
  struct TCase {
    uint64_t Moment;
    TUnsynced Unsynced;
    TTree Expected;
  };
  const TCase cases[] = {
      {0, TUnsynced::Lost, {{"one/old.txt", "old"}}},
      // The rename happened, but no sync of the folder came after it.
      {5, TUnsynced::Lost, {{"one/old.txt", "old"}}},
      // What a kill leaves at the same moment: the rename and its synced bytes.
      {5, TUnsynced::Kept, {{"one/old.txt", "0123"}}},
      {6, TUnsynced::Lost, {{"one/old.txt", "0123"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Moment);
    EXPECT_EQ(State(kReplace, {c.Moment, c.Unsynced, 0}), c.Expected);
  }
}

TEST_F(CrashStateTest, AFileRenamedBeforeItsBytesAreSyncedCanSurviveEmpty) {
  const std::string lines =
      "0 1 open 1:10 f c 644 /live/one/new.tmp\n"
      "1 1 write 1:10 0 4 0 -\n"
      "2 1 rename /live/one/new.tmp /live/one/old.txt\n"
      "3 1 open 1:1 d - 755 /live/one\n"
      "4 1 fsync 1:1\n";
  EXPECT_EQ(State(lines, {5, TUnsynced::Lost, 0}), (TTree{{"one/old.txt", ""}}));
  EXPECT_EQ(State(lines, {5, TUnsynced::Kept, 0}), (TTree{{"one/old.txt", "0123"}}));
}

// Some kept: for each file and each folder, only the first of its unsynced
// changes, in order; over many seeds every prefix shows and nothing else does.
TEST_F(CrashStateTest, WhatSurvivesUnsyncedIsTheFirstFewChangesOfEachFileAndFolder) {
  const std::string lines =
      "0 1 open 1:10 f c 644 /live/one/a\n"
      "1 1 write 1:10 0 2 0 -\n"
      "2 1 write 1:10 2 2 2 -\n"
      "3 1 open 1:11 f c 644 /live/one/b\n"
      "4 1 unlink /live/one/old.txt\n";
  const std::set<TTree> allowed = {
      {{"one/old.txt", "old"}},
      {{"one/old.txt", "old"}, {"one/a", ""}},
      {{"one/old.txt", "old"}, {"one/a", "01"}},
      {{"one/old.txt", "old"}, {"one/a", "0123"}},
      {{"one/old.txt", "old"}, {"one/a", ""}, {"one/b", ""}},
      {{"one/old.txt", "old"}, {"one/a", "01"}, {"one/b", ""}},
      {{"one/old.txt", "old"}, {"one/a", "0123"}, {"one/b", ""}},
      {{"one/a", ""}, {"one/b", ""}},
      {{"one/a", "01"}, {"one/b", ""}},
      {{"one/a", "0123"}, {"one/b", ""}},
  };
  std::set<TTree> seen;
  for (uint32_t seed = 0; seed < 200; ++seed) {
    const TTree state = State(lines, {5, TUnsynced::SomeKept, seed});
    EXPECT_TRUE(allowed.contains(state)) << "seed " << seed;
    seen.insert(state);
  }
  EXPECT_EQ(seen, allowed);
}

TEST_F(CrashStateTest, SyncedWritesSyncfsAndFoldersMadeSurvive) {
  struct TCase {
    const char* Name;
    std::string Lines;
    TTree Expected;
  };
  const TCase cases[] = {
      {"a write through O_SYNC",
       "0 1 open 1:1 d - 755 /live/one\n1 1 fsync 1:1\n2 1 open 1:20 f - 644 /live/one/old.txt\n"
       "3 1 write 1:20 0 2 0 s\n4 1 write 1:20 1 2 5 -\n",
       {{"one/old.txt", "01d"}}},
      {"a truncate synced",
       "0 1 open 1:20 f t 644 /live/one/old.txt\n1 1 write 1:20 0 1 9 -\n2 1 trunc 1:20 5\n3 1 fsync 1:20\n",
       {{"one/old.txt", std::string("9\0\0\0\0", 5)}}},
      {"syncfs covers every file and folder",
       "0 1 mkdir /live/two/sub 755\n1 1 open 1:30 f c 600 /live/two/sub/f\n2 1 write 1:30 0 3 3 -\n"
       "3 1 syncfs\n",
       {{"one/old.txt", "old"}, {"two/sub/", ""}, {"two/sub/f", "345"}}},
      {"a file in a folder made but not synced is lost with it",
       "0 1 mkdir /live/two/sub 755\n1 1 open 1:2 d - 755 /live/two/sub\n2 1 open 1:30 f c 600 "
       "/live/two/sub/f\n"
       "3 1 write 1:30 0 3 3 -\n4 1 fsync 1:30\n5 1 fsync 1:2\n",
       {{"one/old.txt", "old"}}},
      {"a link kept, the name it came from removed",
       "0 1 open 1:30 f c 644 /live/one/t\n1 1 write 1:30 0 3 0 -\n2 1 fsync 1:30\n"
       "3 1 link /live/one/t /live/one/l\n4 1 unlink /live/one/t\n5 1 open 1:1 d - 755 /live/one\n6 1 fsync "
       "1:1\n",
       {{"one/old.txt", "old"}, {"one/l", "012"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(State(c.Lines, {100, TUnsynced::Lost, 0}), c.Expected);
  }
}

// A rename from one folder to another is a change in each: the file may be
// under both names after a cut, or under neither.
TEST_F(CrashStateTest, AMoveToAnotherFolderNeedsBothFoldersSynced) {
  const std::string lines =
      "0 1 rename /live/one/old.txt /live/two/moved.txt\n"
      "1 1 open 1:2 d - 755 /live/two\n"
      "2 1 fsync 1:2\n"
      "3 1 open 1:1 d - 755 /live/one\n"
      "4 1 fsync 1:1\n";
  EXPECT_EQ(State(lines, {3, TUnsynced::Lost, 0}), (TTree{{"one/old.txt", "old"}, {"two/moved.txt", "old"}}));
  EXPECT_EQ(State(lines, {5, TUnsynced::Lost, 0}), (TTree{{"two/moved.txt", "old"}}));
}

TEST_F(CrashStateTest, WhatTheModelCannotFollowIsAProblem) {
  const std::pair<const char*, const char*> cases[] = {
      {"a write to a file never opened", "0 1 write 1:99 0 1 0 -\n"},
      {"a file opened that was never made", "0 1 open 1:20 f - 644 /live/one/never.txt\n"},
      {"written through stdio", "0 1 open 1:20 f - 644 /live/one/old.txt\n1 1 unseen 1:20 stdio\n"},
      {"an exchange of names", "0 1 exchange /live/one/old.txt /live/one/other\n"},
      {"outside the recorded folders", "0 1 open 1:20 f c 644 /elsewhere/f\n"},
  };
  for (const auto& [name, lines] : cases) EXPECT_EQ(Problems(lines).size(), 1u) << name;
}

TEST_F(CrashStateTest, ALineThatCannotBeReadIsNamed) {
  EXPECT_THROW(TOpLog::Parse("0 1 write 1:2 0 40 0 -\n", "short"), std::runtime_error);
  EXPECT_THROW(TOpLog::Parse("0 1 teleport /a\n"), std::runtime_error);
  EXPECT_THROW(TOpLog::Parse("x 1 syncfs\n"), std::runtime_error);
  const TOpLog log = TOpLog::Parse("1 1 mark later\n0 2 unlink /a%20b%25\n");
  ASSERT_EQ(log.Ops().size(), 2u);
  EXPECT_EQ(log.Ops()[0].Path, "/a b%") << "in the order of their numbers, paths unescaped";
  EXPECT_EQ(EscapedPath("/a b%"), "/a%20b%25");
}

}  // namespace
}  // namespace tarvex::powercut

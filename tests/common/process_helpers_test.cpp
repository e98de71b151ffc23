#include "common/process_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

using namespace tarvex::common;

namespace {

// Each run takes its own names and its own lock folder, so parallel runs cannot meet.
class ProcessHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-locks-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    FRoot = pattern;
    FLocks = FRoot + "/locks";
    SetLockFolder(FLocks);
    FSuffix = std::to_string(getpid());
  }
  void TearDown() override {
    SetLockFolder("");
    std::filesystem::remove_all(FRoot);
  }
  std::string Name(const std::string& stem) const { return "tarvex-test-" + stem + "-" + FSuffix; }

  std::string FRoot;
  std::string FLocks;
  std::string FSuffix;
};

// A process that asks IsOnlyInstance, reports the answer and then, when told to hold, keeps running
// until its release pipe is closed.
struct Instance {
  pid_t pid = -1;
  int releaseFd = -1;
  char answer = '?';

  static Instance Start(const std::string& mutexName, const std::string& blockName, bool hold) {
    int result[2], release[2];
    if (pipe(result) != 0 || pipe(release) != 0) return {};
    Instance instance;
    instance.pid = fork();
    if (instance.pid == 0) {
      close(result[0]);
      close(release[1]);
      char answer = 'E';
      try {
        answer = IsOnlyInstance(mutexName, blockName, "", "") ? '1' : '0';
      } catch (...) {
      }
      if (write(result[1], &answer, 1) != 1) _exit(2);
      if (hold) {
        char byte;
        while (read(release[0], &byte, 1) > 0) {
        }
      }
      _exit(0);  // no test-framework clean-up in the copy of the test process
    }
    close(result[1]);
    close(release[0]);
    instance.releaseFd = release[1];
    if (read(result[0], &instance.answer, 1) != 1) instance.answer = 'X';
    close(result[0]);
    return instance;
  }

  void End(bool kill) {
    if (kill) ::kill(pid, SIGKILL);
    close(releaseFd);
    int status;
    waitpid(pid, &status, 0);
  }
};

}  // namespace

TEST_F(ProcessHelpers, SecondInstanceIsRefusedWhileTheFirstRuns) {
  for (bool killFirst : {false, true}) {
    SCOPED_TRACE(killFirst ? "first instance killed" : "first instance ended");
    const std::string mutexName = Name("instance-" + std::to_string(killFirst));
    const std::string blockName = Name("block-" + std::to_string(killFirst));

    Instance first = Instance::Start(mutexName, blockName, true);
    EXPECT_EQ(first.answer, '1');
    Instance second = Instance::Start(mutexName, blockName, false);
    EXPECT_EQ(second.answer, '0');
    second.End(false);
    first.End(killFirst);

    Instance next = Instance::Start(mutexName, blockName, false);
    EXPECT_EQ(next.answer, '1');
    next.End(false);
    // A killed instance leaves its block behind.
    shm_unlink(("/" + InstanceBlockName(blockName)).c_str());
  }
  struct stat info {};
  ASSERT_EQ(stat(FLocks.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ProcessHelpers, LockFolderOthersMayWriteInIsRefused) {
  const std::string open = FRoot + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  SetLockFolder(open);
  EXPECT_THROW(TMutex(Name("m"), true), EAbort);

  const std::string link = FRoot + "/link";
  ASSERT_EQ(symlink(FRoot.c_str(), link.c_str()), 0);
  SetLockFolder(link);
  EXPECT_THROW(TMutex(Name("m"), true), EAbort);

  SetLockFolder(FLocks);
  for (const char* bad : {"", "..", "a/b"}) EXPECT_THROW(TMutex(bad, true), EAbort) << bad;
}

TEST_F(ProcessHelpers, MutexIsOwnedByOneThreadAtATime) {
  TMutex mutex(Name("threads"), false);
  EXPECT_TRUE(mutex.Get(0));
  EXPECT_TRUE(mutex.Get(0));  // the owner may take it again

  auto tryFromOtherThread = [&] {
    bool got = false;
    std::thread([&] {
      got = mutex.Get(20);
      if (got) mutex.Release();
    }).join();
    return got;
  };
  EXPECT_FALSE(tryFromOtherThread());
  bool releasedByOther = true;
  std::thread([&] { releasedByOther = mutex.Release(); }).join();
  EXPECT_FALSE(releasedByOther);

  EXPECT_TRUE(mutex.Release());
  EXPECT_FALSE(tryFromOtherThread());  // still held once
  EXPECT_TRUE(mutex.Release());
  EXPECT_TRUE(tryFromOtherThread());
  EXPECT_FALSE(mutex.Release());
}

TEST_F(ProcessHelpers, GlobalMutexIsOwnedByItsCreatorWhenNobodyHoldsIt) {
  TMutex first(Name("global"), true);
  EXPECT_TRUE(first.Get(0));
  // A second handle in the same process is another holder, as a second process would be.
  TMutex second(Name("global"), true);
  EXPECT_FALSE(second.Get(0));
  EXPECT_TRUE(first.Release());
  EXPECT_TRUE(first.Release());
  EXPECT_TRUE(second.Get(0));
  EXPECT_TRUE(second.Release());
}

TEST_F(ProcessHelpers, SharedMemoryIsSharedByName) {
  const std::string name = Name("block");
  {
    TSharedMem creator(name, true, 16);
    EXPECT_TRUE(creator.Created());
    TSharedMem opener(name, false, 16);
    EXPECT_FALSE(opener.Created());
    static_cast<char*>(creator.FileView())[15] = 'x';
    EXPECT_EQ(static_cast<char*>(opener.FileView())[15], 'x');

    struct stat info {};
    int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fstat(fd, &info), 0);
    close(fd);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // The creator removed the name: the next one starts afresh.
  TSharedMem again(name, false, 16);
  EXPECT_TRUE(again.Created());
  EXPECT_EQ(static_cast<char*>(again.FileView())[15], '\0');
}

TEST_F(ProcessHelpers, SharedMemoryFailuresCarryTheSystemError) {
  for (const std::string& bad : {std::string("a/b"), std::string()}) {
    try {
      TSharedMem block(bad, false, 16);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "TSharedMem failed to construct - CreateFileMapping failed [22]");
    }
  }
}

TEST_F(ProcessHelpers, TheInstanceBlockIsNamedForItsUserAndLockFolder) {
  const std::string block = Name("instance");
  // A block of the plain name that another user made: given away where this
  // user may (root), else with no access at all, as another user's would be.
  const int squatter = shm_open(("/" + block).c_str(), O_CREAT | O_EXCL | O_RDWR, 0);
  ASSERT_GE(squatter, 0);
  if (fchown(squatter, 65534, 65534) != 0) {
    // Not root: the mode alone keeps this user out.
  }
  close(squatter);
  EXPECT_THROW(TSharedMem(block, true, 16), Exception);
  const std::string own = InstanceBlockName(block);
  EXPECT_NE(own, block);
  EXPECT_NE(own.find("." + std::to_string(geteuid()) + "."), std::string::npos) << own;
  SetLockFolder(FLocks + "-other");
  EXPECT_NE(InstanceBlockName(block), own);
  SetLockFolder(FLocks);
  Instance first = Instance::Start(Name("mutex"), block, false);
  EXPECT_EQ(first.answer, '1');
  first.End(false);
  shm_unlink(("/" + block).c_str());
}


// The server's writers of durable files under a power cut, each on its own: the writer probe
// runs them under the recorder, and the replayer builds what a cut at and after every sync
// leaves. When a writer has returned (and its caller answers, or commits what names the
// file), the file it wrote survives whole; at any moment each file is one of its versions,
// whole, and a batch of held files is all there or none of it once the start took it up.
//
// The fixtures are what runs of the power-cut test recorded before their faults were mended:
// a held document's claim not synced before the store's commit, a picture not synced before
// the store's commit of the record that names it, and the Cache folder's own name not synced
// before the first held document in it was answered.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "crash_state.h"
#include "dataaccess/documents/held_files.h"
#include "op_log.h"
#include "recording.h"
#include "server/encrypted_file.h"

namespace tarvex::powercut {
namespace {

namespace fs = std::filesystem;
namespace documents = dataaccess::documents;

constexpr const char* kKey = "the probe's key";
constexpr const char* kOldConfig = "<CONFIG><FORMAT version=\"1.1\"/></CONFIG>";
constexpr const char* kNewConfig = "<CONFIG><FORMAT version=\"1.2\"/></CONFIG>";
const std::string kPicture = "\xFF\xD8 a picture \xFF\xD9";
constexpr const char* kInvoiceFile = "<?xml version=\"1.0\"?><DOCUMENT/>";

std::string ReadAll(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An empty folder of the test's own, removed at the end.
class TFolder {
 public:
  TFolder() {
    char name[] = "/tmp/powercut-order-XXXXXX";
    FPath = fs::canonical(::mkdtemp(name));
  }
  ~TFolder() { fs::remove_all(FPath); }
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

class SyncOrderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Root = new TFolder();
    const fs::path live = Root->Path() / "live";
    for (const char* folder : {"cache", "ecm", "settings", "acks"}) fs::create_directories(live / folder);
    server::WriteEncryptedFile((live / "settings/Tarvex.cfg").string(), kOldConfig, kKey);
    std::ofstream(live / "cache/INVOICE_2.xml") << "<held two/>";
    fs::copy(live, Root->Path() / "start", fs::copy_options::recursive);
    Recording = new TRecording((Root->Path() / "ops.log").string(), {live.string()});
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [variable, value] : Recording->Environment(TARVEX_RECORDER))
        ::setenv(variable.c_str(), value.c_str(), 1);
      ::execl(TARVEX_WRITER_PROBE, TARVEX_WRITER_PROBE, live.c_str(), nullptr);
      ::_exit(127);
    }
    ::waitpid(pid, &ProbeStatus, 0);
    Log = new TOpLog(TOpLog::Read(Recording->Log()));
    Replay = new TReplay(*Log, {{live.string(), (Root->Path() / "start").string()}});
  }
  static void TearDownTestSuite() {
    delete Replay;
    delete Log;
    delete Recording;
    delete Root;
  }

  // The moment just after the writer named AAck returned.
  static uint64_t AckMoment(const std::string& AAck) {
    for (const TOp& open : Log->Ops())
      if (open.Verb == TVerb::Open && open.Path.ends_with("/acks/" + AAck))
        for (const TOp& sync : Log->Ops())
          if (sync.Verb == TVerb::Fsync && sync.Id == open.Id && sync.Seq > open.Seq) return sync.Seq + 1;
    ADD_FAILURE() << "no acknowledgement " << AAck;
    return 0;
  }

  // Built where the probe wrote: a batch's commit note names its files by their paths.
  static fs::path Built(const TCut& ACut) {
    Replay->Build(ACut);
    return Root->Path() / "live";
  }

  // What the next start makes of the held files.
  static void TakeUp(const fs::path& AState) {
    std::set<std::string> stillClaimed;
    documents::TakeUpHeldFiles((AState / "cache").string(), {}, stillClaimed);
  }

  static inline TFolder* Root = nullptr;
  static inline int ProbeStatus = -1;
  static inline TRecording* Recording = nullptr;
  static inline TOpLog* Log = nullptr;
  static inline TReplay* Replay = nullptr;
};

TEST_F(SyncOrderTest, EachWriterReturnsWithWhatItWroteOnTheDisk) {
  ASSERT_TRUE(WIFEXITED(ProbeStatus) && WEXITSTATUS(ProbeStatus) == 0) << "the writer probe failed";
  ASSERT_EQ(Replay->Problems(), std::vector<std::string>{});
  const fs::path state = Root->Path() / "live";
  struct TCase {
    const char* Ack;
    std::function<void()> Check;
  };
  const TCase cases[] = {
      {"folders", [&] { EXPECT_EQ(ReadAll(state / "state/new/Cache/INVOICE_9.xml"), "<held first/>"); }},
      {"held", [&] { EXPECT_EQ(ReadAll(state / "cache/INVOICE_1.xml"), "<held one/>"); }},
      {"batch",
       [&] {
         TakeUp(state);
         EXPECT_EQ(ReadAll(state / "cache/INVOICE_2.xml"), "<held two, again/>");
         EXPECT_EQ(ReadAll(state / "cache/INVOICE_3.xml"), "<held three/>");
       }},
      // The store commits the document next: its held file must be claimed by then, or a
      // cut after the commit leaves it held as well.
      {"claim",
       [&] {
         EXPECT_FALSE(fs::exists(state / "cache/INVOICE_1.xml"));
         EXPECT_EQ(ReadAll(state / "cache/INVOICE_1.xml.finalising"), "<held one/>");
       }},
      {"picture", [&] { EXPECT_EQ(ReadAll(state / "data/Pictures/customer_1.jpg"), kPicture); }},
      {"ecm", [&] { EXPECT_EQ(ReadAll(state / "ecm/invoice00001.xml"), kInvoiceFile); }},
      {"config",
       [&] {
         EXPECT_EQ(server::ReadEncryptedFile((state / "settings/Tarvex.cfg").string(), kKey), kNewConfig);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ack);
    Built({AckMoment(c.Ack), TUnsynced::Lost, 0});
    c.Check();
  }
}

TEST_F(SyncOrderTest, AtEveryMomentEachFileIsOneOfItsVersionsWhole) {
  std::set<uint64_t> moments;
  for (const uint64_t sync : Replay->SyncSeqs()) moments.insert({sync, sync + 1});
  for (const uint64_t moment : moments) {
    for (const TUnsynced unsynced : {TUnsynced::Lost, TUnsynced::SomeKept, TUnsynced::Kept}) {
      const TCut cut{moment, unsynced, static_cast<uint32_t>(moment)};
      SCOPED_TRACE(cut.Text() + ", just after " + Replay->OpText(moment - 1));
      const fs::path state = Built(cut);
      TakeUp(state);
      if (fs::exists(state / "cache/INVOICE_1.xml")) {
        EXPECT_EQ(ReadAll(state / "cache/INVOICE_1.xml"), "<held one/>");
      }
      const std::string two = ReadAll(state / "cache/INVOICE_2.xml");
      if (fs::exists(state / "cache/INVOICE_3.xml")) {
        EXPECT_EQ(two, "<held two, again/>") << "a batch in part";
        EXPECT_EQ(ReadAll(state / "cache/INVOICE_3.xml"), "<held three/>");
      } else {
        EXPECT_EQ(two, "<held two/>") << "a batch in part";
      }
      if (fs::exists(state / "data/Pictures/customer_1.jpg")) {
        EXPECT_EQ(ReadAll(state / "data/Pictures/customer_1.jpg"), kPicture);
      }
      for (const fs::directory_entry& entry : fs::directory_iterator(state / "ecm")) {
        if (entry.path().filename().string().starts_with("invoice")) {
          EXPECT_EQ(ReadAll(entry.path()), kInvoiceFile);
        }
      }
      std::string config;
      EXPECT_NO_THROW(config = server::ReadEncryptedFile((state / "settings/Tarvex.cfg").string(), kKey));
      EXPECT_TRUE(config == kOldConfig || config == kNewConfig) << config;
      if (HasFailure()) return;
    }
  }
}

// The fixtures' recordings, with paths under /R, replayed from empty folders.
class SyncOrderFixtureTest : public ::testing::Test {
 protected:
  // The folder ALive (under /R) as a cut just after the fixture's mark that begins with
  // AMark leaves it, with nothing unsynced kept.
  fs::path AfterMark(const std::string& AFixture, const std::string& ALive, const std::string& AMark) {
    const TOpLog log =
        TOpLog::Read(std::string(TARVEX_TEST_SOURCE_DIR) + "/fixtures/" + AFixture + "/ops.log");
    fs::create_directories(FFolder.Path() / "start");
    const TReplay replay(log, {{ALive, (FFolder.Path() / "start").string()}});
    EXPECT_EQ(replay.Problems(), std::vector<std::string>{});
    uint64_t moment = 0;
    for (const TOp& op : log.Ops())
      if (op.Verb == TVerb::Mark && op.Text.starts_with(AMark)) moment = op.Seq + 1;
    EXPECT_NE(moment, 0u) << "no mark " << AMark;
    replay.Build({moment, TUnsynced::Lost, 0}, {(FFolder.Path() / "state").string()});
    return FFolder.Path() / "state";
  }

  TFolder FFolder;
};

// A cut after the commit kept the commit and lost the claim: the document was stored, and
// held still. The start finishes the finalisation by the store's note.
TEST_F(SyncOrderFixtureTest, AClaimLostToAPowerCutAfterTheCommitIsFinishedAtTheStart) {
  const fs::path cache = AfterMark("held-claim-not-synced", "/R/prog/Cache", "the store commits");
  const std::string held = "SalesOrder_0E6A4C2B0FAD5584.xml";
  ASSERT_TRUE(fs::exists(cache / held)) << "the fixture's fault: the claim was lost";
  ASSERT_FALSE(fs::exists(cache / (held + ".finalising")));
  std::set<std::string> stillClaimed;
  const documents::THeldFilesTakenUp takenUp =
      documents::TakeUpHeldFiles(cache.string(), {held}, stillClaimed);
  EXPECT_EQ(takenUp.Finished, 1);
  EXPECT_FALSE(fs::exists(cache / held)) << "the stored document is held as well";
  EXPECT_TRUE(stillClaimed.empty());
}

// The record named a picture whose bytes never reached the disk: the order the picture was
// written in then. Now it is synced, file and folder, before the writer returns (above).
TEST_F(SyncOrderFixtureTest, APictureNotSyncedIsLostAtTheCommitOfTheRecordNamingIt) {
  const fs::path pictures = AfterMark("picture-not-synced", "/R/data/Pictures", "the store commits");
  EXPECT_FALSE(fs::exists(pictures / "customer_0E6A4C2B0FDEA97C.jpg"))
      << "the fixture's fault: the picture is lost";
}

// The held invoice and its Cache folder were synced, and answered; the folder holding Cache
// was not, so the cut took the folder and the invoice with it. The start now syncs the
// folders it makes (above).
TEST_F(SyncOrderFixtureTest, AHeldDocumentIsLostWithACacheFolderWhoseNameWasNotSynced) {
  const fs::path prog = AfterMark("cache-folder-not-synced", "/R/prog", "answer 1 200");
  EXPECT_FALSE(fs::exists(prog / "Cache/INVOICE_0E6A4C2F9E34AE0E.xml"))
      << "the fixture's fault: the answered invoice is lost";
}

}  // namespace
}  // namespace tarvex::powercut

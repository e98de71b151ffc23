/*
 * Tests TKeptAnswers, which ties an owner's key to one request and the answer kept for it. Begin
 * returns a turn whose outcome says one of these: run the request, replay a kept answer, rebuild
 * an answer from a note left behind, refuse another request under the same key, or refuse because
 * the limits are reached. A turn that ends without Keep frees its key, and a Begin on a key whose
 * turn is still open waits for that turn. The fixture gives each test a fresh store in a temporary
 * data folder and a cache folder for note files. The last test checks that the note file format
 * round-trips exactly.
 */
#include "server/kept_answers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dataaccess/rda2/kept_answers.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "support/temp_folder.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;
using TOutcome = TKeptAnswers::TOutcome;

// Seconds since the Unix epoch, the unit the tests use for a note's stored time, so that Now() -
// 1000 is 1000 s ago.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class KeptAnswersTest : public ::testing::Test {
 protected:
  KeptAnswersTest() {
    // The cache folder must exist before WriteNoteFile's ofstream can open a file there, and the
    // store is created before any TKeptAnswers opens the data folder.
    fs::create_directories(Data());
    fs::create_directories(Cache());
    rda2::CreateRdaDatabase(Data());
  }
  std::string Data() const { return FRoot.Path() + "data"; }
  std::string Cache() const { return FRoot.Path() + "Cache/"; }
  // Writes a note file as a held write would leave it, under the name KeptAnswerFileName derives
  // from the owner and key.
  void WriteNoteFile(const rda2::KeptAnswerNote& ANote) {
    std::ofstream(Cache() + rda2::KeptAnswerFileName(ANote.owner, ANote.key), std::ios::binary)
        << rda2::KeptAnswerFileBytes(ANote);
  }

  TempFolder FRoot;
};

TEST_F(KeptAnswersTest, AWriteNotedButNeverAnsweredIsMadeAgainFromItsNoteAndThenReplayed) {
  // A record's note in the store and a held write's note file, both left by a kill.
  rda2::KeptAnswerStore(Data()).Add({"ADA", "in-store", "request-1", "10000042", Now()});
  WriteNoteFile({"ADA", "in-file", "request-2", "7", Now()});
  // Opening the object takes the file's note into the store and deletes the file. From then on
  // both keys behave alike.
  TKeptAnswers kept(Data(), Cache());
  EXPECT_FALSE(fs::exists(Cache() + rda2::KeptAnswerFileName("ADA", "in-file"))) << "taken into the store";
  for (const auto& [key, request, id] : {std::tuple{"in-store", "request-1", "10000042"},
                                         std::tuple{"in-file", "request-2", "7"}}) {
    SCOPED_TRACE(key);
    // A different request under a noted key is refused, and the note stays for the request it
    // names.
    EXPECT_EQ(kept.Begin("ADA", key, "another request").Outcome(), TOutcome::OtherRequest);
    {
      // Rebuild hands back the note, so the caller can answer for the record whose id it holds.
      // Keep stores the answer, and the block's end closes the turn.
      TKeptAnswers::TTurn turn = kept.Begin("ADA", key, request);
      ASSERT_EQ(turn.Outcome(), TOutcome::Rebuild);
      EXPECT_EQ(turn.Kept().note.id, id);
      turn.Keep("", 201, "application/json", {{"Location", std::string("/v2/x/") + id}}, "{}");
    }
    TKeptAnswers::TTurn replay = kept.Begin("ADA", key, request);
    ASSERT_EQ(replay.Outcome(), TOutcome::Replay);
    EXPECT_EQ(replay.Kept().status, 201);
    EXPECT_EQ(replay.Kept().headers, (std::vector<std::pair<std::string, std::string>>{
                                         {"Location", std::string("/v2/x/") + id}}));
    EXPECT_EQ(replay.Kept().body, "{}");
    // Another user's key of the same name is its own.
    EXPECT_EQ(kept.Begin("CLERK", key, request).Outcome(), TOutcome::Run);
  }
}

// The limits are 100 s, 1 and 100. A note 1000 s old is past the 100 s retention, so its key runs
// afresh even for another request.
TEST_F(KeptAnswersTest, AKeyPastItsRetentionIsForgottenAndFreesItsShare) {
  rda2::KeptAnswerStore(Data()).Add({"ADA", "old", "request", "1", Now() - 1000});
  TKeptAnswers kept(Data(), Cache());
  kept.SetLimits({std::chrono::seconds(100), 1, 100});
  {
    TKeptAnswers::TTurn turn = kept.Begin("ADA", "old", "another request");
    EXPECT_EQ(turn.Outcome(), TOutcome::Run) << "forgotten, not another request's";
    turn.Keep("2", 201, "", {}, "");
  }
  // The answer kept above takes the single share, so a new key is refused as Full, with a retry
  // time of 1 to 100 s.
  TKeptAnswers::TTurn full = kept.Begin("ADA", "new", "request");
  EXPECT_EQ(full.Outcome(), TOutcome::Full);
  EXPECT_GT(full.RetryAfter().count(), 0);
  EXPECT_LE(full.RetryAfter().count(), 100);
}

TEST_F(KeptAnswersTest, AWriteThatWasNotMadeLeavesItsKeyAndShareFree) {
  TKeptAnswers kept(Data(), Cache());
  // With room for one kept answer, a turn that ends without Keep leaves the key free, so another
  // request runs under it.
  kept.SetLimits({std::chrono::seconds(1000), 1, 100});
  EXPECT_EQ(kept.Begin("ADA", "k", "request").Outcome(), TOutcome::Run);  // ended without Keep
  TKeptAnswers::TTurn again = kept.Begin("ADA", "k", "another request");
  EXPECT_EQ(again.Outcome(), TOutcome::Run);
  // A retry while the first runs waits for it, then answers what it kept.
  std::thread retry([&] {
    TKeptAnswers::TTurn waited = kept.Begin("ADA", "k", "another request");
    EXPECT_EQ(waited.Outcome(), TOutcome::Replay);
    EXPECT_EQ(waited.Kept().body, "kept");
  });
  again.Keep("1", 201, "text/plain", {}, "kept");
  retry.join();
  // Its answer survives the object.
  TKeptAnswers reopened(Data(), Cache());
  EXPECT_EQ(reopened.Begin("ADA", "k", "another request").Outcome(), TOutcome::Replay);
}

TEST(KeptAnswerFileTest, ANoteFileReadsBackAsWrittenAndNothingElseReadsAsOne) {
  // The owner holds a newline and the key holds a NUL byte, so the format cannot rely on
  // separators or terminators.
  const rda2::KeptAnswerNote note{"O\nWNER", std::string("k\0y", 3), "r", "", 42};
  const std::string bytes = rda2::KeptAnswerFileBytes(note);
  const std::optional<rda2::KeptAnswerNote> read = rda2::ReadKeptAnswerFile(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->owner, note.owner);
  EXPECT_EQ(read->key, note.key);
  EXPECT_EQ(read->request, note.request);
  EXPECT_EQ(read->id, note.id);
  EXPECT_EQ(read->stored, 42);
  // Every shorter prefix, and the bytes with one extra byte appended, must read as nothing.
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(rda2::ReadKeptAnswerFile(bytes.substr(0, cut))) << cut;
  EXPECT_FALSE(rda2::ReadKeptAnswerFile(bytes + "x"));
  EXPECT_TRUE(rda2::IsKeptAnswerFileName(rda2::KeptAnswerFileName("A", "k")));
  // The file name must keep owners apart even when one holds a newline.
  EXPECT_NE(rda2::KeptAnswerFileName("A", "k"), rda2::KeptAnswerFileName("A\n1", "k"));
  // A cache file of another kind must not be taken for a note file.
  EXPECT_FALSE(rda2::IsKeptAnswerFileName("INVOICE_0E6A4C350D1221F9.xml"));
}

}  // namespace
}  // namespace tarvex::server::testing

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dataaccess/rda2/kept_answers.h"

namespace tarvex::server {

// How long, and for how many keys, the answers of writes with an
// Idempotency-Key are kept: each user's keys within a share of their own, all
// of them within a bound of the store's.
struct TKeptAnswerLimits {
  std::chrono::seconds Retention{24 * 60 * 60};
  int64_t PerUser = 10000;
  int64_t Entries = 100000;
};

// The answers of the second REST API's writes with an Idempotency-Key, kept in
// the store: noted with each write (in its transaction, or with its held
// files), kept whole before the answer is sent. A key is its user's: one user's
// keys neither evict nor answer another's. A request with a key that another
// request with it is running waits for that one and answers what it answered.
class TKeptAnswers {
 public:
  // The kept answers of the store of ADataFolder; the notes that held writes
  // left in ACacheFolder (a process killed before it kept their answers) are
  // taken into the store.
  TKeptAnswers(const std::filesystem::path& ADataFolder, std::string ACacheFolder);
  ~TKeptAnswers();
  void SetLimits(const TKeptAnswerLimits& ALimits);
  const TKeptAnswerLimits& Limits() const { return FLimits; }

  enum class TOutcome {
    Run,           // the key is new: the request runs, its write noted with AnswerNote()
    Replay,        // the answer of the key as it was sent
    Rebuild,       // the key's write was made, its answer never sent: made again from the note
    OtherRequest,  // the key was sent before with another request
    Full,          // the user has as many keys kept as the share allows
  };

  // The turn of one key: held while its request runs, so that a retry waits.
  // A turn that ends without Keep leaves the key free (its write was not made).
  class TTurn {
   public:
    TTurn(TTurn&& AOther) noexcept;
    TTurn& operator=(TTurn&&) = delete;
    ~TTurn();

    TOutcome Outcome() const { return FOutcome; }
    // Replay and Rebuild: what is kept of the key.
    const rda2::KeptAnswer& Kept() const { return FKept; }
    // Full: seconds until the user's oldest key is forgotten.
    std::chrono::seconds RetryAfter() const { return FRetryAfter; }
    // Run: the note the write makes with itself.
    const rda2::KeptAnswerNote& AnswerNote() const { return FKept.note; }
    // Keeps the answer sent for the key (Run, Rebuild), AID the record written.
    void Keep(const std::string& AID, int AStatus, std::string AContentType,
              std::vector<std::pair<std::string, std::string>> AHeaders, std::string ABody);

   private:
    friend class TKeptAnswers;
    TTurn(TKeptAnswers* AOwner, TOutcome AOutcome) : FOwner(AOwner), FOutcome(AOutcome) {}
    TKeptAnswers* FOwner;
    TOutcome FOutcome;
    rda2::KeptAnswer FKept;
    std::chrono::seconds FRetryAfter{0};
    bool FHeld = false;     // the key's turn is taken
    bool FCharged = false;  // counted in the user's share
  };

  // Raises rda2::EOleException when the store cannot be read.
  TTurn Begin(const std::string& AOwner, const std::string& AKey, const std::string& ARequest);

 private:
  using TKey = std::pair<std::string, std::string>;
  void Release(TTurn& ATurn, bool AKept);
  std::string NoteFilePath(const TKey& AKey) const;
  // Under FLock: the notes of held writes that never had their answers kept.
  void TakeUpNoteFiles();
  // Under FLock: forgets the keys past their retention, at most once a minute.
  void ExpireDue(int64_t ANow);

  std::unique_ptr<rda2::KeptAnswerStore> FStore;
  std::string FCacheFolder;
  TKeptAnswerLimits FLimits;
  std::mutex FLock;
  std::condition_variable FReleased;
  std::map<TKey, std::string> FRunning;   // the keys whose requests run, and the requests
  std::map<std::string, int64_t> FKeys;   // each user's keys kept or running
  int64_t FAllKeys = 0;
  int64_t FLastExpiry = 0;
};

}  // namespace tarvex::server

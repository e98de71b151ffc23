#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

// The answers kept for clients' Idempotency-Keys. A write made with a key is
// noted with the write itself: in the store's transaction for a record of the
// store (PostNotingAnswer), in the batch of held files for a held document
// (a note file beside them). The whole answer is kept once it is made, before
// it is sent. So a retry after a crash finds the key of every write that was
// made, and the answer of every one that was sent.
namespace tarvex::rda2 {

// What a write with a key notes with itself.
struct KeptAnswerNote {
  std::string owner;    // the user, in one letter case
  std::string key;
  std::string request;  // what tells the request from another one with the same key
  std::string id;       // the record the write made
  int64_t stored = 0;   // seconds since 1970
};

// A key's answer: the note, and once made the answer as it was sent.
struct KeptAnswer {
  KeptAnswerNote note;
  bool whole = false;
  int status = 0;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The note file of a held write with a key: "KEPT_" and a digest of owner and
// key, ".answer", in the folder of the held files.
std::string KeptAnswerFileName(const std::string& owner, const std::string& key);
bool IsKeptAnswerFileName(std::string_view name);
std::string KeptAnswerFileBytes(const KeptAnswerNote& note);
// nullopt when the bytes are no note.
std::optional<KeptAnswerNote> ReadKeptAnswerFile(std::string_view bytes);

// The kept answers of the store of a data folder, on a connection of their own
// (one caller at a time). Every change is on the disk when it returns.
class KeptAnswerStore {
 public:
  explicit KeptAnswerStore(const std::filesystem::path& dataFolder);
  ~KeptAnswerStore();
  KeptAnswerStore(const KeptAnswerStore&) = delete;
  KeptAnswerStore& operator=(const KeptAnswerStore&) = delete;

  std::optional<KeptAnswer> Find(const std::string& owner, const std::string& key);
  // Keeps the whole answer in place of what was kept of the key.
  void Keep(const KeptAnswer& answer);
  // Adds a note unless the key is kept already (a held write's note file).
  void Add(const KeptAnswerNote& note);
  // Forgets the keys stored before the time; how many.
  int64_t Expire(int64_t before);
  // The keys kept of each owner.
  std::map<std::string, int64_t> CountsByOwner();
  // When the owner's oldest kept key was stored.
  std::optional<int64_t> OldestOf(const std::string& owner);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace tarvex::rda2

/*
 * Keeps clients' answers per owner and Idempotency-Key in the kept_answer table of the store's
 * database, and writes and reads the note files that held writes leave beside their files. Note
 * files and the headers column share one encoding: each field is its decimal length on a line,
 * then its bytes and a line end. KeptAnswerStore holds one connection; each of its calls prepares
 * its own TStatement, finalised when the call returns. Add only notes a key, Keep stores the whole
 * answer over that note, and Find reads either back. Any SQLite failure becomes an EOleException.
 */
#include "dataaccess/rda2/kept_answers.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <charconv>

#include "dataaccess/rda2/sqlite_rda_server.h"
#include "dataaccess/rda2/sqlite_store.h"

namespace tarvex::rda2 {

namespace {

// A note file's name is this prefix, 64 hex digits of a SHA-256 digest, then the suffix;
// IsKeptAnswerFileName checks exactly that length.
constexpr std::string_view kFilePrefix = "KEPT_";
constexpr std::string_view kFileSuffix = ".answer";
// ReadKeptAnswerFile refuses any bytes that do not start with this line.
constexpr std::string_view kFileHeader = "kept answer 1\n";

// One field of a note file: its length on a line, then its bytes and a line end.
void AppendField(std::string& AOut, std::string_view AValue) {
  // The length comes first, so a value may hold line ends: "ab\nc" is written as "4\nab\nc\n".
  AOut += std::to_string(AValue.size());
  AOut += '\n';
  AOut += AValue;
  AOut += '\n';
}

// Reads one field written by AppendField and moves AIn past it. It returns nullopt for an empty or
// non-numeric length line, or when the value is not followed by '\n'. AIn may then be partly
// consumed, and callers stop at the first nullopt.
std::optional<std::string> TakeField(std::string_view& AIn) {
  const size_t end = AIn.find('\n');
  // A size_t has at most 20 decimal digits, so a longer line cannot be a length.
  if (end == std::string_view::npos || end == 0 || end > 20) return std::nullopt;
  size_t length = 0;
  const auto [last, error] = std::from_chars(AIn.data(), AIn.data() + end, length);
  if (error != std::errc() || last != AIn.data() + end) return std::nullopt;
  AIn.remove_prefix(end + 1);
  // "3\nabc\n" yields "abc" and leaves AIn empty.
  if (AIn.size() < length + 1 || AIn[length] != '\n') return std::nullopt;
  std::string value(AIn.substr(0, length));
  AIn.remove_prefix(length + 1);
  return value;
}

// A statement of the store's own connection, finalised when it goes.
class TStatement {
 public:
  // A failed prepare raises at once, so every other member may assume FStmt is prepared.
  TStatement(sqlite3* ADb, const char* ASql) : FDb(ADb) {
    if (sqlite3_prepare_v2(ADb, ASql, -1, &FStmt, nullptr) != SQLITE_OK) Raise("prepare");
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  TStatement& Text(int AIndex, std::string_view AText) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the bind.
    sqlite3_bind_text(FStmt, AIndex, AText.data(), static_cast<int>(AText.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Blob(int AIndex, std::string_view ABytes) {
    sqlite3_bind_blob(FStmt, AIndex, ABytes.data(), static_cast<int>(ABytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TStatement& Int(int AIndex, int64_t AValue) {
    sqlite3_bind_int64(FStmt, AIndex, AValue);
    return *this;
  }
  bool Step() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Raise("step", rc);
    return false;
  }
  std::string TextAt(int AColumn) {
    // Read as a blob, so text and blob columns alike come back as raw bytes; a NULL column gives
    // an empty string.
    const void* bytes = sqlite3_column_blob(FStmt, AColumn);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(sqlite3_column_bytes(FStmt, AColumn)))
                 : std::string();
  }
  int64_t IntAt(int AColumn) { return sqlite3_column_int64(FStmt, AColumn); }
  bool NullAt(int AColumn) { return sqlite3_column_type(FStmt, AColumn) == SQLITE_NULL; }

 private:
  // The default code means "ask the connection". Extended codes are masked to their primary code,
  // and busy, locked or full become Unavailable, which clients are told to retry later.
  [[noreturn]] void Raise(const char* AWhat, int ARc = SQLITE_ERROR) {
    const int rc = ARc == SQLITE_ERROR ? sqlite3_errcode(FDb) : ARc;
    const int primary = rc & 0xff;
    const bool forNow = primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL;
    throw EOleException(std::string("The kept answers could not be read or written (") + AWhat +
                            "): " + sqlite3_errmsg(FDb),
                        forNow ? EOleException::Kind::Unavailable : EOleException::Kind::Failure);
  }

  sqlite3* FDb;
  sqlite3_stmt* FStmt = nullptr;
};

// Each header is a name field followed by a value field; HeadersOf reads the pairs back.
std::string HeadersText(const std::vector<std::pair<std::string, std::string>>& AHeaders) {
  std::string text;
  for (const auto& [name, value] : AHeaders) {
    AppendField(text, name);
    AppendField(text, value);
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> HeadersOf(std::string_view AText) {
  std::vector<std::pair<std::string, std::string>> headers;
  // Reading stops at the first broken pair, and the pairs before it are kept.
  while (!AText.empty()) {
    std::optional<std::string> name = TakeField(AText);
    std::optional<std::string> value = name ? TakeField(AText) : std::nullopt;
    if (!value) break;
    headers.emplace_back(std::move(*name), std::move(*value));
  }
  return headers;
}

}  // namespace

// Owner and key are length-encoded before hashing, so ("ab","c") and ("a","bc") give different
// names. The 32 digest bytes give 64 hex digits.
std::string KeptAnswerFileName(const std::string& owner, const std::string& key) {
  std::string text;
  AppendField(text, owner);
  AppendField(text, key);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string name(kFilePrefix);
  for (unsigned int i = 0; i < length; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name + std::string(kFileSuffix);
}

bool IsKeptAnswerFileName(std::string_view name) {
  // Only the length, prefix and suffix are checked, not that the middle is hex.
  return name.size() == kFilePrefix.size() + 64 + kFileSuffix.size() && name.starts_with(kFilePrefix) &&
         name.ends_with(kFileSuffix);
}

// The header line, then owner, key, request, id and stored as decimal text, in the order
// ReadKeptAnswerFile reads them.
std::string KeptAnswerFileBytes(const KeptAnswerNote& note) {
  std::string bytes(kFileHeader);
  for (std::string_view field : {std::string_view(note.owner), std::string_view(note.key),
                                 std::string_view(note.request), std::string_view(note.id)})
    AppendField(bytes, field);
  AppendField(bytes, std::to_string(note.stored));
  return bytes;
}

std::optional<KeptAnswerNote> ReadKeptAnswerFile(std::string_view bytes) {
  if (!bytes.starts_with(kFileHeader)) return std::nullopt;
  bytes.remove_prefix(kFileHeader.size());
  KeptAnswerNote note;
  for (std::string* field : {&note.owner, &note.key, &note.request, &note.id}) {
    std::optional<std::string> value = TakeField(bytes);
    if (!value) return std::nullopt;
    *field = std::move(*value);
  }
  const std::optional<std::string> stored = TakeField(bytes);
  // Bytes left after the stored field mean the file is no note.
  if (!stored || !bytes.empty()) return std::nullopt;
  const auto [last, error] = std::from_chars(stored->data(), stored->data() + stored->size(), note.stored);
  // The stored time must be wholly digits: "12x" is refused.
  if (error != std::errc() || last != stored->data() + stored->size()) return std::nullopt;
  return note;
}

KeptAnswerStore::KeptAnswerStore(const std::filesystem::path& dataFolder) {
  const std::string file = (dataFolder / kRdaDatabaseFileName).string();
  // FULLMUTEX lets SQLite serialise calls on this handle. On failure the handle that
  // sqlite3_open_v2 may still return is closed before raising.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw EOleException("The data store " + file + " cannot be opened for the kept answers: " + message);
  }
  // A lock held by another connection is waited for up to this timeout before SQLITE_BUSY, and so
  // Unavailable.
  sqlite3_busy_timeout(db_, static_cast<int>(RdaBusyTimeout().count()));
  // As the store's own connections: a change is on the disk once it returns.
  sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  // A store made before keys were kept gets their table from its first log-in; this one may come first.
  TStatement(db_, store::kKeptAnswerTableIfMissing).Step();
  TStatement(db_, store::kKeptAnswerIndexIfMissing).Step();
}

KeptAnswerStore::~KeptAnswerStore() {
  sqlite3_close(db_);
}

// The answer is whole when its status column is set. Only Keep sets it; a row from Add leaves
// status NULL.
std::optional<KeptAnswer> KeptAnswerStore::Find(const std::string& owner, const std::string& key) {
  TStatement find(db_,
                  "SELECT request, id, stored, status, content_type, headers, body FROM kept_answer"
                  " WHERE owner=? AND idem_key=?");
  find.Text(1, owner).Text(2, key);
  if (!find.Step()) return std::nullopt;
  KeptAnswer answer;
  answer.note = {owner, key, find.TextAt(0), find.TextAt(1), find.IntAt(2)};
  answer.whole = !find.NullAt(3);
  if (answer.whole) {
    answer.status = static_cast<int>(find.IntAt(3));
    answer.contentType = find.TextAt(4);
    answer.headers = HeadersOf(find.TextAt(5));
    answer.body = find.TextAt(6);
  }
  return answer;
}

// A key with no row yet gets the whole row. On a conflict, only the answer columns are replaced.
void KeptAnswerStore::Keep(const KeptAnswer& answer) {
  // The note's id and time stay as the write made them.
  TStatement keep(db_,
                  "INSERT INTO kept_answer(owner, idem_key, request, id, stored, status, content_type, headers, body)"
                  " VALUES(?,?,?,?,?,?,?,?,?) ON CONFLICT(owner, idem_key) DO UPDATE SET status=excluded.status,"
                  " content_type=excluded.content_type, headers=excluded.headers, body=excluded.body");
  const KeptAnswerNote& note = answer.note;
  keep.Text(1, note.owner).Text(2, note.key).Text(3, note.request).Text(4, note.id).Int(5, note.stored);
  // The headers are stored as the length-encoded text of HeadersText and the body as a blob, so
  // any bytes survive.
  keep.Int(6, answer.status).Text(7, answer.contentType).Text(8, HeadersText(answer.headers)).Blob(9, answer.body);
  keep.Step();
}

void KeptAnswerStore::Add(const KeptAnswerNote& note) {
  // OR IGNORE leaves an existing row untouched, whether it is a note or a whole answer.
  TStatement add(db_, "INSERT OR IGNORE INTO kept_answer(owner, idem_key, request, id, stored) VALUES(?,?,?,?,?)");
  add.Text(1, note.owner).Text(2, note.key).Text(3, note.request).Text(4, note.id).Int(5, note.stored);
  add.Step();
}

int64_t KeptAnswerStore::Expire(int64_t before) {
  // The comparison is strict: a row stored exactly at `before` stays.
  TStatement expire(db_, "DELETE FROM kept_answer WHERE stored<?");
  expire.Int(1, before);
  expire.Step();
  // This counts the rows deleted by the statement just run.
  return sqlite3_changes64(db_);
}

std::map<std::string, int64_t> KeptAnswerStore::CountsByOwner() {
  std::map<std::string, int64_t> counts;
  TStatement count(db_, "SELECT owner, count(*) FROM kept_answer GROUP BY owner");
  while (count.Step()) counts[count.TextAt(0)] = count.IntAt(1);
  return counts;
}

std::optional<int64_t> KeptAnswerStore::OldestOf(const std::string& owner) {
  TStatement oldest(db_, "SELECT min(stored) FROM kept_answer WHERE owner=?");
  oldest.Text(1, owner);
  // min() over no rows still yields one row, holding NULL, so the NULL check is what gives
  // nullopt.
  if (!oldest.Step() || oldest.NullAt(0)) return std::nullopt;
  return oldest.IntAt(0);
}

}  // namespace tarvex::rda2

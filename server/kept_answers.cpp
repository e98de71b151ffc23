/*
 * Keeps the answers of writes sent with an idempotency key in a KeptAnswerStore, and makes
 * requests that share a key take turns. Begin takes FLock, waits while the same key runs with the
 * same request, then returns a TTurn that replays, rebuilds, refuses, reports the share full, or
 * runs anew holding the key. A held turn ends through Keep, which stores the answer, or through
 * its destructor, which frees the key and gives back its count. FKeys and FAllKeys count kept plus
 * running keys and are rebuilt from the store by ExpireDue. On construction, note files left in
 * the cache folder are moved into the store.
 */
#include "server/kept_answers.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "common/logging.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "dataaccess/documents/held_files.h"

namespace tarvex::server {
namespace {

const char* kArea = "TKeptAnswers";

// Whole seconds since the epoch, the unit of note.stored and of the retention comparisons below.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads the whole file as bytes; an unopenable file or a read error gives nullopt, so either one
// is treated like a missing note.
std::optional<std::string> FileBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

// A note file's answer is kept in the store: the file goes, as the held-file
// layer removes a file it wrote.
void RemoveNoteFile(const std::string& APath) {
  // A failed removal is logged and swallowed, so the folder scan and Keep go on regardless.
  try {
    dataaccess::documents::RemoveHeldFile(APath, dataaccess::documents::CurrentHeldFile(APath));
  } catch (const std::exception& e) {
    common::LogException(e, kArea);
  }
}

}  // namespace

// The lock is taken even though no other thread can see the object yet, because TakeUpNoteFiles
// and ExpireDue expect to run under FLock.
TKeptAnswers::TKeptAnswers(const std::filesystem::path& ADataFolder, std::string ACacheFolder)
    : FStore(std::make_unique<rda2::KeptAnswerStore>(ADataFolder)), FCacheFolder(std::move(ACacheFolder)) {
  std::lock_guard guard(FLock);
  TakeUpNoteFiles();
  ExpireDue(NowSeconds());
}

TKeptAnswers::~TKeptAnswers() = default;

void TKeptAnswers::SetLimits(const TKeptAnswerLimits& ALimits) {
  std::lock_guard guard(FLock);
  FLimits = ALimits;
  // Zeroing FLastExpiry makes the next ExpireDue run at once, so new Retention and counts apply
  // without the one-minute wait.
  FLastExpiry = 0;
}

std::string TKeptAnswers::NoteFilePath(const TKey& AKey) const {
  // The file name is built from owner and key, so Begin can look for the note of exactly one pair.
  return common::AddBackslash(FCacheFolder) + rda2::KeptAnswerFileName(AKey.first, AKey.second);
}

void TKeptAnswers::TakeUpNoteFiles() {
  if (FCacheFolder.empty()) return;
  std::error_code ec;
  int taken = 0;
  // The error_code form ends the loop quietly on an unreadable folder or entry instead of throwing
  // from the constructor.
  for (std::filesystem::directory_iterator it(FCacheFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!rda2::IsKeptAnswerFileName(name)) continue;
    const std::string path = it->path().string();
    const std::optional<std::string> bytes = FileBytes(path);
    const std::optional<rda2::KeptAnswerNote> note = bytes ? rda2::ReadKeptAnswerFile(*bytes) : std::nullopt;
    if (!note) {
      // Written whole or not at all: a file that is no note is none of ours.
      common::LogError("The answer note " + path + " cannot be read; it is left as it is", kArea);
      continue;
    }
    // The note is in the store before its file is removed.
    FStore->Add(*note);
    RemoveNoteFile(path);
    ++taken;
  }
  if (taken > 0)
    common::LogMsg(0, std::to_string(taken) + " answer notes of held writes taken into the store", common::kLogInfo,
                   kArea);
}

void TKeptAnswers::ExpireDue(int64_t ANow) {
  // Throttle: with FLastExpiry 0 it always runs; otherwise only after 60 s, e.g. last run at 1000
  // skips a call at 1059 and runs at 1060.
  if (FLastExpiry != 0 && ANow - FLastExpiry < 60) return;
  FLastExpiry = ANow;
  // Cutoff is now minus retention: with 86400 s at now 100000, keys stored before 13600 are
  // forgotten.
  FStore->Expire(ANow - FLimits.Retention.count());
  FKeys = FStore->CountsByOwner();
  // A Run key reaches the store only at Keep, so the running keys are added to the store's counts
  // here.
  for (const auto& running : FRunning) ++FKeys[running.first.first];
  FAllKeys = 0;
  for (const auto& [owner, count] : FKeys) FAllKeys += count;
}

TKeptAnswers::TTurn TKeptAnswers::Begin(const std::string& AOwner, const std::string& AKey,
                                        const std::string& ARequest) {
  const TKey key{AOwner, AKey};
  std::unique_lock guard(FLock);
  // Same key and same request: wait for the running one to release, then look again; a different
  // request is refused at once.
  for (;;) {
    const auto running = FRunning.find(key);
    if (running == FRunning.end()) break;
    if (running->second != ARequest) return TTurn(this, TOutcome::OtherRequest);
    FReleased.wait(guard);
  }
  const int64_t now = NowSeconds();
  ExpireDue(now);
  // A missing store entry may still have a note file from a held write; such a KeptAnswer has
  // whole unset and so becomes Rebuild.
  std::optional<rda2::KeptAnswer> kept = FStore->Find(AOwner, AKey);
  if (!kept) {
    // A held write whose answer was not kept yet.
    if (const std::optional<std::string> bytes = FileBytes(NoteFilePath(key)))
      if (std::optional<rda2::KeptAnswerNote> note = rda2::ReadKeptAnswerFile(*bytes)) {
        kept.emplace();
        kept->note = std::move(*note);
      }
  }
  // An entry past retention that the throttled expiry has not removed yet counts as absent.
  if (kept && kept->note.stored >= now - FLimits.Retention.count()) {
    if (kept->note.request != ARequest) return TTurn(this, TOutcome::OtherRequest);
    TTurn turn(this, kept->whole ? TOutcome::Replay : TOutcome::Rebuild);
    turn.FKept = std::move(*kept);
    if (turn.FOutcome == TOutcome::Rebuild) {
      FRunning.emplace(key, ARequest);
      turn.FHeld = true;
    }
    return turn;
  }
  // Either bound refuses: e.g. PerUser 10000 and a user already at 10000 gets Full, however empty
  // the store is.
  if (FKeys[AOwner] >= FLimits.PerUser || FAllKeys >= FLimits.Entries) {
    TTurn turn(this, TOutcome::Full);
    const std::optional<int64_t> oldest = FStore->OldestOf(AOwner);
    // Time until the user's oldest key expires, at least 1 s: oldest 1000, retention 86400, now
    // 80000 gives 7400 s. With no stored key of the owner, the whole retention.
    turn.FRetryAfter = std::chrono::seconds(
        std::max<int64_t>(1, oldest ? *oldest + FLimits.Retention.count() - now : FLimits.Retention.count()));
    return turn;
  }
  TTurn turn(this, TOutcome::Run);
  // A fresh note with an empty id, stamped now; Keep may fill the id.
  turn.FKept.note = {AOwner, AKey, ARequest, "", now};
  FRunning.emplace(key, ARequest);
  ++FKeys[AOwner];
  ++FAllKeys;
  turn.FHeld = true;
  // Only a Run turn is charged, so only its Release without Keep takes back the counts.
  turn.FCharged = true;
  return turn;
}

void TKeptAnswers::Release(TTurn& ATurn, bool AKept) {
  {
    std::lock_guard guard(FLock);
    // The key is freed under the lock; waiters are notified after it is dropped.
    FRunning.erase({ATurn.FKept.note.owner, ATurn.FKept.note.key});
    // A write that was not made leaves the key free, and the share as it was.
    if (!AKept && ATurn.FCharged) {
      --FKeys[ATurn.FKept.note.owner];
      --FAllKeys;
    }
  }
  ATurn.FHeld = false;
  // Every waiter wakes and looks at FRunning again; the one-key check in Begin sorts them.
  FReleased.notify_all();
}

// FHeld moves to the new turn and is cleared in the old, so the key is released once.
TKeptAnswers::TTurn::TTurn(TTurn&& AOther) noexcept
    : FOwner(AOther.FOwner),
      FOutcome(AOther.FOutcome),
      FKept(std::move(AOther.FKept)),
      FRetryAfter(AOther.FRetryAfter),
      FHeld(std::exchange(AOther.FHeld, false)),
      FCharged(AOther.FCharged) {}

TKeptAnswers::TTurn::~TTurn() {
  // A held turn ending without Keep releases with AKept false, freeing the key and giving back a
  // charge.
  if (FHeld) FOwner->Release(*this, false);
}

void TKeptAnswers::TTurn::Keep(const std::string& AID, int AStatus, std::string AContentType,
                               std::vector<std::pair<std::string, std::string>> AHeaders, std::string ABody) {
  // Replay, OtherRequest and Full turns, and a turn already kept, are not held, so Keep does
  // nothing for them.
  if (!FHeld) return;
  if (!AID.empty()) FKept.note.id = AID;
  FKept.whole = true;
  FKept.status = AStatus;
  FKept.contentType = std::move(AContentType);
  FKept.headers = std::move(AHeaders);
  FKept.body = std::move(ABody);
  // A store failure is logged, not raised; the answer is still sent.
  try {
    std::lock_guard guard(FOwner->FLock);
    FOwner->FStore->Keep(FKept);
  } catch (const std::exception& e) {
    // The write is noted with itself: a retry makes its answer again.
    common::LogException(e, kArea);
  }
  RemoveNoteFile(FOwner->NoteFilePath({FKept.note.owner, FKept.note.key}));
  // Released with AKept true so the user's count keeps the key that now stays in the store.
  FOwner->Release(*this, true);
}

}  // namespace tarvex::server

/*
 * Implements TLoginBrake. Blocked, Failed and Succeeded each take FLock, and the first two call
 * ReportEndedLocked so that blocks whose end has passed are logged and cleared before any
 * decision. Failed counts failures in a sliding window for the user-name/address pair and for the
 * address, and blocks an entry that reaches its limit. BlockLocked queues the block's end in
 * FBlockEnds and starts the Watch thread on the first block; Watch sleeps until the earliest end
 * to log it. MakeRoomLocked keeps both tables within MaxEntries by dropping unblocked entries, and
 * when none can go, Failed puts the brake into the full state until the first block ends.
 */
#include "server/login_brake.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

#include "common/logging.h"
#include "common/text.h"
#include "server/statistics.h"

namespace tarvex::server {
namespace {

constexpr const char* kArea = "TLoginBrake";
// Longer user names are quoted in the log, and kept by the brake, cut to this.
constexpr size_t kKeptNameLength = 64;

void Log(const std::string& AText, const char* AType) {
  common::LogMsg(0, AText, AType, kArea);
}

std::string PairText(const std::string& AUsername, const std::string& AAddress) {
  return "Log-ins of user \"" + AUsername + "\" from " + AAddress;
}

}  // namespace

std::string UserNameForLog(const std::string& AUsername) {
  if (AUsername.size() <= kKeptNameLength) return AUsername;
  // E.g. a 100-character name becomes its first 64 characters and "... (100 characters)".
  return AUsername.substr(0, kKeptNameLength) + "... (" + std::to_string(AUsername.size()) + " characters)";
}

// The watcher's clock defaults to the steady clock; SetClock with an empty function restores that
// default.
TLoginBrake::TLoginBrake() : FClock([] { return std::chrono::steady_clock::now(); }) {}

TLoginBrake::~TLoginBrake() {
  {
    std::lock_guard lock(FLock);
    // Set under the lock so Watch, once woken, sees it on its loop check; the thread exists only
    // if a block was ever made.
    FStopping = true;
  }
  FWake.notify_all();
  if (FWatcher.joinable()) FWatcher.join();
}

void TLoginBrake::SetSettings(const TLoginBrakeSettings& ASettings) {
  std::lock_guard lock(FLock);
  FSettings = ASettings;
}

TLoginBrakeSettings TLoginBrake::Settings() const {
  std::lock_guard lock(FLock);
  return FSettings;
}

void TLoginBrake::SetClock(TClock AClock) {
  {
    std::lock_guard lock(FLock);
    FClock = AClock ? std::move(AClock) : TClock([] { return std::chrono::steady_clock::now(); });
  }
  // Wakes Watch so its next wait is computed by the new clock.
  FWake.notify_all();
}

// The user name in one letter case: a guesser must not win fresh tries by
// changing it. A long one is kept as its start and a hash of the whole.
std::string TLoginBrake::PairKey(const std::string& AUsername, const std::string& AAddress) {
  std::string name = common::UpperCase(AUsername);
  if (name.size() > kKeptNameLength) {
    char hash[24];
    // "#" plus 16 hex digits plus the terminator fit in 24 bytes; the hash is of the whole
    // upper-cased name.
    std::snprintf(hash, sizeof hash, "#%016zx", std::hash<std::string>()(name));
    name.resize(kKeptNameLength);
    name += hash;
  }
  // A newline separates the name from the address in the key.
  return name + '\n' + AAddress;
}

bool TLoginBrake::Blocked(const std::string& AUsername, const std::string& AAddress, TTime ANow) {
  std::lock_guard lock(FLock);
  ReportEndedLocked(ANow);
  auto address = FAddresses.find(AAddress);
  if (address != FAddresses.end()) {
    // Each attempt refreshes LastSeen, which keeps the entry from being the first evicted.
    address->second.LastSeen = ANow;
    if (ANow < address->second.BlockedUntil) return true;
  }
  auto pair = FPairs.find(PairKey(AUsername, AAddress));
  if (pair != FPairs.end()) {
    pair->second.LastSeen = ANow;
    if (ANow < pair->second.BlockedUntil) return true;
  }
  // The brake is full of blocks: an address it could not remember is refused
  // rather than given guesses nobody counts.
  return FFull && address == FAddresses.end() && pair == FPairs.end();
}

void TLoginBrake::Failed(const std::string& AUsername, const std::string& AAddress, TTime ANow) {
  std::lock_guard lock(FLock);
  ReportEndedLocked(ANow);
  // A BlockTime of zero or less turns counting off: no failure is recorded and nothing is ever
  // blocked.
  if (FSettings.BlockTime.count() <= 0) return;
  const std::string key = PairKey(AUsername, AAddress);
  const std::string username = UserNameForLog(AUsername);
  auto foundAddress = FAddresses.find(AAddress);
  auto foundPair = FPairs.find(key);
  TEntry* address = foundAddress == FAddresses.end() ? nullptr : &foundAddress->second;
  TEntry* pair = foundPair == FPairs.end() ? nullptr : &foundPair->second;
  // Already braked: there is nothing more to learn from it.
  if ((address && ANow < address->BlockedUntil) || (pair && ANow < pair->BlockedUntil)) return;

  // Room is asked for each entry not yet held (0, 1 or 2), and the answer may be fewer than asked.
  size_t room = MakeRoomLocked(ANow, (address ? 0 : 1) + (pair ? 0 : 1), key, AAddress);
  // The address comes first: it brakes every user name tried from there.
  if (!address && room > 0) {
    // operator[] inserts a default entry, whose fields are set next.
    address = &FAddresses[AAddress];
    address->Address = AAddress;
    --room;
  }
  if (!pair && room > 0) {
    pair = &FPairs[key];
    pair->Key = key;
    pair->Username = username;
    pair->Address = AAddress;
    --room;
  }
  if (address) {
    // The address keeps the latest user name tried, for its block and end log lines.
    address->Username = username;
    address->LastSeen = ANow;
  }
  if (!pair) {
    // Only blocks remain: the address answers for the pair it cannot hold.
    if (address) {
      // No room for the pair: the address is blocked at once in its place.
      BlockLocked(*address, true, ANow, "the login brake is full of blocks (user \"" + username + "\")");
    } else if (!FFull) {
      FFull = true;
      // E.g. the earliest block ending 12 s from now refuses unknown addresses for 12 s; with no
      // block queued, for BlockTime.
      FFullUntil = FBlockEnds.empty() ? ANow + FSettings.BlockTime : FBlockEnds.begin()->first;
      // Rounded up, so a wait of 11.2 s is logged as 12 s.
      const auto wait = std::chrono::ceil<std::chrono::seconds>(FFullUntil - ANow).count();
      Log("The login brake is full of blocks: log-ins from addresses it does not hold are refused for " +
              std::to_string(wait) + " s, until its first block ends (user \"" + username + "\" from " +
              AAddress + " failed)",
          common::kLogWarning);
      // Wakes Watch so it waits for FFullUntil and leaves the full state then.
      FWake.notify_all();
    }
    return;
  }
  pair->LastSeen = ANow;
  // The same failure is counted for the pair and for the address, and may block both.
  if (CountLocked(*pair, FSettings.FailureLimit, ANow))
    BlockLocked(*pair, false, ANow, "after " + std::to_string(FSettings.FailureLimit) + " failed log-ins");
  if (address && CountLocked(*address, FSettings.AddressFailureLimit, ANow))
    BlockLocked(*address, true, ANow,
                "after " + std::to_string(FSettings.AddressFailureLimit) +
                    " failed log-ins of any user names (the last: \"" + username + "\")");
}

void TLoginBrake::Succeeded(const std::string& AUsername, const std::string& AAddress) {
  std::lock_guard lock(FLock);
  // Only the pair starts afresh: one good account must not clear an
  // address's failures with other user names.
  auto pair = FPairs.find(PairKey(AUsername, AAddress));
  // A blocking pair stays until its end is logged, so its block and end line are not lost to a
  // success.
  if (pair != FPairs.end() && !pair->second.Blocking) FPairs.erase(pair);
}

size_t TLoginBrake::Count() const {
  std::lock_guard lock(FLock);
  return FPairs.size() + FAddresses.size();
}

bool TLoginBrake::CountLocked(TEntry& AEntry, int32_t ALimit, TTime ANow) const {
  // Failures older than Window go first: with Window 60 s and failures at 0 s and 30 s, a failure
  // at 70 s drops the 0 s one and leaves two.
  while (!AEntry.Failures.empty() && ANow - AEntry.Failures.front() >= FSettings.Window)
    AEntry.Failures.pop_front();
  AEntry.Failures.push_back(ANow);
  // The new failure counts toward the limit: with limit 10, the tenth within the window blocks.
  return static_cast<int32_t>(AEntry.Failures.size()) >= ALimit;
}

void TLoginBrake::BlockLocked(TEntry& AEntry, bool AIsAddress, TTime ANow, const std::string& AWhy) {
  AEntry.BlockedUntil = ANow + FSettings.BlockTime;
  AEntry.Blocking = true;
  SecurityStatistics.LoginBrakes.fetch_add(1);
  // After the brake the entry starts afresh.
  AEntry.Failures.clear();
  // A second queued end for the same key is skipped later, since ReportEndedLocked checks
  // BlockedUntil.
  FBlockEnds.emplace(AEntry.BlockedUntil,
                     std::make_pair(AIsAddress, AIsAddress ? AEntry.Address : AEntry.Key));
  const std::string who = AIsAddress ? "Log-ins from " + AEntry.Address : PairText(AEntry.Username, AEntry.Address);
  Log(who + " blocked for " + std::to_string(FSettings.BlockTime.count()) + " s " + AWhy, common::kLogWarning);
  // Started under FLock; Watch first blocks on the lock until the caller returns.
  if (!FWatcher.joinable()) FWatcher = std::thread(&TLoginBrake::Watch, this);
  FWake.notify_all();
}

void TLoginBrake::ReportEndedLocked(TTime ANow) {
  while (!FBlockEnds.empty() && FBlockEnds.begin()->first <= ANow) {
    // Copied before erasing, since the erase ends the node's storage.
    const auto [isAddress, key] = FBlockEnds.begin()->second;
    FBlockEnds.erase(FBlockEnds.begin());
    TTable& table = isAddress ? FAddresses : FPairs;
    auto found = table.find(key);
    // A block that was renewed ends later, under its own time.
    if (found == table.end() || !found->second.Blocking || found->second.BlockedUntil > ANow) continue;
    TEntry& entry = found->second;
    entry.Blocking = false;
    if (isAddress)
      Log("Log-ins from " + entry.Address + " no longer blocked (blocked after failed log-ins, the last of user \"" +
              entry.Username + "\")",
          common::kLogInfo);
    else
      Log(PairText(entry.Username, entry.Address) + " no longer blocked", common::kLogInfo);
  }
  // The full state ends at FFullUntil whether or not room has come back; the next failure checks
  // again.
  if (FFull && ANow >= FFullUntil) {
    FFull = false;
    Log("The login brake has room again: log-ins from every address are checked", common::kLogInfo);
  }
}

size_t TLoginBrake::MakeRoomLocked(TTime ANow, size_t ACount, const std::string& AKeepPair,
                                   const std::string& AKeepAddress) {
  const auto room = [&] {
    const size_t held = FPairs.size() + FAddresses.size();
    // Free slots, never below zero when the tables already hold MaxEntries or more.
    return held >= FSettings.MaxEntries ? size_t{0} : FSettings.MaxEntries - held;
  };
  // Enough room already: nothing is evicted.
  if (ACount == 0 || room() >= ACount) return ACount;
  // An entry counts as free only with no unlogged block and its block time passed.
  const auto free = [&](const TEntry& AEntry) { return !AEntry.Blocking && ANow >= AEntry.BlockedUntil; };
  // Entries with no recent failure and no block are forgotten first ...
  const auto stale = [&](const TEntry& AEntry) {
    return free(AEntry) && (AEntry.Failures.empty() || ANow - AEntry.Failures.back() >= FSettings.Window);
  };
  // The two keys of the current failure are spared so the entries being filled are not removed.
  std::erase_if(FPairs, [&](const auto& AItem) { return AItem.first != AKeepPair && stale(AItem.second); });
  std::erase_if(FAddresses, [&](const auto& AItem) { return AItem.first != AKeepAddress && stale(AItem.second); });
  // ... then the unblocked one seen longest ago. Blocks stay until they end.
  while (room() < ACount) {
    TTable* oldestTable = nullptr;
    TTable::iterator oldest;
    for (auto [table, keep] : {std::pair{&FPairs, &AKeepPair}, std::pair{&FAddresses, &AKeepAddress}})
      for (auto it = table->begin(); it != table->end(); ++it)
        if (it->first != *keep && free(it->second) && (!oldestTable || it->second.LastSeen < oldest->second.LastSeen)) {
          oldestTable = table;
          oldest = it;
        }
    // Only blocking or spared entries remain: stop, and report however few fit.
    if (!oldestTable) break;
    oldestTable->erase(oldest);
  }
  return std::min(ACount, room());
}

void TLoginBrake::Watch() {
  std::unique_lock lock(FLock);
  while (!FStopping) {
    // Nothing to time: sleep until BlockLocked or Failed notifies.
    if (FBlockEnds.empty() && !FFull) {
      FWake.wait(lock);
      continue;
    }
    TTime next = FBlockEnds.empty() ? TTime::max() : FBlockEnds.begin()->first;
    if (FFull) next = std::min(next, FFullUntil);
    const TTime now = FClock();
    // The wait can end early on a notify; the loop then recomputes the next time.
    if (next > now) FWake.wait_for(lock, next - now);
    // The clock is read again after waking, so ends due by then are reported.
    if (!FStopping) ReportEndedLocked(FClock());
  }
}

}  // namespace tarvex::server

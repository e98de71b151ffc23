#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace tarvex::server {

// A user name as a log line quotes it: a name a client sent may be as long as
// a request head, so a long one is cut, with its length said.
std::string UserNameForLog(const std::string& AUsername);

struct TLoginBrakeSettings {
  // Failed log-ins of one user name from one address ...
  int32_t FailureLimit = 10;
  // ... within this time ...
  std::chrono::seconds Window{60};
  // ... stop the checking of that pair's passwords for this long.
  std::chrono::seconds BlockTime{30};
  // User name and address pairs and addresses remembered at once.
  size_t MaxEntries = 10000;
  // Failed log-ins from one address, whatever the user names, within Window
  // that stop the checking of every password from there for BlockTime.
  int32_t AddressFailureLimit = 50;
};

// Brakes password guessing: a user name that fails too often from one address
// is refused there for a while without its password being tried, and so is
// every user name from an address that fails too often with any of them; the
// guesses cost the server nothing. Nothing waits: a braked attempt is
// answered at once.
//
// Its memory is bounded, but a block is never forgotten before it ends:
// entries without a block make room first; when only blocks remain, the
// address of a failure that finds no room is blocked instead, and while not
// even that fits, every address the brake does not hold is refused until the
// first block ends. Each block and its end is logged (level 0) with the
// address and the user name (cut, as UserNameForLog does). A long user name
// is kept as a cut and a hash of the whole, so what an entry holds is bounded
// whatever a client sends.
class TLoginBrake {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  using TClock = std::function<TTime()>;

  TLoginBrake();
  ~TLoginBrake();
  TLoginBrake(const TLoginBrake&) = delete;
  TLoginBrake& operator=(const TLoginBrake&) = delete;

  void SetSettings(const TLoginBrakeSettings& ASettings);
  TLoginBrakeSettings Settings() const;
  // The clock by which the end of a block is logged when it comes; the steady
  // clock unless set. The operations below take the time from their caller.
  void SetClock(TClock AClock);

  // True while the pair or its address is braked.
  bool Blocked(const std::string& AUsername, const std::string& AAddress, TTime ANow);
  void Failed(const std::string& AUsername, const std::string& AAddress, TTime ANow);
  void Succeeded(const std::string& AUsername, const std::string& AAddress);
  // Pairs and addresses held.
  size_t Count() const;

 private:
  struct TEntry {
    // A pair's key in its table.
    std::string Key;
    // As the log quotes it.
    std::string Username;
    std::string Address;
    std::deque<TTime> Failures;
    TTime BlockedUntil{};
    TTime LastSeen{};
    // A block whose end has not been logged yet; such an entry always stays.
    bool Blocking = false;
  };
  using TTable = std::unordered_map<std::string, TEntry>;

  static std::string PairKey(const std::string& AUsername, const std::string& AAddress);
  // Under the lock: logs the blocks (and the full state) that have ended by ANow.
  void ReportEndedLocked(TTime ANow);
  void BlockLocked(TEntry& AEntry, bool AIsAddress, TTime ANow, const std::string& AWhy);
  // Under the lock: frees entries without a block until ACount more fit,
  // sparing the two given keys; how many fit (at most ACount).
  size_t MakeRoomLocked(TTime ANow, size_t ACount, const std::string& AKeepPair, const std::string& AKeepAddress);
  // Counts one failure in the entry; true when it reaches ALimit.
  bool CountLocked(TEntry& AEntry, int32_t ALimit, TTime ANow) const;
  void Watch();

  mutable std::mutex FLock;
  TLoginBrakeSettings FSettings;
  TClock FClock;
  TTable FPairs;
  TTable FAddresses;
  // Block ends to log: the time, whether an address, the key.
  std::multimap<TTime, std::pair<bool, std::string>> FBlockEnds;
  // Until then no failure could be remembered: addresses not held are refused.
  TTime FFullUntil{};
  bool FFull = false;
  std::thread FWatcher;
  std::condition_variable FWake;
  bool FStopping = false;
};

}  // namespace tarvex::server

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarvex::server {

struct TLoginBrakeSettings {
  // Failed log-ins of one user name from one address ...
  int32_t FailureLimit = 10;
  // ... within this time ...
  std::chrono::seconds Window{60};
  // ... stop the checking of that pair's passwords for this long.
  std::chrono::seconds BlockTime{30};
  // Pairs remembered at once; beyond them the least recently seen is forgotten.
  size_t MaxEntries = 10000;
};

// Brakes password guessing: a user name that fails too often from one address
// is refused there for a while without its password being tried, so the
// guesses cost the server nothing. Other addresses, and other user names from
// the same address, are not affected. Nothing waits: a braked attempt is
// answered at once.
class TLoginBrake {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  void SetSettings(const TLoginBrakeSettings& ASettings);
  TLoginBrakeSettings Settings() const;

  // True while the pair is braked.
  bool Blocked(const std::string& AUsername, const std::string& AAddress, TTime ANow);
  void Failed(const std::string& AUsername, const std::string& AAddress, TTime ANow);
  void Succeeded(const std::string& AUsername, const std::string& AAddress);
  size_t Count() const;

 private:
  struct TEntry {
    std::deque<TTime> Failures;
    TTime BlockedUntil{};
    TTime LastSeen{};
  };

  static std::string Key(const std::string& AUsername, const std::string& AAddress);
  void MakeRoom(TTime ANow);

  mutable std::mutex FLock;
  TLoginBrakeSettings FSettings;
  std::unordered_map<std::string, TEntry> FEntries;
};

}  // namespace tarvex::server

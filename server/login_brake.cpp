#include "server/login_brake.h"

#include <algorithm>

#include "common/text.h"
#include "server/statistics.h"

namespace tarvex::server {

void TLoginBrake::SetSettings(const TLoginBrakeSettings& ASettings) {
  std::lock_guard lock(FLock);
  FSettings = ASettings;
}

TLoginBrakeSettings TLoginBrake::Settings() const {
  std::lock_guard lock(FLock);
  return FSettings;
}

// The user name in one letter case: a guesser must not win fresh tries by changing it.
std::string TLoginBrake::Key(const std::string& AUsername, const std::string& AAddress) {
  return common::UpperCase(AUsername) + '\n' + AAddress;
}

bool TLoginBrake::Blocked(const std::string& AUsername, const std::string& AAddress, TTime ANow) {
  std::lock_guard lock(FLock);
  auto found = FEntries.find(Key(AUsername, AAddress));
  if (found == FEntries.end()) return false;
  found->second.LastSeen = ANow;
  return ANow < found->second.BlockedUntil;
}

void TLoginBrake::Failed(const std::string& AUsername, const std::string& AAddress, TTime ANow) {
  std::lock_guard lock(FLock);
  const std::string key = Key(AUsername, AAddress);
  if (!FEntries.contains(key)) MakeRoom(ANow);
  TEntry& entry = FEntries[key];
  entry.LastSeen = ANow;
  while (!entry.Failures.empty() && ANow - entry.Failures.front() >= FSettings.Window) entry.Failures.pop_front();
  entry.Failures.push_back(ANow);
  if (static_cast<int32_t>(entry.Failures.size()) >= FSettings.FailureLimit) {
    entry.BlockedUntil = ANow + FSettings.BlockTime;
    SecurityStatistics.LoginBrakes.fetch_add(1);
    // After the brake the pair starts afresh.
    entry.Failures.clear();
  }
}

void TLoginBrake::Succeeded(const std::string& AUsername, const std::string& AAddress) {
  std::lock_guard lock(FLock);
  FEntries.erase(Key(AUsername, AAddress));
}

size_t TLoginBrake::Count() const {
  std::lock_guard lock(FLock);
  return FEntries.size();
}

void TLoginBrake::MakeRoom(TTime ANow) {
  if (FEntries.size() < FSettings.MaxEntries) return;
  // Pairs with no recent failure and no brake are forgotten first ...
  std::erase_if(FEntries, [&](const auto& AItem) {
    const TEntry& entry = AItem.second;
    return ANow >= entry.BlockedUntil &&
           (entry.Failures.empty() || ANow - entry.Failures.back() >= FSettings.Window);
  });
  // ... then the one seen longest ago.
  while (!FEntries.empty() && FEntries.size() >= FSettings.MaxEntries) {
    auto oldest = std::min_element(FEntries.begin(), FEntries.end(), [](const auto& a, const auto& b) {
      return a.second.LastSeen < b.second.LastSeen;
    });
    FEntries.erase(oldest);
  }
}

}  // namespace tarvex::server

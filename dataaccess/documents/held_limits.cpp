/*
 * Keeps a process-wide count, under one mutex, of the held documents' files and the user who made
 * each, and checks new ones against the set limits before counting them. AdmitHeldDocument counts
 * a path or throws EV8DAOLimit, ReleaseHeldDocument drops it, and CountHeldDocuments seeds the
 * count from a folder with files of no user. ExpireHeldDocuments copies the counted paths under
 * the lock, then deletes the old ones outside it.
 */
#include "dataaccess/documents/held_limits.h"

#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "common/logging.h"
#include "dataaccess/documents/held_files.h"
#include "dataaccess/tarvex_v8_data_access_object.h"

namespace tarvex::dataaccess::documents {
namespace {

std::mutex gLock;
THeldDocumentLimits gLimits;
// Every held document's file the process counts, with the user who made it.
std::unordered_map<std::string, std::string> gOwnerOf;
// Files per non-empty user; an entry is erased once it falls to zero.
std::unordered_map<std::string, int64_t> gCountOf;
std::chrono::steady_clock::time_point gLastExpiry;
// False until the first expiry run, so that run is never held back by the hourly wait.
bool gExpired = false;

}  // namespace

void SetHeldDocumentLimits(const THeldDocumentLimits& ALimits) {
  std::lock_guard lock(gLock);
  gLimits = ALimits;
}

THeldDocumentLimits HeldDocumentLimits() {
  std::lock_guard lock(gLock);
  return gLimits;
}

bool IsHeldDocumentFileName(const std::string& AName) {
  return AName.size() > 4 && AName.ends_with(".xml") && !AName.starts_with("held-work.");
}

void AdmitHeldDocument(const std::string& APath, const std::string& AOwner) {
  std::lock_guard lock(gLock);
  // A path already counted passes without a limit check, so writing the same document again does
  // not count it twice.
  if (gOwnerOf.contains(APath)) return;
  const int64_t all = static_cast<int64_t>(gOwnerOf.size());
  // With All=100 and 100 files counted, the 101st throws and is not counted.
  if (all >= gLimits.All)
    throw EV8DAOLimit("The server holds " + std::to_string(all) +
                      " held documents, as many as it may (tarvexv8.ini [LIMITS] HeldDocuments=" +
                      std::to_string(gLimits.All) + "); finalise or void one of them first");
  if (!AOwner.empty() && gCountOf[AOwner] >= gLimits.PerUser)
    throw EV8DAOLimit("The user " + AOwner + " holds " + std::to_string(gCountOf[AOwner]) +
                      " held documents, as many as a user may (tarvexv8.ini [LIMITS] HeldDocumentsPerUser=" +
                      std::to_string(gLimits.PerUser) + "); finalise or void one of them first");
  gOwnerOf.emplace(APath, AOwner);
  if (!AOwner.empty()) ++gCountOf[AOwner];
}

void ReleaseHeldDocument(const std::string& APath) {
  std::lock_guard lock(gLock);
  const auto it = gOwnerOf.find(APath);
  if (it == gOwnerOf.end()) return;
  // Erasing at zero lets HeldDocumentsOf answer 0 from a missing entry.
  if (!it->second.empty() && --gCountOf[it->second] <= 0) gCountOf.erase(it->second);
  gOwnerOf.erase(it);
}

void CountHeldDocuments(const std::string& AFolder) {
  std::error_code ec;
  std::vector<std::string> found;
  // An error ends the scan quietly; the files found before it are still counted.
  for (std::filesystem::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && IsHeldDocumentFileName(it->path().filename().string()))
      found.push_back(it->path().string());
  std::lock_guard lock(gLock);
  // emplace keeps the owner of a path that is already counted.
  for (std::string& path : found) gOwnerOf.emplace(std::move(path), std::string());
}

int64_t HeldDocumentsOf(const std::string& AOwner) {
  std::lock_guard lock(gLock);
  const auto it = gCountOf.find(AOwner);
  return it == gCountOf.end() ? 0 : it->second;
}

int64_t HeldDocumentsInAll() {
  std::lock_guard lock(gLock);
  return static_cast<int64_t>(gOwnerOf.size());
}

int ExpireHeldDocuments(bool AForce, std::chrono::system_clock::time_point ANow) {
  std::vector<std::string> paths;
  std::chrono::seconds expiry;
  {
    std::lock_guard lock(gLock);
    const auto now = std::chrono::steady_clock::now();
    // Expiry 0 or less keeps files for ever, and the run is not recorded.
    if (gLimits.Expiry.count() <= 0) return 0;
    if (!AForce && gExpired && now - gLastExpiry < std::chrono::hours(1)) return 0;
    gExpired = true;
    gLastExpiry = now;
    expiry = gLimits.Expiry;
    paths.reserve(gOwnerOf.size());
    for (const auto& [path, owner] : gOwnerOf) paths.push_back(path);
  }
  // With a 30-day expiry, only files unchanged since ANow minus 30 days are deleted.
  const auto before = ANow - expiry;
  int expired = 0;
  for (const std::string& path : paths) {
    try {
      if (!RemoveHeldFileUnchangedSince(path, before)) continue;
    } catch (const std::exception& e) {
      common::LogException(e, "ExpireHeldDocuments");
      continue;
    }
    ++expired;
    // Integer division rounds down: an expiry of 36 hours logs as 1 day.
    common::LogMsg(0,
                   "Held document " + path + " was not changed for " + std::to_string(expiry.count() / 86400) +
                       " days: deleted (tarvexv8.ini [LIMITS] HeldDocumentExpiry)",
                   common::kLogWarning, "ExpireHeldDocuments");
  }
  return expired;
}

}  // namespace tarvex::dataaccess::documents

#include "dataaccess/rda_db_pool.h"

namespace tarvex::dataaccess {

TRdaDBPool::TRdaDBPool(std::string AFilePath, std::string AUsername, std::string APassword)
    : FFilePath(std::move(AFilePath)), FUsername(std::move(AUsername)), FPassword(std::move(APassword)) {}

TRdaDBPool::~TRdaDBPool() {
  std::lock_guard lock(FAllocCS);
  while (!FEntries.empty()) FEntries.pop_back();
}

TRdaDBWrapper* TRdaDBPool::Allocate(int32_t AWorkstation) {
  std::lock_guard lock(FAllocCS);
  for (const auto& entry : FEntries) {
    if (entry->InUse()) continue;
    entry->SetInUse(true);
    FModified = true;
    return entry->RdaDB();
  }
  // Still under the lock: concurrent allocations wait for this log-in rather
  // than each opening a connection of their own.
  auto wrapper = std::make_unique<TRdaDBWrapper>(FFilePath, AWorkstation, FUsername, FPassword);
  wrapper->Prepare();
  FEntries.push_back(std::make_unique<TRdaDBPoolEntry>(std::move(wrapper)));
  FModified = true;
  return FEntries.back()->RdaDB();
}

void TRdaDBPool::Deallocate(TRdaDBWrapper* ARdaDB) {
  TRdaDBPoolEntry* found = nullptr;
  {
    std::lock_guard lock(FAllocCS);
    for (const auto& entry : FEntries)
      if (entry->RdaDB() == ARdaDB) {
        found = entry.get();
        break;
      }
  }
  if (found) Deallocate(found);
}

void TRdaDBPool::Deallocate(TRdaDBPoolEntry* AEntry) {
  if (!AEntry) return;
  {
    std::lock_guard lock(FAllocCS);
    bool held = false;
    for (const auto& entry : FEntries) held = held || entry.get() == AEntry;
    if (!held || !AEntry->InUse()) return;
  }
  // Cleared before the entry is free, so the next request never sees this
  // one's columns, filters or sorts. The caller still holds the wrapper, so
  // the pool lock is not needed for it (and the wrapper's own lock is never
  // taken under the pool's).
  AEntry->RdaDB()->ClearAll();
  std::lock_guard lock(FAllocCS);
  AEntry->SetInUse(false);
  FModified = true;
}

TRdaDBPoolEntry* TRdaDBPool::AddRdaDB(std::unique_ptr<TRdaDBWrapper> ARdaDB) {
  std::lock_guard lock(FAllocCS);
  FEntries.push_back(std::make_unique<TRdaDBPoolEntry>(std::move(ARdaDB)));
  return FEntries.back().get();
}

int32_t TRdaDBPool::InUseCount() const {
  std::lock_guard lock(FAllocCS);
  int32_t count = 0;
  for (const auto& entry : FEntries)
    if (entry->InUse()) ++count;
  return count;
}

int32_t TRdaDBPool::Count() const {
  std::lock_guard lock(FAllocCS);
  return static_cast<int32_t>(FEntries.size());
}

bool TRdaDBPool::Modified() const {
  std::lock_guard lock(FAllocCS);
  return FModified;
}

void TRdaDBPool::SetModified(bool Value) {
  std::lock_guard lock(FAllocCS);
  FModified = Value;
}

}  // namespace tarvex::dataaccess

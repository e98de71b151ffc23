#pragma once

#include "dataaccess/rda_db_wrapper.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The connections that script-server requests, status-panel scripts and the
// picture pages borrow: a wrapper is handed out, used by one request, cleared
// and handed out again. Login sessions open their own wrappers instead.
namespace tarvex::dataaccess {

class TRdaDBPoolEntry {
 public:
  // An entry is created in use.
  explicit TRdaDBPoolEntry(std::unique_ptr<TRdaDBWrapper> ARdaDB) : FRdaDB(std::move(ARdaDB)) {}

  TRdaDBWrapper* RdaDB() const { return FRdaDB.get(); }
  bool InUse() const { return FInUse; }
  void SetInUse(bool Value) { FInUse = Value; }

 private:
  std::unique_ptr<TRdaDBWrapper> FRdaDB;
  bool FInUse = true;
};

class TRdaDBPool {
 public:
  // The log-in data of every wrapper the pool creates.
  TRdaDBPool(std::string AFilePath, std::string AUsername, std::string APassword);
  TRdaDBPool(const TRdaDBPool&) = delete;
  TRdaDBPool& operator=(const TRdaDBPool&) = delete;
  // Frees every wrapper; none may be in use any more.
  virtual ~TRdaDBPool();

  // A wrapper that is now in use: the first free one, else a new one logged in
  // with AWorkstation (its log-in error is passed on). A reused wrapper keeps
  // the workstation it was made with.
  TRdaDBWrapper* Allocate(int32_t AWorkstation);
  // Gives the wrapper back: its objects' columns, filters and sorts are cleared
  // before it is free. A wrapper the pool does not hold, or one already free,
  // is ignored.
  void Deallocate(TRdaDBWrapper* ARdaDB);
  void Deallocate(TRdaDBPoolEntry* AEntry);
  // Appends an entry, in use, for the wrapper.
  TRdaDBPoolEntry* AddRdaDB(std::unique_ptr<TRdaDBWrapper> ARdaDB);
  int32_t InUseCount() const;
  int32_t Count() const;
  // Set whenever an entry is taken or given back.
  bool Modified() const;
  void SetModified(bool Value);

 private:
  mutable std::mutex FAllocCS;
  std::vector<std::unique_ptr<TRdaDBPoolEntry>> FEntries;
  bool FModified = false;
  std::string FFilePath;
  std::string FUsername;
  std::string FPassword;
};

// Gives a pooled wrapper back when it leaves its scope.
class TRdaDBPoolLease {
 public:
  TRdaDBPoolLease(TRdaDBPool& APool, int32_t AWorkstation)
      : FPool(APool), FRdaDB(APool.Allocate(AWorkstation)) {}
  ~TRdaDBPoolLease() { FPool.Deallocate(FRdaDB); }
  TRdaDBPoolLease(const TRdaDBPoolLease&) = delete;
  TRdaDBPoolLease& operator=(const TRdaDBPoolLease&) = delete;

  TRdaDBWrapper& RdaDB() const { return *FRdaDB; }

 private:
  TRdaDBPool& FPool;
  TRdaDBWrapper* FRdaDB;
};

}  // namespace tarvex::dataaccess

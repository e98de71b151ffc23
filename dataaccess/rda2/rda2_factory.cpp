/*
 * Chooses how IRdaDB servers are made. A process-wide factory, guarded by one mutex, is swapped in
 * by ScopedRda2ServerFactory and put back when it ends, so nested scopes must end in reverse
 * order. With no factory set, CoRda2Server makes the SQLite server.
 */
#include <mutex>
#include <utility>

#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda2/sqlite_rda_server.h"

namespace tarvex::rda2 {
namespace {

std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

Rda2ServerFactory& Factory() {
  static Rda2ServerFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<IRdaDB> CoRda2Server() {
  Rda2ServerFactory factory;
  {
    std::lock_guard lock(FactoryMutex());
    factory = Factory();
  }
  // The factory is called on a copy after the lock is released, so a slow factory blocks no other
  // caller.
  return factory ? factory() : CreateSqliteRdaServer();
}

ScopedRda2ServerFactory::ScopedRda2ServerFactory(Rda2ServerFactory factory) {
  std::lock_guard lock(FactoryMutex());
  previous_ = std::exchange(Factory(), std::move(factory));
}

ScopedRda2ServerFactory::~ScopedRda2ServerFactory() {
  std::lock_guard lock(FactoryMutex());
  Factory() = std::move(previous_);
}

}  // namespace tarvex::rda2

/*
 * Keeps the installed promotions pool behind a mutex. Each reader gets its own shared_ptr copy,
 * which keeps that pool alive even if another one is installed meanwhile.
 */
#include "dataaccess/documents/promotion_engine.h"

#include <mutex>

namespace tarvex::dataaccess {

namespace {

std::mutex gPoolLock;
std::shared_ptr<IPromotionObjectsPool> gPool;

}  // namespace

void SetPromotionObjectsPool(std::shared_ptr<IPromotionObjectsPool> APool) {
  std::lock_guard lock(gPoolLock);
  gPool = std::move(APool);
}

std::shared_ptr<IPromotionObjectsPool> PromotionObjectsPool() {
  std::lock_guard lock(gPoolLock);
  return gPool;
}

}  // namespace tarvex::dataaccess

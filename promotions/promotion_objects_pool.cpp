/*
 * Hands out engine objects under one mutex. Allocate reuses the first object not in use or appends
 * a new one, and Deallocate clears the in-use mark of the matching pointer. Objects are never
 * removed, so every pointer handed out stays valid while the pool lives. The configuration checks
 * use the pool's own configuration when one was given, else the process-wide one.
 */
#include "promotions/promotion_objects_pool.h"

#include "common/app_folders.h"
#include "promotions/promotions_configuration.h"

namespace tarvex::promotions {

TPromotionObjectsPool::TPromotionObjectsPool(std::string ADbDir,
                                             const TPromotionsConfiguration* AConfiguration)
    : FDbDir(std::move(ADbDir)), FConfiguration(AConfiguration) {}

TPromotionObjectsPool::~TPromotionObjectsPool() = default;

bool TPromotionObjectsPool::PromotionsConfigured() const {
  // A pool given its own configuration always counts as configured.
  return FConfiguration != nullptr || promotions::PromotionsConfigured();
}

bool TPromotionObjectsPool::PromotionsEnabled() const {
  if (FConfiguration) return FConfiguration->Enabled;
  return promotions::PromotionsConfigured() && GetPromotionsConfiguration().Enabled;
}

TPromotions* TPromotionObjectsPool::Allocate() {
  std::lock_guard lock(FCS);
  for (const auto& promotions : FList) {
    if (promotions->InUse()) continue;
    promotions->SetInUse(true);
    return promotions.get();
  }
  // Held by unique_ptr, so earlier pointers stay valid when the vector reallocates.
  TPromotions& added = *FList.emplace_back(std::make_unique<TPromotions>(FConfiguration));
  added.SetInUse(true);
  return &added;
}

void TPromotionObjectsPool::Deallocate(dataaccess::IPromotions* APromotions) {
  std::lock_guard lock(FCS);
  // A pointer the pool never handed out matches nothing and is ignored.
  for (const auto& promotions : FList)
    if (promotions.get() == APromotions) promotions->SetInUse(false);
}

size_t TPromotionObjectsPool::Count() const {
  std::lock_guard lock(FCS);
  return FList.size();
}

std::shared_ptr<TPromotionObjectsPool> GetPromotionObjectsPool() {
  // Made once, however many threads ask first.
  static const std::shared_ptr<TPromotionObjectsPool> pool =
      std::make_shared<TPromotionObjectsPool>(common::PromoDir());
  return pool;
}

}  // namespace tarvex::promotions

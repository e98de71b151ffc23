#pragma once

#include "dataaccess/documents/promotion_engine.h"
#include "promotions/promotions_engine.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvex::promotions {

class TPromotionsConfiguration;

// The engine objects that invoices price with. An object serves one run at a
// time; the pool makes a new one only when all are busy and never frees one,
// so it grows to the largest number of runs at once.
class TPromotionObjectsPool : public dataaccess::IPromotionObjectsPool {
 public:
  // AConfiguration (not owned): the settings the engines run by; nullptr takes
  // the process's promotions configuration.
  explicit TPromotionObjectsPool(std::string ADbDir,
                                 const TPromotionsConfiguration* AConfiguration = nullptr);
  ~TPromotionObjectsPool() override;

  bool PromotionsConfigured() const override;
  bool PromotionsEnabled() const override;
  TPromotions* Allocate() override;
  void Deallocate(dataaccess::IPromotions* APromotions) override;

  // Engine objects made so far.
  size_t Count() const;
  const std::string& DbDir() const { return FDbDir; }

 private:
  mutable std::mutex FCS;
  std::vector<std::unique_ptr<TPromotions>> FList;
  std::string FDbDir;
  const TPromotionsConfiguration* FConfiguration;
};

// The process's pool over the promotions folder, made on first use.
std::shared_ptr<TPromotionObjectsPool> GetPromotionObjectsPool();

}  // namespace tarvex::promotions

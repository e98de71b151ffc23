#pragma once

#include <cstdint>
#include <memory>

// The promotions engine as an invoice drives it. The engine lives in the
// promotions library, which builds on the data access; the invoice reaches it
// only through these interfaces, which the engine installs at start-up.
namespace tarvex::dataaccess {

class TInvoiceDAO;

// What the invoice tells the engine it is pricing for.
enum class TPromoOperation : int32_t {
  poUndefined = 0,
  poAddInvoiceItem = 1,
  poModifyInvoiceItem = 2,
  poRemoveInvoiceItem = 3,
  poAddCoupon = 4,
  poModifyCoupon = 5,
  poRemoveCoupon = 6,
};

// One engine object of the pool, used by one invoice at a time.
class IPromotions {
 public:
  virtual ~IPromotions() = default;
  // Connects to the promotions database; raises when it cannot.
  virtual void Open() = 0;
  // Prices every item of the invoice; AItemPos is the item list's position.
  virtual void ApplyPromotions(TInvoiceDAO& AInvoiceDAO, TPromoOperation AOperation, int32_t AItemPos) = 0;
  // Disconnects; never raises.
  virtual void Close() = 0;
};

// The engine's object pool together with the promotions configuration, as far
// as an invoice asks for them. Used from many threads at once.
class IPromotionObjectsPool {
 public:
  virtual ~IPromotionObjectsPool() = default;
  // The promotions configuration exists (the promotions database was there at start-up).
  virtual bool PromotionsConfigured() const = 0;
  // The configuration lets promotions run.
  virtual bool PromotionsEnabled() const = 0;
  // An engine object no one else uses; it stays the pool's.
  virtual IPromotions* Allocate() = 0;
  virtual void Deallocate(IPromotions* APromotions) = 0;
};

// The pool the invoices use. Until one is installed no invoice runs
// promotions, as without a promotions configuration.
void SetPromotionObjectsPool(std::shared_ptr<IPromotionObjectsPool> APool);
std::shared_ptr<IPromotionObjectsPool> PromotionObjectsPool();

}  // namespace tarvex::dataaccess

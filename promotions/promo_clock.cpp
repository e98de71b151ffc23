/*
 * Keeps the clock PromoNow reads in an atomic pointer; it starts at a static system clock, which
 * SetPromoClock restores on nullptr.
 */
#include "promotions/promo_clock.h"

#include "common/date_time.h"

#include <atomic>

namespace tarvex::promotions {
namespace {

class SystemClock : public IPromoClock {
 public:
  common::TDateTime Now() const override { return common::Now(); }
};

const SystemClock kSystemClock;
std::atomic<const IPromoClock*> gClock{&kSystemClock};

}  // namespace

common::TDateTime PromoNow() {
  return gClock.load(std::memory_order_acquire)->Now();
}

void SetPromoClock(const IPromoClock* AClock) {
  // Release pairs with PromoNow's acquire load.
  gClock.store(AClock ? AClock : &kSystemClock, std::memory_order_release);
}

}  // namespace tarvex::promotions

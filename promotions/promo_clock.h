#pragma once

#include "common/variant.h"

namespace tarvex::promotions {

// The moment promotion rules are judged against: the season at load time, the
// schedules and the date ranges of the rule rows. Tests put a clock of their own
// in place of the system clock.
class IPromoClock {
 public:
  virtual ~IPromoClock() = default;
  virtual common::TDateTime Now() const = 0;
};

// Now, from the clock in place.
common::TDateTime PromoNow();

// Puts AClock in place (not owned; it must outlive its use); nullptr puts the
// system clock back.
void SetPromoClock(const IPromoClock* AClock);

}  // namespace tarvex::promotions

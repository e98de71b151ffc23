/*
 * Raises both failed-login counters of the security statistics by one.
 */
#include "server/login_counters.h"

#include "server/statistics.h"

namespace tarvex::server {

void CountFailedLogin() {
  SecurityStatistics.FailedAuths.fetch_add(1);
  SecurityStatistics.BadPassword.fetch_add(1);
}

}  // namespace tarvex::server

#pragma once

namespace tarvex::server {

// Counts one failed login in the security statistics (FailedAuths and
// BadPassword go up together).
void CountFailedLogin();

}  // namespace tarvex::server

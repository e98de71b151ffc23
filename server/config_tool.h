#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tarvex::server {

// tarvex-config: the headless counterpart of the configuration forms, for a
// machine without a display: Tarvex.cfg as XML (decrypt, encrypt), the store's
// users and what Tarvex.cfg says of them (user ...), the devices (device ...),
// the limits of tarvexv8.ini (limit ...), and a backup of the site with its
// restore (backup, restore). Its usage text (--help) lists them. What it is
// given is checked as the server would take it, and nothing is written when
// it would not be.
// AInputFd: the descriptor AIn reads (a terminal there is asked for passwords
// without echo); AOutputFd: the one AOut writes (a file there is made private
// before a decrypted configuration goes into it); -1 for none.
// Returns the exit code: 0 done, 1 failed, 2 wrong use or a value refused.
int RunConfigTool(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut,
                  std::ostream& AErr, int AInputFd = -1, int AOutputFd = -1);

}  // namespace tarvex::server

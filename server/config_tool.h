#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tarvex::server {

// tarvex-config: the headless counterpart of the configuration forms' load
// and save, for a machine without a display.
//   decrypt [FOLDER]  prints FOLDER/Tarvex.cfg as XML
//   encrypt [FOLDER]  reads XML from AIn, checks it as LoadConfig would and
//                     writes FOLDER/Tarvex.cfg (atomically; nothing on refusal)
// FOLDER is the program folder (the current one unless given); the
// configuration key is the one its tarvexv8.ini sets, else the built-in one.
// Returns the exit code: 0 done, 1 refused or failed, 2 wrong use.
int RunConfigTool(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut,
                  std::ostream& AErr);

}  // namespace tarvex::server

#pragma once

#include <string>
#include <vector>

namespace tarvex::common {

// The entries that open every log: the banner, language, locale, computer and
// domain, with machineInfo the machine block, and the operating system's
// version. A failure while gathering is reported by a line of its own.
std::vector<std::string> LogHeaderLines(bool machineInfo);

}  // namespace tarvex::common

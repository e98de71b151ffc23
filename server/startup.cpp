#include "server/startup.h"

#include <cstdio>

#include "common/exception.h"
#include "common/logging.h"
#include "common/process_helpers.h"
#include "server/initialize.h"

namespace tarvex::server {

std::optional<int> CheckSingleInstance(const std::string& AMutexName, const std::string& ABlockName) {
  try {
    if (!common::IsOnlyInstance(AMutexName, ABlockName, "", "")) return 0;
    return std::nullopt;
  } catch (const std::exception& e) {
    return ReportStartupFailure(e);
  }
}

int ReportStartupFailure(const std::exception& AError) {
  std::string reason = AError.what();
  if (const auto* abort = dynamic_cast<const common::EAbort*>(&AError)) reason = abort->Reason();
  const std::string text =
      std::string("TarvexV8 could not start: ") + common::ExceptionClassName(AError) + ": " + reason;
  // Once the logger runs these do nothing.
  common::SetLogFilePrefix(kApplicationName);
  common::StartLogger(kApplicationName, false);
  common::LogError(text, "TarvexV8");
  common::FlushLog();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace tarvex::server

#include "server/startup.h"

#include <systemd/sd-daemon.h>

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

void NotifyServiceReady() {
  // A refused notification leaves systemd to time the start out, which it reports.
  if (sd_notify(0, "READY=1") < 0) common::LogError("could not tell systemd that the service is ready", "TarvexV8");
}

void NotifyServiceStopping() {
  sd_notify(0, "STOPPING=1");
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

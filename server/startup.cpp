/*
 * Helpers for the start of the service: the single-instance check, status messages to systemd, and
 * a report of a failed start that turns an exception into plain words on standard error and in the
 * log.
 */
#include "server/startup.h"

#include <systemd/sd-daemon.h>

#include <cstdio>
#include <utility>

#include "common/exception.h"
#include "common/ks_exception.h"
#include "common/logging.h"
#include "common/process_helpers.h"
#include "server/initialize.h"
#include "server/server_listeners.h"

namespace tarvex::server {

std::optional<int> CheckSingleInstance(const std::string& AMutexName, const std::string& ABlockName) {
  try {
    // Another copy running ends this one normally with code 0, and any exception from the check
    // becomes exit code 1 through ReportStartupFailure.
    if (!common::IsOnlyInstance(AMutexName, ABlockName, "", "")) return 0;
    return std::nullopt;
  } catch (const std::exception& e) {
    return ReportStartupFailure(e);
  }
}

void NotifyServiceReady(const std::string& AStatus) {
  // A refused notification leaves systemd to time the start out, which it reports.
  const std::string message = "READY=1\nSTATUS=" + AStatus;
  // sd_notify returns a negative value only on failure and 0 without NOTIFY_SOCKET, so only real
  // failures are logged.
  if (sd_notify(0, message.c_str()) < 0)
    common::LogError("could not tell systemd that the service is ready", "TarvexV8");
}

void NotifyServiceStopping() {
  sd_notify(0, "STOPPING=1\nSTATUS=Stopping");
}

void NotifyServiceReloading() {
  sd_notify(0, "RELOADING=1\nSTATUS=Reloading the settings");
}

std::string ServingStatus(TServerListeners& AListeners) {
  const std::pair<const char*, THttpListener*> listeners[] = {{"REST", &AListeners.RESTServer()},
                                                              {"script server", &AListeners.ScriptServer()},
                                                              {"messaging", &AListeners.MessagingServer()},
                                                              {"metrics", &AListeners.Metrics()}};
  std::string text;
  for (const auto& [name, listener] : listeners) {
    if (!listener->Active()) continue;
    // The first active listener opens the text and later ones follow after a comma, as in "Serving
    // REST on port 80 (TLS), metrics on port 9100".
    text += text.empty() ? "Serving " : ", ";
    text += std::string(name) + " on port " + std::to_string(listener->BoundPort());
    if (listener->UsesTls()) text += " (TLS)";
  }
  return text.empty() ? "Serving nothing" : text;
}

std::string FailureReason(const std::exception& AError) {
  if (const auto* abort = dynamic_cast<const common::EAbort*>(&AError)) return abort->Reason();
  // The frame of an internal error ("Contact ... tech support") is for the
  // windows' message boxes; a person reading a terminal or the journal needs
  // what is wrong.
  if (const auto* internal = dynamic_cast<const common::EKSException*>(&AError))
    return internal->RawMessage();
  // Any other exception gives its what() text unchanged.
  return AError.what();
}

int ReportStartupFailure(const std::exception& AError, int AExitCode) {
  const std::string text = std::string("TarvexV8 could not start: ") + common::ExceptionClassName(AError) +
                           ": " + FailureReason(AError);
  // Once the logger runs these do nothing.
  common::SetLogFilePrefix(kApplicationName);
  common::StartLogger(kApplicationName, false);
  common::LogError(text, "TarvexV8");
  common::FlushLog();
  // The text also goes to standard error, where a person who started the program by hand sees it,
  // and is flushed before the caller returns the exit code.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return AExitCode;
}

}  // namespace tarvex::server

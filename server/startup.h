#pragma once

#include <exception>
#include <optional>
#include <string>

namespace tarvex::server {

// The single-instance check of the program block. nullopt: this is the only
// copy, and the start goes on. Otherwise the exit code: 0 when another copy
// runs (this one ends at once and quietly), 1 when the check itself failed,
// whose reason is then on standard error and in the log.
std::optional<int> CheckSingleInstance(const std::string& AMutexName, const std::string& ABlockName);

// Tell the service manager (systemd, for a unit of Type=notify) that the
// listeners serve, and that the program begins to stop. Outside such a unit
// (no NOTIFY_SOCKET) they do nothing.
void NotifyServiceReady();
void NotifyServiceStopping();

// Says why the start failed, on standard error and in the log (which is
// started for it when it does not run yet); returns the exit code, 1.
int ReportStartupFailure(const std::exception& AError);

}  // namespace tarvex::server

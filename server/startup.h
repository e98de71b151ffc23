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

class TServerListeners;

// The exit code of a start whose settings (tarvexv8.ini, Tarvex.cfg) could not
// be read: trying again changes nothing, so the unit does not restart on it
// (RestartPreventExitStatus=). EX_CONFIG of sysexits.h.
inline constexpr int kSettingsExitCode = 78;

// Tell the service manager (systemd, for a unit of Type=notify) that the
// listeners serve, with AStatus as what it shows (STATUS=), and that the
// program begins to stop. Outside such a unit (no NOTIFY_SOCKET) they do nothing.
void NotifyServiceReady(const std::string& AStatus);
void NotifyServiceStopping();
// That the settings are being read again; NotifyServiceReady follows when done.
void NotifyServiceReloading();

// What is serving, for the service manager: "REST on port 80, script server on
// port 21501, ...", each active listener with the port it has.
std::string ServingStatus(TServerListeners& AListeners);

// What went wrong, in plain words: the reason of an EAbort, the message of an
// internal error without its frame, else the exception's message.
std::string FailureReason(const std::exception& AError);

// Says why the start failed, on standard error and in the log (which is
// started for it when it does not run yet); returns AExitCode.
int ReportStartupFailure(const std::exception& AError, int AExitCode = 1);

}  // namespace tarvex::server

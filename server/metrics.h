#pragma once

#include <cstdint>
#include <string>

#include "server/http_listener.h"

namespace tarvex::common {
class IniFile;
}

namespace tarvex::server {

inline constexpr const char* kMetricsSection = "METRICS";
// Where the metrics listener answers.
inline constexpr const char* kMetricsPath = "/metrics";

// The metrics listener, as tarvexv8.ini gives it (section "METRICS"); a
// missing key keeps its default. It answers before any log-in, so what it may
// take is bounded as for the other listeners, only tighter: a scraper needs
// one connection and one thread.
struct TMetricsSettings {
  // 0 turns the listener off.
  int64_t Port = 9431;
  // Loopback unless a site opens it wider.
  std::string BindAddress = "127.0.0.1";
  int64_t MaxConnections = 16;
  int64_t MaxThreads = 2;
  int64_t MaxQueued = 16;
  int64_t MaxHeadSize = 8 << 10;
  // A scrape has no body.
  int64_t MaxBodySize = 0;
};

// Reads the "METRICS" section of the file AIniPath holds. Raises ESettingsError
// for a value outside its range (the message names file, key and range).
TMetricsSettings ReadMetricsSettings(const common::IniFile& AIni, const std::string& AIniPath);
// The listener limits of the settings; the time-outs and header fields are those of AShared.
THttpListenerLimits MetricsListenerLimits(const TMetricsSettings& ASettings,
                                          const THttpListenerLimits& AShared);
// Writes every setting of the section, once at start-up.
void LogMetricsSettings(const TMetricsSettings& ASettings);

// The counters of the statistics, the sessions, the login brake, the worker
// pool, the store, the log and the promotions engine, and the resident
// memory, in the Prometheus text format (version 0.0.4). Each is read as it
// stands, without a lock that a listener waits for.
std::string MetricsText();

// The metrics listener's handler: GET /metrics answers MetricsText; another
// path is 404, another method 405. Never raises.
void HandleMetricsRequest(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse);

}  // namespace tarvex::server

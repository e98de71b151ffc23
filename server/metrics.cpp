/*
 * Builds the metrics page in the text exposition format, and reads and logs the metrics listener's
 * settings. MetricsText gathers listener, request, session, queue, store, log, promotions and
 * memory figures into one TExposition, which appends each family's HELP and TYPE lines and then
 * its samples to one string. HandleMetricsRequest serves that text to GET at kMetricsPath, answers
 * 405 to other methods and 404 to other paths, and turns any exception into a bare 500.
 */
#include "server/metrics.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "common/duration_histogram.h"
#include "common/ini_file.h"
#include "common/logging.h"
#include "common/text.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "promotions/promotions_engine.h"
#include "rest/worker_threads.h"
#include "server/server_settings.h"
#include "server/sessions.h"
#include "server/statistics.h"

namespace tarvex::server {
namespace {

// A function-local static, built on first use, so it does not depend on the start-up order of
// other files' statics.
const std::string& Area() {
  static const std::string area = "TMetrics";
  return area;
}

// clang-format off
constexpr TWholeNumberSetting<TMetricsSettings> kMetricsSettings[] = {
    // name             member                              min    max        unit
    {"Port",            &TMetricsSettings::Port,              0,   65535,     "(0 turns it off)"},
    {"MaxConnections",  &TMetricsSettings::MaxConnections,    1,   100000,    "connections"},
    {"MaxThreads",      &TMetricsSettings::MaxThreads,        1,   64,        "threads"},
    {"MaxQueued",       &TMetricsSettings::MaxQueued,         1,   10000,     "requests"},
    {"MaxHeadSize",     &TMetricsSettings::MaxHeadSize,    1024,   1 << 20,   "bytes"},
    {"MaxBodySize",     &TMetricsSettings::MaxBodySize,       0,   1 << 20,   "bytes"},
};
// clang-format on

// ---- The text format ----

using TLabels = std::vector<std::pair<const char*, std::string>>;

std::string Number(double AValue) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, AValue);
  return std::string(text, result.ptr);
}

// Writes metric families: a family's HELP and TYPE lines, then its samples.
class TExposition {
 public:
  // A family header must come before its samples; Histogram writes none, so callers write Family
  // once and then the histograms of every row.
  void Family(const std::string& AName, const char* AType, const char* AHelp) {
    FText += "# HELP " + AName + " " + AHelp + "\n# TYPE " + AName + " " + AType + "\n";
  }
  // Writes name{a="x",b="y"} value, or name value when there are no labels.
  void Sample(const std::string& AName, const TLabels& ALabels, const std::string& AValue) {
    FText += AName;
    if (!ALabels.empty()) {
      FText += '{';
      for (size_t i = 0; i < ALabels.size(); ++i) {
        if (i > 0) FText += ',';
        FText += ALabels[i].first;
        FText += "=\"";
        AppendLabelValue(ALabels[i].second);
        FText += '"';
      }
      FText += '}';
    }
    FText += ' ' + AValue + '\n';
  }
  void Sample(const std::string& AName, const TLabels& ALabels, uint64_t AValue) {
    Sample(AName, ALabels, std::to_string(AValue));
  }
  // A family of one sample without labels.
  void Single(const std::string& AName, const char* AType, const char* AHelp, uint64_t AValue) {
    Family(AName, AType, AHelp);
    Sample(AName, {}, AValue);
  }
  // ALabels is a copy, so the added "le" label does not reach the caller. An index equal to the
  // number of bounds is labelled +Inf: with three bounds, buckets 0 to 2 take the bounds and
  // bucket 3 takes +Inf.
  void Histogram(const std::string& AName, TLabels ALabels,
                 const common::TDurationHistogram::TSnapshot& AValue) {
    ALabels.emplace_back("le", "");
    for (size_t i = 0; i < AValue.Buckets.size(); ++i) {
      const bool last = i == common::TDurationHistogram::kBounds.size();
      ALabels.back().second = last ? "+Inf" : Number(common::TDurationHistogram::kBounds[i]);
      Sample(AName + "_bucket", ALabels, AValue.Buckets[i]);
    }
    // "le" is removed again so _sum and _count carry only the caller's labels.
    ALabels.pop_back();
    Sample(AName + "_sum", ALabels, Number(AValue.SumSeconds));
    Sample(AName + "_count", ALabels, AValue.Count);
  }
  // Moves the text out; the exposition is not used afterwards.
  std::string Take() { return std::move(FText); }

 private:
  // Backslash, double quote and newline are escaped as the text format needs, e.g. a"b becomes
  // a\"b.
  void AppendLabelValue(const std::string& AValue) {
    for (const char c : AValue) {
      if (c == '\\' || c == '"')
        (FText += '\\') += c;
      else if (c == '\n')
        FText += "\\n";
      else
        FText += c;
    }
  }
  std::string FText;
};

uint64_t Count(int32_t AValue) {
  // The statistics are signed 32-bit; a negative value is reported as 0.
  return AValue < 0 ? 0 : static_cast<uint64_t>(AValue);
}

// The process's resident set, from /proc/self/statm (its second field, in pages).
uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  if (!(statm >> size >> resident)) return 0;
  // Resident pages times the page size: 2500 pages of 4096 bytes give 10240000. A failed read
  // gives 0.
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The process's own memory: its resident anonymous pages (RssAnon of
// /proc/self/status). Unlike the resident set it does not count the store's
// file once for each connection that maps it.
uint64_t AnonymousBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::strtoull(line.c_str() + 8, nullptr, 10) * 1024;
  return 0;
}

void ListenerCounters(TExposition& AOut) {
  struct TListener {
    const char* Name;
    const TListenerStatistics* Stats;
  };
  // Each counter below becomes one family with one sample per listener, labelled
  // listener="script", "messaging" or "rest".
  const TListener listeners[] = {
      {"script", &ScriptServerStats}, {"messaging", &MessagingServerStats}, {"rest", &RESTServerStats}};
  struct TCounter {
    const char* Name;
    const char* Type;
    const char* Help;
    // A pointer to member, read from each listener's statistics by ->*.
    const std::atomic<int32_t> TListenerStatistics::*Member;
  };
  // clang-format off
  const TCounter counters[] = {
      {"tarvex_listener_active_requests",                   "gauge",   "Requests being served now.",                            &TListenerStatistics::Connections},
      {"tarvex_listener_requests_total",                    "counter", "Requests taken on.",                                    &TListenerStatistics::Requests},
      {"tarvex_listener_successes_total",                   "counter", "Requests answered with success.",                       &TListenerStatistics::Successes},
      {"tarvex_listener_failures_total",                    "counter", "Requests that failed.",                                 &TListenerStatistics::Failures},
      {"tarvex_listener_bad_auth_tokens_total",             "counter", "Requests with a missing or unknown session token.",     &TListenerStatistics::BadAuthTokens},
      {"tarvex_listener_missing_protocol_total",            "counter", "Script-server log-in lines without a protocol version.", &TListenerStatistics::MissingProtocol},
      {"tarvex_listener_protocol_version_mismatches_total", "counter", "Script-server log-in lines of another protocol version.", &TListenerStatistics::ProtocolVersionMismatch},
  };
  // clang-format on
  for (const TCounter& counter : counters) {
    AOut.Family(counter.Name, counter.Type, counter.Help);
    for (const TListener& listener : listeners)
      AOut.Sample(counter.Name, {{"listener", listener.Name}},
                  Count((listener.Stats->*counter.Member).load()));
  }
}

void RequestCounters(TExposition& AOut) {
  // The rows are taken once, so both families describe the same snapshot.
  const std::vector<TRequestStatistics::TRow> rows = RequestStatistics.Rows();
  AOut.Family(
      "tarvex_http_requests_total", "counter",
      "Answered requests by listener, resource, method and status; errors are the statuses from 400.");
  // One sample for each status a row has answered.
  for (const TRequestStatistics::TRow& row : rows)
    for (const TRequestStatistics::TStatusCount& status : row.Statuses)
      AOut.Sample("tarvex_http_requests_total",
                  {{"listener", row.Listener},
                   {"resource", row.Resource},
                   {"method", row.Method},
                   {"status", std::to_string(status.Status)}},
                  status.Count);
  AOut.Family("tarvex_http_request_duration_seconds", "histogram",
              "How long answering a request took, by listener, resource and method.");
  // One histogram per row, all under the single family header above.
  for (const TRequestStatistics::TRow& row : rows)
    AOut.Histogram("tarvex_http_request_duration_seconds",
                   {{"listener", row.Listener}, {"resource", row.Resource}, {"method", row.Method}},
                   row.Durations);
}

void SessionCounters(TExposition& AOut) {
  // The live count is taken from the session list at the time of the request.
  AOut.Single("tarvex_sessions_active", "gauge", "Live log-in sessions.", SessionList().Count());
  AOut.Family("tarvex_sessions_ended_total", "counter", "Sessions ended, by reason.");
  AOut.Sample("tarvex_sessions_ended_total", {{"reason", "idle"}},
              Count(SecurityStatistics.IdleSessionsEnded));
  AOut.Sample("tarvex_sessions_ended_total", {{"reason", "limit"}},
              Count(SecurityStatistics.SessionsEndedForLimit));
  AOut.Sample("tarvex_sessions_ended_total", {{"reason", "logout"}},
              Count(SecurityStatistics.SessionsLoggedOut));
  AOut.Sample("tarvex_sessions_ended_total", {{"reason", "reload"}},
              Count(SecurityStatistics.SessionsEndedByReload));
  AOut.Single("tarvex_login_failures_total", "counter", "Failed log-ins.",
              Count(SecurityStatistics.FailedAuths));
  AOut.Single("tarvex_login_brakes_total", "counter",
              "Blocks of the login brake, of a user name and address pair or of an address, for failing too often.",
              Count(SecurityStatistics.LoginBrakes));
  AOut.Single("tarvex_login_braked_attempts_total", "counter",
              "Log-ins refused without a password check while their pair was braked.",
              Count(SecurityStatistics.ThrottledLogins));
}

}  // namespace

// Each table row is read within its min and max into its member; values outside the range are left
// to ReadWholeNumberSetting.
TMetricsSettings ReadMetricsSettings(const common::IniFile& AIni, const std::string& AIniPath) {
  TMetricsSettings settings;
  for (const auto& row : kMetricsSettings)
    ReadWholeNumberSetting(AIni, AIniPath, kMetricsSection, row.Name, row.Min, row.Max, row.Unit,
                           settings.*row.Member);
  // BindAddress is changed only when the key is present; otherwise the default of TMetricsSettings
  // stays.
  if (AIni.ValueExists(kMetricsSection, "BindAddress")) {
    settings.BindAddress = common::Trim(AIni.ReadString(kMetricsSection, "BindAddress", ""));
    if (settings.BindAddress.empty())
      throw ESettingsError(AIniPath + ": [" + kMetricsSection + "] BindAddress is empty; leave the key out " +
                           "to keep 127.0.0.1");
    // Checked here, where the setting can be named: the listener would only say that no host has that name.
    if (!IsListenAddress(settings.BindAddress))
      throw ESettingsError(AIniPath + ": [" + kMetricsSection + "] BindAddress=\"" + settings.BindAddress +
                           "\" is no address to listen on (an IP address such as 127.0.0.1, 0.0.0.0 for " +
                           "every address, or a host name that has one)");
  }
  return settings;
}

THttpListenerLimits MetricsListenerLimits(const TMetricsSettings& ASettings,
                                          const THttpListenerLimits& AShared) {
  // The shared listener limits are copied and only these five are replaced by the metrics
  // settings.
  THttpListenerLimits limits = AShared;
  // The casts fit in int32_t: the table caps these settings at 100000.
  limits.MaxConnections = static_cast<int32_t>(ASettings.MaxConnections);
  limits.MaxThreads = static_cast<int32_t>(ASettings.MaxThreads);
  limits.MaxQueued = static_cast<int32_t>(ASettings.MaxQueued);
  limits.MaxHeadSize = ASettings.MaxHeadSize;
  limits.MaxBodySize = ASettings.MaxBodySize;
  return limits;
}

void LogMetricsSettings(const TMetricsSettings& ASettings) {
  common::LogMsg(0,
                 "Metrics listener (tarvexv8.ini [" + std::string(kMetricsSection) + "])" +
                     (ASettings.Port == 0 ? ": off" : ""),
                 common::kLogInfo, Area());
  auto line = [](const std::string& AName, const std::string& AValue) {
    common::LogMsg(0, SettingLogLine(AName, AValue), common::kLogInfo, Area());
  };
  // BindAddress is logged first, then one line per table row with its unit.
  line("BindAddress", ASettings.BindAddress);
  for (const auto& row : kMetricsSettings)
    line(row.Name, std::to_string(ASettings.*row.Member) + " " + row.Unit);
}

std::string MetricsText() {
  TExposition out;
  ListenerCounters(out);
  RequestCounters(out);
  SessionCounters(out);
  out.Single("tarvex_worker_queue_depth", "gauge", "REST requests waiting for a worker thread.",
             Count(rest::WorkerQueueDepth()));
  // A reference to shared counters; each one is loaded atomically on its own.
  const rda2::RdaStoreCounters& store = rda2::StoreCounters();
  out.Single("tarvex_store_busy_waits_total", "counter",
             "Writes to the store that had to wait for another connection's write.", store.busyWaits.load());
  out.Single("tarvex_store_failed_writes_total", "counter",
             "Writes to the store that were rolled back or timed out, with nothing written.",
             store.failedWrites.load());
  out.Single("tarvex_log_entries_dropped_total", "counter", "Log entries dropped for want of queue room.",
             common::LogEntriesDropped());
  out.Family("tarvex_promotion_run_duration_seconds", "histogram",
             "Promotions runs over an invoice's items and how long each took.");
  out.Histogram("tarvex_promotion_run_duration_seconds", {}, promotions::PromotionRunDurations().Snapshot());
  out.Single("process_resident_memory_bytes", "gauge",
             "Resident memory size in bytes (the store's mapped file counts once for each connection).",
             ResidentBytes());
  out.Single("tarvex_process_anonymous_memory_bytes", "gauge",
             "Memory the process holds of its own (resident anonymous pages), in bytes: the one to alarm on.",
             AnonymousBytes());
  return out.Take();
}

void HandleMetricsRequest(const THttpRequestInfo& ARequest, THttpResponseInfo& AResponse) {
  try {
    // Any method other than GET, including HEAD, gets 405 with an Allow header.
    if (ARequest.Command != "GET") {
      AResponse.ResponseNo = 405;
      AResponse.SetHeader("Allow", "GET");
      AResponse.ContentType = "text/plain; charset=utf-8";
      AResponse.ContentText = "Method not allowed\n";
    } else if (ARequest.Document != kMetricsPath) {
      AResponse.ResponseNo = 404;
      AResponse.ContentType = "text/plain; charset=utf-8";
      AResponse.ContentText = std::string("Not found: the metrics are at ") + kMetricsPath + "\n";
    } else {
      AResponse.ResponseNo = 200;
      // version=0.0.4 names the text exposition format that the page is written in.
      AResponse.ContentType = "text/plain; version=0.0.4; charset=utf-8";
      AResponse.ContentText = MetricsText();
    }
  } catch (const std::exception& e) {
    common::LogException(e, Area());
    // The response is reset so any header or content set before the throw is dropped; the 500
    // carries no body.
    AResponse = THttpResponseInfo();
    AResponse.ResponseNo = 500;
  }
}

}  // namespace tarvex::server

// The metrics: the request statistics they read, their text, the listener's
// answers and its settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/duration_histogram.h"
#include "common/ini_file.h"
#include "server/metrics.h"
#include "server/server_settings.h"
#include "server/statistics.h"
#include "support/temp_folder.h"
#include "support/validators.h"

namespace tarvex::server {
namespace {

using namespace std::chrono_literals;

// Buckets are cumulative, so one observation shows as 1 in its bucket and in every later one. The
// cases show that 1 ms falls in bucket 0 but 1 ms + 1 ns falls in bucket 1. A negative duration
// counts in bucket 0, and 11 s or more counts only in the last bucket, 12.
TEST(DurationHistogram, EachDurationCountsInTheFirstBucketThatHoldsIt) {
  const struct {
    std::chrono::nanoseconds Duration;
    size_t Bucket;
  } cases[] = {
      {0ns, 0}, {-5ns, 0}, {1ms, 0}, {1ms + 1ns, 1}, {10ms, 2}, {999ms, 8}, {10s, 11}, {11s, 12}, {1h, 12},
  };
  for (const auto& c : cases) {
    common::TDurationHistogram histogram;
    histogram.Observe(c.Duration);
    const common::TDurationHistogram::TSnapshot snapshot = histogram.Snapshot();
    for (size_t i = 0; i < snapshot.Buckets.size(); ++i)
      EXPECT_EQ(snapshot.Buckets[i], i >= c.Bucket ? 1u : 0u) << c.Duration.count() << "ns, bucket " << i;
    EXPECT_EQ(snapshot.Count, 1u);
  }
}

// PROPFIND and the lower-case "get" both land in the "other" row, with a count of 2. Status 1000
// is kept as 0. Rows come out sorted by method and statuses by code. GET's three durations sum to
// 2 + 3 + 1 = 6 ms.
TEST(RequestStatistics, LabelsStayWithinTheirSets) {
  TRequestStatistics statistics;
  statistics.Record("rest", "customer", "GET", 200, 2ms);
  statistics.Record("rest", "customer", "GET", 200, 3ms);
  statistics.Record("rest", "customer", "GET", 404, 1ms);
  statistics.Record("rest", "customer", "PROPFIND", 405, 1ms);
  statistics.Record("rest", "customer", "get", 405, 1ms);
  statistics.Record("rest", "customer", "POST", 1000, 1ms);
  statistics.Record("rest", "customer", "PATCH", 200, 1ms);
  statistics.Record("rest", "customer", "OPTIONS", 204, 1ms);
  const std::vector<TRequestStatistics::TRow> rows = statistics.Rows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].Method, "GET");
  ASSERT_EQ(rows[0].Statuses.size(), 2u);
  EXPECT_EQ(rows[0].Statuses[0].Status, 200);
  EXPECT_EQ(rows[0].Statuses[0].Count, 2u);
  EXPECT_EQ(rows[0].Statuses[1].Status, 404);
  EXPECT_EQ(rows[0].Durations.Count, 3u);
  EXPECT_NEAR(rows[0].Durations.SumSeconds, 0.006, 1e-9);
  EXPECT_EQ(rows[1].Method, "OPTIONS");
  EXPECT_EQ(rows[2].Method, "PATCH");
  EXPECT_EQ(rows[3].Method, "POST");
  EXPECT_EQ(rows[3].Statuses[0].Status, 0) << "no HTTP status";
  EXPECT_EQ(rows[4].Method, "other");
  EXPECT_EQ(rows[4].Statuses[0].Count, 2u);
}

// Each kind after the first kMaxKinds is counted in one "other" row, so 5 extra resources give
// kMaxKinds + 1 rows, with 5 in "other".
TEST(RequestStatistics, KindsBeyondTheCapCountAsOther) {
  TRequestStatistics statistics;
  for (size_t i = 0; i < TRequestStatistics::kMaxKinds + 5; ++i)
    statistics.Record("rest", "r" + std::to_string(i), "GET", 200, 1ms);
  const std::vector<TRequestStatistics::TRow> rows = statistics.Rows();
  ASSERT_EQ(rows.size(), TRequestStatistics::kMaxKinds + 1);
  uint64_t other = 0;
  for (const auto& row : rows)
    if (row.Listener == "other") other = row.Statuses[0].Count;
  EXPECT_EQ(other, 5u);
}

// Four threads record 2000 requests each while a reader keeps snapshotting. Every snapshot's last
// cumulative bucket must equal its count, and the end total must be 8000.
TEST(RequestStatistics, ReadingWhileListenersCountLosesNothing) {
  TRequestStatistics statistics;
  constexpr int kThreads = 4;
  constexpr int kRequests = 2000;
  std::atomic<bool> counting{true};
  std::thread reader([&] {
    while (counting)
      for (const auto& row : statistics.Rows()) EXPECT_EQ(row.Durations.Buckets.back(), row.Durations.Count);
  });
  std::vector<std::thread> listeners;
  for (int t = 0; t < kThreads; ++t)
    listeners.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i)
        statistics.Record("rest", t % 2 ? "customer" : "invoice", "GET", 200 + i % 2, 1ms);
    });
  for (std::thread& listener : listeners) listener.join();
  counting = false;
  reader.join();
  uint64_t total = 0;
  for (const auto& row : statistics.Rows())
    for (const auto& status : row.Statuses) total += status.Count;
  EXPECT_EQ(total, static_cast<uint64_t>(kThreads * kRequests));
}

// The samples of a metric name, as "labels value" lines.
std::vector<std::string> Samples(const std::string& AText, const std::string& AName) {
  std::vector<std::string> samples;
  size_t begin = 0;
  while (begin < AText.size()) {
    const size_t end = AText.find('\n', begin);
    const std::string line = AText.substr(begin, end - begin);
    // Requiring '{' or a space after the name keeps a longer metric name that begins with this one
    // from matching.
    if (line.rfind(AName, 0) == 0 &&
        (line.size() > AName.size() && (line[AName.size()] == '{' || line[AName.size()] == ' ')))
      samples.push_back(line.substr(AName.size()));
    // A last line without a newline ends the loop.
    begin = end == std::string::npos ? AText.size() : end + 1;
  }
  return samples;
}

TEST(MetricsText, ShowsTheCountersTheStatisticsKeep) {
  // The statistics are process-wide and MetricsText reads them, so they are cleared before and
  // after the test.
  ResetStatistics();
  RESTServerStats.Requests += 3;
  RESTServerStats.Failures += 1;
  SecurityStatistics.SessionsLoggedOut += 2;
  RequestStatistics.Record("rest", "customer", "GET", 200, 20ms);
  RequestStatistics.Record("script", "web", "GET", 404, 1ms);
  const std::string text = MetricsText();
  // The listener counters appear in the fixed order script, messaging, rest, even when zero.
  EXPECT_EQ(Samples(text, "tarvex_listener_requests_total"),
            (std::vector<std::string>{"{listener=\"script\"} 0", "{listener=\"messaging\"} 0",
                                      "{listener=\"rest\"} 3"}));
  EXPECT_EQ(Samples(text, "tarvex_listener_failures_total")[2], "{listener=\"rest\"} 1");
  EXPECT_EQ(
      Samples(text, "tarvex_http_requests_total"),
      (std::vector<std::string>{"{listener=\"rest\",resource=\"customer\",method=\"GET\",status=\"200\"} 1",
                                "{listener=\"script\",resource=\"web\",method=\"GET\",status=\"404\"} 1"}));
  const std::vector<std::string> buckets = Samples(text, "tarvex_http_request_duration_seconds_bucket");
  // Each of the two recorded kinds gives one line per bound plus one for +Inf. Since buckets[12]
  // is the first kind's +Inf line, kBounds holds 12 bounds.
  ASSERT_EQ(buckets.size(), 2 * (common::TDurationHistogram::kBounds.size() + 1));
  // 20 ms is counted at le="0.025" but not at le="0.01".
  EXPECT_EQ(buckets[3], "{listener=\"rest\",resource=\"customer\",method=\"GET\",le=\"0.025\"} 1");
  EXPECT_EQ(buckets[2], "{listener=\"rest\",resource=\"customer\",method=\"GET\",le=\"0.01\"} 0");
  EXPECT_EQ(buckets[12], "{listener=\"rest\",resource=\"customer\",method=\"GET\",le=\"+Inf\"} 1");
  EXPECT_EQ(Samples(text, "tarvex_sessions_ended_total")[2], "{reason=\"logout\"} 2");
  // Each of these names must have exactly one sample line.
  for (const char* name :
       {"tarvex_sessions_active", "tarvex_login_failures_total", "tarvex_login_brakes_total",
        "tarvex_worker_queue_depth", "tarvex_store_busy_waits_total", "tarvex_store_failed_writes_total",
        "tarvex_log_entries_dropped_total", "tarvex_promotion_run_duration_seconds_count",
        "process_resident_memory_bytes", "tarvex_process_anonymous_memory_bytes"})
    EXPECT_EQ(Samples(text, name).size(), 1u) << name;
  // The memory samples must not report zero.
  EXPECT_NE(Samples(text, "process_resident_memory_bytes")[0], " 0");
  EXPECT_NE(Samples(text, "tarvex_process_anonymous_memory_bytes")[0], " 0");
  ResetStatistics();
}

TEST(MetricsText, PassesPromtool) {
  const std::string promtool = testing::FindValidator("promtool");
  // Skipped when promtool is absent. Otherwise it must exit with 0 and print nothing, since
  // findings would show as output.
  if (promtool.empty()) GTEST_SKIP() << "promtool is not installed: scripts/setup-validators.sh installs it";
  RequestStatistics.Record("rest", "customer", "GET", 200, 20ms);
  RequestStatistics.Record("rest", "auth", "POST", 401, 200ms);
  testing::TempFolder folder;
  testing::WriteFileBytes(folder.File("metrics.txt"), MetricsText());
  // promtool reads the metrics from standard input; a shell hands it the file.
  const testing::CommandResult result = testing::RunCommand(
      {"/bin/sh", "-c", "\"$0\" check metrics < \"$1\"", promtool, folder.File("metrics.txt")});
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  EXPECT_EQ(result.Output, "") << "lint findings";
}

// Only a GET of exactly /metrics gets 200 with the exposition content type. Other paths get 404
// and other methods get 405, HEAD included, both as plain text.
TEST(MetricsListener, AnswersOnlyAGetOfItsPath) {
  const struct {
    const char* Method;
    const char* Document;
    int Status;
    const char* ContentType;
  } cases[] = {
      {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8"},
      {"GET", "/", 404, "text/plain; charset=utf-8"},
      {"GET", "/metrics/x", 404, "text/plain; charset=utf-8"},
      {"POST", "/metrics", 405, "text/plain; charset=utf-8"},
      {"HEAD", "/metrics", 405, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    THttpRequestInfo request;
    request.Command = c.Method;
    request.Document = c.Document;
    THttpResponseInfo response;
    HandleMetricsRequest(request, response);
    EXPECT_EQ(response.ResponseNo, c.Status) << c.Method << " " << c.Document;
    EXPECT_EQ(response.ContentType, c.ContentType) << c.Method << " " << c.Document;
  }
}

TEST(MetricsSettings, DefaultsValuesAndRefusals) {
  testing::TempFolder folder;
  auto read = [&](const std::string& AText) {
    const std::string path = folder.File("tarvexv8.ini");
    testing::WriteFileBytes(path, AText);
    return ReadMetricsSettings(common::IniFile::Load(path), path);
  };
  const TMetricsSettings defaults = read("[TARVEXV8]\r\nDIR=c:\\retail\r\n");
  EXPECT_EQ(defaults.Port, 9431);
  EXPECT_EQ(defaults.BindAddress, "127.0.0.1");
  EXPECT_EQ(defaults.MaxConnections, 16);
  EXPECT_EQ(defaults.MaxBodySize, 0);
  const TMetricsSettings set =
      read("[METRICS]\r\nPort=0\r\nBindAddress= 0.0.0.0 \r\nMaxThreads=4\r\nMaxConnections=3\r\n");
  EXPECT_EQ(set.Port, 0);
  EXPECT_EQ(set.BindAddress, "0.0.0.0");
  EXPECT_EQ(set.MaxThreads, 4);
  // Connections, threads and body size come from the settings, while the rest, such as
  // HeadTimeout, is kept from the limits passed in.
  const THttpListenerLimits limits = MetricsListenerLimits(set, THttpListenerLimits{});
  EXPECT_EQ(limits.MaxConnections, 3);
  EXPECT_EQ(limits.MaxThreads, 4);
  EXPECT_EQ(limits.MaxBodySize, 0);
  EXPECT_EQ(limits.HeadTimeout, THttpListenerLimits{}.HeadTimeout);
  // Each refused value must raise ESettingsError, and its text must name the section and the key,
  // which is the text before '='.
  for (const char* bad :
       {"Port=65536", "Port=-1", "Port=abc", "MaxThreads=0", "MaxBodySize=2000000", "BindAddress="}) {
    try {
      read(std::string("[METRICS]\r\n") + bad + "\r\n");
      ADD_FAILURE() << bad << " was taken";
    } catch (const ESettingsError& e) {
      const std::string key(bad, std::string(bad).find('='));
      EXPECT_NE(std::string(e.what()).find("[METRICS] " + key), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarvex::server

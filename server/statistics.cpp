/*
 * Keeps the server's monitoring figures: three global history lists of fixed-width text lines, and
 * TRequestStatistics, which counts requests by listener, resource and method with per-status
 * counts and durations. Each THistoryList guards its lines with its own mutex. TRequestStatistics
 * takes a shared lock to count into an entry that exists and an exclusive lock only to add one.
 * ResetStatistics clears all of these together with the listener counters.
 */
#include "server/statistics.h"

#include <algorithm>
#include <iterator>

#include "common/date_time.h"
#include "promotions/promo_table_faults.h"

namespace tarvex::server {
namespace {

// Columns (counted from 0) where the three fields begin; the first one takes
// the place of the blank after the bar.
constexpr size_t kFieldColumns[] = {21, 43, 65};

void WriteOver(std::string& ALine, size_t AColumn, const std::string& AText) {
  // A column past the line's end writes nothing, and text is cut at the end of the line, so the
  // line keeps its width.
  if (AColumn >= ALine.size()) return;
  size_t n = std::min(AText.size(), ALine.size() - AColumn);
  ALine.replace(AColumn, n, AText, 0, n);
}

}  // namespace

THistoryList ScriptHistory;
THistoryList RESTHistory;
THistoryList MessagingHistory;

void TListenerStatistics::Reset() {
  Connections = 0;
  Requests = 0;
  Successes = 0;
  Failures = 0;
  BadAuthTokens = 0;
  MissingProtocol = 0;
  ProtocolVersionMismatch = 0;
}

void THistoryList::Add(std::string ALine) {
  std::lock_guard lock(FLock);
  // Once more than kMaxKeptLines are kept, each new line drops the oldest.
  if (FLines.size() > kMaxKeptLines) FLines.pop_front();
  FLines.push_back(std::move(ALine));
}

std::vector<std::string> THistoryList::Lines() const {
  std::lock_guard lock(FLock);
  return {FLines.begin(), FLines.end()};
}

size_t THistoryList::Count() const {
  std::lock_guard lock(FLock);
  return FLines.size();
}

void THistoryList::Clear() {
  std::lock_guard lock(FLock);
  FLines.clear();
}

std::string BuildHistoryLine(common::TDateTime AWhen, const std::string& AField1, const std::string& AField2,
                             const std::string& AField3) {
  // The timestamp and " | " take columns 0 to 21. A field longer than the gap to the next column
  // is overwritten there by the next field, so a 30-character first field is cut at column 43.
  std::string line(kHistoryLineWidth, ' ');
  WriteOver(line, 0, common::FormatDateTime("yyyy-mm-dd hh:nn:ss", AWhen) + " | ");
  WriteOver(line, kFieldColumns[0], AField1);
  WriteOver(line, kFieldColumns[1], AField2);
  WriteOver(line, kFieldColumns[2], AField3);
  return line;
}

std::string BuildHistoryMessage(const std::string& AField1, const std::string& AField2,
                                const std::string& AField3) {
  std::string line = BuildHistoryLine(common::Now(), AField1, AField2, AField3);
  // This removes the padding after the last written character, while AddHistoryLine keeps the full
  // width.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

void AddScriptHistory(const std::string& AField1, const std::string& AField2, const std::string& AField3) {
  ScriptHistory.Add(BuildHistoryMessage(AField1, AField2, AField3));
}

void AddHistoryLine(THistoryList& AList, const std::string& AField1, const std::string& AField2,
                    const std::string& AField3) {
  AList.Add(BuildHistoryLine(common::Now(), AField1, AField2, AField3));
}

std::string LoginHistoryMessage(int32_t AStatus) {
  if (AStatus == 200) return "Authenticated";
  return "Authentication failed: " + std::to_string(AStatus);
}

void TRequestStatistics::Record(const std::string& AListener, const std::string& AResource,
                                const std::string& AMethod, int AStatus, std::chrono::nanoseconds ADuration) {
  static const std::string kKnownMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  const bool known = std::find(std::begin(kKnownMethods), std::end(kKnownMethods), AMethod) != std::end(kKnownMethods);
  TKey key{AListener, AResource, known ? AMethod : "other"};
  // Index 0 collects every status outside 100 to 599. 100 maps to 1 and 599 to 500, and Rows maps
  // back by adding 99.
  const size_t status = AStatus >= 100 && AStatus <= 599 ? static_cast<size_t>(AStatus - 99) : 0;
  auto count = [&](TEntry& AEntry) {
    // Relaxed atomic increments let many threads count into one entry while each holds only the
    // shared lock.
    AEntry.ByStatus[status].fetch_add(1, std::memory_order_relaxed);
    AEntry.Durations.Observe(ADuration);
  };
  {
    std::shared_lock lock(FLock);
    if (auto found = FEntries.find(key); found != FEntries.end()) return count(*found->second);
  }
  std::unique_lock lock(FLock);
  // Once kMaxKinds kinds exist, every new kind is counted in the shared "other" entry.
  if (!FEntries.contains(key) && FEntries.size() >= kMaxKinds) key = TKey{"other", "other", "other"};
  std::unique_ptr<TEntry>& entry = FEntries[key];
  if (!entry) entry = std::make_unique<TEntry>();
  count(*entry);
}

std::vector<TRequestStatistics::TRow> TRequestStatistics::Rows() const {
  std::shared_lock lock(FLock);
  std::vector<TRow> rows;
  rows.reserve(FEntries.size());
  for (const auto& [key, entry] : FEntries) {
    TRow& row = rows.emplace_back();
    std::tie(row.Listener, row.Resource, row.Method) = key;
    for (size_t i = 0; i < entry->ByStatus.size(); ++i)
      if (const uint64_t n = entry->ByStatus[i].load(std::memory_order_relaxed); n > 0)
        row.Statuses.push_back({i == 0 ? 0 : static_cast<int>(i + 99), n});
    row.Durations = entry->Durations.Snapshot();
  }
  return rows;
}

void TRequestStatistics::Clear() {
  std::unique_lock lock(FLock);
  FEntries.clear();
}

std::string PromotionsStatusText() {
  std::string text;
  for (const promotions::TPromoTableFault& fault : promotions::UnreadablePromoTables())
    text += (text.empty() ? "" : "\n") + promotions::PromoTableFaultText(fault);
  return text;
}

void ResetStatistics() {
  ScriptServerStats.Reset();
  RESTServerStats.Reset();
  MessagingServerStats.Reset();
  ScriptHistory.Clear();
  RESTHistory.Clear();
  MessagingHistory.Clear();
  RequestStatistics.Clear();
}

}  // namespace tarvex::server

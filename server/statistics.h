#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/duration_histogram.h"
#include "common/variant.h"

namespace tarvex::server {

// The counters of one listener. Listener threads change them while the monitor
// reads them, so every counter is an atomic and changes only by +1 and -1.
struct TListenerStatistics {
  // Requests being served now: up when one starts, down when it ends.
  std::atomic<int32_t> Connections{0};
  // Requests taken on.
  std::atomic<int32_t> Requests{0};
  std::atomic<int32_t> Successes{0};
  std::atomic<int32_t> Failures{0};
  // Requests with a missing or unknown session token.
  std::atomic<int32_t> BadAuthTokens{0};
  // Login lines without a protocol version.
  std::atomic<int32_t> MissingProtocol{0};
  // Login lines with another protocol version.
  std::atomic<int32_t> ProtocolVersionMismatch{0};

  void Reset();
};

// FailedAuths and BadPassword are raised together by every failed login.
struct TSecurityStatistics {
  std::atomic<int32_t> FailedAuths{0};
  std::atomic<int32_t> BadPassword{0};
  // Log-ins answered without a password check while their user name and
  // address were braked for failing too often.
  std::atomic<int32_t> ThrottledLogins{0};
  // Sessions ended because they were idle too long ...
  std::atomic<int32_t> IdleSessionsEnded{0};
  // ... and because a log-in would have passed the cap on live sessions.
  std::atomic<int32_t> SessionsEndedForLimit{0};
  // Sessions ended by a log-out.
  std::atomic<int32_t> SessionsLoggedOut{0};
  // Sessions ended by a reload that removed or disabled their user.
  std::atomic<int32_t> SessionsEndedByReload{0};
  // Blocks of the login brake, of a user name and address pair or of an address.
  std::atomic<int32_t> LoginBrakes{0};
};

// Answered requests by listener, resource, method and status, and how long
// they took. Listener threads count while a reader takes its copy; counting
// takes only a shared lock (an exclusive one the first time a kind of request
// is seen), so reading never stops the listeners for longer than a copy.
class TRequestStatistics {
 public:
  // Kinds of request kept apart; beyond them requests count under "other".
  static constexpr size_t kMaxKinds = 1000;

  // Counts one answered request. The labels must come from small fixed sets:
  // callers map what a client sent onto them; a method other than GET, POST,
  // PUT, PATCH, DELETE and OPTIONS counts as "other", a status outside 100..599 as 0.
  void Record(const std::string& AListener, const std::string& AResource, const std::string& AMethod,
              int AStatus, std::chrono::nanoseconds ADuration);

  struct TStatusCount {
    int Status;
    uint64_t Count;
  };
  struct TRow {
    std::string Listener;
    std::string Resource;
    std::string Method;
    // The statuses answered, in ascending order.
    std::vector<TStatusCount> Statuses;
    common::TDurationHistogram::TSnapshot Durations;
  };
  // A copy, ordered by listener, resource and method.
  std::vector<TRow> Rows() const;
  void Clear();

 private:
  using TKey = std::tuple<std::string, std::string, std::string>;
  struct TEntry {
    // Index 0 for a status outside 100..599, else status - 99.
    std::array<std::atomic<uint64_t>, 501> ByStatus{};
    common::TDurationHistogram Durations;
  };

  mutable std::shared_mutex FLock;
  std::map<TKey, std::unique_ptr<TEntry>> FEntries;
};

inline TRequestStatistics RequestStatistics;

// Constant-initialised, so they are usable from the first line of the program.
inline TListenerStatistics ScriptServerStats;
inline TListenerStatistics RESTServerStats;
// The messaging listener handles nothing: these stay 0.
inline TListenerStatistics MessagingServerStats;
inline TSecurityStatistics SecurityStatistics;

// A short request history. It keeps the newest lines: before a line is added
// to a list of more than kMaxKeptLines lines the oldest goes, so a list never
// holds more than kMaxKeptLines + 1.
class THistoryList {
 public:
  static constexpr size_t kMaxKeptLines = 1000;

  void Add(std::string ALine);
  // A copy, oldest line first, taken under the history lock (the monitor's view).
  std::vector<std::string> Lines() const;
  size_t Count() const;
  void Clear();

 private:
  mutable std::mutex FLock;
  std::deque<std::string> FLines;
};

extern THistoryList ScriptHistory;
extern THistoryList RESTHistory;
// Stays empty: the messaging listener handles nothing.
extern THistoryList MessagingHistory;

// Width of a history line; longer fields are cut where the line ends.
inline constexpr size_t kHistoryLineWidth = 255;

// The whole 255-character history line for the time AWhen: "yyyy-mm-dd hh:nn:ss |"
// and the three fields from columns 22, 44 and 66 (counted from 1). Each field is
// written over the line in turn, so a field that runs into the next one's column
// is overwritten there.
std::string BuildHistoryLine(common::TDateTime AWhen, const std::string& AField1, const std::string& AField2,
                             const std::string& AField3);

// The history line for now, without its trailing blanks.
std::string BuildHistoryMessage(const std::string& AField1, const std::string& AField2,
                                const std::string& AField3);

// Adds BuildHistoryMessage of the fields to ScriptHistory (the script server's history).
void AddScriptHistory(const std::string& AField1, const std::string& AField2, const std::string& AField3);

// Adds the whole 255-character line for now to AList (the REST server's history).
void AddHistoryLine(THistoryList& AList, const std::string& AField1, const std::string& AField2,
                    const std::string& AField3);

// The message of a script-server login's history line: "Authenticated" when the
// login succeeded (status 200), otherwise it says that it failed and with which status.
std::string LoginHistoryMessage(int32_t AStatus);

// What the monitor says of the promotions: each rule table the engine cannot
// read, one a line, so that a site sees why its offers give nothing; empty
// while every table reads.
std::string PromotionsStatusText();

// Every counter of the three listener records to 0, the three histories and
// the request statistics emptied.
void ResetStatistics();

}  // namespace tarvex::server

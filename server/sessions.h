#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/crypt.h"
#include "server/authentication.h"
#include "server/login_brake.h"
#include "server/session_connector.h"
#include "server/tarvex_config.h"

namespace tarvex::server {

// A new session token: 128 bits from the operating system's random source as
// 32 upper-case hexadecimal digits.
std::string NewSessionToken();

// The highest workstation number a log-in may name: what a document's
// workstation field holds.
inline constexpr int64_t kMaxWorkstation = 2147483647;
// Why the workstation text of a log-in is refused ("" when it is not): a
// whole number from 1 to kMaxWorkstation, or empty (workstation 1); ANumber
// receives it.
std::string WorkstationProblem(const std::string& AText, int32_t& ANumber);

// What the monitor shows of one session, copied under the session lock.
struct TSessionRow {
  std::string Username;
  std::string Device;
  common::TDateTime LoginDatetime = 0;
  common::TDateTime LastAccess = 0;
};

// How many sessions may live and for how long unused. Each holds a Retail
// Pro connection with its thread, so neither may grow without end.
struct TSessionLimits {
  size_t MaxSessions = 500;
  std::chrono::seconds IdleLimit{12 * 60 * 60};
  // REST sends no MAC address: whether a user with a MAC list may log in
  // there on its password alone.
  bool RESTLoginsOfMACUsers = false;
};

// Where a log-in comes from: a device names its MAC address, REST cannot.
enum class TLoginChannel { Device, REST };

// The login sessions by token. Every lookup, addition and removal holds the
// session lock; a session found stays alive for as long as its finder holds
// it, even when it is logged out meanwhile. A session unused for the idle
// limit ends by itself, and a login that would pass the cap on live sessions
// first ends the one unused longest; the token of an ended session is
// answered as an unknown one.
class TSessionList {
 public:
  using TConfigSource = std::function<TConfigSnapshot()>;
  using TTime = std::chrono::steady_clock::time_point;
  using TClock = std::function<TTime()>;

  // AConfig gives the configuration whose users restrict the logins;
  // AUserCipher enciphers MAC addresses as the configuration stores them.
  TSessionList(std::shared_ptr<TSessionConnector> AConnector, TConfigSource AConfig,
               common::TCrypt& AUserCipher);
  ~TSessionList();
  TSessionList(const TSessionList&) = delete;
  TSessionList& operator=(const TSessionList&) = delete;

  // Installs the connector that opens the Retail Pro connection of a login.
  void SetConnector(std::shared_ptr<TSessionConnector> AConnector);
  void SetLimits(const TSessionLimits& ALimits);
  TSessionLimits Limits() const;
  void SetLoginBrake(const TLoginBrakeSettings& ASettings) { FBrake.SetSettings(ASettings); }
  // The clock of idle times and of the login brake; the steady clock unless set.
  void SetClock(TClock AClock);

  // Logs in: on success AStatus 200 and AToken the new session's token; on
  // failure AStatus 401 and AToken "Authentication failed (bad password)",
  // whatever refused it (the reason is logged); a workstation that is no
  // whole number in range AStatus 400 and AToken the text naming it.
  // AKey is the login key of the caller; tokens no longer depend on it.
  // ARemoteAddress is where the attempt came from: a user name that fails too
  // often from there is refused at once for a while (the login brake). Logins
  // without an address are not braked.
  void Authenticate(const std::string& AKey, const std::string& AUsername, const std::string& APassword,
                    std::string& AToken, const std::string& AWorkstation, int& AStatus,
                    const std::string& AMACAddress, const std::string& ARemoteAddress = "",
                    TLoginChannel AChannel = TLoginChannel::Device);
  // The session of the token (letter case ignored), with a new record in its
  // history; nullptr when there is none.
  std::shared_ptr<TTarvexAuthentication> CheckAuthentication(const std::string& AToken);
  // Whether the token has a live session; unlike CheckAuthentication it
  // changes nothing and adds no history record.
  bool HasSession(const std::string& AToken) const;
  // Ends the session of the token; its connection closes when the last
  // request using it ends. An unknown token does nothing.
  void Logout(const std::string& AToken);
  // Ends every session (at program end) and stops watching for idle ones.
  void Clear();
  // Ends the sessions whose user name AEnds picks (a reload that removed or
  // disabled their user); their tokens are then unknown. The number ended.
  std::size_t EndSessionsOf(const std::function<bool(const std::string& AUsername)>& AEnds);

  std::size_t Count() const;
  // The sessions in login order, each with its token.
  std::vector<std::pair<std::string, std::shared_ptr<TTarvexAuthentication>>> Sessions() const;
  // The sessions' rows in login order. Nothing is shared with the caller, so
  // a session logged out meanwhile is never freed, nor its connection closed, by it.
  std::vector<TSessionRow> SessionRows() const;

 private:
  struct Entry {
    std::string Token;
    std::shared_ptr<TTarvexAuthentication> Session;
    TTime LastUse;
  };
  using TEnded = std::vector<std::shared_ptr<TTarvexAuthentication>>;

  std::shared_ptr<TSessionConnector> Connector() const;
  TTime Now() const;
  // Under the session lock: takes the entry out and hands its session to AEnded,
  // to be freed outside the lock.
  void EndLocked(uint64_t AOrder, TEnded& AEnded);
  // Under the session lock: ends the sessions idle beyond the limit.
  void EndIdleLocked(TTime ANow, TEnded& AEnded);
  void StartSweeperLocked();
  void Sweep(uint64_t AGeneration);

  TConfigSource FConfig;
  common::TCrypt& FUserCipher;
  TLoginBrake FBrake;
  mutable std::mutex FLock;  // the session lock
  std::shared_ptr<TSessionConnector> FConnector;
  TSessionLimits FLimits;
  TClock FClock;
  uint64_t FNextOrder = 0;
  std::map<uint64_t, Entry> FSessions;                 // login order
  std::unordered_map<std::string, uint64_t> FByToken;  // upper-case token
  std::set<std::pair<TTime, uint64_t>> FByLastUse;     // unused longest first
  // Ends idle sessions when their time is up, not only when a request comes.
  std::thread FSweeper;
  std::condition_variable FSweepWake;
  uint64_t FSweeperGeneration = 0;
};

// The process's sessions, checked against the process's configuration and
// enciphering with the user-data cipher. The Retail Pro layer installs its
// connector at start-up (SessionList().SetConnector).
TSessionList& SessionList();

void Authenticate(const std::string& AKey, const std::string& AUsername, const std::string& APassword,
                  std::string& AToken, const std::string& AWorkstation, int& AStatus,
                  const std::string& AMACAddress, const std::string& ARemoteAddress = "");
std::shared_ptr<TTarvexAuthentication> CheckAuthentication(const std::string& AToken);
void Logout(const std::string& AToken);

}  // namespace tarvex::server

/*
 * Keeps the login sessions in one map by login order, with two indexes beside it: the token (as
 * NewSessionToken gives it) and the time of last use. The session lock guards all three, and
 * EndLocked is the only way an entry leaves them one at a time. Ended sessions are gathered into a
 * TEnded vector and freed only after the lock is released, because freeing one closes its Retail
 * Pro connection. A sweeper thread, started by the first login after construction or after Clear,
 * ends idle sessions on time. Clear stops it through a generation counter.
 */
#include "server/sessions.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "common/exception.h"
#include "common/logging.h"
#include "common/text.h"
#include "server/config_file.h"
#include "server/login_counters.h"
#include "server/statistics.h"
#include "server/user_data_cipher.h"

namespace tarvex::server {

// getrandom may fill fewer bytes than asked, so it is called again for the rest; 16 bytes become
// 32 hexadecimal digits.
std::string NewSessionToken() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // A signal interrupting the call is no failure: it is simply retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw common::Exception("No random numbers for a session token: " +
                              std::error_code(errno, std::generic_category()).message());
    filled += static_cast<std::size_t>(got);
  }
  return common::BytesToHex(bytes.data(), bytes.size());
}

namespace {

// Every refused log-in is answered so: which check refused it (the password,
// the MAC list, the user's Active flag) would tell a guesser that the password
// was right. The reason goes to the log only.
constexpr const char* kLoginRefused = "Authentication failed (bad password)";

}  // namespace

std::string WorkstationProblem(const std::string& AText, int32_t& ANumber) {
  // Set first, so a refused text still leaves ANumber at 1.
  ANumber = 1;
  // A device that names none works as workstation 1.
  if (AText.empty()) return "";
  int64_t value = 0;
  // The length and digit checks refuse signs, spaces and overlong texts before parsing. "0" and
  // "2147483648" (ten digits) pass them but fail the range check.
  if (AText.size() <= 10 && AText.find_first_not_of("0123456789") == std::string::npos &&
      common::TryParseInt64(AText, value) && value >= 1 && value <= kMaxWorkstation) {
    ANumber = static_cast<int32_t>(value);
    return "";
  }
  return "Invalid request: the workstation \"" + UserNameForLog(AText) + "\" is not a whole number from 1 to " +
         std::to_string(kMaxWorkstation);
}

TSessionList::TSessionList(std::shared_ptr<TSessionConnector> AConnector, TConfigSource AConfig,
                           common::TCrypt& AUserCipher)
    : FConfig(std::move(AConfig)), FUserCipher(AUserCipher), FConnector(std::move(AConnector)) {}

TSessionList::~TSessionList() {
  // Stops and joins the sweeper before the members it uses are destroyed.
  Clear();
}

void TSessionList::SetConnector(std::shared_ptr<TSessionConnector> AConnector) {
  std::lock_guard lock(FLock);
  FConnector = std::move(AConnector);
}

void TSessionList::SetLimits(const TSessionLimits& ALimits) {
  {
    std::lock_guard lock(FLock);
    FLimits = ALimits;
  }
  // Wakes the sweeper so that it works out its wait again with the new idle limit.
  FSweepWake.notify_all();
}

TSessionLimits TSessionList::Limits() const {
  std::lock_guard lock(FLock);
  return FLimits;
}

void TSessionList::SetClock(TClock AClock) {
  FBrake.SetClock(AClock);
  std::lock_guard lock(FLock);
  FClock = std::move(AClock);
}

TSessionList::TTime TSessionList::Now() const {
  return FClock ? FClock() : std::chrono::steady_clock::now();
}

void TSessionList::EndLocked(uint64_t AOrder, TEnded& AEnded) {
  // An order no longer present does nothing, so ending a session twice is harmless.
  auto entry = FSessions.find(AOrder);
  if (entry == FSessions.end()) return;
  FByToken.erase(common::UpperCase(entry->second.Token));
  FByLastUse.erase({entry->second.LastUse, AOrder});
  // The session moves to AEnded rather than being freed here, so its connection closes outside the
  // lock.
  AEnded.push_back(std::move(entry->second.Session));
  FSessions.erase(entry);
}

void TSessionList::EndIdleLocked(TTime ANow, TEnded& AEnded) {
  // FByLastUse is sorted oldest first, so the loop stops at the first session still in time. With
  // a 12-hour limit, one unused for 13 hours ends; one unused for 1 hour stops the loop.
  while (!FByLastUse.empty() && ANow - FByLastUse.begin()->first >= FLimits.IdleLimit) {
    EndLocked(FByLastUse.begin()->second, AEnded);
    SecurityStatistics.IdleSessionsEnded.fetch_add(1);
  }
}

void TSessionList::StartSweeperLocked() {
  if (FSweeper.joinable()) return;
  // The thread gets the generation current now; a later increment by Clear tells it to stop.
  FSweeper = std::thread(&TSessionList::Sweep, this, FSweeperGeneration);
}

void TSessionList::Sweep(uint64_t AGeneration) {
  std::unique_lock lock(FLock);
  // Clear ends this sweeper; a login after it starts a new one.
  const auto stopped = [&] { return AGeneration != FSweeperGeneration; };
  while (!stopped()) {
    TEnded ended;
    const TTime now = Now();
    EndIdleLocked(now, ended);
    if (!ended.empty()) {
      // Closing connections takes a while; requests go on meanwhile.
      lock.unlock();
      ended.clear();
      lock.lock();
      // Time passed while unlocked, so the loop checks again before waiting.
      continue;
    }
    if (FByLastUse.empty())
      FSweepWake.wait(lock, [&] { return stopped() || !FByLastUse.empty(); });
    else
      FSweepWake.wait_for(lock, FByLastUse.begin()->first + FLimits.IdleLimit - now);
  }
}

std::shared_ptr<TSessionConnector> TSessionList::Connector() const {
  std::lock_guard lock(FLock);
  return FConnector;
}

void TSessionList::Authenticate(const std::string& /*AKey*/, const std::string& AUsername,
                                const std::string& APassword, std::string& AToken,
                                const std::string& AWorkstation, int& AStatus,
                                const std::string& AMACAddress, const std::string& ARemoteAddress,
                                TLoginChannel AChannel) {
  AToken.clear();
  // Any early return below therefore refuses.
  AStatus = 401;
  // A workstation that is no number of one is the request's fault: refused
  // before any password is tried or counted.
  int32_t workstation = 1;
  if (std::string problem = WorkstationProblem(AWorkstation, workstation); !problem.empty()) {
    AStatus = 400;
    AToken = std::move(problem);
    return;
  }
  const bool braked = !ARemoteAddress.empty();
  const auto refuse = [&](const std::string& AReason) {
    AToken = kLoginRefused;
    common::LogMsg(1,
                   "Log-in of user \"" + UserNameForLog(AUsername) + "\"" +
                       (ARemoteAddress.empty() ? std::string() : " from " + ARemoteAddress) + " refused: " + AReason,
                   common::kLogInfo, "Authenticate");
  };
  // A held name or address never reaches Retail Pro, and is not counted as another failure.
  if (braked && FBrake.Blocked(AUsername, ARemoteAddress, Now())) {
    refuse("the login brake holds the user name or the address");
    SecurityStatistics.ThrottledLogins.fetch_add(1);
    return;
  }
  try {
    std::shared_ptr<TSessionConnector> connector = Connector();
    if (!connector) throw common::Exception("No Retail Pro connector for logins");

    // The user a login gets when the configuration does not list it: active, with no MAC list.
    auto user = std::make_unique<TTarvexUser>();
    user->Active = true;
    user->Username = AUsername;
    user->EmployeeName = AUsername;
    // A configured user restricts its logins by its MAC addresses and its
    // Active flag; any other Retail Pro user logs in on its password alone.
    if (TConfigSnapshot config = FConfig ? FConfig() : nullptr) {
      if (const TTarvexUser* configured = config->UserList.Find(AUsername)) {
        // Over REST no MAC address can be listed: such a user is refused there unless the site allows it.
        if (AChannel != TLoginChannel::REST || !Limits().RESTLoginsOfMACUsers)
          user->EncryptedMacAddresses = configured->EncryptedMacAddresses;
        user->Active = configured->Active;
      }
    }

    std::string reason;
    // The password is proven only by the connection opening.
    std::unique_ptr<TSessionConnection> connection =
        user->ComparePassword(*connector, FUserCipher, APassword, AMACAddress, workstation, reason);
    if (!connection) {
      refuse(reason);
      CountFailedLogin();
      if (braked) FBrake.Failed(AUsername, ARemoteAddress, Now());
      return;
    }
    // A success clears the brake's count for this name and address.
    if (braked) FBrake.Succeeded(AUsername, ARemoteAddress);

    auto session = std::make_shared<TTarvexAuthentication>(std::move(user), std::move(connection));
    std::string token;
    TEnded ended;
    {
      std::lock_guard lock(FLock);
      const TTime now = Now();
      EndIdleLocked(now, ended);
      // Makes room below the cap by ending the session unused longest. With MaxSessions 500 and
      // 500 live, one ends. With a cap of 0 every session ends, yet the new one is still added.
      while (!FByLastUse.empty() && FSessions.size() >= FLimits.MaxSessions) {
        EndLocked(FByLastUse.begin()->second, ended);
        SecurityStatistics.SessionsEndedForLimit.fetch_add(1);
      }
      // 128 random bits practically never repeat; a repeat must still never
      // hand one login another's session.
      do token = NewSessionToken();
      while (FByToken.contains(token));
      // Orders only grow, so iterating FSessions gives login order.
      const uint64_t order = FNextOrder++;
      FSessions.emplace(order, Entry{token, std::move(session), now});
      FByToken.emplace(token, order);
      FByLastUse.emplace(now, order);
      StartSweeperLocked();
    }
    // A sweeper waiting on an empty list wakes and starts timing the new session.
    FSweepWake.notify_all();
    AToken = std::move(token);
    AStatus = 200;
  } catch (const std::exception& e) {
    common::LogException(e, "Authenticate");
    // AToken may be empty here; the caller gets the exception, not a refusal text.
    throw;
  }
}

bool TSessionList::HasSession(const std::string& AToken) const {
  std::lock_guard lock(FLock);
  auto found = FByToken.find(common::UpperCase(AToken));
  // An expired entry is only reported as dead here; it ends in CheckAuthentication or by the
  // sweeper.
  return found != FByToken.end() && Now() - FSessions.at(found->second).LastUse < FLimits.IdleLimit;
}

std::shared_ptr<TTarvexAuthentication> TSessionList::CheckAuthentication(const std::string& AToken) {
  try {
    std::shared_ptr<TTarvexAuthentication> session;
    TEnded ended;
    {
      std::lock_guard lock(FLock);
      auto found = FByToken.find(common::UpperCase(AToken));
      if (found == FByToken.end()) return nullptr;
      const uint64_t order = found->second;
      Entry& entry = FSessions.at(order);
      const TTime now = Now();
      // A request may reach an expired session before the sweeper does; it ends here and counts as
      // idle.
      if (now - entry.LastUse >= FLimits.IdleLimit) {
        EndLocked(order, ended);
        SecurityStatistics.IdleSessionsEnded.fetch_add(1);
        return nullptr;
      }
      // The set is keyed on LastUse, so the old key must be erased before LastUse changes.
      FByLastUse.erase({entry.LastUse, order});
      entry.LastUse = now;
      FByLastUse.emplace(now, order);
      session = entry.Session;
    }
    // Outside the lock; the shared pointer keeps the session alive even if it is logged out
    // meanwhile.
    session->AddHistory();
    return session;
  } catch (const std::exception& e) {
    common::LogException(e, "CheckAuthentication");
    throw;
  }
}

void TSessionList::Logout(const std::string& AToken) {
  TEnded ended;
  {
    std::lock_guard lock(FLock);
    auto found = FByToken.find(common::UpperCase(AToken));
    if (found == FByToken.end()) return;
    EndLocked(found->second, ended);
    SecurityStatistics.SessionsLoggedOut.fetch_add(1);
  }
  // Closing the connection can take a while; it happens here, outside the
  // session lock, or later when the last running request lets go.
  ended.clear();
}

void TSessionList::Clear() {
  std::map<uint64_t, Entry> ended;
  std::thread sweeper;
  {
    std::lock_guard lock(FLock);
    ended.swap(FSessions);
    FByToken.clear();
    FByLastUse.clear();
    // Makes the sweeper's stop condition true; it is joined outside the lock because it needs the
    // lock to see the change.
    ++FSweeperGeneration;
    // Leaves FSweeper unjoinable, so a later login starts a new sweeper.
    sweeper = std::move(FSweeper);
  }
  FSweepWake.notify_all();
  if (sweeper.joinable()) sweeper.join();
  // The sessions are freed only after the sweeper has finished.
  ended.clear();
}

std::size_t TSessionList::EndSessionsOf(const std::function<bool(const std::string& AUsername)>& AEnds) {
  TEnded ended;
  {
    std::lock_guard lock(FLock);
    // Orders are collected first, because EndLocked erases from FSessions, which the loop is
    // iterating.
    std::vector<uint64_t> picked;
    for (const auto& [order, entry] : FSessions)
      if (AEnds(entry.Session->User().Username)) picked.push_back(order);
    for (const uint64_t order : picked) EndLocked(order, ended);
  }
  SecurityStatistics.SessionsEndedByReload.fetch_add(static_cast<int32_t>(ended.size()));
  // As a log-out: the connections close here, outside the session lock, or
  // when the last request using them ends.
  const std::size_t count = ended.size();
  ended.clear();
  return count;
}

std::size_t TSessionList::Count() const {
  std::lock_guard lock(FLock);
  return FSessions.size();
}

std::vector<std::pair<std::string, std::shared_ptr<TTarvexAuthentication>>> TSessionList::Sessions() const {
  std::lock_guard lock(FLock);
  std::vector<std::pair<std::string, std::shared_ptr<TTarvexAuthentication>>> sessions;
  sessions.reserve(FSessions.size());
  for (const auto& [order, entry] : FSessions) sessions.emplace_back(entry.Token, entry.Session);
  return sessions;
}

std::vector<TSessionRow> TSessionList::SessionRows() const {
  std::lock_guard lock(FLock);
  std::vector<TSessionRow> rows;
  rows.reserve(FSessions.size());
  for (const auto& [order, entry] : FSessions) {
    const TTarvexAuthentication& session = *entry.Session;
    // Copies the fields under the lock, so the caller holds no shared pointer.
    rows.push_back({session.User().Username, session.Device(), session.LoginDatetime(), session.LastAccess()});
  }
  return rows;
}

// ---- The process's sessions ----

TSessionList& SessionList() {
  // Built on first use with no connector. The configuration is fetched afresh at each login.
  static TSessionList sessions(
      nullptr, [] { return Config(); }, UserDataCipher());
  return sessions;
}

void Authenticate(const std::string& AKey, const std::string& AUsername, const std::string& APassword,
                  std::string& AToken, const std::string& AWorkstation, int& AStatus,
                  const std::string& AMACAddress, const std::string& ARemoteAddress) {
  // No channel is passed, so these logins count as from a device.
  SessionList().Authenticate(AKey, AUsername, APassword, AToken, AWorkstation, AStatus, AMACAddress,
                             ARemoteAddress);
}

std::shared_ptr<TTarvexAuthentication> CheckAuthentication(const std::string& AToken) {
  return SessionList().CheckAuthentication(AToken);
}

void Logout(const std::string& AToken) {
  SessionList().Logout(AToken);
}

}  // namespace tarvex::server

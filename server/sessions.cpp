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
#include "server/user_data_cipher.h"

namespace tarvex::server {

std::string NewSessionToken() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      throw common::Exception("No random numbers for a session token: " +
                              std::error_code(errno, std::generic_category()).message());
    filled += static_cast<std::size_t>(got);
  }
  return common::BytesToHex(bytes.data(), bytes.size());
}

TSessionList::TSessionList(std::shared_ptr<TSessionConnector> AConnector, TConfigSource AConfig,
                           common::TCrypt& AUserCipher)
    : FConfig(std::move(AConfig)), FUserCipher(AUserCipher), FConnector(std::move(AConnector)) {}

TSessionList::~TSessionList() {
  Clear();
}

void TSessionList::SetConnector(std::shared_ptr<TSessionConnector> AConnector) {
  std::lock_guard lock(FLock);
  FConnector = std::move(AConnector);
}

std::shared_ptr<TSessionConnector> TSessionList::Connector() const {
  std::lock_guard lock(FLock);
  return FConnector;
}

void TSessionList::Authenticate(const std::string& /*AKey*/, const std::string& AUsername,
                                const std::string& APassword, std::string& AToken,
                                const std::string& AWorkstation, int& AStatus,
                                const std::string& AMACAddress) {
  AToken.clear();
  AStatus = 401;
  try {
    std::shared_ptr<TSessionConnector> connector = Connector();
    if (!connector) throw common::Exception("No Retail Pro connector for logins");

    auto user = std::make_unique<TTarvexUser>();
    user->Active = true;
    user->Username = AUsername;
    user->EmployeeName = AUsername;
    // A configured user restricts its logins by its MAC addresses and its
    // Active flag; any other Retail Pro user logs in on its password alone.
    if (TConfigSnapshot config = FConfig ? FConfig() : nullptr) {
      if (const TTarvexUser* configured = config->UserList.Find(AUsername)) {
        user->EncryptedMacAddresses = configured->EncryptedMacAddresses;
        user->Active = configured->Active;
      }
    }

    const int32_t workstation = common::StrToIntDef(AWorkstation, 1);
    std::string reason;
    std::unique_ptr<TSessionConnection> connection =
        user->ComparePassword(*connector, FUserCipher, APassword, AMACAddress, workstation, reason);
    if (!connection) {
      AToken = "Authentication failed (" + reason + ")";
      CountFailedLogin();
      return;
    }

    auto session = std::make_shared<TTarvexAuthentication>(std::move(user), std::move(connection));
    std::string token;
    {
      std::lock_guard lock(FLock);
      // 128 random bits practically never repeat; a repeat must still never
      // hand one login another's session.
      do token = NewSessionToken();
      while (FByToken.contains(token));
      const uint64_t order = FNextOrder++;
      FSessions.emplace(order, Entry{token, std::move(session)});
      FByToken.emplace(token, order);
    }
    AToken = std::move(token);
    AStatus = 200;
  } catch (const std::exception& e) {
    common::LogException(e, "Authenticate");
    throw;
  }
}

std::shared_ptr<TTarvexAuthentication> TSessionList::CheckAuthentication(const std::string& AToken) {
  try {
    std::shared_ptr<TTarvexAuthentication> session;
    {
      std::lock_guard lock(FLock);
      auto found = FByToken.find(common::UpperCase(AToken));
      if (found == FByToken.end()) return nullptr;
      session = FSessions.at(found->second).Session;
    }
    session->AddHistory();
    return session;
  } catch (const std::exception& e) {
    common::LogException(e, "CheckAuthentication");
    throw;
  }
}

void TSessionList::Logout(const std::string& AToken) {
  std::shared_ptr<TTarvexAuthentication> ended;
  {
    std::lock_guard lock(FLock);
    auto found = FByToken.find(common::UpperCase(AToken));
    if (found == FByToken.end()) return;
    auto entry = FSessions.find(found->second);
    ended = std::move(entry->second.Session);
    FSessions.erase(entry);
    FByToken.erase(found);
  }
  // Closing the connection can take a while; it happens here, outside the
  // session lock, or later when the last running request lets go.
  ended.reset();
}

void TSessionList::Clear() {
  std::map<uint64_t, Entry> ended;
  {
    std::lock_guard lock(FLock);
    ended.swap(FSessions);
    FByToken.clear();
  }
  ended.clear();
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
    rows.push_back({session.User().Username, session.Device(), session.LoginDatetime(), session.LastAccess()});
  }
  return rows;
}

// ---- The process's sessions ----

TSessionList& SessionList() {
  static TSessionList sessions(
      nullptr, [] { return Config(); }, UserDataCipher());
  return sessions;
}

void Authenticate(const std::string& AKey, const std::string& AUsername, const std::string& APassword,
                  std::string& AToken, const std::string& AWorkstation, int& AStatus,
                  const std::string& AMACAddress) {
  SessionList().Authenticate(AKey, AUsername, APassword, AToken, AWorkstation, AStatus, AMACAddress);
}

std::shared_ptr<TTarvexAuthentication> CheckAuthentication(const std::string& AToken) {
  return SessionList().CheckAuthentication(AToken);
}

void Logout(const std::string& AToken) {
  SessionList().Logout(AToken);
}

}  // namespace tarvex::server

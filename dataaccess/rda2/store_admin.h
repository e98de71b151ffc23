#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dataaccess/rda2/rda2.h"

// The site's administration of the embedded store, outside the server: its
// users and a copy of it. Each call opens the store file of the data folder,
// waits for the server's writes as long as a write of the server would
// (RdaBusyTimeout), and closes it again; a server may run meanwhile, and a
// log-in after a change already sees it. Run by root, SQLite gives the
// journal files it makes to the owner of the store file, so the service can
// still open them.
namespace tarvex::rda2 {

// A user name or password the store refuses to keep (it could never log in).
class ERdaUserRefused : public EOleException {
 public:
  using EOleException::EOleException;
  const char* ClassName() const noexcept override { return "ERdaUserRefused"; }
};

struct RdaUser {
  std::string name;
  bool active = true;
};

// Why a user name cannot be a database user's, empty when it can be: no text,
// blanks around it, a control character, or "/" (the script server's log-in
// line ends the name there).
std::string RdaUserNameProblem(const std::string& userName);
// The same for a password: none, blanks around it (headers lose them), a control character.
std::string RdaPasswordProblem(const std::string& password);

// The users of the store of the folder, by name.
std::vector<RdaUser> ListRdaUsers(const std::filesystem::path& dataFolder);

// Adds or replaces a user, active, with its password hashed under the salt
// (the seed's fixed salts keep its files the same on every run).
void SetRdaUser(const std::filesystem::path& dataFolder, const std::string& userName,
                const std::string& password, const std::string& salt, int iterations);
// Stores a user's password, hashed under a salt of its own: for a new user
// (Add: raises EOleException when the name is taken), for an existing one
// (Change: raises when there is none; whether it is active stays), or either.
// Raises ERdaUserRefused for a name or password RdaUserNameProblem or
// RdaPasswordProblem refuses.
enum class RdaPasswordChange { Add, Change, AddOrChange };
void StoreRdaPassword(const std::filesystem::path& dataFolder, const std::string& userName,
                      const std::string& password, RdaPasswordChange change);
// Adds a user, active, its password hashed under a salt of its own. Raises
// ERdaUserRefused for a name or password RdaUserNameProblem or
// RdaPasswordProblem refuses, EOleException when the name is taken.
void AddRdaUser(const std::filesystem::path& dataFolder, const std::string& userName,
                const std::string& password);
// Gives a user a new password (hashed under a new salt); whether it is active
// stays. Raises as AddRdaUser does, and when there is no such user.
void SetRdaUserPassword(const std::filesystem::path& dataFolder, const std::string& userName,
                        const std::string& password);
// A user that is not active is refused at log-in, with its password kept.
void SetRdaUserActive(const std::filesystem::path& dataFolder, const std::string& userName, bool active);
// False when there is no such user.
bool RemoveRdaUser(const std::filesystem::path& dataFolder, const std::string& userName);

// The stored form of a user that is not active: its password's, marked.
bool IsDisabledRdaHash(const std::string& stored);
std::string EnabledRdaHash(const std::string& stored);

// Copies the store of the folder into the file (which must not exist) with
// SQLite's online backup: one read of the store, as it was when the copy
// began, whatever the server writes meanwhile; the copy is checked and synced.
void BackupRdaDatabase(const std::filesystem::path& dataFolder, const std::filesystem::path& copyFile);
// Replaces the store of the folder (or makes it) with such a copy, through
// SQLite, so that no journal of the store replaced is left to be applied to
// the copy. The server must not run: the caller holds the folder's lock.
void RestoreRdaDatabase(const std::filesystem::path& copyFile, const std::filesystem::path& dataFolder);

}  // namespace tarvex::rda2

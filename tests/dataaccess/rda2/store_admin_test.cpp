// The site's administration of the store: its users, as a log-in sees them at once, and a copy
// taken while connections write, which holds every write done before it began.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "dataaccess/rda2/store_admin.h"
#include "support/store_fixture.h"

namespace tarvex::rda2 {
namespace {

using testing::CountRows;
using testing::LoginTo;
using testing::TempFolder;
using testing::TestSeed;
namespace fs = std::filesystem;

// These are the table of customers and the field of their last name: the writers below insert into
// them, and the copy is read back through them.
constexpr int32_t kCustomers = 2, kLastName = 213;

// Empty when the user logs in with the password, else why not.
std::string LoginRefusal(const fs::path& folder, const std::string& user, const std::string& password) {
  // Each attempt logs in through a new server, so it sees the users as they stand in the folder
  // now. The message of the refusal is what the tests match on.
  try {
    CreateSqliteRdaServer()->Login(folder.string(), 1, user, password);
    return {};
  } catch (const EOleException& e) {
    return e.what();
  }
}

// Reads the hash column straight from the database file, opened read-only, without going through
// the server. The result is empty when no row has that name.
std::string StoredHash(const fs::path& folder, const std::string& user) {
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder / kRdaDatabaseFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT hash FROM rda_user WHERE name=?", -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, user.c_str(), -1, SQLITE_TRANSIENT);
  std::string hash;
  // A user without a row leaves the hash empty. The text is copied before finalize, because the
  // pointer from sqlite3_column_text is valid only until then.
  if (sqlite3_step(stmt) == SQLITE_ROW) hash = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return hash;
}

class StoreAdminTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh demo seed in its own temporary folder, and that seed has the
  // default user.
  void SetUp() override { SeedDemoData(folder_.Path(), TestSeed()); }
  TempFolder folder_;
};

// Names match ignoring case both at log-in and when adding, so "Ann" is refused once "ann" exists.
// The stored hash starts with the scheme and the iteration count. A new password does not make an
// inactive user active again. Setting the user inactive twice and then active once leaves it
// active, so the flag is a state, not a count.
TEST_F(StoreAdminTest, AUserAddedChangedDisabledAndRemovedLogsInAsItStandsNow) {
  const fs::path folder = folder_.Path();
  AddRdaUser(folder, "ann", "first password");
  EXPECT_EQ(LoginRefusal(folder, "ann", "first password"), "");
  EXPECT_EQ(LoginRefusal(folder, "ANN", "first password"), "") << "names match ignoring case, as log-ins do";
  EXPECT_THAT(StoredHash(folder, "ann"), ::testing::StartsWith("pbkdf2-sha256$100000$"));
  EXPECT_THROW(AddRdaUser(folder, "Ann", "other"), EOleException) << "the name is taken";

  SetRdaUserPassword(folder, "ann", "second password");
  EXPECT_THAT(LoginRefusal(folder, "ann", "first password"), ::testing::HasSubstr("Invalid user name or password"));
  EXPECT_EQ(LoginRefusal(folder, "ann", "second password"), "");

  SetRdaUserActive(folder, "ann", false);
  EXPECT_THAT(LoginRefusal(folder, "ann", "second password"), ::testing::HasSubstr("not active"));
  // With a wrong password an inactive user gets the same message as an unknown one; "not active"
  // is shown only after the password matched.
  EXPECT_THAT(LoginRefusal(folder, "ann", "wrong"), ::testing::HasSubstr("Invalid user name or password"))
      << "a wrong password learns nothing of the user";
  // A new password leaves the user as inactive as it was.
  SetRdaUserPassword(folder, "ann", "third password");
  EXPECT_THAT(LoginRefusal(folder, "ann", "third password"), ::testing::HasSubstr("not active"));
  SetRdaUserActive(folder, "ann", false);
  SetRdaUserActive(folder, "ann", true);
  EXPECT_EQ(LoginRefusal(folder, "ann", "third password"), "");

  std::vector<std::pair<std::string, bool>> listed;
  // After the default user is disabled, the list holds exactly ann and then the default user with
  // their flags. ElementsAre also fixes that order.
  SetRdaUserActive(folder, kDefaultDbUser, false);
  for (const RdaUser& user : ListRdaUsers(folder)) listed.emplace_back(user.name, user.active);
  EXPECT_THAT(listed, ::testing::ElementsAre(std::pair<std::string, bool>{"ann", true},
                                             std::pair<std::string, bool>{kDefaultDbUser, false}));

  // Removal returns true once and false for a user that is gone. Changing a password or flag of a
  // missing user throws instead. Listing a folder without a store throws too.
  EXPECT_TRUE(RemoveRdaUser(folder, "ann"));
  EXPECT_THAT(LoginRefusal(folder, "ann", "third password"), ::testing::HasSubstr("Invalid user name or password"));
  EXPECT_FALSE(RemoveRdaUser(folder, "ann"));
  for (const auto& change : std::vector<std::function<void()>>{[&] { SetRdaUserPassword(folder, "ann", "x"); },
                                                               [&] { SetRdaUserActive(folder, "ann", true); }})
    EXPECT_THROW(change(), EOleException) << "no such user";
  EXPECT_THROW(ListRdaUsers(folder / "nothing"), EOleException);
}

// Each bad name or password must throw ERdaUserRefused with the expected phrase in its message.
// None is added, so the list keeps only the seeded user. A name and a password with spaces, an
// apostrophe, quotes and a colon are then accepted and log in.
TEST_F(StoreAdminTest, NamesAndPasswordsNoLogInCouldUseAreRefused) {
  struct Case {
    std::string Name, Password, Says;
  };
  const Case cases[] = {
      {"", "pw", "needs a name"},
      {" ann", "pw", "blank"},
      {"ann\t", "pw", "blank"},
      {"an\x01n", "pw", "control character"},
      {"ann/bob", "pw", "\"/\""},
      {"ann", "", "cannot be empty"},
      {"ann", " pw", "blank"},
      {"ann", "p\nw", "control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name + "|" + c.Password);
    try {
      AddRdaUser(folder_.Path(), c.Name, c.Password);
      // This line is reached only when AddRdaUser returned, that is, when the refused input was
      // stored.
      ADD_FAILURE() << "taken";
    } catch (const ERdaUserRefused& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.Says));
    }
  }
  EXPECT_EQ(ListRdaUsers(folder_.Path()).size(), 1u);
  AddRdaUser(folder_.Path(), "Ann Marie O'Neill", "a pass: with \"all\" sorts");
  EXPECT_EQ(LoginRefusal(folder_.Path(), "Ann Marie O'Neill", "a pass: with \"all\" sorts"), "");
}

// Three threads insert customers with unique last names and record each name once Post returns.
// The copy starts after at least 30 posts, and every name recorded by then must be in it. The
// writers stop after at least five more posts. The copy is then restored into an empty folder and
// over the original store.
TEST_F(StoreAdminTest, ACopyTakenWhileConnectionsWriteHoldsEveryWriteDoneBeforeItAndRestores) {
  constexpr int kWriters = 3;
  std::mutex mutex;
  std::condition_variable posted;
  // The set is changed only under the mutex, and posted is notified after each insert so that the
  // waits below wake up.
  std::set<std::string> done;  // names whose post returned
  std::atomic<bool> stop{false};
  std::vector<std::string> errors;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      try {
        auto db = LoginTo(folder_.Path());
        auto customers = db->OpenTable(kCustomers);
        for (int i = 0; !stop; ++i) {
          const std::string name = "Writer " + std::to_string(w) + "." + std::to_string(i);
          customers->Insert();
          customers->Document()->WriteField(kLastName, Variant(name));
          customers->Post();
          std::lock_guard lock(mutex);
          done.insert(name);
          posted.notify_all();
        }
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex);
        errors.push_back(e.what());
        posted.notify_all();
      }
    });
  std::set<std::string> before;
  {
    std::unique_lock lock(mutex);
    // before is copied under the lock, so it holds only names whose Post returned before the
    // backup call starts.
    posted.wait(lock, [&] { return done.size() >= 30 || !errors.empty(); });
    before = done;
  }
  TempFolder copyFolder;
  const fs::path copy = copyFolder.Path() / kRdaDatabaseFileName;
  BackupRdaDatabase(folder_.Path(), copy);
  {
    // Writes go on after the copy: the copy is not the store.
    std::unique_lock lock(mutex);
    const size_t atCopy = done.size();
    // Five more posts after the copy make the store strictly larger than the copy, which the count
    // comparison below relies on.
    posted.wait(lock, [&] { return done.size() >= atCopy + 5 || !errors.empty(); });
  }
  // stop is atomic because the writers read it at each turn of their loop without the mutex.
  stop = true;
  for (auto& writer : writers) writer.join();
  ASSERT_THAT(errors, ::testing::IsEmpty());

  std::set<std::string> copied;
  {
    auto db = LoginTo(copyFolder.Path());
    auto customers = db->OpenTable(kCustomers);
    for (customers->First(); !customers->Eof(); customers->Next())
      copied.insert(customers->Document()->Field(kLastName)->Value().TextValue());
  }
  for (const std::string& name : before) EXPECT_TRUE(copied.contains(name)) << name;
  const int64_t inCopy = CountRows(copyFolder.Path(), "SELECT COUNT(*) FROM t2");
  EXPECT_LT(inCopy, CountRows(folder_.Path(), "SELECT COUNT(*) FROM t2"));
  // A second backup to the same path throws rather than replacing the copy already there.
  EXPECT_THROW(BackupRdaDatabase(folder_.Path(), copy), EOleException) << "a copy is never overwritten";

  // Into a folder without a store, and over the store it was taken from.
  TempFolder fresh;
  // Over the original folder, the restore also drops the rows written after the copy, so both
  // targets count inCopy.
  for (const fs::path& target : {fresh.Path(), folder_.Path()}) {
    RestoreRdaDatabase(copy, target);
    EXPECT_EQ(CountRows(target, "SELECT COUNT(*) FROM t2"), inCopy);
    EXPECT_EQ(LoginRefusal(target, kDefaultDbUser, kDefaultDbPassword), "") << "the users came along";
  }
  std::ofstream(copyFolder.Path() / "not-a-store") << "text";
  // A text file is refused as a store, and fresh keeps the rows of the earlier restore.
  EXPECT_THROW(RestoreRdaDatabase(copyFolder.Path() / "not-a-store", fresh.Path()), EOleException);
  EXPECT_EQ(CountRows(fresh.Path(), "SELECT COUNT(*) FROM t2"), inCopy) << "a refused restore changes nothing";
}

}  // namespace
}  // namespace tarvex::rda2

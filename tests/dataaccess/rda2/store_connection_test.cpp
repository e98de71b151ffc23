// Connections of the embedded store: log-in, the preferences document, the tables a
// connection opens, the owning thread, and the factory that stands in for the COM server.
#include <gtest/gtest.h>

#include <thread>

#include "support/store_fixture.h"

namespace tarvex::rda2 {
namespace {

using testing::LoginTo;
using testing::TempFolder;
using testing::TestSeed;

class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    SeedOptions options = TestSeed();
    options.users.push_back({"Clerk", "s3cret pass"});
    SeedDemoData(folder_->Path(), options);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string Folder() { return folder_->Path().string(); }
  static TempFolder* folder_;
};
TempFolder* ConnectionTest::folder_ = nullptr;

// Each case logs in on a fresh server, so a failure cannot be masked by an earlier success on the
// same connection.
TEST_F(ConnectionTest, LogInChecksTheFolderTheUserAndThePassword) {
  struct Case {
    std::string folder, user, password;
    int32_t workstation;
    bool ok;
  };
  // The failing cases cover a wrong-case password, an empty password, an unknown user, workstation
  // 0, a missing folder, an empty folder path, and an existing folder that holds no store.
  const Case cases[] = {
      {Folder(), kDefaultDbUser, kDefaultDbPassword, 1, true},
      {Folder(), "clerk", "s3cret pass", 2, true},   // user names ignore case
      {Folder(), "Clerk", "S3CRET PASS", 1, false},  // passwords do not
      {Folder(), "Clerk", "", 1, false},
      {Folder(), "nobody", kDefaultDbPassword, 1, false},
      {Folder(), kDefaultDbUser, kDefaultDbPassword, 0, false},
      {Folder() + "/missing", kDefaultDbUser, kDefaultDbPassword, 1, false},
      {"", kDefaultDbUser, kDefaultDbPassword, 1, false},
      {(folder_->Path() / "Pictures").string(), kDefaultDbUser, kDefaultDbPassword, 1,
       false},  // no store there
  };
  // SCOPED_TRACE adds the folder and user to any failure message, so it is clear which row failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.user);
    auto db = CreateSqliteRdaServer();
    if (c.ok) {
      db->Login(c.folder, c.workstation, c.user, c.password);
      EXPECT_TRUE(db->LoggedIn());
      EXPECT_EQ(db->Workstation(), c.workstation);
    } else {
      // A refused log-in must leave the connection logged out, and OpenTable on it must then throw
      // as well rather than reach the store.
      EXPECT_THROW(db->Login(c.folder, c.workstation, c.user, c.password), EOleException);
      EXPECT_FALSE(db->LoggedIn());
      EXPECT_THROW(db->OpenTable(2), EOleException);
    }
  }
}

// Both messages must be the same text, so the error never shows whether the user name exists.
TEST_F(ConnectionTest, AWrongPasswordAndAnUnknownUserLookTheSame) {
  std::string messages[2];
  const char* users[] = {kDefaultDbUser, "nobody"};
  for (int i = 0; i < 2; ++i) {
    // If Login succeeds here, messages[i] stays empty and the comparison below fails.
    try {
      CreateSqliteRdaServer()->Login(Folder(), 1, users[i], "wrong");
    } catch (const EOleException& e) {
      messages[i] = e.what();
    }
  }
  EXPECT_EQ(messages[0], "Invalid user name or password");
  EXPECT_EQ(messages[0], messages[1]);
}

// Reads the rda_user table directly, bypassing the connection, so what is checked is what lies on
// disk.
TEST_F(ConnectionTest, TheStoreKeepsNoPasswordInTheClear) {
  EXPECT_EQ(testing::CountRows(folder_->Path(),
                               "SELECT COUNT(*) FROM rda_user WHERE hash LIKE '%quintole%' OR "
                               "hash LIKE '%s3cret%'"),
            0);
  // Exactly two rows must carry the pbkdf2-sha256 prefix.
  EXPECT_EQ(
      testing::CountRows(folder_->Path(), "SELECT COUNT(*) FROM rda_user WHERE hash LIKE 'pbkdf2-sha256$%'"),
      2);
}

// Every object is obtained on the test's own thread, which owns the connection.
TEST_F(ConnectionTest, OnlyTheConnectionsThreadMayCallItsObjects) {
  auto db = LoginTo(folder_->Path());
  auto table = db->OpenTable(2);
  table->Open();
  auto doc = table->Document();
  IRdaField* field = doc->Field(245);
  auto tenders = db->OpenTable(5)->Document()->Tender();
  int raised = 0, calls = 0;
  // Each call counts in calls, and only ERdaWrongThread counts in raised. Any other exception
  // would escape the thread's function and end the process through std::terminate.
  std::thread other([&] {
    auto expectWrongThread = [&](auto call) {
      ++calls;
      try {
        call();
      } catch (const ERdaWrongThread&) {
        ++raised;
      }
    };
    expectWrongThread([&] { db->OpenTable(2); });
    expectWrongThread([&] { db->Preferences(); });
    expectWrongThread([&] { table->Next(); });
    expectWrongThread([&] { table->Eof(); });
    expectWrongThread([&] { doc->RecordCount(); });
    expectWrongThread([&] { field->Value(); });
    expectWrongThread([&] { field->SetValue(Variant(1)); });
    expectWrongThread([&] { tenders->Tenders(); });
    // This server is created on the other thread and so belongs to it. Nine calls therefore give
    // eight raises.
    expectWrongThread([&] { CreateSqliteRdaServer()->LoggedIn(); });  // created here: fine
  });
  // Joining before reading calls and raised is needed, since the lambda writes both by reference.
  other.join();
  EXPECT_EQ(calls, 9);
  EXPECT_EQ(raised, 8);
  EXPECT_NO_THROW(table->Next()) << "the owning thread still may";
}

// The document is held past Logout and past the connection's destruction, so each later call must
// throw EOleException instead of touching a closed store.
TEST_F(ConnectionTest, ObjectsOutliveTheirConnectionButRaiseAfterLogout) {
  auto db = LoginTo(folder_->Path());
  auto doc = db->OpenTable(2)->Document();  // the document keeps its table
  doc->RecordCount();
  db->Logout();
  EXPECT_FALSE(db->LoggedIn());
  EXPECT_THROW(doc->RecordCount(), EOleException);
  db.reset();
  EXPECT_THROW(doc->Field(245), EOleException);
}

TEST_F(ConnectionTest, OnlyTopLevelTablesOpen) {
  auto db = LoginTo(folder_->Path());
  // Table ids 2, 4, 5 and 7 open and report their own id. The others, nested ids such as 101 and
  // 104 among them, must be refused.
  for (int32_t id : {2, 4, 5, 7}) EXPECT_EQ(db->OpenTable(id)->TableID(), id);
  for (int32_t id : {0, 1, 3, 101, 104, 111, 200, 10001})
    EXPECT_THROW(db->OpenTable(id), EOleException) << id;
  // Two cursors on one table move apart.
  auto a = db->OpenTable(2), b = db->OpenTable(2);
  a->Open();
  b->Open();
  b->Next();
  EXPECT_EQ(a->Document()->RecordNumber(), 0);
  EXPECT_EQ(b->Document()->RecordNumber(), 1);
}

TEST_F(ConnectionTest, ThePreferencesDocumentKeepsItsDeclarationAsTheFirstNode) {
  auto db = LoginTo(folder_->Path());
  auto prefs = db->Preferences();
  // The pugi document's first node is the XML declaration, and the root element after it has
  // COMPANY as its first child.
  EXPECT_EQ(prefs->first_child().type(), pugi::node_declaration);
  EXPECT_STREQ(prefs->first_child().next_sibling().first_child().name(), "COMPANY");
}

TEST_F(ConnectionTest, TheFactoryCanBeReplacedForTests) {
  auto faults = std::make_shared<RdaFaultInjector>();
  // One transient Login failure is armed before any server exists. It fires only on a server built
  // with this injector.
  faults->FailTransient(RdaFaultPoint::Login);
  {
    // Inside this block CoRda2Server builds through the lambda, which captures the shared injector
    // by value.
    ScopedRda2ServerFactory scoped([faults] { return CreateSqliteRdaServer({faults}); });
    auto db = CoRda2Server();
    try {
      db->Login(Folder(), 1, kDefaultDbUser, kDefaultDbPassword);
      ADD_FAILURE() << "the armed failure did not hit";
    } catch (const EOleException& e) {
      EXPECT_TRUE(e.IsTransient());
    }
    // The armed failure hits once, so the same connection's second log-in goes through.
    EXPECT_NO_THROW(db->Login(Folder(), 1, kDefaultDbUser, kDefaultDbPassword));
  }
  // The failure is armed again after the scope ends. The default factory's server does not get
  // this injector, so log-in succeeding shows the factory was put back.
  faults->FailTransient(RdaFaultPoint::Login);
  EXPECT_NO_THROW(CoRda2Server()->Login(Folder(), 1, kDefaultDbUser, kDefaultDbPassword))
      << "the store again";
}

}  // namespace
}  // namespace tarvex::rda2

// The real TarvexV8 program with its data and state folders on a small file system that
// fills up, and with its store held by another process: every write it cannot
// make is refused 503 with Retry-After over /v1 and /v2, none of them is
// acknowledged, and it writes again once there is room. The small file system
// is a size-limited tmpfs the test mounts; where it may not mount one (not
// root, no mount rights) the test is skipped with a message.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/e2e_server.h"
#include "support/e2e_v2_fixture.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRetryAfter = "7";
constexpr const char* kSettings = "STOREBUSYTIMEOUT=300\r\n[LIMITS]\r\nRetryAfter=7\r\n";

// A tmpfs of ABytes mounted on a folder of its own while the object lives.
class TSmallFileSystem {
 public:
  explicit TSmallFileSystem(size_t ABytes) {
    const std::string options = "size=" + std::to_string(ABytes) + ",mode=0700";
    if (::mount("tmpfs", FFolder.Path().c_str(), "tmpfs", 0, options.c_str()) == 0)
      FMounted = true;
    else
      FWhyNot = std::strerror(errno);
  }
  ~TSmallFileSystem() {
    if (FMounted) ::umount2(FFolder.Path().c_str(), MNT_DETACH);
  }
  bool Mounted() const { return FMounted; }
  const std::string& WhyNot() const { return FWhyNot; }
  std::string Path() const { return FFolder.Path(); }

  // Fills what is left of it with a file of its own; false when not a byte more fits.
  void Fill() {
    FILE* file = std::fopen((Path() + "filler").c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::setvbuf(file, nullptr, _IONBF, 0);
    for (size_t block : {size_t{1} << 20, size_t{4096}, size_t{1}}) {
      const std::string bytes(block, 'f');
      while (std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) {
      }
      std::clearerr(file);
    }
    std::fclose(file);
  }
  void Empty() { fs::remove(Path() + "filler"); }

 private:
  TempFolder FFolder;
  bool FMounted = false;
  std::string FWhyNot;
};

std::string V1Token(uint16_t APort) {
  const HttpReply login = RESTLogin(APort);
  EXPECT_EQ(login.Status, 200) << login.Body;
  return login.Response.get("tvx-auth-token", "");
}

std::string V2Token(uint16_t APort) {
  LoopbackClient client(APort);
  const HttpReply login =
      client.Send("POST", "/v2/auth",
                  std::string("{\"username\":\"") + E2EServer::kUser + "\",\"password\":\"" + E2EServer::kPassword +
                      "\",\"workstation\":\"1\"}",
                  {{"Content-Type", "application/json"}});
  EXPECT_EQ(login.Status, 200) << login.Body;
  return login.Status == 200 ? ParseObject(login.Body)->getValue<std::string>("token") : "";
}

struct TClients {
  uint16_t Port;
  std::string V1;
  std::string V2;

  HttpReply PostV1(const std::string& AResource, const std::string& ABody) const {
    LoopbackClient client(Port);
    return client.Send("POST", "/v1/rest/" + AResource, ABody, {{"tvx-auth-token", V1}, {"Accept", "application/xml"}});
  }
  HttpReply PostV2(const std::string& AResource, const std::string& ABody) const {
    LoopbackClient client(Port);
    return client.Send("POST", "/v2/" + AResource, ABody,
                       {{"Authorization", "Bearer " + V2}, {"Content-Type", "application/json"}});
  }
  HttpReply PostCustomer(bool AV2, const std::string& AName) const {
    return AV2 ? PostV2("customers", "{\"Last Name\":\"" + AName + "\"}")
               : PostV1("customer", "<Customers><Customer><ATT id=\"Last Name\">" + AName +
                                        "</ATT></Customer></Customers>");
  }
  HttpReply PostHeldInvoice(bool AV2) const {
    return AV2 ? PostV2("invoices", "{\"Comment1\":\"no room\"}")
               : PostV1("invoice", "<Invoices><Invoice><ATT id=\"Held\">1</ATT><ATT id=\"Comment1\">no room</ATT>"
                                   "</Invoice></Invoices>");
  }
  // The customers of that last name (-1 when the read failed).
  int CustomersNamed(const std::string& AName) const {
    LoopbackClient client(Port);
    const HttpReply read = client.Send("GET", "/v1/rest/customer?cols=Cust%20Sid&filters=Last%20Name,EQ," + AName,
                                       "", {{"tvx-auth-token", V1}, {"Accept", "application/xml"}});
    if (read.Status != 200) return -1;
    int count = 0;
    for (size_t at = read.Body.find("<Customer>"); at != std::string::npos; at = read.Body.find("<Customer>", at + 1))
      ++count;
    return count;
  }
};

// A write refused for now: 503, Retry-After as set, and on /v2 a problem of the store.
void ExpectRefusedForNow(const HttpReply& AReply, bool AV2, const std::string& AWhat) {
  EXPECT_EQ(AReply.Status, 503) << AWhat << ": " << AReply.Body;
  EXPECT_EQ(AReply.Response.get("Retry-After", ""), kRetryAfter) << AWhat;
  if (AV2) {
    EXPECT_EQ(AReply.Response.getContentType(), "application/problem+json") << AWhat;
    EXPECT_NE(AReply.Body.find("\"type\":\"https://tarvex.invalid/problems/store-unavailable\""), std::string::npos)
        << AWhat << ": " << AReply.Body;
  } else {
    // The reason, not the bare name of a failure.
    EXPECT_EQ(AReply.Body.find("GENERICFAILURE"), std::string::npos) << AWhat << ": " << AReply.Body;
  }
}

TEST(E2EStoreUnavailableTest, AFullDiskRefusesEveryWriteForNowAndAcknowledgesNoneOfThem) {
  TSmallFileSystem disk(64 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted for the full disk (" << disk.WhyNot() << ")";
  E2EServer server;
  const std::string data = disk.Path() + "data";
  fs::copy(server.DataDir(), data, fs::copy_options::recursive);
  server.WriteIni(kSettings, 0644, data);
  // The held documents' files (Cache/) are on the small disk too.
  fs::create_directories(disk.Path() + "state");
  server.SetEnvironment({{"TARVEX_STATE_DIR", disk.Path() + "state/"}});
  server.Start();
  TClients clients{server.RESTPort(), V1Token(server.RESTPort()), V2Token(server.RESTPort())};
  ASSERT_EQ(clients.PostCustomer(false, "Roomy").Status, 200);

  disk.Fill();
  // The store may still have room in pages it holds: writes go on until it has none.
  std::map<std::string, bool> answered;  // name: acknowledged
  bool refused[2] = {false, false};
  for (int i = 0; i < 3000 && !(refused[0] && refused[1]); ++i) {
    const bool v2 = i % 2 == 1;
    const std::string name = "Full" + std::to_string(i);
    const HttpReply reply = clients.PostCustomer(v2, name);
    if (reply.Status == 200 || reply.Status == 201) {
      answered[name] = true;
      continue;
    }
    ExpectRefusedForNow(reply, v2, "customer " + name);
    answered[name] = false;
    refused[v2] = true;
  }
  ASSERT_TRUE(refused[0] && refused[1]) << "the store never ran out of room";
  // A held document's file finds no room at all.
  ExpectRefusedForNow(clients.PostHeldInvoice(false), false, "held invoice over /v1");
  ExpectRefusedForNow(clients.PostHeldInvoice(true), true, "held invoice over /v2");

  disk.Empty();
  EXPECT_EQ(clients.PostCustomer(false, "Again1").Status, 200);
  EXPECT_EQ(clients.PostCustomer(true, "Again2").Status, 201);
  EXPECT_EQ(clients.PostHeldInvoice(false).Status, 200);
  EXPECT_EQ(clients.PostHeldInvoice(true).Status, 201);

  // What was acknowledged is in the store after a restart, once; what was refused is not.
  ASSERT_EQ(server.Stop(), 0);
  server.Start();
  clients.V1 = V1Token(server.RESTPort());
  for (const auto& [name, acknowledged] : answered)
    EXPECT_EQ(clients.CustomersNamed(name), acknowledged ? 1 : 0) << name;
  EXPECT_EQ(clients.CustomersNamed("Again2"), 1);
}

TEST(E2EStoreUnavailableTest, AStoreAnotherProcessHoldsRefusesWritesForNow) {
  E2EServer server;
  server.WriteIni(kSettings);
  server.Start();
  TClients clients{server.RESTPort(), V1Token(server.RESTPort()), V2Token(server.RESTPort())};

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2((server.DataDir() + "/rda2.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
  ExpectRefusedForNow(clients.PostCustomer(false, "Held1"), false, "customer over /v1");
  ExpectRefusedForNow(clients.PostCustomer(true, "Held2"), true, "customer over /v2");
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  EXPECT_EQ(clients.PostCustomer(false, "Free1").Status, 200);
  EXPECT_EQ(clients.PostCustomer(true, "Free2").Status, 201);
  EXPECT_EQ(clients.CustomersNamed("Held1"), 0);
  EXPECT_EQ(clients.CustomersNamed("Held2"), 0);
  EXPECT_EQ(clients.CustomersNamed("Free2"), 1);
}

}  // namespace
}  // namespace tarvex::server::testing

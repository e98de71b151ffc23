// The real TarvexV8 program killed with SIGKILL at random moments while sessions build and
// finalise invoices and sales orders, and started again each time. After each start every
// document that was ever answered 200 reads back exactly once, held or stored, with every
// line it was answered for; no stored document is there twice. Over the second API, every
// write carries an Idempotency-Key: after each start the write a kill left unanswered is
// sent again with its key and every write answered before the kill is sent again too; each
// record is written once, and each answer sent again is the first one, byte for byte.
//
// The kill moments come from a seeded generator: TARVEX_CRASH_SEED (default 39017) and
// TARVEX_CRASH_KILLS (default 8 and 6, quick enough for every run of the suite;
// scripts/crash-test.sh runs 200 of each).
#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <pugixml.hpp>

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_documents.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

int Setting(const char* AName, int ADefault) {
  const char* value = std::getenv(AName);
  return value && *value ? std::atoi(value) : ADefault;
}

// A document a session was answered 200 for, as far as the answers tell.
struct TDocument {
  bool Invoice = true;
  std::string Tag;      // its Comment1: finds it among the stored ones
  std::string HeldSID;  // the SID its creation was answered
  int Lines = 0;        // lines answered 200 (each line's Qty is its number)
  bool LineUnanswered = false;
  enum class TState { Held, FinaliseUnanswered, Stored } State = TState::Held;
  std::string StoredSID;
  bool LinesChecked = false;  // a stored document's lines, read once: they no longer change
};

const TKind& KindOf(const TDocument& ADocument) {
  return ADocument.Invoice ? kInvoice : kOrder;
}

// A logged-in session on its own connection; Send raises when the program is gone.
class TSession {
 public:
  explicit TSession(uint16_t APort) : FClient(APort) {
    HttpReply login = FClient.Send("POST", "/v1/rest/auth", "",
                                   {{"tvx-auth-username", E2EServer::kUser},
                                    {"tvx-auth-password", E2EServer::kPassword},
                                    {"tvx-auth-workstation", "1"}});
    if (login.Status != 200) throw std::runtime_error("log-in answered " + std::to_string(login.Status));
    FToken = login.Response.get("tvx-auth-token", "");
  }
  HttpReply Send(const std::string& AMethod, const std::string& AUri, const std::string& ABody = "") {
    return FClient.Send(AMethod, AUri, ABody, {{"tvx-auth-token", FToken}, {"Accept", "application/xml"}});
  }

 private:
  LoopbackClient FClient;
  std::string FToken;
};

// What the sessions of one run of the program report: faults seen while it answered.
struct TFaults {
  std::mutex Lock;
  std::vector<std::string> Texts;
  void Add(const std::atomic<bool>& AStop, std::string AText) {
    if (AStop) return;
    std::lock_guard lock(Lock);
    Texts.push_back(std::move(AText));
  }
};

// One session's work until the program is killed: first it finalises its documents left
// held, then it builds new ones. Every answer is recorded in the session's documents before
// the next request; a request without an answer leaves its outcome open.
void Work(uint16_t APort, int ASession, int ARound, std::vector<TDocument>& ADocuments, TFaults& AFaults,
          const std::atomic<bool>& AStop, std::latch& ALoggedIn) {
  std::unique_ptr<TSession> session;
  try {
    session = std::make_unique<TSession>(APort);
  } catch (const std::exception& e) {
    AFaults.Add(AStop, std::string("the log-in failed: ") + e.what());
    ALoggedIn.count_down();
    return;
  }
  ALoggedIn.count_down();
  auto finalise = [&](TDocument& ADocument) {
    const TKind& kind = KindOf(ADocument);
    ADocument.State = TDocument::TState::FinaliseUnanswered;
    HttpReply reply = session->Send(
        "PUT", std::string("/v1/rest/") + kind.Resource + "?" + kind.Filters + ADocument.HeldSID,
        std::string("<") + kind.Wrapper + "><" + kind.Record + "><ATT id=\"Held\">0</ATT></" + kind.Record + "></" +
            kind.Wrapper + ">");
    const std::vector<std::string> sid = Values(reply, kind.SIDColumn);
    if (reply.Status != 200 || sid.size() != 1) {
      AFaults.Add(AStop, "finalising " + ADocument.Tag + " answered " + std::to_string(reply.Status) + ": " +
                  reply.Body.substr(0, 300));
      return false;
    }
    ADocument.State = TDocument::TState::Stored;
    ADocument.StoredSID = sid[0];
    return true;
  };
  try {
    for (TDocument& document : ADocuments)
      if (document.State == TDocument::TState::Held && !finalise(document)) return;
    for (int n = 0; n < 1000; ++n) {
      TDocument document;
      document.Invoice = (ASession + n) % 2 == 0;
      document.Tag = "crash-" + std::to_string(ARound) + "-" + std::to_string(ASession) + "-" + std::to_string(n);
      const TKind& kind = KindOf(document);
      HttpReply created = session->Send(
          "POST", std::string("/v1/rest/") + kind.Resource,
          std::string("<") + kind.Wrapper + "><" + kind.Record + "><ATT id=\"Held\">1</ATT><ATT id=\"Comment1\">" +
              document.Tag + "</ATT></" + kind.Record + "></" + kind.Wrapper + ">");
      const std::vector<std::string> sid = Values(created, kind.SIDColumn);
      if (created.Status != 200 || sid.size() != 1) {
        AFaults.Add(AStop, "creating " + document.Tag + " answered " + std::to_string(created.Status));
        return;
      }
      document.HeldSID = sid[0];
      ADocuments.push_back(document);
      TDocument& held = ADocuments.back();
      const int lines = 1 + n % 3;
      for (int line = 1; line <= lines; ++line) {
        held.LineUnanswered = true;
        HttpReply posted = session->Send(
            "POST", std::string("/v1/rest/") + kind.ItemResource + "?" + kind.Filters + held.HeldSID,
            std::string("<") + kind.ItemWrapper + "><" + kind.ItemRecord + "><ATT id=\"Lookup ALU\">ALU-000" +
                std::to_string(line) + "</ATT><ATT id=\"Qty\">" + std::to_string(line) + "</ATT></" +
                kind.ItemRecord + "></" + kind.ItemWrapper + ">");
        if (posted.Status != 200) {
          AFaults.Add(AStop, "a line of " + held.Tag + " answered " + std::to_string(posted.Status));
          return;
        }
        held.LineUnanswered = false;
        held.Lines = line;
      }
      // Every other document is left held for the next run to finalise.
      if (n % 2 == 0 && !finalise(held)) return;
    }
  } catch (const std::exception& e) {
    // The program was killed under the request: its outcome is read back after the start.
    if (std::getenv("TARVEX_CRASH_TRACE")) std::fprintf(stderr, "session %d: %s\n", ASession, e.what());
  }
}

class E2ECrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FServer.Start();
    WaitForREST();
  }

  void WaitForREST() {
    for (int i = 0; i < 1200 && !PortAnswers(FServer.RESTPort()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(PortAnswers(FServer.RESTPort()));
  }

  void KillAndStart() {
    ::kill(FServer.Pid(), SIGKILL);
    FServer.Stop();  // reaps it
    FServer.Start();
    WaitForREST();
  }

  // The held files of the cache folder, by name.
  std::set<std::string> HeldFileNames() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(FServer.ProgramDir() + "Cache", ec)) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      names.insert(name);
    }
    return names;
  }

  // Reads every document back: held ones by their SID, stored ones among the stored records
  // of their kind by their tag (each once), and the lines of each whose lines may have changed.
  void ReadBack(std::vector<std::vector<TDocument>>& ASessions, int ARound) {
    SCOPED_TRACE("after kill " + std::to_string(ARound));
    TSession session(FServer.RESTPort());
    std::map<std::string, std::vector<std::string>> stored;  // tag -> stored SIDs
    for (const TKind* kind : {&kInvoice, &kOrder}) {
      std::string sidColumn = kind->SIDColumn;
      sidColumn.replace(sidColumn.find(' '), 1, "%20");
      HttpReply list = session.Send("GET", std::string("/v1/rest/") + kind->Resource + "?cols=Comment1," + sidColumn +
                                               "&filters=Comment1,GE,crash-");
      ASSERT_EQ(list.Status, 200) << list.Body.substr(0, 300);
      pugi::xml_document doc;
      const std::string body = Unwrapped(list.Body);
      ASSERT_TRUE(doc.load_string(body.c_str())) << body.substr(0, 300);
      for (pugi::xml_node record : doc.first_child().children()) {
        std::string tag, sid;
        for (pugi::xml_node att : record.children()) {
          if (std::string(att.attribute("id").value()) == "Comment1") tag = att.child_value();
          if (std::string(att.attribute("id").value()) == kind->SIDColumn) sid = att.child_value();
        }
        stored[tag].push_back(sid);
      }
    }
    for (auto it = stored.begin(); it != stored.end();)
      it = it->first.starts_with("crash-") ? std::next(it) : stored.erase(it);
    for (const auto& [tag, sids] : stored) EXPECT_EQ(sids.size(), 1u) << tag << " is stored more than once";
    const std::set<std::string> files = HeldFileNames();
    std::set<std::string> known;
    for (std::vector<TDocument>& own : ASessions)
    for (TDocument& document : own) {
      SCOPED_TRACE(document.Tag);
      known.insert(document.Tag);
      const TKind& kind = KindOf(document);
      const auto found = stored.find(document.Tag);
      if (document.State == TDocument::TState::FinaliseUnanswered) {
        document.State = found == stored.end() ? TDocument::TState::Held : TDocument::TState::Stored;
        if (found != stored.end()) document.StoredSID = found->second.front();
      }
      if (document.State == TDocument::TState::Stored) {
        ASSERT_NE(found, stored.end()) << "a finalised document is not stored";
        EXPECT_EQ(found->second.front(), document.StoredSID);
        // Its held file is gone: the document is not held besides.
        for (const std::string& name : files)
          EXPECT_EQ(name.find(HexSID(document.HeldSID)), std::string::npos) << name << " is still held";
        if (document.LinesChecked) continue;
      } else {
        EXPECT_EQ(found, stored.end()) << "a held document is stored as well";
        HttpReply held = session.Send("GET", std::string("/v1/rest/") + kind.Resource + "?cols=Comment1&" +
                                                 kind.Filters + document.HeldSID);
        ASSERT_EQ(held.Status, 200) << held.Body.substr(0, 300);
        EXPECT_EQ(Values(held, "Comment1"), std::vector<std::string>{document.Tag}) << "the held document is lost";
      }
      const std::string sid = document.State == TDocument::TState::Stored ? document.StoredSID : document.HeldSID;
      HttpReply items =
          session.Send("GET", std::string("/v1/rest/") + kind.ItemResource + "?cols=Qty&" + kind.Filters + sid);
      ASSERT_EQ(items.Status, 200) << items.Body.substr(0, 300);
      const std::vector<std::string> quantities = Values(items, "Qty");
      // Every line answered 200, and at most the one whose answer the kill took.
      const int most = document.Lines + (document.LineUnanswered ? 1 : 0);
      EXPECT_GE(static_cast<int>(quantities.size()), document.Lines);
      EXPECT_LE(static_cast<int>(quantities.size()), most);
      for (int line = 1; line <= std::min<int>(quantities.size(), most); ++line)
        EXPECT_EQ(quantities[line - 1], std::to_string(line));
      // Whatever the kill left is what the document has from now on.
      document.Lines = static_cast<int>(quantities.size());
      document.LineUnanswered = false;
      document.LinesChecked = document.State == TDocument::TState::Stored;
    }
    // A document of a tag no answer gave: only one whose creation the kill cut off.
    FUnansweredStored = 0;
    for (const auto& [tag, sids] : stored)
      if (!known.count(tag)) ++FUnansweredStored;
  }

  static std::string HexSID(const std::string& ASID) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(std::stoll(ASID)));
    return text;
  }

  E2EServer FServer;
  int FUnansweredStored = 0;
};

TEST_F(E2ECrashTest, EveryDocumentAnswered200IsThereOnceAfterEachKill) {
  constexpr int kSessions = 3;
  const int kills = Setting("TARVEX_CRASH_KILLS", 8);
  std::mt19937 random(static_cast<uint32_t>(Setting("TARVEX_CRASH_SEED", 39017)));
  std::uniform_int_distribution<int> delayMs(20, 1200);
  std::vector<std::vector<TDocument>> documents(kSessions);
  int stored = 0;
  for (int round = 0; round < kills; ++round) {
    TFaults faults;
    std::atomic<bool> stop{false};
    std::vector<std::thread> sessions;
    std::latch loggedIn(kSessions);
    for (int s = 0; s < kSessions; ++s)
      sessions.emplace_back(Work, FServer.RESTPort(), s, round, std::ref(documents[s]), std::ref(faults),
                            std::cref(stop), std::ref(loggedIn));
    loggedIn.wait();
    // The kill's moment: drawn from the seed, so a run can be repeated.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(FServer.Pid(), SIGKILL);
    // What a session is answered from here on is no answer of the killed program.
    stop = true;
    KillAndStart();
    for (std::thread& t : sessions) t.join();
    for (const std::string& fault : faults.Texts) ADD_FAILURE() << "round " << round << ": " << fault;
    ReadBack(documents, round);
    if (HasFailure()) return;
    if ((round + 1) % 20 == 0) {
      std::printf("%d kills read back\n", round + 1);
      std::fflush(stdout);
    }
  }
  for (const auto& own : documents)
    for (const TDocument& document : own) stored += document.State == TDocument::TState::Stored;
  std::printf("%d kills; %zu documents of %d sessions, %d stored; %d stored documents whose creation "
              "was cut off\n",
              kills, documents[0].size() + documents[1].size() + documents[2].size(), kSessions, stored,
              FUnansweredStored);
  EXPECT_GT(stored, 0);
}

// ---- The second API's writes with Idempotency-Keys, retried across kills ----

// One write of a session's plan, sent with its key until it is answered.
struct TKeyedWrite {
  std::string Path;
  std::string Key;
  std::string Body;
  bool Answered = false;
  HttpReply First;  // the first answer that came
  int Round = -1;   // the round it came in
};

// What a session writes, in order: a customer, then a held invoice with lines
// and a tender, then a held sales order with lines, each document finalised,
// over and over. A step's path may come from an earlier step's answer.
struct TPlan {
  int Session = 0;
  std::vector<TKeyedWrite> Writes;  // every write sent or to be sent, in order
  size_t Next = 0;                  // the first not answered

  // The write at Next, made when it is not yet: nullopt when the step's path needs an answer not there.
  TKeyedWrite& Step() {
    if (Next < Writes.size()) return Writes[Next];
    const int n = static_cast<int>(Next);
    const std::string tag = "v2crash-" + std::to_string(Session) + "-" + std::to_string(n);
    // The plan repeats every 10 steps: customer; invoice, 2 items, tender, finalise; order, item, finalise; customer.
    const int step = n % 10;
    TKeyedWrite write;
    write.Key = "crash-key-" + std::to_string(Session) + "-" + std::to_string(n);
    auto document = [&](int AStepsBack) { return Writes[Next - static_cast<size_t>(AStepsBack)].First.Response.get("Location", ""); };
    switch (step) {
      case 0:
      case 9:
        write.Path = "/v2/customers";
        write.Body = "{\"Last Name\":\"" + tag + "\"}";
        break;
      case 1:
        write.Path = "/v2/invoices";
        write.Body = "{\"Comment1\":\"" + tag + "\"}";
        break;
      case 2:
      case 3:
        write.Path = document(step - 1) + "/items";
        write.Body = "{\"Lookup ALU\":\"ALU-000" + std::to_string(step) + "\",\"Qty\":" + std::to_string(step) + "}";
        break;
      case 4:
        write.Path = document(3) + "/tenders";
        write.Body = "{\"AMT\":5}";
        break;
      case 5:
        write.Path = document(4) + "/finalise";
        break;
      case 6:
        write.Path = "/v2/salesorders";
        write.Body = "{\"Comment1\":\"" + tag + "\"}";
        break;
      case 7:
        write.Path = document(1) + "/items";
        write.Body = "{\"Item SID\":\"20000002\",\"Qty\":2}";
        break;
      case 8:
        write.Path = document(2) + "/finalise";
        break;
    }
    Writes.push_back(std::move(write));
    return Writes.back();
  }
};

HttpReply SendKeyed(LoopbackClient& AClient, const std::string& AToken, const TKeyedWrite& AWrite) {
  return AClient.Send("POST", AWrite.Path, AWrite.Body,
                      {{"Authorization", "Bearer " + AToken},
                       {"Content-Type", "application/json"},
                       {"Idempotency-Key", AWrite.Key}});
}

std::string V2LogIn(LoopbackClient& AClient) {
  const HttpReply login =
      AClient.Send("POST", "/v2/auth",
                   std::string("{\"username\":\"") + E2EServer::kUser + "\",\"password\":\"" + E2EServer::kPassword +
                       "\",\"workstation\":\"1\"}",
                   {{"Content-Type", "application/json"}});
  if (login.Status != 200) throw std::runtime_error("the log-in answered " + std::to_string(login.Status));
  const size_t at = login.Body.find("\"token\":\"");
  if (at == std::string::npos) throw std::runtime_error("the log-in answered no token");
  return login.Body.substr(at + 9, login.Body.find('"', at + 9) - at - 9);
}

// One session's writes until the program is killed, or until AUntil writes are answered:
// first the write the last kill left unanswered, sent again with its key.
void KeyedWork(uint16_t APort, TPlan& APlan, int ARound, size_t AUntil, TFaults& AFaults,
               const std::atomic<bool>& AStop, std::latch& ALoggedIn) {
  std::unique_ptr<LoopbackClient> client;
  std::string token;
  try {
    client = std::make_unique<LoopbackClient>(APort);
    token = V2LogIn(*client);
  } catch (const std::exception& e) {
    AFaults.Add(AStop, std::string("the log-in failed: ") + e.what());
    ALoggedIn.count_down();
    return;
  }
  ALoggedIn.count_down();
  try {
    while (APlan.Next < AUntil) {
      TKeyedWrite& write = APlan.Step();
      HttpReply reply = SendKeyed(*client, token, write);
      if (reply.Status != 201) {
        // A dying program's answer is no answer: the write is sent again after the start.
        AFaults.Add(AStop, write.Path + " (" + write.Key + ") answered " + std::to_string(reply.Status) + ": " +
                               reply.Body.substr(0, 300));
        return;
      }
      write.Answered = true;
      write.First = std::move(reply);
      write.Round = ARound;
      ++APlan.Next;
    }
  } catch (const std::exception& e) {
    if (std::getenv("TARVEX_CRASH_TRACE")) std::fprintf(stderr, "session %d: %s\n", APlan.Session, e.what());
  }
}

class E2EKeyedCrashTest : public E2ECrashTest {
 protected:
  void SetUp() override {
    // Every key of the run is kept, and every document read in one page.
    FServer.WriteIni("[LIMITS]\r\nV2IdempotencyKeysPerUser=1000000\r\nV2IdempotencyEntries=1000000\r\n"
                     "V2PageMax=100000\r\n");
    E2ECrashTest::SetUp();
  }

  // A write sent again answers what it answered first, byte for byte.
  void ExpectReplay(LoopbackClient& AClient, const std::string& AToken, const TKeyedWrite& AWrite) {
    const HttpReply again = SendKeyed(AClient, AToken, AWrite);
    EXPECT_EQ(again.Status, AWrite.First.Status) << AWrite.Key << " " << AWrite.Path << ": " << again.Body.substr(0, 300);
    for (const char* header : {"Location", "ETag", "Content-Type"})
      EXPECT_EQ(again.Response.get(header, ""), AWrite.First.Response.get(header, "")) << AWrite.Key << " " << header;
    EXPECT_EQ(again.Body, AWrite.First.Body) << AWrite.Key << " " << AWrite.Path;
  }

  // The records of a collection whose Comment1 or Last Name starts "v2crash-", by that tag.
  std::map<std::string, std::vector<std::string>> Tagged(LoopbackClient& AClient, const std::string& AToken,
                                                         const std::string& AResource, const std::string& AAttribute,
                                                         const std::string& AID) {
    std::map<std::string, std::vector<std::string>> tagged;
    std::string attribute = AAttribute;
    for (size_t at = attribute.find(' '); at != std::string::npos; at = attribute.find(' ')) attribute.replace(at, 1, "%20");
    std::string id = AID;
    for (size_t at = id.find(' '); at != std::string::npos; at = id.find(' ')) id.replace(at, 1, "%20");
    const HttpReply list = AClient.Send("GET", "/v2/" + AResource + "?limit=100000&fields=" + attribute + "," + id +
                                                   "&filter=" + attribute + ",GE,v2crash-",
                                        "", {{"Authorization", "Bearer " + AToken}});
    EXPECT_EQ(list.Status, 200) << list.Body.substr(0, 300);
    Poco::JSON::Parser parser;
    const Poco::JSON::Array::Ptr data =
        parser.parse(list.Body).extract<Poco::JSON::Object::Ptr>()->getArray("data");
    for (size_t i = 0; data && i < data->size(); ++i) {
      const Poco::JSON::Object::Ptr record = data->getObject(static_cast<unsigned>(i));
      const std::string tag = record->optValue<std::string>(AAttribute, "");
      if (tag.starts_with("v2crash-")) tagged[tag].push_back(record->optValue<std::string>(AID, ""));
    }
    return tagged;
  }
};

TEST_F(E2EKeyedCrashTest, KeyedWritesSentAgainAfterEachKillAreMadeOnceAndAnsweredAsTheyWereFirst) {
  constexpr int kSessions = 3;
  const int kills = Setting("TARVEX_CRASH_KILLS", 6);
  std::mt19937 random(static_cast<uint32_t>(Setting("TARVEX_CRASH_SEED", 39017)));
  std::uniform_int_distribution<int> delayMs(20, 1500);
  std::vector<TPlan> plans(kSessions);
  for (int s = 0; s < kSessions; ++s) plans[static_cast<size_t>(s)].Session = s;
  int retried = 0;
  for (int round = 0; round <= kills; ++round) {
    const bool last = round == kills;
    // Sent again first: the writes a kill left without an answer.
    for (const TPlan& plan : plans) retried += plan.Next < plan.Writes.size();
    TFaults faults;
    std::atomic<bool> stop{false};
    std::vector<std::thread> sessions;
    std::latch loggedIn(kSessions);
    for (TPlan& plan : plans)
      // The last round, without a kill, finishes the plans' documents.
      sessions.emplace_back(KeyedWork, FServer.RESTPort(), std::ref(plan), round,
                            last ? (plan.Writes.size() + 10) / 10 * 10 : std::numeric_limits<size_t>::max(),
                            std::ref(faults), std::cref(stop), std::ref(loggedIn));
    loggedIn.wait();
    if (!last) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
      ::kill(FServer.Pid(), SIGKILL);
      stop = true;
      KillAndStart();
    }
    for (std::thread& t : sessions) t.join();
    for (const std::string& fault : faults.Texts) ADD_FAILURE() << "round " << round << ": " << fault;
    if (HasFailure()) return;
    // Every write answered in the round killed answers the same again after the start.
    LoopbackClient client(FServer.RESTPort());
    const std::string token = V2LogIn(client);
    for (const TPlan& plan : plans)
      for (const TKeyedWrite& write : plan.Writes)
        if (write.Answered && write.Round == round) ExpectReplay(client, token, write);
    if (HasFailure()) return;
    if ((round + 1) % 20 == 0) {
      std::printf("%d kills of keyed writes\n", round + 1);
      std::fflush(stdout);
    }
  }

  // After the last start every write of the run is answered: each once in the store,
  // each answer as it was first, each stored document with the lines it was sent.
  LoopbackClient client(FServer.RESTPort());
  const std::string token = V2LogIn(client);
  size_t writes = 0;
  for (const TPlan& plan : plans)
    for (const TKeyedWrite& write : plan.Writes) {
      ASSERT_TRUE(write.Answered) << write.Key;
      ExpectReplay(client, token, write);
      ++writes;
    }
  const auto customers = Tagged(client, token, "customers", "Last Name", "Cust Sid");
  const auto invoices = Tagged(client, token, "invoices", "Comment1", "Invoice SID");
  const auto orders = Tagged(client, token, "salesorders", "Comment1", "SO Sid");
  size_t documents = 0;
  for (const TPlan& plan : plans)
    for (size_t n = 0; n < plan.Writes.size(); ++n) {
      const TKeyedWrite& write = plan.Writes[n];
      const std::string tag = "v2crash-" + std::to_string(plan.Session) + "-" + std::to_string(n);
      SCOPED_TRACE(tag);
      if (write.Path == "/v2/customers") {
        ASSERT_TRUE(customers.contains(tag));
        EXPECT_EQ(customers.at(tag).size(), 1u) << "a customer written more than once";
      } else if (write.Path == "/v2/invoices" || write.Path == "/v2/salesorders") {
        const auto& stored = write.Path == "/v2/invoices" ? invoices : orders;
        ASSERT_TRUE(stored.contains(tag)) << "a finalised document is not stored";
        EXPECT_EQ(stored.at(tag).size(), 1u) << "a document stored more than once";
        // Its finalisation's answer names it; its lines are those sent, each once.
        const bool invoice = write.Path == "/v2/invoices";
        const std::string location = plan.Writes[n + (invoice ? 4 : 2)].First.Response.get("Location", "");
        EXPECT_EQ(location, write.Path + "/" + stored.at(tag).front());
        const HttpReply items = client.Send("GET", location + "/items?fields=Qty", "", {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(Poco::JSON::Parser().parse(items.Body).extract<Poco::JSON::Object::Ptr>()->getArray("data")->size(),
                  invoice ? 2u : 1u)
            << items.Body.substr(0, 300);
        if (invoice) {
          const HttpReply tenders = client.Send("GET", location + "/tenders", "", {{"Authorization", "Bearer " + token}});
          EXPECT_EQ(
              Poco::JSON::Parser().parse(tenders.Body).extract<Poco::JSON::Object::Ptr>()->getArray("data")->size(), 1u)
              << tenders.Body.substr(0, 300);
        }
        ++documents;
      }
    }
  std::printf("%d kills; %zu keyed writes, %d sent again after a kill, %zu documents stored\n", kills, writes,
              retried, documents);
  EXPECT_GT(documents, 0u);
}

}  // namespace
}  // namespace tarvex::server::testing

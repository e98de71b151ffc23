// A power cut at any moment loses no write the real TarvexV8 program answered 2xx.
//
// The program runs with the recorder of file operations preloaded while two sessions build and
// finalise invoices and sales orders (one over /v1, one over /v2), post customers (some with a
// picture) and tarvex-config changes Tarvex.cfg; the test marks each request sent and each
// answer in the same numbering as the operations. Then, for moments chosen around every
// sync and after every 2xx answer, the replayer builds the folders (the store, the program
// folder with the held documents and the settings, the ECM proc-in folder) as a power cut there
// leaves them: only what was synced, or some or all of the rest, in order (powercut/crash_state.h
// says what that models and what not). The program starts on each, and:
// - every write answered 2xx before the moment reads back, held or stored, with its lines and
//   values; a write in flight is there whole or not at all; no document is held and stored;
// - Tarvex.cfg is one of the versions written, at least the last one tarvex-config finished;
// - every ECM file of the proc-in folder is whole, and each invoice finalised is there;
// - the start logs what it finished or rolled back of the held files, and leaves none;
// - the store's integrity check passes.
//
// TARVEX_POWERCUT_STATES: how many moments (default 30, seeded: TARVEX_POWERCUT_SEED, default
// 50017; "all": every one, which scripts/power-cut-test.sh runs). TARVEX_POWERCUT_KEEP=<folder>:
// the recording and a crash state that fails are copied there.
#include <gtest/gtest.h>

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <sqlite3.h>
#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <latch>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crash_state.h"
#include "dataaccess/rda2/sqlite_rda_server.h"
#include "op_log.h"
#include "recording.h"
#include "server/encrypted_file.h"
#include "server/key_settings.h"
#include "server/tarvex_config.h"
#include "support/e2e_documents.h"
#include "support/e2e_server.h"
#include "support/loopback_http.h"
#include "support/temp_folder.h"

namespace tarvex::server::testing {
namespace {

namespace fs = std::filesystem;
using powercut::TCut;
using powercut::TOp;
using powercut::TOpLog;
using powercut::TRecording;
using powercut::TReplay;
using powercut::TUnsynced;
using powercut::TVerb;

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr int kDocumentsPerSession = 4;
constexpr int kLinesPerDocument = 2;
constexpr int kConfigChanges = 2;

// A request's place among the recorded operations: the number of its mark before it was sent
// and of the one after its answer (kNever: none yet).
struct TStep {
  uint64_t Sent = kNever;
  uint64_t Answered = kNever;
  bool SentBefore(uint64_t AMoment) const { return Sent < AMoment; }
  bool AnsweredBefore(uint64_t AMoment) const { return Answered < AMoment; }
};

struct TDocument {
  bool Invoice = true;
  bool V2 = false;
  std::string Tag;  // its Comment1
  TStep Created;
  std::string HeldSID;
  std::vector<TStep> Lines;  // line n has the quantity n
  TStep Finalised;
  std::string StoredSID;
};

struct TCustomer {
  bool V2 = false;
  std::string Tag;      // its Last Name
  std::string Picture;  // the bytes of its picture; none when empty
  TStep Posted;
  std::string SID;
};

struct TConfigVersion {
  std::string Host;  // the SMTP host that tells the versions apart
  TStep Written;
};

const TKind& KindOf(const TDocument& ADocument) {
  return ADocument.Invoice ? kInvoice : kOrder;
}

int Setting(const char* AName, int ADefault) {
  const char* value = std::getenv(AName);
  if (!value || !*value) return ADefault;
  return std::string(value) == "all" ? -1 : std::atoi(value);
}

std::string Base64(const std::string& ABytes) {
  std::ostringstream out;
  Poco::Base64Encoder encoder(out);
  encoder.rdbuf()->setLineLength(0);
  encoder << ABytes;
  encoder.close();
  return out.str();
}

std::string Unbase64(const std::string& AText) {
  std::istringstream in(AText);
  Poco::Base64Decoder decoder(in);
  return std::string(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

// The marks of the test in the recording: "send <id> <what>" and "answer <id> <outcome>", the
// outcome an HTTP status or "exit <code>" of a tool.
uint64_t NextRequestId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

bool IsSuccess(const TOp& AMark) {
  const size_t outcome = AMark.Text.find(' ', 7);
  if (AMark.Verb != TVerb::Mark || !AMark.Text.starts_with("answer ") || outcome == std::string::npos)
    return false;
  const std::string text = AMark.Text.substr(outcome + 1);
  return text == "exit 0" || (text.size() == 3 && text[0] == '2');
}

std::string LastSegment(const std::string& APath) {
  return APath.substr(APath.rfind('/') + 1);
}

std::string HexSID(const std::string& ASID) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(std::stoll(ASID)));
  return text;
}

// A session on a connection of its own; each request is marked sent and answered.
class TSession {
 public:
  TSession(uint16_t APort, bool AV2, TRecording& ARecording)
      : FClient(APort), FV2(AV2), FRecording(ARecording) {
    if (AV2) {
      const HttpReply login =
          FClient.Send("POST", "/v2/auth",
                       std::string("{\"username\":\"") + E2EServer::kUser + "\",\"password\":\"" +
                           E2EServer::kPassword + "\",\"workstation\":\"1\"}",
                       {{"Content-Type", "application/json"}});
      if (login.Status != 200)
        throw std::runtime_error("the /v2 log-in answered " + std::to_string(login.Status));
      Poco::JSON::Parser parser;
      const std::string token =
          parser.parse(login.Body).extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("token");
      FHeaders = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
    } else {
      FHeaders = RESTLogInHeaders(FClient);
      if (FHeaders.empty()) throw std::runtime_error("the /v1 log-in failed");
    }
  }

  // Sends the request between its two marks; raises unless it is answered 2xx.
  HttpReply Send(TStep& AStep, const std::string& AMethod, const std::string& AUri,
                 const std::string& ABody) {
    const std::string what = AMethod + " " + AUri;
    const std::string id = std::to_string(NextRequestId());
    AStep.Sent = FRecording.Mark("send " + id + " " + what);
    HttpReply reply = FClient.Send(AMethod, AUri, ABody, FHeaders);
    const uint64_t answered = FRecording.Mark("answer " + id + " " + std::to_string(reply.Status));
    if (reply.Status < 200 || reply.Status > 299)
      throw std::runtime_error(what + " answered " + std::to_string(reply.Status) + ": " +
                               reply.Body.substr(0, 300));
    AStep.Answered = answered;
    return reply;
  }
  bool V2() const { return FV2; }

 private:
  LoopbackClient FClient;
  bool FV2;
  TRecording& FRecording;
  std::vector<std::pair<std::string, std::string>> FHeaders;
};

// ---- The recorded run ----

void BuildDocument(TSession& ASession, TDocument& ADocument) {
  const TKind& kind = KindOf(ADocument);
  if (ASession.V2()) {
    const HttpReply created =
        ASession.Send(ADocument.Created, "POST", kind.V2Path, "{\"Comment1\":\"" + ADocument.Tag + "\"}");
    ADocument.HeldSID = LastSegment(created.Response.get("Location", ""));
  } else {
    const HttpReply created =
        ASession.Send(ADocument.Created, "POST", std::string("/v1/rest/") + kind.Resource,
                      std::string("<") + kind.Wrapper + "><" + kind.Record +
                          "><ATT id=\"Held\">1</ATT><ATT id=\"Comment1\">" + ADocument.Tag + "</ATT></" +
                          kind.Record + "></" + kind.Wrapper + ">");
    const std::vector<std::string> sid = Values(created, kind.SIDColumn);
    ADocument.HeldSID = sid.size() == 1 ? sid[0] : "";
  }
  if (ADocument.HeldSID.empty()) throw std::runtime_error("no SID for " + ADocument.Tag);
  ADocument.Lines.resize(kLinesPerDocument);
  for (int line = 1; line <= kLinesPerDocument; ++line) {
    const std::string qty = std::to_string(line);
    if (ASession.V2()) {
      const std::string item =
          ADocument.Invoice ? "\"Lookup ALU\":\"ALU-000" + qty + "\"" : "\"Item SID\":\"20000002\"";
      ASession.Send(ADocument.Lines[line - 1], "POST",
                    std::string(kind.V2Path) + "/" + ADocument.HeldSID + "/items",
                    "{" + item + ",\"Qty\":" + qty + "}");
    } else {
      ASession.Send(ADocument.Lines[line - 1], "POST",
                    std::string("/v1/rest/") + kind.ItemResource + "?" + kind.Filters + ADocument.HeldSID,
                    std::string("<") + kind.ItemWrapper + "><" + kind.ItemRecord +
                        "><ATT id=\"Lookup ALU\">ALU-000" + qty + "</ATT><ATT id=\"Qty\">" + qty +
                        "</ATT></" + kind.ItemRecord + "></" + kind.ItemWrapper + ">");
    }
  }
}

void FinaliseDocument(TSession& ASession, TDocument& ADocument) {
  const TKind& kind = KindOf(ADocument);
  if (ASession.V2()) {
    const HttpReply finalised = ASession.Send(
        ADocument.Finalised, "POST", std::string(kind.V2Path) + "/" + ADocument.HeldSID + "/finalise", "");
    ADocument.StoredSID = LastSegment(finalised.Response.get("Location", ""));
  } else {
    const HttpReply finalised =
        ASession.Send(ADocument.Finalised, "PUT",
                      std::string("/v1/rest/") + kind.Resource + "?" + kind.Filters + ADocument.HeldSID,
                      std::string("<") + kind.Wrapper + "><" + kind.Record + "><ATT id=\"Held\">0</ATT></" +
                          kind.Record + "></" + kind.Wrapper + ">");
    const std::vector<std::string> sid = Values(finalised, kind.SIDColumn);
    ADocument.StoredSID = sid.size() == 1 ? sid[0] : "";
  }
  if (ADocument.StoredSID.empty()) throw std::runtime_error("no stored SID for " + ADocument.Tag);
}

void PostCustomer(TSession& ASession, TCustomer& ACustomer) {
  if (ASession.V2()) {
    const HttpReply posted =
        ASession.Send(ACustomer.Posted, "POST", "/v2/customers",
                      "{\"Last Name\":\"" + ACustomer.Tag + "\",\"First Name\":\"Power\"}");
    ACustomer.SID = LastSegment(posted.Response.get("Location", ""));
  } else {
    std::string picture;
    if (!ACustomer.Picture.empty())
      picture = "<ATT id=\"Customer Image\">" + Base64(ACustomer.Picture) + "</ATT>";
    const HttpReply posted =
        ASession.Send(ACustomer.Posted, "POST", "/v1/rest/customer",
                      "<Customers><Customer><ATT id=\"Last Name\">" + ACustomer.Tag +
                          "</ATT><ATT id=\"First Name\">Power</ATT>" + picture + "</Customer></Customers>");
    const std::vector<std::string> sid = Values(posted, "Cust Sid");
    ACustomer.SID = sid.size() == 1 ? sid[0] : "";
  }
  if (ACustomer.SID.empty()) throw std::runtime_error("no SID for " + ACustomer.Tag);
}

// What one session does: documents, each with its lines, most of them finalised, and a
// customer after every second one.
struct TSessionWork {
  std::vector<TDocument> Documents;
  std::vector<TCustomer> Customers;
  std::string Failure;
};

// AFirstDocument is counted down once the first document of session 0 was built, or the
// session failed.
void Work(uint16_t APort, int ASession, TRecording& ARecording, TSessionWork& AWork,
          std::latch& AFirstDocument) {
  bool counted = ASession != 0;
  auto countDown = [&] {
    if (!std::exchange(counted, true)) AFirstDocument.count_down();
  };
  try {
    TSession session(APort, ASession == 1, ARecording);
    AWork.Documents.resize(kDocumentsPerSession);
    AWork.Customers.resize(kDocumentsPerSession / 2);
    for (int n = 0; n < kDocumentsPerSession; ++n) {
      TDocument& document = AWork.Documents[n];
      document.Invoice = n % 2 == 0;
      document.V2 = session.V2();
      document.Tag = "pc-" + std::to_string(ASession) + "-" + std::to_string(n);
      BuildDocument(session, document);
      countDown();
      // One in three is left held.
      if (n % 3 != 2) FinaliseDocument(session, document);
      if (n % 2 == 1) {
        TCustomer& customer = AWork.Customers[n / 2];
        customer.V2 = session.V2();
        customer.Tag = "pc-" + std::to_string(ASession) + "-customer-" + std::to_string(n / 2);
        if (!customer.V2)
          customer.Picture = "\xFF\xD8 picture of " + customer.Tag + std::string(3000, 'p') + "\xFF\xD9";
        PostCustomer(session, customer);
      }
    }
  } catch (const std::exception& e) {
    AWork.Failure = e.what();
  }
  countDown();
}

// ---- The test ----

class E2EPowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FProcIn = FServer.RetailDir() + "ecm-in";
    fs::create_directories(FProcIn);
    FServer.WriteConfig([this](TTarvexConfig& AConfig) { AConfig.ECMProcInDir = FProcIn; });
    // The folders the program writes, as it sees them (links resolved): its logs are not recorded.
    FFolders = {fs::canonical(FServer.DataDir()).string(), fs::canonical(FServer.ProgramDir()).string(),
                fs::canonical(FProcIn).string()};
    FSkipped = {FFolders[1] + "/logs"};
  }

  // Copies the folders as they are before the recording begins.
  std::vector<powercut::TRecordedFolder> TakeStartCopies() {
    std::vector<powercut::TRecordedFolder> copies;
    for (size_t i = 0; i < FFolders.size(); ++i) {
      const fs::path copy = FWork.Path() + "start/" + std::to_string(i);
      fs::create_directories(copy);
      fs::copy(FFolders[i], copy, fs::copy_options::recursive);
      fs::remove_all(copy / "logs");
      copies.push_back({FFolders[i], copy.string()});
    }
    return copies;
  }

  std::string ConfigFile() const { return FFolders[1] + "/Tarvex.cfg"; }

  std::string ConfigHost(const std::string& AFile) const {
    pugi::xml_document doc;
    std::string error;
    if (!LoadDocumentText(ReadEncryptedFile(AFile, KeySettings().ConfigurationKey), doc, error))
      throw std::runtime_error("Tarvex.cfg cannot be read: " + error);
    return doc.child("CONFIG").child("SMTP").attribute("Host").value();
  }

  // tarvex-config encrypt, recorded, writing Tarvex.cfg with another SMTP host.
  void ChangeConfig(TRecording& ARecording, int AVersion) {
    pugi::xml_document doc;
    std::string error;
    ASSERT_TRUE(
        LoadDocumentText(ReadEncryptedFile(ConfigFile(), KeySettings().ConfigurationKey), doc, error));
    TConfigVersion version;
    version.Host = "power-cut-" + std::to_string(AVersion) + ".example";
    doc.child("CONFIG").child("SMTP").attribute("Host").set_value(version.Host.c_str());
    const std::string input = FWork.Path() + "config-" + std::to_string(AVersion) + ".xml";
    WriteFileBytes(input, DocumentText(doc));
    const std::string id = std::to_string(NextRequestId());
    version.Written.Sent = ARecording.Mark("send " + id + " tarvex-config encrypt " + version.Host);
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (const auto& [name, value] : ARecording.Environment(TARVEX_RECORDER))
        ::setenv(name.c_str(), value.c_str(), 1);
      const int in = ::open(input.c_str(), O_RDONLY);
      const int out = ::open("/dev/null", O_WRONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl(TARVEX_CONFIG_TOOL, TARVEX_CONFIG_TOOL, "encrypt", FFolders[1].c_str(), nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool written = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const uint64_t answered = ARecording.Mark("answer " + id + " exit " +
                                              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    ASSERT_TRUE(written) << "tarvex-config encrypt failed";
    version.Written.Answered = answered;
    FConfigs.push_back(version);
  }

  // The run under the recorder: the sessions and the configuration changes at once.
  void Record(TRecording& ARecording) {
    FServer.SetEnvironment(ARecording.Environment(TARVEX_RECORDER));
    FServer.Start();
    for (int i = 0; i < 1200 && !PortAnswers(FServer.RESTPort()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<TSessionWork> work(2);
    std::vector<std::thread> sessions;
    std::latch firstDocument(1);
    for (int s = 0; s < 2; ++s)
      sessions.emplace_back(Work, FServer.RESTPort(), s, std::ref(ARecording), std::ref(work[s]),
                            std::ref(firstDocument));
    // The first held documents are answered before anything else syncs the program folder, as
    // on a first start: the held documents' folder made by the start must be on the disk.
    firstDocument.wait();
    for (int version = 1; version <= kConfigChanges; ++version) ChangeConfig(ARecording, version);
    for (std::thread& session : sessions) session.join();
    FServer.Stop();
    for (TSessionWork& done : work) {
      EXPECT_EQ(done.Failure, "") << "the recorded run";
      for (TDocument& document : done.Documents) FDocuments.push_back(document);
      for (TCustomer& customer : done.Customers) FCustomers.push_back(customer);
    }
  }

  // The moments to cut at: around every sync (before the operation before it, before it, after
  // it) and just after every 2xx answer.
  std::vector<uint64_t> Moments(const TReplay& AReplay, const TOpLog& ALog) const {
    std::set<uint64_t> moments;
    for (const uint64_t sync : AReplay.SyncSeqs()) {
      if (sync > 0) moments.insert(sync - 1);
      moments.insert(sync);
      moments.insert(sync + 1);
    }
    for (const TOp& op : ALog.Ops())
      if (IsSuccess(op)) moments.insert(op.Seq + 1);
    return {moments.begin(), moments.end()};
  }

  // The requests sent before the moment and not answered before it.
  static std::string InFlight(const TOpLog& ALog, uint64_t AMoment) {
    std::map<std::string, std::string> open;  // id -> what
    for (const TOp& op : ALog.Ops()) {
      if (op.Verb != TVerb::Mark || op.Seq >= AMoment) continue;
      const size_t end = op.Text.find(' ', op.Text.find(' ') + 1);
      const std::string id = op.Text.substr(op.Text.find(' ') + 1, end - op.Text.find(' ') - 1);
      if (op.Text.starts_with("send "))
        open[id] = op.Text.substr(end + 1) + " (sent at " + std::to_string(op.Seq) + ")";
      if (op.Text.starts_with("answer ")) open.erase(id);
    }
    std::string text;
    for (const auto& [id, what] : open) text += "  in flight: " + what + "\n";
    return text;
  }

  // ---- Reading a crash state back ----

  // The stored documents of both kinds by their tag.
  std::map<std::string, std::vector<std::string>> StoredByTag(LoopbackClient& AClient,
                                                              const Headers& AHeaders) {
    std::map<std::string, std::vector<std::string>> stored;
    for (const TKind* kind : {&kInvoice, &kOrder}) {
      std::string sidColumn = kind->SIDColumn;
      sidColumn.replace(sidColumn.find(' '), 1, "%20");
      const HttpReply list = AClient.Send("GET",
                                          std::string("/v1/rest/") + kind->Resource + "?cols=Comment1," +
                                              sidColumn + "&filters=Comment1,GE,pc-",
                                          "", AHeaders);
      EXPECT_EQ(list.Status, 200) << list.Body.substr(0, 300);
      pugi::xml_document doc;
      const std::string body = Unwrapped(list.Body);
      if (!doc.load_string(body.c_str())) continue;
      for (pugi::xml_node record : doc.first_child().children()) {
        std::string tag, sid;
        for (pugi::xml_node att : record.children()) {
          if (std::string(att.attribute("id").value()) == "Comment1") tag = att.child_value();
          if (std::string(att.attribute("id").value()) == kind->SIDColumn) sid = att.child_value();
        }
        if (tag.starts_with("pc-")) stored[tag].push_back(sid);
      }
    }
    return stored;
  }

  std::set<std::string> CacheNames() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(FFolders[1] + "/Cache", ec))
      names.insert(entry.path().filename().string());
    return names;
  }

  // What a killed or cut run leaves of its held-file work for the next start to take up.
  static bool IsLeftOver(const std::string& AName) {
    return AName.ends_with(".finalising") || AName.starts_with("held-work.") ||
           (AName.size() > 14 && AName.compare(AName.size() - 14, 8, ".xml.tmp") == 0);
  }

  void CheckDocument(const TDocument& ADocument, uint64_t AMoment,
                     const std::map<std::string, std::vector<std::string>>& AStored,
                     const std::set<std::string>& ACache, LoopbackClient& AClient, const Headers& AHeaders) {
    SCOPED_TRACE(ADocument.Tag);
    const TKind& kind = KindOf(ADocument);
    const auto found = AStored.find(ADocument.Tag);
    if (!ADocument.Created.AnsweredBefore(AMoment)) {
      EXPECT_EQ(found, AStored.end()) << "stored before its finalisation was sent";
      return;
    }
    std::string sid;
    if (found != AStored.end()) {
      EXPECT_TRUE(ADocument.Finalised.SentBefore(AMoment)) << "stored before its finalisation was sent";
      ASSERT_EQ(found->second.size(), 1u) << "stored more than once";
      if (ADocument.Finalised.AnsweredBefore(AMoment)) {
        EXPECT_EQ(found->second[0], ADocument.StoredSID);
      }
      sid = found->second[0];
      for (const std::string& name : ACache)
        EXPECT_EQ(name.find(HexSID(ADocument.HeldSID)), std::string::npos) << name << " is held besides";
    } else {
      ASSERT_FALSE(ADocument.Finalised.AnsweredBefore(AMoment)) << "the finalised document is not stored";
      const HttpReply held = AClient.Send(
          "GET",
          std::string("/v1/rest/") + kind.Resource + "?cols=Comment1&" + kind.Filters + ADocument.HeldSID, "",
          AHeaders);
      ASSERT_EQ(held.Status, 200) << "the held document is not served: " << held.Body.substr(0, 300);
      EXPECT_EQ(Values(held, "Comment1"), std::vector<std::string>{ADocument.Tag})
          << "the held document is lost";
      sid = ADocument.HeldSID;
    }
    const HttpReply items =
        AClient.Send("GET", std::string("/v1/rest/") + kind.ItemResource + "?cols=Qty&" + kind.Filters + sid,
                     "", AHeaders);
    ASSERT_EQ(items.Status, 200) << items.Body.substr(0, 300);
    const std::vector<std::string> quantities = Values(items, "Qty");
    const auto answered = std::count_if(ADocument.Lines.begin(), ADocument.Lines.end(),
                                        [&](const TStep& ALine) { return ALine.AnsweredBefore(AMoment); });
    const auto sent = std::count_if(ADocument.Lines.begin(), ADocument.Lines.end(),
                                    [&](const TStep& ALine) { return ALine.SentBefore(AMoment); });
    EXPECT_GE(static_cast<long>(quantities.size()), answered) << "a line answered 2xx is lost";
    EXPECT_LE(static_cast<long>(quantities.size()), sent) << "a line that was never sent";
    for (size_t line = 0; line < quantities.size(); ++line)
      EXPECT_EQ(quantities[line], std::to_string(line + 1));
  }

  void CheckCustomers(uint64_t AMoment, LoopbackClient& AClient, const Headers& AHeaders) {
    const HttpReply list = AClient.Send(
        "GET",
        "/v1/rest/"
        "customer?cols=Cust%20Sid,Last%20Name,First%20Name,Customer%20Image&filters=Last%20Name,GE,pc-",
        "", AHeaders);
    ASSERT_EQ(list.Status, 200) << list.Body.substr(0, 300);
    const std::vector<std::string> sids = Values(list, "Cust Sid"), names = Values(list, "Last Name"),
                                   first = Values(list, "First Name"),
                                   pictures = Values(list, "Customer Image");
    ASSERT_EQ(sids.size(), names.size());
    for (const TCustomer& customer : FCustomers) {
      SCOPED_TRACE(customer.Tag);
      const auto at = std::find(names.begin(), names.end(), customer.Tag);
      if (at == names.end()) {
        EXPECT_FALSE(customer.Posted.AnsweredBefore(AMoment)) << "a customer answered 2xx is lost";
        continue;
      }
      const size_t i = static_cast<size_t>(at - names.begin());
      EXPECT_EQ(std::count(names.begin(), names.end(), customer.Tag), 1) << "stored more than once";
      if (customer.Posted.AnsweredBefore(AMoment)) {
        EXPECT_EQ(sids[i], customer.SID);
      }
      EXPECT_EQ(first.size() > i ? first[i] : "", "Power");
      if (!customer.Picture.empty()) {
        ASSERT_GT(pictures.size(), i);
        const std::string picture = Unbase64(pictures[i]);
        EXPECT_TRUE(picture == customer.Picture) << "the customer's picture is not whole: " << picture.size()
                                                 << " bytes of " << customer.Picture.size();
      }
    }
  }

  void CheckConfig(uint64_t AMoment) {
    std::set<std::string> allowed;
    size_t last = 0;  // the last version whose write was answered, 0 the first one
    for (size_t i = 0; i < FConfigs.size(); ++i)
      if (FConfigs[i].Written.AnsweredBefore(AMoment)) last = i;
    for (size_t i = last; i < FConfigs.size(); ++i)
      if (i == last || FConfigs[i].Written.SentBefore(AMoment)) allowed.insert(FConfigs[i].Host);
    std::string host;
    ASSERT_NO_THROW(host = ConfigHost(ConfigFile())) << "Tarvex.cfg is not whole";
    EXPECT_TRUE(allowed.contains(host)) << "Tarvex.cfg is at the version of " << host;
  }

  void CheckECMFiles(uint64_t AMoment) {
    std::set<std::string> exported;  // the invoice SIDs of the whole files
    for (const std::string& folder : {FFolders[2], FFolders[1] + "/Cache"}) {
      std::error_code ec;
      for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("invoice") || !name.ends_with(".xml")) continue;
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_file(entry.path().c_str())) << name << " in " << folder << " is not whole";
        const std::string sid = doc.select_node("//INVOICE").node().attribute("invc_sid").value();
        EXPECT_FALSE(sid.empty()) << name << " in " << folder << " is not whole";
        if (folder == FFolders[2]) exported.insert(sid);
      }
    }
    for (const TDocument& document : FDocuments) {
      if (document.Invoice && document.Finalised.AnsweredBefore(AMoment)) {
        EXPECT_TRUE(exported.contains(document.StoredSID))
            << "the ECM export of " << document.Tag << " is lost";
      }
    }
  }

  void CheckStore() {
    sqlite3* db = nullptr;
    const std::string file = FFolders[0] + "/" + rda2::kRdaDatabaseFileName;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    std::string result;
    while (sqlite3_step(check) == SQLITE_ROW)
      result += reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    sqlite3_finalize(check);
    sqlite3_close(db);
    EXPECT_EQ(result, "ok") << "the store's integrity check";
  }

  // Starts the program on the crash state and reads everything back.
  void CheckState(uint64_t AMoment) {
    std::set<std::string> leftOver;
    for (const std::string& name : CacheNames())
      if (IsLeftOver(name)) leftOver.insert(name);
    fs::remove_all(FFolders[1] + "/logs");
    FServer.SetEnvironment({});
    try {
      FServer.Start();
    } catch (const std::exception& e) {
      FAIL() << "the program does not start on the crash state: " << e.what();
    }
    for (int i = 0; i < 1200 && !PortAnswers(FServer.RESTPort()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      LoopbackClient client(FServer.RESTPort());
      const Headers headers = RESTLogInHeaders(client);
      ASSERT_FALSE(headers.empty()) << "no log-in on the crash state";
      const auto stored = StoredByTag(client, headers);
      const std::set<std::string> cache = CacheNames();
      for (const TDocument& document : FDocuments)
        CheckDocument(document, AMoment, stored, cache, client, headers);
      CheckCustomers(AMoment, client, headers);
      for (const std::string& name : cache)
        EXPECT_FALSE(IsLeftOver(name)) << name << " is left in the cache folder";
    }
    CheckConfig(AMoment);
    CheckECMFiles(AMoment);
    const std::string log = FServer.LogText();
    if (!leftOver.empty()) {
      EXPECT_NE(log.find("Held files left by the last run:"), std::string::npos)
          << "the start does not say what it took up of " << *leftOver.begin();
      EXPECT_NE(log.find(" 0 kept"), std::string::npos) << "the start kept held files it could not take up";
    }
    FServer.Stop();
    CheckStore();
  }

  void Keep(const std::string& AWhat) const {
    const char* keep = std::getenv("TARVEX_POWERCUT_KEEP");
    if (!keep || !*keep) return;
    const fs::path target = fs::path(keep) / AWhat;
    fs::create_directories(target);
    for (size_t i = 0; i < FFolders.size(); ++i)
      fs::copy(FFolders[i], target / std::to_string(i),
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const char* suffix : {"", ".data"})
      fs::copy_file(FWork.Path() + "ops.log" + suffix, fs::path(keep) / (std::string("ops.log") + suffix),
                    fs::copy_options::overwrite_existing);
  }

  E2EServer FServer;
  TempFolder FWork;
  std::string FProcIn;
  std::vector<std::string> FFolders;  // the store, the program folder, the ECM proc-in folder
  std::vector<std::string> FSkipped;
  std::vector<TDocument> FDocuments;
  std::vector<TCustomer> FCustomers;
  std::vector<TConfigVersion> FConfigs;
};

TEST_F(E2EPowerCutTest, NoWriteAnswered2xxIsLostAndNothingHalfWrittenIsServedAfterAPowerCut) {
  const std::vector<powercut::TRecordedFolder> copies = TakeStartCopies();
  FConfigs.push_back({ConfigHost(ConfigFile()), {0, 0}});
  {
    TRecording recording(FWork.Path() + "ops.log", FFolders, FSkipped);
    Record(recording);
  }
  ASSERT_FALSE(HasFailure());
  const TOpLog log = TOpLog::Read(FWork.Path() + "ops.log");
  const TReplay replay(log, copies, FSkipped);
  ASSERT_EQ(replay.Problems(), std::vector<std::string>{}) << "the recording cannot be modelled";

  // The whole recording replayed is what the program left: the recorder saw every write.
  std::vector<std::string> whole;
  for (size_t i = 0; i < FFolders.size(); ++i) whole.push_back(FWork.Path() + "whole/" + std::to_string(i));
  replay.Build({replay.End(), TUnsynced::Kept, 0}, whole);
  for (size_t i = 0; i < FFolders.size(); ++i) {
    std::vector<std::string> ignored = {"logs"};
    for (const std::string& mapped : replay.MappedPaths())
      if (mapped.starts_with(FFolders[i] + "/")) ignored.push_back(mapped.substr(FFolders[i].size() + 1));
    EXPECT_EQ(powercut::FolderDifferences(FFolders[i], whole[i], ignored), std::vector<std::string>{})
        << "the replay of the whole recording differs from " << FFolders[i];
  }
  if (HasFailure()) Keep("end");
  ASSERT_FALSE(HasFailure());

  std::vector<uint64_t> moments = Moments(replay, log);
  std::mt19937 random(static_cast<uint32_t>(Setting("TARVEX_POWERCUT_SEED", 50017)));
  const int states = Setting("TARVEX_POWERCUT_STATES", 30);
  if (states >= 0 && moments.size() > static_cast<size_t>(states)) {
    std::shuffle(moments.begin(), moments.end(), random);
    moments.resize(static_cast<size_t>(states));
    std::sort(moments.begin(), moments.end());
  }
  std::printf("%zu operations recorded, %zu syncs; %zu crash states\n", log.Ops().size(),
              replay.SyncSeqs().size(), moments.size());
  int checked = 0;
  for (const uint64_t moment : moments) {
    const int draw = static_cast<int>(random() % 20);
    const TCut cut{moment,
                   draw < 8    ? TUnsynced::Lost
                   : draw < 17 ? TUnsynced::SomeKept
                               : TUnsynced::Kept,
                   static_cast<uint32_t>(random())};
    replay.Build(cut);
    CheckState(moment);
    if (HasFailure()) {
      ADD_FAILURE() << "after " << cut.Text() << ":\n  the last operation: " << replay.OpText(moment - 1)
                    << "\n  the next one: " << replay.OpText(moment) << "\n"
                    << InFlight(log, moment) << replay.Losses(cut);
      Keep("state-" + std::to_string(moment));
      return;
    }
    if (++checked % 25 == 0) {
      std::printf("%d crash states read back\n", checked);
      std::fflush(stdout);
    }
  }
  std::printf("%d crash states read back: %zu documents, %zu customers, %zu versions of Tarvex.cfg\n",
              checked, FDocuments.size(), FCustomers.size(), FConfigs.size());
}

}  // namespace
}  // namespace tarvex::server::testing

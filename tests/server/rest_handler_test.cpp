// The REST handler over a fake resource layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/crypt.h"
#include "rest/abstract_rest_bo.h"
#include "server/rest_handler.h"
#include "server/statistics.h"
#include "server/sessions.h"
#include "support/fake_connector.h"

namespace tarvex::server {
namespace {

// The cases pin the edges. A path with no leading slash yields an empty segment and stays
// untouched. A trailing slash stays with the final segment, so "/customer/" gives "customer/" and
// an empty rest. The query stays with the rest.
TEST(TakePathSegmentTest, Segments) {
  struct Case {
    const char* Path;
    const char* Segment;
    const char* Rest;
  };
  const Case cases[] = {
      {"/v1/rest/customer", "v1", "/rest/customer"},
      {"/customer?x=1", "customer", "?x=1"},
      {"/customer", "customer", ""},
      {"/customer/", "customer/", ""},
      {"customer", "", "customer"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string path = c.Path;
    EXPECT_EQ(TakePathSegment(path), c.Segment) << c.Path;
    EXPECT_EQ(path, c.Rest) << c.Path;
  }
}

// Counts how many calls run at once; each call waits until the test opens the gate.
class GatedResources : public TRESTResources {
 public:
  int32_t ResourceType(const std::string& AResource) override { return AResource == "customer" ? 5 : 0; }
  // Each call records its start under FLock, then blocks until Open. FMaxRunning keeps the peak
  // number of calls inside at once, which is what the tests measure.
  void CallResource(int32_t, TTarvexAuthentication&, const TRESTCall& ACall,
                    rest::TRESTResponseInfo& AResponse) override {
    std::unique_lock lock(FLock);
    ++FRunning;
    ++FStarted;
    FMaxRunning = std::max(FMaxRunning, FRunning);
    // Wakes WaitForStarted so the test can see this call begin before it opens the gate.
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FOpen; });
    --FRunning;
    AResponse.ResponseNo = 200;
    AResponse.ContentText = ACall.Method + " " + ACall.Cols;
  }
  // Waits until ACount calls have started, or a moment has passed.
  void WaitForStarted(int ACount) {
    std::unique_lock lock(FLock);
    // The 500 ms bound keeps a test from hanging when fewer calls can start, as when one session
    // lets only one request in at a time.
    FChanged.wait_for(lock, std::chrono::milliseconds(500), [&] { return FStarted >= ACount; });
  }
  void Open() {
    std::lock_guard lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  int MaxRunning() {
    std::lock_guard lock(FLock);
    return FMaxRunning;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  // FOpen never returns to false, so once the gate opens, every later call passes straight
  // through.
  bool FOpen = false;
  int FRunning = 0;
  int FStarted = 0;
  int FMaxRunning = 0;
};

class RESTHandlerTest : public ::testing::Test {
 protected:
  RESTHandlerTest()
      : FCipher("11grain sheets11"),
        FSessions(std::make_shared<testing::FakeConnector>(), nullptr, FCipher),
        FHandler(FSessions, FResources) {}

  std::string Login() {
    std::string token;
    int status = 0;
    FSessions.Authenticate("key", "ann", "secret", token, "1", status, "");
    EXPECT_EQ(status, 200);
    return token;
  }

  THttpResponseInfo Get(const std::string& AToken) {
    THttpRequestInfo request;
    request.Command = "GET";
    request.Document = "/v1/rest/customer";
    request.Params = {{"cols", "a,b"}};
    request.Headers = {{"tvx-auth-token", AToken}};
    THttpResponseInfo response;
    FHandler.HandleCommandGet(request, response);
    return response;
  }

  common::TCrypt FCipher;
  TSessionList FSessions;
  GatedResources FResources;
  TRESTHandler FHandler;
};

// Three requests share one token. If the session serialises them, only one starts, so
// WaitForStarted(2) times out and a peak of 1 is observed.
TEST_F(RESTHandlerTest, RequestsOfOneSessionTakeTurns) {
  const std::string token = Login();
  std::vector<std::thread> requests;
  std::vector<THttpResponseInfo> answers(3);
  for (int i = 0; i < 3; ++i) requests.emplace_back([&, i] { answers[i] = Get(token); });
  FResources.WaitForStarted(2);
  FResources.Open();
  for (std::thread& t : requests) t.join();
  EXPECT_EQ(FResources.MaxRunning(), 1);
  for (const THttpResponseInfo& answer : answers) {
    EXPECT_EQ(answer.ResponseNo, 200);
    EXPECT_EQ(answer.ContentText, "GET a,b");
    // 7 is the length of "GET a,b".
    EXPECT_EQ(answer.ContentLength, 7);
  }
}

// With two sessions, both calls must be inside CallResource before the gate opens, giving a peak
// of 2.
TEST_F(RESTHandlerTest, RequestsOfTwoSessionsRunSideBySide) {
  const std::string first = Login();
  const std::string second = Login();
  std::thread a([&] { Get(first); });
  std::thread b([&] { Get(second); });
  FResources.WaitForStarted(2);
  FResources.Open();
  a.join();
  b.join();
  EXPECT_EQ(FResources.MaxRunning(), 2);
}

// BodyWanted decides from the head alone whether to read the body. The cases show this holds only
// for POST or PUT to a resource with a live token. Earlier path segments and a query do not
// matter, as "/x/y/customer?cols=a" is still wanted.
TEST_F(RESTHandlerTest, OnlyTheRecordsOfALiveSessionAreWorthReadingABodyFor) {
  const std::string token = Login();
  struct Case {
    const char* Method;
    const char* Path;
    std::string Token;
    bool Wanted;
  } cases[] = {
      {"POST", "/v1/rest/customer", token, true},
      {"PUT", "/x/y/customer?cols=a", token, true},
      {"POST", "/v1/rest/customer", "0123456789ABCDEF0123456789ABCDEF", false},
      {"PUT", "/v1/rest/customer", "", false},
      {"POST", "/v1/rest/auth", "", false},
      {"GET", "/v1/rest/customer", token, false},
      {"DELETE", "/v1/rest/customer", token, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + c.Path + " " + c.Token);
    THttpRequestInfo head;
    head.Command = c.Method;
    head.Document = c.Path;
    if (!c.Token.empty()) head.Headers = {{"tvx-auth-token", c.Token}};
    EXPECT_EQ(FHandler.BodyWanted(head).Read, c.Wanted);
  }
  // Asking adds nothing to the session's history.
  EXPECT_TRUE(FSessions.Sessions().front().second->History().empty());
}

// Resources that fail with something that is no std::exception.
class ThrowingResources : public TRESTResources {
 public:
  int32_t ResourceType(const std::string&) override { return 5; }
  void CallResource(int32_t, TTarvexAuthentication&, const TRESTCall&, rest::TRESTResponseInfo&) override {
    // Throws an int, so the handler must catch failures of any type, not only std::exception.
    throw 42;
  }
};

TEST(RESTHandlerFailures, AnyFailureIsAnswered500AndCountedOut) {
  common::TCrypt cipher("11grain sheets11");
  TSessionList sessions(std::make_shared<testing::FakeConnector>(), nullptr, cipher);
  ThrowingResources resources;
  TRESTHandler handler(sessions, resources);
  std::string token;
  int status = 0;
  sessions.Authenticate("key", "ann", "secret", token, "1", status, "");
  const int32_t before = RESTServerStats.Connections;
  THttpRequestInfo request;
  request.Command = "GET";
  request.Document = "/v1/rest/customer";
  request.Headers = {{"tvx-auth-token", token}};
  THttpResponseInfo response;
  EXPECT_NO_THROW(handler.HandleCommandGet(request, response));
  EXPECT_EQ(response.ResponseNo, 500);
  // Connections is back to its earlier value, so the connection count is undone on the failure
  // path as well.
  EXPECT_EQ(RESTServerStats.Connections, before);
}

// A business object whose records are stored in a list; the record whose
// first value is "boom" raises while it is written.
class ListBO : public rest::TAbstractRESTBO {
 public:
  // 5 matches the type that the fake resources give "customer".
  ListBO() : TAbstractRESTBO(5) {}
  std::string RecordIDColumn() const override { return "Id"; }
  std::string PluralName() const override { return "Items"; }
  std::string SingularName() const override { return "Item"; }
  void CreateRow(rest::TRESTResponseInfo& AResponse) override {
    // Only the record whose first value is "boom" raises, before it is stored, so Stored shows
    // exactly which records got through.
    if (!Values().empty() && Values()[0] == "boom") throw std::runtime_error("connection lost");
    Stored.push_back(Values().empty() ? "" : Values()[0]);
    RecordOutcome(200, "<Item>" + Stored.back() + "</Item>", AResponse);
  }
  std::vector<std::string> Stored;
};

rest::TRESTResponseInfo WriteBody(ListBO& ABO, const std::string& ABody) {
  TRESTCall call;
  call.Method = "POST";
  call.Representation = common::TAcceptType::atXML;
  call.Body = ABody;
  rest::TRESTResponseInfo response;
  // Pre-set to 500; the 400 cases below show WriteBodyRecords replaces it when the body cannot be
  // parsed.
  response.ResponseNo = 500;
  WriteBodyRecords(ABO, call, response);
  return response;
}

TEST(RESTBodyRecords, ARecordThatFailsKeepsWhatTheOthersStoredAndAnswered) {
  ListBO bo;
  const rest::TRESTResponseInfo r = WriteBody(
      bo, "<Items><Item><A id=\"v\">one</A></Item><Item><A id=\"v\">boom</A></Item>"
          "<Item><A id=\"v\">three</A></Item></Items>");
  // The second record raising does not stop the third. Each outcome is appended in turn between
  // "\r\r" separators, the failure is reported in place as "Record 2 failed (500)", and the
  // overall status stays 500.
  EXPECT_EQ(bo.Stored, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(r.ResponseNo, 500);
  EXPECT_EQ(r.ContentText,
            "<Items><Item>one</Item>\r\rRecord 2 failed (500): Error processing request\r\r<Item>three</Item>\r\r"
            "</Items>");
  EXPECT_EQ(r.ContentLength, static_cast<int64_t>(r.ContentText.size()));
}

TEST(RESTBodyRecords, ABodyThatCannotBeReadWholeStoresNothing) {
  // The bodies are a mismatched closing tag, a wrong Item closing tag, and a body cut off
  // mid-record. Even "one" is never stored, so the whole body is parsed before any record is
  // written.
  for (const char* body : {"<Items><Item><A id=\"v\">one</A></Item><Item><A id=\"v\">two</B></Item></Items>",
                           "<Items><Item><A id=\"v\">one</A></Item><Item><A id=\"v\">two</A></Itemx></Items>",
                           "<Items><Item><A id=\"v\">one</A></Item><Item><A id=\"v\">two"}) {
    ListBO bo;
    const rest::TRESTResponseInfo r = WriteBody(bo, body);
    EXPECT_TRUE(bo.Stored.empty()) << body;
    EXPECT_EQ(r.ResponseNo, 400) << body;
    EXPECT_TRUE(r.ContentText.starts_with("Invalid request: the body cannot be read")) << r.ContentText;
  }
}

}  // namespace
}  // namespace tarvex::server

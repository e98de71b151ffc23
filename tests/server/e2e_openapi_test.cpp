// The REST API as its own description says, against the real program: the
// log-in and the four operations on customers, each built from the document
// and each answered with a status the document lists.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_server.h"
#include "support/loopback_http.h"

namespace tarvex::server::testing {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;
using Headers = std::vector<std::pair<std::string, std::string>>;

class E2EOpenAPITest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server = new E2EServer();
    Server->Start();
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }

  static HttpReply Send(const std::string& AMethod, const std::string& AUri, const Headers& AHeaders,
                        const std::string& ABody = "") {
    LoopbackClient client(Server->RESTPort());
    return client.Send(AMethod, AUri, ABody, AHeaders);
  }

  static Object::Ptr Document() {
    const HttpReply reply = Send("GET", "/v1/openapi.json", {});
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Response.getContentType(), "application/json");
    return Poco::JSON::Parser().parse(reply.Body).extract<Object::Ptr>();
  }

  // The statuses the document lists for an operation.
  static std::vector<int> Statuses(const Object::Ptr& AOperation) {
    std::vector<int> statuses;
    for (const auto& [status, response] : *AOperation->getObject("responses"))
      statuses.push_back(std::stoi(status));
    return statuses;
  }

  // The query of the operation's "filters" parameter, which must be described.
  static std::string FilterQuery(const Object::Ptr& AOperation, const std::string& AFilter) {
    const Array::Ptr parameters = AOperation->getArray("parameters");
    for (unsigned i = 0; i < parameters->size(); ++i) {
      const Object::Ptr parameter = parameters->getObject(i);
      if (parameter->has("name") && parameter->getValue<std::string>("name") == "filters") {
        std::string query = "filters=";
        Poco::URI::encode(AFilter, "&;=+,", query);
        return query;
      }
    }
    ADD_FAILURE() << "no filters parameter";
    return "";
  }

  static inline E2EServer* Server = nullptr;
};

#define EXPECT_DESCRIBED(status, operation)                                           \
  do {                                                                                \
    const std::vector<int> described = Statuses(operation);                           \
    EXPECT_NE(std::find(described.begin(), described.end(), status), described.end()) \
        << "status " << (status) << " is not described";                              \
  } while (false)

TEST_F(E2EOpenAPITest, CustomersWorkAsDescribed) {
  const Object::Ptr doc = Document();
  const Object::Ptr paths = doc->getObject("paths");

  // Log in with the headers the log-in operation names; the token comes in the header it names.
  const Object::Ptr login = paths->getObject("/v1/rest/auth")->getObject("post");
  const Array::Ptr loginHeaders = login->getArray("parameters");
  const std::vector<std::string> values = {E2EServer::kUser, E2EServer::kPassword, "1"};
  ASSERT_EQ(loginHeaders->size(), values.size());
  Headers headers;
  for (unsigned i = 0; i < loginHeaders->size(); ++i)
    headers.emplace_back(loginHeaders->getObject(i)->getValue<std::string>("name"), values[i]);
  const HttpReply loggedIn = Send("POST", "/v1/rest/auth", headers);
  EXPECT_DESCRIBED(loggedIn.Status, login);
  ASSERT_EQ(loggedIn.Status, 200);
  const Object::Ptr tokenHeaders = login->getObject("responses")->getObject("200")->getObject("headers");
  ASSERT_EQ(tokenHeaders->size(), 1u);
  const std::string tokenName = tokenHeaders->begin()->first;
  const Object::Ptr scheme =
      doc->getObject("components")->getObject("securitySchemes")->getObject("tvxAuthToken");
  EXPECT_EQ(scheme->getValue<std::string>("name"), tokenName);
  const std::string token = loggedIn.Response.get(tokenName, "");
  ASSERT_FALSE(token.empty());

  const Object::Ptr customer = paths->getObject("/v1/rest/customer");
  const Object::Ptr record = doc->getObject("components")->getObject("schemas")->getObject("Customer");
  const Object::Ptr attributes = record->getObject("properties");
  for (const char* name : {"Cust Sid", "First Name", "Last Name"}) ASSERT_TRUE(attributes->has(name)) << name;
  std::smatch idColumn;
  const std::string recordText = record->getValue<std::string>("description");
  ASSERT_TRUE(std::regex_search(recordText, idColumn, std::regex("its id is the column ([^.;]+)")));
  const std::string id = idColumn[1];

  // POST: the body of the JSON schema, the collection its required member names.
  const Object::Ptr post = customer->getObject("post");
  const Object::Ptr postJson = post->getObject("requestBody")
                                   ->getObject("content")
                                   ->getObject("application/json")
                                   ->getObject("schema");
  const std::string collection = postJson->getArray("required")->getElement<std::string>(0);
  const HttpReply created =
      Send("POST", "/v1/rest/customer", {{tokenName, token}, {"Accept", "application/json"}},
           "{\"" + collection + "\":[{\"First Name\":\"Ada\",\"Last Name\":\"Lovelace\"}]}");
  EXPECT_DESCRIBED(created.Status, post);
  ASSERT_EQ(created.Status, 200) << created.Body;
  std::smatch newId;
  ASSERT_TRUE(std::regex_search(created.Body, newId, std::regex("\"" + id + "\":\"([0-9]+)\"")))
      << created.Body;
  const std::string sid = newId[1];

  // GET of that one record by the EQ filter on its id, in each representation described.
  const Object::Ptr get = customer->getObject("get");
  const std::string oneRecord = FilterQuery(get, id + ",EQ," + sid);
  for (const auto& [mediaType, content] :
       *get->getObject("responses")->getObject("200")->getObject("content")) {
    const HttpReply read = Send("GET", "/v1/rest/customer?cols=Last%20Name&" + oneRecord,
                                {{tokenName, token}, {"Accept", mediaType}});
    EXPECT_DESCRIBED(read.Status, get);
    EXPECT_EQ(read.Status, 200) << mediaType;
    EXPECT_NE(read.Body.find("Lovelace"), std::string::npos) << mediaType << ": " << read.Body;
  }
  const HttpReply refused = Send("GET", "/v1/rest/customer", {{tokenName, token}, {"Accept", "text/plain"}});
  EXPECT_EQ(refused.Status, 406);
  EXPECT_DESCRIBED(refused.Status, get);

  // PUT: the record the required EQ filter names.
  const Object::Ptr put = customer->getObject("put");
  const HttpReply updated = Send("PUT", "/v1/rest/customer?" + FilterQuery(put, id + ",EQ," + sid),
                                 {{tokenName, token}, {"Accept", "application/json"}},
                                 "{\"" + collection + "\":[{\"Last Name\":\"Byron\"}]}");
  EXPECT_DESCRIBED(updated.Status, put);
  EXPECT_EQ(updated.Status, 200) << updated.Body;
  const HttpReply reread =
      Send("GET", "/v1/rest/customer?cols=Last%20Name&" + oneRecord, {{tokenName, token}, {"Accept", "*/*"}});
  EXPECT_NE(reread.Body.find("Byron"), std::string::npos) << reread.Body;

  // DELETE, then the record is gone: a second delete finds no row.
  const Object::Ptr del = customer->getObject("delete");
  const std::string deleteQuery = "/v1/rest/customer?" + FilterQuery(del, id + ",EQ," + sid);
  const HttpReply deleted = Send("DELETE", deleteQuery, {{tokenName, token}});
  EXPECT_DESCRIBED(deleted.Status, del);
  EXPECT_EQ(deleted.Status, 200) << deleted.Body;
  const HttpReply again = Send("DELETE", deleteQuery, {{tokenName, token}});
  EXPECT_DESCRIBED(again.Status, del);
  EXPECT_EQ(again.Status, 404);
  const HttpReply gone = Send("GET", "/v1/rest/customer?cols=Last%20Name&" + oneRecord,
                              {{tokenName, token}, {"Accept", "application/xml"}});
  EXPECT_EQ(gone.Body.find("Byron"), std::string::npos) << gone.Body;

  // Without the token every operation is answered as the document says.
  const HttpReply anonymous = Send("GET", "/v1/rest/customer", {});
  EXPECT_EQ(anonymous.Status, 401);
  EXPECT_DESCRIBED(anonymous.Status, get);
}

}  // namespace
}  // namespace tarvex::server::testing

// The REST API's OpenAPI description, made from the server's own tables.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <set>
#include <string>
#include <vector>

#include "dataaccess/customer_dao.h"
#include "rest/bo_factory.h"
#include "rest/name_tables.h"
#include "rest/resource_bos.h"
#include "server/openapi.h"
#include "support/temp_folder.h"
#include "support/validators.h"

namespace tarvex::server {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Parses a whole JSON text and returns its top-level object; a text whose top level is not an
// object makes the extract throw, which fails the test.
Object::Ptr Parse(const std::string& AText) {
  return Poco::JSON::Parser().parse(AText).extract<Object::Ptr>();
}

// Walks nested objects one key at a time and returns null as soon as a key is absent, so a missing
// path can be tested without an exception; an empty path returns the object unchanged.
Object::Ptr At(Object::Ptr AObject, const std::vector<std::string>& APath) {
  for (const std::string& key : APath) {
    if (!AObject || !AObject->has(key)) return nullptr;
    AObject = AObject->getObject(key);
  }
  return AObject;
}

// Collects an object's member names into a sorted set; a null object gives an empty set, so a path
// that At could not find compares equal to {}.
std::set<std::string> Keys(Object::Ptr AObject) {
  std::set<std::string> keys;
  if (AObject)
    for (const auto& [key, value] : *AObject) keys.insert(key);
  return keys;
}

class OpenAPIDocumentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rest::TBOFactory factory;
    rest::RegisterRESTBOClasses(factory);
    Text = new std::string(BuildOpenAPIDocument(factory, "8.0.0.1"));
  }
  // Frees the shared text and clears the pointer so a later suite run starts from null.
  static void TearDownTestSuite() {
    delete Text;
    Text = nullptr;
  }
  static inline std::string* Text = nullptr;
};

TEST_F(OpenAPIDocumentTest, EveryRegisteredResourceIsDescribedWithItsFourOperations) {
  const Object::Ptr doc = Parse(*Text);
  EXPECT_EQ(doc->getValue<std::string>("openapi"), "3.0.3");
  EXPECT_EQ(At(doc, {"info"})->getValue<std::string>("version"), "8.0.0.1");
  rest::TBOFactory factory;
  rest::RegisterRESTBOClasses(factory);
  const std::vector<int32_t> types = factory.RegisteredTypes();
  // The count ties the test to the registry: registering another resource class means updating
  // this number.
  ASSERT_EQ(types.size(), 14u);
  // Each resource's path is its name lower-cased under /v1/rest/, so a name "SalesOrderItem" is
  // looked up as "/v1/rest/salesorderitem".
  for (const rest::TNamedCode& named : rest::ResourceNames()) {
    std::string path = "/v1/rest/";
    for (char c : named.Name) path += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Keys(At(doc, {"paths", path})), (std::set<std::string>{"get", "post", "put", "delete"}))
        << path;
  }
  // The sign-in path has no get or put, and the document path is checked only for its get.
  EXPECT_EQ(Keys(At(doc, {"paths", "/v1/rest/auth"})), (std::set<std::string>{"post", "delete"}));
  EXPECT_TRUE(At(doc, {"paths", "/v1/openapi.json", "get"}));
}

TEST_F(OpenAPIDocumentTest, RecordsCarryTheAttributesOfTheirDataAccessObjects) {
  const Object::Ptr doc = Parse(*Text);
  const Object::Ptr schemas = At(doc, {"components", "schemas"});
  std::vector<std::string> names;
  // The Customer schema must list exactly the field names of the data-access object, with none
  // extra and none missing.
  dataaccess::TCustomerDAO::FieldMap().Names(names);
  ASSERT_FALSE(names.empty());
  const std::set<std::string> customer = Keys(At(schemas, {"Customer", "properties"}));
  EXPECT_EQ(customer, std::set<std::string>(names.begin(), names.end()));
  // A child's attributes are those of the object its parent hands out.
  EXPECT_TRUE(Keys(At(schemas, {"Tender", "properties"})).contains("TENDER_NO"));
  EXPECT_TRUE(Keys(At(schemas, {"InvoiceItem", "properties"})).contains("Item_Pos"));
  EXPECT_TRUE(Keys(At(schemas, {"SalesOrderItem", "properties"})).contains("Pos"));
  // Nothing serves purchase orders: their records take any attribute.
  EXPECT_TRUE(At(schemas, {"PurchaseOrder", "additionalProperties"}));
}

TEST_F(OpenAPIDocumentTest, EachOperationListsTheStatusesItCanAnswer) {
  const Object::Ptr paths = At(Parse(*Text), {"paths"});
  auto statuses = [&](const std::string& APath, const std::string& AMethod) {
    return Keys(At(paths, {APath, AMethod, "responses"}));
  };
  using S = std::set<std::string>;
  // A read adds 406, writes add 413, put and delete add 404 and delete alone adds 409; every
  // customer operation shares 200, 400, 401, 500 and 503.
  EXPECT_EQ(statuses("/v1/rest/customer", "get"), (S{"200", "400", "401", "406", "500", "503"}));
  EXPECT_EQ(statuses("/v1/rest/customer", "post"), (S{"200", "400", "401", "413", "500", "503"}));
  EXPECT_EQ(statuses("/v1/rest/customer", "put"), (S{"200", "400", "401", "404", "413", "500", "503"}));
  EXPECT_EQ(statuses("/v1/rest/customer", "delete"), (S{"200", "400", "401", "404", "409", "500", "503"}));
  // Purchase orders are no business object of Retail Pro 8; slips have no record id.
  EXPECT_EQ(statuses("/v1/rest/po", "get"), (S{"400", "401", "406", "500", "501", "503"}));
  EXPECT_EQ(statuses("/v1/rest/slip", "delete"), (S{"401", "500", "503"}));
  // Every status of a customer read carries a content body, and the success body offers exactly
  // the three media types.
  for (const char* status : {"200", "400", "401", "406", "500", "503"})
    EXPECT_TRUE(At(paths, {"/v1/rest/customer", "get", "responses", status, "content"})) << status;
  EXPECT_EQ(Keys(At(paths, {"/v1/rest/customer", "get", "responses", "200", "content"})),
            (S{"application/xml", "application/json", "application/csv"}));
}

TEST_F(OpenAPIDocumentTest, FiltersNameTheOperatorsAndWhatAWriteNeeds) {
  const Object::Ptr paths = At(Parse(*Text), {"paths"});
  // Returns the description of the parameter named "filters", or an empty string when there is
  // none, so a missing parameter shows up as a failed find below.
  auto filters = [&](const std::string& APath, const std::string& AMethod) {
    Array::Ptr parameters = At(paths, {APath, AMethod})->getArray("parameters");
    for (size_t i = 0; i < parameters->size(); ++i) {
      Object::Ptr parameter = parameters->getObject(static_cast<unsigned>(i));
      if (parameter->has("name") && parameter->getValue<std::string>("name") == "filters")
        return parameter->getValue<std::string>("description");
    }
    return std::string();
  };
  const std::string read = filters("/v1/rest/customer", "get");
  for (const rest::TNamedCode& op : rest::FilterOperators())
    EXPECT_NE(read.find(op.Name), std::string::npos) << op.Name;
  // A write names the key filter it needs, here an EQ filter on the customer's identifier.
  EXPECT_NE(filters("/v1/rest/customer", "put").find("Required: an EQ filter on Cust Sid"),
            std::string::npos);
  const std::string item = filters("/v1/rest/invoiceitem", "post");
  EXPECT_NE(item.find("invoice is identified by an EQ filter on Invoice SID or Invoice Number"),
            std::string::npos)
      << item;
  // Reads take the paging keys, writes do not.
  EXPECT_EQ(At(paths, {"/v1/rest/customer", "get"})->getArray("parameters")->size(), 5u);
  // A delete takes exactly one parameter, while a customer read takes five because the paging keys
  // are added.
  EXPECT_EQ(At(paths, {"/v1/rest/customer", "delete"})->getArray("parameters")->size(), 1u);
}

TEST(OpenAPIDocument, FollowsTheRegistry) {
  // A registry that knows fewer resources describes fewer.
  rest::TBOFactory customersOnly;
  customersOnly.RegisterBOClass(5, rest::CreateBOOf<rest::TCustomerRESTBO>);
  const Object::Ptr doc = Parse(BuildOpenAPIDocument(customersOnly, "1"));
  EXPECT_EQ(Keys(At(doc, {"paths"})),
            (std::set<std::string>{"/v1/openapi.json", "/v1/rest/auth", "/v1/rest/customer"}));
  EXPECT_EQ(Keys(At(doc, {"components", "schemas"})), (std::set<std::string>{"Customer"}));
}

TEST_F(OpenAPIDocumentTest, PassesTheOpenAPILinter) {
  // LintOpenAPI returns nothing when the external linter is absent, and the test is then skipped
  // rather than failed; a nonzero exit prints the linter's output.
  const std::optional<testing::CommandResult> result = testing::LintOpenAPI(*Text);
  if (!result) GTEST_SKIP() << "redocly is not installed: scripts/setup-validators.sh installs it";
  EXPECT_EQ(result->ExitCode, 0) << result->Output;
}

}  // namespace
}  // namespace tarvex::server

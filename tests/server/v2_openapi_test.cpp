// The second REST API's OpenAPI 3.1 description, made from its resource and attribute tables.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "rest/bo_factory.h"
#include "server/openapi.h"
#include "server/v2_examples.h"
#include "server/v2_handler.h"
#include "support/temp_folder.h"
#include "support/validators.h"

namespace tarvex::server {
namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// Builds the OpenAPI text once for the whole suite. Each test parses it afresh, so no test can
// change what another one reads.
class V2OpenAPITest : public ::testing::Test {
 protected:
  // The demo records are read through data-access objects, so the BO classes and a DAO factory
  // must be registered before V2DemoRecords runs. The page limits 20 and 300 reappear as the limit
  // parameter's default and maximum.
  static void SetUpTestSuite() {
    rest::RegisterRESTBOClasses();
    // The examples come from a demo store, read by the data-access objects.
    auto factory = std::make_unique<dataaccess::TTarvexDAOFactory>();
    dataaccess::RegisterTarvexV8DataAccessObjects(*factory);
    dataaccess::SetDAOFactory(std::move(factory));
    TV2Limits limits;
    limits.PageDefault = 20;
    limits.PageMax = 300;
    // Kept on the heap in a static, so the document is built once per suite rather than once per
    // test.
    Text = new std::string(BuildV2OpenAPIDocument("8.1.2.3", limits, V2DemoRecords()));
  }
  // Resets the global DAO factory so that no later suite sees the one registered here.
  static void TearDownTestSuite() {
    delete Text;
    Text = nullptr;
    dataaccess::SetDAOFactory(nullptr);
  }
  // Poco's getObject returns a null pointer for a missing key, so a missing schema reaches the
  // tests' ASSERT_TRUE as null.
  static Object::Ptr Schema(const std::string& AName) {
    return Document()->getObject("components")->getObject("schemas")->getObject(AName);
  }
  // Parses the text again on each call and returns a fresh tree.
  static Object::Ptr Document() { return Poco::JSON::Parser().parse(*Text).extract<Object::Ptr>(); }

  static inline std::string* Text = nullptr;
};

// Every store attribute is typed as a two-entry array, its JSON type followed by "null". Numbers
// and dates add a format.
TEST_F(V2OpenAPITest, RecordsAreTypedFromTheStore) {
  Object::Ptr customer = Schema("CustomerFields");
  ASSERT_TRUE(customer);
  Object::Ptr properties = customer->getObject("properties");
  struct Case {
    const char* Attribute;
    const char* Type;
    const char* Format;
  };
  // Doubles map to number/double, 32-bit integers to integer/int32 and dates to string/date-time.
  // A text attribute has no format, and neither does Cust Sid.
  const Case cases[] = {
      {"Last Name", "string", ""},
      {"Active", "boolean", ""},
      {"Charge Limit", "number", "double"},
      {"Cust Id", "integer", "int32"},
      {"UDF1 Date", "string", "date-time"},
      {"Cust Sid", "string", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Attribute);
    Object::Ptr schema = properties->getObject(c.Attribute);
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->getArray("type")->getElement<std::string>(0), c.Type);
    EXPECT_EQ(schema->getArray("type")->getElement<std::string>(1), "null");
    EXPECT_EQ(schema->optValue<std::string>("format", ""), c.Format);
  }
  // Text attributes carry a positive maxLength. Only the store-set Cust Sid has readOnly; other
  // attributes omit the key instead of setting it to false.
  EXPECT_GT(properties->getObject("Last Name")->getValue<int>("maxLength"), 0);
  EXPECT_TRUE(properties->getObject("Cust Sid")->getValue<bool>("readOnly"));
  EXPECT_FALSE(properties->getObject("Last Name")->has("readOnly"));
  // Nested rows are no value of the record.
  EXPECT_FALSE(properties->has("Addresses"));

  // A tender's values are typed as the store keeps them, as every other record's are; an
  // invoice's that only the server keeps as what they hold (all three set by the server).
  struct OtherCase {
    const char* Schema;
    Case Typed;
    bool ReadOnly;
  };
  // Only the first type entry is checked here. ReadOnly marks the attributes the server sets, the
  // tender's id among them.
  const OtherCase otherCases[] = {
      {"TenderFields", {"AMT", "number", "double"}, false},
      {"TenderFields", {"TENDER_TYPE", "integer", "int32"}, false},
      {"TenderFields", {"CRD_EXP_MONTH", "integer", "int32"}, false},
      {"TenderFields", {"CHK_DOB_DATE", "string", "date-time"}, false},
      {"TenderFields", {"MANUAL_NAME", "string", ""}, false},
      {"TenderFields", {"TENDER_NO", "integer", "int32"}, true},  // the tender's id
      {"InvoiceFields", {"Held", "boolean", ""}, true},
      {"InvoiceFields", {"Amount Due", "number", "double"}, true},
      {"InvoiceFields", {"Over Tendered", "number", "double"}, true},
  };
  // optValue's defaults mean that a missing format equals "" and a missing readOnly equals false.
  for (const OtherCase& c : otherCases) {
    SCOPED_TRACE(std::string(c.Schema) + " " + c.Typed.Attribute);
    Object::Ptr schema = Schema(c.Schema)->getObject("properties")->getObject(c.Typed.Attribute);
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->getArray("type")->getElement<std::string>(0), c.Typed.Type);
    EXPECT_EQ(schema->optValue<std::string>("format", ""), c.Typed.Format);
    EXPECT_EQ(schema->optValue<bool>("readOnly", false), c.ReadOnly);
  }
  // 40 is the length given for MANUAL_NAME; other text attributes are only checked to have a
  // positive maxLength.
  EXPECT_EQ(Schema("TenderFields")->getObject("properties")->getObject("MANUAL_NAME")->getValue<int>("maxLength"), 40);
  Object::Ptr deposit = Schema("DepositFields")->getObject("properties");
  EXPECT_EQ(deposit->getObject("Tendered Amt")->getArray("type")->getElement<std::string>(0), "number");
}

// A whole record (a write's answer, a read without fields) holds every attribute;
// a read by id answers it, or the attributes fields names.
TEST_F(V2OpenAPITest, AWholeRecordRequiresEveryAttributeAndAReadByIdAnswersIt) {
  // NeverNull lists the attributes that the whole-record schema narrows to a single, non-null
  // type.
  struct Case {
    const char* Schema;
    const char* Path;
    std::vector<std::string> NeverNull;
  };
  const Case cases[] = {
      {"Customer", "/v2/customers/{sid}", {"Cust Sid"}},
      {"Invoice", "/v2/invoices/{sid}", {"Invoice SID"}},
      // Kept beside the order's attributes, and a value of every order all the same.
      {"SalesOrder", "/v2/salesorders/{sid}", {"SO Sid"}},
      {"InvoiceItem", "/v2/invoices/{sid}/items/{pos}", {"Invc_Sid", "Item_Pos"}},
      {"Tender", "/v2/invoices/{sid}/tenders/{no}", {"TENDER_NO"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Schema);
    Object::Ptr schema = Schema(c.Schema);
    ASSERT_TRUE(schema);
    // Both lists are sorted before the comparison, so required must hold exactly the Fields
    // schema's attribute names, whatever their order.
    std::vector<std::string> required;
    for (size_t i = 0; i < schema->getArray("required")->size(); ++i)
      required.push_back(schema->getArray("required")->getElement<std::string>(static_cast<unsigned>(i)));
    std::vector<std::string> attributes;
    const Object::Ptr properties = Schema(std::string(c.Schema) + "Fields")->getObject("properties");
    for (const auto& [name, property] : *properties) attributes.push_back(name);
    std::sort(required.begin(), required.end());
    std::sort(attributes.begin(), attributes.end());
    EXPECT_EQ(required, attributes);
    // Never null there, and the values the whole record holds are the read's.
    std::vector<std::string> neverNull;
    // The whole schema's own properties must be exactly the NeverNull names, each with a plain
    // string type instead of the nullable array.
    const Object::Ptr set = schema->getObject("properties");
    for (const auto& [name, property] : *set) {
      neverNull.push_back(name);
      EXPECT_TRUE(property.extract<Object::Ptr>()->get("type").isString()) << name;
    }
    EXPECT_EQ(neverNull, c.NeverNull);
    // The whole schema builds on its Fields schema through the first allOf entry.
    EXPECT_EQ(schema->getArray("allOf")->getObject(0)->getValue<std::string>("$ref"),
              std::string("#/components/schemas/") + c.Schema + "Fields");
    Object::Ptr path = Document()->getObject("paths")->getObject(c.Path);
    ASSERT_TRUE(path) << c.Path;
    // A read by id answers anyOf: the whole record first, then the Fields schema for a read that
    // names its fields.
    Array::Ptr read = path->getObject("get")->getObject("responses")->getObject("200")->getObject("content")
                          ->getObject("application/json")->getObject("schema")->getArray("anyOf");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->getObject(0)->getValue<std::string>("$ref"), std::string("#/components/schemas/") + c.Schema);
    EXPECT_EQ(read->getObject(1)->getValue<std::string>("$ref"),
              std::string("#/components/schemas/") + c.Schema + "Fields");
  }
}

// Walks every operation in the document. Each request body and each 2xx response with content must
// carry an example, except on /v2/openapi.json. At least 31 of them must be direct examples.
TEST_F(V2OpenAPITest, EveryOperationWithABodyHasAnExampleFromTheDemoStore) {
  Object::Ptr paths = Document()->getObject("paths");
  int examples = 0;
  for (const auto& [path, item] : *paths) {
    for (const auto& [method, operation] : *item.extract<Object::Ptr>()) {
      // A path item's "parameters" key holds shared parameters, not an operation.
      if (method == "parameters") continue;
      SCOPED_TRACE(method + " " + path);
      Object::Ptr op = operation.extract<Object::Ptr>();
      std::vector<Object::Ptr> bodies;
      if (op->has("requestBody")) bodies.push_back(op->getObject("requestBody"));
      // The first character '2' picks the success statuses; a response without content, such as a
      // 204, adds no body.
      for (const auto& [status, response] : *op->getObject("responses"))
        if (status[0] == '2' && response.extract<Object::Ptr>()->has("content"))
          bodies.push_back(response.extract<Object::Ptr>());
      for (const Object::Ptr& body : bodies) {
        Object::Ptr json = body->getObject("content")->getObject("application/json");
        ASSERT_TRUE(json);
        if (path == "/v2/openapi.json") continue;
        EXPECT_TRUE(json->has("example") || json->getObject("schema")->has("examples"));
        examples += json->has("example") ? 1 : 0;
      }
    }
  }
  EXPECT_GT(examples, 30);
  // The demo store's first customer, as a read answers it.
  Object::Ptr customer = paths->getObject("/v2/customers/{sid}")->getObject("get")->getObject("responses")->getObject("200")
                             ->getObject("content")->getObject("application/json")->getObject("example");
  ASSERT_TRUE(customer);
  EXPECT_FALSE(customer->getValue<std::string>("Cust Sid").empty());
  EXPECT_FALSE(customer->getValue<std::string>("Last Name").empty());
  // A write's example sets no value the store sets.
  Object::Ptr body = paths->getObject("/v2/customers")->getObject("post")->getObject("requestBody")->getObject("content")
                         ->getObject("application/json")->getObject("example");
  ASSERT_TRUE(body);
  // The POST example omits Cust Sid, which the store sets, but still sets Last Name.
  EXPECT_FALSE(body->has("Cust Sid"));
  EXPECT_TRUE(body->has("Last Name"));
  Object::Ptr tender = paths->getObject("/v2/invoices/{sid}/tenders/{no}")->getObject("get")->getObject("responses")
                           ->getObject("200")->getObject("content")->getObject("application/json")->getObject("example");
  ASSERT_TRUE(tender);
  // AMT must be a JSON number, matching the number type its schema gives it.
  EXPECT_TRUE(tender->get("AMT").isNumeric());
}

TEST_F(V2OpenAPITest, EveryFaultIsAProblemAndTheLimitsAreTheSettings) {
  Object::Ptr paths = Document()->getObject("paths");
  for (const auto& [path, item] : *paths) {
    for (const auto& [method, operation] : *item.extract<Object::Ptr>()) {
      if (method == "parameters") continue;
      SCOPED_TRACE(method + " " + path);
      Object::Ptr responses = operation.extract<Object::Ptr>()->getObject("responses");
      for (const auto& [status, response] : *responses) {
        // Checks statuses starting with '4' or '5'. A "default" key also passes this test, since
        // 'd' sorts above '4', so it must carry problem+json too.
        if (status[0] < '4') continue;
        Object::Ptr content = response.extract<Object::Ptr>()->getObject("content");
        ASSERT_TRUE(content && content->has("application/problem+json")) << status;
      }
    }
  }
  Object::Ptr list = paths->getObject("/v2/customers")->getObject("get");
  bool limitSeen = false;
  // The limit parameter's bounds come from the limits built in SetUpTestSuite: minimum 1, default
  // 20 and maximum 300.
  for (size_t i = 0; i < list->getArray("parameters")->size(); ++i) {
    Object::Ptr parameter = list->getArray("parameters")->getObject(static_cast<unsigned>(i));
    if (parameter->getValue<std::string>("name") != "limit") continue;
    limitSeen = true;
    EXPECT_EQ(parameter->getObject("schema")->getValue<int>("maximum"), 300);
    EXPECT_EQ(parameter->getObject("schema")->getValue<int>("default"), 20);
    EXPECT_EQ(parameter->getObject("schema")->getValue<int>("minimum"), 1);
  }
  EXPECT_TRUE(limitSeen);
  Object::Ptr record = paths->getObject("/v2/customers/{sid}");
  // Every write to one record documents 412, the answer to a failed precondition.
  for (const char* method : {"put", "patch", "delete"})
    EXPECT_TRUE(record->getObject(method)->getObject("responses")->has("412")) << method;
  EXPECT_EQ(Document()->getObject("components")->getObject("securitySchemes")->getObject("bearer")->getValue<std::string>("scheme"),
            "bearer");
}

TEST_F(V2OpenAPITest, ACollectionSaysWhatItListsWhereThatIsNotEveryRecord) {
  Object::Ptr paths = Document()->getObject("paths");
  // optValue gives "" when the description is absent, so absent and empty look the same.
  auto listed = [&](const std::string& APath) {
    return paths->getObject(APath)->getObject("get")->optValue<std::string>("description", "");
  };
  // The invoices of one month; the filter that chooses another.
  EXPECT_NE(listed("/v2/invoices").find("one month"), std::string::npos);
  EXPECT_NE(listed("/v2/invoices").find("Created Date,GE,<date>"), std::string::npos);
  EXPECT_EQ(paths->getObject("/v2/invoices/{sid}")->getObject("get")->getValue<std::string>("summary"),
            "Reads one record, whatever its month.");
  for (const char* documents : {"/v2/invoices", "/v2/salesorders"})
    EXPECT_NE(listed(documents).find("Held documents are not listed"), std::string::npos) << documents;
  // Customers are all listed, so their list has no description; sales orders say nothing about
  // months.
  EXPECT_EQ(listed("/v2/customers"), "");
  EXPECT_EQ(listed("/v2/salesorders").find("month"), std::string::npos);
}

TEST_F(V2OpenAPITest, PassesTheOpenAPILinter) {
  // Returns no value when the linter can't be run, and the test is then skipped, not failed.
  const std::optional<testing::CommandResult> result = testing::LintOpenAPI(*Text);
  if (!result) GTEST_SKIP() << "redocly is not installed: scripts/setup-validators.sh installs it";
  EXPECT_EQ(result->ExitCode, 0) << result->Output;
}

}  // namespace
}  // namespace tarvex::server

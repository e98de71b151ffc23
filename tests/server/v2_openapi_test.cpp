// The second REST API's OpenAPI 3.1 description, made from its resource and attribute tables.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <string>
#include <vector>

#include "rest/bo_factory.h"
#include "server/openapi.h"
#include "server/v2_handler.h"
#include "support/temp_folder.h"
#include "support/validators.h"

namespace tarvex::server {
namespace {

using Poco::JSON::Object;

class V2OpenAPITest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rest::RegisterRESTBOClasses();
    TV2Limits limits;
    limits.PageDefault = 20;
    limits.PageMax = 300;
    Text = new std::string(BuildV2OpenAPIDocument("8.1.2.3", limits));
  }
  static void TearDownTestSuite() {
    delete Text;
    Text = nullptr;
  }
  static Object::Ptr Document() { return Poco::JSON::Parser().parse(*Text).extract<Object::Ptr>(); }

  static inline std::string* Text = nullptr;
};

TEST_F(V2OpenAPITest, RecordsAreTypedFromTheStore) {
  Object::Ptr customer = Document()->getObject("components")->getObject("schemas")->getObject("Customer");
  ASSERT_TRUE(customer);
  Object::Ptr properties = customer->getObject("properties");
  struct Case {
    const char* Attribute;
    const char* Type;
    const char* Format;
  };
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
  EXPECT_GT(properties->getObject("Last Name")->getValue<int>("maxLength"), 0);
  EXPECT_TRUE(properties->getObject("Cust Sid")->getValue<bool>("readOnly"));
  EXPECT_FALSE(properties->getObject("Last Name")->has("readOnly"));
  // Nested rows are no value of the record.
  EXPECT_FALSE(properties->has("Addresses"));
}

TEST_F(V2OpenAPITest, EveryFaultIsAProblemAndTheLimitsAreTheSettings) {
  Object::Ptr paths = Document()->getObject("paths");
  for (const auto& [path, item] : *paths) {
    for (const auto& [method, operation] : *item.extract<Object::Ptr>()) {
      if (method == "parameters") continue;
      SCOPED_TRACE(method + " " + path);
      Object::Ptr responses = operation.extract<Object::Ptr>()->getObject("responses");
      for (const auto& [status, response] : *responses) {
        if (status[0] < '4') continue;
        Object::Ptr content = response.extract<Object::Ptr>()->getObject("content");
        ASSERT_TRUE(content && content->has("application/problem+json")) << status;
      }
    }
  }
  Object::Ptr list = paths->getObject("/v2/customers")->getObject("get");
  bool limitSeen = false;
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
  for (const char* method : {"put", "patch", "delete"})
    EXPECT_TRUE(record->getObject(method)->getObject("responses")->has("412")) << method;
  EXPECT_EQ(Document()->getObject("components")->getObject("securitySchemes")->getObject("bearer")->getValue<std::string>("scheme"),
            "bearer");
}

TEST_F(V2OpenAPITest, PassesTheOpenAPILinter) {
  const std::optional<testing::CommandResult> result = testing::LintOpenAPI(*Text);
  if (!result) GTEST_SKIP() << "redocly is not installed: scripts/setup-validators.sh installs it";
  EXPECT_EQ(result->ExitCode, 0) << result->Output;
}

}  // namespace
}  // namespace tarvex::server

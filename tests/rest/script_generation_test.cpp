// The scripts the REST business objects write, byte for byte against the
// templates kept in golden/ (CR LF line ends). Where a template shows a
// request value the script names the variable that carries it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/serializer.h"
#include "rest/bo_factory.h"

using namespace tarvex::rest;
using tarvex::common::TAcceptType;

namespace {

// Selects which of the four Build*Script methods Build calls for a case.
enum class Op { Read, Create, Update, Delete };

// Reads a golden template whole in binary mode, so its CR LF line ends reach the comparison
// unchanged. A file that cannot be opened yields an empty string, which MatchesTemplate rejects.
std::string ReadGolden(const std::string& AName) {
  std::ifstream in(std::string(TARVEX_TEST_SOURCE_DIR) + "/golden/" + AName, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One factory serves the whole test binary. The static bool runs RegisterRESTBOClasses on the
// first call only, so the classes are registered once however many cases call Factory.
TBOFactory& Factory() {
  static TBOFactory factory;
  static bool registered = (RegisterRESTBOClasses(factory), true);
  (void)registered;
  return factory;
}

// Fills the business object's columns and values from a one-record JSON body,
// as the request handler does for POST and PUT.
void SetBody(TAbstractRESTBO& ABO, const std::string& AJsonBody) {
  // The reader is given the object's own plural and singular names. That is why each case's body
  // names its collection Customers, InvoiceItems or Deposits to match the object it is built for.
  std::istringstream stream(AJsonBody);
  auto reader = tarvex::common::DeserializerFactory().CreateDeserializer("JSON", stream, ABO.PluralName(),
                                                                         ABO.SingularName());
  // A fatal assertion in a void helper returns only from SetBody. The calling test goes on, and a
  // failed read then shows up as a script that differs from its template.
  ASSERT_TRUE(reader);
  // Only the first record is applied, because every case's body holds exactly one record.
  reader->First();
  ASSERT_FALSE(reader->EndOfCollection());
  ABO.SetAttributeValues(*reader);
}

// One row of kGoldenCases holds the request as the handler would receive it and the golden file
// its script must equal. The pointers feed setters taking std::string, so every field but body
// must be non-null.
struct GoldenCase {
  const char* file;
  int32_t type;
  TAcceptType format;
  Op op;
  const char* cols;
  const char* filters;
  const char* start;
  const char* limit;
  const char* body;  // one record, for POST and PUT
};

// Sets the object up as NewRequestBO does but without a decorator, applies the body if there is
// one, and asks for the single script of c.op. The object is passed back through bo so tests can
// read its ScriptValues afterwards.
std::string Build(const GoldenCase& c, std::unique_ptr<TAbstractRESTBO>& bo) {
  bo = Factory().BOforType(c.type);
  bo->SetFormat(c.format);
  bo->SetAttributeList(c.cols);
  bo->SetFilterList(c.filters);
  bo->SetSortList("");
  bo->SetStart(c.start);
  bo->SetLimit(c.limit);
  // A null body leaves the attribute values unset, as for GET and DELETE.
  if (c.body) SetBody(*bo, c.body);
  std::string script;
  switch (c.op) {
    case Op::Read:
      bo->BuildReadScript(script);
      break;
    case Op::Create:
      bo->BuildCreateScript(script);
      break;
    case Op::Update:
      bo->BuildUpdateScript(script);
      break;
    case Op::Delete:
      bo->BuildDeleteScript(script);
      break;
  }
  return script;
}

// Parameterised over kGoldenCases; the file name is streamed into each failure so the mismatching
// template is named.
class GoldenScript : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenScript, MatchesTemplate) {
  const GoldenCase& c = GetParam();
  const std::string golden = ReadGolden(c.file);
  // Fails early on an empty template, so an object that writes nothing cannot pass against a file
  // that was never found.
  ASSERT_FALSE(golden.empty()) << c.file;
  std::unique_ptr<TAbstractRESTBO> bo;
  EXPECT_EQ(Build(c, bo), golden) << c.file;
}

// Short names for the three formats the case table uses.
constexpr auto XML = TAcceptType::atXML;
constexpr auto JSON = TAcceptType::atJSON;
constexpr auto CSV = TAcceptType::atCSV;

// clang-format off
const GoldenCase kGoldenCases[] = {
  // file                            type fmt   op          cols                    filters                                          start limit body
  {"read_customer_xml.txt",          5,   XML,  Op::Read,   "Cust Sid,First Name",  "Last Name,EQ,Smith",                            "",   "",   nullptr},
  {"read_customer_json_paged.txt",   5,   JSON, Op::Read,   "Cust Sid,Last Name",   "Sbs No,EQ,1",                                   "3",  "2",  nullptr},
  // A located record ignores the paging.
  {"read_customer_csv_by_id.txt",    5,   CSV,  Op::Read,   "Cust Sid,First Name",  "cust sid,eq,1001",                              "2",  "5",  nullptr},
  {"create_customer_xml.txt",        5,   XML,  Op::Create, "",                     "",                                              "",   "",   R"({"Customers":[{"First Name":"Ann","  ":"x","Last Name":"O'Brien"}]})"},
  {"create_customer_json.txt",       5,   JSON, Op::Create, "",                     "Sbs No,EQ,1",                                   "",   "",   R"({"Customers":[{"First Name":"Ann"}]})"},
  {"create_customer_csv.txt",        5,   CSV,  Op::Create, "",                     "",                                              "",   "",   R"({"Customers":[{"First Name":"Ann"}]})"},
  {"update_customer_xml_by_id.txt",  5,   XML,  Op::Update, "",                     "Cust Sid,EQ,1001",                              "",   "",   R"({"Customers":[{"First Name":"Ann","Last Name":"Lee"}]})"},
  {"update_customer_json_no_id.txt", 5,   JSON, Op::Update, "",                     "",                                              "",   "",   R"({"Customers":[{"First Name":"Ann"," ":"x"}]})"},
  {"update_customer_csv_by_id.txt",  5,   CSV,  Op::Update, "",                     "Cust Sid,EQ,1001",                              "",   "",   R"({"Customers":[{"Last Name":"Lee"}]})"},
  {"delete_customer_by_id.txt",      5,   XML,  Op::Delete, "Cust Sid",             "Cust Sid,EQ,1001",                              "",   "",   nullptr},
  {"delete_customer_no_id.txt",      5,   XML,  Op::Delete, "",                     "Last Name,IN,a,b",                              "",   "",   nullptr},
  {"read_invoiceitems_xml.txt",      32,  XML,  Op::Read,   "Item_Pos,Qty",         "Subsidiary Number,EQ,1;Invoice SID,EQ,123",     "",   "",   nullptr},
  {"create_invoiceitems_json.txt",   32,  JSON, Op::Create, "",                     "Invoice Number,EQ,55;Created Date,GE,2020-01-01", "", "",   R"({"InvoiceItems":[{"Item Sid":"1001","Qty":"2"}]})"},
  // Parent filters are looked up by their exact name: this one positions no parent.
  {"read_tenders_no_parent.txt",     19,  XML,  Op::Read,   "TENDER_NO",            "invoice sid,EQ,123",                            "",   "",   nullptr},
  {"read_soitems_xml.txt",           20,  XML,  Op::Read,   "Pos,Qty",              "SO Sid,EQ,7",                                   "",   "",   nullptr},
  {"create_sodeposits_xml.txt",      42,  XML,  Op::Create, "",                     "sbs no,EQ,1;SO Number,EQ,3",                    "",   "",   R"({"Deposits":[{"Amount":"10"}]})"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Templates, GoldenScript, ::testing::ValuesIn(kGoldenCases), [](const auto& info) {
  // The test name is the file name up to its first dot; for example, read_customer_xml.txt gives
  // read_customer_xml, which is unique and made only of letters and underscores.
  std::string name = info.param.file;
  return name.substr(0, name.find('.'));
});

// Returns the text bound to a script variable such as FILTERVALUE0. "<unbound>" stands for a name
// no value carries, so a missing binding fails the comparison instead of matching an empty text.
std::string ValueOf(const TAbstractRESTBO& ABO, const std::string& AName) {
  for (const TScriptValue& v : ABO.ScriptValues())
    if (v.Name == AName) return v.Text;
  return "<unbound>";
}

}  // namespace

// Sends each text as a body value of an update and, when it allows, also as a Cust Sid filter
// value. The script must not contain the text, and the values must arrive through FILTERVALUE0 and
// BODYVALUE0.
TEST(ScriptValues, RequestTextsReachTheScriptOnlyAsVariables) {
  // Texts that a literal could not carry, or that would act as script there.
  struct {
    const char* text;
    // This is the JSON escape of the same text; for example, trail with one backslash is written
    // with the backslash doubled, so the body decodes back to text.
    const char* json;  // the same text in a JSON body
  } kValues[] = {{"Delete(19)", "Delete(19)"},
                 {"O'Brien", "O'Brien"},
                 {"a + b", "a + b"},
                 {"trail\\", "trail\\\\"},
                 {"null", "null"},
                 {"TRUE", "TRUE"},
                 {"x, y", "x, y"},
                 {"[1]", "[1]"},
                 {"CHR(65)", "CHR(65)"}};
  for (const auto& value : kValues) {
    const std::string text = value.text;
    // A "(" anywhere in the filters drops them all, so such texts come as body values only.
    const bool filterable = text.find('(') == std::string::npos;
    // The filter value is quoted so texts holding commas, such as x, y, stay one value. A text
    // with "(" gets the plain value 1 instead, and that 1 is what FILTERVALUE0 must then hold.
    const std::string filters = filterable ? "Cust Sid,EQ,\"" + text + "\"" : "Cust Sid,EQ,1";
    const std::string body = std::string(R"({"Customers":[{"Last Name":")") + value.json + R"("}]})";
    // The pointers into filters and body stay valid while c is used, because both strings live
    // until the end of the iteration.
    GoldenCase c{"", 5, XML, Op::Update, "", filters.c_str(), "", "", body.c_str()};
    std::unique_ptr<TAbstractRESTBO> bo;
    const std::string script = Build(c, bo);
    // Finding the text anywhere in the script would mean it had been written in as a literal.
    EXPECT_EQ(script.find(text), std::string::npos) << text;
    EXPECT_EQ(ValueOf(*bo, "FILTERVALUE0"), filterable ? text : "1");
    EXPECT_EQ(ValueOf(*bo, "BODYVALUE0"), text);
  }
}

// Filters are numbered in the order they are written. Invoice SID positions ParentBOHandle through
// FILTERVALUE0, and Item_Pos positions BOHandle through FILTERVALUE1.
TEST(ScriptValues, AFilterIsBoundOnceWhereverItIsWritten) {
  GoldenCase c{"", 32, XML, Op::Read, "Qty", "Invoice SID,EQ,123;Item_Pos,EQ,2", "", "", nullptr};
  std::unique_ptr<TAbstractRESTBO> bo;
  const std::string script = Build(c, bo);
  EXPECT_NE(script.find("  SET rstat = Locate( ParentBOHandle, \"Invoice SID\", FILTERVALUE0 )\r\n"),
            std::string::npos);
  EXPECT_NE(script.find("  SET rstat = Locate( BOHandle, \"Item_Pos\", FILTERVALUE1 )\r\n"),
            std::string::npos);
  // Exactly two bindings are expected, so neither filter may be bound a second time for another
  // use.
  ASSERT_EQ(bo->ScriptValues().size(), 2u);
  EXPECT_EQ(ValueOf(*bo, "FILTERVALUE0"), "123");
  EXPECT_EQ(ValueOf(*bo, "FILTERVALUE1"), "2");
}

// The row check is written as the limit plus one. For 2147483647, the largest int32_t, it must
// read 2147483648 and not a wrapped negative number.
TEST(ScriptPaging, TheLargestLimitIsWrittenPlusOne) {
  GoldenCase c{"", 5, XML, Op::Read, "Cust Sid", "", "", "2147483647", nullptr};
  std::unique_ptr<TAbstractRESTBO> bo;
  EXPECT_NE(Build(c, bo).find("    IF rowcnt = 2147483648 THEN\r\n"), std::string::npos);
}

// Pins the script written for atHTML, which has no record format: an empty header, and the record
// line with empty text around FIELDS. ReadFailures in the store tests expects running this script
// to answer 500.
TEST(ScriptFormats, RepresentationWithoutRecordFormatLeavesTheRecordLineUnfinished) {
  GoldenCase c{"", 5, TAcceptType::atHTML, Op::Read, "Cust Sid", "", "", "", nullptr};
  std::unique_ptr<TAbstractRESTBO> bo;
  const std::string script = Build(c, bo);
  EXPECT_NE(script.find("  SET RESPONSEBODY = \"\"\r\n"), std::string::npos);
  EXPECT_NE(
      script.find("GetIncludedAttributesXMLWithIDs( BOHandle,     SET RESPONSEBODY = RESPONSEBODY + \"\" + "
                  "FIELDS + \"\"\r\n"),
      std::string::npos);
}

TEST(ScriptColumns, BlankColumnNames) {
  // "a,,b": included in PUT and DELETE, left out of POST, aliased in GET.
  GoldenCase c{"", 5, XML, Op::Delete, "a,,b", "Cust Sid,EQ,1", "", "", nullptr};
  std::unique_ptr<TAbstractRESTBO> bo;
  // DELETE writes the blank name as an Include of the empty text.
  EXPECT_NE(Build(c, bo).find("SET rstat = Include( BOHandle, \"\" )\r\n"), std::string::npos);
  c.op = Op::Read;
  // GET aliases every name by its position, blank ones included: a,,b becomes a=ATT0, =ATT1 and
  // b=ATT2.
  EXPECT_NE(Build(c, bo).find("SET rstat = IncludeWithAlias( BOHandle, \"a=ATT0\",\"=ATT1\",\"b=ATT2\")\r\n"),
            std::string::npos);
  c.cols = "";
  // With no columns at all, the alias call is written with nothing after the handle.
  EXPECT_NE(Build(c, bo).find("SET rstat = IncludeWithAlias( BOHandle, )\r\n"), std::string::npos);
  // In POST the body's blank-named attribute gets neither Include nor SetValue. b still takes the
  // variable of its position in the body, BODYVALUE2, so the numbering counts the skipped
  // attribute.
  c.op = Op::Create;
  c.body = R"({"Customers":[{"a":"1"," ":"2","b":"3"}]})";
  const std::string create = Build(c, bo);
  EXPECT_EQ(create.find("Include( BOHandle, \" \" )"), std::string::npos);
  EXPECT_EQ(create.find("SetValue( BOHandle, \" \""), std::string::npos);
  EXPECT_NE(create.find("    SET rstat = SetValue( BOHandle, \"b\", BODYVALUE2 )\r\n"), std::string::npos);
}

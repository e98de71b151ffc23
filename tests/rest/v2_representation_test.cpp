// The second REST API's representations: typed values out, typed values in, negotiation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "common/variant.h"
#include "rest/bo_factory.h"
#include "rest/v2/v2_representation.h"
#include "rest/v2/v2_resources.h"

namespace tarvex::rest::v2 {
namespace {

// Fixture for every test below: each one reads or writes records of the customers resource and
// finds that resource's attributes by name.
class V2RepresentationTest : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test, so the registration and the UTC zone hold for every
  // test here; dates below are therefore expected with the offset Z.
  static void SetUpTestSuite() {
    RegisterRESTBOClasses();
    // Dates are answered in the server's zone: here UTC, whatever the machine's is.
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  // The pointer from FindResource is dereferenced unchecked, so every test assumes the customers
  // resource is found.
  static const TResource& Customers() { return *FindResource("customers"); }
  // An unknown name is reported as a non-fatal failure that names it, so the case that used it can
  // be told apart.
  static const TAttribute& Attribute(const char* AName) {
    const TAttribute* attribute = FindAttribute(Customers(), AName);
    EXPECT_NE(attribute, nullptr) << AName;
    return *attribute;
  }
};

// Every length from 1 to 20 and every position within it is tried, so a special character is
// checked at the start, middle and end of both short and long texts.
TEST_F(V2RepresentationTest, EachCharacterToEscapeIsFoundWhereverItStands) {
  for (size_t length = 1; length <= 20; ++length)
    for (size_t at = 0; at < length; ++at)
      for (const char* special : {"\"", "\\", "\x01", "\xE9"}) {
        // The filler 'q' needs no escaping, so only the one special character can change the
        // output.
        std::string text(length, 'q');
        text[at] = special[0];
        const std::string escaped = special[0] == '"'    ? "\\\""
                                    : special[0] == '\\' ? "\\\\"
                                    : special[0] == '\x01' ? "\\u0001"
                                                           : "\xC3\xA9";
        std::string out;
        AppendJSONString(out, text);
        // For length 3 with a quote at 1, the expected output is "q\"q" inside the outer quotes.
        EXPECT_EQ(out, "\"" + std::string(at, 'q') + escaped + std::string(length - at - 1, 'q') + "\"") << text;
      }
}

// The JSON type comes from the attribute, not the variant: text "1" under Active is true, text
// "1004" under Cust Id is a number, and empty text is null.
TEST_F(V2RepresentationTest, ValuesAreWrittenByTheirAttributesTypes) {
  struct Case {
    const char* Attribute;
    common::Variant Value;
    const char* JSON;
  };
  // The date serial's fraction .4375 of a day is 10.5 hours, which is why the first date case
  // answers 10:30.
  const Case cases[] = {
      {"Last Name", common::Variant("Ba\"ker\\"), R"("Ba\"ker\\")"},
      // CP1252: e acute and the euro sign.
      {"Last Name", common::Variant(std::string("Ren\xE9 \x80")), "\"Ren\xC3\xA9 \xE2\x82\xAC\""},
      {"Last Name", common::Variant(std::string("a\x01")), R"("a\u0001")"},
      {"Last Name", common::Variant(""), "null"},
      {"Last Name", common::Variant::Null(), "null"},
      {"Active", common::Variant("1"), "true"},
      {"Active", common::Variant(false), "false"},
      {"Active", common::Variant(int64_t{0}), "false"},
      {"Charge Limit", common::Variant(2000.0), "2000"},
      {"Charge Limit", common::Variant("12.5"), "12.5"},
      {"Charge Limit", common::Variant("not a number"), "null"},
      {"Cust Id", common::Variant(int64_t{1003}), "1003"},
      {"Cust Id", common::Variant("1004"), "1004"},
      {"UDF1 Date", common::Variant::DateTime(45413.4375), R"("2024-05-01T10:30:00Z")"},
      {"UDF1 Date", common::Variant("2024-05-01T10:30:00"), R"("2024-05-01T10:30:00Z")"},
      // Record ids are 64-bit: texts.
      {"Cust Sid", common::Variant(int64_t{1038723545521059785}), R"("1038723545521059785")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Attribute) + " -> " + c.JSON);
    TRecord record;
    // The attribute pointer comes from the same resource that is passed to WriteRecord, and the
    // record holds just this one value.
    record.Values.emplace_back(&Attribute(c.Attribute), c.Value);
    // One value gives an object with one member, so the whole output can be compared as text.
    EXPECT_EQ(WriteRecord(TFormat::JSON, Customers(), record), "{\"" + std::string(c.Attribute) + "\":" + c.JSON + "}");
  }
}

// The same two rows are written in all three formats, the second row with a null name.
TEST_F(V2RepresentationTest, CollectionsInEachRepresentation) {
  const std::vector<const TAttribute*> fields = {&Attribute("Cust Sid"), &Attribute("Last Name")};
  std::vector<TRecord> records(2);
  records[0].Values = {{fields[0], common::Variant("1")}, {fields[1], common::Variant("Smith, Jr.")}};
  records[1].Values = {{fields[0], common::Variant("2")}, {fields[1], common::Variant::Null()}};
  EXPECT_EQ(WriteCollection(TFormat::JSON, Customers(), fields, records, "/v2/customers?offset=2"),
            R"({"data":[{"Cust Sid":"1","Last Name":"Smith, Jr."},{"Cust Sid":"2","Last Name":null}],"next":"/v2/customers?offset=2"})");
  // No records give an empty data array, and an empty next link is written as JSON null.
  EXPECT_EQ(WriteCollection(TFormat::JSON, Customers(), fields, {}, ""), R"({"data":[],"next":null})");
  // CSV starts with a header row, quotes only the field holding a comma, writes a null as an empty
  // field and ends each line with CRLF.
  EXPECT_EQ(WriteCollection(TFormat::CSV, Customers(), fields, records, ""),
            "Cust Sid,Last Name\r\n1,\"Smith, Jr.\"\r\n2,\r\n");
  // XML marks a null with null="true" on an empty element and leaves the comma text unquoted.
  EXPECT_EQ(WriteCollection(TFormat::XML, Customers(), fields, records, ""),
            "<?xml version=\"1.0\"?><Customers><Customer><attribute name=\"Cust Sid\">1</attribute><attribute "
            "name=\"Last Name\">Smith, Jr.</attribute></Customer><Customer><attribute name=\"Cust Sid\">2</attribute>"
            "<attribute name=\"Last Name\" null=\"true\"/></Customer></Customers>");
  // A change of any value changes the tag.
  EXPECT_NE(EntityTag(records[0]), EntityTag(records[1]));
}

// ReadRecordBody gives attribute and value pairs; a refused body throws EStoreRefusal carrying a
// status and a kind.
TEST_F(V2RepresentationTest, BodiesAreReadByTypeAndRefusedWithTheirFault) {
  const TWrittenValues values = ReadRecordBody(
      TFormat::JSON, Customers(),
      R"({"Last Name":"Ren\u00e9","Active":true,"Charge Limit":12.5,"Cust Id":7,"UDF1 Date":"2024-05-01T10:30:00Z","First Name":null})");
  // Six members give six pairs, the explicit null included.
  ASSERT_EQ(values.size(), 6u);
  // Returns the first pair whose name matches exactly; a missing name records a failure and yields
  // a default variant, so the remaining checks still run.
  auto valueOf = [&](const char* AName) {
    for (const auto& [attribute, value] : values)
      if (attribute->Name == AName) return value;
    ADD_FAILURE() << AName;
    return common::Variant();
  };
  EXPECT_EQ(valueOf("Last Name"), common::Variant(std::string("Ren\xE9")));
  EXPECT_EQ(valueOf("Active"), common::Variant(true));
  // A number reaches the store as its shortest text, which it reads whole.
  EXPECT_EQ(valueOf("Charge Limit"), common::Variant("12.5"));
  EXPECT_EQ(valueOf("Cust Id"), common::Variant(int64_t{7}));
  EXPECT_TRUE(valueOf("UDF1 Date").IsDate());
  EXPECT_TRUE(valueOf("First Name").IsNull());

  // The header line names the attributes and the one data row holds their values; inside a quoted
  // field a doubled quote reads as one quote.
  const TWrittenValues csv = ReadRecordBody(TFormat::CSV, Customers(), "Last Name,Active\r\n\"A \"\"B\"\", C\",false\r\n");
  ASSERT_EQ(csv.size(), 2u);
  EXPECT_EQ(csv[0].second, common::Variant(std::string("A \"B\", C")));
  EXPECT_EQ(csv[1].second, common::Variant(false));

  struct Refused {
    TFormat Format;
    const char* Body;
    const char* Kind;
  };
  // unreadable-body is for syntax or a non-object, invalid-body for an empty or ambiguous record,
  // and invalid-value for a value that does not fit its attribute: text "12" where a number is
  // expected, 1.5 for a whole number, 2147483648 (2^31, one past the largest signed 32-bit value),
  // a snowman with no CP1252 byte, inf.
  const Refused refused[] = {
      {TFormat::JSON, "{", "unreadable-body"},
      {TFormat::JSON, "[]", "unreadable-body"},
      {TFormat::JSON, "{}", "invalid-body"},
      {TFormat::JSON, R"({"No Such":1})", "unknown-field"},
      {TFormat::JSON, R"({"Cust Sid":"1"})", "read-only-field"},
      {TFormat::JSON, R"({"Active":"yes"})", "invalid-value"},
      {TFormat::JSON, R"({"Cust Id":1.5})", "invalid-value"},
      {TFormat::JSON, R"({"Charge Limit":"12"})", "invalid-value"},
      {TFormat::JSON, R"({"UDF1 Date":"yesterday"})", "invalid-value"},
      {TFormat::JSON, R"({"Last Name":{"a":1}})", "invalid-value"},
      {TFormat::CSV, "Last Name\r\n", "unreadable-body"},
      {TFormat::CSV, "Last Name,Active\r\nA\r\n", "unreadable-body"},
      {TFormat::CSV, "Last Name\r\n\"open\r\n", "unreadable-body"},
      {TFormat::XML, "<Customer><attribute", "unreadable-body"},
      // A name twice, exactly or in other letters: which value a peer took is not known.
      {TFormat::JSON, R"({"Last Name":"A","Last Name":"B"})", "invalid-body"},
      {TFormat::JSON, R"({"Last Name":"A","last name":"B"})", "invalid-body"},
      {TFormat::JSON, R"({"Cust Sid":null})", "read-only-field"},
      // Entities the reader would keep as their reference's text.
      {TFormat::XML, R"(<!DOCTYPE c [<!ENTITY b "x">]><Customer><attribute name="Last Name">&b;</attribute></Customer>)",
       "unreadable-body"},
      {TFormat::XML, R"(<Customer><attribute name="Last Name">&b;</attribute></Customer>)", "unreadable-body"},
      {TFormat::JSON, R"({"Cust Id":2147483648})", "invalid-value"},
      {TFormat::JSON, R"({"UDF1 Date":"2024-05-01T10:30:00"})", "invalid-value"},
      {TFormat::JSON, R"({"Notes":"\u2603"})", "invalid-value"},
      {TFormat::CSV, "Charge Limit\r\ninf\r\n", "invalid-value"},
      {TFormat::XML, R"(<Customer><attribute name="Notes">&nbsp;</attribute></Customer>)", "unreadable-body"},
      {TFormat::XML, R"(<Customer><Notes>x</Notes></Customer>)", "invalid-body"},
  };
  // A body that is taken fails with "taken"; an exception other than EStoreRefusal escapes the
  // loop and fails the test.
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.Body);
    try {
      ReadRecordBody(r.Format, Customers(), r.Body);
      ADD_FAILURE() << "taken";
    } catch (const EStoreRefusal& e) {
      EXPECT_EQ(e.Status, 400);
      EXPECT_EQ(e.Kind, r.Kind) << e.what();
    }
  }
  // XML's own entities, character references, and an ampersand in a comment or CDATA are text.
  const TWrittenValues xml = ReadRecordBody(
      TFormat::XML, Customers(),
      R"(<Customer><!-- a & b --><attribute name="Last Name">&lt;A&amp;B&#x41;<![CDATA[ & ]]></attribute></Customer>)");
  // Only the one attribute is read; the XML comment yields nothing.
  ASSERT_EQ(xml.size(), 1u);
  // &lt;, &amp; and &#x41; give "<A&BA", and the CDATA section adds " & " as it stands.
  EXPECT_EQ(xml[0].second, common::Variant(std::string("<A&BA & ")));
  // A record read back and sent again may repeat its own id.
  EXPECT_EQ(ReadRecordBody(TFormat::JSON, Customers(), R"({"Cust Sid":"5","Last Name":"x"})", "5").size(), 1u);
  // A name one character longer than the attribute's Size is refused; which kind it gets is not
  // checked here.
  const TAttribute* text = FindAttribute(Customers(), "Last Name");
  ASSERT_GT(text->Size, 0);
  EXPECT_THROW(ReadRecordBody(TFormat::JSON, Customers(), "{\"Last Name\":\"" + std::string(text->Size + 1, 'x') + "\"}"),
               EStoreRefusal);
}

// NegotiateAnswer returns nullopt when no offered type is acceptable; BodyFormat does the same for
// an unknown body type.
TEST_F(V2RepresentationTest, TheAnswerIsChosenByAcceptAndTheBodyByContentType) {
  struct Case {
    const char* Accept;
    std::optional<TFormat> Format;
  };
  const Case cases[] = {
      {"", TFormat::JSON},
      {"*/*", TFormat::JSON},
      {"application/*", TFormat::JSON},
      {"application/xml", TFormat::XML},
      {"text/csv", TFormat::CSV},
      {"application/json;q=0.5, text/csv", TFormat::CSV},
      {"text/csv;q=0.2, application/xml;q=0.9", TFormat::XML},
      {"text/html, */*;q=0.1", TFormat::JSON},
      {"text/html", std::nullopt},
      {"application/json;q=0", std::nullopt},
      // The form of a fault is no representation of a record.
      {"application/problem+json", std::nullopt},
      {"application/problem+json, application/json;q=0.5", TFormat::JSON},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Accept);
    // Comparing optionals checks the refusals and the chosen formats alike.
    EXPECT_EQ(NegotiateAnswer(c.Accept), c.Format);
  }
  // Parameters such as charset and the letter case of the type do not affect the choice; an empty
  // or unsupported type gives nullopt.
  EXPECT_EQ(BodyFormat("application/json; charset=utf-8"), TFormat::JSON);
  EXPECT_EQ(BodyFormat("Text/CSV"), TFormat::CSV);
  EXPECT_EQ(BodyFormat("text/plain"), std::nullopt);
  EXPECT_EQ(BodyFormat(""), std::nullopt);
}

}  // namespace
}  // namespace tarvex::rest::v2

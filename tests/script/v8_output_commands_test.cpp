/*
 * Checks the record answers of the script output commands against standard readers of each format.
 * SetUp writes awkward values (markup, quotes, commas, line breaks, a trailing backslash) into
 * customer 10000005. RecordScript then includes aliased attributes and asks for XML, JSON or CSV,
 * and Body unescapes each answer as the REST host does before pugixml, Poco or the CSV
 * deserializer parses it. Later tests pin the exact text of plain answers, GetItemAndPrices
 * lookups, GetLayout's confinement to the layouts folder, the field escapers called directly, and
 * ListAndClearModified over a document's nested rows.
 */
#include "script/v8_output_commands.h"

#include "common/csv_deserializer.h"
#include "common/ks_common.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "script/command_settings.h"
#include "script/v8_script_language.h"
#include "tests/dataaccess/layers_fixture.h"
#include "v8_script_language_fixture.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace tarvex::script;
using tarvex::common::Variant;
using tarvex::script::testing::V8Fixture;

namespace {

// Values that break a record written without escaping.
struct TrickyValue {
  // Column name as the customer object knows it; the XML answer must carry it back as the id
  // attribute and the JSON answer as the key.
  const char* attribute;
  // Tag the script gives the column through IncludeWithAlias; the XML check looks nodes up by it.
  const char* alias;
  // Stored value; every parsed answer must give it back byte for byte after its reader decodes it.
  std::string value;
};

// Built once as a function-local static, in the same order as the aliases in RecordScript (ATT0,
// ATT2 to ATT5, with ATT1 left to the unreadable column). The CSV expectation indexes this list by
// position, so reordering entries breaks that check.
const std::vector<TrickyValue>& TrickyValues() {
  static const std::vector<TrickyValue> values = {
      {"First Name", "ATT0", "A&B <C> & >"},
      {"Last Name", "ATT2", "say \"hi\" \\\" it's"},
      {"Address1", "ATT3", "x,y"},
      {"Notes", "ATT4", "line one\r\nline two\nline three"},
      // Last on the line, so the answer ends in a backslash.
      {"Company", "ATT5", "C:\\dir\\"},
  };
  return values;
}

// What the REST host takes from a record answer.
std::string Body(const TTarvexV8ScrLang& p, std::string_view name) {
  // Answers keep their inner quotes escaped; UnescapeQuotes removes them as the host does, so the
  // parsers see the bare format. Script variables are read by their upper-cased names: a variable
  // the script set as xml is looked up here as XML.
  return tarvex::common::UnescapeQuotes(p.ScriptVars().Value(name));
}

}  // namespace

// Base for the record-format tests; every test starts from the seeded customer written in SetUp.
class V8OutputCommands : public V8Fixture {
 protected:
  void SetUp() override {
    // The base fixture must set up first so that Customers() has a connection to seed through.
    V8Fixture::SetUp();
    // Customer 10000005 gets the tricky values, written through its object.
    auto& dao = Customers();
    ASSERT_TRUE(dao.Open());
    // ASSERT in SetUp stops the test if the seeded customer is missing, instead of running scripts
    // against some other record.
    ASSERT_TRUE(dao.Locate("Cust Sid", Variant(int64_t{10000005})));
    ASSERT_TRUE(dao.Edit());
    // Each tricky value is written through the customer object itself, so the script later reads
    // exactly what the store holds.
    for (const TrickyValue& v : TrickyValues())
      ASSERT_TRUE(dao.SetColumnValue(v.attribute, Variant(v.value)));
    ASSERT_TRUE(dao.Post(false));
    // Closing here leaves the object for the script's own CreateBO and Open.
    dao.Close();
  }

  // Runs a fixed preamble and then the caller's output lines. The preamble makes customer object
  // h, filters it to Cust Sid 10000005, and includes six aliased columns, one of them the
  // nonexistent "No Such" as ATT1. It also includes Cust Id without an alias. It then opens h and
  // moves to the first record, so the output lines see that customer. It returns the processor so
  // that callers can read its variables.
  std::unique_ptr<TTarvexV8ScrLang> RecordScript(std::initializer_list<std::string_view> AOutput) {
    auto p = NewProcessor();
    std::vector<std::string> lines = {
        "SET h = CreateBO( 5 )", "SET f = SetFilter( h, \"Cust Sid\", 1, 10000005 )",
        "SET a = IncludeWithAlias( h, \"First Name=ATT0\", \"No Such=ATT1\", \"Last Name=ATT2\", "
        "\"Address1=ATT3\", \"Notes=ATT4\", \"Company=ATT5\", \"Cust Id\" )",
        "SET r = Open( h )", "SET r = First( h )"};
    // Output lines come after Open and First so there is a current record to write.
    lines.insert(lines.end(), AOutput.begin(), AOutput.end());
    std::string script;
    // Lines are joined with CR LF, the separator the other scripts here use.
    for (const auto& line : lines) script += line + "\r\n";
    p->SetScript(script);
    p->OpenScript();
    p->Execute(true);
    EXPECT_EQ(p->ErrorMessage(), "");
    // A is SUCCESS even though one included name does not exist; the unreadable column only shows
    // up in the answers.
    EXPECT_EQ(p->ScriptVars().Value("A"), "SUCCESS");
    return p;
  }
};

TEST_F(V8OutputCommands, RecordsReadBackByStandardReadersOfEachFormat) {
  // The format name is matched regardless of quoting or case: "xml" quoted, json bare and
  // lower-case, Csv mixed.
  auto p = RecordScript({"SET xml = GetIncludedAttributesXMLWithIDs( h, \"xml\" )",
                         "SET json = GetIncludedAttributesXMLWithIDs( h, json )",
                         "SET csv = GetIncludedAttributesXMLWithIDs( h, Csv )"});

  pugi::xml_document doc;
  // The answer is a run of sibling elements with no root, so it is wrapped in R before parsing; an
  // unescaped & or < in any value would make load_string fail.
  const std::string xml = "<R>" + Body(*p, "XML") + "</R>";
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  // The column that cannot be read is passed over.
  EXPECT_FALSE(doc.child("R").child("ATT1"));
  for (const TrickyValue& v : TrickyValues()) {
    SCOPED_TRACE(v.attribute);
    pugi::xml_node node = doc.child("R").child(v.alias);
    ASSERT_TRUE(node);
    EXPECT_EQ(node.attribute("id").value(), std::string(v.attribute)) << "as the script wrote it";
    // The writer turns CR into &#13;, which survives XML line-end normalisation, so the decoded
    // text still equals the stored CR LF value.
    EXPECT_EQ(node.text().get(), v.value);
  }

  Poco::JSON::Parser parser;
  // The JSON answer is a bare member list, so braces are added to make it an object.
  const std::string json = "{" + Body(*p, "JSON") + "}";
  Poco::JSON::Object::Ptr object;
  ASSERT_NO_THROW(object = parser.parse(json).extract<Poco::JSON::Object::Ptr>()) << json;
  // Five members: both the unreadable ATT1 column and the unaliased Cust Id are left out of the
  // JSON answer.
  EXPECT_EQ(object->size(), TrickyValues().size());
  for (const TrickyValue& v : TrickyValues())
    EXPECT_EQ(object->getValue<std::string>(v.attribute), v.value) << v.attribute;

  // Every column keeps its field, the unreadable one as an empty field.
  std::istringstream csv("C0,C1,C2,C3,C4,C5\r\n" + Body(*p, "CSV") + "\r\n");
  // The header row gives the deserializer six column names to pair with the record's fields, and
  // the trailing CR LF ends the record.
  tarvex::common::TCSVDeserializer reader(csv, "CUSTOMERS", "CUSTOMER");
  reader.First();
  std::vector<std::string> fields;
  // Each GetNameAndValue call consumes one field; the loop stops at the record's end, so fields
  // holds the data row in column order.
  while (!reader.EndOfRecord()) {
    std::string name;
    Variant value;
    reader.GetNameAndValue(name, value);
    fields.push_back(value.TextValue());
  }
  const auto& t = TrickyValues();
  // Six fields: ATT1 is kept as an empty field to hold the columns in place, while Cust Id, having
  // no alias, is not written.
  EXPECT_EQ(fields,
            (std::vector<std::string>{t[0].value, "", t[1].value, t[2].value, t[3].value, t[4].value}));
}

// Customer 10000002 (Clara, no company) gives short, fully predictable answers for each writer.
TEST_F(V8OutputCommands, PlainValuesKeepTheirWrittenForm) {
  auto p = NewProcessor();
  // The script asks for each format, then a format named "XML " with a trailing space. It then
  // replaces the aliases through SetAliases and asks again with and without ids.
  p->SetScript(
      "SET h = CreateBO( 5 )\r\nSET f = SetFilter( h, \"Cust Sid\", 1, 10000002 )\r\n"
      "SET a = IncludeWithAlias( h, \"Cust Sid=ATT0\", \"First Name=ATT1\", \"Company=ATT2\" )\r\n"
      "SET r = Open( h )\r\nSET r = First( h )\r\n"
      "SET xml = GetIncludedAttributesXMLWithIDs( h, XML )\r\nSET json = GetIncludedAttributesXMLWithIDs( h, "
      "JSON )\r\n"
      "SET csv = GetIncludedAttributesXMLWithIDs( h, CSV )\r\nSET plain = GetIncludedAttributesXML( h )\r\n"
      "SET all = GetAllAttributesXML( h )\r\nSET blank = GetIncludedAttributesXMLWithIDs( h, \"XML \" )\r\n"
      "SET s = SetAliases( h, \"First Name=Given\" )\r\nSET aliased = GetIncludedAttributesXML( h )\r\n"
      "SET aliasedids = GetIncludedAttributesXMLWithIDs( h, XML )\r\n");
  p->OpenScript();
  p->Execute(true);
  ASSERT_EQ(p->ErrorMessage(), "");
  // Customer 2 has no company: an empty element closes itself.
  EXPECT_EQ(
      Body(*p, "XML"),
      "<ATT0 id=\"Cust Sid\">10000002</ATT0><ATT1 id=\"First Name\">Clara</ATT1><ATT2 id=\"Company\"/>");
  EXPECT_EQ(Body(*p, "JSON"), "\"Cust Sid\":\"10000002\",\"First Name\":\"Clara\",\"Company\":\"\"");
  EXPECT_EQ(Body(*p, "CSV"), "10000002,Clara,");
  // GetIncludedAttributesXML writes the same elements without id attributes.
  EXPECT_EQ(Body(*p, "PLAIN"), "<ATT0>10000002</ATT0><ATT1>Clara</ATT1><ATT2/>");
  // In the order of the attribute list; only included attributes.
  EXPECT_EQ(Body(*p, "ALL"), "<ATT0>10000002</ATT0><ATT1>Clara</ATT1><ATT2/>");
  // "XML " with a trailing space matches none of the format names, and the answer is empty rather
  // than an error.
  EXPECT_EQ(Body(*p, "BLANK"), "");
  // Without an alias the tag is the name's letters and digits.
  EXPECT_EQ(Body(*p, "ALIASED"), "<CUSTSID>10000002</CUSTSID><GIVEN>Clara</GIVEN><COMPANY/>");
  // Without an alias entry the id is the name as the column list holds it.
  EXPECT_EQ(Body(*p, "ALIASEDIDS"),
            "<CUSTSID id=\"CUST SID\">10000002</CUSTSID><GIVEN id=\"First Name\">Clara</GIVEN>"
            "<COMPANY id=\"COMPANY\"/>");

  // A handle without an alias list writes nothing.
  auto q = NewProcessor();
  // Include without an alias list leaves GetIncludedAttributesXML nothing to write. CacheList is
  // called once with a handle and once with none.
  q->SetScript(
      "SET h = CreateBO( 5 )\r\nSET a = Include( h, \"First Name\" )\r\nSET r = Open( h )\r\n"
      "SET r = First( h )\r\nSET x = GetIncludedAttributesXML( h )\r\nSET c = CacheList( h, a, b )\r\n"
      "SET none = CacheList( )\r\n");
  q->OpenScript();
  q->Execute(true);
  ASSERT_EQ(q->ErrorMessage(), "");
  // Contains shows X was set to an empty answer rather than never assigned.
  EXPECT_TRUE(q->ScriptVars().Contains("X"));
  EXPECT_EQ(q->ScriptVars().Value("X"), "");
  // The customers keep no cache list.
  EXPECT_EQ(q->ScriptVars().Value("C"), "");
  // CacheList with no handle parameter answers INVALIDHANDLE instead of an empty text.
  EXPECT_EQ(q->ScriptVars().Value("NONE"), "INVALIDHANDLE");
}

// Texts shaped like dates must come out of the JSON writer exactly as VariantToText renders an
// OleStr variant holding them.
TEST_F(V8OutputCommands, ATextInADateFormIsWrittenAsVariantToTextWritesIt) {
  auto& dao = Customers();
  ASSERT_TRUE(dao.Open());
  ASSERT_TRUE(dao.Locate("Cust Sid", Variant(int64_t{10000005})));
  ASSERT_TRUE(dao.Edit());
  // Two date forms, and texts of a date's length that are none.
  const std::vector<std::pair<const char*, std::string>> values = {
      {"First Name", "2020/12/25"},
      {"Last Name", "12/25/2020"},
      {"Address1", "ab/cd/efgh"},
      {"Notes", "2020-12-25"}};
  // These overwrite four of SetUp's values on customer 10000005; Company keeps its
  // trailing-backslash value.
  for (const auto& [attribute, value] : values) ASSERT_TRUE(dao.SetColumnValue(attribute, Variant(value)));
  ASSERT_TRUE(dao.Post(false));
  dao.Close();
  auto p = RecordScript({"SET json = GetIncludedAttributesXMLWithIDs( h, JSON )"});
  Poco::JSON::Parser parser;
  Poco::JSON::Object::Ptr object;
  const std::string json = "{" + Body(*p, "JSON") + "}";
  ASSERT_NO_THROW(object = parser.parse(json).extract<Poco::JSON::Object::Ptr>()) << json;
  // The reference is VariantToText of a text variant, the conversion the writer is held to for
  // every one of the four shapes.
  for (const auto& [attribute, value] : values)
    EXPECT_EQ(object->getValue<std::string>(attribute),
              tarvex::common::VariantToText(Variant::Text(value, tarvex::common::VarType::OleStr)))
        << attribute;
  // Keeps the comparison above from passing trivially: the slash-separated year-first text must
  // come out in a form other than the one stored.
  EXPECT_NE(object->getValue<std::string>("First Name"), "2020/12/25") << "read as the date it names";
}

// The same item must be found by UPC, ALU and SID, with the kind matched regardless of quoting or
// case. Malformed calls each answer INVALIDPARAMETER.
TEST_F(V8OutputCommands, GetItemAndPricesFindsAnItemByUPCAndALUAndSID) {
  auto p = NewProcessor();
  // The UPC is given without its leading zero, and 7 rather than 1 is passed as the first
  // parameter of the SID lookup.
  p->SetScript(
      "SET upc = GetItemAndPrices( 1, upc, 400000000001 )\r\nSET alu = GetItemAndPrices( 1, ALU, ALU-0001 "
      ")\r\n"
      "SET sid = GetItemAndPrices( 7, \"sid\", 20000001 )\r\nSET missing = GetItemAndPrices( 1, UPC, 999 "
      ")\r\n"
      "SET badnumber = GetItemAndPrices( x, UPC, 1 )\r\nSET badkind = GetItemAndPrices( 1, EAN, 1 )\r\n"
      "SET partkind = GetItemAndPrices( 1, U, 1 )\r\nSET novalue = GetItemAndPrices( 1, UPC, \"\" )\r\n");
  p->OpenScript();
  p->Execute(true);
  ASSERT_EQ(p->ErrorMessage(), "");
  for (const char* kind : {"UPC", "ALU", "SID"}) {
    SCOPED_TRACE(kind);
    pugi::xml_document doc;
    const std::string body = Body(*p, kind);
    // Each answer must be a well-formed INVENTORYITEMS document holding one INVENTORYITEM.
    ASSERT_TRUE(doc.load_string(body.c_str())) << body;
    pugi::xml_node item = doc.child("INVENTORYITEMS").child("INVENTORYITEM");
    ASSERT_TRUE(item) << body;
    // The lookup by 400000000001 finds the item whose UPC is stored as the thirteen-digit
    // 0400000000001, and that is the form answered.
    EXPECT_STREQ(item.child_value("UPC"), "0400000000001");
    EXPECT_STREQ(item.child_value("LOOKUPUPC"), "0400000000001");
    EXPECT_STREQ(item.child_value("ITEMSID"), "20000001");
    EXPECT_STREQ(item.child_value("ALU"), "ALU-0001");
    EXPECT_STRNE(item.child_value("DESCRIPTION1"), "");
    EXPECT_STREQ(item.child_value("DESCRIPTION3"), "");
    // Every lookup answers a price entry for level 1, including the SID call whose first parameter
    // is 7.
    EXPECT_STREQ(item.child("PRICES").child("PRICE").child_value("IPPRICELVL"), "1");
    EXPECT_STRNE(item.child("PRICES").child("PRICE").child_value("IPPRICE"), "");
  }
  // No match is an empty INVENTORYITEMS element, not an error answer.
  EXPECT_EQ(Body(*p, "MISSING"), "<INVENTORYITEMS></INVENTORYITEMS>");
  for (const char* bad : {"BADNUMBER", "BADKIND", "PARTKIND", "NOVALUE"})
    EXPECT_EQ(Body(*p, bad), "INVALIDPARAMETER") << bad;
  // The inventory object (table id 4) is left with no object state after the lookups.
  EXPECT_TRUE(FWrapper->V8TableIDToDAO(4)->DataObjectState().Empty());
}

// Only regular files directly inside the configured layouts folder, and within kMaxLayoutFileSize,
// are sent. Every other name answers empty.
TEST_F(V8OutputCommands, GetLayoutSendsOnlyFilesOfTheLayoutsFolder) {
  tarvex::dataaccess::testing::TRdaTempFolder root;
  const auto layouts = root.Path() / "PrintLayouts";
  std::filesystem::create_directories(layouts / "sub");
  // The layout holds markup, quotes, an ampersand and a trailing backslash to show which
  // characters the answer escapes.
  std::ofstream(layouts / "receipt.xml", std::ios::binary) << "<a href='x'>\"q\" & more\\";
  std::ofstream(root.Path() / "secret.cfg", std::ios::binary) << "password";
  std::ofstream(layouts / "big.xml", std::ios::binary).close();
  // One byte over the limit; resize_file grows the file without writing its content.
  std::filesystem::resize_file(layouts / "big.xml", kMaxLayoutFileSize + 1);
  TCommandSettings settings;
  settings.LayoutsDir = layouts.string();
  // Command settings are process-wide, so the layouts folder set here affects every processor
  // until it is reset.
  SetCommandSettings(settings);

  auto p = NewProcessor();
  p->SetScript(
      "SET a = GetLayout( receipt.xml )\r\nSET b = GetLayout( missing.xml )\r\n"
      "SET c = GetLayout( ../secret.cfg )\r\nSET d = GetLayout( " +
      (root.Path() / "secret.cfg").string() +
      " )\r\nSET e = GetLayout( sub )\r\nSET f = GetLayout( .. )\r\nSET g = GetLayout( big.xml )\r\n");
  p->OpenScript();
  p->Execute(true);
  // Reset before any ASSERT so a failing check cannot leave this folder configured for later
  // tests.
  SetCommandSettings(TCommandSettings{});
  ASSERT_EQ(p->ErrorMessage(), "");
  // Angle brackets and both quote kinds become upper-case entities such as &LT; and &DQUOT;, while
  // & and the backslash pass through unchanged.
  EXPECT_EQ(p->ScriptVars().Value("A"), "&LT;a href=&SQUOT;x&SQUOT;&GT;&DQUOT;q&DQUOT; & more\\");
  // In order: a missing file, a relative climb out of the folder, an absolute path outside it, a
  // subfolder, "..", and the oversized file.
  for (const char* refused : {"B", "C", "D", "E", "F", "G"})
    EXPECT_EQ(p->ScriptVars().Value(refused), "") << refused;
}

// CSV wraps a field in quotes only for a comma, quote or line break and doubles inner quotes; an
// empty value and a backslash need nothing.
TEST(RecordFields, CSVQuotesOnlyWhatNeedsIt) {
  const std::pair<const char*, const char*> cases[] = {{"a", "a"},
                                                       {"a,b", "\"a,b\""},
                                                       {"say \"x\"", "\"say \"\"x\"\"\""},
                                                       {"two\r\nlines", "\"two\r\nlines\""},
                                                       {"", ""},
                                                       {"back\\slash", "back\\slash"}};
  for (const auto& [value, field] : cases) EXPECT_EQ(CSVRecordField(value), field) << value;
  // XML text escapes &, < and >, and turns CR into &#13; while LF stays as it is.
  EXPECT_EQ(XMLRecordText("a&b<c>\r\n"), "a&amp;b&lt;c&gt;&#13;\n");
  // Attribute values also escape double quotes.
  EXPECT_EQ(XMLRecordAttribute("\"q\""), "&quot;q&quot;");
}

// Places each special character at every position of texts of length 1 to 20, so no position is
// missed by a scan that starts late or stops early.
TEST(RecordFields, EachCharacterToEscapeIsFoundWhereverItStands) {
  for (size_t length = 1; length <= 20; ++length)
    for (size_t at = 0; at < length; ++at)
      for (char special : {'&', '<', '>', '\r', ',', '"', '\n'}) {
        std::string text(length, 'q');
        text[at] = special;
        std::string xml;
        for (char c : text)
          xml += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '\r' ? "&#13;" : std::string(1, c);
        EXPECT_EQ(XMLRecordText(text), xml) << text;
        // Only comma, quote, CR and LF force quoting; &, < and > leave the CSV field bare.
        const bool quoted = special == ',' || special == '"' || special == '\r' || special == '\n';
        std::string csv = text;
        // A quote is doubled where it stands: for "qq" with a quote at index 1, the text q"q
        // becomes the field "q""q" inside outer quotes.
        if (special == '"') csv.insert(at, 1, '"');
        EXPECT_EQ(CSVRecordField(text), quoted ? "\"" + csv + "\"" : text) << text;
      }
}

// Runs on the layers fixture, which supplies a document with nested item rows.
class V8ListAndClearModified : public tarvex::dataaccess::testing::LayersFixture {};

TEST_F(V8ListAndClearModified, ListsEveryRowOfADocumentsNestedTable) {
  auto items = NewItems(FItemsDoc);
  items->Read();
  // At least two rows, so a command that listed only the current row would fail the count below.
  const int32_t rows = items->RowTable()->Rows().Count();
  ASSERT_GT(rows, 1);
  const std::string firstDesc =
      items->RowTable()->Rows().Items(0)->Values(tarvex::dataaccess::testing::kDesc1).TextValue();
  // StoreRefDAO gives the existing items object a handle number that a script can pass like any
  // other.
  const int32_t handle = FWrapper->StoreRefDAO(items.get());

  // Constructed directly on the fixture's wrapper so the stored handle is valid for this
  // processor.
  TTarvexV8ScrLang p(FWrapper.get());
  // Aliases D and Q label each row's element children, and ITEM becomes the tag of each row's
  // element. A customer object made with CreateBO is listed too, for contrast.
  p.SetScript("SET a = IncludeWithAlias( " + std::to_string(handle) +
              ", \"Desc1=D\", \"Qty=Q\" )\r\nSET list = ListAndClearModified( " + std::to_string(handle) +
              ", ITEM )\r\nSET h = CreateBO( 5 )\r\nSET none = ListAndClearModified( h, ITEM )\r\n");
  p.OpenScript();
  p.Execute(true);
  ASSERT_EQ(p.ErrorMessage(), "");
  pugi::xml_document doc;
  const std::string xml = "<R>" + Body(p, "LIST") + "</R>";
  ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
  int32_t listed = 0;
  // One ITEM element per row, each carrying the aliased quantity.
  for (pugi::xml_node item : doc.child("R").children("ITEM")) {
    EXPECT_TRUE(item.child("Q")) << xml;
    ++listed;
  }
  EXPECT_EQ(listed, rows);
  // The first ITEM holds the first row's description, so rows are listed in table order.
  EXPECT_EQ(std::string(doc.child("R").child("ITEM").child_value("D")), firstDesc);
  // Other objects have no rows to list.
  EXPECT_TRUE(p.ScriptVars().Contains("NONE"));
  EXPECT_EQ(p.ScriptVars().Value("NONE"), "");
}

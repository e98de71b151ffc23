/*
 * Exercises the script processor's business-object commands against the seeded demo store: handles
 * from CreateBO, walking and filtering, reading and writing values, included attributes,
 * properties, and the fixed answers of commands that touch no data. Most tests run lines through
 * the fixture's Run and then read upper-cased script variables. Failures that end a run are
 * checked through ErrorCode, ErrorLine and ErrorMessage, while statement errors and unserved types
 * surface as exceptions carrying an HTTP code. V8ScrLangChanges adds a fault-injecting SQLite
 * server and checks changes against a second connection. Several tests compare a loop's later
 * turns with the same command read afresh through String_Expression.
 */
#include "script/v8_script_language.h"

#include "common/ks_common.h"
#include "common/variant_utils.h"
#include "dataaccess/bo_type_maps.h"
#include "dataaccess/customer_dao.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/dao_registration.h"
#include "script/command_exceptions.h"
#include "tests/dataaccess/layers_fixture.h"
#include "v8_script_language_fixture.h"

#include <gtest/gtest.h>

#include <map>

using namespace tarvex::script;
using tarvex::common::Variant;
using tarvex::script::testing::V8Fixture;

namespace {

// The seeded customers: first and last name of customer i (1 to 24).
const char* const kFirstNames[] = {"Anna",   "Ben",   "Clara", "David", "Emma", "Felix", "Grace",
                                   "Henry",  "Iris",  "Jack",  "Kate",  "Liam", "Maria", "Noah",
                                   "Olivia", "Peter", "Quinn", "Rosa",  "Sam",  "Tina"};

// A processor whose host supplies the value that the unquoted name hostvalue stands for.
class THostValueProcessor : public TTarvexV8ScrLang {
 public:
  using TTarvexV8ScrLang::TTarvexV8ScrLang;
  // Text answered for the bare name hostvalue; set before Run.
  std::string FHostValue;

 protected:
  // Returning nullopt lets the processor resolve the parameter its usual way, so only the unquoted
  // hostvalue is replaced and the quoted "hostvalue" stays literal text.
  std::optional<std::string> ResolveValueParam(const std::string& AParam, bool AQuoted) override {
    if (AQuoted || AParam != "hostvalue") return std::nullopt;
    return FHostValue;
  }
};

}  // namespace

// Plain fixture: one processor per test, or per case, on the shared wrapper.
class V8ScrLang : public V8Fixture {};

// ---- Business objects and handles ----

TEST_F(V8ScrLang, CreateBOAnswersTheTableIdAndClosesAnObjectLeftOpen) {
  auto p = NewProcessor();
  // A second CreateBO of type 5 is written in lower case, CreateBO(27) carries an extra parameter,
  // and types 32 and 200 show handles that are not table ids.
  Run(*p, {"SET h = CreateBO( 5 )", "SET r = Open( h )", "SET again = createbo( 5 )",
           "SET inv = CreateBO( 27, x )", "SET items = CreateBO( 32 )", "SET qty = CreateBO( 200 )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  EXPECT_EQ(Var(*p, "H"), "2");
  EXPECT_EQ(Var(*p, "R"), "SUCCESS");
  EXPECT_EQ(Var(*p, "AGAIN"), "2");
  // The second CreateBO of the same type closed the object Open had left open, so the customers
  // object holds no state.
  EXPECT_TRUE(Customers().DataObjectState().Empty());
  EXPECT_EQ(Var(*p, "INV"), "4");
  EXPECT_EQ(Var(*p, "ITEMS"), "101");
  EXPECT_EQ(Var(*p, "QTY"), "200");
  // Handles of the quantities and of the invoice items name their own objects.
  EXPECT_EQ(FWrapper->HandleToDAO(200)->DatasetID(), 200);
}

// Unserved types throw rather than answer; the exception carries 501 and a fixed message naming
// the type as written.
TEST_F(V8ScrLang, CreateBOOfAnUnservedTypeIsNotSupported) {
  for (const char* type : {"12", "19", "30"}) {
    auto p = NewProcessor();
    try {
      Run(*p, {std::string("SET h = CreateBO( ") + type + " )"});
      // Reached only when Run did not throw for this type.
      FAIL() << "no error for type " << type;
    } catch (const ETarvexResourceNotSupported& e) {
      EXPECT_EQ(e.HTTPErrorCode, 501);
      EXPECT_EQ(e.HTTPErrorMessage, "Not supported");
      EXPECT_EQ(std::string(e.what()),
                std::string("Resource \"") + type + "\" is not supported by this version of Retail Pro");
    }
  }
  // A type that is not an integer does not throw; it ends the run with code 5, so the line after
  // it never sets AFTER.
  auto p = NewProcessor();
  Run(*p, {"SET h = CreateBO( customers )", "SET after = \"ran\""});
  EXPECT_EQ(p->ErrorCode(), 5);
  EXPECT_NE(p->ErrorMessage().find("'customers' is not a valid integer value"), std::string::npos);
  EXPECT_EQ(Var(*p, "AFTER"), "");
}

TEST_F(V8ScrLang, AHandleWithoutAnObjectGetsTheNoObjectAnswers) {
  auto p = NewProcessor();
  // Memos (type 1) have a table id but no data-access class.
  Run(*p, {"SET h = CreateBO( 1 )",
           "SET open = Open( h )",
           "SET close = Close( h )",
           "SET insert = Insert( h )",
           "SET first = First( h )",
           "SET eof = EOF( h )",
           "SET isempty = IsEmpty( h )",
           "SET get = GetValue( h, x )",
           "SET set = SetValue( h, x, y )",
           "SET inc = Include( h, x )",
           "SET filter = SetFilter( h, x, 1, y )",
           "SET sort = Sort( h, x, 1 )",
           "SET locate = Locate( h, x, y )",
           "SET ref = GetReferenceBO( h, x )",
           "SET mod = GetModified( h )",
           "SET post = Post( h )",
           "SET postall = PostAll( h )",
           "SET alias = IncludeWithAlias( h, \"First Name=ATT0\" )",
           "SET xml = GetIncludedAttributesXML( h )",
           "SET ids = GetIncludedAttributesXMLWithIDs( h, XML )",
           "SET cache = CacheList( h )",
           "SET prop = GetAttributeProperty( h, x, 1 )",
           "SET names = GetAttributeNameList( h )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  // Type 1 answers handle 11 even though no object stands behind it.
  EXPECT_EQ(Var(*p, "H"), "11");
  // Commands split between INVALIDBOHANDLE and INVALIDHANDLE; each wording is pinned per command,
  // and GetModified answers empty.
  const std::pair<const char*, const char*> answers[] = {
      {"OPEN", "INVALIDBOHANDLE"}, {"CLOSE", "INVALIDBOHANDLE"},
      {"INSERT", "INVALIDHANDLE"}, {"FIRST", "INVALIDHANDLE"},
      {"EOF", "INVALIDBOHANDLE"},  {"ISEMPTY", "INVALIDHANDLE"},
      {"GET", "INVALIDBOHANDLE"},  {"SET", "INVALIDHANDLE"},
      {"INC", "INVALIDHANDLE"},    {"FILTER", "INVALIDHANDLE"},
      {"SORT", "INVALIDHANDLE"},   {"LOCATE", "INVALIDHANDLE"},
      {"REF", "INVALIDHANDLE"},    {"MOD", ""},
      {"POST", "INVALIDBOHANDLE"}, {"POSTALL", "INVALIDHANDLE"},
      {"ALIAS", "INVALIDHANDLE"},  {"XML", "INVALIDHANDLE"},
      {"IDS", "INVALIDHANDLE"},    {"CACHE", "INVALIDHANDLE"},
      {"PROP", "INVALIDBOHANDLE"}, {"NAMES", "INVALIDBOHANDLE"}};
  for (const auto& [name, answer] : answers) EXPECT_EQ(Var(*p, name), answer) << name;
}

TEST_F(V8ScrLang, HandlesComeFromNumbersAndVariablesOnly) {
  auto p = NewProcessor();
  // A handle is given as a variable, a literal number, a variable holding the text h, an unknown
  // name, a negative number, and a variable holding a command call.
  Run(*p, {"SET h = CreateBO( 5 )", "SET alias = \"h\"", "SET r1 = Open( h )", "SET r2 = Close( 2 )",
           "SET r3 = Open( alias )", "SET r4 = Close( nosuchvariable )", "SET r5 = Close( -2 )",
           "SET call = \"Delete( 2 )\"", "SET r6 = Open( call )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  EXPECT_EQ(Var(*p, "R1"), "SUCCESS");
  EXPECT_EQ(Var(*p, "R2"), "SUCCESS");
  // The variable holding the text h still reaches the customers object.
  EXPECT_EQ(Var(*p, "R3"), "SUCCESS");
  EXPECT_EQ(Var(*p, "R4"), "INVALIDBOHANDLE");
  EXPECT_EQ(Var(*p, "R5"), "INVALIDBOHANDLE");
  // A handle text that is a command call names no object and runs nothing.
  EXPECT_EQ(Var(*p, "R6"), "INVALIDBOHANDLE");
  // Still 24 customers: the Delete text held in call was never run.
  EXPECT_EQ(CustomerCount(), 24);

  // A number without a slot ends the run.
  auto q = NewProcessor();
  // 50 is outside the handle slots, so the run stops with a range error instead of answering
  // INVALIDBOHANDLE.
  Run(*q, {"SET r = Open( 50 )", "SET after = \"ran\""});
  EXPECT_EQ(q->ErrorCode(), 5);
  EXPECT_NE(q->ErrorMessage().find("ERangeError"), std::string::npos);
  EXPECT_EQ(Var(*q, "AFTER"), "");
}

// ---- Walking, reading and writing ----

TEST_F(V8ScrLang, FilterOpenAndWalkEveryRecordTheFilterLetsThrough) {
  auto p = NewProcessor();
  // Filter op 1 keeps customers whose price level equals 2. The loop walks them with EOF,
  // collecting first names and counting with IncValue.
  Run(*p, {"SET h = CreateBO( 5 )", "SET f = SetFilter( h, \"Price Level\", 1, 2 )", "SET r = Open( h )",
           "SET r = First( h )", "SET n = 0", "SET names = \"\"", "SET e = EOF( h )",
           "WHILE e = \"FALSE\" DO", "  SET n = IncValue( n )", "  SET v = GetValue( h, \"First Name\" )",
           "  SET names = names + v + \",\"", "  SET r = Next( h )", "  SET e = EOF( h )", "ENDWHILE",
           "SET bof = BOF( h )", "SET empty = IsEmpty( h )", "SET r = Close( h )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  // A SetFilter that succeeds answers empty, not SUCCESS.
  EXPECT_EQ(Var(*p, "F"), "");
  // Price level 1 + i mod 3 is 2 for customers 1, 4, ..., 22.
  std::string expected;
  // i runs 1, 4, 7, 10, 13, 16, 19, 22, giving eight names; for 22 the index is 22 % 20 = 2, so
  // Clara closes the list.
  for (int i = 1; i <= 24; i += 3) expected += std::string(kFirstNames[i % 20]) + ",";
  EXPECT_EQ(Var(*p, "N"), "8");
  EXPECT_EQ(Var(*p, "NAMES"), expected);
  // After the walk reaches the end, BOF and IsEmpty both answer FALSE.
  EXPECT_EQ(Var(*p, "BOF"), "FALSE");
  EXPECT_EQ(Var(*p, "EMPTY"), "FALSE");
}

TEST_F(V8ScrLang, SetValueAndPostAreReadBackByTheNextRequest) {
  {
    // The first processor edits and posts; it is freed at the closing brace before the second one
    // reads.
    auto p = NewProcessor();
    Run(*p,
        {"SET h = CreateBO( 5 )", "SET r = Open( h )", "SET found = Locate( h, \"Cust Sid\", \"10000003\" )",
         "SET edit = Edit( h )", "SET set = SetValue( h, \"Last Name\", \"Smith & Sons, Ltd\" )",
         "SET modified = GetModified( h )", "SET post = Post( h )", "SET after = GetInstanceActive( h )",
         "SET r = Close( h )"});
    EXPECT_EQ(p->ErrorMessage(), "");
    EXPECT_EQ(Var(*p, "FOUND"), "SUCCESS");
    EXPECT_EQ(Var(*p, "EDIT"), "SUCCESS");
    EXPECT_EQ(Var(*p, "SET"), "SUCCESS");
    EXPECT_EQ(Var(*p, "MODIFIED"), "TRUE");
    EXPECT_EQ(Var(*p, "POST"), "SUCCESS");
  }
  auto q = NewProcessor();
  // The second processor finds the customer through a variable holding the sid, then tries a sid
  // that does not exist.
  Run(*q, {"SET h = CreateBO( 5 )", "SET r = Open( h )", "SET sid = \"10000003\"",
           "SET found = Locate( h, \"Cust Sid\", sid )", "SET last = GetValue( h, \"Last Name\" )",
           "SET none = Locate( h, \"Cust Sid\", \"99\" )", "SET empty = GetValue( h, \"Company\" )"});
  EXPECT_EQ(q->ErrorMessage(), "");
  EXPECT_EQ(Var(*q, "FOUND"), "SUCCESS");
  // The ampersand and comma come back exactly as posted.
  EXPECT_EQ(Var(*q, "LAST"), "Smith & Sons, Ltd");
  // A Locate that finds nothing answers empty rather than an error word.
  EXPECT_EQ(Var(*q, "NONE"), "");
}

TEST_F(V8ScrLang, SetValueAndSetFilterTakeTheValueTheHostSupplies) {
  THostValueProcessor p(FWrapper.get());
  // The host supplies the text null, which must be written as those four letters.
  p.FHostValue = "null";
  // The unquoted hostvalue takes the host's text in SetValue and in SetFilter; the quoted one is
  // written as it stands.
  Run(p, {"SET h = CreateBO( 5 )", "SET r = Open( h )", "SET found = Locate( h, \"Cust Sid\", \"10000004\" )",
          "SET edit = Edit( h )", "SET a = SetValue( h, \"First Name\", hostvalue )",
          "SET b = SetValue( h, \"Last Name\", \"hostvalue\" )", "SET post = Post( h )", "SET r = Close( h )",
          "SET f = SetFilter( h, \"First Name\", 1, hostvalue )", "SET r = Open( h )", "SET r = First( h )",
          "SET sid = GetValue( h, \"Cust Sid\" )", "SET last = GetValue( h, \"Last Name\" )",
          "SET first = GetValue( h, \"First Name\" )"});
  EXPECT_EQ(p.ErrorMessage(), "");
  EXPECT_EQ(Var(p, "A"), "SUCCESS");
  EXPECT_EQ(Var(p, "POST"), "SUCCESS");
  // Found by the text "null" that the host supplied; the quoted name was written as it stands.
  EXPECT_EQ(Var(p, "SID"), "10000004");
  EXPECT_EQ(Var(p, "FIRST"), "null");
  EXPECT_EQ(Var(p, "LAST"), "hostvalue");
}

TEST_F(V8ScrLang, ALocateValueIsNeverRunAsACommand) {
  auto p = NewProcessor();
  // Each value looks like a command call, given quoted, through a variable, and without spaces.
  Run(*p, {"SET h = CreateBO( 5 )", "SET r = Open( h )", "SET r = First( h )",
           "SET before = GetValue( h, \"Cust Sid\" )", "SET r1 = Locate( h, \"Last Name\", \"Delete( 2 )\" )",
           "SET call = \"Delete( 2 )\"", "SET r2 = Locate( h, \"Last Name\", call )",
           "SET r3 = Locate( h, \"Last Name\", \"Delete(h)\" )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  // Empty answers: no last name matched, and nothing was run as a command.
  EXPECT_EQ(Var(*p, "R1"), "");
  EXPECT_EQ(Var(*p, "R2"), "");
  EXPECT_EQ(Var(*p, "R3"), "");
  // The customer count is unchanged, which shows no Delete ran.
  EXPECT_EQ(CustomerCount(), 24);
}

TEST_F(V8ScrLang, IncludedAttributesAndReferences) {
  auto p = NewProcessor();
  // Names are given in mixed case and with surrounding spaces. EMail is included and then
  // excluded. A reference is asked of a plain attribute, and the included list is cleared at the
  // end.
  Run(*p, {"SET h = CreateBO( 5 )", "SET a = Include( h, \"First Name\" )",
           "SET b = IncludeList( h, \"last name\", 0, 0 )", "SET c = Include( h, \"EMail\" )",
           "SET d = Exclude( h, \"EMail\" )", "SET names = GetAttributeNamesIncludedInInstance( h )",
           "SET isin = IsAttributeInInstance( h, \" First Name \" )",
           "SET notin = IsAttributeInList( h, \"EMail\" )", "SET ref = GetReferenceBO( h, \"First Name\" )",
           "SET all = GetAttributeNameList( h )", "SET cleared = ClearIncluded( h )",
           "SET none = GetAttributeNamesIncludedInList( h )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  EXPECT_EQ(Var(*p, "A"), "SUCCESS");
  // Included names come back upper-cased with a trailing comma, and EMail is gone after Exclude.
  EXPECT_EQ(Var(*p, "NAMES"), "FIRST NAME,LAST NAME,");
  // The spaces around the name are ignored.
  EXPECT_EQ(Var(*p, "ISIN"), "TRUE");
  EXPECT_EQ(Var(*p, "NOTIN"), "FALSE");
  EXPECT_EQ(Var(*p, "REF"), "ATTRIBUTENOTREF");
  // The full name list keeps the stored case, begins Cust Sid, Cust Id, and, unlike NAMES, has no
  // trailing comma.
  EXPECT_EQ(Var(*p, "ALL").rfind("Cust Sid,Cust Id,", 0), 0u);
  EXPECT_NE(Var(*p, "ALL").back(), ',');
  EXPECT_EQ(Var(*p, "CLEARED"), "SUCCESS");
  EXPECT_EQ(Var(*p, "NONE"), "");
}

TEST_F(V8ScrLang, FilterAndSortAnswers) {
  auto p = NewProcessor();
  // Invalid calls (an operator given as text, a bracketed value, too few or bad sort parameters)
  // are mixed with valid ones. Only the valid filter and SortByAttribute affect the walk.
  Run(*p, {"SET h = CreateBO( 5 )", "SET op = SetFilter( h, \"Last Name\", eq, x )",
           "SET bracket = SetFilter( h, \"Last Name\", 1, \"[a,b]\" )",
           "SET ok = SetFilter( h, \"Cust Id\", 6, 1020, x )", "SET two = Sort( h, \"Last Name\" )",
           "SET zero = Sort( h, \"Last Name\", 0 )", "SET lowzero = Sort( h, \"Last Name\", 256 )",
           "SET noname = Sort( h, \"\", 1 )", "SET byname = SortByAttribute( h, \"Last Name\", 1, x )",
           "SET r = Open( h )", "SET r = First( h )", "SET id = GetValue( h, \"Cust Id\" )",
           "SET r = Next( h )", "SET id2 = GetValue( h, \"Cust Id\" )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  EXPECT_EQ(Var(*p, "OP"), "INVALIDOP");
  EXPECT_EQ(Var(*p, "BRACKET"), "NOTYETIMPLEMENTED");
  // Op 6 with 1020 and a fifth parameter is accepted and answers empty like any successful
  // SetFilter.
  EXPECT_EQ(Var(*p, "OK"), "");
  EXPECT_EQ(Var(*p, "TWO"), "MISSINGPARAMETERS");
  EXPECT_EQ(Var(*p, "ZERO"), "INVALIDOP");
  // 256 is refused like 0.
  EXPECT_EQ(Var(*p, "LOWZERO"), "INVALIDOP");
  EXPECT_EQ(Var(*p, "NONAME"), "MISSINGPARAMETERS");
  EXPECT_EQ(Var(*p, "BYNAME"), "SUCCESS");
  // Customers 1020 to 1024 by last name: Baker, Carter, Irving, Jensen, Parker.
  EXPECT_EQ(Var(*p, "ID"), "1020");
  // With the last-name order applied, the record after 1020 is 1023, not 1021.
  EXPECT_EQ(Var(*p, "ID2"), "1023");
}

TEST_F(V8ScrLang, ParameterCountErrorsEndTheRunWithTheirTexts) {
  // Each message names the internal routine that counted the parameters, and that name is part of
  // the pinned text.
  const std::pair<const char*, const char*> cases[] = {
      {"SET v = GetValue( h )", "Too few parameters in call to Process_BOGetAttributeValueByName"},
      {"SET v = GetValue( h, \"First Name\", extra )",
       "Invalid parameter \"extra\" in call to Process_BOGetAttributeValueByName"},
      {"SET v = SetValue( h, \"First Name\" )",
       "Too few parameters in call to Process_BOSetAttributeValueByName"},
      {"SET v = SetFilter( h, \"Last Name\", 1 )", "Too few parameters in call to SetFilter"},
      {"SET v = SetFilter( h, a, 1, b, c, sixth )", "Invalid parameter \"sixth\" in call to SetFilter"},
      {"SET v = Locate( h, a )", "Too few parameters in call to Process_BOLocateByAttributes"},
      {"SET v = Include( h, a, b )", "Invalid parameter \"b\" in call to Process_BOIncludeAttrForced"},
      {"SET v = IncludeInstance( h, a )", "Too few parameters in call to Process_BOAttrIntoInstance"},
      {"SET v = SetActive( h )", "Too few parameters in call to Process_BOSetActive"},
      {"SET v = Connect( a, b )", "Too few parameters in call to Process_Connect"},
      {"SET v = RefreshRecord( h )", "Too few parameters in call to Process_BORefreshRecord"},
      {"SET v = GetReferenceBO( h )", "Too few parameters in call to Process_GetReferenceBOForAttribute"},
      {"SET v = GetBOPref( h )", "Too few parameters in call to Process_BOGetPref"},
      {"SET v = GetAttributeProperty( h, a )", "Too few parameters in call to Process_BOGetAttrPropVal"},
      {"SET v = GetIncludedAttributesXMLWithIDs( h )",
       "Too few parameters in call to Process_GetIncludedAttributesXMLWithIDs"},
      {"SET v = GetItemAndPrices( 1, UPC )", "Too few parameters in call to Process_GetItemAndPrices"},
      {"SET v = Print( a, b, c, d )", "Invalid parameter \"d\" in call to Process_BOPrint"},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    auto p = NewProcessor();
    // CreateBO runs first so h is valid and the only failure is the parameter count.
    Run(*p, {"SET h = CreateBO( 5 )", line, "SET after = \"ran\""});
    EXPECT_EQ(p->ErrorCode(), 5);
    // ErrorLine counts from 1, so the bad call on the second line is reported as 2.
    EXPECT_EQ(p->ErrorLine(), 2);
    EXPECT_NE(p->ErrorMessage().find(message), std::string::npos) << p->ErrorMessage();
    EXPECT_EQ(Var(*p, "AFTER"), "");
  }
}

TEST_F(V8ScrLang, StatementErrorsReachTheHostAsInternalErrors) {
  auto p = NewProcessor();
  try {
    // THAN in place of THEN is a statement error, which throws instead of setting ErrorMessage.
    Run(*p, {"SET a = \"1\"", "IF a = \"1\" THAN", "ENDIF"});
    FAIL() << "no error";
  } catch (const ETarvexInternalScriptError& e) {
    EXPECT_EQ(e.HTTPErrorCode, 500);
    EXPECT_EQ(e.HTTPErrorMessage, "Internal error");
    EXPECT_STREQ(e.what(), "Error in script engine: KEYWORD NOT FOUND [THEN]");
  }
  auto q = NewProcessor();
  // A line that is no statement at all throws the same exception type.
  EXPECT_THROW(Run(*q, {"bogus line"}), ETarvexInternalScriptError);
}

TEST_F(V8ScrLang, TablePositionsAndProperties) {
  auto p = NewProcessor();
  // Moves off the first record after saving its position, and asks for properties by name, by
  // number, unknown, and as a list.
  Run(*p,
      {"SET h = CreateBO( 5 )", "SET r = Open( h )", "SET r = First( h )", "SET pos = GetPosition( h )",
       "SET first = GetValue( h, \"Cust Sid\" )", "SET r = Next( h )", "SET r = Next( h )",
       "SET size = GetAttributeProperty( h, \"First Name\", APATTRIBUTESIZE )",
       "SET bynumber = GetAttributeProperty( h, \"First Name\", 28 )",
       "SET unknown = GetAttributeProperty( h, \"First Name\", NOSUCHPROPERTY )",
       "SET props = GetAttributeProeprties( h, \"First Name\", \"APATTRIBUTESIZE,APBASEDOMAIN,NOSUCH\" )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  const std::string position = Var(*p, "POS");
  ASSERT_NE(position, "");
  EXPECT_NE(Var(*p, "SIZE"), "");
  // 28 reaches the same property as APATTRIBUTESIZE.
  EXPECT_EQ(Var(*p, "SIZE"), Var(*p, "BYNUMBER"));
  // An unknown property name answers empty.
  EXPECT_EQ(Var(*p, "UNKNOWN"), "");
  // The element's inner quotes are escaped, as in every answer; the hosts remove the backslashes.
  const std::string props = tarvex::common::UnescapeQuotes(Var(*p, "PROPS"));
  // rfind with position 0 tests that props starts with this prefix.
  EXPECT_EQ(props.rfind("<properties><APATTRIBUTESIZE datatype=\"integer\">" + Var(*p, "SIZE") +
                            "</APATTRIBUTESIZE><APBASEDOMAIN datatype=\"integer\">",
                        0),
            0u)
      << props;
  // An unknown name in the list still gets an element, typed integer with value 0.
  EXPECT_TRUE(props.ends_with("</APBASEDOMAIN><NOSUCH datatype=\"integer\">0</NOSUCH></properties>"))
      << props;

  // The position is written as a number; the object stays open for the next script.
  Run(*p, {"SET back = LocatePosition( h, " + position + " )", "SET again = GetValue( h, \"Cust Sid\" )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  EXPECT_EQ(Var(*p, "BACK"), "SUCCESS");
  EXPECT_EQ(Var(*p, "AGAIN"), Var(*p, "FIRST"));
  // A position with no record ends the run, and the message names the routine.
  Run(*p, {"SET back = LocatePosition( h, 999999 )"});
  EXPECT_NE(p->ErrorMessage().find(" in Process_BOLocatePosition: "), std::string::npos) << p->ErrorMessage();
}

TEST_F(V8ScrLang, GetValuesWritesOneElementPerAttribute) {
  auto p = NewProcessor();
  // The name list is split at spaces as well as commas, so "Cust Id" yields two empty elements,
  // Cust and Id, beside ZIP.
  Run(*p, {"SET h = CreateBO( 5 )", "SET r = Open( h )", "SET r = Locate( h, \"Cust Sid\", 10000002 )",
           "SET v = GetValues( h, \"Cust Id,ZIP\" )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  EXPECT_EQ(tarvex::common::UnescapeQuotes(Var(*p, "V")),
            "<CUSTOMER><Cust datatype=\"string\"></Cust><Id datatype=\"string\"></Id>"
            "<ZIP datatype=\"string\">10002</ZIP></CUSTOMER>");
}

TEST_F(V8ScrLang, GetValuesKeepsEveryStoredValueAsItStands) {
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Locate("Cust Sid", Variant("10000002")));
  ASSERT_TRUE(customers.Edit());
  // Values shaped like expressions, markup and a variable name, which GetValues must not evaluate.
  const char* const kValues[][2] = {
      {"Company", "1+2+3"}, {"Notes", "say \"hi\" & <b>"}, {"Info1", "a+RESPONSECODE+b"}};
  for (const auto& [column, value] : kValues) ASSERT_TRUE(customers.SetColumnValue(column, Variant(value)));
  ASSERT_TRUE(customers.Post(false));
  customers.Close();

  auto p = NewProcessor();
  Run(*p, {"SET h = CreateBO( 5 )", "SET r = Open( h )", "SET r = Locate( h, \"Cust Sid\", 10000002 )",
           "SET v = GetValues( h, \"Company,Notes,Info1\" )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  // Each value comes back verbatim inside its element: 1+2+3 and RESPONSECODE stay text, and the
  // markup is not escaped.
  EXPECT_EQ(tarvex::common::UnescapeQuotes(Var(*p, "V")),
            "<CUSTOMER><Company datatype=\"string\">1+2+3</Company>"
            "<Notes datatype=\"string\">say \"hi\" & <b></Notes>"
            "<Info1 datatype=\"string\">a+RESPONSECODE+b</Info1></CUSTOMER>");
}

TEST_F(V8ScrLang, GetValueGivesOnEveryTurnWhatItGaveOnTheFirst) {
  // A line reads the same record on two turns of a loop: the first turn reads
  // its call afresh, the second keeps what the first found.
  const char* const kValues[] = {"say \"hi\"", "it\\'s", "trail\\", "\\\"", "O'Brien", "a+b", "", " x "};
  auto& customers = Customers();
  ASSERT_TRUE(customers.Open());
  ASSERT_TRUE(customers.Locate("Cust Sid", Variant("10000002")));
  // Each value is posted to the same located record, then a fresh processor reads it on two turns
  // of a loop.
  for (const char* value : kValues) {
    ASSERT_TRUE(customers.Edit());
    ASSERT_TRUE(customers.SetColumnValue("Company", Variant(value)));
    ASSERT_TRUE(customers.Post(false));
    auto p = NewProcessor();
    // The second read uses the number 2 and a padded attribute name, so both resolution paths are
    // checked on both turns.
    Run(*p, {"SET h = CreateBO( 5 )", "SET r = Open( h )", "SET r = Locate( h, \"Cust Sid\", 10000002 )",
             "SET turn = 0", "WHILE turn < 2 DO", "  SET v = GetValue( h, \"Company\" )",
             "  SET v2 = GetValue( 2, \" Company \" )", "  IF turn = 0 THEN", "    SET first = v",
             "    SET first2 = v2", "  ENDIF", "  SET turn = IncValue( turn )", "ENDWHILE"});
    EXPECT_EQ(p->ErrorMessage(), "");
    EXPECT_EQ(Var(*p, "V"), Var(*p, "FIRST")) << value;
    EXPECT_EQ(Var(*p, "V2"), Var(*p, "FIRST2")) << value;
    // The answer equals the stored value trimmed: " x " reads back as x.
    EXPECT_EQ(tarvex::common::UnescapeQuotes(Var(*p, "V")), tarvex::common::Trim(value)) << value;
  }
  customers.Close();
}

TEST_F(V8ScrLang, GetValueFollowsItsHandleFromTurnToTurn) {
  // The handle's variable names another object, then none, then a number that has no slot.
  auto p = NewProcessor();
  // k names the customers object, then the inventory (placed past its end by Last and Next), then
  // nothing, then 50, which ends the run on the fourth turn.
  Run(*p, {"SET h = CreateBO( 5 )", "SET i = CreateBO( 27 )", "SET r = Open( h )", "SET r = Open( i )",
           "SET r = Last( i )", "SET r = Next( i )", "SET k = h", "SET turn = 0", "WHILE turn < 4 DO", "  SET v = GetValue( k, \"Cust Sid\" )",
           "  SET w = GetValue( k, \"Item Sid\" )", "  SET e = EOF( k )", "  SET n = Next( k )",
           "  SET vs = vs + v + \";\"", "  SET ws = ws + w + \";\"", "  SET es = es + e + \";\"",
           "  SET ns = ns + n + \";\"", "  SET k = i", "  IF turn = 1 THEN", "    SET k = nothing", "  ENDIF",
           "  IF turn = 2 THEN", "    SET k = 50", "  ENDIF", "  SET turn = IncValue( turn )", "ENDWHILE"});
  // The number 50 names no slot: the run ends there with a range error.
  EXPECT_NE(p->ErrorMessage(), "");
  const std::vector<std::string> sids = tarvex::common::SplitText(Var(*p, "VS"), ';');
  const std::vector<std::string> items = tarvex::common::SplitText(Var(*p, "WS"), ';');
  // Only three turns completed, so each list has at least three pieces.
  ASSERT_GE(sids.size(), 3u);
  ASSERT_GE(items.size(), 3u);
  EXPECT_FALSE(sids[0].empty());   // a customer's SID
  EXPECT_TRUE(items[0].empty());   // customers have no item SID
  EXPECT_TRUE(sids[1].empty());    // the inventory has no customer SID
  EXPECT_FALSE(items[1].empty());  // an item's SID
  // On the third turn k holds nothing, so both reads answer INVALIDBOHANDLE.
  EXPECT_EQ(sids[2], "INVALIDBOHANDLE");
  EXPECT_EQ(items[2], "INVALIDBOHANDLE");
  // EOF and NEXT follow the handle too: the customers, the inventory past its end, no object.
  const std::vector<std::string> ends = tarvex::common::SplitText(Var(*p, "ES"), ';');
  const std::vector<std::string> nexts = tarvex::common::SplitText(Var(*p, "NS"), ';');
  ASSERT_GE(ends.size(), 3u);
  ASSERT_GE(nexts.size(), 3u);
  EXPECT_EQ(ends[0], "FALSE");
  EXPECT_EQ(nexts[0], "SUCCESS");
  // Past its end the inventory answers EOF TRUE, and Next fails.
  EXPECT_EQ(ends[1], "TRUE");
  EXPECT_NE(nexts[1], "SUCCESS");
  EXPECT_EQ(ends[2], "INVALIDBOHANDLE");
  // With no object, EOF and Next use different wordings.
  EXPECT_EQ(nexts[2], "INVALIDHANDLE");
}

TEST_F(V8ScrLang, KeptCommandsGiveWhatTheirTextsGive) {
  // Each line runs on several turns of a loop; the host then reads the same
  // command from its text, with nothing changed since the last turn.
  {
    // A counter of any text, as INCVALUE and DECVALUE read it: an integer, or none.
    const struct {
      const char* counter;
      const char* up;
    } kCounters[] = {{"\"\"", "1"},           {"7", "8"},          {"\"007\"", "8"},
                     {"\"+5\"", "6"},         {"\" 7\"", "8"},      {"-3", "-2"},
                     {"\"abc\"", "1"},        {"\"12abc\"", "1"},  {"999999999", "1000000000"},
                     {"2147483647", "2147483648"}, {"2147483648", "1"}, {"\"1.5\"", "1"},
                     {"nothing", "1"}};
    for (const auto [counter, expected] : kCounters) {
      auto p = NewProcessor();
      // IncValue answers c plus one without storing it back, so every turn gives the same text.
      Run(*p, {std::string("SET c = ") + counter, "SET turn = 0", "WHILE turn < 3 DO",
               "  SET a = IncValue( c )", "  SET b = DecValue( c )", "  SET as = as + a + \";\"",
               "  SET turn = IncValue( turn )", "ENDWHILE"});
      ASSERT_EQ(p->ErrorMessage(), "") << counter;
      // String_Expression evaluates the call text afresh after the run, with c unchanged.
      const std::string up = p->String_Expression("IncValue( c )");
      EXPECT_EQ(up, expected) << counter;
      EXPECT_EQ(Var(*p, "A"), up) << counter;
      EXPECT_EQ(Var(*p, "B"), p->String_Expression("DecValue( c )")) << counter;
      EXPECT_EQ(Var(*p, "AS"), up + ";" + up + ";" + up + ";") << counter;
    }
  }
  {
    // A handle number whose slot gets its object during the loop, after the
    // lines have read the number on two turns.
    auto p = NewProcessor();
    // Handle 2 is read before any object exists. CreateBO fills the slot on the second turn, after
    // that turn's reads, and Open follows on the third turn.
    Run(*p, {"SET turn = 0", "WHILE turn < 4 DO", "  SET n = Next( 2 )",
             "  SET v = GetValue( 2, \"Cust Sid\" )", "  SET e = EOF( 2 )", "  SET vs = vs + v + \";\"",
             "  SET es = es + e + \";\"", "  IF turn = 1 THEN",
             "    SET h = CreateBO( 5 )", "  ENDIF", "  IF turn = 2 THEN", "    SET r = Open( h )", "  ENDIF",
             "  SET turn = IncValue( turn )", "ENDWHILE"});
    ASSERT_EQ(p->ErrorMessage(), "");
    ASSERT_EQ(Var(*p, "H"), "2");
    const std::vector<std::string> sids = tarvex::common::SplitText(Var(*p, "VS"), ';');
    const std::vector<std::string> ends = tarvex::common::SplitText(Var(*p, "ES"), ';');
    ASSERT_GE(sids.size(), 4u);
    ASSERT_GE(ends.size(), 4u);
    // Both early turns answer as if no object exists, including the second turn, where CreateBO
    // ran only after the reads.
    for (const int turn : {0, 1}) {
      EXPECT_EQ(sids[turn], "INVALIDBOHANDLE");
      EXPECT_EQ(ends[turn], "INVALIDBOHANDLE");
    }
    // By the fourth turn the object is open, Next moved to a record, and it reads a real sid.
    EXPECT_EQ(ends[3], "FALSE");
    EXPECT_FALSE(sids[3].empty());
    EXPECT_NE(sids[3], "INVALIDBOHANDLE");
    EXPECT_EQ(Var(*p, "V"), p->String_Expression("GetValue( 2, \"Cust Sid\" )"));
    EXPECT_EQ(Var(*p, "E"), p->String_Expression("EOF( 2 )"));
  }
  // Stepping past the end of a filtered object and an object never opened.
  for (const char* handle : {"h", "i"}) {
    SCOPED_TRACE(handle);
    auto p = NewProcessor();
    // h is opened with a filter that lets one customer through, and i is never opened; Next runs
    // four times past the end.
    Run(*p, {"SET h = CreateBO( 5 )", "SET i = CreateBO( 27 )",
             "SET f = SetFilter( h, \"Cust Id\", 1, 1001 )", "SET r = Open( h )", "SET turn = 0",
             "WHILE turn < 4 DO", std::string("  SET n = Next( ") + handle + " )",
             std::string("  SET e = EOF( ") + handle + " )",
             std::string("  SET v = GetValue( ") + handle + ", \"Cust Sid\" )", "  SET ns = ns + n + \";\"",
             "  SET es = es + e + \";\"", "  SET turn = IncValue( turn )", "ENDWHILE"});
    ASSERT_EQ(p->ErrorMessage(), "");
    EXPECT_EQ(Var(*p, "E"), p->String_Expression(std::string("EOF( ") + handle + " )"));
    EXPECT_EQ(Var(*p, "V"), p->String_Expression(std::string("GetValue( ") + handle + ", \"Cust Sid\" )"));
    EXPECT_EQ(Var(*p, "N"), p->String_Expression(std::string("Next( ") + handle + " )"));
    // Stepping past the end answers a failure word, never SUCCESS and never empty.
    EXPECT_NE(Var(*p, "N"), "SUCCESS");
    EXPECT_NE(Var(*p, "N"), "");
  }
}

// A device's walk of records, its turns after the first compiled: whatever
// limit ends it and on whichever line, it leaves what the interpreter leaves.
TEST_F(V8ScrLang, ACompiledWalkLeavesWhatTheInterpreterLeaves) {
  // Reads four customers into LIST, stopping through the IF branch, then closes the object.
  const std::initializer_list<std::string_view> walk = {
      "SET H = CreateBO( 5 )",
      "SET rstat = Open( H )",
      "SET rstat = EOF( H )",
      "SET rowcnt = 0",
      "SET LIST = \"\"",
      "WHILE rstat = \"FALSE\" DO",
      "  SET SID = GetValue( H, \"Cust Sid\" )",
      "  SET FIRST = GetValue( H, \"First Name\" )",
      "  SET LIST = LIST + SID + \";\" + FIRST + CHR(13) + CHR(10)",
      "  SET rowcnt = IncValue( rowcnt )",
      "  IF rowcnt = 4 THEN",
      "    SET rstat = \"TRUE\"",
      "  ELSE",
      "    SET rstat = Next( H )",
      "    SET rstat = EOF( H )",
      "  ENDIF",
      "ENDWHILE",
      "SET rstat = Close( H )"};
  // Every variable in order, plus the error text and its line, so any divergence in state shows up
  // as inequality.
  struct TWalkResult {
    std::vector<std::pair<std::string, std::string>> vars;
    std::string error;
    int errorLine;
    bool operator==(const TWalkResult&) const = default;
  };
  // Runs the walk with the given statement and value-length limits, either compiled or with every
  // line interpreted.
  auto runWalk = [&](bool AInterpreted, int64_t AStatements, size_t AValueLength) {
    auto p = NewProcessor();
    // Limits are copied, changed and set back, leaving the other limits at their defaults.
    TScriptLimits limits = p->Limits();
    limits.MaxStatements = AStatements;
    limits.MaxValueLength = AValueLength;
    p->SetLimits(limits);
    // A host that sees every line gets every line interpreted as it stands.
    if (AInterpreted) p->SetBeforeProcessLine([](TSimpleScriptLanguageEngine&) {});
    Run(*p, walk);
    TWalkResult r{{}, p->ErrorMessage(), p->ErrorLine()};
    for (size_t i = 0; i < p->ScriptVars().Count(); ++i)
      r.vars.emplace_back(p->ScriptVars().Name(i), p->ScriptVars().ValueAt(i));
    return r;
  };
  // One run with no limit reached, one where LIST outgrows 60 characters, then statement limits 18
  // to 45.
  std::vector<std::pair<int64_t, size_t>> limits = {{50'000'000, 100'000}, {50'000'000, 60}};
  // The statement limit on each line of the second and third turns.
  for (int64_t statements = 18; statements < 46; ++statements) limits.emplace_back(statements, 100'000);
  for (const auto& [statements, valueLength] : limits) {
    SCOPED_TRACE("statements " + std::to_string(statements) + ", value length " + std::to_string(valueLength));
    EXPECT_EQ(runWalk(false, statements, valueLength), runWalk(true, statements, valueLength));
  }
  // The walk reads what it means to: four records, and a list too long for the lower limit.
  const TWalkResult full = runWalk(false, 50'000'000, 100'000);
  EXPECT_EQ(full.error, "");
  const std::map<std::string, std::string> vars(full.vars.begin(), full.vars.end());
  EXPECT_EQ(vars.at("ROWCNT"), "4");
  // Four CR LF-terminated entries split on LF into five pieces, the last one empty.
  EXPECT_EQ(tarvex::common::SplitText(vars.at("LIST"), '\n').size(), 5u);
  EXPECT_NE(vars.at("LIST").find(";Anna\r\n"), std::string::npos);
  // The value limit is reported with its number of characters.
  EXPECT_NE(runWalk(false, 50'000'000, 60).error.find("exceeds the limit of 60 characters"), std::string::npos);
  EXPECT_NE(runWalk(false, 30, 100'000).error.find("limit of 30 statements"), std::string::npos);
}

TEST_F(V8ScrLang, FreeingTheProcessorClearsTheObjectsButKeepsThem) {
  auto* customers = &Customers();
  {
    auto p = NewProcessor();
    // Include, filter and sort are set through the script on the shared customers object.
    Run(*p, {"SET h = CreateBO( 5 )", "SET a = Include( h, \"First Name\" )",
             "SET f = SetFilter( h, \"Cust Id\", 1, 1001 )", "SET s = Sort( h, \"Cust Id\", 1 )"});
    // While the processor lives, the object holds the one included column and the one filter.
    EXPECT_EQ(customers->Columns().size(), 1u);
    EXPECT_EQ(customers->Filters().size(), 1u);
  }
  // The same customers object is still in the wrapper after the processor is freed.
  EXPECT_EQ(&Customers(), customers);
  EXPECT_TRUE(customers->Columns().empty());
  EXPECT_TRUE(customers->Filters().empty());
  EXPECT_TRUE(customers->Sorts().empty());
}

// ---- Commands that change records, on the seeded store ----

namespace {

// A customer as the store holds it, read on a connection of its own; empty
// when there is no such customer.
struct TStored {
  // False when the customer could not be opened or located.
  bool Found = false;
  // Last name as VariantToText renders it; empty when not found.
  std::string LastName;
};

struct TChangeCase {
  const char* Name;
  // Script lines; the loop prepends the CreateBO line itself.
  std::vector<std::string> Lines;  // after "SET h = CreateBO( 5 )"
  // Variable names and the answers they must hold after the run.
  std::vector<std::pair<const char*, const char*>> Answers;
  // The Cust Sid to read back and what the store must hold for it.
  const char* Sid;
  TStored Stored;
  int Added;  // customers added (removed, when negative) by the case
};

}  // namespace

class V8ScrLangChanges : public V8Fixture {
 protected:
  // Reads through a wrapper of its own, so it sees what the store committed rather than the
  // processor's object state.
  TStored Stored(const std::string& ASid) {
    auto wrapper = FStore.NewWrapper();
    auto* customers = wrapper->V8TableIDToDAO(2);
    TStored result;
    // Returns Found false when the customers cannot be opened or the sid is not there.
    if (!customers->Open() || !customers->Locate("Cust Sid", Variant(ASid))) return result;
    Variant value;
    customers->GetColumnValue("Last Name", value);
    result.Found = true;
    result.LastName = tarvex::common::VariantToText(value);
    return result;
  }
  // The store's name of a customer before the case changes it.
  std::string Original(const std::string& ASid) { return Stored(ASid).LastName; }

  // Shared with the server factory below so a test can arm faults after the fixture is built.
  std::shared_ptr<tarvex::rda2::RdaFaultInjector> FFaults =
      std::make_shared<tarvex::rda2::RdaFaultInjector>();
  // Declared after FFaults, so the captured injector exists when the servers it creates are made;
  // these servers are SQLite ones that consult it.
  tarvex::rda2::ScopedRda2ServerFactory FServers{
      [faults = FFaults] { return tarvex::rda2::CreateSqliteRdaServer({faults}); }};
};

TEST_F(V8ScrLangChanges, AnswersAndWhatTheStoreHoldsAfterwards) {
  // Each case works on a customer of its own.
  const std::string unchanged7 = Original("10000007");
  const std::string unchanged8 = Original("10000008");
  const std::string unchanged10 = Original("10000010");
  const TChangeCase cases[] = {
      {"insert then post",
       {"SET r = Open( h )", "SET ins = Insert( h )", "SET a = SetValue( h, \"Last Name\", \"Newman\" )",
        "SET active = GetInstanceActive( h )", "SET post = Post( h )", "SET after = GetInstanceActive( h )",
        "SET sid = GetValue( h, \"Cust Sid\" )", "SET found = Locate( h, \"Cust Sid\", sid )"},
       {{"INS", "SUCCESS"},
        {"A", "SUCCESS"},
        {"ACTIVE", "TRUE"},
        {"POST", "SUCCESS"},
        {"AFTER", "FALSE"},
        {"FOUND", "SUCCESS"}},
       nullptr,
       {},
       1},
      {"edit then post",
       {"SET r = Open( h )", "SET found = Locate( h, \"Cust Sid\", \"10000003\" )", "SET edit = Edit( h )",
        "SET active = GetInstanceActive( h )", "SET a = SetValue( h, \"Last Name\", \"Edited\" )",
        "SET post = Post( h )", "SET after = GetInstanceActive( h )"},
       {{"EDIT", "SUCCESS"}, {"ACTIVE", "TRUE"}, {"A", "SUCCESS"}, {"POST", "SUCCESS"}, {"AFTER", "FALSE"}},
       "10000003",
       {true, "Edited"},
       0},
      {"delete",
       {"SET r = Open( h )", "SET found = Locate( h, \"Cust Sid\", \"10000004\" )", "SET del = Delete( h )"},
       {{"FOUND", "SUCCESS"}, {"DEL", "SUCCESS"}},
       "10000004",
       {},
       -1},
      {"cancel an edit",
       {"SET r = Open( h )", "SET found = Locate( h, \"Cust Sid\", \"10000007\" )", "SET edit = Edit( h )",
        "SET a = SetValue( h, \"Last Name\", \"Dropped\" )", "SET c = Cancel( h )",
        "SET after = GetInstanceActive( h )", "SET post = Post( h )"},
       {{"C", "SUCCESS"}, {"AFTER", "FALSE"}, {"POST", "SUCCESS"}},
       "10000007",
       {true, unchanged7},
       0},
      {"roll an insert back",
       {"SET r = Open( h )", "SET ins = Insert( h )", "SET a = SetValue( h, \"Last Name\", \"Never\" )",
        "SET c = Rollback( h )", "SET after = GetInstanceActive( h )", "SET r = First( h )"},
       {{"C", "SUCCESS"}, {"AFTER", "FALSE"}, {"R", "SUCCESS"}},
       nullptr,
       {},
       0},
      {"refresh drops what was not posted",
       {"SET r = Open( h )", "SET found = Locate( h, \"Cust Sid\", \"10000008\" )", "SET edit = Edit( h )",
        "SET a = SetValue( h, \"Last Name\", \"Dropped\" )", "SET rec = RefreshRecord( h, 0, 0 )",
        "SET v = GetValue( h, \"Last Name\" )", "SET all = Refresh( h )"},
       {{"REC", "SUCCESS"}, {"V", unchanged8.c_str()}, {"ALL", "SUCCESS"}},
       "10000008",
       {true, unchanged8},
       0},
      {"post all",
       {"SET r = Open( h )", "SET found = Locate( h, \"Cust Sid\", \"10000009\" )", "SET edit = Edit( h )",
        "SET a = SetValue( h, \"Last Name\", \"All\" )", "SET pa = PostAll( h )",
        "SET after = GetInstanceActive( h )"},
       {{"PA", "TRUE"}, {"AFTER", "FALSE"}},
       "10000009",
       {true, "All"},
       0},
      // Failures are answered as failures, so that a script never takes them for a write.
      {"moves on a closed object",
       {"SET r = Open( h )", "SET r = Close( h )", "SET first = First( h )", "SET next = Next( h )",
        "SET prior = Prior( h )", "SET last = Last( h )"},
       {{"FIRST", "UNABLETOREADFIRSTROW"},
        {"NEXT", "UNABLETOREADNEXTROW"},
        {"PRIOR", "UNABLETOREADPRIORROW"},
        {"LAST", "UNABLETOREADLASTROW"}},
       nullptr,
       {},
       0},
      {"no record the filters let through",
       {"SET f = SetFilter( h, \"Mark1\", 1, \"NONE\" )", "SET r = Open( h )", "SET first = First( h )",
        "SET last = Last( h )", "SET eof = EOF( h )"},
       {{"FIRST", "UNABLETOREADFIRSTROW"}, {"LAST", "UNABLETOREADLASTROW"}, {"EOF", "TRUE"}},
       nullptr,
       {},
       0},
      {"post on an object never opened",
       {"SET a = SetValue( h, \"No Such Attribute\", \"x\" )", "SET post = Post( h )"},
       {{"A", "ATTRIBUTENOTFOUND"}, {"POST", "UNABLETOPOST"}},
       nullptr,
       {},
       0},
      {"an attribute the object does not have",
       {"SET r = Open( h )", "SET found = Locate( h, \"Cust Sid\", \"10000010\" )", "SET edit = Edit( h )",
        "SET a = SetValue( h, \"No Such Attribute\", \"x\" )", "SET post = Post( h )"},
       {{"A", "ATTRIBUTENOTFOUND"}, {"POST", "SUCCESS"}},
       "10000010",
       {true, unchanged10},
       0},
  };
  // Each case counts customers before running and checks the change in count and, where Sid is
  // set, the stored last name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const int before = CustomerCount();
    auto p = NewProcessor();
    TTarvexV8ScrLang& processor = *p;
    std::string script = "SET h = CreateBO( 5 )\r\n";
    for (const std::string& line : c.Lines) script += line + "\r\n";
    processor.SetScript(script);
    processor.OpenScript();
    processor.Execute(true);
    EXPECT_EQ(processor.ErrorMessage(), "");
    for (const auto& [name, answer] : c.Answers) EXPECT_EQ(Var(processor, name), answer) << name;
    // Freeing the processor clears the filters a case set on the shared customers object;
    // otherwise the filter of the no-record case would limit CustomerCount.
    p.reset();
    // Added is +1 for the insert, -1 for the delete, and 0 for every other case.
    EXPECT_EQ(CustomerCount(), before + c.Added);
    if (c.Sid) {
      const TStored stored = Stored(c.Sid);
      EXPECT_EQ(stored.Found, c.Stored.Found);
      EXPECT_EQ(stored.LastName, c.Stored.LastName);
    }
  }
}

TEST_F(V8ScrLangChanges, ACommandAnswersItsOwnFailureNotAnEarlierOne) {
  auto p = NewProcessor();
  // Only the first Delete is refused, so the second one must succeed.
  FFaults->RefuseNextDelete();
  Run(*p,
      {"SET h = CreateBO( 5 )", "SET r = Open( h )", "SET found = Locate( h, \"Cust Sid\", \"10000005\" )",
       "SET bad = SetValue( h, \"No Such Attribute\", \"x\" )", "SET del = Delete( h )",
       "SET again = Delete( h )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  // The failed SetValue comes first; the refused Delete must answer its own UNABLETODELETE, not
  // carry BAD's answer over.
  EXPECT_EQ(Var(*p, "BAD"), "ATTRIBUTENOTFOUND");
  EXPECT_EQ(Var(*p, "DEL"), "UNABLETODELETE");
  EXPECT_EQ(Var(*p, "AGAIN"), "SUCCESS");
  // The repeated Delete removed the customer.
  EXPECT_FALSE(Stored("10000005").Found);
}

namespace {

// Customers whose close fails with a code that has no name.
class TFailingCloseCustomers : public tarvex::dataaccess::TCustomerDAO {
 public:
  using TCustomerDAO::TCustomerDAO;
  // Sets error 9999, which has no name, with a message holding quotes and an expression-like tail,
  // then reports failure.
  bool Close() override {
    SetObjectError(9999, "closed \"badly\" + RESPONSECODE");
    return false;
  }
};

}  // namespace

TEST_F(V8ScrLangChanges, AFailureWithoutANameAnswersItsMessageQuoted) {
  // The first class registered for a dataset wins, so the failing class goes
  // into a factory of its own ahead of the others.
  auto factory = std::make_unique<tarvex::dataaccess::TTarvexDAOFactory>();
  // Registered for dataset 5 before the standard registrations, so this class is the one used.
  factory->RegisterDataAccessObject(5, tarvex::dataaccess::DAOClass<TFailingCloseCustomers>());
  tarvex::dataaccess::RegisterTarvexV8DataAccessObjects(*factory);
  // Installs the factory for every object made after this point.
  tarvex::dataaccess::SetDAOFactory(std::move(factory));
  auto p = NewProcessor();
  Run(*p, {"SET h = CreateBO( 8 )", "SET c = Close( h )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  // The answer is the message itself with its quotes escaped; + RESPONSECODE stays plain text.
  EXPECT_EQ(tarvex::common::UnescapeQuotes(Var(*p, "C")), "closed \"badly\" + RESPONSECODE");
}

TEST_F(V8ScrLangChanges, ADeleteByIdReachesOnlyARecordTheOtherFiltersLetThrough) {
  // The lines the REST delete writes for filters "Cust Sid,EQ,10000006;Last Name,EQ,Nobody".
  auto p = NewProcessor();
  // The second filter matches no record, so Locate answers empty and the IF branch never runs
  // Delete.
  Run(*p, {"SET h = CreateBO( 5 )", "SET rstat = SetFilter( h, \"Cust Sid\", 1, \"10000006\" )",
           "SET rstat = SetFilter( h, \"Last Name\", 1, \"Nobody\" )", "SET r = Open( h )",
           "SET found = Locate( h, \"Cust Sid\", \"10000006\" )", "IF found = \"SUCCESS\" THEN",
           "  SET del = Delete( h )", "ENDIF"});
  EXPECT_EQ(p->ErrorMessage(), "");
  EXPECT_EQ(Var(*p, "FOUND"), "");
  EXPECT_EQ(Var(*p, "DEL"), "");
  // The customer is still stored.
  EXPECT_TRUE(Stored("10000006").Found);
}

TEST_F(V8ScrLangChanges, AReferenceHandleWorksLikeAnyOther) {
  using tarvex::dataaccess::testing::TTestOrders;
  // Registers the order class for dataset 7 so that CreateBO( 24 ) makes an order object with an
  // Items reference.
  FStore.Factory().RegisterDataAccessObject(7, tarvex::dataaccess::DAOClass<TTestOrders>());
  auto p = NewProcessor();
  Run(*p, {"SET h = CreateBO( 24 )", "SET r = Open( h )", "SET items = GetReferenceBO( h, \"Items\" )",
           "SET r = Open( items )", "SET first = First( items )", "SET upc = GetValue( items, \"Scan UPC\" )",
           "SET qty = GetValue( items, \"Qty\" )", "SET next = Next( items )",
           "SET upc2 = GetValue( items, \"Scan UPC\" )", "SET again = GetReferenceBO( h, \"items\" )",
           "SET bad = SetValue( items, \"No Such Attribute\", 1 )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  // The answer is the wrapper's handle for the order object's Items reference object, whose
  // dataset id is 102.
  EXPECT_EQ(Var(*p, "ITEMS"), std::to_string(FWrapper->DAOToHandle(
                                  FWrapper->V8TableIDToDAO(7)->GetReferenceDAOForAttribute("Items"))));
  EXPECT_EQ(FWrapper->HandleToDAO(std::stoi(Var(*p, "ITEMS")))->DatasetID(), 102);
  EXPECT_EQ(Var(*p, "FIRST"), "SUCCESS");
  // The seeded order: two of item 3 and one of item 8.
  EXPECT_EQ(Var(*p, "UPC"), "0400000000003");
  EXPECT_EQ(Var(*p, "QTY"), "2");
  EXPECT_EQ(Var(*p, "NEXT"), "SUCCESS");
  EXPECT_EQ(Var(*p, "UPC2"), "0400000000008");
  // Asking again, with the name in lower case, gives the same handle rather than a new slot.
  EXPECT_EQ(Var(*p, "AGAIN"), Var(*p, "ITEMS"));
  // The reference handle answers an unknown attribute like any other handle.
  EXPECT_EQ(Var(*p, "BAD"), "ATTRIBUTENOTFOUND");
}

// ---- Fixed answers ----

TEST_F(V8ScrLang, AnswersOfTheCommandsWithoutData) {
  auto p = NewProcessor();
  Run(*p, {"SET status = GetStatus( )", "SET api = APIVersion( )", "SET connect = Connect( a, b, c )",
           "SET push = PushEventResponse( h, 0, TRUE )", "SET pop = PopEventResponse( h )",
           "SET save = SaveState( h )", "SET pref = GetBOPref( h, SOMEPREF )",
           "SET code = GetLastErrorCode( )", "SET fn = GetLastErrorFunction( )",
           "SET spread = SpreadGlobalDiscount( 5 )", "SET print = Print( a, b, c )",
           "SET log = Log( 3, \"hello\", x, Area )", "SET event = LogEvent( 3, \"hello\" )",
           "SET lcm = ListAndClearModified( 2, ITEM )", "SET code2 = ScriptErrorCode( )"});
  EXPECT_EQ(p->ErrorMessage(), "");
  // Status is a fixed multi-line block joined by CR LF.
  EXPECT_EQ(
      Var(*p, "STATUS"),
      "TarvexV8 v3.1\r\nAPIVersion 001.000.000\r\nEnabled            = TRUE\r\nLastErrorCode      = 0\r\n"
      "LastErrorFunction  = \r\nLastErrorMessage   = ");
  EXPECT_EQ(Var(*p, "API"), "8.6.0");
  EXPECT_EQ(Var(*p, "CONNECT"), "TRUE");
  // These commands need no data and answer empty.
  for (const char* empty : {"PUSH", "POP", "SAVE", "PREF", "FN", "PRINT", "LOG", "EVENT", "LCM"})
    EXPECT_EQ(Var(*p, empty), "") << empty;
  EXPECT_EQ(Var(*p, "CODE"), "0");
  EXPECT_EQ(Var(*p, "CODE2"), "0");
  // No invoice object was made.
  EXPECT_EQ(Var(*p, "SPREAD"), "INVALIDBOHANDLE");

  // LOG and LISTANDCLEARMODIFIED need two parameters.
  for (const char* line : {"SET r = Log( 3 )", "SET r = ListAndClearModified( 2 )"}) {
    auto q = NewProcessor();
    Run(*q, {line});
    EXPECT_EQ(q->ErrorCode(), 5) << line;
    EXPECT_NE(q->ErrorMessage().find("List index out of bounds"), std::string::npos) << q->ErrorMessage();
  }
}

TEST(V8ScrLangFactory, MakesProcessorsWithAndWithoutAConnection) {
  TTarvexV8ScrLangFactory factory;
  // GetInstance without an argument still yields a script processor.
  auto plain = factory.GetInstance();
  ASSERT_NE(dynamic_cast<TTarvexV8ScrLang*>(plain.get()), nullptr);
  // A processor with no connection: CreateBO still answers handle 2, but Open finds no object and
  // Connect answers FALSE.
  auto processor = factory.GetInstance(nullptr);
  processor->SetScript("SET h = CreateBO( 5 )\r\nSET r = Open( h )\r\nSET c = Connect( a, b, c )");
  processor->OpenScript();
  processor->Execute(true);
  EXPECT_EQ(processor->ScriptVars().Value("H"), "2");
  EXPECT_EQ(processor->ScriptVars().Value("R"), "INVALIDBOHANDLE");
  EXPECT_EQ(processor->ScriptVars().Value("C"), "FALSE");
}

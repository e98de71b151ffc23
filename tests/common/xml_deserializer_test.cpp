/*
 * Table tests for the XML deserializer, run through helpers from serializer_records.h with the
 * format name kXML. ReadRecords turns a body into rows of name=value texts. ReadError returns the
 * text of the syntax error that was raised. Each failing expectation prints the body that caused
 * it.
 */
#include "common/xml_deserializer.h"

#include <gtest/gtest.h>

#include "serializer_records.h"

using namespace tarvex::common::testing;

namespace {
// Format name passed to every helper call.
const char kXML[] = "XML";
}

TEST(XMLDeserializer, ReadsRecords) {
  struct Case {
    // Entity and character references are decoded in names and values, so &#233;, &#xE9; and
    // &#8364; each become one byte. Unknown or malformed references, a lone & and &#0; stay as
    // written. CDATA is kept raw, a comment inside a value is dropped, and blanks around a value
    // are kept.
    const char* body;
    // Each Tab element is one row, and each child of a Tab is one name=value text. The name is the
    // first attribute's value and the value is the element's text, so <ATT1 id="B"/> gives B=.
    Records expected;
  } cases[] = {
      {R"(<Tabs><Tab><ATT0 id="A">1</ATT0><ATT1 id="B"/></Tab><Tab><ATT0 id="A">3</ATT0></Tab></Tabs>)",
       {{"A=1", "B="}, {"A=3"}}},
      {"<?xml version=\"1.0\"?>\r\n<!-- records -->\r\n<Tabs>\r\n  <Tab>\r\n    <ATT0 id=\"A\">1</ATT0>\r\n"
       "\t<ATT1 id=\"B\" />\r\n  </Tab>\r\n  <Tab>\r\n    <ATT0 id=\"A\">3</ATT0>\r\n  </Tab>\r\n</Tabs>\r\n",
       {{"A=1", "B="}, {"A=3"}}},
      {"<Tabs/>", {}},
      {"<Tabs></Tabs>", {}},
      {"<Tabs>\r\n</Tabs>", {}},
      {"", {}},
      {R"(<Tabs><Tab/><Tab><ATT0 id="A">1</ATT0></Tab></Tabs>)", {{}, {"A=1"}}},
      // The server's own answers write the id in single quotes.
      {R"(<Tabs><Tab><ATT0 id='C'>x</ATT0><ATT1 id = "D">y</ATT1></Tab></Tabs>)", {{"C=x", "D=y"}}},
      // The name is the first attribute's value, whatever the attribute is called.
      {R"(<Tabs><Tab><F name="N" id="I">v</F><G>w</G></Tab></Tabs>)", {{"N=v", "=w"}}},
      {R"(<Tabs><Tab><ATT0 id="A&amp;B">x &amp; y &lt;&gt;&quot;&apos;&#233;&#xE9;&#8364;</ATT0></Tab></Tabs>)",
       {{"A&B=x & y <>\"'\xE9\xE9\x80"}}},
      {R"(<Tabs><Tab><ATT0 id="A">&bogus; & &#xZZ; &#0;</ATT0></Tab></Tabs>)", {{"A=&bogus; & &#xZZ; &#0;"}}},
      {R"(<Tabs><Tab><ATT0 id="A"><![CDATA[a<b&amp;]]> c<!-- note --> d</ATT0></Tab></Tabs>)",
       {{"A=a<b&amp; c d"}}},
      {R"(<Tabs><Tab><ATT0 id="a>b">  x  </ATT0></Tab></Tabs>)", {{"a>b=  x  "}}},
      // The walk ends at the root's end tag.
      {R"(<Tabs><Tab><ATT0 id="A">1</ATT0></Tab></Tabs><Tabs><Tab/></Tabs>)", {{"A=1"}}},
  };
  // Declarations, comments, CR LF and tabs between elements are skipped. An empty body or an empty
  // root gives no rows, and an empty Tab gives an empty row.
  for (const auto& c : cases) EXPECT_EQ(ReadRecords(kXML, c.body), c.expected) << c.body;
}

TEST(XMLDeserializer, RejectsMalformedAndTruncatedBodies) {
  struct Case {
    const char* body;
    // Positions are zero-based offsets into the body. In <Tabs>text the t is at 6, right after the
    // six characters of <Tabs>. A body cut off after <Tabs><Tab><ATT0 id="A">1 ends at 25, its
    // length.
    const char* error;
  } cases[] = {
      {R"(<Tabs>text</Tabs>)", R"(ESerializerSyntaxError: Invalid character "t" at position 6)"},
      {R"(<Tabs><Tab><ATT0 id="A"><b/></ATT0></Tab></Tabs>)",
       R"(ESerializerSyntaxError: Invalid character "<" at position 24)"},
      {R"(<Tabs><Tab><ATT0 id=A>1</ATT0></Tab></Tabs>)",
       R"(ESerializerSyntaxError: Invalid character "A" at position 20)"},
      {R"(<Tabs><Tab><ATT0 id="A">1)", "ESerializerSyntaxError: Unexpected end of data at position 25"},
      {R"(<Tabs><Tab><ATT0 id="A">1</ATT0>)",
       "ESerializerSyntaxError: Unexpected end of data at position 32"},
      {R"(<Tabs><Tab><ATT0 id="A)", "ESerializerSyntaxError: Unexpected end of data at position 22"},
      {R"(<Tabs><Tab><!-- cut)", "ESerializerSyntaxError: Unexpected end of data at position 19"},
      // End tags that close another element than the open one.
      {R"(<Tabs><Tab><ATT0 id="A">1</ATT1></Tab></Tabs>)",
       "ESerializerSyntaxError: The end tag at position 25 does not close <ATT0>"},
      {R"(<Tabs><Tab><ATT0 id="A">1</ATT0></Tabx></Tabs>)",
       "ESerializerSyntaxError: The end tag at position 32 does not close <Tab>"},
      {R"(<Tabs><Tab><ATT0 id="A">1</ATT0></Tab></Tab>)",
       "ESerializerSyntaxError: The end tag at position 38 does not close <Tabs>"},
      {R"(<Tabs><Tab></Tabs>)", "ESerializerSyntaxError: The end tag at position 11 does not close <Tab>"},
  };
  // A mismatched end tag is reported at the offset of its '<' together with the element still
  // open. For <Tabs><Tab></Tabs> that is position 11 and <Tab>.
  for (const auto& c : cases) EXPECT_EQ(ReadError(kXML, c.body), c.error) << c.body;

  // A well-formed body mixing a declaration, entities, single quotes, an empty Tab, CR LF between
  // elements and CDATA must give an empty result.
  EXPECT_EQ(FirstBadPrefix(kXML,
                           "<?xml version=\"1.0\"?><Tabs><Tab><ATT0 id=\"A\">1 &amp; 2</ATT0><ATT1 id='B'/>"
                           "</Tab>\r\n<Tab/><Tab><X a=\"1\"><![CDATA[c]]></X></Tab></Tabs>"),
            "");
}

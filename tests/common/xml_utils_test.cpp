/*
 * Tests the pugixml attribute readers, child lookup by name and the BeautifyXML layout function.
 * The fixture loads one CONFIG element with one attribute per case, plus a comment, a text node
 * and two children whose names differ only in case. Each reader takes a node, an attribute name
 * and a default. RaisedMessage runs a read and returns the raw message of any EKSException it
 * raises, so failing reads can be checked by their text.
 */
#include "common/xml_utils.h"

#include <gtest/gtest.h>

#include "common/ks_exception.h"

using namespace tarvex::common;

namespace {

class XmlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // parse_comments keeps the comment as a node, so the first child of CONFIG is the comment that
    // the integer and lookup tests rely on.
    ASSERT_TRUE(doc_.load_string(R"(<CONFIG Port="" Bad="80a" Num="8080" Neg="-12" Big="99999999999"
        Rate="2.5" RateBad="2,5" Name="Main  store" EmptyName="" yes="yes" True="True" one="1" minus="-1"
        no="no" zero="0" two="2" blank=""><!--c-->text<SMTP Host="h"/><smtp Host="second"/></CONFIG>)",
                                 pugi::parse_default | pugi::parse_comments));
    root_ = doc_.child("CONFIG");
  }
  pugi::xml_document doc_;
  pugi::xml_node root_;
};

// The message text inside the frame, or "" when nothing was raised.
template <class F>
std::string RaisedMessage(F&& read) {
  try {
    read();
  } catch (const EKSException& e) {
    // RawMessage is the text alone. Message adds the surrounding frame, which is checked further
    // down.
    return e.RawMessage();
  }
  return "";
}

}  // namespace

TEST_F(XmlFixture, IntegerReader) {
  struct Case {
    const char* name;
    int32_t expected;
  } cases[] = {{"Port", 7}, {"Missing", 7}, {"Num", 8080}, {"Neg", -12}, {"num", 7}};
  // An empty attribute and a missing one both give the default. Names match exactly, so num does
  // not find Num.
  for (const auto& c : cases) EXPECT_EQ(GetAttrInt(root_, c.name, 7), c.expected) << c.name;
  // An empty node, and a comment node with no attributes, also give the default.
  EXPECT_EQ(GetAttrInt(pugi::xml_node(), "Num", 7), 7);
  EXPECT_EQ(GetAttrInt(root_.first_child(), "Num", 7), 7);  // a comment has no attributes

  // Trailing letters raise, and so does a value beyond the 32-bit range. The message quotes the
  // attribute name and its text.
  EXPECT_EQ(RaisedMessage([&] { GetAttrInt(root_, "Bad", 0); }),
            "Invalid integer value found in Bad: \"80a\"");
  EXPECT_EQ(RaisedMessage([&] { GetAttrInt(root_, "Big", 0); }),
            "Invalid integer value found in Big: \"99999999999\"");
}

TEST_F(XmlFixture, IntegerFailureCarriesTheWholeFrame) {
  pugi::xml_document doc;
  doc.load_string(R"(<PORTS Port="80a"/>)");
  try {
    GetAttrInt(doc.child("PORTS"), "Port", 80);
    FAIL() << "no exception";
  } catch (const EKSException& e) {
    // The frame separates its lines with CR alone and has a rule of 71 dashes under the heading.
    EXPECT_EQ(e.Message(), "INTERNAL ERROR: A serious internal error has occurred\r" + std::string(71, '-') +
                               "\rThe generated error message follows:\r\r"
                               "Invalid integer value found in Port: \"80a\"\r\r"
                               "Contact Kestrom Software tech support");
  }
}

TEST_F(XmlFixture, BooleanReader) {
  struct Case {
    const char* name;
    bool def;
    bool expected;
  } cases[] = {{"yes", false, true},    {"True", false, true},   {"one", false, true}, {"minus", false, true},
               {"no", true, false},     {"zero", true, false},   {"two", true, false}, {"blank", true, true},
               {"blank", false, false}, {"Missing", true, true}, {"Name", true, false}};
  // yes, True, 1 and -1 read as true; no, 0 and 2 read as false. An empty or missing value gives
  // the default, and any other text, such as Name, reads as false.
  for (const auto& c : cases) EXPECT_EQ(GetAttrBool(root_, c.name, c.def), c.expected) << c.name;
}

TEST_F(XmlFixture, StringAndFloatReaders) {
  // Text is returned unchanged, including the inner double blank. An empty attribute is returned
  // as empty, not as the default.
  EXPECT_EQ(GetAttrStr(root_, "Name", "d"), "Main  store");
  EXPECT_EQ(GetAttrStr(root_, "EmptyName", "d"), "");
  EXPECT_EQ(GetAttrStr(root_, "Missing", "d"), "d");
  EXPECT_EQ(GetAttrStr(pugi::xml_node(), "Name", "d"), "d");

  EXPECT_DOUBLE_EQ(GetAttrFloat(root_, "Rate", 0), 2.5);
  // An empty value gives the default for floats as it does for integers. A comma used as the
  // decimal separator raises instead.
  EXPECT_DOUBLE_EQ(GetAttrFloat(root_, "Port", 1.5), 1.5);
  EXPECT_DOUBLE_EQ(GetAttrFloat(root_, "Missing", 1.5), 1.5);
  std::string msg = RaisedMessage([&] { GetAttrFloat(root_, "RateBad", 0); });
  EXPECT_NE(msg.find("RateBad"), std::string::npos) << msg;
  EXPECT_NE(msg.find("\"2,5\""), std::string::npos) << msg;
}

TEST_F(XmlFixture, FindChildNodeIgnoresCaseAndTakesTheFirst) {
  // Lookup ignores case and returns the first match, so SMTP wins over smtp. #TEXT and #comment
  // find text and comment nodes. A miss or an empty parent gives an empty node.
  EXPECT_EQ(GetAttrStr(FindChildNode(root_, "smtp"), "Host", ""), "h");
  EXPECT_EQ(FindChildNode(root_, "#TEXT").value(), std::string("text"));
  EXPECT_EQ(FindChildNode(root_, "#comment").type(), pugi::node_comment);
  EXPECT_FALSE(FindChildNode(root_, "PORTS"));
  EXPECT_FALSE(FindChildNode(pugi::xml_node(), "SMTP"));
}

TEST(BeautifyXML, GoldenLayouts) {
  struct Case {
    const char* input;
    bool closeOnNewLine;
    bool attributesOnNewLines;
    const char* expected;
  } cases[] = {
      {"", true, true, ""},
      {"  \r\n ", false, false, ""},
      {"<a><b>x</b></a>", false, false, "<a>\r\n  <b>x</b>\r\n</a>"},
      {"<a><b>x</b></a>", true, false, "<a>\r\n  <b>\r\n    x\r\n  </b>\r\n</a>"},
      {"<a>\r\n  <b>x</b>\r\n</a>", false, false, "<a>\r\n  <b>x</b>\r\n</a>"},
      {"<?xml version=\"1.0\"?><a><!-- <no> --><b k=\"1\"/></a>", false, false,
       "<?xml version=\"1.0\"?>\r\n<a>\r\n  <!-- <no> -->\r\n  <b k=\"1\"/>\r\n</a>"},
      {"<a x=\"1  <2>\" y=\"3\"><b z=\"4\"/></a>", true, true,
       "<a\r\n  x=\"1  <2>\"\r\n  y=\"3\">\r\n  <b\r\n    z=\"4\"/>\r\n</a>"},
      {"<a x=\"1  <2>\" y=\"3\"><b z=\"4\"/></a>", true, false,
       "<a x=\"1  <2>\" y=\"3\">\r\n  <b z=\"4\"/>\r\n</a>"},
      {"<a>\tt\"<x>\"</a>", false, false, "<a>\tt\"<x>\"</a>"},
      {"<a><b>", false, false, "<a>\r\n  <b>"},
  };
  // Each level is indented by two blanks and lines end in CR LF. Without closeOnNewLine, an
  // element holding only text stays on one line; with it, the text moves to its own line one level
  // deeper. Markup-like text inside attribute values and comments is not split, mixed text is left
  // as it is, and blank-only input gives empty.
  for (const auto& c : cases)
    EXPECT_EQ(BeautifyXML(c.input, c.closeOnNewLine, c.attributesOnNewLines), c.expected) << c.input;
}

// Indentation blanks of laid-out text are not taken for content.
TEST(BeautifyXML, LaysOutALaidOutDocumentAsItWas) {
  // Laying out an already laid-out document must give the same text back.
  std::string once = BeautifyXML("<A><B k=\"v w\"><C/><C/></B><!--x--></A>", true, true);
  EXPECT_EQ(BeautifyXML(once, true, true), once);
  EXPECT_EQ(BeautifyXML(BeautifyXML("<A><B>1</B></A>", false, false), false, false),
            "<A>\r\n  <B>1</B>\r\n</A>");
}

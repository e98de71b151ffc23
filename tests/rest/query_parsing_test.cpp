// The query keys cols, filters, sorts, start and limit as the business object reads them.
#include <gtest/gtest.h>

#include "common/variant_utils.h"
#include "rest/abstract_rest_bo.h"

using namespace tarvex::rest;
using tarvex::common::VariantToText;

namespace {

using Fields = std::vector<std::string>;

// Joins expected values with kFilterValueJoiner, the separator placed between the several values
// of an IN filter, with none before the first.
std::string Joined(std::initializer_list<const char*> AParts) {
  std::string s;
  for (const char* p : AParts) {
    if (!s.empty()) s += kFilterValueJoiner;
    s += p;
  }
  return s;
}

}  // namespace

// Columns split at each comma; a field opening with a double quote runs to its closing quote, a
// doubled quote inside stands for one quote, and an unclosed quote takes the rest of the text.
TEST(QueryCols, SplitAtCommasWithQuotedFields) {
  struct {
    const char* query;
    Fields cols;
  } kCases[] = {
      {"", {}},
      {"Cust Sid", {"Cust Sid"}},
      {"Cust Sid,First Name", {"Cust Sid", "First Name"}},
      {" a , b ", {" a ", " b "}},  // blanks are kept
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {",", {"", ""}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"open", {"open"}},
      {"x\"y\",z", {"x\"y\"", "z"}},  // a quote inside a field is no quoting
  };
  // A fresh object per case, so nothing carries over from the previous query.
  for (const auto& c : kCases) {
    TAbstractRESTBO bo(5);
    bo.SetAttributeList(c.query);
    EXPECT_EQ(bo.Attributes(), c.cols) << "[" << c.query << "]";
  }
}

// Filters split at semicolons, then into column, operator and values. EQ takes a value only from
// exactly three fields, so "A,EQ,1,2" and "A,EQ" keep an empty value; IN gathers every value after
// the operator; GELE with two values keeps none here; an unknown operator gives code 0.
TEST(QueryFilters, ItemsFieldsAndValues) {
  struct Expected {
    const char* attribute;
    int32_t op;
    std::string value;
  };
  struct {
    const char* query;
    std::vector<Expected> filters;
  } kCases[] = {
      {"", {}},
      {"Cust Sid,EQ,1001", {{"Cust Sid", 1, "1001"}}},
      {"invoice sid,eq,123", {{"invoice sid", 1, "123"}}},
      {"A,EQ,1,2", {{"A", 1, ""}}},  // EQ takes a value only from exactly three fields
      {"A,EQ", {{"A", 1, ""}}},
      {"A,IN,1,2,3", {{"A", 17, Joined({"1", "2", "3"})}}},
      {"A,OS,x", {{"A", 19, "x"}}},
      {"A,IN", {{"A", 17, ""}}},
      {"A,GELE,1,5", {{"A", 10, ""}}},
      {"A,XX,1", {{"A", 0, ""}}},
      {"A,LK,Sm%", {{"A", 14, "Sm%"}}},
      {"A,NN,", {{"A", 8, ""}}},
      {"Last Name,EQ,\"Smith, Jr\"", {{"Last Name", 1, "Smith, Jr"}}},
      {"Last Name,IN,\"a,b\",c", {{"Last Name", 17, Joined({"a,b", "c"})}}},
      {"A,EQ,1;B,NE,2", {{"A", 1, "1"}, {"B", 2, "2"}}},
  };
  for (const auto& c : kCases) {
    TAbstractRESTBO bo(5);
    bo.SetFilterList(c.query);
    // Checking the count first keeps the indexing below within the list.
    ASSERT_EQ(bo.Filters().size(), c.filters.size()) << "[" << c.query << "]";
    for (size_t i = 0; i < c.filters.size(); ++i) {
      EXPECT_EQ(bo.Filters()[i]->AttributeName, c.filters[i].attribute) << c.query;
      EXPECT_EQ(bo.Filters()[i]->Op, c.filters[i].op) << c.query;
      EXPECT_EQ(VariantToText(bo.Filters()[i]->Value), c.filters[i].value) << c.query;
    }
  }
}

// An opening parenthesis anywhere, even in a value or after a valid filter, leaves no filters at
// all and also clears those set by the earlier call.
TEST(QueryFilters, AnOpeningParenthesisDropsEveryFilter) {
  for (const char* query : {"A,EQ,(1)", "A,EQ,1;B,EQ,f(x)", "(A,EQ,1)", "A,IN,1,2;("}) {
    TAbstractRESTBO bo(5);
    bo.SetFilterList("A,EQ,old");
    bo.SetFilterList(query);
    EXPECT_TRUE(bo.Filters().empty()) << query;
  }
}

// A malformed text does not throw; the object keeps a message for the first fault found, numbering
// filters from 1, so in "A,EQ,1;" the empty text after the semicolon is filter 2.
TEST(QueryFilters, MalformedFilterTextsKeepTheFaultTheyAreRefusedWith) {
  const struct {
    const char* query;
    const char* problem;
  } kCases[] = {
      {"Cust Sid",
       "Invalid request: the filter \"Cust Sid\" names no operator (a filter is column,operator,value)"},
      {"Cust Sid,EQ,1;;;",
       "Invalid request: filter 2 of \"Cust Sid,EQ,1;;;\" is empty (filters are separated by \";\")"},
      {"A,EQ,1;", "Invalid request: filter 2 of \"A,EQ,1;\" is empty (filters are separated by \";\")"},
      {";", "Invalid request: filter 1 of \";\" is empty (filters are separated by \";\")"},
      {",EQ,1", "Invalid request: the filter \",EQ,1\" names no column"},
      {"\"Cust Sid,EQ,1",
       "Invalid request: the filter \"\"Cust Sid,EQ,1\" has a double quote that is not closed"},
      // The first fault is the one named.
      {"A,XX,1;B", "Invalid request: the filter \"A,XX,1\" names no known operator"},
  };
  for (const auto& c : kCases) {
    TAbstractRESTBO bo(5);
    EXPECT_NO_THROW(bo.SetFilterList(c.query)) << c.query;
    EXPECT_EQ(bo.FilterProblem(), c.problem) << c.query;
  }
  // Valid texts, quoted or with two filters, leave the problem empty.
  TAbstractRESTBO bo(5);
  bo.SetFilterList("\"Last Name\",EQ,\"a,b\"");
  EXPECT_EQ(bo.FilterProblem(), "");
  bo.SetFilterList("Cust Sid,EQ,1;Last Name,EQ,B");
  EXPECT_EQ(bo.FilterProblem(), "");
  EXPECT_EQ(bo.Filters().size(), 2u);
}

// Each sort is column then direction: "desc", "descending" with blanks around it and "DESCx" read
// as descending, while no direction or ASC is ascending; names keep their blanks, and quoting lets
// a name hold a comma.
TEST(QuerySorts, ColumnAndDirection) {
  TAbstractRESTBO bo(5);
  bo.SetSortList("Last Name,desc;First Name; Cust Sid , descending ;\"a,b\",ASC;x, DESCx");
  ASSERT_EQ(bo.Sorts().size(), 5u);
  EXPECT_EQ(bo.Sorts()[0]->AttributeName, "Last Name");
  EXPECT_FALSE(bo.Sorts()[0]->Ascending);
  EXPECT_TRUE(bo.Sorts()[1]->Ascending);
  EXPECT_EQ(bo.Sorts()[2]->AttributeName, " Cust Sid ");
  EXPECT_FALSE(bo.Sorts()[2]->Ascending);
  EXPECT_EQ(bo.Sorts()[3]->AttributeName, "a,b");
  EXPECT_TRUE(bo.Sorts()[3]->Ascending);
  EXPECT_FALSE(bo.Sorts()[4]->Ascending);
  bo.SetSortList("");
  EXPECT_TRUE(bo.Sorts().empty());
}

// Start and limit begin at 0 and take whole decimal int32 values, negatives included; empty text,
// trailing letters, a fraction or 2147483648, one past the int32 maximum, leave the previous
// value, here 7.
TEST(QueryPaging, StartAndLimitTakeDecimalIntegersOnly) {
  TAbstractRESTBO bo(5);
  EXPECT_EQ(bo.Start(), 0);
  EXPECT_EQ(bo.Limit(), 0);
  struct {
    const char* query;
    int32_t expected;  // after a previous value of 7
  } kCases[] = {{"3", 3},         {"0", 0},  {"-2", -2}, {"", 7},
                {"abc", 7},       {"3x", 7}, {"1.5", 7}, {"2147483647", 2147483647},
                {"2147483648", 7}};
  for (const auto& c : kCases) {
    bo.SetStart("7");
    bo.SetLimit("7");
    bo.SetStart(c.query);
    bo.SetLimit(c.query);
    EXPECT_EQ(bo.Start(), c.expected) << c.query;
    EXPECT_EQ(bo.Limit(), c.expected) << c.query;
  }
}

// Besides emptying the three lists, ResetLists puts the format back to XML and sets the type to
// -1, so the object no longer carries the type it was built with.
TEST(QueryLists, ResetListsEmptiesAllAndForgetsTheType) {
  TAbstractRESTBO bo(5);
  bo.SetFormat(tarvex::common::TAcceptType::atJSON);
  bo.SetAttributeList("a,b");
  bo.SetFilterList("a,EQ,1");
  bo.SetSortList("a");
  bo.ResetLists();
  EXPECT_TRUE(bo.Attributes().empty());
  EXPECT_TRUE(bo.Filters().empty());
  EXPECT_TRUE(bo.Sorts().empty());
  EXPECT_EQ(bo.Format(), tarvex::common::TAcceptType::atXML);
  EXPECT_EQ(bo.BOType(), -1);
}

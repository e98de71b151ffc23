/*
 * Checks the tables that turn resource names, filter operator names and output formats into codes
 * and back, including how case, blanks, dotted names and unknown names are treated.
 */
#include <gtest/gtest.h>

#include "rest/name_tables.h"

using namespace tarvex::rest;
using tarvex::common::TAcceptType;

// QUANTITIES, PRICES and SLIPITEM are resources (200, 201, 202) with no entity type, so
// EntityNameToBOType gives 0 for them; case and surrounding blanks are ignored, "SO.SOITEM"
// resolves by its first part, and plurals, prefixes, empty text and unknown names give 0.
TEST(NameTables, ResourceNames) {
  struct {
    const char* name;
    int32_t entity;
    int32_t resource;
  } kCases[] = {
      {"customer", 5, 5},   {" Customer ", 5, 5},    {"CUSTOMER", 5, 5},      {"inventory", 27, 27},
      {"INVOICE", 8, 8},    {"InvoiceItem", 32, 32}, {"tender", 19, 19},      {"SO", 24, 24},
      {"SOITEM", 20, 20},   {"slip", 12, 12},        {"SODEPOSIT", 42, 42},   {"PO", 30, 30},
      {"POITEM", 31, 31},   {"QUANTITIES", 0, 200},  {"quantities ", 0, 200}, {"Prices", 0, 201},
      {"SLIPITEM", 0, 202}, {"SO.SOITEM", 24, 24},   {"customers", 0, 0},     {"", 0, 0},
      {".", 0, 0},          {"CUST", 0, 0},          {"auth", 0, 0},          {"nosuchthing", 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(EntityNameToBOType(c.name), c.entity) << "[" << c.name << "]";
    EXPECT_EQ(ResourceNameToBOType(c.name), c.resource) << "[" << c.name << "]";
  }
}

TEST(NameTables, FilterOperators) {
  const char* kNames[] = {"EQ",   "NE",   "LT",   "GT", "LE", "GE", "NL", "NN", "OE", "GELE",
                          "GELT", "GTLE", "GTLT", "LK", "OR", "E2", "IN", "DS", "OS"};
  // Codes run from 1 to 19 in the order of kNames, so EQ is 1, GELE is 10 and OS is 19.
  for (int32_t code = 1; code <= 19; ++code) EXPECT_EQ(FilterOpNameToCode(kNames[code - 1]), code);
  struct {
    const char* name;
    int32_t code;
  } kCases[] = {{"eq", 1}, {"Gele", 10}, {"XX", 0}, {" EQ", 0}, {"EQ ", 0}, {"", 0}, {"EQ.NE", 1}, {"G", 0}};
  // Unlike resource names, operator names are not trimmed: " EQ" and "EQ " give 0, while case is
  // ignored and "EQ.NE" reads as EQ.
  for (const auto& c : kCases) EXPECT_EQ(FilterOpNameToCode(c.name), c.code) << "[" << c.name << "]";
}

TEST(NameTables, FormatNames) {
  EXPECT_EQ(FormatCodeToName(TAcceptType::atXML), "XML");
  EXPECT_EQ(FormatCodeToName(TAcceptType::atJSON), "JSON");
  EXPECT_EQ(FormatCodeToName(TAcceptType::atCSV), "CSV");
  // HTML and none have no name here and map to an empty string.
  EXPECT_EQ(FormatCodeToName(TAcceptType::atHTML), "");
  EXPECT_EQ(FormatCodeToName(TAcceptType::atNone), "");
}

// Each listed entry must round-trip through its lookup, so the lists and the lookups cannot
// disagree.
TEST(NameTables, TheListsNameEveryResourceAndOperatorOnce) {
  const std::vector<TNamedCode> resources = ResourceNames();
  ASSERT_EQ(resources.size(), 14u);
  EXPECT_EQ(resources.front().Name, "CUSTOMER");
  EXPECT_EQ(resources.back().Name, "SLIPITEM");
  for (const TNamedCode& r : resources) EXPECT_EQ(ResourceNameToBOType(r.Name), r.Code) << r.Name;
  const std::vector<TNamedCode> operators = FilterOperators();
  ASSERT_EQ(operators.size(), 19u);
  for (const TNamedCode& op : operators) EXPECT_EQ(FilterOpNameToCode(op.Name), op.Code) << op.Name;
}

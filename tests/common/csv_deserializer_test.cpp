/*
 * Runs the CSV deserializer through the shared test helpers, naming the format with kCSV, and
 * compares either the records read, each a list of name=value texts, or the error raised. The
 * first line gives the column names and later lines give records. Quoted fields may hold commas,
 * doubled quotes and line breaks, and blank lines are skipped.
 */
#include "common/csv_deserializer.h"

#include <gtest/gtest.h>

#include "serializer_records.h"

using namespace tarvex::common::testing;
using tarvex::common::TCSVDeserializer;

namespace {
const char kCSV[] = "CSV";
}

TEST(CSVDeserializer, ReadsRecords) {
  struct Case {
    const char* body;
    Records expected;
  } cases[] = {
      {"A,B\r\n1,2\r\n3,4", {{"A=1", "B=2"}, {"A=3", "B=4"}}},
      {"A,B\r\n1,2\r\n3,4\r\n", {{"A=1", "B=2"}, {"A=3", "B=4"}}},
      {"A,B", {}},
      {"A,B\r\n", {}},
      {"A,B\r\n\"a,b\",\"say \"\"hi\"\"\"", {{"A=a,b", "B=say \"hi\""}}},
      // A quoted field may hold line breaks.
      {"A,B\r\n\"x\r\ny\",2\r\n3,\"\r\n\"", {{"A=x\r\ny", "B=2"}, {"A=3", "B=\r\n"}}},
      // Empty lines are no records.
      {"A\r\n\r\n1\r\n\r\n\r\n2\r\n\r\n", {{"A=1"}, {"A=2"}}},
      {"A,B\r\n x , y ", {{"A= x ", "B= y "}}},
      {"A,B,C\r\n1", {{"A=1"}}},
      {"A,B\r\n,", {{"A=", "B="}}},
      {"A\r\nab\"c\r\n\"\"", {{"A=ab\"c"}, {"A="}}},
      {"A,B\r\n1\n2,3\r4", {{"A=1\n2", "B=3\r4"}}},
      {",B\r\n1,2", {{"=1", "B=2"}}},
  };
  // A record with fewer values than columns holds only the values given, and a lone LF or CR
  // outside quotes stays in the field.
  for (const auto& c : cases) EXPECT_EQ(ReadRecords(kCSV, c.body), c.expected) << c.body;
}

TEST(CSVDeserializer, RejectsMalformedBodies) {
  const std::string header(TCSVDeserializer::kMaxHeaderLength, 'H');
  const std::string record(TCSVDeserializer::kMaxRecordLength, 'r');
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"", "ESerializerSyntaxError: The first line in the CSV must contains the column names"},
      {"\r\nA\r\n1", "ESerializerSyntaxError: The first line in the CSV must contains the column names"},
      {"A\r\n1,2", "ESerializerSyntaxError: Value 2 of the CSV record has no column name"},
      {"A\r\n\"abc",
       "ESerializerSyntaxError: The quote at position 3 opens a CSV field that is never closed"},
      {"A\r\n1\r\n\"x\r\n",
       "ESerializerSyntaxError: The quote at position 6 opens a CSV field that is never closed"},
      {header, ""},
      {header + "H", "ESerializerSyntaxError: The CSV line at position 0 is longer than 4096 characters"},
      {"A\r\n" + record, ""},
      {"A\r\n" + record + "r\r\n",
       "ESerializerSyntaxError: The CSV line at position 3 is longer than 1048576 characters"},
  };
  // Positions count from 0 over the whole body, so in "A\r\n\"abc" the quote is the fourth
  // character, position 3. A line exactly kMaxHeaderLength or kMaxRecordLength long is accepted,
  // and one more character is refused.
  for (const auto& c : cases) EXPECT_EQ(ReadError(kCSV, c.body), c.error) << c.body.substr(0, 20);

  EXPECT_EQ(FirstBadPrefix(kCSV, "A,B\r\n1,\"x,\"\"y\"\"\r\nz\"\r\n\r\n3,4\r\n"), "");
}

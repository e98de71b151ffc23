/*
 * Tests the serializer and deserializer factories and the formats behind them. It checks lookup by
 * exact format name, that the first registration wins, that the input must be a string stream, and
 * how the reader handles single characters. It also runs a round trip through each of JSON, XML
 * and CSV, read back with ReadRecords.
 */
#include "common/serializer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/csv_deserializer.h"
#include "common/json_deserializer.h"
#include "common/xml_deserializer.h"
#include "serializer_records.h"

using namespace tarvex::common;
using namespace tarvex::common::testing;

TEST(DeserializerFactory, CreatesByExactFormatName) {
  std::istringstream body("");
  auto json = DeserializerFactory().CreateDeserializer("JSON", body, "Customers", "Customer");
  ASSERT_NE(dynamic_cast<TJSONDeserializer*>(json.get()), nullptr);
  EXPECT_EQ(json->PluralName(), "Customers");
  EXPECT_EQ(json->SingularName(), "Customer");
  EXPECT_NE(
      dynamic_cast<TXMLDeserializer*>(DeserializerFactory().CreateDeserializer("XML", body, "", "").get()),
      nullptr);
  EXPECT_NE(
      dynamic_cast<TCSVDeserializer*>(DeserializerFactory().CreateDeserializer("CSV", body, "", "").get()),
      nullptr);
  // Lookup is case-sensitive, and an unknown name gives nullptr rather than an exception.
  for (const char* unknown : {"json", "Xml", "HTML", ""})
    EXPECT_EQ(DeserializerFactory().CreateDeserializer(unknown, body, "", ""), nullptr) << unknown;
  std::ostringstream out;
  for (const char* type : {"JSON", "XML", "CSV"})
    EXPECT_NE(SerializerFactory().CreateSerializer(type, out, "", ""), nullptr) << type;
  EXPECT_EQ(SerializerFactory().CreateSerializer("csv", out, "", ""), nullptr);
}

TEST(DeserializerFactory, FirstRegisteredEntryWins) {
  TDeserializerFactory factory;
  // The second registration under "X" is ignored, so a CSV reader comes back.
  factory.RegisterDeserializer("X", CreateDeserializerOf<TCSVDeserializer>);
  factory.RegisterDeserializer("X", CreateDeserializerOf<TJSONDeserializer>);
  std::istringstream body("");
  EXPECT_NE(dynamic_cast<TCSVDeserializer*>(factory.CreateDeserializer("X", body, "", "").get()), nullptr);
}

TEST(Deserializer, RequiresAStringStream) {
  // A file stream is not a string stream, and each format refuses it with a message that names the
  // format.
  std::ifstream file("/dev/null");
  for (const char* type : {"JSON", "XML", "CSV"}) {
    try {
      DeserializerFactory().CreateDeserializer(type, file, "", "");
      ADD_FAILURE() << type << " accepted a file stream";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), std::string(type) + " serializer requires a TStringStream");
    }
  }
}

TEST(Deserializer, ReadsCharactersOfTheBody) {
  std::istringstream body("ab,c");
  TJSONDeserializer reader(body, "", "");
  // SkipTo stops just past the first character found from its set, so the next ReadChar gives 'c'.
  // At the end of the stream, ReadChar keeps returning the last character and SkipTo finds
  // nothing.
  EXPECT_TRUE(reader.SkipTo(",;"));
  EXPECT_EQ(reader.ReadChar(), 'c');
  EXPECT_TRUE(reader.EndOfStream());
  EXPECT_EQ(reader.ReadChar(), 'c');
  EXPECT_FALSE(reader.SkipTo(","));
}

// What a serializer writes, its deserializer reads back as it was.
TEST(Serializer, WritesWhatTheDeserializerReads) {
  for (const char* type : {"JSON", "XML", "CSV"}) {
    std::ostringstream out;
    auto writer = SerializerFactory().CreateSerializer(type, out, "Tabs", "Tab");
    writer->StartCollection(0);
    writer->StartRow(0);
    // The value mixes a comma, quotes, an ampersand, an angle bracket, CR LF, a tab and a
    // non-ASCII byte, so each format's escaping is exercised.
    writer->SetNameAndValue("A", Variant("x, \"y\" & <z>\r\n\t\xE9"));
    writer->SetNameAndValue("B", Variant(int32_t{42}));
    writer->EndRow();
    writer->StartRow(0);
    writer->SetNameAndValue("A", Variant(""));
    writer->SetNameAndValue("B", Variant("2"));
    writer->EndRow();
    writer->EndCollection(0);
    // The integer 42 comes back as the text "42", and the empty value survives as "A=".
    EXPECT_EQ(ReadRecords(type, out.str()), (Records{{"A=x, \"y\" & <z>\r\n\t\xE9", "B=42"}, {"A=", "B=2"}}))
        << type << ": " << out.str();
  }
}

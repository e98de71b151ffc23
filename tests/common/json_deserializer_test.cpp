/*
 * Runs the JSON deserializer through the shared test helpers, naming the format with kJSON, and
 * compares the records read or the error raised. The records come from the first member of the
 * top-level object whose value is an array, each element being an object of name=value pairs. A
 * body with no such array gives no records. Positions in the errors count characters from 0 over
 * the whole body.
 */
#include "common/json_deserializer.h"

#include <gtest/gtest.h>

#include "serializer_records.h"

using namespace tarvex::common::testing;

namespace {
const char kJSON[] = "JSON";
}

TEST(JSONDeserializer, ReadsRecords) {
  struct Case {
    const char* body;
    Records expected;
  } cases[] = {
      {R"({"Tabs":[{"A":"1","B":"2"},{"A":"3"}]})", {{"A=1", "B=2"}, {"A=3"}}},
      {"{\r\n  \"Tabs\" : [\r\n\t{\r\n    \"A\" : \"1\" ,\r\n    \"B\":\"2\"\r\n  } ,\r\n  {\"A\":\"3\"}\r\n "
       "]\r\n}\r\n",
       {{"A=1", "B=2"}, {"A=3"}}},
      {R"({"Tabs":[]})", {}},
      {"", {}},
      {" \r\n", {}},
      {"{}", {}},
      {R"({"Tabs":"none"})", {}},
      {R"({"Tabs":[{},{"A":"1"}]})", {{}, {"A=1"}}},
      {R"({"Tabs":[{"A":"say \"hi\" \\ \/"}]})", {{R"(A=say "hi" \ /)"}}},
      {R"({"Tabs":[{"A":"\u00e9\u20AC\n\t\ud83d\ude00"}]})", {{"A=\xE9\x80\n\t?"}}},
      {R"({"Tabs":[{"N":-12.50e3,"Z":0,"T":true,"F":false,"W":tru}]})",
       {{"N=-12.50e3", "Z=0", "T=#true", "F=#false", "W=#false"}}},
      {R"({"Tabs":[{"A":[1, [2,"]}"]],"B":{"x":{"y":"\"{"}}}]})",
       {{R"(A=[1, [2,"]}"]])", R"(B={"x":{"y":"\"{"}})"}}},
      // The first array-valued member holds the records, whatever stands before it.
      {R"({"count":2,"meta":{"a":[1]},"name":"x[{","flag":null,"Rows":[{"A":"1"}],"More":[{"A":"2"}]})",
       {{"A=1"}}},
      {R"({"Tabs":[{"A":"1"},]})", {{"A=1"}}},
  };
  // String escapes are decoded to CP1252 bytes, and a character the code page cannot hold becomes
  // "?", one for a whole surrogate pair. Numbers keep their text, true and false become "#true"
  // and "#false", and nested arrays or objects keep their raw text, with brackets inside strings
  // not ending them.
  for (const auto& c : cases) EXPECT_EQ(ReadRecords(kJSON, c.body), c.expected) << c.body;
}

TEST(JSONDeserializer, RejectsMalformedBodies) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"Tabs":[{"A":null}]})", R"(ESerializerSyntaxError: Invalid character "n" at position 14)"},
      {R"({"Tabs":[{"A":'x'}]})", R"(ESerializerSyntaxError: Invalid character "'" at position 14)"},
      {R"({"Tabs":[{A:"1"}]})", R"(ESerializerSyntaxError: Invalid character "A" at position 10)"},
      {R"({"Tabs":[{"A" "1"}]})", R"(ESerializerSyntaxError: Invalid character """ at position 14)"},
      {R"({"Tabs":[1,2]})", R"(ESerializerSyntaxError: Invalid character "1" at position 9)"},
      {R"([{"A":"1"}])", R"(ESerializerSyntaxError: Invalid character "[" at position 0)"},
      {R"({"Tabs":[{"A":[1}]}]})", R"(ESerializerSyntaxError: Invalid character "}" at position 16)"},
      {R"({"Tabs":[{"A":\"1"}]})", "ESEInvalidCharacter: Invalid escape character found while deserializing"},
      {R"({"Tabs":[{"A":"\q"}]})", "ESEInvalidCharacter: Invalid escape character found while deserializing"},
      {R"({"Tabs":[{"A":"\u12G4"}]})",
       "ESEInvalidCharacter: Invalid escape character found while deserializing"},
      {R"({"Tabs":[{"A":12"3}]})",
       "ESEInvalidCharacter: Invalid double quote character found while deserializing"},
      {R"({"Tabs":[{"A":tr"ue}]})",
       "ESEInvalidCharacter: Invalid double quote character found while deserializing"},
  };
  // A value must be a quoted string, number, true, false, array or object, so null is refused at
  // its "n", position 14. A stray backslash or a bad escape raises ESEInvalidCharacter instead.
  for (const auto& c : cases) EXPECT_EQ(ReadError(kJSON, c.body), c.error) << c.body;
}

// A body cut off inside a record raises instead of leaving EndOfRecord false for ever.
TEST(JSONDeserializer, TruncatedBodyRaises) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"Tabs":[{"A":"1")", "ESerializerSyntaxError: Unexpected end of data at position 17"},
      {R"({"Tabs":[{"A":"1",)", "ESerializerSyntaxError: Unexpected end of data at position 18"},
      {R"({"Tabs":[{"A":"1)", "ESerializerSyntaxError: Unexpected end of data at position 16"},
      {R"({"Tabs":[{"A":[1,{"b":2)", "ESerializerSyntaxError: Unexpected end of data at position 23"},
      {R"({"Tabs":[{"A":12)", "ESerializerSyntaxError: Unexpected end of data at position 16"},
      {R"({"Tab)", "ESerializerSyntaxError: Unexpected end of data at position 5"},
  };
  // Each position equals the length of the cut body, the point where the data ran out: "{\"Tab"
  // has five characters and reports position 5.
  for (const auto& c : cases) EXPECT_EQ(ReadError(kJSON, c.body), c.error) << c.body;

  EXPECT_EQ(FirstBadPrefix(kJSON, R"({"n":1,"Tabs":[{"A":"x\"y","B":[1,{"c":"]"}],"C":true},{"D":-1.5}]})"),
            "");
}

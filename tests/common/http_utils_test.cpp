#include "common/http_utils.h"

#include <gtest/gtest.h>

using tarvex::common::AcceptHeaderToType;
using tarvex::common::TAcceptType;

TEST(HTTPUtils, AcceptHeaderToTypeOrderAndCase) {
  struct Case {
    const char* header;
    TAcceptType type;
  } cases[] = {
      {"application/json", TAcceptType::atJSON},
      {"text/json", TAcceptType::atJSON},
      {"text/html, application/xml", TAcceptType::atHTML},  // html is tested first
      {"application/json, text/xml", TAcceptType::atXML},   // xml before json
      {"text/csv;q=0.9, application/json", TAcceptType::atJSON},
      {"application/csv", TAcceptType::atCSV},
      {"text/csv", TAcceptType::atCSV},
      {"APPLICATION/JSON", TAcceptType::atNone},  // case-sensitive
      {"*/*", TAcceptType::atNone},
      {"", TAcceptType::atNone},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptHeaderToType(c.header), c.type) << c.header;
}

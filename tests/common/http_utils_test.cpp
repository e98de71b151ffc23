/*
 * Pins the order in which AcceptHeaderToType looks for media types in an Accept header: html
 * before xml before json before csv, with q values playing no part. It also shows how
 * NamedRecordRepresentation differs: it skips html and can compare without case.
 */
#include "common/http_utils.h"

#include <gtest/gtest.h>

using tarvex::common::AcceptHeaderToType;
using tarvex::common::NamedRecordRepresentation;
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

TEST(HTTPUtils, NamedRecordRepresentationIgnoresHtmlAndOptionallyCase) {
  struct Case {
    const char* header;
    bool ignoreCase;
    TAcceptType type;
  } cases[] = {
      {"text/html, application/xml", false, TAcceptType::atXML},
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", false, TAcceptType::atXML},
      {"application/json, text/xml", true, TAcceptType::atXML},
      {"APPLICATION/JSON", true, TAcceptType::atJSON},
      {"APPLICATION/JSON", false, TAcceptType::atNone},
      {"Text/CSV", true, TAcceptType::atCSV},
      {"text/html", true, TAcceptType::atNone},
      {"*/*", true, TAcceptType::atNone},
  };
  // With html skipped, a browser's usual header falls through to its application/xml entry, while
  // a header naming only html gives atNone.
  for (const auto& c : cases)
    EXPECT_EQ(NamedRecordRepresentation(c.header, c.ignoreCase), c.type) << c.header;
}

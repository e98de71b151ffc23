#pragma once

// Reads a whole body through a registered deserializer, as the REST handler
// walks it, and gives each record as "name=value" entries (Booleans as
// "name=#true" / "name=#false").

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/serializer.h"

namespace tarvex::common::testing {

using Records = std::vector<std::vector<std::string>>;

inline std::string PairText(const std::string& name, const Variant& value) {
  if (value.IsBoolean()) return name + "=#" + (value.BoolValue() ? "true" : "false");
  return name + "=" + value.TextValue();
}

inline Records ReadRecords(const std::string& type, const std::string& body) {
  std::istringstream stream(body);
  auto reader = DeserializerFactory().CreateDeserializer(type, stream, "Tabs", "Tab");
  if (!reader) throw std::logic_error("no deserializer for " + type);
  Records records;
  // A reader that stops making progress fails the test instead of hanging it.
  size_t steps = 0;
  auto step = [&] {
    if (++steps > 10 * body.size() + 100) throw std::logic_error("the reader makes no progress");
  };
  for (reader->First(); !reader->EndOfCollection(); reader->Next()) {
    step();
    std::vector<std::string> record;
    while (!reader->EndOfRecord()) {
      step();
      std::string name;
      Variant value;
      reader->GetNameAndValue(name, value);
      record.push_back(PairText(name, value));
    }
    records.push_back(std::move(record));
  }
  return records;
}

// "<class>: <message>" of the exception the walk raised, or "" when it ran through.
inline std::string ReadError(const std::string& type, const std::string& body) {
  try {
    ReadRecords(type, body);
  } catch (const std::logic_error& e) {
    return std::string("logic_error: ") + e.what();
  } catch (const std::exception& e) {
    return std::string(ExceptionClassName(e)) + ": " + e.what();
  }
  return "";
}

// Every prefix of a body, as a connection cut off there would deliver it,
// must either read through or raise a serializer error, and none may make the
// reader spin. Gives the first prefix that does otherwise, or "".
inline std::string FirstBadPrefix(const std::string& type, const std::string& body) {
  for (size_t length = 0; length <= body.size(); ++length) {
    std::string error = ReadError(type, body.substr(0, length));
    if (error.starts_with("logic_error") || error.starts_with("Exception"))
      return "prefix of " + std::to_string(length) + " bytes: " + error;
  }
  return "";
}

}  // namespace tarvex::common::testing

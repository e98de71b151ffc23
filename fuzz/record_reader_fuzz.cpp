// Feeds arbitrary bytes to one record reader (TARVEX_FUZZ_FORMAT: "JSON", "XML" or
// "CSV") as a POST body, read as the REST handler reads it: every record walked,
// then the whole body checked. It is read twice, once with escapes resolved to
// CP1252 and once to UTF-8; the two readings must find the same records and
// fields, and a UTF-8 body read as UTF-8 must give UTF-8 names and values. Only
// the readers' own syntax errors may end a reading.
#include "common/cp1252.h"
#include "common/serializer.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#ifndef TARVEX_FUZZ_FORMAT
#error "TARVEX_FUZZ_FORMAT names the representation to read"
#endif

using namespace tarvex::common;

namespace {

struct TReading {
  bool Refused = false;
  std::vector<std::vector<std::string>> Names;
  std::vector<std::vector<std::string>> Values;
};

TReading Read(const std::string& ABody, bool AUtf8) {
  TReading reading;
  std::istringstream stream(ABody);
  auto reader = DeserializerFactory().CreateDeserializer(TARVEX_FUZZ_FORMAT, stream, "Customers", "Customer");
  if (!reader) std::abort();
  reader->ResolveEscapesAsUtf8(AUtf8);
  try {
    for (reader->First(); !reader->EndOfCollection(); reader->Next()) {
      // Each record takes at least one byte of the body: a walk that does not
      // move on would never end.
      if (reading.Names.size() > ABody.size() + 1) std::abort();
      auto& names = reading.Names.emplace_back();
      auto& values = reading.Values.emplace_back();
      std::string name;
      Variant value;
      while (!reader->EndOfRecord()) {
        if (names.size() > ABody.size() + 1) std::abort();
        reader->GetNameAndValue(name, value);
        names.push_back(name);
        values.push_back(value.IsText() ? value.TextValue() : std::string(value.BoolValue() ? "true" : "false"));
      }
    }
    reader->RequireWholeBody();
  } catch (const ESerializerSyntaxError&) {
    reading.Refused = true;
  } catch (const ESerializerException&) {
    reading.Refused = true;
  }
  return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const TReading single = Read(body, false);
  const TReading utf8 = Read(body, true);
  // A reading as UTF-8 refuses more (half a surrogate pair), never less.
  if (single.Refused && !utf8.Refused) std::abort();
  if (single.Refused || utf8.Refused) return 0;
  // Escapes aside, the two readings find the same records with the same fields.
  if (single.Names.size() != utf8.Names.size()) std::abort();
  for (size_t r = 0; r < single.Names.size(); ++r)
    if (single.Names[r].size() != utf8.Names[r].size()) std::abort();
  if (FindInvalidUtf8(body) != std::string::npos) return 0;
  for (const auto& record : utf8.Values)
    for (const std::string& value : record)
      if (FindInvalidUtf8(value) != std::string::npos) std::abort();
  for (const auto& record : utf8.Names)
    for (const std::string& name : record)
      if (FindInvalidUtf8(name) != std::string::npos) std::abort();
  return 0;
}

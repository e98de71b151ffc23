// Feeds arbitrary bytes to the second REST API's record reader of one
// representation (TARVEX_FUZZ_FORMAT: "JSON", "XML" or "CSV") as the body of a
// write: the first byte chooses the resource (a record, a held document or one
// of its lines), the rest is the body. A body is refused as a problem of the
// request (EStoreRefusal 400) or read into values each of which is an
// attribute of the resource, named once, that a client may write; nothing else
// may come of it.
#include "rest/v2/v2_representation.h"
#include "rest/v2/v2_resources.h"
#include "rest/v2/v2_store.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#ifndef TARVEX_FUZZ_FORMAT
#error "TARVEX_FUZZ_FORMAT names the representation to read"
#endif

using namespace tarvex::rest::v2;

namespace {

TFormat Format() {
  const std::string format = TARVEX_FUZZ_FORMAT;
  return format == "JSON" ? TFormat::JSON : format == "XML" ? TFormat::XML : TFormat::CSV;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  const std::span<const TResource> resources = Resources();
  const TResource& resource = resources[AData[0] % resources.size()];
  const std::string body(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  TWrittenValues values;
  try {
    values = ReadRecordBody(Format(), resource, body, (AData[0] & 0x80) != 0 ? "10000001" : "");
  } catch (const EStoreRefusal& refusal) {
    if (refusal.Status != 400) std::abort();
    return 0;
  }
  std::set<const TAttribute*> named;
  for (const auto& [attribute, value] : values) {
    if (!attribute || FindAttribute(resource, attribute->Name) != attribute) std::abort();
    if (!named.insert(attribute).second) std::abort();
    if (attribute->Nested) std::abort();
  }
  return 0;
}

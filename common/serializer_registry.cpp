/*
 * Builds the two process-wide format registries and fills them with the JSON, XML and CSV readers
 * and writers. Each factory is a function-local static. Both public accessors pass through one
 * std::call_once, so whichever is asked first registers all three formats in both registries
 * before it returns, from any thread.
 */
#include <mutex>

#include "common/csv_deserializer.h"
#include "common/csv_serializer.h"
#include "common/json_deserializer.h"
#include "common/json_serializer.h"
#include "common/serializer.h"
#include "common/xml_deserializer.h"
#include "common/xml_serializer.h"

namespace tarvex::common {

namespace {

struct BuiltInFormat {
  const char* type;
  TSerializerClass serializer;
  TDeserializerClass deserializer;
};

// Registration order is lookup order.
const BuiltInFormat kBuiltInFormats[] = {
    {"JSON", CreateSerializerOf<TJSONSerializer>, CreateDeserializerOf<TJSONDeserializer>},
    {"XML", CreateSerializerOf<TXMLSerializer>, CreateDeserializerOf<TXMLDeserializer>},
    {"CSV", CreateSerializerOf<TCSVSerializer>, CreateDeserializerOf<TCSVDeserializer>},
};

TDeserializerFactory& DeserializerInstance() {
  static TDeserializerFactory factory;
  return factory;
}

TSerializerFactory& SerializerInstance() {
  static TSerializerFactory factory;
  return factory;
}

// Registered on first use, so no order of static initialisation matters.
void RegisterBuiltInFormats() {
  static std::once_flag once;
  // A format's serializer and deserializer are registered together, so the built-in names stand in
  // both registries in the same order.
  std::call_once(once, [] {
    for (const auto& format : kBuiltInFormats) {
      SerializerInstance().RegisterSerializer(format.type, format.serializer);
      DeserializerInstance().RegisterDeserializer(format.type, format.deserializer);
    }
  });
}

}  // namespace

TDeserializerFactory& DeserializerFactory() {
  RegisterBuiltInFormats();
  return DeserializerInstance();
}

TSerializerFactory& SerializerFactory() {
  RegisterBuiltInFormats();
  return SerializerInstance();
}

}  // namespace tarvex::common

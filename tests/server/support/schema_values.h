#pragma once

// Values made from a JSON schema of an OpenAPI description, as a client that
// reads only the description would send them: each value is one the schema
// calls valid (its type, format, pattern, length, range, encoding), drawn by a
// seeded generator so that a run can be repeated; and the comparison of a
// value read back with the value sent, by what the schema says it is.
#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tarvex::server::testing {

// One value of a body: the attribute, the JSON text sent and its schema.
struct TSentValue {
  std::string Name;
  std::string JSON;
  Poco::JSON::Object::Ptr Schema;
};

class TSchemaValues {
 public:
  TSchemaValues(Poco::JSON::Object::Ptr ADescription, uint64_t ASeed);

  // The schema a $ref names, or the schema itself.
  Poco::JSON::Object::Ptr Resolve(Poco::JSON::Object::Ptr ASchema) const;
  // The properties a client may write of the schema of components.schemas.<AName>:
  // every one that is not readOnly, in the description's order.
  std::vector<std::pair<std::string, Poco::JSON::Object::Ptr>> Writable(const std::string& AName) const;
  // A body of ACount values (at most as many as there are) drawn from AProperties.
  std::vector<TSentValue> Body(const std::vector<std::pair<std::string, Poco::JSON::Object::Ptr>>& AProperties,
                               size_t ACount);
  // One value of the schema, as JSON text.
  std::string Value(const Poco::JSON::Object::Ptr& ASchema);
  // A whole number from 0 to ABound - 1.
  size_t Below(size_t ABound);

  // Why AValue read back is not the value sent, "" when it is the same: the same
  // JSON value (a number by its decimal value, a date-time by its instant, a
  // Base64 text by its bytes); an empty text read back as null.
  static std::string Difference(const TSentValue& ASent, const Poco::Dynamic::Var& AValue);
  // The JSON object text of the values.
  static std::string ObjectText(const std::vector<TSentValue>& AValues);

  // The value as the first API takes it in an ATT element: a text as it is, a number as
  // written, true or false, a date-time as the server's local time (in UTC, the test's
  // zone) "yyyy-mm-ddThh:nn:ss", "" for null; nullopt for a picture, which that API
  // does not take as Base64.
  static std::optional<std::string> V1Text(const TSentValue& AValue);
  // Why the first API's text of a value read back is not the value sent, "" when it is.
  static std::string V1Difference(const TSentValue& ASent, const std::string& ARead);

 private:
  std::string Text(const Poco::JSON::Object::Ptr& ASchema);
  std::string FromPattern(const std::string& APattern, size_t AMaxLength);
  std::string DateTime(const Poco::JSON::Object::Ptr& ASchema);

  Poco::JSON::Object::Ptr FDescription;
  std::mt19937_64 FRandom;
};

// The instant of an RFC 3339 date-time as seconds since 1970; nullopt for another text.
std::optional<int64_t> InstantOf(const std::string& AText);
// The decimal value of a JSON number text in one form ("-1.25e3" and "-1250" alike); "" for none.
std::string DecimalOf(const std::string& ANumber);

}  // namespace tarvex::server::testing

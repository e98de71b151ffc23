/*
 * Builds the two OpenAPI descriptions the server answers, each as one JSON text. The first covers
 * the first REST API, whose resources are the types the business-object factory registers. The
 * second covers the v2 API, whose resources, attributes and query keys come from the v2 tables.
 * Both are built as a tree of TJson values, which keep members in the order they were added and do
 * not merge repeated keys. TJson::Write then writes the tree in one pass. The first document picks
 * its statuses and filter texts from lookup tables; the second adds a typed schema for each
 * attribute, patterns for what a write may send, and examples drawn from a map of demo records.
 */
#include "server/openapi.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/cp1252.h"
#include "common/logging.h"
#include "common/text.h"
#include "dataaccess/bo_type_maps.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/rda2/demo_seed.h"
#include "rest/bo_factory.h"
#include "rest/child_resource_bos.h"
#include "rest/name_tables.h"
#include "rest/v2/v2_representation.h"
#include "rest/v2/v2_resources.h"
#include "server/rest_handler.h"
#include "server/v2_handler.h"
#include "server/sessions.h"
#include "server/v2_problems.h"

namespace tarvex::server {
namespace {

// A JSON value that keeps the order its members were added in, so the
// document reads in the order it was built.
class TJson {
 public:
  // A default TJson is null and writes as null. V2ResourcePaths returns one, and a nullable enum
  // appends one so that null stays allowed.
  TJson() = default;
  // This overload is needed. Without it, a string literal would convert to bool, a standard
  // conversion the compiler prefers over the user-defined one to std::string, and the text would
  // be written as true.
  TJson(const char* AText) : FKind(TKind::String), FText(AText) {}
  TJson(std::string AText) : FKind(TKind::String), FText(std::move(AText)) {}
  // Kept as decimal text of kind Literal, so Write emits it without quotes: TJson(0) writes 0 and
  // TJson(-5) writes -5.
  TJson(int AValue) : FKind(TKind::Literal), FText(std::to_string(AValue)) {}
  TJson(bool AValue) : FKind(TKind::Literal), FText(AValue ? "true" : "false") {}
  // JSON text written as it stands (a number, null).
  static TJson Literal(std::string AText) {
    // The text is not checked. Whatever AText holds goes into the output unchanged, so a caller
    // such as V2JSONContent must pass complete, valid JSON.
    TJson value(TKind::Literal);
    value.FText = std::move(AText);
    return value;
  }
  // These start empty. Members are added with Set and items with Add, each returning *this so the
  // calls chain.
  static TJson Object() { return TJson(TKind::Object); }
  static TJson Array() { return TJson(TKind::Array); }

  // Appends the member without looking for an existing key. Setting the same key twice writes it
  // twice, in call order, so callers must set each key of an object once to keep the output a
  // proper object.
  TJson& Set(std::string AKey, TJson AValue) {
    FMembers.emplace_back(std::move(AKey), std::move(AValue));
    return *this;
  }
  // Only an array's items are written. Write of an Object ignores FItems, and Write of an Array
  // ignores FMembers, so Add on an object has no visible effect.
  TJson& Add(TJson AValue) {
    FItems.push_back(std::move(AValue));
    return *this;
  }
  // Appends this value's JSON text to AOut rather than returning a string, so the whole tree grows
  // one buffer.
  void Write(std::string& AOut) const;

 private:
  // Null comes first and is the default of FKind, so TJson() and a default member are null.
  enum class TKind { Null, Literal, String, Object, Array };
  explicit TJson(TKind AKind) : FKind(AKind) {}
  static void WriteString(std::string& AOut, const std::string& AText);

  // FText holds the raw text of a String or the verbatim JSON of a Literal. FMembers is used only
  // by Object and FItems only by Array.
  TKind FKind = TKind::Null;
  std::string FText;
  std::vector<std::pair<std::string, TJson>> FMembers;
  std::vector<TJson> FItems;
};

// The texts of the tables are single-byte CP1252; JSON is UTF-8.
void TJson::WriteString(std::string& AOut, const std::string& AText) {
  // Keys and string values both pass through AppendJSONString, which does the quoting, escaping
  // and code-page handling for every text in the document.
  rest::v2::AppendJSONString(AOut, AText);
}

// Recursive: each member and item writes itself in turn, so the output nests as the tree does. No
// whitespace is added, so the whole document comes out as one line.
void TJson::Write(std::string& AOut) const {
  switch (FKind) {
    case TKind::Null:
      AOut += "null";
      break;
    case TKind::Literal:
      AOut += FText;
      break;
    case TKind::String:
      WriteString(AOut, FText);
      break;
    case TKind::Object:
      AOut += '{';
      // A comma goes before every member after the first. An empty object writes {} and an empty
      // array [].
      for (size_t i = 0; i < FMembers.size(); ++i) {
        if (i > 0) AOut += ',';
        WriteString(AOut, FMembers[i].first);
        AOut += ':';
        FMembers[i].second.Write(AOut);
      }
      AOut += '}';
      break;
    case TKind::Array:
      AOut += '[';
      for (size_t i = 0; i < FItems.size(); ++i) {
        if (i > 0) AOut += ',';
        FItems[i].Write(AOut);
      }
      AOut += ']';
      break;
  }
}

// The base of most schemas here. Callers chain further keys such as description, format or enum
// onto the returned object.
TJson StringSchema() {
  return TJson::Object().Set("type", "string");
}

// A JSON Reference object. APath is written as given, so it must name a schema or parameter the
// document's components actually define.
TJson Ref(const std::string& APath) {
  return TJson::Object().Set("$ref", APath);
}

// Example: {"EQ", "NE"} with ", " gives "EQ, NE", and an empty vector gives "". The separator is
// chosen by whether text is still empty, so a leading empty name puts no separator before the next
// one.
std::string Joined(const std::vector<std::string>& ANames, const std::string& ASeparator) {
  std::string text;
  for (const std::string& name : ANames) text += (text.empty() ? "" : ASeparator) + name;
  return text;
}

// ---- What the tables say of one resource ----

enum class TOperation { Get, Post, Put, Delete };
// This order is also the index order of TStatusRow::Operations and of kVerbs in Operation, because
// both are indexed by static_cast<int> of the enum.
constexpr TOperation kOperations[] = {TOperation::Get, TOperation::Post, TOperation::Put, TOperation::Delete};

// Lower-case names, as OpenAPI path items key their operations. The same name begins each
// operationId. The final return is reached only for a value outside the enum.
const char* MethodName(TOperation AOperation) {
  switch (AOperation) {
    case TOperation::Get:
      return "get";
    case TOperation::Post:
      return "post";
    case TOperation::Put:
      return "put";
    case TOperation::Delete:
      return "delete";
  }
  return "";
}

// In the first API only POST and PUT carry a request body; GET and DELETE take only query
// parameters.
bool Writes(TOperation AOperation) {
  return AOperation == TOperation::Post || AOperation == TOperation::Put;
}

// How far Retail Pro 8 serves a resource.
enum class TService {
  // Every operation runs.
  Served,
  // The business-object type is not served: a read answers 501, a write 500.
  NotServed,
  // No record-id column: every operation fails before a script is written.
  NoRecordID,
};

// Everything the first document says of one resource. ResourceOf gathers it once, and the builders
// below only read it.
struct TResource {
  // Also the path segment under /v1/rest/, the tag name and the base of the operationId. It is
  // empty when the name table lacks the type.
  std::string Name;  // the path segment, lower case
  int32_t Type = 0;
  std::string RecordID;
  std::string Plural;
  std::string Singular;
  // Chosen in ResourceOf. It selects which kStatuses rows apply and prefixes the operation
  // descriptions.
  TService Service = TService::Served;
  // For a child resource: the parent's name and the request filters that identify it.
  std::string ParentName;
  // Filled from the child's IdentifyBy list and empty for a resource that is not a child.
  // FilterDescription tests it to add the parent sentence.
  std::vector<std::string> ParentKeys;
  // Empty when no data-access object stands behind the resource.
  std::vector<std::string> Attributes;
};

// A linear search of the name table. A type missing from it gives an empty name, which yields the
// path /v1/rest/ and an operationId of just the method.
std::string ResourceNameOfType(int32_t AType) {
  for (const rest::TNamedCode& named : rest::ResourceNames())
    if (named.Code == AType) return common::LowerCase(named.Name);
  return "";
}

// The attribute names of the data-access object that serves the resource: a
// child resource's is the one its parent hands out for the child's reference.
std::vector<std::string> AttributesOf(int32_t AType, const rest::TChildResource* AChild) {
  // For a child, the parent type's data-access object is created and asked for the object behind
  // AChild->Reference. When either lookup yields null, names stays empty.
  std::vector<std::string> names;
  try {
    if (AChild) {
      auto parent = dataaccess::UnconnectedDataAccessObject(dataaccess::ScriptBOIDToV8TableID(AChild->ParentType));
      if (auto* child = parent ? parent->GetReferenceDAOForAttribute(AChild->Reference) : nullptr)
        child->GetAttributeNameList(names);
    } else if (auto object = dataaccess::UnconnectedDataAccessObject(dataaccess::ScriptBOIDToV8TableID(AType))) {
      object->GetAttributeNameList(names);
    }
  } catch (const std::exception& e) {
    // The resource is still described, with records of any attributes.
    common::LogException(e, "BuildOpenAPIDocument");
    // Clearing throws away a partly filled list, so a failure always yields no attributes rather
    // than some. RecordSchema then lets the record hold any property with a string value.
    names.clear();
  }
  return names;
}

// AType must be a type the factory builds, because bo is dereferenced without a check.
// BuildOpenAPIDocument passes only registered types.
TResource ResourceOf(const rest::TBOFactory& AFactory, int32_t AType) {
  TResource resource;
  resource.Type = AType;
  resource.Name = ResourceNameOfType(AType);
  const std::unique_ptr<rest::TAbstractRESTBO> bo = AFactory.BOforType(AType);
  resource.RecordID = bo->RecordIDColumn();
  resource.Plural = bo->PluralName();
  resource.Singular = bo->SingularName();
  // A child is recognised by the dynamic type of its business object. Its TChildResource names the
  // parent type and the filters that identify the parent record.
  const auto* child = dynamic_cast<const rest::TChildRESTBO*>(bo.get());
  const rest::TChildResource* parent = child ? &child->Resource() : nullptr;
  if (parent) {
    resource.ParentName = ResourceNameOfType(parent->ParentType);
    for (const char* key : parent->IdentifyBy) resource.ParentKeys.emplace_back(key);
  }
  // A child's script creates its parent's business object.
  const int32_t created = parent ? parent->ParentType : AType;
  // A missing record-id column outranks an unserved type, so a resource lacking both is
  // NoRecordID. The served test uses the created type, so a child counts as served when its
  // parent's type maps to a table; a result of 0 means no table.
  if (resource.RecordID.empty())
    resource.Service = TService::NoRecordID;
  else if (dataaccess::ScriptBOIDToV8TableID(created) == 0)
    resource.Service = TService::NotServed;
  // The child info is passed on, so a child's attributes come from the object its parent hands out
  // for the reference.
  resource.Attributes = AttributesOf(AType, parent);
  return resource;
}

// ---- Statuses ----

// Which resources and operations a status is answered for.
struct TStatusRow {
  // The status written as the response key. Two rows may share a status when their operation sets
  // do not overlap, as the two 200 rows and the two 404 rows do.
  int Status;
  // The operations, in the order of kOperations.
  bool Operations[4];
  // Served, NotServed and NoRecordID are the three TService columns. A row applies to a resource
  // only when the flag of that resource's service is set.
  bool Served;
  bool NotServed;
  bool NoRecordID;
  const char* Description;
};

// clang-format off
constexpr TStatusRow kStatuses[] = {
    //      get    post   put    delete   served not   no id
    {200, {true,  false, false, false}, true,  false, false, "The records, in the representation the Accept header chose."},
    {200, {false, true,  true,  false}, true,  false, false, "The result of each record of the body, in one collection; the status is the last record's."},
    {200, {false, false, false, true},  true,  false, false, "The record is deleted."},
    {400, {true,  false, false, true},  true,  true,  false, "Invalid request: a column, filter or value holds a line break or a double quote, a filter is not supported, or (DELETE) the EQ filter on the record id is missing; or the resource could not be opened."},
    {400, {false, true,  true,  false}, true,  true,  true,  "The body cannot be read, a value holds a line break or a double quote, a filter is not supported, the identifying EQ filter is missing, or the record could not be inserted or posted."},
    {401, {true,  true,  true,  true},  true,  true,  true,  "Not authenticated (no tvx-auth-token) or Invalid auth token."},
    {404, {false, false, true,  false}, true,  false, false, "Matching record not found."},
    {404, {false, false, false, true},  true,  false, false, "Row not found."},
    {406, {true,  false, false, false}, true,  true,  true,  "The Accept header accepts none of the served representations; the body and the Accept header of the answer name them."},
    {409, {false, false, false, true},  true,  false, false, "Conflict, record could not be deleted."},
    {413, {false, true,  true,  false}, true,  true,  true,  "The body is larger than the server takes (tarvexv8.ini [LIMITS] RESTMaxBodySize)."},
    {500, {true,  true,  true,  true},  true,  true,  true,  "Error processing request."},
    {501, {true,  false, false, false}, false, true,  false, "Not supported: Retail Pro 8 does not serve this business object."},
    {503, {true,  true,  true,  true},  true,  true,  true,  "The server is busy: every connection or request place is taken."},
};
// clang-format on

bool Applies(const TStatusRow& ARow, TOperation AOperation, TService AService) {
  // For any one operation and service, at most one row of each status applies. This matters
  // because Operation keys responses by status text and Set would write a repeated key twice. GET
  // on a served resource picks 200, 400, 401, 406, 500 and 503. On a NotServed one it picks 400,
  // 401, 406, 500, 501 and 503. On a NoRecordID one it picks 401, 406, 500 and 503.
  if (!ARow.Operations[static_cast<int>(AOperation)]) return false;
  switch (AService) {
    case TService::Served:
      return ARow.Served;
    case TService::NotServed:
      return ARow.NotServed;
    case TService::NoRecordID:
      return ARow.NoRecordID;
  }
  // Reached only for a service value outside the enum. Such a row then applies to nothing.
  return false;
}

// ---- The document's parts ----

std::string RepresentationNote() {
  // Shared by every operation's description and by the info description. The media types listed
  // are those ServedMediaTypes gives, joined by comma and space.
  return "The representation is the one the Accept header chooses (" + ServedMediaTypes(", ") +
         "); whatever it is, the answer declares Content-Type text/html.";
}

// Adds one content entry per served representation, keyed by its media type. Each is only a string
// schema whose description sketches the shape. For plural P and singular S, the XML sketch reads
// <P><S>...</S></P>.
TJson RecordBodies(const TResource& AResource) {
  TJson content = TJson::Object();
  for (const TServedRepresentation& served : ServedRepresentations()) {
    const std::string format = rest::FormatCodeToName(served.Type);
    std::string shape;
    if (served.Type == common::TAcceptType::atXML)
      shape = "<" + AResource.Plural + "><" + AResource.Singular + ">...</" + AResource.Singular + "></" +
              AResource.Plural + ">, each value an element whose id attribute names its column";
    else if (served.Type == common::TAcceptType::atJSON)
      shape =
          AResource.Singular + ":[{\"column\":\"value\",...},...] (records in braces after the record name)";
    else
      shape = "a line of the quoted column names, then one line of values per record";
    content.Set(
        served.MediaType,
        TJson::Object().Set("schema", StringSchema().Set("description", format + ": " + shape + ".")));
  }
  return content;
}

// Only the JSON representation gets a structured schema: an object whose one required property,
// named by the plural, is an array of references to the record schema. BuildOpenAPIDocument
// registers that schema under the singular name, so the reference resolves. The other
// representations are described as text.
TJson RequestBody(const TResource& AResource) {
  TJson content = TJson::Object();
  for (const TServedRepresentation& served : ServedRepresentations()) {
    TJson schema;
    if (served.Type == common::TAcceptType::atJSON) {
      schema =
          TJson::Object()
              .Set("type", "object")
              .Set("required", TJson::Array().Add(AResource.Plural))
              .Set("properties",
                   TJson::Object().Set(AResource.Plural,
                                       TJson::Object()
                                           .Set("type", "array")
                                           .Set("items", Ref("#/components/schemas/" + AResource.Singular))));
    } else if (served.Type == common::TAcceptType::atXML) {
      schema = StringSchema().Set("description", "<" + AResource.Plural + "><" + AResource.Singular +
                                                     "><ATT id=\"column\">value</ATT>...</" +
                                                     AResource.Singular + ">...</" + AResource.Plural + ">");
    } else {
      schema = StringSchema().Set("description",
                                  "A line of the quoted column names, then one line of values per record.");
    }
    content.Set(served.MediaType, TJson::Object().Set("schema", std::move(schema)));
  }
  // Every write marks its body as required. The description says the body is parsed by the
  // representation Accept names, not by its Content-Type.
  return TJson::Object()
      .Set("required", true)
      .Set("description",
           "The records to write. The body is read in the representation the Accept header names (" +
               ServedMediaTypes(", ") + "), not by its Content-Type.")
      .Set("content", std::move(content));
}

// With attributes known, each becomes a string property, and no additionalProperties key is set.
// With none known, additionalProperties takes any name with a string value, which also covers the
// case where AttributesOf failed.
TJson RecordSchema(const TResource& AResource) {
  std::string description = "One " + AResource.Singular + " record";
  if (!AResource.RecordID.empty()) description += "; its id is the column " + AResource.RecordID;
  TJson schema = TJson::Object().Set("type", "object").Set("description", description + ".");
  if (AResource.Attributes.empty()) return schema.Set("additionalProperties", StringSchema());
  TJson properties = TJson::Object();
  for (const std::string& name : AResource.Attributes) properties.Set(name, StringSchema());
  return schema.Set("properties", std::move(properties));
}

// Splits the operator table by whether the filter evaluator handles each code. Evaluated ones are
// listed as operators and the rest as names refused with 400. The text then adds the record-id
// rule for the operation and, for a child, how the parent is named.
std::string FilterDescription(const TResource& AResource, TOperation AOperation) {
  std::vector<std::string> supported;
  std::vector<std::string> refused;
  for (const rest::TNamedCode& op : rest::FilterOperators())
    (rest::FilterOpIsEvaluated(op.Code) ? supported : refused).push_back(op.Name);
  std::string text =
      "Filters separated by semicolons, each column,operator,value (IN and OS take several "
      "values). Operators: " +
      Joined(supported, ", ") + "; " + Joined(refused, ", ") +
      " are known names that are refused (400). A filter that holds \"(\" is refused.";
  // Only a resource with a record-id column gets an id sentence. PUT and DELETE require the EQ
  // filter on it, GET may use it to read one record, and POST gets no sentence.
  if (!AResource.RecordID.empty()) {
    if (AOperation == TOperation::Put || AOperation == TOperation::Delete)
      text += " Required: an EQ filter on " + AResource.RecordID + ", the record to change.";
    else if (AOperation == TOperation::Get)
      text += " An EQ filter on " + AResource.RecordID + " reads that one record.";
  }
  // For a child, writes and deletes name the parent by an EQ filter on one of the keys, and GET
  // only filters by them. With keys A and B and parent P, a PUT reads "The P is identified by an
  // EQ filter on A or B."
  if (!AResource.ParentKeys.empty() && AOperation != TOperation::Get)
    text += " The " + AResource.ParentName + " is identified by an EQ filter on " +
            Joined(AResource.ParentKeys, " or ") + ".";
  else if (!AResource.ParentKeys.empty())
    text +=
        " Filters on " + Joined(AResource.ParentKeys, " or ") + " choose the " + AResource.ParentName + ".";
  return text;
}

// Only the filter key appears on every operation. It is written inline because its text depends on
// both resource and operation. The other query keys appear on GET only, as references into
// components/parameters, which BuildOpenAPIDocument fills for every key but the filter one.
TJson Parameters(const TResource& AResource, TOperation AOperation) {
  TJson parameters = TJson::Array();
  for (const TRESTQueryKey& key : RESTQueryKeys()) {
    const bool filters = key.Field == &TRESTCall::Filters;
    if (!filters && AOperation != TOperation::Get) continue;
    if (!filters) {
      parameters.Add(Ref(std::string("#/components/parameters/") + key.Name));
      continue;
    }
    parameters.Add(TJson::Object()
                       .Set("name", key.Name)
                       .Set("in", "query")
                       .Set("required", false)
                       .Set("description", FilterDescription(AResource, AOperation))
                       .Set("schema", StringSchema()));
  }
  return parameters;
}

// Every error status of the first API is declared as text/html with a plain string schema.
TJson ErrorBody() {
  return TJson::Object().Set(
      "text/html",
      TJson::Object().Set("schema", StringSchema().Set("description", "A short text saying what failed.")));
}

// Builds one operation. Its summary comes from kVerbs, its description starts with the service
// level, and it carries an operationId, the parameters, a request body for writes and the
// responses the status table allows.
TJson Operation(const TResource& AResource, TOperation AOperation) {
  // Indexed by the operation's enum value, so the order must match TOperation.
  static const char* const kVerbs[] = {"Reads", "Inserts", "Updates", "Deletes"};
  const int index = static_cast<int>(AOperation);
  std::string summary = std::string(kVerbs[index]) + " " + AResource.Plural;
  // Delete works on one record, hence the singular. For plural P and singular S the summaries read
  // "Reads P", "Inserts P", "Updates P" and "Deletes a S".
  if (AOperation == TOperation::Delete) summary = "Deletes a " + AResource.Singular;
  std::string description = RepresentationNote();
  if (AResource.Service == TService::NotServed)
    description = "Retail Pro 8 does not serve this resource. " + description;
  else if (AResource.Service == TService::NoRecordID)
    description = "This resource has no record-id column: every operation fails. " + description;

  // operationId is the lower-case method followed by the name with its first letter upper-cased:
  // get on "customer" gives getCustomer. An empty name yields just the method.
  const std::string name = AResource.Name;
  const std::string operationId =
      MethodName(AOperation) + common::UpperCase(name.substr(0, 1)) + name.substr(1);

  TJson responses = TJson::Object();
  for (const TStatusRow& row : kStatuses) {
    if (!Applies(row, AOperation, AResource.Service)) continue;
    TJson response = TJson::Object().Set("description", row.Description);
    // A 200 carries the record bodies, except on DELETE, whose 200 has a description only. Every
    // other status gets the text error body.
    if (row.Status == 200 && AOperation != TOperation::Delete)
      response.Set("content", RecordBodies(AResource));
    else if (row.Status != 200)
      response.Set("content", ErrorBody());
    responses.Set(std::to_string(row.Status), std::move(response));
  }
  TJson operation = TJson::Object()
                        .Set("tags", TJson::Array().Add(AResource.Name))
                        .Set("summary", summary)
                        .Set("description", description)
                        .Set("operationId", operationId)
                        .Set("parameters", Parameters(AResource, AOperation));
  // The request body is set after the parameters and before the responses, so the written members
  // read in that order.
  if (Writes(AOperation)) operation.Set("requestBody", RequestBody(AResource));
  return operation.Set("responses", std::move(responses));
}

// Used for the three log-in headers, each required and a plain string.
TJson HeaderParameter(const char* AName, const char* ADescription) {
  return TJson::Object()
      .Set("name", AName)
      .Set("in", "header")
      .Set("required", true)
      .Set("description", ADescription)
      .Set("schema", StringSchema());
}

// POST opens a session from three headers and returns the token in a response header; DELETE ends
// it. The empty security array on the log-in overrides the document-wide token requirement, so the
// log-in needs no token. The log-out sets none and so keeps the requirement.
TJson AuthPath() {
  TJson login =
      TJson::Object()
          .Set("tags", TJson::Array().Add(kAuthResource))
          .Set("summary", "Logs in")
          .Set("description", std::string("Opens a session; its token goes in the ") + kAuthTokenHeader +
                                  " header of every further request. A request that sends a token is "
                                  "no log-in.")
          .Set("operationId", "login")
          .Set("security", TJson::Array())
          .Set("parameters", TJson::Array()
                                 .Add(HeaderParameter(kAuthUsernameHeader, "The Retail Pro user name."))
                                 .Add(HeaderParameter(kAuthPasswordHeader, "Its password."))
                                 .Add(HeaderParameter(kAuthWorkstationHeader, "The workstation number.")))
          .Set("responses",
               TJson::Object()
                   .Set("200", TJson::Object()
                                   .Set("description", "Logged in; no body.")
                                   .Set("headers",
                                        TJson::Object().Set(kAuthTokenHeader,
                                                            TJson::Object()
                                                                .Set("description", "The session's token.")
                                                                .Set("schema", StringSchema()))))
                   .Set("400", TJson::Object()
                                   .Set("description",
                                        "Invalid request: a log-in header is missing or "
                                        "empty, or a token was sent.")
                                   .Set("content", ErrorBody()))
                   .Set("401", TJson::Object()
                                   .Set("description", "Authentication failed (with the reason).")
                                   .Set("content", ErrorBody()))
                   .Set("500", TJson::Object()
                                   .Set("description", "The log-in could not be made.")
                                   .Set("content", ErrorBody())));
  TJson logout = TJson::Object()
                     .Set("tags", TJson::Array().Add(kAuthResource))
                     .Set("summary", "Logs out")
                     .Set("description", "Ends the session of the token; the token is unknown afterwards.")
                     .Set("operationId", "logout")
                     .Set("responses",
                          TJson::Object()
                              .Set("200", TJson::Object().Set("description", "Logged out; no body."))
                              .Set("401", TJson::Object()
                                              .Set("description", "Not authenticated or Invalid auth token.")
                                              .Set("content", ErrorBody())));
  // Both operations share one path, keyed by method.
  return TJson::Object().Set("post", std::move(login)).Set("delete", std::move(logout));
}

// The description's own path. It too has an empty security array, so it is readable without a
// token, and it answers 200 or 503.
TJson DescriptionPath() {
  return TJson::Object().Set(
      "get",
      TJson::Object()
          .Set("tags", TJson::Array().Add("openapi"))
          .Set("summary", "Describes the REST API")
          .Set("description", "This document; answered without a log-in.")
          .Set("operationId", "getOpenAPIDocument")
          .Set("security", TJson::Array())
          .Set("responses",
               TJson::Object()
                   .Set("200", TJson::Object()
                                   .Set("description", "The OpenAPI document.")
                                   .Set("content", TJson::Object().Set(
                                                       "application/json",
                                                       TJson::Object().Set(
                                                           "schema", TJson::Object().Set("type", "object")))))
                   .Set("503", TJson::Object()
                                   .Set("description", "The server is busy.")
                                   .Set("content", ErrorBody()))));
}

// Start and Limit are typed as integers of at least 0. Every other key is a plain string,
// described by the key's Meaning text.
TJson QueryParameter(const TRESTQueryKey& AKey) {
  const bool number = AKey.Field == &TRESTCall::Start || AKey.Field == &TRESTCall::Limit;
  return TJson::Object()
      .Set("name", AKey.Name)
      .Set("in", "query")
      .Set("required", false)
      .Set("description", AKey.Meaning)
      .Set("schema", number ? TJson::Object().Set("type", "integer").Set("minimum", 0) : StringSchema());
}

}  // namespace

// Walks the resource name table and keeps the codes the factory registers. The document thus
// follows the table's order, and a registered type missing from the table is not described.
std::string BuildOpenAPIDocument(const rest::TBOFactory& AFactory, const std::string& AVersion) {
  const std::vector<int32_t> registered = AFactory.RegisteredTypes();
  std::vector<TResource> resources;
  // In the order of the name table, which the registry follows.
  for (const rest::TNamedCode& named : rest::ResourceNames())
    if (std::find(registered.begin(), registered.end(), named.Code) != registered.end())
      resources.push_back(ResourceOf(AFactory, named.Code));

  // Paths are written in this order: the description, the log-in, then one path per resource under
  // /v1/rest/ with all four methods.
  TJson paths = TJson::Object();
  paths.Set(kOpenAPIPath, DescriptionPath());
  paths.Set(std::string("/v1/rest/") + kAuthResource, AuthPath());
  TJson tags = TJson::Array();
  tags.Add(TJson::Object().Set("name", "openapi").Set("description", "The description of the API."));
  tags.Add(TJson::Object().Set("name", kAuthResource).Set("description", "Log-in and log-out."));
  TJson schemas = TJson::Object();
  // Each resource adds a path, a tag whose name matches its operations' tag, and a record schema
  // keyed by its singular name, which RequestBody's references point to.
  for (const TResource& resource : resources) {
    TJson path = TJson::Object();
    for (TOperation operation : kOperations) path.Set(MethodName(operation), Operation(resource, operation));
    paths.Set("/v1/rest/" + resource.Name, std::move(path));
    std::string about = resource.Plural + " (record " + resource.Singular;
    if (!resource.ParentName.empty()) about += ", child of " + resource.ParentName;
    tags.Add(TJson::Object().Set("name", resource.Name).Set("description", about + ")."));
    schemas.Set(resource.Singular, RecordSchema(resource));
  }

  // Reusable parameters for every query key but the filters. Parameters refers to them by key
  // name, so the names must agree.
  TJson parameters = TJson::Object();
  for (const TRESTQueryKey& key : RESTQueryKeys())
    if (key.Field != &TRESTCall::Filters) parameters.Set(key.Name, QueryParameter(key));

  // One apiKey security scheme on the token header applies to every operation that does not set
  // its own empty security.
  TJson document =
      TJson::Object()
          .Set("openapi", "3.0.3")
          .Set("info", TJson::Object()
                           .Set("title", "TarvexV8 REST API")
                           .Set("version", AVersion)
                           .Set("description",
                                "Retail Pro 8 records and documents as REST resources. Resource "
                                "names are matched without regard to letter case. " +
                                    RepresentationNote()))
          .Set("servers", TJson::Array().Add(TJson::Object().Set("url", "/")))
          .Set("security", TJson::Array().Add(TJson::Object().Set("tvxAuthToken", TJson::Array())))
          .Set("tags", std::move(tags))
          .Set("paths", std::move(paths))
          .Set("components", TJson::Object()
                                 .Set("securitySchemes",
                                      TJson::Object().Set("tvxAuthToken",
                                                          TJson::Object()
                                                              .Set("type", "apiKey")
                                                              .Set("in", "header")
                                                              .Set("name", kAuthTokenHeader)
                                                              .Set("description", "The token of a log-in.")))
                                 .Set("parameters", std::move(parameters))
                                 .Set("schemas", std::move(schemas)));
  // The tree is turned into text only here, so no builder has to manage commas, nesting or
  // escaping.
  std::string text;
  document.Write(text);
  return text;
}

// ---- The second API's description ----

namespace {

namespace v2 = rest::v2;

// The media type every v2 fault answer is declared with.
constexpr const char* kProblemMedia = "application/problem+json";

// A reference into components/schemas. The named schema must be set by BuildV2OpenAPIDocument or
// V2Properties.
TJson V2Ref(const std::string& AName) {
  return Ref("#/components/schemas/" + AName);
}

// What a schema of an attribute's value is for: a read's answer, or a write's body.
enum class TSchemaUse { Read, Write };

// The pattern of the decimal texts of the whole numbers from 1 to ALargest
// (no sign, no leading zero): each one shorter than it, or of its length and
// below it at the first digit that differs.
std::string DigitsUpTo(const std::string& ALargest) {
  // Worked for "250": [1-9][0-9]{0,1} takes 1 to 99. Position 0 adds [1-1][0-9]{2} for 100 to 199,
  // and position 1 adds 2[0-4][0-9]{1} for 200 to 249. Position 2 holds 0 and adds nothing, and
  // the tail |250 takes the number itself. The one call here passes a 19-digit number.
  const size_t length = ALargest.size();
  std::string pattern = "[1-9][0-9]{0," + std::to_string(length - 2) + "}";
  for (size_t i = 0; i < length; ++i) {
    const int digit = ALargest[i] - '0';
    const int low = i == 0 ? 1 : 0;
    // A digit that is already the lowest allowed, 1 at the front or 0 elsewhere, has no smaller
    // digit to branch on and adds no alternative.
    if (digit > low) {
      pattern += "|" + ALargest.substr(0, i) + "[" + std::to_string(low) + "-" + std::to_string(digit - 1) + "]";
      if (i + 1 < length) pattern += "[0-9]{" + std::to_string(length - i - 1) + "}";
    }
  }
  // The alternatives are neither anchored nor grouped. The caller wraps them, as kWhole does with
  // ^(0|-?(...))$.
  return pattern + "|" + ALargest;
}

// The characters the store keeps (Windows-1252: every one that is not a control but
// the tab, the line feed and the carriage return) as a class of a pattern.
std::string KeptCharacterClass() {
  std::vector<uint32_t> codes = {'\t', '\n', '\r'};
  for (int byte = 0x20; byte <= 0xFF; ++byte) codes.push_back(common::CP1252ToCodePoint(static_cast<unsigned char>(byte)));
  std::sort(codes.begin(), codes.end());
  auto escape = [](uint32_t ACode) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(ACode));
    return std::string(text);
  };
  std::string set = "[";
  for (size_t i = 0; i < codes.size();) {
    size_t j = i;
    while (j + 1 < codes.size() && codes[j + 1] == codes[j] + 1) ++j;
    set += escape(codes[i]);
    if (j > i) set += "-" + escape(codes[j]);
    i = j + 1;
  }
  return set + "]";
}

// Appended to the description of each text attribute that gets the code-page pattern, so the prose
// and the pattern say the same thing.
const char* kKeptCharacters =
    "Windows-1252 characters only (the store's code page): a character outside it, or a control character other "
    "than tab, line feed and carriage return, is refused (400).";

// An identifier of the attribute for the generators of clients: its words and
// digits, with what its punctuation stands for where two names differ by it only.
std::string AttributeIdentifier(const std::string& AName) {
  // Only these six signs are spelled out. Any other character that is not a letter or digit is
  // dropped and starts a new word. Examples: "Disc $" gives DiscAmount, "Disc %" gives
  // DiscPercent, and "ext_price" gives ExtPrice.
  static const std::pair<char, const char*> kSigns[] = {
      {'$', "Amount"}, {'%', "Percent"}, {'#', "Number"}, {'&', "And"}, {'+', "Plus"}, {'@', "At"},
  };
  std::string out;
  bool upper = true;
  for (const char c : AName) {
    const auto* sign = std::find_if(std::begin(kSigns), std::end(kSigns), [&](const auto& ASign) { return ASign.first == c; });
    if (sign != std::end(kSigns)) {
      out += sign->second;
      upper = true;
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      // Only the first character of a word is upper-cased and the rest keep their case, so "UPC
      // code" gives UPCCode.
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    } else {
      upper = true;
    }
  }
  // An identifier must not be empty or start with a digit. "2nd" gives Value2nd, and a name made
  // only of other punctuation gives Value.
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out.front()))) out = "Value" + out;
  return out;
}

// What the description says of an attribute beyond its type.
std::string AttributeDescription(const v2::TAttribute& AAttribute) {
  // Builds sentences joined by spaces: the alias or write rule, then the keeping condition, then
  // the notes on the value's type. An attribute with none of these yields "", and
  // V2AttributeSchema then sets no description.
  std::string text;
  auto add = [&](const std::string& APart) { text += (text.empty() ? "" : " ") + APart; };
  // An alias names its owner in every sentence and gets no write-rule sentence of its own.
  if (AAttribute.Owner) {
    add("Another name of " + AAttribute.Owner->Name + " (one value of the store): it reads as " +
        AAttribute.Owner->Name + "; a body gives it only beside " + AAttribute.Owner->Name +
        ", with the same value (400 otherwise).");
  } else {
    switch (AAttribute.Write) {
      case v2::TWrite::Computed:
        add("Worked out by the store; refused in a body (400).");
        break;
      case v2::TWrite::Store:
        add("Set by the store; refused in a body (400).");
        break;
      case v2::TWrite::Unkept:
        add("Kept by no field of the store; refused in a body (400).");
        break;
      // A key attribute looks up another item. The text says when a key is refused only for text
      // keys.
      case v2::TWrite::Key:
        add("Names " + AAttribute.KeyOf + ", whose data the record then takes" +
            (AAttribute.Type == v2::TValueType::Text ? " (this key as the item spells it included); a key no item has is refused (400)"
                                                     : "") +
            ". What the body gives beside it is kept as given; what an earlier write gave is replaced.");
        break;
      // A value the client writes freely gets no write sentence.
      case v2::TWrite::Client:
        break;
    }
  }
  if (AAttribute.KeptBy) {
    std::string values;
    // KeptWith values are joined by ", ". For KeptBy named T with values 1 and 3, the text reads
    // "Kept with T 1, 3 only: ...".
    for (const int32_t value : AAttribute.KeptWith) values += (values.empty() ? "" : ", ") + std::to_string(value);
    add("Kept with " + AAttribute.KeptBy->Name + " " + values + " only: a value with another " +
        AAttribute.KeptBy->Name + " is refused (400), and a change of " + AAttribute.KeptBy->Name +
        " to another clears it.");
  }
  // These bounds are the ones kWhole enforces in V2AttributeSchema: 2^63-1 on either side of zero.
  if (AAttribute.LargeInteger) add("A whole number from -9223372036854775807 to 9223372036854775807 as its decimal text.");
  if (AAttribute.Type == v2::TValueType::Number)
    add("A number of at most 15 significant digits, which the store keeps exactly; a whole number beyond 2^53 is refused (400).");
  // Large integers and images are texts too, but they get patterns of their own. The code-page
  // sentence goes only to the other texts, matching which attributes get the code-page pattern.
  if (AAttribute.Type == v2::TValueType::Text && !AAttribute.LargeInteger && !AAttribute.Image) add(kKeptCharacters);
  if (AAttribute.Image) add("The picture's bytes as Base64 text.");
  return text;
}

// The schema of one attribute's value: as a read answers it (a value may be
// empty, null), or as a write's body gives it, with all that the store takes.
TJson V2AttributeSchema(const v2::TAttribute& AAttribute, TSchemaUse AUse, bool ANullable = true) {
  // Read use stops after the descriptive keys. Write use goes on to add the constraints: int32
  // bounds, enum values, one pattern per kind of text, and the x-tvx extension keys.
  const char* type = "string";
  TJson schema = TJson::Object();
  // The title is the generator-friendly identifier. V2Properties also uses it to name moved
  // components.
  schema.Set("title", AttributeIdentifier(AAttribute.Name));
  switch (AAttribute.Type) {
    case v2::TValueType::Integer:
      type = "integer";
      break;
    case v2::TValueType::Number:
      type = "number";
      break;
    case v2::TValueType::Boolean:
      type = "boolean";
      break;
    case v2::TValueType::DateTime:
    case v2::TValueType::Text:
      break;
  }
  // OpenAPI 3.1 spells nullability as a type array with "null". V2RecordSchema passes false for
  // values every record holds.
  schema.Set("type", ANullable ? TJson::Array().Add(type).Add("null") : TJson(type));
  if (AAttribute.Type == v2::TValueType::Integer) schema.Set("format", "int32");
  if (AAttribute.Type == v2::TValueType::Number) schema.Set("format", "double");
  if (AAttribute.Type == v2::TValueType::DateTime) schema.Set("format", "date-time");
  if (AAttribute.Image) schema.Set("contentEncoding", "base64");
  // maxLength is written only for a positive Size. A size of 0 or less leaves the length open.
  if (AAttribute.Size > 0) schema.Set("maxLength", AAttribute.Size);
  if (AAttribute.ReadOnly) schema.Set("readOnly", true);
  if (const std::string description = AttributeDescription(AAttribute); !description.empty())
    schema.Set("description", description);
  if (AUse == TSchemaUse::Read) return schema;
  // What a write may give, as far as a schema can say it.
  if (AAttribute.Type == v2::TValueType::Integer) {
    // The bounds are written as literals from int32_t's limits, -2147483648 and 2147483647, which
    // match format int32.
    schema.Set("minimum", TJson::Literal(std::to_string(std::numeric_limits<int32_t>::min())));
    schema.Set("maximum", TJson::Literal(std::to_string(std::numeric_limits<int32_t>::max())));
  }
  // The enum lists the allowed integers. When the value is nullable, a null item is appended so
  // null still passes the enum.
  if (!AAttribute.Values.empty()) {
    TJson values = TJson::Array();
    for (const int32_t value : AAttribute.Values) values.Add(TJson(value));
    if (ANullable) values.Add(TJson());
    schema.Set("enum", std::move(values));
  }
  // The branches are exclusive and tested in this order. A LargeInteger gets the
  // signed-whole-number pattern even when its type is Text. An image gets the Base64 one, other
  // texts the code-page class, and date-times the instant pattern; other types get none.
  if (AAttribute.LargeInteger) {
    // Built once, on first use. It accepts 0, or an optional minus followed by 1 to
    // 9223372036854775807, so -0 and leading zeros fail and both ends have the same magnitude.
    static const std::string kWhole = "^(0|-?(" + DigitsUpTo("9223372036854775807") + "))$";
    schema.Set("pattern", kWhole);
  } else if (AAttribute.Image) {
    // Groups of four Base64 characters with an optional padded last group. An empty text also
    // matches.
    schema.Set("pattern", "^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$");
  } else if (AAttribute.Type == v2::TValueType::Text) {
    // Built once. The * lets the empty text through.
    static const std::string kKept = "^" + KeptCharacterClass() + "*$";
    schema.Set("pattern", kKept);
  } else if (AAttribute.Type == v2::TValueType::DateTime) {
    // To the second, with its offset: the store keeps no fraction.
    schema.Set("pattern", "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.0+)?(Z|[+-][0-9]{2}:[0-9]{2})$");
  }
  // A machine-readable twin of the KeptBy sentence: the governing attribute's name and its allowed
  // values.
  if (AAttribute.KeptBy) {
    TJson values = TJson::Array();
    for (const int32_t value : AAttribute.KeptWith) values.Add(TJson(value));
    schema.Set("x-tvx-kept-with",
               TJson::Object().Set("attribute", AAttribute.KeptBy->Name).Set("values", std::move(values)));
  }
  // Marks an attribute whose value is a key looked up in another item.
  if (AAttribute.Write == v2::TWrite::Key) schema.Set("x-tvx-lookup", true);
  return schema;
}

// The properties of a schema of components, one per attribute. Generators name
// a property's type by the schema's and the property's names without their
// punctuation ("Disc $" and "Disc %" are one name there): the value of each
// property whose name matches another's so is described in components by its
// title, and the property refers to it.
TJson V2Properties(const std::string& ASchema, const std::vector<const v2::TAttribute*>& AAttributes,
                   const std::function<TJson(const v2::TAttribute&)>& ASchemaOf, TJson& AComponents) {
  // Lower-cases and keeps letters and digits only. "Disc $", "Disc %" and "DISC" all give "disc".
  auto bare = [](const std::string& AName) {
    std::string out;
    for (const char c : AName)
      if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // Counts every bare name before any property is written, so the first of two colliding
  // attributes is also moved to a component.
  std::map<std::string, int> uses;
  for (const v2::TAttribute* attribute : AAttributes) ++uses[bare(attribute->Name)];
  TJson properties = TJson::Object();
  for (const v2::TAttribute* attribute : AAttributes) {
    // A unique bare name keeps its schema inline. A shared one moves to a component named ASchema
    // plus the attribute's identifier: with ASchema S, "Disc $" becomes SDiscAmount and "Disc %"
    // becomes SDiscPercent. Generated type names then differ.
    if (uses[bare(attribute->Name)] == 1) {
      properties.Set(attribute->Name, ASchemaOf(*attribute));
      continue;
    }
    const std::string component = ASchema + AttributeIdentifier(attribute->Name);
    AComponents.Set(component, ASchemaOf(*attribute));
    TJson property = V2Ref(component);
    // readOnly is repeated beside the reference so the property itself is marked. In 3.1 a $ref
    // may carry sibling keywords.
    if (attribute->ReadOnly) property.Set("readOnly", true);
    properties.Set(attribute->Name, std::move(property));
  }
  return properties;
}

// The values a read answers: the attributes fields names, every one without it.
TJson V2FieldsSchema(const v2::TResource& AResource, TJson& AComponents) {
  // Nested attributes stay out of every schema here. The properties use nullable read schemas, no
  // other property is allowed, and moved components get the prefix Title plus "Fields".
  std::vector<const v2::TAttribute*> attributes;
  for (const v2::TAttribute& attribute : v2::Attributes(AResource))
    if (!attribute.Nested) attributes.push_back(&attribute);
  TJson properties = V2Properties(std::string(AResource.Title) + "Fields", attributes,
                                  [](const v2::TAttribute& A) { return V2AttributeSchema(A, TSchemaUse::Read); },
                                  AComponents);
  return TJson::Object()
      .Set("type", "object")
      .Set("description", "Values of a record of " + std::string(AResource.Path) + ", identified by " +
                              v2::RecordIDColumn(AResource) +
                              ": a read with fields holds only those attributes, one without it every attribute.")
      .Set("properties", std::move(properties))
      .Set("additionalProperties", false);
}

// A write's body: the attributes a client writes, each as the store takes it.
TJson V2WriteSchema(const v2::TResource& AResource, TJson& AComponents) {
  // Also leaves out read-only attributes. Each value uses the write schema, nullable only as the
  // attribute's Nullable flag says. Moved components get the prefix Title plus "Write", so they
  // never share a name with the read ones.
  std::vector<const v2::TAttribute*> attributes;
  for (const v2::TAttribute& attribute : v2::Attributes(AResource))
    if (!attribute.Nested && !attribute.ReadOnly) attributes.push_back(&attribute);
  TJson properties = V2Properties(
      std::string(AResource.Title) + "Write", attributes,
      [](const v2::TAttribute& A) { return V2AttributeSchema(A, TSchemaUse::Write, A.Nullable); }, AComponents);
  return TJson::Object()
      .Set("type", "object")
      .Set("description", "The values a write sets on a record of " + std::string(AResource.Path) +
                              " (the store requires none of them); each reads back as it is sent, and null clears "
                              "one. An attribute the store sets or works out is refused (400), as is a body of "
                              "another name of an attribute alone; the id of the record may be repeated unchanged.")
      .Set("properties", std::move(properties))
      .Set("additionalProperties", false);
}

// The whole record, as a write and a read by id answer it: every attribute,
// and a value in each that every record holds (its id, its document's link).
TJson V2RecordSchema(const v2::TResource& AResource) {
  // Combines the Fields schema by allOf with a required list of every non-nested attribute, so a
  // whole record carries every key. AlwaysSet attributes get non-nullable read schemas, which
  // narrow those values to non-null. The reference requires Title plus "Fields" to be registered,
  // as BuildV2OpenAPIDocument does.
  TJson required = TJson::Array();
  TJson set = TJson::Object();
  for (const v2::TAttribute& attribute : v2::Attributes(AResource)) {
    if (attribute.Nested) continue;
    required.Add(attribute.Name);
    // Never empty.
    if (attribute.AlwaysSet) set.Set(attribute.Name, V2AttributeSchema(attribute, TSchemaUse::Read, false));
  }
  return TJson::Object()
      .Set("description", "A whole record of " + std::string(AResource.Path) +
                              ", as a write and a read without fields answer it: every attribute, the id and the "
                              "values every record holds never null.")
      .Set("allOf", TJson::Array().Add(V2Ref(std::string(AResource.Title) + "Fields")))
      .Set("required", std::move(required))
      .Set("properties", std::move(set));
}

// The shape every v2 fault answer references under problem+json, with four required members.
TJson V2ProblemSchema() {
  return TJson::Object()
      .Set("type", "object")
      .Set("description", "A problem (RFC 9457): type names the kind of fault, detail the fault itself.")
      .Set("required", TJson::Array().Add("type").Add("title").Add("status").Add("detail"))
      .Set("properties", TJson::Object()
                             .Set("type", TJson::Object().Set("type", "string").Set("format", "uri"))
                             .Set("title", StringSchema())
                             .Set("status", TJson::Object().Set("type", "integer"))
                             .Set("detail", StringSchema()));
}

// The answer of a status as problems of the kinds that have it.
TJson V2ProblemResponse(int AStatus, const std::string& AWhen) {
  // Lists the kinds of V2ProblemKinds whose status matches. With kinds a and b, the description
  // ends "(problem types <base>{a, b})."; a status no kind has gives empty braces.
  std::string kinds;
  for (const TV2ProblemKind& kind : V2ProblemKinds())
    if (kind.Status == AStatus) kinds += std::string(kinds.empty() ? "" : ", ") + kind.Kind;
  return TJson::Object()
      .Set("description", AWhen + " (problem types " + kV2ProblemBase + "{" + kinds + "}).")
      .Set("content", TJson::Object().Set(kProblemMedia, TJson::Object().Set("schema", V2Ref("Problem"))));
}

// The examples of the description: records of a demo store, by schema name.
class TV2ExampleRecords {
 public:
  // Keeps a reference to the map, not a copy, so the map must outlive this object.
  // BuildV2OpenAPIDocument's parameter does.
  explicit TV2ExampleRecords(const std::map<std::string, std::string>& ARecords) : FRecords(ARecords) {}
  // The record as its JSON answer gives it; "" when there is none.
  std::string Record(const v2::TResource& AResource) const {
    // Looked up by the resource's Title, compared exactly.
    const auto it = FRecords.find(AResource.Title);
    return it == FRecords.end() ? "" : it->second;
  }
  std::string Page(const v2::TResource& AResource) const {
    const std::string record = Record(AResource);
    // A one-record page shaped as the Page schema, with next null. It is "" when no record exists,
    // so V2JSONContent sets no example.
    return record.empty() ? "" : "{\"data\":[" + record + "],\"next\":null}";
  }
  // A write's body: the values of the record a client sets (none the store sets, none empty).
  std::string Body(const v2::TResource& AResource) const {
    const std::string record = Record(AResource);
    if (record.empty()) return "";
    // The parser keeps members in their insertion order, so the example lists values as the record
    // does. Parse errors are not caught here and leave the whole build.
    Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
    Poco::JSON::Object::Ptr values = parser.parse(record).extract<Poco::JSON::Object::Ptr>();
    // Names are collected first and removed after the loop, because removing members while
    // iterating the object would break the iteration.
    std::vector<std::string> dropped;
    for (const auto& [name, value] : *values) {
      const v2::TAttribute* attribute = v2::FindAttribute(AResource, name);
      // Dropped: names that are no attribute of the resource, read-only attributes, and empty
      // values. The example then fits the Write schema, which allows no other properties and
      // leaves out read-only ones.
      if (!attribute || attribute->ReadOnly || value.isEmpty()) dropped.push_back(name);
    }
    for (const std::string& name : dropped) values->remove(name);
    std::ostringstream text;
    values->stringify(text);
    return text.str();
  }

 private:
  // A reference, hence the lifetime rule on the constructor.
  const std::map<std::string, std::string>& FRecords;
};

// The bodies of a record or collection in each served representation; the
// JSON one with its example when there is one.
// What a body or an answer holds as the description declares it: JSON, the one
// representation a generated client reads and writes. XML and CSV are taken by
// Content-Type and answered by Accept beside it (kTextBodies, kTextAnswers).
TJson V2JSONContent(TJson AJSONSchema, const std::string& AExample = "") {
  // Only application/json gets a schema. The example is raw JSON inserted as a Literal, so a
  // record string from the map must be valid JSON.
  TJson json = TJson::Object().Set("schema", std::move(AJSONSchema));
  if (!AExample.empty()) json.Set("example", TJson::Literal(AExample));
  return TJson::Object().Set("application/json", std::move(json));
}

// Appended to the description of every answer that carries records, since XML and CSV have no
// schema of their own.
constexpr const char* kTextAnswers =
    " With Accept: application/xml or text/csv the same records are answered as XML (one element per record, "
    "each value an <attribute name=\"...\"> element holding its text, null=\"true\" when it has none) or "
    "RFC 4180 CSV (a header line of the attribute names, then one line per record).";

// The description of every write body. The XML and CSV forms are described only here.
constexpr const char* kTextBodies =
    "The values to write. A body may also be XML (Content-Type: application/xml): one element, the resource's "
    "record element and nothing beside it, each value an <attribute name=\"...\"> element holding its text, "
    "null=\"true\" for none; entities other than the five of XML, document type declarations and other elements "
    "are refused (400). Or RFC 4180 CSV (text/csv): a header line of the attribute names, then one record line; "
    "a field with a quote, comma or line break is quoted, its quotes doubled.";

// A read by id answers the whole record, or the attributes its fields name.
TJson V2ReadByIDSchema(const std::string& ATitle) {
  // GET by id answers one of the two shapes. anyOf lets a fields-limited answer pass without every
  // required key.
  return TJson::Object()
      .Set("description", "The whole record without fields; the attributes fields names with it.")
      .Set("anyOf", TJson::Array().Add(V2Ref(ATitle)).Add(V2Ref(ATitle + "Fields")));
}

// A response header described as a plain string.
TJson V2Header(const char* ADescription) {
  return TJson::Object().Set("description", ADescription).Set("schema", StringSchema());
}

// A query parameter is always optional; ASchema sets its type and bounds.
TJson V2QueryParameter(const char* AName, const char* AMeaning, TJson ASchema) {
  return TJson::Object().Set("name", AName).Set("in", "query").Set("required", false).Set("description", AMeaning).Set(
      "schema", std::move(ASchema));
}

// A path parameter is always required and always a string.
TJson V2PathParameter(const std::string& AName, const std::string& AMeaning) {
  return TJson::Object().Set("name", AName).Set("in", "path").Set("required", true).Set("description", AMeaning).Set(
      "schema", StringSchema());
}

// The statuses every operation of a resource may answer.
void AddCommonProblems(TJson& AResponses) {
  // Every v2 operation of a resource gets these five. They are added after the operation's own
  // statuses, so they come last in the written responses.
  AResponses.Set("401", V2ProblemResponse(401, "No token, or one of no live session"));
  AResponses.Set("405", V2ProblemResponse(405, "A method the path does not serve; its Allow header names those it serves"));
  AResponses.Set("406", V2ProblemResponse(406, "The Accept header takes none of the served representations"));
  AResponses.Set("500", V2ProblemResponse(500, "The server or the store failed"));
  AResponses.Set("503", V2ProblemResponse(503, "The server is shutting down, or the store is busy with another "
                                                "process or its disk is full; Retry-After gives the seconds to wait")
                            .Set("headers", TJson::Object().Set("Retry-After", V2Header("Seconds to wait before "
                                                                                        "the request is sent again"))));
}

// Added to POST create, PUT and PATCH, the operations that take a body.
void AddWriteProblems(TJson& AResponses) {
  AResponses.Set("413", V2ProblemResponse(413, "The body is larger than tarvexv8.ini [LIMITS] V2MaxBodySize"));
  AResponses.Set("415", V2ProblemResponse(415, "The body's Content-Type is not served"));
}

// The header of a write that a retry sends again, and what it answers.
TJson V2IdempotencyKeyParameter() {
  // Offered on POST create and on finalise only; record updates rely on If-Match instead.
  return TJson::Object()
      .Set("name", "Idempotency-Key")
      .Set("in", "header")
      .Set("required", false)
      .Set("description",
           "A retry with the same key by the same user answers what the first answered and writes nothing, "
           "also after a restart of the server (tarvexv8.ini [LIMITS] V2IdempotencyRetention); another user's "
           "key is its own. Printable ASCII, at most V2IdempotencyKeyLength characters; each user has at most "
           "V2IdempotencyKeysPerUser keys kept at a time.")
      .Set("schema", StringSchema());
}

// ADocument: a new document is held, and there may be only so many held documents.
void AddIdempotencyProblems(TJson& AResponses, bool ADocument = false) {
  // ADocument adds the held-document limit to the 429 text. Create passes IsDocument, and finalise
  // keeps the default false.
  AResponses.Set("422", V2ProblemResponse(422, "The Idempotency-Key was used for another request"));
  const std::string held = ADocument ? ", or it or all users hold as many held documents as they may (the "
                                       "detail names the limit)"
                                     : "";
  AResponses.Set("429", V2ProblemResponse(429, "The user has as many Idempotency-Keys kept as it may" + held +
                                                   "; Retry-After gives the seconds to wait")
                            .Set("headers", TJson::Object().Set("Retry-After", V2Header("Seconds to wait"))));
}

// References the Write schema, with the example cut to client-set values by Body.
TJson V2RequestBody(const v2::TResource& AResource, const TV2ExampleRecords& AExamples) {
  return TJson::Object()
      .Set("required", true)
      .Set("description", kTextBodies)
      .Set("content", V2JSONContent(V2Ref(std::string(AResource.Title) + "Write"), AExamples.Body(AResource)));
}

// The attributes a collection sorts by: those the store keeps an index on.
TJson V2SortSchema(const v2::TResource& AResource) {
  // An enum of sortable non-nested attributes. A resource with none gets an empty enum.
  TJson names = TJson::Array();
  for (const v2::TAttribute& attribute : v2::Attributes(AResource))
    if (attribute.Sortable && !attribute.Nested) names.Add(attribute.Name);
  return StringSchema().Set("enum", std::move(names));
}

// What a collection read lists where that is not every record; "" where it is.
std::string V2ListDescription(const v2::TResource& AResource) {
  // Only month-read resources and documents get text. Every other resource returns "", and the
  // list operation then has no description.
  std::string text;
  const std::string month = v2::kPeriodAttribute;
  if (v2::ReadByMonth(AResource))
    text = "The store shows the " + std::string(AResource.Path) + " of one month, their " + month +
           "'s: the current month, or the month of the date a filter " + month +
           ",GE,<date> names (every day of that month, whatever the day and time given). That filter is taken "
           "once, with a date from 1900 to 9999; no other filter on " + month +
           " is (400). One record is read by its id whatever its month; a " + month +
           " written is a date of those months (400 otherwise).";
  if (v2::IsDocument(AResource))
    text += std::string(text.empty() ? "" : " ") + "Held documents are not listed: each is read by its id.";
  return text;
}

// Adds to APaths the collection path (GET list, POST create) and the record path (GET, PUT, PATCH,
// DELETE). A document also gets a finalise path. A resource with a Parent is a document's lines:
// its paths sit under the parent's record and use the parent's tag. The return value is a null
// TJson; the result is what was added.
TJson V2ResourcePaths(const v2::TResource& AResource, const TV2Limits& ALimits, const TV2ExampleRecords& AExamples,
                      TJson& APaths) {
  const std::string title = AResource.Title;
  const bool lines = AResource.Parent != nullptr;
  // A document's lines are addressed under the document, by its id.
  const std::string base = std::string(kV2Prefix) + "/" +
                           (lines ? std::string(AResource.Parent) + "/{sid}/" : std::string()) + AResource.Path;
  const std::string tag = lines ? std::string(AResource.Parent) : std::string(AResource.Path);
  // The parent's sid parameter is described only when FindResource returns the parent.
  const v2::TResource* parent = lines ? v2::FindResource(AResource.Parent) : nullptr;
  TJson parentParameters = TJson::Array();
  if (parent)
    parentParameters.Add(V2PathParameter("sid", "The document's " + v2::RecordIDColumn(*parent) + "."));
  TJson parameters = TJson::Array();
  // A document's lines take only the fields key; they have no paging, sort or filter.
  for (const v2::TQueryKey& key : v2::CollectionQueryKeys()) {
    const std::string name = key.Name;
    // A document's lines come all at once, in their order.
    if (lines && name != "fields") continue;
    TJson schema = StringSchema();
    // The limit bounds and default come from ALimits, so the document shows the configured page
    // sizes.
    if (name == "limit")
      schema = TJson::Object().Set("type", "integer").Set("minimum", 1).Set("maximum", ALimits.PageMax).Set(
          "default", ALimits.PageDefault);
    else if (name == "offset")
      schema = TJson::Object().Set("type", "integer").Set("minimum", 0).Set("default", 0);
    else if (name == "sort")
      schema = V2SortSchema(AResource);
    parameters.Add(V2QueryParameter(key.Name, key.Meaning, std::move(schema)));
  }
  TJson listResponses = TJson::Object();
  listResponses.Set("200", TJson::Object()
                               .Set("description", std::string("A page of records.") + kTextAnswers)
                               .Set("headers", TJson::Object().Set("Link", V2Header("The next page, rel=\"next\", when there is one.")))
                               .Set("content", V2JSONContent(V2Ref(title + "Page"), AExamples.Page(AResource))));
  listResponses.Set("400", V2ProblemResponse(400, "A query key or value is not taken, a filter cannot be used or names no attribute"));
  // Only lines, addressed under a document, can miss their document.
  if (lines) listResponses.Set("404", V2ProblemResponse(404, "No document has the id"));
  listResponses.Set("409", V2ProblemResponse(409, "The store cannot read the records in their state now (another session writes them)"));
  AddCommonProblems(listResponses);
  TJson created = TJson::Object()
                      .Set("description", std::string("The record as it reads back after the write.") + kTextAnswers)
                      .Set("headers", TJson::Object()
                                          .Set("Location", V2Header("The record's path."))
                                          .Set("ETag", V2Header("The record's entity tag.")))
                      .Set("content", V2JSONContent(V2Ref(title), AExamples.Record(AResource)));
  TJson createResponses = TJson::Object();
  createResponses.Set("201", std::move(created));
  createResponses.Set("400", V2ProblemResponse(400, "The body cannot be read or is no record of the resource, or the "
                                                    "Idempotency-Key cannot be kept"));
  if (lines) createResponses.Set("404", V2ProblemResponse(404, "No document has the id"));
  // For lines the 409 means the parent document is already stored. For other resources it means
  // the store refuses the record.
  createResponses.Set("409", V2ProblemResponse(409, lines ? "The document is stored, and no change reaches it"
                                                          : "The store refuses the record in its state"));
  AddIdempotencyProblems(createResponses, v2::IsDocument(AResource));
  AddWriteProblems(createResponses);
  AddCommonProblems(createResponses);
  TJson list = TJson::Object()
                   .Set("operationId", "list" + title)
                   .Set("tags", TJson::Array().Add(tag))
                   .Set("summary", "Reads a page of " + std::string(AResource.Path) + ".");
  if (const std::string listed = V2ListDescription(AResource); !listed.empty()) list.Set("description", listed);
  list.Set("parameters", std::move(parameters)).Set("responses", std::move(listResponses));
  // Path-level parameters apply to both methods. At the top level the list is empty.
  APaths.Set(base,
             TJson::Object()
                 .Set("parameters", parentParameters)
                 .Set("get", std::move(list))
                 .Set("post", TJson::Object()
                                  .Set("operationId", "create" + title)
                                  .Set("tags", TJson::Array().Add(tag))
                                  .Set("summary", "Creates a record.")
                                  .Set("parameters", TJson::Array().Add(V2IdempotencyKeyParameter()))
                                  .Set("requestBody", V2RequestBody(AResource, AExamples))
                                  .Set("responses", std::move(createResponses))));

  // The record's path parameter is sid at the top level, pos for a document's "items" lines, and
  // no for any other lines. Items under D thus live at .../D/{sid}/items/{pos}.
  const std::string id = !lines ? "sid" : std::string(AResource.Path) == "items" ? "pos" : "no";
  // Captures by reference and is called four times below. GET takes fields and If-None-Match and
  // may answer 304; every other method takes If-Match and may answer 412. DELETE answers 204
  // without a body, and only PUT and PATCH take a body and the write problems.
  auto recordOperation = [&](const char* AMethod, const std::string& AOperationID, const std::string& ASummary) {
    TJson operation = TJson::Object()
                          .Set("operationId", AOperationID)
                          .Set("tags", TJson::Array().Add(tag))
                          .Set("summary", ASummary);
    TJson responses = TJson::Object();
    const std::string method = AMethod;
    TJson params = TJson::Array();
    if (method == "get") {
      params.Add(V2QueryParameter("fields", "The attributes to answer, separated by commas, each once.", StringSchema()));
      params.Add(TJson::Object()
                     .Set("name", "If-None-Match")
                     .Set("in", "header")
                     .Set("required", false)
                     .Set("description", "ETags read before (a list, over one or more field lines, compared weakly), "
                                         "or *: when one is the record's, the answer is 304 without a body.")
                     .Set("schema", StringSchema()));
    } else {
      params.Add(TJson::Object()
                     .Set("name", "If-Match")
                     .Set("in", "header")
                     .Set("required", false)
                     .Set("description", "The ETag read, or a list of tags (over one or more field lines), compared "
                                         "strongly (a weak W/ tag matches none), or * for the record as it is; a "
                                         "record changed since answers 412 and is not changed.")
                     .Set("schema", StringSchema()));
    }
    operation.Set("parameters", std::move(params));
    if (method == "delete") {
      responses.Set("204", TJson::Object().Set("description", "The record is deleted."));
    } else {
      // GET by id answers the whole record or a fields subset. PUT and PATCH answer the whole
      // record.
      responses.Set("200", TJson::Object()
                               .Set("description", std::string("The record.") + kTextAnswers)
                               .Set("headers", TJson::Object().Set("ETag", V2Header("The record's entity tag.")))
                               .Set("content", V2JSONContent(method == "get" ? V2ReadByIDSchema(title) : V2Ref(title),
                                                         AExamples.Record(AResource))));
    }
    if (method == "get")
      responses.Set("304", TJson::Object()
                               .Set("description", "If-None-Match names the record's ETag: the record is as it was read.")
                               .Set("headers", TJson::Object().Set("ETag", V2Header("The record's entity tag."))));
    responses.Set("400", V2ProblemResponse(400, "A query key, the body or a value is not taken"));
    responses.Set("404", V2ProblemResponse(404, "No record has the id"));
    if (method == "get") {
      responses.Set("409", V2ProblemResponse(409, "The store cannot read the record in its state now (another session writes it)"));
    } else {
      responses.Set("409", V2ProblemResponse(409, "The store refuses the change in the record's state (a stored document)"));
      responses.Set("412", V2ProblemResponse(412, "If-Match names no longer the record's ETag, or the record is gone since"));
    }
    if (method == "put" || method == "patch") {
      AddWriteProblems(responses);
      operation.Set("requestBody", V2RequestBody(AResource, AExamples));
    }
    AddCommonProblems(responses);
    operation.Set("responses", std::move(responses));
    return operation;
  };
  TJson recordParameters = TJson::Array();
  if (parent) recordParameters.Add(V2PathParameter("sid", "The document's " + v2::RecordIDColumn(*parent) + "."));
  recordParameters.Add(V2PathParameter(id, "The record's " + v2::RecordIDColumn(AResource) + "."));
  // The parent's sid comes first, then the record's own id, in the order they appear in the path.
  APaths.Set(base + "/{" + id + "}",
             TJson::Object()
                 .Set("parameters", std::move(recordParameters))
                 .Set("get", recordOperation("get", "get" + title,
                                             v2::ReadByMonth(AResource) ? "Reads one record, whatever its month."
                                                                        : "Reads one record."))
                 .Set("put", recordOperation("put", "replace" + title, "Changes the attributes the body names."))
                 .Set("patch", recordOperation("patch", "update" + title, "Changes the attributes the body names."))
                 .Set("delete", recordOperation("delete", "delete" + title, "Deletes the record.")));
  // Only a held document can be finalised. The stored document answers 201 and may get a new id.
  if (v2::IsDocument(AResource)) {
    TJson responses = TJson::Object();
    responses.Set("201", TJson::Object()
                             .Set("description", std::string("The stored document; its id may differ from the held one's.") + kTextAnswers)
                             .Set("headers", TJson::Object()
                                                 .Set("Location", V2Header("The stored document's path."))
                                                 .Set("ETag", V2Header("The stored document's entity tag.")))
                             .Set("content", V2JSONContent(V2Ref(title), AExamples.Record(AResource))));
    responses.Set("400", V2ProblemResponse(400, "A query key is not taken, the path cannot be read, or the "
                                                "Idempotency-Key cannot be kept"));
    responses.Set("404", V2ProblemResponse(404, "No document has the id"));
    responses.Set("409", V2ProblemResponse(409, "The document is stored already, or another session changed it"));
    AddIdempotencyProblems(responses);
    AddCommonProblems(responses);
    APaths.Set(base + "/{sid}/finalise",
               TJson::Object()
                   .Set("parameters", TJson::Array().Add(V2PathParameter("sid", "The held document's " + v2::RecordIDColumn(AResource) + ".")))
                   .Set("post", TJson::Object()
                                    .Set("operationId", "finalise" + title)
                                    .Set("tags", TJson::Array().Add(tag))
                                    .Set("summary", "Stores the held document with its lines; from then on no change reaches it.")
                                    .Set("parameters", TJson::Array().Add(V2IdempotencyKeyParameter()))
                                    .Set("responses", std::move(responses))));
  }
  // Null. The caller ignores it and reads what was set in APaths.
  return TJson();
}

// AIdleLimit only feeds the example's idleLimitSeconds, cast to int.
TJson V2AuthPath(std::chrono::seconds AIdleLimit) {
  TJson loginResponses = TJson::Object();
  loginResponses.Set(
      "200",
      TJson::Object()
          .Set("description", "The session's token, its idle limit and when it ends unless used.")
          .Set("content",
               TJson::Object().Set(
                   "application/json",
                   TJson::Object().Set(
                       "schema",
                       TJson::Object()
                           .Set("type", "object")
                           .Set("required", TJson::Array().Add("token").Add("tokenType").Add("idleLimitSeconds").Add("expiresAt"))
                           .Set("properties", TJson::Object()
                                                  .Set("token", StringSchema())
                                                  .Set("tokenType", StringSchema())
                                                  .Set("idleLimitSeconds", TJson::Object().Set("type", "integer"))
                                                  .Set("expiresAt", StringSchema().Set("format", "date-time"))))
                       .Set("example", TJson::Object()
                                           .Set("token", std::string(32, '0'))
                                           .Set("tokenType", "Bearer")
                                           .Set("idleLimitSeconds", static_cast<int>(AIdleLimit.count()))
                                           .Set("expiresAt", "2024-03-15T10:00:00Z")))));
  loginResponses.Set("400", V2ProblemResponse(400, "The body is no JSON object naming username, password and workstation"));
  loginResponses.Set("401", V2ProblemResponse(401, "The log-in failed"));
  loginResponses.Set("413", V2ProblemResponse(413, "The body is larger than tarvexv8.ini [LIMITS] V2LoginBodySize"));
  loginResponses.Set("415", V2ProblemResponse(415, "The body is not application/json"));
  loginResponses.Set("500", V2ProblemResponse(500, "The server failed"));
  loginResponses.Set("503", V2ProblemResponse(503, "The server is shutting down"));
  TJson logoutResponses = TJson::Object();
  logoutResponses.Set("204", TJson::Object().Set("description", "The session is ended."));
  logoutResponses.Set("401", V2ProblemResponse(401, "No token, or one of no live session"));
  logoutResponses.Set("500", V2ProblemResponse(500, "The server failed"));
  logoutResponses.Set("503", V2ProblemResponse(503, "The server is shutting down"));
  // The example uses the demo seed's default user and password constants, with workstation "1".
  TJson credentials =
      TJson::Object()
          .Set("type", "object")
          .Set("required", TJson::Array().Add("username").Add("password").Add("workstation"))
          .Set("properties", TJson::Object()
                                 .Set("username", StringSchema())
                                 .Set("password", StringSchema().Set("format", "password"))
                                 .Set("workstation", StringSchema()))
          .Set("examples", TJson::Array().Add(
                               TJson::Object()
                                   .Set("username", rda2::kDefaultDbUser)
                                   .Set("password", rda2::kDefaultDbPassword)
                                   .Set("workstation", "1")));
  // The log-in's empty security means no token is needed. The log-out sets none, so it needs the
  // document's bearer or token scheme.
  return TJson::Object()
      .Set("post", TJson::Object()
                       .Set("operationId", "logIn")
                       .Set("tags", TJson::Array().Add("auth"))
                       .Set("summary", "Logs in; the token is sent as Authorization: Bearer.")
                       .Set("security", TJson::Array())
                       .Set("requestBody", TJson::Object().Set("required", true).Set(
                                               "content", TJson::Object().Set("application/json",
                                                                              TJson::Object().Set("schema", std::move(credentials)))))
                       .Set("responses", std::move(loginResponses)))
      .Set("delete", TJson::Object()
                         .Set("operationId", "logOut")
                         .Set("tags", TJson::Array().Add("auth"))
                         .Set("summary", "Ends the session.")
                         .Set("responses", std::move(logoutResponses)));
}

}  // namespace

// Writes the description path, then the auth path, then for each v2 resource its paths, its tag
// (top-level resources only) and four schemas. The example map is only read, through
// TV2ExampleRecords.
std::string BuildV2OpenAPIDocument(const std::string& AVersion, const TV2Limits& ALimits,
                                   const std::map<std::string, std::string>& AExamples) {
  const TV2ExampleRecords examples(AExamples);
  TJson paths = TJson::Object();
  paths.Set(kV2OpenAPIPath,
            TJson::Object().Set(
                "get", TJson::Object()
                           .Set("operationId", "getDescription")
                           .Set("tags", TJson::Array().Add("openapi"))
                           .Set("summary", "This description.")
                           .Set("security", TJson::Array())
                           .Set("responses", TJson::Object().Set(
                                                 "200", TJson::Object()
                                                            .Set("description", "The OpenAPI 3.1 description.")
                                                            .Set("content", TJson::Object().Set(
                                                                                "application/json",
                                                                                TJson::Object().Set("schema", TJson::Object().Set("type", "object"))))))));
  // The idle limit comes from a default-constructed TSessionLimits, not from limits passed in.
  paths.Set(std::string(kV2Prefix) + "/auth", V2AuthPath(TSessionLimits().IdleLimit));
  TJson schemas = TJson::Object();
  // Set first; every problem response refers to it by name.
  schemas.Set("Problem", V2ProblemSchema());
  TJson tags = TJson::Array();
  tags.Add(TJson::Object().Set("name", "openapi").Set("description", "The description of the API."));
  tags.Add(TJson::Object().Set("name", "auth").Set("description", "Log-in and log-out."));
  for (const v2::TResource& resource : v2::Resources()) {
    const std::string title = resource.Title;
    V2ResourcePaths(resource, ALimits, examples, paths);
    // Lines resources get no tag of their own; their operations use the parent's tag.
    if (!resource.Parent)
      tags.Add(TJson::Object().Set("name", resource.Path).Set("description", "The records of " + std::string(resource.Path) + "."));
    // Components for colliding names are appended to schemas inside this call, so they are written
    // before the Title plus "Fields" entry.
    TJson fields = V2FieldsSchema(resource, schemas);
    schemas.Set(title + "Fields", std::move(fields));
    TJson write = V2WriteSchema(resource, schemas);
    schemas.Set(title + "Write", std::move(write));
    schemas.Set(title, V2RecordSchema(resource));
    // A page holds Fields-shaped records, since a list may be limited by fields. next is a string,
    // or null on the last page.
    schemas.Set(title + "Page",
                TJson::Object()
                    .Set("type", "object")
                    .Set("required", TJson::Array().Add("data").Add("next"))
                    .Set("properties",
                         TJson::Object()
                             .Set("data", TJson::Object().Set("type", "array").Set("items", V2Ref(title + "Fields")))
                             .Set("next", TJson::Object()
                                              .Set("type", TJson::Array().Add("string").Add("null"))
                                              .Set("description", "The URL of the next page; null on the last.")))
                    .Set("additionalProperties", false));
  }
  // The version is 3.1.0, matching the type arrays used for nullability. The two security entries
  // are alternatives: a bearer token or the token header.
  TJson document =
      TJson::Object()
          .Set("openapi", "3.1.0")
          .Set("info", TJson::Object()
                           .Set("title", "TarvexV8 REST API, version 2")
                           .Set("version", AVersion)
                           .Set("description",
                                "Retail Pro 8 records as REST resources by path. JSON (the default) with typed "
                                "values, XML and CSV, chosen by Accept; a body is read by its Content-Type. HEAD is "
                                "answered wherever GET is, without the body; a 401 carries WWW-Authenticate: Bearer "
                                "(error=\"invalid_token\" when a token was sent), and a method a path does not "
                                "serve is answered 405 with Allow. A query "
                                "key, a field of fields and a name of a JSON object are given once. Every fault is "
                                "answered as application/problem+json (RFC 9457); an Accept that takes only that type "
                                "takes no representation of a record (406). Numbers are written in the shortest form "
                                "that reads back as the number stored. A date-time is an RFC 3339 instant: the store "
                                "keeps the server's local time to the second (a fraction other than 0 is refused, 400), which is "
                                "answered with the server's offset on that day (Z when it is 0); a date-time sent with "
                                "its offset (or Z) is stored as the server's local time of that instant, and a day "
                                "alone (2024-03-01) is that day on the server. Refused (400): a date-time without an "
                                "offset, an instant of the hour the server's clock shows twice that would read back "
                                "as the other, a value out of its attribute's range, a number that is not finite, "
                                "and a text holding a character the store cannot keep (its code page is "
                                "Windows-1252)."))
          .Set("servers", TJson::Array().Add(TJson::Object().Set("url", "/")))
          .Set("security", TJson::Array()
                                   .Add(TJson::Object().Set("bearer", TJson::Array()))
                                   .Add(TJson::Object().Set("token", TJson::Array())))
          .Set("tags", std::move(tags))
          .Set("paths", std::move(paths))
          .Set("components", TJson::Object()
                                 .Set("securitySchemes",
                                      TJson::Object()
                                          .Set("bearer", TJson::Object()
                                                             .Set("type", "http")
                                                             .Set("scheme", "bearer")
                                                             .Set("description", "The token of POST /v2/auth."))
                                          .Set("token", TJson::Object()
                                                            .Set("type", "apiKey")
                                                            .Set("in", "header")
                                                            .Set("name", "tvx-auth-token")
                                                            .Set("description",
                                                                 "The token of POST /v2/auth in the first API's "
                                                                 "header, taken when no Authorization: Bearer is "
                                                                 "sent.")))
                                 .Set("schemas", std::move(schemas)));
  std::string text;
  document.Write(text);
  return text;
}

}  // namespace tarvex::server

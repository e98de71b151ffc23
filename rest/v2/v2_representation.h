#pragma once

#include <Poco/Dynamic/Var.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rest/v2/v2_resources.h"
#include "rest/v2/v2_store.h"

// The representations of the second REST API: JSON (the default) with typed
// values, XML with one element per record, CSV with a header line; and the
// reading of a record sent in any of them.
namespace tarvex::rest::v2 {

enum class TFormat { JSON, XML, CSV };

struct TServedFormat {
  TFormat Format;
  const char* MediaType;
};
// JSON first: what is answered when the client takes anything.
std::span<const TServedFormat> ServedFormats();
const char* MediaTypeOf(TFormat AFormat);
// The format of an answer by the Accept header: the served type of the highest
// quality it takes (ties in the header's order; "*/*" and "application/*" take
// JSON); nullopt when it takes none (406).
std::optional<TFormat> NegotiateAnswer(std::string_view AAccept);
// The format of a body by its Content-Type; nullopt for one not served (415).
std::optional<TFormat> BodyFormat(std::string_view AContentType);

// A collection: {"data": [...], "next": ...}, <Customers next="..."><Customer>...,
// or the CSV header and a line per record (the next page then in a Link header).
std::string WriteCollection(TFormat AFormat, const TResource& AResource,
                            const std::vector<const TAttribute*>& AFields, const std::vector<TRecord>& ARecords,
                            const std::string& ANext);
std::string WriteRecord(TFormat AFormat, const TResource& AResource, const TRecord& ARecord);

// A JSON collection written as a walk reaches its records, with no copy of their values.
class TJSONPageWriter {
 public:
  explicit TJSONPageWriter(const std::vector<const TAttribute*>& AFields);
  void Add(TRecordReader& AReader);
  // The collection whole, with its next page (none when empty).
  std::string Finish(const std::string& ANext);

 private:
  const std::vector<const TAttribute*>& FFields;
  std::vector<std::string> FNames;  // each field's name as JSON, with its colon
  std::string FOut;
  bool FFirst = true;
};

// The entity tag of a record: a hash of every value it holds, in quotes.
std::string EntityTag(const TRecord& ARecord);

// The values of a record sent as a body. A name that is no attribute, a value
// of the wrong type, a text longer than its attribute takes, a value for an
// attribute the store sets, or a body that cannot be read raise EStoreRefusal 400.
// AIDColumnValue: the record's id, which the body may repeat unchanged.
TWrittenValues ReadRecordBody(TFormat AFormat, const TResource& AResource, const std::string& ABody,
                              const std::string& AIDColumnValue = "");

// A JSON text parsed (Poco::Exception when it cannot be read); ADuplicate is
// the first name an object of it gives twice, nullopt when none does.
Poco::Dynamic::Var ParseJSON(const std::string& AText, std::optional<std::string>& ADuplicate);

// The filter values as the store compares them: a date sent as an instant
// (with its offset) becomes the server's local time of it, as a written date
// does (v2_dates.h); every other value stays as it was sent.
void StoreFilterValues(const TResource& AResource, std::vector<TFilterTerm>& ATerms);

// A JSON string of CP1252 text, quotes included.
void AppendJSONString(std::string& AOut, std::string_view AText);

}  // namespace tarvex::rest::v2

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The resources of the second REST API by path, and what each attribute of
// their records is: one table, read by the handler, the representations and
// the API description alike. The record-id columns and names are the first
// API's (its business-object table); the attribute types are the store's.
namespace tarvex::rest::v2 {

// The JSON type of an attribute, from its base domain.
enum class TValueType { Text, Integer, Number, DateTime, Boolean };

// What a client may do with an attribute's value.
enum class TWrite {
  Client,    // it writes the value, which reads back as it was sent
  Key,       // it names a record of another dataset (an inventory item, a customer), whose data the record takes
  Store,     // the store or the server sets it (an id, a number it hands out, what a look-up fills in)
  Computed,  // the store works it out from other values (totals, extended amounts, the status)
  Unkept,    // no field keeps it
};

struct TAttribute {
  std::string Name;
  TValueType Type = TValueType::Text;
  int32_t Size = 0;  // characters of a text; 0 when not bounded
  // A 64-bit whole number of the store (a record id), given and answered as text.
  bool LargeInteger = false;
  // A picture: its bytes as Base64 text.
  bool Image = false;
  TWrite Write = TWrite::Client;
  // What a Key names: "an inventory item", "a customer".
  std::string KeyOf;
  // Another name of Owner's value (they share one field of the store): read as
  // it, never written on its own.
  const TAttribute* Owner = nullptr;
  // The other names of its value (those whose Owner it is).
  std::vector<const TAttribute*> Aliases;
  // No body writes it: it is not the client's (Write), or it is another name.
  bool ReadOnly = false;
  // A write may clear it (null); false where the store always holds a value.
  bool Nullable = true;
  // Every record holds a value of it: its id, its document's link.
  bool AlwaysSet = false;
  // Rows of another object (a customer's addresses): not a value of the record.
  bool Nested = false;
  // The store keeps an index on it: records can come in its order.
  bool Sortable = false;
  // The value is kept only while the record's attribute KeptBy holds one of
  // KeptWith (a tender's check number, with a check's tender type); empty: always.
  const TAttribute* KeptBy = nullptr;
  std::vector<int32_t> KeptWith;
  // The values the attribute takes, all of them (a tender's type); empty: any of its type.
  std::vector<int32_t> Values;
};

struct TResource {
  const char* Path;       // the path segment: "customers"
  int32_t BOType;         // the business-object type the first API serves it by
  const char* Parent;     // the parent's path for a document's lines; nullptr otherwise
  const char* Reference;  // the parent's attribute that holds the lines
  const char* Title;      // the schema's name in the description
};

// The attribute of a document that says whether it is held: set by its
// creation and its finalisation, never by a body.
inline constexpr const char* kHeldAttribute = "Held";
// The attribute of an invoice that chooses the month the store shows: the
// invoices are read one month (their Created Date's) at a time.
inline constexpr const char* kPeriodAttribute = "Created Date";

std::span<const TResource> Resources();
// The resource at APath under AParent ("" for a resource of its own); nullptr when none.
const TResource* FindResource(std::string_view APath, std::string_view AParent = "");
// The lines of a document resource.
std::vector<const TResource*> LinesOf(const TResource& AParent);
bool IsDocument(const TResource& AResource);

// Whether the store shows the resource's records one month at a time (the
// invoices, by kPeriodAttribute): a collection reads one month, the current
// one unless a filter names another.
bool ReadByMonth(const TResource& AResource);
// Whether the date (days since 1899-12-30) is in a month the store shows: 1900 to 9999.
bool InStoreMonths(double ADate);

// The column that identifies a record of the resource (the first API's).
std::string RecordIDColumn(const TResource& AResource);
// The record's collection name and record name (the first API's): XML elements.
std::string PluralName(const TResource& AResource);
std::string SingularName(const TResource& AResource);

// The attributes of the resource's records in the store's order; made once.
const std::vector<TAttribute>& Attributes(const TResource& AResource);
// The attribute of that name (letter case ignored, as the store compares); nullptr when none.
const TAttribute* FindAttribute(const TResource& AResource, std::string_view AName);

// The query keys of a collection read, and what each means (handler and description).
struct TQueryKey {
  const char* Name;
  const char* Meaning;
};
std::span<const TQueryKey> CollectionQueryKeys();

}  // namespace tarvex::rest::v2

/*
 * Describes the second API's resources and the attributes of their records. A fixed table of
 * resources is searched by path and parent. Each resource's attribute list is built on first use
 * from an unconnected data-access object: the resource's own, or for lines the object its parent
 * reaches through the reference attribute. The list is filled from the dataset's attribute rows,
 * then cached per resource under a mutex. Names sharing one store field are linked as owner and
 * aliases once every attribute has its place, and the id column, collection and record names come
 * from the first API's business objects.
 */
#include "rest/v2/v2_resources.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <mutex>

#include "common/date_time.h"
#include "common/logging.h"
#include "common/text.h"
#include "dataaccess/bo_type_maps.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/documents/tender_dao.h"
#include "dataaccess/rda2/field_catalogue.h"
#include "dataaccess/tarvex_v8_data_access_object.h"
#include "rest/abstract_rest_bo.h"
#include "rest/bo_factory.h"

namespace tarvex::rest::v2 {
namespace {

// clang-format off
constexpr TResource kResources[] = {
    // path          type  parent          reference  title
    {"customers",    5,    nullptr,        nullptr,   "Customer"},
    {"inventory",    27,   nullptr,        nullptr,   "InventoryItem"},
    {"invoices",     8,    nullptr,        nullptr,   "Invoice"},
    {"items",        32,   "invoices",     "Items",   "InvoiceItem"},
    {"tenders",      19,   "invoices",     "Tenders", "Tender"},
    {"salesorders",  24,   nullptr,        nullptr,   "SalesOrder"},
    {"items",        20,   "salesorders",  "Items",   "SalesOrderItem"},
    {"deposits",     42,   "salesorders",  "Deposit", "Deposit"},
};

constexpr TQueryKey kCollectionQueryKeys[] = {
    {"fields", "The attributes of each record, separated by commas, each once; every attribute of the record when absent."},
    {"filter", "Filters as the first API takes them: column,operator,value; several separated by \";\". "
               "Operators EQ, NE, LT, GT, LE, GE, NL (is null, no value), NN (is not null, no value), LK (begins with, letter case ignored). "
               "A value is compared as sent with a text attribute, and as the number or date it reads as with others; "
               "a value that begins with \"[\" is refused (400)."},
    {"sort",   "One attribute the store keeps an index on: the records come in its ascending order. "
               "Without it they come in the store's own order."},
    {"limit",  "How many records a page holds, 1 to the maximum (tarvexv8.ini [LIMITS] V2PageMax); "
               "V2PageDefault when absent."},
    {"offset", "How many records of the filtered, sorted set come before the page; 0 when absent. "
               "The answer's next is the URL of the next page, null on the last."},
};
// clang-format on

TValueType TypeOfDomain(rda2::RdaDomain ADomain) {
  switch (ADomain) {
    case rda2::RdaDomain::Integer:
      return TValueType::Integer;
    case rda2::RdaDomain::Float:
      return TValueType::Number;
    case rda2::RdaDomain::Date:
      return TValueType::DateTime;
    case rda2::RdaDomain::Boolean:
      return TValueType::Boolean;
    // Record ids are 64-bit: more than a JSON number keeps exactly in most clients.
    case rda2::RdaDomain::LargeInteger:
    case rda2::RdaDomain::Text:
      break;
  }
  // Reached for Text and LargeInteger alike: a 64-bit id is answered as text, and BuildAttributes
  // marks it with TAttribute::LargeInteger instead.
  return TValueType::Text;
}

TWrite WriteOf(rda2::AttributeWrite AWrite) {
  switch (AWrite) {
    case rda2::AttributeWrite::Client:
      return TWrite::Client;
    case rda2::AttributeWrite::Key:
      return TWrite::Key;
    case rda2::AttributeWrite::Computed:
      return TWrite::Computed;
    case rda2::AttributeWrite::Unkept:
      return TWrite::Unkept;
    case rda2::AttributeWrite::Store:
    // Nested maps to Store here; BuildAttributes sets TAttribute::Nested from the row's own write
    // kind, so the two stay distinct.
    case rda2::AttributeWrite::Nested:
      break;
  }
  return TWrite::Store;
}

// Whether the store's index of the row sorts by the row's own field.
bool SortsByItsField(int32_t ATable, const rda2::AttributeRow& ARow) {
  // An index id of 0 means the row has no index; an index found on another field of the table also
  // gives false, so only an index on the row's own field makes it sortable.
  if (ARow.indexId == 0) return false;
  for (const rda2::CatalogueIndex& index : rda2::TableIndexes(ATable))
    if (index.indexId == ARow.indexId) return index.fieldId == ARow.fieldId;
  return false;
}

// A tender's values: the store's tender properties, in the order of the row's
// values; the type keeps some of them only (TenderTypesKeeping).
void DescribeTenderValue(TAttribute& AAttribute, int32_t AIndex) {
  const dataaccess::TTenderValueDomain domain = dataaccess::TenderValueDomain(AIndex);
  AAttribute.Type = TypeOfDomain(static_cast<rda2::RdaDomain>(domain.BaseDomain));
  AAttribute.Size = domain.Size;
  const std::vector<int32_t> keeping = dataaccess::TenderTypesKeeping(AIndex);
  const std::vector<int32_t> all = dataaccess::KeptTenderTypes();
  // The tender number is tested before the keeping list, so it is always store-set whatever types
  // keep it.
  if (AIndex == dataaccess::tvTenderNo) {
    AAttribute.Write = TWrite::Store;
  } else if (keeping.empty()) {
    // The tender's name, what was given and taken: the store's own of its type and amount.
    AAttribute.Write = AIndex == dataaccess::tvCrdType ? TWrite::Store : TWrite::Computed;
  } else if (AIndex == dataaccess::tvTenderType) {
    AAttribute.Values = all;
    AAttribute.Nullable = false;
  } else if (AIndex == dataaccess::tvAmt) {
    AAttribute.Nullable = false;
  } else if (keeping != all) {
    AAttribute.KeptWith = keeping;
    // The store keeps a number of its type as 0 when the row holds none.
    AAttribute.Nullable = AAttribute.Type != TValueType::Integer && AAttribute.Type != TValueType::Number;
  }
}

// The attributes of the object that holds the resource's records, as the
// dataset's attribute rows give them (attribute_tables.h).
std::vector<TAttribute> BuildAttributes(const TResource& AResource) {
  std::vector<TAttribute> attributes;
  // Any exception is logged and the attributes built so far are returned, and Attributes caches
  // that list as it is.
  try {
    std::unique_ptr<dataaccess::TTarvexAbstractDataAccessObject> owner;
    dataaccess::TTarvexAbstractDataAccessObject* object = nullptr;
    // A line resource has no object of its own: owner holds the parent's object for the whole
    // build, since object is reached through it.
    if (AResource.Parent) {
      const TResource* parent = FindResource(AResource.Parent);
      owner = dataaccess::UnconnectedDataAccessObject(dataaccess::ScriptBOIDToV8TableID(parent->BOType));
      object = owner ? owner->GetReferenceDAOForAttribute(AResource.Reference) : nullptr;
    } else {
      owner = dataaccess::UnconnectedDataAccessObject(dataaccess::ScriptBOIDToV8TableID(AResource.BOType));
      object = owner.get();
    }
    // No object (an unknown type or no reference DAO) gives an empty list.
    if (!object) return attributes;
    std::vector<std::string> names;
    object->GetAttributeNameList(names);
    const bool tenders = dynamic_cast<dataaccess::TTenderDAO*>(object) != nullptr;
    const int32_t dataset = object->DatasetID();
    const int32_t table = dataaccess::TTarvexV8DataAccessObject::RdaTableID(dataset);
    const std::string recordID = RecordIDColumn(AResource);
    std::vector<std::string> owners;  // by attribute: the name of the attribute whose field it shares
    for (const std::string& name : names) {
      TAttribute& attribute = attributes.emplace_back();
      attribute.Name = name;
      // Stays empty when the name has no attribute row, so such an attribute is no alias.
      std::string& shares = owners.emplace_back();
      if (const rda2::AttributeRow* row = rda2::FindAttributeRow(dataset, name)) {
        attribute.Type = TypeOfDomain(row->domain);
        // Only a text has a bounded size; every other domain answers 0.
        attribute.Size = row->domain == rda2::RdaDomain::Text ? row->size : 0;
        attribute.LargeInteger = row->domain == rda2::RdaDomain::LargeInteger;
        attribute.Write = WriteOf(row->write);
        attribute.Nullable = row->nullable;
        // The key's target depends only on nesting: a line keys an inventory item, a record of its
        // own a customer.
        if (attribute.Write == TWrite::Key) attribute.KeyOf = AResource.Parent ? "an inventory item" : "a customer";
        attribute.Nested = row->write == rda2::AttributeWrite::Nested;
        attribute.Sortable = SortsByItsField(table, *row);
        shares = std::string(row->shares);
        const rda2::CatalogueField* field = rda2::FindCatalogueField(table, row->fieldId);
        attribute.AlwaysSet = field && field->role == rda2::FieldRole::ParentLink;
      } else if (tenders) {
        // The index is the name's position in the object's list, taken before the record id may be
        // inserted at the front.
        DescribeTenderValue(attribute, static_cast<int32_t>(attributes.size() - 1));
      }
      // The attribute a document's lines are reached by (a sales order's
      // Deposit names its deposits and a field alike) is no value of the record.
      for (const TResource* lines : LinesOf(AResource))
        if (common::SameText(name, lines->Reference)) attribute.Nested = true;
      if (object->IsImage(name)) {
        // A picture column answers the picture, not the file name the store keeps.
        attribute.Image = true;
        attribute.Size = 0;
      }
      // The record id is store-set and always present, whatever its attribute row says.
      if (common::SameText(name, recordID)) {
        attribute.Write = TWrite::Store;
        attribute.AlwaysSet = true;
      }
      if (IsDocument(AResource) && common::SameText(name, kHeldAttribute)) attribute.Write = TWrite::Store;
    }
    // An object that keeps the record id beside its attributes (a sales order's
    // SO Sid) reads it all the same: every record answers its id, first.
    const bool listed = std::any_of(attributes.begin(), attributes.end(),
                                    [&](const TAttribute& AAttribute) { return common::SameText(AAttribute.Name, recordID); });
    // With no id column nothing is inserted, so every record answers its id first only where the
    // first API names one.
    if (!listed && !recordID.empty()) {
      TAttribute id;
      id.Name = recordID;
      id.LargeInteger = true;
      id.Write = TWrite::Store;
      id.AlwaysSet = true;
      auto* fields = dynamic_cast<dataaccess::TTarvexV8DataAccessObject*>(object);
      // Sortable only when the store object maps the id to a nonzero index id.
      id.Sortable = fields && fields->ScriptAttributeNameToIndexID(recordID) != 0;
      attributes.insert(attributes.begin(), std::move(id));
      // owners is kept parallel to attributes, index for index, for the linking below.
      owners.insert(owners.begin(), std::string());
    }
    // The names of another's field point at it, once every attribute has its place.
    for (size_t i = 0; i < attributes.size(); ++i) {
      TAttribute& attribute = attributes[i];
      // Linking runs after the insert above, since inserting at the front moves every element and
      // would leave earlier pointers dangling; nothing is added to the vector afterwards. Every
      // attribute whose name matches, letter case ignored, is given this one as an alias.
      if (!owners[i].empty())
        for (TAttribute& other : attributes)
          if (common::SameText(other.Name, owners[i])) {
            attribute.Owner = &other;
            other.Aliases.push_back(&attribute);
          }
      // Example: a Computed total is read-only, a Key stays writable, and an alias is read-only
      // whatever its write kind.
      attribute.ReadOnly = attribute.Owner || (attribute.Write != TWrite::Client && attribute.Write != TWrite::Key);
      // KeptBy becomes the last attribute with a list of values, the tender type for a tender.
      if (!attribute.KeptWith.empty())
        for (const TAttribute& other : attributes)
          if (!other.Values.empty()) attribute.KeptBy = &other;
    }
  } catch (const std::exception& e) {
    common::LogException(e, "TV2Resources.Attributes");
  }
  return attributes;
}

}  // namespace

std::span<const TResource> Resources() {
  return kResources;
}

// A path can appear under two parents ("items"), so the parent decides: ("items", "invoices")
// gives InvoiceItem, while ("items") with the default "" gives nullptr, as no top-level resource
// has that path.
const TResource* FindResource(std::string_view APath, std::string_view AParent) {
  for (const TResource& resource : kResources) {
    const std::string_view parent = resource.Parent ? resource.Parent : "";
    if (APath == resource.Path && AParent == parent) return &resource;
  }
  return nullptr;
}

// Lines come in table order: for "salesorders" that is items, then deposits.
std::vector<const TResource*> LinesOf(const TResource& AParent) {
  std::vector<const TResource*> lines;
  for (const TResource& resource : kResources)
    if (resource.Parent && AParent.Path == std::string_view(resource.Parent)) lines.push_back(&resource);
  return lines;
}

bool IsDocument(const TResource& AResource) {
  // From the table, that is invoices and salesorders.
  return !AResource.Parent && !LinesOf(AResource).empty();
}

bool ReadByMonth(const TResource& AResource) {
  const rda2::CatalogueTable* table = rda2::FindCatalogueTable(dataaccess::TTarvexV8DataAccessObject::RdaTableID(
      dataaccess::ScriptBOIDToV8TableID(AResource.BOType)));
  // A resource with no catalogue table, or any line resource, is read whole.
  return !AResource.Parent && table && table->hasPeriod;
}

bool InStoreMonths(double ADate) {
  return rda2::InPeriodYears(ADate);
}

std::string RecordIDColumn(const TResource& AResource) {
  // Each call makes a business object of the type just to read the name.
  return BOFactory().BOforType(AResource.BOType)->RecordIDColumn();
}

std::string PluralName(const TResource& AResource) {
  return BOFactory().BOforType(AResource.BOType)->PluralName();
}

std::string SingularName(const TResource& AResource) {
  return BOFactory().BOforType(AResource.BOType)->SingularName();
}

const std::vector<TAttribute>& Attributes(const TResource& AResource) {
  // The build runs while the lock is held, so concurrent first calls build a resource once, and
  // other callers wait meanwhile. Entries are keyed by address and never erased, so the returned
  // reference and the pointers between attributes stay valid for the process.
  static std::mutex lock;
  static std::map<const TResource*, std::vector<TAttribute>> built;
  std::lock_guard guard(lock);
  auto it = built.find(&AResource);
  if (it == built.end()) it = built.emplace(&AResource, BuildAttributes(AResource)).first;
  return it->second;
}

const TAttribute* FindAttribute(const TResource& AResource, std::string_view AName) {
  // The name is trimmed first: " created date " finds "Created Date".
  const std::string wanted = common::Trim(AName);
  for (const TAttribute& attribute : Attributes(AResource))
    if (common::SameText(attribute.Name, wanted)) return &attribute;
  return nullptr;
}

std::span<const TQueryKey> CollectionQueryKeys() {
  return kCollectionQueryKeys;
}

}  // namespace tarvex::rest::v2

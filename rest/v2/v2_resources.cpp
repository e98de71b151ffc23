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
  return TValueType::Text;
}

// The invoice's values that only the server's row keeps (no field of the
// store types them), typed as what they hold: whether it is held, and the
// amount due and over-tendered it works out from the total and the tenders,
// which no write sets.
struct TServerRowValue {
  int32_t FieldID;
  TValueType Type;
  bool WorkedOut;
};
constexpr TServerRowValue kServerRowValues[] = {
    {10004, TValueType::Boolean, false},
    {10005, TValueType::Number, true},
    {10006, TValueType::Number, true},
};

// The attributes of the object that holds the resource's records, typed by
// the store's catalogue. An attribute without a field there is text.
std::vector<TAttribute> BuildAttributes(const TResource& AResource) {
  std::vector<TAttribute> attributes;
  try {
    std::unique_ptr<dataaccess::TTarvexAbstractDataAccessObject> owner;
    dataaccess::TTarvexAbstractDataAccessObject* object = nullptr;
    if (AResource.Parent) {
      const TResource* parent = FindResource(AResource.Parent);
      owner = dataaccess::UnconnectedDataAccessObject(dataaccess::ScriptBOIDToV8TableID(parent->BOType));
      object = owner ? owner->GetReferenceDAOForAttribute(AResource.Reference) : nullptr;
    } else {
      owner = dataaccess::UnconnectedDataAccessObject(dataaccess::ScriptBOIDToV8TableID(AResource.BOType));
      object = owner.get();
    }
    if (!object) return attributes;
    std::vector<std::string> names;
    object->GetAttributeNameList(names);
    auto* fields = dynamic_cast<dataaccess::TTarvexV8DataAccessObject*>(object);
    auto* tenders = dynamic_cast<dataaccess::TTenderDAO*>(object);
    const int32_t table = dataaccess::TTarvexV8DataAccessObject::RdaTableID(object->DatasetID());
    const std::string recordID = RecordIDColumn(AResource);
    for (const std::string& name : names) {
      TAttribute& attribute = attributes.emplace_back();
      attribute.Name = name;
      const int32_t fieldID = fields ? fields->ScriptAttributeNameToDAOFieldID(name) : -1;
      if (const rda2::CatalogueField* field = fieldID >= 0 ? rda2::FindCatalogueField(table, fieldID) : nullptr) {
        attribute.Type = TypeOfDomain(field->domain);
        attribute.Size = field->domain == rda2::RdaDomain::Text ? field->size : 0;
        attribute.LargeInteger = field->domain == rda2::RdaDomain::LargeInteger;
        attribute.ReadOnly = field->role == rda2::FieldRole::AutoNumber || field->role == rda2::FieldRole::ParentLink;
        attribute.AlwaysSet = field->role == rda2::FieldRole::ParentLink;
      } else if (const auto* row = std::find_if(std::begin(kServerRowValues), std::end(kServerRowValues),
                                                 [&](const TServerRowValue& ARow) { return ARow.FieldID == fieldID; });
                 row != std::end(kServerRowValues)) {
        attribute.Type = row->Type;
        attribute.ReadOnly = row->WorkedOut;
      } else if (tenders) {
        // A tender's values are the store's tender properties; the names are in the order of its values.
        const dataaccess::TTenderValueDomain domain =
            dataaccess::TenderValueDomain(static_cast<int32_t>(attributes.size() - 1));
        attribute.Type = TypeOfDomain(static_cast<rda2::RdaDomain>(domain.BaseDomain));
        attribute.Size = domain.Size;
      }
      attribute.Nested = object->GetReferenceDAOForAttribute(name) != nullptr;
      attribute.Sortable = fields && fields->ScriptAttributeNameToIndexID(name) != 0;
      // A picture column answers the picture, not the file name the store keeps.
      if (object->IsImage(name)) attribute.Size = 0;
      if (common::SameText(name, recordID)) attribute.ReadOnly = attribute.AlwaysSet = true;
      if (IsDocument(AResource) && common::SameText(name, kHeldAttribute)) attribute.ReadOnly = true;
    }
    // An object that keeps the record id beside its attributes (a sales order's
    // SO Sid) reads it all the same: every record answers its id, first.
    const bool listed = std::any_of(attributes.begin(), attributes.end(),
                                    [&](const TAttribute& AAttribute) { return common::SameText(AAttribute.Name, recordID); });
    if (!listed && !recordID.empty()) {
      TAttribute id;
      id.Name = recordID;
      id.LargeInteger = true;
      id.ReadOnly = id.AlwaysSet = true;
      id.Sortable = fields && fields->ScriptAttributeNameToIndexID(recordID) != 0;
      attributes.insert(attributes.begin(), std::move(id));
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

const TResource* FindResource(std::string_view APath, std::string_view AParent) {
  for (const TResource& resource : kResources) {
    const std::string_view parent = resource.Parent ? resource.Parent : "";
    if (APath == resource.Path && AParent == parent) return &resource;
  }
  return nullptr;
}

std::vector<const TResource*> LinesOf(const TResource& AParent) {
  std::vector<const TResource*> lines;
  for (const TResource& resource : kResources)
    if (resource.Parent && AParent.Path == std::string_view(resource.Parent)) lines.push_back(&resource);
  return lines;
}

bool IsDocument(const TResource& AResource) {
  return !AResource.Parent && !LinesOf(AResource).empty();
}

bool ReadByMonth(const TResource& AResource) {
  const rda2::CatalogueTable* table = rda2::FindCatalogueTable(dataaccess::TTarvexV8DataAccessObject::RdaTableID(
      dataaccess::ScriptBOIDToV8TableID(AResource.BOType)));
  return !AResource.Parent && table && table->hasPeriod;
}

bool InStoreMonths(double ADate) {
  return rda2::InPeriodYears(ADate);
}

std::string RecordIDColumn(const TResource& AResource) {
  return BOFactory().BOforType(AResource.BOType)->RecordIDColumn();
}

std::string PluralName(const TResource& AResource) {
  return BOFactory().BOforType(AResource.BOType)->PluralName();
}

std::string SingularName(const TResource& AResource) {
  return BOFactory().BOforType(AResource.BOType)->SingularName();
}

const std::vector<TAttribute>& Attributes(const TResource& AResource) {
  static std::mutex lock;
  static std::map<const TResource*, std::vector<TAttribute>> built;
  std::lock_guard guard(lock);
  auto it = built.find(&AResource);
  if (it == built.end()) it = built.emplace(&AResource, BuildAttributes(AResource)).first;
  return it->second;
}

const TAttribute* FindAttribute(const TResource& AResource, std::string_view AName) {
  const std::string wanted = common::Trim(AName);
  for (const TAttribute& attribute : Attributes(AResource))
    if (common::SameText(attribute.Name, wanted)) return &attribute;
  return nullptr;
}

std::span<const TQueryKey> CollectionQueryKeys() {
  return kCollectionQueryKeys;
}

}  // namespace tarvex::rest::v2

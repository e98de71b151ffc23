#include "rest/column_domains.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/logging.h"
#include "common/text.h"
#include "dataaccess/bo_type_maps.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/documents/tender_dao.h"
#include "dataaccess/rda2/field_catalogue.h"
#include "dataaccess/tarvex_v8_data_access_object.h"

namespace tarvex::rest {

namespace {

using TDomains = std::map<std::string, int32_t>;

// The domains of the attributes of one object, by upper-cased name.
TDomains BuildDomains(int32_t AType, const std::string& AReference) {
  TDomains domains;
  try {
    const int32_t tableID = dataaccess::ScriptBOIDToV8TableID(AType);
    std::unique_ptr<dataaccess::TTarvexAbstractDataAccessObject> owner;
    for (const dataaccess::TDAORegistration& row : dataaccess::TarvexV8DataAccessRegistrations())
      if (row.DatasetID == tableID && row.Class) owner = row.Class->Create(tableID, nullptr, nullptr);
    dataaccess::TTarvexAbstractDataAccessObject* object =
        owner && !AReference.empty() ? owner->GetReferenceDAOForAttribute(AReference) : owner.get();
    if (!object) return domains;
    auto* fields = dynamic_cast<dataaccess::TTarvexV8DataAccessObject*>(object);
    const bool tenders = dynamic_cast<dataaccess::TTenderDAO*>(object) != nullptr;
    const int32_t table = dataaccess::TTarvexV8DataAccessObject::RdaTableID(object->DatasetID());
    std::vector<std::string> names;
    object->GetAttributeNameList(names);
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (object->IsImage(name) || object->GetReferenceDAOForAttribute(name)) continue;
      int32_t domain = 0;
      const int32_t fieldID = fields ? fields->ScriptAttributeNameToDAOFieldID(name) : -1;
      if (const rda2::CatalogueField* field = fieldID >= 0 ? rda2::FindCatalogueField(table, fieldID) : nullptr)
        domain = static_cast<int32_t>(field->domain);
      else if (tenders)
        // A tender's values are the store's tender properties, in the order of its names.
        domain = dataaccess::TenderValueDomain(static_cast<int32_t>(i)).BaseDomain;
      if (domain != 0) domains.emplace(common::UpperCase(name), domain);
    }
  } catch (const std::exception& e) {
    common::LogException(e, "ResourceColumnDomain");
  }
  return domains;
}

}  // namespace

int32_t ResourceColumnDomain(int32_t AType, std::string_view AReference, std::string_view AColumn) {
  static std::mutex lock;
  static std::map<std::pair<int32_t, std::string>, TDomains> objects;
  const std::lock_guard guard(lock);
  auto key = std::make_pair(AType, std::string(AReference));
  auto found = objects.find(key);
  if (found == objects.end()) {
    TDomains domains = BuildDomains(AType, key.second);
    found = objects.emplace(std::move(key), std::move(domains)).first;
  }
  const auto column = found->second.find(common::UpperCase(common::Trim(AColumn)));
  return column == found->second.end() ? 0 : column->second;
}

}  // namespace tarvex::rest

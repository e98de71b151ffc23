#include "rest/column_domains.h"

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging.h"
#include "common/text.h"
#include "dataaccess/bo_type_maps.h"
#include "dataaccess/dao_registration.h"
#include "dataaccess/cached_dao.h"
#include "dataaccess/rda2/attribute_tables.h"
#include "dataaccess/tarvex_v8_data_access_object.h"

namespace tarvex::rest {

namespace {

using TDomains = std::map<std::string, int32_t>;

// The domains of the attributes of one object, by upper-cased name.
TDomains BuildDomains(int32_t AType) {
  TDomains domains;
  try {
    const int32_t tableID = dataaccess::ScriptBOIDToV8TableID(AType);
    const std::unique_ptr<dataaccess::TTarvexAbstractDataAccessObject> object =
        dataaccess::UnconnectedDataAccessObject(tableID);
    auto* fields = dynamic_cast<dataaccess::TTarvexV8DataAccessObject*>(object.get());
    // A held document and its lines keep every value as it is given, to be
    // corrected before the finalisation refuses what the store cannot keep.
    if (!fields || dynamic_cast<dataaccess::TTarvexV8CachedDAO*>(fields)) return domains;
    for (const rda2::AttributeRow& row : rda2::DatasetAttributeRows(object->DatasetID())) {
      const std::string name(row.name);
      // A picture is its file's content; a field of the store's own values only the server sets.
      if (row.fieldId <= 0 || row.fieldId > 10000 || object->IsImage(name) || object->GetReferenceDAOForAttribute(name))
        continue;
      domains.emplace(common::UpperCase(name), static_cast<int32_t>(row.domain));
    }
  } catch (const std::exception& e) {
    common::LogException(e, "ResourceColumnDomain");
  }
  return domains;
}

}  // namespace

int32_t ResourceColumnDomain(int32_t AType, std::string_view AColumn) {
  static std::mutex lock;
  static std::map<int32_t, TDomains> objects;
  const std::lock_guard guard(lock);
  auto found = objects.find(AType);
  if (found == objects.end()) found = objects.emplace(AType, BuildDomains(AType)).first;
  const auto column = found->second.find(common::UpperCase(common::Trim(AColumn)));
  return column == found->second.end() ? 0 : column->second;
}

}  // namespace tarvex::rest

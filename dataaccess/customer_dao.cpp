/*
 * Serves the customer dataset's attribute names, aliases and field ids from one field map that is
 * built on first use. Script names are mapped to field ids and index ids through that map, and the
 * image column is given no plain field. FiltersMatch first refuses any record whose customer SID
 * field cannot be read or is empty, null or zero. Only after that do the inherited filters run.
 */
#include "dataaccess/customer_dao.h"

#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/rda2/attribute_tables.h"
#include "dataaccess/rda_db_wrapper.h"

#include <iterator>
#include <string_view>

namespace tarvex::dataaccess {

namespace {

// The rows of the dataset (attribute_tables.h): its attributes in map order.
constexpr const auto& kCustomerMap = rda2::kCustomerAttributes;

// The customer SID's field id, read directly by FiltersMatch for each record.
constexpr int32_t kCustSidField = 245;


}  // namespace

const TV8FieldMap& TCustomerDAO::FieldMap() {
  // This function-local static is built once, on the first call, and is shared by every customer
  // object.
  static const TV8FieldMap map(TRProAttributeList::Customer, kCustomerMap);
  return map;
}

void TCustomerDAO::GetAttributeNameList(std::vector<std::string>& AStringList) {
  FieldMap().Names(AStringList);
}

void TCustomerDAO::GetAttributeAliasList(std::vector<std::string>& AStringList) {
  FieldMap().Aliases(AStringList);
}

std::vector<int32_t> TCustomerDAO::GetAttributeIDList() {
  return FieldMap().FieldIDs();
}

int32_t TCustomerDAO::ScriptAttributeNameToIndexID(const std::string& AAttributeName) {
  return FieldMap().IndexIDOfName(AAttributeName);
}

int32_t TCustomerDAO::AttributesToIndex(const std::string& AAttributeNames) {
  // The whole text is looked up as one script name.
  return ScriptAttributeNameToIndexID(AAttributeNames);
}

int32_t TCustomerDAO::ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) {
  return FieldMap().FieldIDOfName(AScriptAttributeName);
}

TTarvexAbstractDataAccessObject* TCustomerDAO::GetReferenceDAOForAttribute(const std::string&) {
  // No customer attribute refers to another data-access object.
  return nullptr;
}

bool TCustomerDAO::IsImage(const std::string& AColumnName) {
  return common::SameText(TrimmedName(AColumnName), "Customer Image");
}

int32_t TCustomerDAO::PlainColumnFieldID(const std::string& AColumnName) {
  // The picture is read as its file's content; every other column is its field.
  if (IsImage(AColumnName)) return -1;
  return ScriptAttributeNameToDAOFieldID(AColumnName);
}

bool TCustomerDAO::FiltersMatch() {
  try {
    common::Variant sid;
    // By its field id: this runs for every record a walk passes.
    if (!ReadFieldValue(kCustSidField, sid) || sid.IsNullOrEmpty()) return false;
    // An integer SID is refused when it is 0. Any other kind is compared by its text, so only
    // exactly "0" is refused.
    if (sid.IsInteger() ? sid.IntValue() == 0 : common::VariantToText(sid) == "0") return false;
  } catch (const std::exception&) {
    return false;
  }
  // Only records carrying a nonzero SID reach the inherited filters.
  return TTarvexV8DataAccessObject::FiltersMatch();
}

}  // namespace tarvex::dataaccess

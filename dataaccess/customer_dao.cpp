#include "dataaccess/customer_dao.h"

#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/rda_db_wrapper.h"

#include <iterator>
#include <string_view>

namespace tarvex::dataaccess {

namespace {

constexpr TV8FieldMapRow kCustomerMap[] = {
    {"Cust Sid", "CUSTSID", 245},
    {"Cust Id", "CUSTID", 236},
    {"Station", "STATION", 563},
    {"Active", "ACTIVE", 270},
    {"First Name", "FIRSTNAME", 212},
    {"Last Name", "LASTNAME", 213},
    {"EMail", "EMAIL", 237},
    {"Address1", "ADDRESS1", 214},
    {"Address2", "ADDRESS2", 215},
    {"Address3", "ADDRESS3", 216},
    {"ZIP", "ZIP", 217},
    {"Phone1", "PHONE1", 218},
    {"Phone2", "PHONE2", 219},
    {"Accept Checks", "ACCEPTCHECKS", 240},
    {"Charge Balance", "CHARGEBALANCE", 243},
    {"Charge Limit", "CHARGELIMIT", 242},
    {"Company", "COMPANY", 210},
    {"Discount Perc", "DISCOUNTPERC", 292},
    {"Notes", "NOTES", 232},
    {"Tax Area", "TAXAREA", 54},
    {"Tax Area 2", "TAXAREA2", 7005},
    {"Customer Image", "CUSTOMERIMAGE", 247},
    {"Last Sale Date", "LASTSALEDATE", 244},
    {"Info1", "INFO1", 221},
    {"Info2", "INFO2", 222},
    {"UDF1 Date", "UDF1DATE", 224},
    {"UDF2 Date", "UDF2DATE", 225},
    {"Exported to AR", "EXPORTEDTOAR", 239},
    {"Detax", "DETAX", 251},
    {"Full Name", "FULLNAME", 235},
    {"Title", "TITLE", 211},
    {"Search Info", "SEARCHINFO", 223},
    {"Mark1", "MARK1", 248},
    {"Mark2", "MARK2", 249},
    {"Search Mark", "SEARCHMARK", 250},
    {"Search Phone", "SEARCHPHONE", 220},
    {"Price Level", "PRICELEVEL", 107},
    {"QB Link", "QBLINK", 238},
    {"Store Credit", "STORECREDIT", 241},
    {"UDF 3 Value", "UDF3VALUE", 225},
    {"UDF 4 Value", "UDF4VALUE", 226},
    {"UDF 5 Value", "UDF5VALUE", 227},
    {"UDF 6 Value", "UDF6VALUE", 228},
    {"UDF 7 Value", "UDF7VALUE", 229},
    {"UDF 8 Value", "UDF8VALUE", 230},
    {"Aux 1 Value", "AUX1VALUE", 280},
    {"Aux 2 Value", "AUX2VALUE", 281},
    {"Aux 3 Value", "AUX3VALUE", 282},
    {"Aux 4 Value", "AUX4VALUE", 283},
    {"Aux 5 Value", "AUX5VALUE", 284},
    {"Aux 6 Value", "AUX6VALUE", 285},
    {"Aux 7 Value", "AUX7VALUE", 286},
    {"Aux 8 Value", "AUX8VALUE", 287},
    {"Aux 9 Value", "AUX9VALUE", 288},
    {"Aux 10 Value", "AUX10VALUE", 289},
    {"Aux 11 Value", "AUX11VALUE", 290},
    {"Aux 12 Value", "AUX12VALUE", 291},
    {"Local Modified Date", "LOCALMODIFIEDDATE", 293},
};

constexpr int32_t kCustSidField = 245;

struct TIndexRow {
  std::string_view Name;  // upper case
  int32_t IndexID;
};

constexpr TIndexRow kCustomerIndexes[] = {
    {"LAST NAME", 1},    {"CUST SID", 2},     {"PHONE1", 4},       {"CUST ID", 6},      {"COMPANY", 7},
    {"INFO1", 8},        {"MARK1", 10},       {"UDF1 DATE", 10},   {"UDF2 DATE", 11},   {"UDF 3 VALUE", 12},
    {"UDF 4 VALUE", 13}, {"UDF 5 VALUE", 14}, {"UDF 6 VALUE", 15}, {"UDF 7 VALUE", 16}, {"UDF 8 VALUE", 17},
};

}  // namespace

const TV8FieldMap& TCustomerDAO::FieldMap() {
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
  const std::string name = common::UpperCase(AAttributeName);
  for (const auto& row : kCustomerIndexes)
    if (row.Name == name) return row.IndexID;
  return 0;
}

int32_t TCustomerDAO::AttributesToIndex(const std::string& AAttributeNames) {
  return ScriptAttributeNameToIndexID(AAttributeNames);
}

int32_t TCustomerDAO::ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) {
  return FieldMap().FieldIDOfName(AScriptAttributeName);
}

TTarvexAbstractDataAccessObject* TCustomerDAO::GetReferenceDAOForAttribute(const std::string&) {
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
    if (sid.IsInteger() ? sid.IntValue() == 0 : common::VariantToText(sid) == "0") return false;
  } catch (const std::exception&) {
    return false;
  }
  return TTarvexV8DataAccessObject::FiltersMatch();
}

}  // namespace tarvex::dataaccess

/*
 * Declares the customer data-access class, which RDA2 knows as "CUSTOMER". Its attribute lists and
 * name look-ups all come from one static field map shared by every instance. Its unique key is
 * named by the "Cust Sid" alias.
 */
#pragma once

#include "dataaccess/tarvex_v8_data_access_object.h"

#include <string>
#include <vector>

namespace tarvex::dataaccess {

// Retail Pro customers (dataset 2). Records without a customer SID are never
// returned.
class TCustomerDAO : public TTarvexV8DataAccessObject {
 public:
  using TTarvexV8DataAccessObject::TTarvexV8DataAccessObject;

  // The same map on every call, built on the first one.
  static const TV8FieldMap& FieldMap();

  std::string DatasetName() const override { return "CUSTOMER"; }
  void GetAttributeNameList(std::vector<std::string>& AStringList) override;
  void GetAttributeAliasList(std::vector<std::string>& AStringList) override;
  std::vector<int32_t> GetAttributeIDList() override;
  int32_t ScriptAttributeNameToIndexID(const std::string& AAttributeName) override;
  int32_t AttributesToIndex(const std::string& AAttributeNames) override;
  int32_t ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) override;
  // Always nullptr for customers.
  TTarvexAbstractDataAccessObject* GetReferenceDAOForAttribute(const std::string& tmpAttributeName) override;
  bool IsImage(const std::string& AColumnName) override;
  // -1 for the image column; otherwise the name's field id.
  int32_t PlainColumnFieldID(const std::string& AColumnName) override;
  bool FiltersMatch() override;
  TUniqueKey UniqueKey() const override { return {"Cust Sid", 2}; }
};

}  // namespace tarvex::dataaccess

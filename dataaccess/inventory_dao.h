#pragma once

#include "dataaccess/tarvex_v8_data_access_object.h"

#include <string>
#include <vector>

// Retail Pro inventory items (dataset 4), and the same items seen with their
// quantities in one store (dataset 200) or their prices at one price level
// (dataset 201). The store or level is chosen by an "eq" filter and read as a
// per-store or per-level value of the item's record.
namespace tarvex::dataaccess {

class TInventoryDAO : public TTarvexV8DataAccessObject {
 public:
  using TTarvexV8DataAccessObject::TTarvexV8DataAccessObject;

  static const TV8FieldMap& FieldMap();
  // The field id of an inventory attribute name, -1 for any other name.
  static int32_t InventoryFieldID(const std::string& AName);

  std::string DatasetName() const override { return "INVENTORY"; }
  std::string DatasetPluralName() const override { return "INVENTORIES"; }
  void GetAttributeNameList(std::vector<std::string>& AStringList) override;
  void GetAttributeAliasList(std::vector<std::string>& AStringList) override;
  std::vector<int32_t> GetAttributeIDList() override;
  int32_t ScriptAttributeNameToIndexID(const std::string& AAttributeName) override;
  int32_t AttributesToIndex(const std::string& AAttributeNames) override;
  int32_t ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) override;
  TTarvexAbstractDataAccessObject* GetReferenceDAOForAttribute(const std::string& tmpAttributeName) override;
  bool IsImage(const std::string& AColumnName) override;
  bool GetColumnValue(const std::string& AColumnName, common::Variant& AValue) override;
  // LOCALUPC, which reads the UPC, counts as well.
  bool IsFilterColumn(const std::string& AColumnName) override;

  // The per-store or per-level value ASubID of the column, as a floating value
  // (0 when it was never set).
  virtual bool GetSubColumnValue(const std::string& AColumnName, int32_t ASubID, common::Variant& AValue);
  virtual void RdaDBThread_GetSubColumnValue();
};

// The base of the quantities and prices objects: attributes of their own that
// are per-store or per-level values of the inventory record, read only with the
// "eq" filter that selects the store or level.
class TInventorySubValuesDAO : public TInventoryDAO {
 public:
  using TInventoryDAO::TInventoryDAO;

  std::vector<int32_t> GetAttributeIDList() override;
  void GetAttributeNameList(std::vector<std::string>& AStringList) override;
  void GetAttributeAliasList(std::vector<std::string>& AStringList) override;
  int32_t ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) override;
  bool IsImage(const std::string&) override { return false; }
  bool GetColumnValue(const std::string& AColumnName, common::Variant& AValue) override;
  bool FilterMatches(const TFilter& AFilter) override;
  // The filter that selects the store or level counts as well.
  bool IsFilterColumn(const std::string& AColumnName) override;
  // Filters on an attribute of its own compare the value of the selected store or level.
  void RdaDBThread_GetColumnValue() override;

 protected:
  virtual const TV8FieldMap& OwnMap() const = 0;
  // The "eq" filter that selects the store or level; nullptr when there is none.
  virtual TFilter* SubFilter() = 0;
  // The attribute the missing filter is reported on.
  virtual std::string SubFilterAttribute() const = 0;
  // Whether a filter on this column selects the store or level.
  virtual bool IsSubFilterColumn(const std::string& AColumnName) const = 0;
  // Names of the own list that stand for the inventory's "Item Sid".
  virtual bool IsItemSidName(int32_t APosition) const = 0;

 private:
  bool IsOwnSubAttribute(const std::string& AColumnName) const;
};

class TInventoryQuantitiesDAO : public TInventorySubValuesDAO {
 public:
  using TInventorySubValuesDAO::TInventorySubValuesDAO;

  static const TV8FieldMap& FieldMap();

  std::string DatasetName() const override { return "INVENTORYQUANTITY"; }
  std::string DatasetPluralName() const override { return "INVENTORYQUANTITIES"; }

 protected:
  const TV8FieldMap& OwnMap() const override { return FieldMap(); }
  TFilter* SubFilter() override;
  std::string SubFilterAttribute() const override { return "Store No"; }
  bool IsSubFilterColumn(const std::string& AColumnName) const override;
  bool IsItemSidName(int32_t APosition) const override;
};

class TInventoryPricesDAO : public TInventorySubValuesDAO {
 public:
  using TInventorySubValuesDAO::TInventorySubValuesDAO;

  static const TV8FieldMap& FieldMap();

  std::string DatasetName() const override { return "INVENTORYPRICE"; }
  std::string DatasetPluralName() const override { return "INVENTORYPRICES"; }
  // 208, 11, 116, 185: the last two the other way round than in the map.
  std::vector<int32_t> GetAttributeIDList() override;

 protected:
  const TV8FieldMap& OwnMap() const override { return FieldMap(); }
  TFilter* SubFilter() override;
  std::string SubFilterAttribute() const override { return "Price Level"; }
  bool IsSubFilterColumn(const std::string& AColumnName) const override;
  bool IsItemSidName(int32_t APosition) const override;
};

}  // namespace tarvex::dataaccess

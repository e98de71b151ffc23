#pragma once

#include "dataaccess/nested_table_dao.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The deposits of one sales order (dataset 103, "Deposit"): the nested table
// of the order's RDA2 document. Deposits are read with a stored order, kept in
// a held order's cache file, and written to the store with the order when it
// is finalised.
namespace tarvex::dataaccess {

class TSalesOrderDAO;

class TSalesOrderDepositDAO : public TTarvexV8NestedTableDAO {
 public:
  // Made by the registry: no order document, rows only.
  TSalesOrderDepositDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                        TTarvexAbstractDataAccessObject* AParent);
  // Made by the order over its document's deposit table (103).
  TSalesOrderDepositDAO(TDAOCreationKey AKey, std::shared_ptr<rda2::IRdaDocument> ADocument, int32_t ADatasetID,
                        TRdaDBWrapper* AAdapter, TTarvexAbstractDataAccessObject* AParent);
  ~TSalesOrderDepositDAO() override;

  // The 7 deposit attributes in attribute order (not in the order of the list).
  static const TV8FieldMap& FieldMap();

  // The parent order; nullptr for an object of the registry.
  TSalesOrderDAO* SalesOrder() const { return FSalesOrder; }

  std::string DatasetName() const override { return "Deposit"; }
  // The order's cache file holds the deposits under the alias of its
  // "Deposit" attribute, and reads them back by it.
  std::string DatasetPluralName() const override { return "DEPOSIT"; }
  void SetParent(TTarvexAbstractDataAccessObject* Value) override;
  void GetAttributeNameList(std::vector<std::string>& AStringList) override;
  void GetAttributeAliasList(std::vector<std::string>& AStringList) override;
  std::vector<int32_t> GetAttributeIDList() override;
  void GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                              TAttributeProperties& AProps) override;
  int32_t ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) override;
  int32_t ScriptAttributeNameToIndexID(const std::string&) override { return 0; }
  int32_t AttributesToIndex(const std::string&) override { return 0; }
  // A new deposit starts all Null.
  bool SetAttributesToDefaultValues() override { return true; }
  // A change of the list that fires no event tells the order its lines changed.
  void ClearCache() override;
  // Reads the rows of an order that comes from Retail Pro, then stands on the first.
  bool Open() override;
  // A deposit of a finalised order is not changed, and no value may hold a
  // character XML does not allow.
  bool Post(bool APostChildren) override;
  bool Delete() override;

  int32_t DepositCount() const { return RowCount(); }
  // The nested table the rows are written into: the order hands over the
  // document it finalises (connection thread).
  void AttachDocument(std::shared_ptr<rda2::IRdaDocument> ADocument) { FDocument = std::move(ADocument); }

 private:
  TSalesOrderDAO* FSalesOrder = nullptr;
};

}  // namespace tarvex::dataaccess

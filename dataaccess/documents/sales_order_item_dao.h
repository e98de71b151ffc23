#pragma once

#include "common/variant.h"
#include "dataaccess/nested_table_dao.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvex::rda2 {
class IRdaTable;
}

// The items of one sales order (dataset 102, "ITEM"), and with the same
// attributes its history (dataset 104): the nested tables of the order's RDA2
// document, held in memory until the order is finalised. An item line looks
// up its inventory item by "Lookup ALU" or "Lookup UPC" when the caller set one.
namespace tarvex::dataaccess {

class TSalesOrderDAO;

class TSalesOrderItemDAO : public TTarvexV8NestedTableDAO {
 public:
  // Made by the registry: no order document, rows only.
  TSalesOrderItemDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                     TTarvexAbstractDataAccessObject* AParent);
  // Made by the order over its document's item (102) or history (104) table.
  TSalesOrderItemDAO(TDAOCreationKey AKey, std::shared_ptr<rda2::IRdaDocument> ADocument, int32_t ADatasetID,
                     TRdaDBWrapper* AAdapter, TTarvexAbstractDataAccessObject* AParent);
  ~TSalesOrderItemDAO() override;

  // The 62 item attributes in attribute order.
  static const TV8FieldMap& FieldMap();
  // The position of an item attribute (exact name), -1 for none.
  static int32_t AttributeIndex(std::string_view AName);

  // The parent order; nullptr for an object of the registry.
  TSalesOrderDAO* SalesOrder() const { return FSalesOrder; }

  // ---- Operations of the framework ----

  std::string DatasetName() const override { return "ITEM"; }
  void SetParent(TTarvexAbstractDataAccessObject* Value) override;
  void GetAttributeNameList(std::vector<std::string>& AStringList) override;
  void GetAttributeAliasList(std::vector<std::string>& AStringList) override;
  std::vector<int32_t> GetAttributeIDList() override;
  void GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                              TAttributeProperties& AProps) override;
  int32_t ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) override;
  int32_t ScriptAttributeNameToIndexID(const std::string&) override { return 0; }
  int32_t AttributesToIndex(const std::string&) override { return 0; }
  // A new line starts all Null.
  bool SetAttributesToDefaultValues() override { return true; }
  // A change of the list that fires no event tells the order its lines changed.
  void ClearCache() override;
  // Reads the rows of an order that comes from Retail Pro, then stands on the first.
  bool Open() override;
  // A line begins its edit with no value marked as set.
  bool Edit() override;
  // The line's look-up, then the list post with its events. Refused for a
  // finalised order, for a value XML does not allow, for a "Lookup ALU" or
  // "Lookup UPC" set on the line that names no inventory item
  // (kDAORefusedValue), and for a line whose amount (quantity times price less
  // discount) is no finite number.
  bool Post(bool APostChildren) override;
  // A line of a finalised order is not deleted.
  bool Delete() override;
  // A value left Null is not written: it would clear a field that another
  // attribute of the line fills ("Price" and "Inven P$" share field 11).
  void WriteAttribute(const TRow& ARow, int32_t AIndex) override;
  // The rows, with the line numbers the store keeps in a field of its own.
  void RdaDBThread_ReadRows() override;

  // ---- The line ----

  // Looks the inventory item up when "Lookup ALU" (else "Lookup UPC") was set.
  void Recalculate() override;
  // Finds the inventory item by the UPC as it is (no padding) or else by ALU
  // and fills the line from it; false, and the line unchanged, when not found.
  virtual bool LookupInventory(const std::string& AUPC, const std::string& AALU);
  // The thread half of the look-up (connection thread only).
  virtual void RdaDBThread_LookupInventory();

  // ---- Direct access for the order ----

  int32_t ItemCount() const { return RowCount(); }
  // The row at a position of the table; EListError when there is none.
  TRow& ItemRow(int32_t APos) const;
  // One above the highest "Pos" of the lines; 1 for none.
  int32_t NextFreePos() const;
  // The nested table the rows are written into: the order hands over the
  // document it finalises (connection thread).
  void AttachDocument(std::shared_ptr<rda2::IRdaDocument> ADocument) { FDocument = std::move(ADocument); }

 private:
  TSalesOrderDAO* FSalesOrder = nullptr;
  // What the look-up of the last recalculation came to, and the column it took.
  enum class TLookupOutcome { None, Found, NotFound, Failed };
  TLookupOutcome FLookupOutcome = TLookupOutcome::None;
  int32_t FLookupKey = -1;
  // What the last inventory look-up found.
  common::Variant FUPC, FALU, FSPIF, FTax, FInvnPrc, FInvnPWT, FItemSID, FNonInventory, FSerialNum;
  std::shared_ptr<rda2::IRdaTable> FInventoryTable;  // held during one look-up only
};

}  // namespace tarvex::dataaccess

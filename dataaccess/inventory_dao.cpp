/*
 * Maps script attribute names of the inventory dataset and of its quantity (per store) and price
 * (per level) sub-value datasets to field ids through static field maps, each built once from its
 * attribute table. Sub-values are read by GetSubColumnValue: under a lock it puts the column name
 * and sub id into the shared DB() state, runs RdaDBThread_GetSubColumnValue through RunHalf, then
 * takes DB().Value() back. The sub id is the value of an equals filter on "Store No" or on a
 * price-level attribute. Names the inventory map knows always go down the plain inventory paths.
 */
#include "dataaccess/inventory_dao.h"

#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/attribute_lists.h"
#include "dataaccess/rda2/attribute_tables.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda_db_wrapper.h"

#include <string_view>

namespace tarvex::dataaccess {

using common::Variant;

namespace {

// The rows of the dataset (attribute_tables.h): its attributes in map order.
constexpr const auto& kInventoryMap = rda2::kInventoryAttributes;

// The rows of the dataset (attribute_tables.h): its attributes in map order.
constexpr const auto& kQuantitiesMap = rda2::kInventoryQuantityAttributes;

// The rows of the dataset (attribute_tables.h): its attributes in map order.
constexpr const auto& kPricesMap = rda2::kInventoryPriceAttributes;


}  // namespace

// ---- Inventory ----

const TV8FieldMap& TInventoryDAO::FieldMap() {
  // Built on the first call and shared by every instance and by the sub-value classes that call
  // InventoryFieldID.
  static const TV8FieldMap map(TRProAttributeList::Inventory, kInventoryMap);
  return map;
}

int32_t TInventoryDAO::InventoryFieldID(const std::string& AName) {
  // A result of -1 is what the sub-value code below takes as a name the inventory map does not
  // know.
  return FieldMap().FieldIDOfName(AName);
}

void TInventoryDAO::GetAttributeNameList(std::vector<std::string>& AStringList) {
  FieldMap().Names(AStringList);
}

void TInventoryDAO::GetAttributeAliasList(std::vector<std::string>& AStringList) {
  FieldMap().Aliases(AStringList);
}

std::vector<int32_t> TInventoryDAO::GetAttributeIDList() {
  return FieldMap().FieldIDs();
}

int32_t TInventoryDAO::ScriptAttributeNameToIndexID(const std::string& AAttributeName) {
  return FieldMap().IndexIDOfName(AAttributeName);
}

int32_t TInventoryDAO::AttributesToIndex(const std::string& AAttributeNames) {
  // The whole string is looked up as one name, so a list of several names finds no index unless
  // that exact text is a name.
  return ScriptAttributeNameToIndexID(AAttributeNames);
}

int32_t TInventoryDAO::ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) {
  return InventoryFieldID(AScriptAttributeName);
}

TTarvexAbstractDataAccessObject* TInventoryDAO::GetReferenceDAOForAttribute(const std::string&) {
  return nullptr;
}

bool TInventoryDAO::IsImage(const std::string& AColumnName) {
  const std::string_view name = TrimmedName(AColumnName);
  // Both names match after trimming, in any case.
  return common::SameText(name, "Style Image") || common::SameText(name, "Item Image1");
}

bool TInventoryDAO::GetColumnValue(const std::string& AColumnName, Variant& AValue) {
  // LOCALUPC reads the UPC column's value.
  if (common::SameText(TrimmedName(AColumnName), "LOCALUPC"))
    return TTarvexV8DataAccessObject::GetColumnValue("UPC", AValue);
  return TTarvexV8DataAccessObject::GetColumnValue(AColumnName, AValue);
}

bool TInventoryDAO::IsFilterColumn(const std::string& AColumnName) {
  // LOCALUPC counts as a filter column even when the base class does not know it.
  return common::SameText(TrimmedName(AColumnName), "LOCALUPC") ||
         TTarvexV8DataAccessObject::IsFilterColumn(AColumnName);
}

bool TInventoryDAO::GetSubColumnValue(const std::string& AColumnName, int32_t ASubID, Variant& AValue) {
  // Without a wrapper only RunHalf's result is returned, and AValue is left as it was given.
  if (!FRdaDBWrapper) return RunHalf([] {});
  // The lock spans setting the name and sub id, running the read and taking the value, so no other
  // call can overwrite the shared DB() state in between.
  auto lock = RequestLock();
  DB().SetColumnName(AColumnName);
  DB().SetSubID(ASubID);
  const bool read = RunHalf([this] { RdaDBThread_GetSubColumnValue(); });
  AValue = DB().Value();
  return read;
}

void TInventoryDAO::RdaDBThread_GetSubColumnValue() {
  // Results are reset first, so an unknown name or a missing document leaves false, 0 and null.
  DB().SetBoolResult(false);
  DB().SetFloatResult(0);
  DB().SetValue(Variant::Null());
  Guarded("RdaDBThread_GetSubColumnValue", [&] {
    const int32_t fieldID = ScriptAttributeNameToDAOFieldID(DB().ColumnName());
    if (fieldID < 0 || !FDocument) return;
    // Read as a floating value: a store or level never set holds 0.
    const double number = common::VariantToFloatDef(FDocument->SubValue(fieldID, DB().SubID()), 0);
    DB().SetFloatResult(number);
    DB().SetValue(Variant(number));
    DB().SetBoolResult(true);
  });
}

// ---- Quantities and prices ----

std::vector<int32_t> TInventorySubValuesDAO::GetAttributeIDList() {
  return OwnMap().FieldIDs();
}

void TInventorySubValuesDAO::GetAttributeNameList(std::vector<std::string>& AStringList) {
  OwnMap().Names(AStringList);
}

void TInventorySubValuesDAO::GetAttributeAliasList(std::vector<std::string>& AStringList) {
  OwnMap().Aliases(AStringList);
}

int32_t TInventorySubValuesDAO::ScriptAttributeNameToDAOFieldID(const std::string& AScriptAttributeName) {
  const int32_t position = AttributeListPosition(OwnMap().List(), AScriptAttributeName);
  // A position of 0 is taken as not in the own list. For example, "Item Sid Val" in the quantities
  // list is looked up as "Item Sid" in the inventory map, and only when that gives -1 is the own
  // map's key used.
  const std::string name =
      position != 0 && IsItemSidName(position) ? std::string("Item Sid") : AScriptAttributeName;
  const int32_t inventoryID = InventoryFieldID(name);
  if (inventoryID != -1 || position == 0) return inventoryID;
  return OwnMap().FieldIDOfKey(position);
}

bool TInventorySubValuesDAO::IsOwnSubAttribute(const std::string& AColumnName) const {
  // Inventory names win: a name in both maps is not the sub-dataset's own.
  return InventoryFieldID(AColumnName) == -1 && OwnMap().HasName(AColumnName);
}

bool TInventorySubValuesDAO::GetColumnValue(const std::string& AColumnName, Variant& AValue) {
  if (!IsOwnSubAttribute(AColumnName)) return TInventoryDAO::GetColumnValue(AColumnName, AValue);
  const TFilter* filter = SubFilter();
  if (!filter)
    throw EV8DAOEqualsFilterRequired("A \"eq\" filter is required on the \"" + SubFilterAttribute() +
                                     "\" attribute to access this resource");
  // A filter value that is not an integer selects sub id 1.
  return GetSubColumnValue(AColumnName, common::VariantToIntDef(filter->Value, 1), AValue);
}

bool TInventorySubValuesDAO::IsFilterColumn(const std::string& AColumnName) {
  return IsSubFilterColumn(common::Trim(AColumnName)) || TInventoryDAO::IsFilterColumn(AColumnName);
}

bool TInventorySubValuesDAO::FilterMatches(const TFilter& AFilter) {
  // The sub-filter value only chooses the sub id, so such a filter never rejects a row here.
  if (IsSubFilterColumn(AFilter.ColumnName)) return true;
  return TInventoryDAO::FilterMatches(AFilter);
}

void TInventorySubValuesDAO::RdaDBThread_GetColumnValue() {
  if (IsOwnSubAttribute(DB().ColumnName())) {
    // Unlike GetColumnValue, a missing sub-filter does not throw here; the plain inventory read is
    // used instead.
    if (const TFilter* filter = SubFilter()) {
      DB().SetSubID(common::VariantToIntDef(filter->Value, 1));
      RdaDBThread_GetSubColumnValue();
      return;
    }
  }
  TInventoryDAO::RdaDBThread_GetColumnValue();
}

const TV8FieldMap& TInventoryQuantitiesDAO::FieldMap() {
  static const TV8FieldMap map(TRProAttributeList::InventoryQuantities, kQuantitiesMap);
  return map;
}

TFilter* TInventoryQuantitiesDAO::SubFilter() {
  return FindFilterOnAttribute("Store No", foEqual);
}

bool TInventoryQuantitiesDAO::IsSubFilterColumn(const std::string& AColumnName) const {
  return common::SameText(AColumnName, "Store No");
}

bool TInventoryQuantitiesDAO::IsItemSidName(int32_t APosition) const {
  // Both names resolve to the inventory map's "Item Sid" in ScriptAttributeNameToDAOFieldID.
  return APosition == AttributeListPosition(TRProAttributeList::InventoryQuantities, "ITEM_SID") ||
         APosition == AttributeListPosition(TRProAttributeList::InventoryQuantities, "Item Sid Val");
}

const TV8FieldMap& TInventoryPricesDAO::FieldMap() {
  static const TV8FieldMap map(TRProAttributeList::InventoryPrices, kPricesMap);
  return map;
}

std::vector<int32_t> TInventoryPricesDAO::GetAttributeIDList() {
  // A fixed list of ids, not the ids of the prices map.
  return {208, 11, 116, 185};
}

TFilter* TInventoryPricesDAO::SubFilter() {
  // When both filters exist, PRICE_LVL is used.
  if (TFilter* level = FindFilterOnAttribute("PRICE_LVL", foEqual)) return level;
  return FindFilterOnAttribute("Price Level", foEqual);
}

bool TInventoryPricesDAO::IsSubFilterColumn(const std::string& AColumnName) const {
  return common::SameText(AColumnName, "PRICE_LVL") || common::SameText(AColumnName, "Price Level");
}

bool TInventoryPricesDAO::IsItemSidName(int32_t APosition) const {
  return APosition == AttributeListPosition(TRProAttributeList::InventoryPrices, "ITEM_SID");
}

}  // namespace tarvex::dataaccess

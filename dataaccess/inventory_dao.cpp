#include "dataaccess/inventory_dao.h"

#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/attribute_lists.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda_db_wrapper.h"

#include <string_view>

namespace tarvex::dataaccess {

using common::Variant;

namespace {

constexpr TV8FieldMapRow kInventoryMap[] = {
    {"Item Sid", "ITEMSID", 208},
    {"UPC", "UPC", 9},
    {"ALU", "ALU", 166},
    {"DCS Code", "DCSCODE", 2},
    {"Vendor Code", "VENDORCODE", 4},
    {"Description1", "DESCRIPTION1", 5},
    {"Description2", "DESCRIPTION2", 8},
    {"Attr", "ATTR", 6},
    {"Size", "SIZE", 7},
    {"Scale", "SCALE", 205},
    {"UDF Date", "UDFDATE", 87},
    {"UDF Name", "UDFNAME", 75},
    {"Cost", "COST", 12},
    {"Vendor List Cost", "VENDORLISTCOST", 16},
    {"Trade Discount Percent", "TRADEDISCOUNTPERCENT", 194},
    {"Marging Perc", "MARGINGPERC", 13},
    {"MarkUp Perc", "MARKUPPERC", 104},
    {"Frmr Price", "FRMRPRICE", 17},
    {"Max Disc Percent 1", "MAXDISCPERCENT1", 97},
    {"Max Disc Percent 2", "MAXDISCPERCENT2", 98},
    {"Tax Code", "TAXCODE", 49},
    {"Discontinued Date", "DISCONTINUEDDATE", 176},
    {"Str OH Qty", "STROHQTY", 10},
    {"QtyPerCase", "QTYPERCASE", 136},
    {"Str Max Qty", "STRMAXQTY", 56},
    {"Str Min Qty", "STRMINQTY", 55},
    {"Cmp Max Qty", "CMPMAXQTY", 58},
    {"Cmp Min Qty", "CMPMINQTY", 57},
    {"Item Image1", "ITEMIMAGE1", 199},
    {"Style Sid", "STYLESID", 207},
    {"Dept", "DEPT", 50},
    {"Class", "CLASS", 51},
    {"SubClass", "SUBCLASS", 52},
    {"Scale No", "SCALENO", 205},
    {"SPIF", "SPIF", 182},
    {"First Received Date", "FIRSTRECEIVEDDATE", 66},
    {"Last Received Date", "LASTRECEIVEDDATE", 14},
    {"Last Sold Date", "LASTSOLDDATE", 15},
    {"Last MkDn", "LASTMKDN", 173},
    {"Commission Code Id", "COMMISSIONCODEID", 181},
    {"Last Received Cost", "LASTRECEIVEDCOST", 16},
    {"Kit Type", "KITTYPE", 96},
    {"Print Tag Flag", "PRINTTAGFLAG", 184},
    {"Item No", "ITEMNO", 1},
    {"Commited Flag", "COMMITEDFLAG", 1097},
    {"Non-Inventory Flag", "NONINVENTORYFLAG", 1099},
    {"Case Qty", "CASEQTY", 136},
    {"Qty Decimals", "QTYDECIMALS", 202},
    {"FLAG", "FLAG", 127},
    {"Style Image", "STYLEIMAGE", 204},
    {"Dcs Name", "DCSNAME", 3},
    {"Tax Name", "TAXNAME", 49},
    {"UDF 3 Value", "UDF3VALUE", 146},
    {"UDF 4 Value", "UDF4VALUE", 163},
    {"UDF 5 Value", "UDF5VALUE", 164},
    {"UDF 6 Value", "UDF6VALUE", 165},
    {"AUX 1 Value", "AUX1VALUE", 78},
    {"AUX 2 Value", "AUX2VALUE", 79},
    {"AUX 3 Value", "AUX3VALUE", 80},
    {"AUX 4 Value", "AUX4VALUE", 81},
    {"AUX 5 Value", "AUX5VALUE", 82},
    {"AUX 6 Value", "AUX6VALUE", 83},
    {"AUX 7 Value", "AUX7VALUE", 84},
    {"AUX 8 Value", "AUX8VALUE", 85},
    {"Tax Perc", "TAXPERC", 118},
    {"Price WT", "PRICEWT", 116},
    {"Margin Amt", "MARGINAMT", 13},
    {"Margin AmtWT", "MARGINAMTWT", 70},
    {"Tax Amt", "TAXAMT", 119},
    {"Coefficient", "COEFFICIENT", 115},
    {"Frmr PWT", "FRMRPWT", 128},
    {"Cost Coded", "COSTCODED", 36},
    {"Committed", "COMMITTED", 1097},
    {"Lot Numbers", "LOTNUMBERS", 654},
    {"Str Sold Qty", "STRSOLDQTY", 100},
    {"Str Rcvd Qty", "STRRCVDQTY", 102},
    {"Str OnOrder Qty", "STRONORDERQTY", 101},
    {"Cmp Sold Qty", "CMPSOLDQTY", 21},
    {"Cmp Rcvd Qty", "CMPRCVDQTY", 20},
    {"Cmp OnOrder Qty", "CMPONORDERQTY", 19},
    {"Last Rcvd Date Code", "LASTRCVDDATECODE", 37},
    {"Base Price_", "BASEPRICE", 11},
    {"Base PWT_", "BASEPWT", 116},
    {"Comparison Price_", "COMPARISONPRICE", 17},
    {"Comparison PWT_", "COMPARISONPWT", 128},
    {"Commission Code", "COMMISSIONCODE", 181},
    {"Doc Case Quantities", "DOCCASEQUANTITIES", 136},
    {"Doc Mrg with Tax", "TAX", 119},
    {"PriceUI", "PRICEUI", 11},
    {"Doc Tax$", "DOCTAXAMOUNT", 119},
    {"Doc Mrg%", "DOCMRG", 13},
    {"Doc Coefficient", "DOCCOEFFICIENT", 115},
    {"DCS Code (F)", "DCSCODEF", 2},
    {"Vendor Code (F)", "VENDORCODEF", 4},
};

constexpr TV8FieldMapRow kQuantitiesMap[] = {
    {"Item Sid", "ITEMSID", 208},
    {"MIN_QTY", "MINQTY", 55},
    {"MAX_QTY", "MAXQTY", 56},
    {"TRANSFER_IN_QTY", "TRANSFERINQTY", 188},
    {"TRANSFER_OUT_QTY", "TRANSFEROUTQTY", 189},
    {"QTY", "QTY", 10},
    {"Sold_Quantity", "SOLDQUANTITY", 100},
    {"Rcvd_qty", "RCVDQTY", 102},
    {"Onorder_qty", "ONORDERQTY", 101},
};

constexpr TV8FieldMapRow kPricesMap[] = {
    {"Item Sid", "ITEMSID", 208},
    {"StoredPrice", "STOREDPRICE", 11},
    {"Price", "PRICE", 185},
    {"PriceWT", "PRICEWT", 116},
};

struct TIndexRow {
  std::string_view Name;  // upper case
  int32_t IndexID;
};

constexpr TIndexRow kInventoryIndexes[] = {
    {"UPC", 1}, {"DCS CODE", 2}, {"ALU", 3}, {"UDF NAME", 4}, {"DESCRIPTION1", 5}, {"STYLE SID", 6},
};

}  // namespace

// ---- Inventory ----

const TV8FieldMap& TInventoryDAO::FieldMap() {
  static const TV8FieldMap map(TRProAttributeList::Inventory, kInventoryMap);
  return map;
}

int32_t TInventoryDAO::InventoryFieldID(const std::string& AName) {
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
  const std::string name = common::UpperCase(AAttributeName);
  for (const auto& row : kInventoryIndexes)
    if (row.Name == name) return row.IndexID;
  return 0;
}

int32_t TInventoryDAO::AttributesToIndex(const std::string& AAttributeNames) {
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
  return common::SameText(name, "Style Image") || common::SameText(name, "Item Image1");
}

bool TInventoryDAO::GetColumnValue(const std::string& AColumnName, Variant& AValue) {
  if (common::SameText(TrimmedName(AColumnName), "LOCALUPC"))
    return TTarvexV8DataAccessObject::GetColumnValue("UPC", AValue);
  return TTarvexV8DataAccessObject::GetColumnValue(AColumnName, AValue);
}

bool TInventoryDAO::IsFilterColumn(const std::string& AColumnName) {
  return common::SameText(TrimmedName(AColumnName), "LOCALUPC") ||
         TTarvexV8DataAccessObject::IsFilterColumn(AColumnName);
}

bool TInventoryDAO::GetSubColumnValue(const std::string& AColumnName, int32_t ASubID, Variant& AValue) {
  if (!FRdaDBWrapper) return RunHalf([] {});
  auto lock = RequestLock();
  DB().SetColumnName(AColumnName);
  DB().SetSubID(ASubID);
  const bool read = RunHalf([this] { RdaDBThread_GetSubColumnValue(); });
  AValue = DB().Value();
  return read;
}

void TInventoryDAO::RdaDBThread_GetSubColumnValue() {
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
  const std::string name =
      position != 0 && IsItemSidName(position) ? std::string("Item Sid") : AScriptAttributeName;
  const int32_t inventoryID = InventoryFieldID(name);
  if (inventoryID != -1 || position == 0) return inventoryID;
  return OwnMap().FieldIDOfKey(position);
}

bool TInventorySubValuesDAO::IsOwnSubAttribute(const std::string& AColumnName) const {
  return InventoryFieldID(AColumnName) == -1 && OwnMap().HasName(AColumnName);
}

bool TInventorySubValuesDAO::GetColumnValue(const std::string& AColumnName, Variant& AValue) {
  if (!IsOwnSubAttribute(AColumnName)) return TInventoryDAO::GetColumnValue(AColumnName, AValue);
  const TFilter* filter = SubFilter();
  if (!filter)
    throw EV8DAOEqualsFilterRequired("A \"eq\" filter is required on the \"" + SubFilterAttribute() +
                                     "\" attribute to access this resource");
  return GetSubColumnValue(AColumnName, common::VariantToIntDef(filter->Value, 1), AValue);
}

bool TInventorySubValuesDAO::IsFilterColumn(const std::string& AColumnName) {
  return IsSubFilterColumn(common::Trim(AColumnName)) || TInventoryDAO::IsFilterColumn(AColumnName);
}

bool TInventorySubValuesDAO::FilterMatches(const TFilter& AFilter) {
  if (IsSubFilterColumn(AFilter.ColumnName)) return true;
  return TInventoryDAO::FilterMatches(AFilter);
}

void TInventorySubValuesDAO::RdaDBThread_GetColumnValue() {
  if (IsOwnSubAttribute(DB().ColumnName())) {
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
  return APosition == AttributeListPosition(TRProAttributeList::InventoryQuantities, "ITEM_SID") ||
         APosition == AttributeListPosition(TRProAttributeList::InventoryQuantities, "Item Sid Val");
}

const TV8FieldMap& TInventoryPricesDAO::FieldMap() {
  static const TV8FieldMap map(TRProAttributeList::InventoryPrices, kPricesMap);
  return map;
}

std::vector<int32_t> TInventoryPricesDAO::GetAttributeIDList() {
  return {208, 11, 116, 185};
}

TFilter* TInventoryPricesDAO::SubFilter() {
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

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The attribute names of each Retail Pro dataset the server serves, each list
// one dotted text. A dataset class finds an attribute by the position of its
// dotted, upper-cased name in the upper-cased list and maps that position to
// the RDA2 field id, so the texts must stay exactly as they are.
namespace tarvex::dataaccess {

enum class TRProAttributeList {
  Customer,             // TCustomerDAO
  Inventory,            // TInventoryDAO
  InventoryPrices,      // TInventoryPricesDAO
  InventoryQuantities,  // TInventoryQuantitiesDAO
  Invoice,              // TInvoiceDAO
  InvoiceItems,         // TInvoiceItemDAO
  SalesOrder,           // TSalesOrderDAO
  SalesOrderItems,      // TSalesOrderItemDAO
  SalesOrderDeposits,   // TSalesOrderDepositDAO
};

// The list as stored: ".Name1.Name2. ... .NameN."
std::string_view AttributeListText(TRProAttributeList AList);
// Its upper-cased copy: same length, so the same positions.
const std::string& UpperAttributeListText(TRProAttributeList AList);
// The 1-based position of "." + upper-case(trim(name)) + "." in the upper-cased
// list, that is of the dot that opens the entry; 0 when the list lacks the name.
int32_t AttributeListPosition(TRProAttributeList AList, std::string_view AAttributeName);

}  // namespace tarvex::dataaccess

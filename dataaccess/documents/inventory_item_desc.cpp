/*
 * Resets the fields that an inventory look-up fills to zero, empty or ktUndefined and empties the
 * price list, leaving the other fields as they are.
 */
#include "dataaccess/documents/inventory_item_desc.h"

namespace tarvex::dataaccess {

void TInventoryItemDesc::Clear() {
  ItemSID = 0;
  UPC.clear();
  ALU.clear();
  LookupUPC.clear();
  Description1.clear();
  Description2.clear();
  Description3.clear();
  Description4.clear();
  Attr.clear();
  Size.clear();
  Style.clear();
  GiftFlag = 0;
  ExtFlag = 0;
  TaxCode = 0;
  CommCode = 0;
  KitType = ktUndefined;
  MaxDiscPerc1 = 0;
  MaxDiscPerc2 = 0;
  Active = false;
  Prices.clear();
}

}  // namespace tarvex::dataaccess

#pragma once

#include "rest/abstract_rest_bo.h"

// The resources whose records stand on their own: each names its record-id
// column, its collection and record names and its subsidiary column.
namespace tarvex::rest {

#define TARVEX_REST_RESOURCE(Class, IDColumn, Plural, Singular, Subsidiary) \
  class Class : public TAbstractRESTBO {                                    \
   public:                                                                  \
    using TAbstractRESTBO::TAbstractRESTBO;                                 \
    const char* ClassName() const override { return #Class; }               \
    std::string RecordIDColumn() const override { return IDColumn; }        \
    std::string PluralName() const override { return Plural; }              \
    std::string SingularName() const override { return Singular; }          \
    std::string SubsidiaryColumn() const override { return Subsidiary; }    \
  }

//                   class                        record id      plural                 singular subsidiary
TARVEX_REST_RESOURCE(TCustomerRESTBO, "Cust Sid", "Customers", "Customer", "Sbs No");
TARVEX_REST_RESOURCE(TInventoryRESTBO, "Item Sid", "InventoryItems", "InventoryItem", "SbsNo");
TARVEX_REST_RESOURCE(TInventoryQuantitiesRESTBO, "Item Sid", "InventoryQuantities", "InventoryQuantity",
                     "Sbs_No");
TARVEX_REST_RESOURCE(TInventoryPricesRESTBO, "Item Sid", "InventoryPrices", "InventoryPrice", "Sbs_No");
TARVEX_REST_RESOURCE(TInvoiceRESTBO, "Invoice SID", "Invoices", "Invoice", "Subsidiary Number");
TARVEX_REST_RESOURCE(TSalesOrderRESTBO, "SO Sid", "SalesOrders", "SalesOrder", "Sbs No");
// Slips name no record-id column: every operation on them fails before a script is written.
TARVEX_REST_RESOURCE(TSlipRestBO, "", "Slips", "Slip", "Sbs No");
TARVEX_REST_RESOURCE(TPurchaseOrderRESTBO, "Po Sid", "PurchaseOrders", "PurchaseOrder", "Sbs No");

#undef TARVEX_REST_RESOURCE

}  // namespace tarvex::rest

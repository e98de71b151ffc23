/*
 * Keeps one static table of the dataset ids and classes the start-up knows. That table fills a
 * factory and also builds an unconnected object of a class without any factory. Rows without a
 * class are skipped in both uses.
 */
#include "dataaccess/dao_registration.h"

#include "dataaccess/customer_dao.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/documents/invoice_dao.h"
#include "dataaccess/documents/invoice_item_dao.h"
#include "dataaccess/documents/sales_order_dao.h"
#include "dataaccess/documents/sales_order_deposit_dao.h"
#include "dataaccess/documents/sales_order_item_dao.h"
#include "dataaccess/inventory_dao.h"

namespace tarvex::dataaccess {

std::span<const TDAORegistration> TarvexV8DataAccessRegistrations() {
  // The static array is built once, so the returned span stays valid for the life of the program.
  static const TDAORegistration rows[] = {
      {2, DAOClass<TCustomerDAO>()},
      {4, DAOClass<TInventoryDAO>()},
      {5, DAOClass<TInvoiceDAO>()},
      {101, DAOClass<TInvoiceItemDAO>()},
      {7, DAOClass<TSalesOrderDAO>()},
      {102, DAOClass<TSalesOrderItemDAO>()},
      {103, DAOClass<TSalesOrderDepositDAO>()},
      {200, DAOClass<TInventoryQuantitiesDAO>()},
      {201, DAOClass<TInventoryPricesDAO>()},
  };
  return rows;
}

std::unique_ptr<TTarvexAbstractDataAccessObject> UnconnectedDataAccessObject(int32_t ADatasetID) {
  for (const TDAORegistration& row : TarvexV8DataAccessRegistrations())
    if (row.DatasetID == ADatasetID && row.Class) return row.Class->Create(ADatasetID, nullptr, nullptr);
  return nullptr;
}

void RegisterTarvexV8DataAccessObjects(TTarvexDAOFactory& AFactory) {
  for (const TDAORegistration& row : TarvexV8DataAccessRegistrations())
    if (row.Class) AFactory.RegisterDataAccessObject(row.DatasetID, row.Class);
}

}  // namespace tarvex::dataaccess

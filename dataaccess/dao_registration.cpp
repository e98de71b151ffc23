#include "dataaccess/dao_registration.h"

#include "dataaccess/customer_dao.h"
#include "dataaccess/dao_factory.h"
#include "dataaccess/inventory_dao.h"

namespace tarvex::dataaccess {

void RegisterTarvexV8DataAccessObjects(TTarvexDAOFactory& AFactory) {
  AFactory.RegisterDataAccessObject(2, DAOClass<TCustomerDAO>());
  AFactory.RegisterDataAccessObject(4, DAOClass<TInventoryDAO>());
  AFactory.RegisterDataAccessObject(200, DAOClass<TInventoryQuantitiesDAO>());
  AFactory.RegisterDataAccessObject(201, DAOClass<TInventoryPricesDAO>());
}

}  // namespace tarvex::dataaccess

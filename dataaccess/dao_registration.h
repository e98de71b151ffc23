#pragma once

#include "dataaccess/abstract_data_access_object.h"

#include <cstdint>
#include <memory>
#include <span>

namespace tarvex::dataaccess {

class TTarvexDAOFactory;

// One dataset id the start-up registers, with its class; no class (nullptr)
// where the data access does not offer one yet.
struct TDAORegistration {
  int32_t DatasetID;
  TTarvexDAOClass Class;
};

// The nine dataset ids of the start-up in its order: 2 customers, 4 inventory,
// 5 invoices, 101 invoice items, 7 sales orders, 102 sales-order items, 103
// sales-order deposits, 200 inventory quantities, 201 inventory prices.
std::span<const TDAORegistration> TarvexV8DataAccessRegistrations();

// An object of the class that list gives the dataset id, with no connection
// (to read its attributes and fields); nullptr for an id without one.
std::unique_ptr<TTarvexAbstractDataAccessObject> UnconnectedDataAccessObject(int32_t ADatasetID);

// Registers every class of that list. The start-up calls it once, before any
// listener runs.
void RegisterTarvexV8DataAccessObjects(TTarvexDAOFactory& AFactory);

}  // namespace tarvex::dataaccess

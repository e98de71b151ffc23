#pragma once

#include "dataaccess/abstract_data_access_object.h"

#include <cstdint>
#include <memory>
#include <vector>

// The registry from dataset id to data-access class.
namespace tarvex::dataaccess {

class TTarvexDAOFactoryEntry {
 public:
  TTarvexDAOFactoryEntry(int32_t ADatasetID, TTarvexDAOClass AClass)
      : FDatasetID(ADatasetID), FClass(AClass) {}
  virtual ~TTarvexDAOFactoryEntry() = default;

  int32_t DatasetID() const { return FDatasetID; }
  TTarvexDAOClass Class() const { return FClass; }

 private:
  int32_t FDatasetID;
  TTarvexDAOClass FClass;
};

// Filled once at start-up, before any listener runs, and only read afterwards;
// it takes no lock.
class TTarvexDAOFactory {
 public:
  TTarvexDAOFactory() = default;
  TTarvexDAOFactory(const TTarvexDAOFactory&) = delete;
  TTarvexDAOFactory& operator=(const TTarvexDAOFactory&) = delete;
  virtual ~TTarvexDAOFactory() = default;

  // Appends an entry; an id registered before keeps its first class.
  void RegisterDataAccessObject(int32_t ADatasetID, TTarvexDAOClass AClass);
  // The class of the first entry with that id; nullptr when there is none.
  TTarvexDAOClass GetClassByDatasetID(int32_t ADatasetID) const;
  // A new object of the registered class, made with (ADatasetID, AAdapter, no
  // parent); nullptr when no class is registered for the id.
  virtual std::unique_ptr<TTarvexAbstractDataAccessObject> CreateDataAccessObject(int32_t ADatasetID,
                                                                                  TRdaDBWrapper* AAdapter);

 private:
  std::vector<std::unique_ptr<TTarvexDAOFactoryEntry>> FClasses;
};

// The process-wide registry: installed by the start-up before the listeners
// start, removed (nullptr) after they have stopped. DAOFactory() is nullptr
// while none is installed.
void SetDAOFactory(std::unique_ptr<TTarvexDAOFactory> AFactory);
TTarvexDAOFactory* DAOFactory();

}  // namespace tarvex::dataaccess

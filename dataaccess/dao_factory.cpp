/*
 * Holds the process-wide factory and implements the registry's look-ups. SetDAOFactory takes
 * ownership under a mutex and publishes a raw pointer through an atomic, so DAOFactory reads it
 * without locking. Installing a factory frees the one installed before. Entries are searched in
 * registration order, so the first class registered for an id is the one used.
 */
#include "dataaccess/dao_factory.h"

#include "dataaccess/dao_exceptions.h"

#include <atomic>
#include <mutex>

namespace tarvex::dataaccess {

namespace {

std::mutex gFactoryMutex;
std::unique_ptr<TTarvexDAOFactory> gFactory;
std::atomic<TTarvexDAOFactory*> gFactoryView{nullptr};

}  // namespace

void TTarvexDAOFactory::RegisterDataAccessObject(int32_t ADatasetID, TTarvexDAOClass AClass) {
  // A null class is refused, and the message names the dataset id.
  if (!AClass)
    throw EDataAccessObjectException("TTarvexDAOFactory.RegisterDataAccessObject: no class for dataset " +
                                     std::to_string(ADatasetID));
  // A repeated id is appended rather than replacing the earlier entry.
  FClasses.push_back(std::make_unique<TTarvexDAOFactoryEntry>(ADatasetID, AClass));
}

TTarvexDAOClass TTarvexDAOFactory::GetClassByDatasetID(int32_t ADatasetID) const {
  for (const auto& entry : FClasses)
    if (entry->DatasetID() == ADatasetID) return entry->Class();
  return nullptr;
}

std::unique_ptr<TTarvexAbstractDataAccessObject> TTarvexDAOFactory::CreateDataAccessObject(
    int32_t ADatasetID, TRdaDBWrapper* AAdapter) {
  TTarvexDAOClass cls = GetClassByDatasetID(ADatasetID);
  if (!cls) return nullptr;
  return cls->Create(ADatasetID, AAdapter, nullptr);
}

void SetDAOFactory(std::unique_ptr<TTarvexDAOFactory> AFactory) {
  std::lock_guard lock(gFactoryMutex);
  // The view points to the new factory before the assignment below frees the old one.
  gFactoryView.store(AFactory.get());
  gFactory = std::move(AFactory);
}

TTarvexDAOFactory* DAOFactory() {
  return gFactoryView.load();
}

}  // namespace tarvex::dataaccess

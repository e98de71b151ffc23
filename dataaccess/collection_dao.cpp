/*
 * Binds a list object to an RDA2 collection. The row table's list is a TCollectionRows, whose New
 * makes rows of the object's collection row class. Read walks the collection's items and lets each
 * new row fill itself from its item before the row is appended. CreateRowTable must come before
 * Read, which leaves the list empty when there is no table or no collection.
 */
#include "dataaccess/collection_dao.h"

#include "dataaccess/rda2/rda2.h"

namespace tarvex::dataaccess {

TCollectionRows::TCollectionRows(std::shared_ptr<TAttributes> AAttributes,
                                 TCollectionRowClass ACollectionRowClass)
    : TRows(std::move(AAttributes)), FCollectionRowClass(ACollectionRowClass) {}

std::unique_ptr<TRow> TCollectionRows::New() const {
  // Attributes() is never null here, because the TRows constructor refuses a null list.
  return FCollectionRowClass->Create(*Attributes());
}

TTarvexV8CollectionDAO::TTarvexV8CollectionDAO(TDAOCreationKey AKey,
                                               std::shared_ptr<rda2::IRdaCollection> ACollection,
                                               int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                               TTarvexAbstractDataAccessObject* AParent)
    : TTarvexV8ListDAO(AKey, ADatasetID, AAdapter, AParent), FCollection(std::move(ACollection)) {}

void TTarvexV8CollectionDAO::CreateRowTable() {
  // FRow may point into the old table's rows, so it is released before the table is replaced.
  FreeRow();
  FRowTable = std::make_unique<TRowTable>(
      FAttributes, std::make_unique<TCollectionRows>(FAttributes, CollectionRowClass()));
  // No row is current in the new, empty table.
  FCurrPos = -1;
  LoseLineChanges();
}

void TTarvexV8CollectionDAO::Read() {
  RunOnConnectionThread("Read", [this] {
    ClearRows();
    // The rows are the collection's now: nothing changed before is undone.
    LoseLineChanges();
    if (!FCollection || !FRowTable) return;
    const int32_t count = FCollection->Count();
    for (int32_t i = 0; i < count; ++i) {
      std::unique_ptr<TRow> row = FRowTable->Rows().New();
      // New is virtual, so a row list of another class could hand back rows that are not
      // collection rows; such a table raises instead of being read.
      auto* collectionRow = dynamic_cast<TCollectionRow*>(row.get());
      if (!collectionRow) throw EV8DAOException("The rows of " + ClassName() + " are no collection rows");
      collectionRow->ReadFromRecord(FCollection->Item(i));
      // Rows are appended in collection order, so row i holds item i.
      FRowTable->Rows().Add(std::move(row));
    }
  });
}

}  // namespace tarvex::dataaccess

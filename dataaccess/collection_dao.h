#pragma once

#include "dataaccess/list_dao.h"

#include <cstdint>
#include <memory>
#include <type_traits>

namespace tarvex::rda2 {
class IRdaCollection;
class IRdaDispatch;
}  // namespace tarvex::rda2

// A list whose rows are the items of an RDA2 collection (the tenders of an
// invoice); the rows read and write the items themselves.
namespace tarvex::dataaccess {

class TCollectionRow : public TRow {
 public:
  using TRow::TRow;
  // Fills the row from one item of the collection.
  virtual void ReadFromRecord(const std::shared_ptr<rda2::IRdaDispatch>& ARecord) = 0;
  virtual void WriteToRecord() = 0;
};

// A collection row class: makes a row of one class for an attribute list.
struct TCollectionRowClassRef {
  std::unique_ptr<TCollectionRow> (*Create)(const TAttributes& AAttributes);
};
using TCollectionRowClass = const TCollectionRowClassRef*;

template <class T>
TCollectionRowClass CollectionRowClassOf() {
  static_assert(std::is_base_of_v<TCollectionRow, T>);
  static const TCollectionRowClassRef ref{
      [](const TAttributes& AAttributes) -> std::unique_ptr<TCollectionRow> {
        return std::make_unique<T>(AAttributes);
      }};
  return &ref;
}

class TCollectionRows : public TRows {
 public:
  TCollectionRows(std::shared_ptr<TAttributes> AAttributes, TCollectionRowClass ACollectionRowClass);
  // A new row of the collection row class; not added to the list.
  std::unique_ptr<TRow> New() const override;
  TCollectionRowClass CollectionRowClass() const { return FCollectionRowClass; }

 private:
  TCollectionRowClass FCollectionRowClass;
};

class TTarvexV8CollectionDAO : public TTarvexV8ListDAO {
 public:
  TTarvexV8CollectionDAO(TDAOCreationKey AKey, std::shared_ptr<rda2::IRdaCollection> ACollection,
                         int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                         TTarvexAbstractDataAccessObject* AParent);

  const std::shared_ptr<rda2::IRdaCollection>& Collection() const { return FCollection; }

  void CreateRowTable() override;
  // One row per item of the collection; raises EV8DAOException when RDA2 fails.
  void Read() override;
  // The rows write themselves.
  void Write() override {}

  virtual TCollectionRowClass CollectionRowClass() const = 0;

 protected:
  bool OpensTable() const override { return false; }

  std::shared_ptr<rda2::IRdaCollection> FCollection;
};

}  // namespace tarvex::dataaccess

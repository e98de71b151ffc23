#pragma once

#include "dataaccess/list_dao.h"

#include <cstdint>
#include <memory>

namespace tarvex::rda2 {
class IRdaDocument;
}

// A list whose rows are the nested table of a parent's RDA2 document (invoice
// items, sales-order items and deposits), read and written field by field.
namespace tarvex::dataaccess {

class TTarvexV8NestedTableDAO : public TTarvexV8ListDAO {
 public:
  // ADocument is the parent document's nested table, obtained by the parent.
  TTarvexV8NestedTableDAO(TDAOCreationKey AKey, std::shared_ptr<rda2::IRdaDocument> ADocument,
                          int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                          TTarvexAbstractDataAccessObject* AParent);

  // Both raise EV8DAOException when RDA2 fails.
  void Read() override;
  // The document gets as many records as the list has rows.
  void Write() override;

  // Thread half of Read: the rows of the document's records.
  virtual void RdaDBThread_ReadRows();
  // Writes one value of the row into the document's current record, typed by
  // the attribute's base domain (connection thread).
  virtual void WriteAttribute(const TRow& ARow, int32_t AIndex);

 protected:
  bool OpensTable() const override { return false; }
};

}  // namespace tarvex::dataaccess

#pragma once

#include "dataaccess/cached_dao.h"

#include <cstdint>
#include <string>

// A cached record of a whole RDA2 table whose record id is its 64-bit "SID"
// column: the base of the invoice and sales-order classes.
namespace tarvex::dataaccess {

class TTarvexV8CachedTableDAO : public TTarvexV8CachedDAO {
 public:
  using TTarvexV8CachedDAO::TTarvexV8CachedDAO;

  int64_t SID() const { return FSID; }
  // The index of the record-id attribute; -1 when no attribute has that alias.
  int32_t SIDAttrIdx() const { return FSIDAttrIdx; }

  void GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                              TAttributeProperties& AProps) override;
  // Keeps the record id as a number and as its 16 upper-case hex digits.
  void SetRecordIDFromColumn(const std::string& AColumnName, const common::Variant& AValue) override;
  // A new record gets a new SID at once.
  bool Insert() override;
  // The RDA2 document enters edit state first.
  bool Edit() override;

  virtual std::string SIDColumnName() const { return "SID"; }

 protected:
  int64_t FSID = 0;
  int32_t FSIDAttrIdx = -1;
};

}  // namespace tarvex::dataaccess

/*
 * Keeps the table record's 64-bit SID in step with the cached row. Attribute setup notes which
 * attribute carries the SID alias. A record-id column assignment parses the id into FSID and
 * rewrites FRecordID as hex. Insert draws a new SID and writes it into that attribute of the row.
 * Edit puts the RDA2 document into edit state through EditViaThread before the cached edit starts.
 */
#include "dataaccess/cached_table_dao.h"

#include "common/non_visual_utils.h"
#include "common/text.h"

namespace tarvex::dataaccess {

void TTarvexV8CachedTableDAO::GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                                                     TAttributeProperties& AProps) {
  TTarvexV8CachedDAO::GetAttributeProperties(AName, AAlias, AProps);
  // The attribute is added after this step: its index is the count so far.
  if (AAlias == SIDColumnName() && FAttributes) FSIDAttrIdx = FAttributes->Count();
}

void TTarvexV8CachedTableDAO::SetRecordIDFromColumn(const std::string& AColumnName,
                                                    const common::Variant& AValue) {
  TTarvexV8CachedDAO::SetRecordIDFromColumn(AColumnName, AValue);
  const std::string column = RecordIDColumn();
  // Only the column named by RecordIDColumn updates the SID; when that name is empty, no column
  // does.
  if (column.empty() || AColumnName != column) return;
  int64_t sid = 0;
  // A record id that does not parse as an integer after trimming, such as "abc", leaves the SID at
  // 0.
  if (!common::TryParseInt64(common::Trim(FRecordID), sid)) sid = 0;
  FSID = sid;
  FRecordID = common::Int64ToHex(FSID);
}

bool TTarvexV8CachedTableDAO::Insert() {
  const bool inserted = TTarvexV8CachedDAO::Insert();
  FSID = NewRecordID();
  FRecordID = common::Int64ToHex(FSID);
  // The bounds check skips the write when no attribute has the SID alias (index -1) or the row has
  // fewer values than that index.
  if (FRow && FSIDAttrIdx >= 0 && FSIDAttrIdx < FRow->Count())
    FRow->Values(FSIDAttrIdx) = common::Variant(FSID);
  return inserted;
}

bool TTarvexV8CachedTableDAO::Edit() {
  // When the document cannot enter edit state, the cached Edit is not run and false is returned.
  if (!EditViaThread()) return false;
  return TTarvexV8CachedDAO::Edit();
}

}  // namespace tarvex::dataaccess

/*
 * Keeps a list object's records in a row table with a cursor, FCurrPos, over them; FRow is the
 * current row, either one listed in the table or an owned row being inserted or edited. Every move
 * posts a pending insert or edit first. Store is the only place an owned row enters the table: it
 * replaces the row at the cursor on an edit and appends on an insert. Each post, delete and
 * clearing of the rows tells FLineChanges what undoes it, so RewindLines, UndoLinesTo and
 * SettleLines can put the rows back; a change made to rows in place must be announced through
 * NoteEveryLine or NoteLineChange before it happens.
 */
#include "dataaccess/list_dao.h"

#include "dataaccess/tarvex_v8_data_access_object.h"

namespace tarvex::dataaccess {

using common::Variant;
using TState = TDataObjectState;

namespace {

// GetColumnProperty refuses ids above kMaxPropertyID with kInvalidPropertyID, and an unknown
// column name with kInvalidAttributeName.
constexpr int32_t kMaxPropertyID = 38;
constexpr int32_t kInvalidAttributeName = 41;
constexpr int32_t kInvalidPropertyID = 72;

// The rows of a list object are made by the object's row class.
class TRowClassRows : public TRows {
 public:
  TRowClassRows(std::shared_ptr<TAttributes> AAttributes, TRowClass ARowClass)
      : TRows(std::move(AAttributes)), FRowClass(ARowClass) {}
  // NewRow, NoteEveryLine and NoteLineChange build their rows here, so each row follows the same
  // attributes as the table that holds it.
  std::unique_ptr<TRow> New() const override { return FRowClass->Create(*Attributes()); }

 private:
  TRowClass FRowClass;
};

// Both Null match, one Null does not; values that cannot be compared do not match.
bool LocateMatches(const Variant& AValue, const Variant& AKey) {
  // Null and Empty count alike here, so a Null key matches an Empty value.
  if (AValue.IsNullOrEmpty() || AKey.IsNullOrEmpty()) return AValue.IsNullOrEmpty() && AKey.IsNullOrEmpty();
  try {
    return CompareFilterValues(AValue, AKey) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

TTarvexV8ListDAO::TTarvexV8ListDAO(TDAOCreationKey AKey, int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                   TTarvexAbstractDataAccessObject* AParent)
    : TTarvexV8CachedDAO(AKey, ADatasetID, AAdapter, AParent) {}

TTarvexV8ListDAO::~TTarvexV8ListDAO() {
  FreeRow();
}

void TTarvexV8ListDAO::AfterConstruction() {
  TTarvexV8CachedDAO::AfterConstruction();
  // The object starts neither active, inserting nor editing.
  FDataObjectState = {};
  CreateRowTable();
  // A list made after its document was last posted held had no rows then.
  MarkLines();
}

void TTarvexV8ListDAO::CreateRowTable() {
  FreeRow();
  // The table and its row factory share FAttributes, so rows made by New fit the table.
  FRowTable =
      std::make_unique<TRowTable>(FAttributes, std::make_unique<TRowClassRows>(FAttributes, RowClass()));
  FCurrPos = -1;
  // A new table holds different rows, so any recorded change is forgotten; AfterConstruction sets
  // the mark after this.
  FLineChanges.Reset(false);
}

int32_t TTarvexV8ListDAO::RowCount() const {
  return FRowTable ? FRowTable->Rows().Count() : 0;
}

void TTarvexV8ListDAO::Init() {
  TTarvexV8CachedDAO::Init();
  FDataObjectState = {};
  // With no row table RowCount gives 0, and SetCurrentPos does nothing until CreateRowTable runs
  // again.
  FRowTable.reset();
  FCurrPos = -1;
  FLineChanges.Reset(false);
}

void TTarvexV8ListDAO::NewRow() {
  // Without a row table the cached base makes the row.
  if (!FRowTable) {
    TTarvexV8CachedDAO::NewRow();
    return;
  }
  // The current row is let go before the new one becomes the owned row.
  FreeRow();
  SetOwnedRow(FRowTable->Rows().New());
}

void TTarvexV8ListDAO::SetCurrentPos(int32_t Value) {
  if (!FRowTable) return;
  // Posting first lands a pending insert or edit at its own position before the cursor leaves it.
  PostPendingRecord();
  FCurrPos = Value;
  const int32_t count = RowCount();
  if (count > 0) {
    // Example: with 3 rows, 7 becomes 2 and -5 becomes -1, which leaves no current row.
    if (FCurrPos >= count) FCurrPos = count - 1;
    if (FCurrPos < -1) FCurrPos = -1;
    if (FCurrPos != -1) {
      SetListedRow(FRowTable->Rows().Items(FCurrPos));
      return;
    }
  }
  FreeRow();
}

bool TTarvexV8ListDAO::Open() {
  // With no row table RowCount is 0, so the position is -1 and no row is read.
  FCurrPos = RowCount() > 0 ? 0 : -1;
  // Standing on row 0 means reading row 0.
  if (FCurrPos == 0 && !RowIsBeingEdited()) SetListedRow(FRowTable->Rows().Items(0));
  // Active is added to the state already held, so an insert under way stays one.
  FDataObjectState = FDataObjectState + TState::dosActive;
  return true;
}

bool TTarvexV8ListDAO::Close() {
  FDataObjectState = {};
  return true;
}

bool TTarvexV8ListDAO::Bof() {
  // Position -1 is not Bof; only row 0 is.
  return FCurrPos == 0;
}

bool TTarvexV8ListDAO::Eof() {
  const int32_t count = RowCount();
  // Position -1 with rows is not Eof; only an empty list or a position at or past the count is.
  return count == 0 || FCurrPos >= count;
}

void TTarvexV8ListDAO::PostPendingRecord() {
  if (RowIsBeingEdited()) Post(false);
}

bool TTarvexV8ListDAO::First() {
  PostPendingRecord();
  FCurrPos = 0;
  if (RowCount() == 0) {
    FreeRow();
    return false;
  }
  SetListedRow(FRowTable->Rows().Items(0));
  FireEvent(TDAOEventType::etOnScroll);
  return true;
}

bool TTarvexV8ListDAO::Next() {
  PostPendingRecord();
  const int32_t count = RowCount();
  // From the last row Next moves to the count, past the end with no current row, and still returns
  // true. Example: with 2 rows, position 1 becomes 2 and the call returns true; the next call
  // returns false.
  if (FCurrPos >= count) return false;
  ++FCurrPos;
  if (FCurrPos < count)
    SetListedRow(FRowTable->Rows().Items(FCurrPos));
  else
    FreeRow();
  FireEvent(TDAOEventType::etOnScroll);
  return true;
}

bool TTarvexV8ListDAO::Prior() {
  PostPendingRecord();
  // From 0 or -1 the position stays and no event fires; from past the end, Prior returns to the
  // last row.
  if (FCurrPos < 1) return false;
  --FCurrPos;
  SetListedRow(FRowTable->Rows().Items(FCurrPos));
  FireEvent(TDAOEventType::etOnScroll);
  return true;
}

bool TTarvexV8ListDAO::Last() {
  PostPendingRecord();
  const int32_t count = RowCount();
  // Already on or past the last row, Last returns true without a scroll event. Example: with 3
  // rows, position 2 and position 5 both stay where they are.
  if (FCurrPos >= count - 1) {
    // After a delete nothing is current: standing on the last row means having it.
    if (!FRow && FCurrPos >= 0 && FCurrPos < count) SetListedRow(FRowTable->Rows().Items(FCurrPos));
    return true;
  }
  FCurrPos = count - 1;
  SetListedRow(FRowTable->Rows().Items(FCurrPos));
  FireEvent(TDAOEventType::etOnScroll);
  return true;
}

bool TTarvexV8ListDAO::Seek(int32_t ANewPos) {
  // The position is clamped first, so only a clamp to -1 or an empty list throws. Example: with 3
  // rows, Seek(10) stands on row 2 and Seek(-3) throws.
  SetCurrentPos(ANewPos);
  if (FCurrPos < 0 || FCurrPos >= RowCount())
    throw EListError("List index out of bounds (" + std::to_string(FCurrPos) + ")");
  SetListedRow(FRowTable->Rows().Items(FCurrPos));
  FireEvent(TDAOEventType::etOnScroll);
  return false;
}

bool TTarvexV8ListDAO::Locate(const std::string& AColumnName, const Variant& AValue) {
  // The attribute index comes from the row table, and the search is a linear scan from the first
  // row.
  const int32_t index = FRowTable ? FRowTable->Attributes()->IndexOfAttribute(AColumnName) : -1;
  if (index < 0) return false;
  First();
  while (!Eof()) {
    // A row shorter than the attribute list is passed over rather than read out of range.
    if (FRow && index < FRow->Count() && LocateMatches(FRow->Values(index), AValue)) break;
    Next();
  }
  // When nothing matches, the cursor stays past the end and the call returns false.
  FireEvent(TDAOEventType::etOnScroll);
  return !Eof();
}

bool TTarvexV8ListDAO::Insert() {
  if (!FRdaDBWrapper) throw EV8DAOException("Adapter is NIL in TTarvexV8ListDAO.Insert");
  if (!FAttributes) throw EV8DAOException("Attributes is NIL in TTarvexV8ListDAO.Insert");
  // Position -1 sends the row to Store's append branch.
  FCurrPos = -1;
  const bool inserted = TTarvexV8CachedDAO::Insert();
  // Insert is set and edit is cleared, whatever the base set.
  FDataObjectState = FDataObjectState + TState::dosInsert - TState::dosEdit;
  return inserted;
}

bool TTarvexV8ListDAO::Edit() {
  const bool edited = TTarvexV8CachedDAO::Edit();
  if (edited) FDataObjectState = FDataObjectState + TState::dosEdit;
  // The list keeps the row as it was; no copy of it is held aside.
  FOldRow.reset();
  return edited;
}

void TTarvexV8ListDAO::SetRowValue(int32_t AAttributeIndex, const Variant& AValue) {
  if (AAttributeIndex < 0) return;
  const TDataObjectStates state = GetState();
  // A value set outside an insert or edit starts one: an insert at -1, or an edit when a row is
  // current.
  if (!state.Contains(TState::dosInsert) && !state.Contains(TState::dosEdit)) {
    if (FCurrPos < 0)
      Insert();
    else if (FRow)
      Edit();
  }
  if (!FRow) return;
  TTarvexV8CachedDAO::SetRowValue(AAttributeIndex, AValue);
}

bool TTarvexV8ListDAO::Post(bool) {
  const TDataObjectStates state = GetState();
  const bool inserting = state.Contains(TState::dosInsert);
  // Nothing pending: nothing was added or changed, so no event tells of it.
  if (!inserting && !state.Contains(TState::dosEdit)) return true;
  // Posting is held while the events fire; Store clears it together with insert and edit.
  FDataObjectState = FDataObjectState + TState::dosPosting;
  FireEvent(inserting ? TDAOEventType::etBeforeAdd : TDAOEventType::etBeforeModify);
  Store();
  FireEvent(inserting ? TDAOEventType::etAfterAdd : TDAOEventType::etAfterModify);
  return true;
}

void TTarvexV8ListDAO::Store() {
  const TDataObjectStates state = GetState();
  const bool inserting = state.Contains(TState::dosInsert);
  const bool editing = state.Contains(TState::dosEdit);
  if (!inserting && !editing) return;
  // Only a row of the object's own goes into the list; a row the list already
  // holds (the cursor was moved meanwhile) must not be added a second time.
  if (FOwnedRow && FRowTable) {
    TRows& rows = FRowTable->Rows();
    TRow* row = nullptr;
    // Take and then Insert at the same position keep the order of the rows; the taken row is what
    // undoes the replacement.
    if (!inserting && FCurrPos >= 0 && FCurrPos < rows.Count()) {
      std::unique_ptr<TRow> old = rows.Take(FCurrPos);
      row = rows.Insert(FCurrPos, std::move(FOwnedRow));
      FLineChanges.Replaced(FCurrPos, std::move(old));
    } else {
      // An insert, or an edit whose cursor left the rows, appends; the recorded position is the
      // new last one, so undoing deletes it.
      row = rows.Add(std::move(FOwnedRow));
      FCurrPos = rows.Count() - 1;
      FLineChanges.Added(FCurrPos);
    }
    // The posted row, now held by the table, becomes the listed current row.
    SetListedRow(row);
  }
  FOldRow.reset();
  FDataObjectState = FDataObjectState - TState::dosInsert - TState::dosEdit - TState::dosPosting;
}

bool TTarvexV8ListDAO::Cancel() {
  // Only an owned row is dropped, so listed rows never leave the table here.
  if (FOwnedRow) FreeRow();
  FOldRow.reset();
  FDataObjectState = FDataObjectState - TState::dosInsert - TState::dosEdit;
  // A cancelled edit shows the listed row again, unchanged; a cancelled insert had position -1 and
  // leaves no current row.
  if (FCurrPos >= 0 && FCurrPos < RowCount()) SetListedRow(FRowTable->Rows().Items(FCurrPos));
  return true;
}

bool TTarvexV8ListDAO::Delete() {
  const TDataObjectStates state = GetState();
  if (!state.Contains(TState::dosActive) && !state.Contains(TState::dosInsert) &&
      !state.Contains(TState::dosEdit))
    return false;
  try {
    // Only a listed current row is removed; an owned row being inserted at -1 is not.
    if (FCurrPos == -1 || !FRow || !FRowTable) return false;
    FireEvent(TDAOEventType::etBeforeRemove);
    // The object lets go of the row before it leaves the table.
    FreeRow();
    // FLineChanges keeps the taken row so that an undo can insert it back at the same position.
    FLineChanges.Removed(FCurrPos, FRowTable->Rows().Take(FCurrPos));
    // Example: with 3 rows, deleting at 2 leaves position 1; deleting at 0 leaves position 0 on
    // the row that followed. Neither makes a row current, which Last makes up for.
    if (FCurrPos == RowCount()) --FCurrPos;
    FireEvent(TDAOEventType::etAfterRemove);
    FDataObjectState = FDataObjectState - TState::dosInsert - TState::dosEdit;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TTarvexV8ListDAO::ClearRows() {
  FreeRow();
  // Every row goes to FLineChanges as one change; an empty table records nothing.
  if (FRowTable && FRowTable->Rows().Count() > 0) FLineChanges.Whole(FRowTable->Rows().TakeAll());
  FCurrPos = -1;
}

// ---- What changed in the rows since a mark ----

void TTarvexV8ListDAO::MarkLines() {
  // Earlier changes are forgotten, and the rows as they stand become the mark.
  FLineChanges.Reset(true);
}

void TTarvexV8ListDAO::LoseLineChanges() {
  FLineChanges.Reset(false);
}

bool TTarvexV8ListDAO::RewindLines() {
  // Without a mark there is nothing known to return to.
  if (!FRowTable || !FLineChanges.FromMark()) return false;
  // A row being added or changed never reached the rows: it goes.
  FreeRow();
  FOldRow.reset();
  FDataObjectState = FDataObjectState - TState::dosInsert - TState::dosEdit - TState::dosPosting;
  const bool rewound = FLineChanges.UndoAll(FRowTable->Rows());
  // As after reading, the cursor stands on the last row, or at -1 when there are none.
  FCurrPos = RowCount() - 1;
  if (FCurrPos >= 0) SetListedRow(FRowTable->Rows().Items(FCurrPos));
  return rewound;
}

TLineChanges::TSavepoint TTarvexV8ListDAO::LineSavepoint() {
  return FLineChanges.Savepoint();
}

bool TTarvexV8ListDAO::UndoLinesTo(const TLineChanges::TSavepoint& APoint) {
  if (!FRowTable) return false;
  // The undone changes may take away the row that is current, so it is let go first.
  FreeRow();
  return FLineChanges.UndoTo(FRowTable->Rows(), APoint);
}

void TTarvexV8ListDAO::SettleLines(const TLineChanges::TSavepoint& APoint) {
  FLineChanges.Settle(APoint);
}

void TTarvexV8ListDAO::NoteEveryLine() {
  // Covered means no change is being recorded or every row is already kept, so the copy is
  // skipped.
  if (!FRowTable || FLineChanges.Covered()) return;
  const TRows& rows = FRowTable->Rows();
  std::vector<std::unique_ptr<TRow>> kept;
  kept.reserve(static_cast<size_t>(rows.Count()));
  for (int32_t i = 0; i < rows.Count(); ++i) {
    // Copies made by New and Assign stay as they were while the table's rows are changed in place.
    kept.push_back(rows.New());
    kept.back()->Assign(*rows.Items(i));
  }
  FLineChanges.Whole(std::move(kept));
}

void TTarvexV8ListDAO::NoteLineChange(int32_t APos) {
  // Positions outside the rows are ignored.
  if (!FRowTable || FLineChanges.Covered() || APos < 0 || APos >= RowCount()) return;
  std::unique_ptr<TRow> kept = FRowTable->Rows().New();
  kept->Assign(*FRowTable->Rows().Items(APos));
  // The copy is recorded as a replacement, so an undo swaps it back in at APos.
  FLineChanges.Replaced(APos, std::move(kept));
}

void TTarvexV8ListDAO::ClearCache() {
  ClearRows();
  // Only child lists are cleared, each with its own children in turn; other children are left.
  for (TTarvexAbstractDataAccessObject* child : ChildObjects())
    if (auto* list = dynamic_cast<TTarvexV8ListDAO*>(child)) list->ClearCache();
}

bool TTarvexV8ListDAO::Clear() {
  // The current row is emptied where it stands before the rows go.
  if (FRow && !FOwnedRow) NoteLineChange(FCurrPos);
  TTarvexV8CachedDAO::Clear();
  ClearCache();
  return false;
}

bool TTarvexV8ListDAO::PostFromParent(bool) {
  return false;
}

bool TTarvexV8ListDAO::Refresh(bool) {
  return false;
}

TTarvexAbstractDataAccessObject* TTarvexV8ListDAO::GetReferenceDAOForAttribute(const std::string&) {
  return nullptr;
}

void TTarvexV8ListDAO::SetIndexID(int32_t) {}

bool TTarvexV8ListDAO::GetColumnProperty(const std::string& AColumnName, int32_t APropertyID,
                                         Variant& APropertyValue) {
  ClearError();
  // Without a row table the object's own attributes answer.
  const TAttributes* attributes = FRowTable ? FRowTable->Attributes().get() : FAttributes.get();
  const int32_t index = attributes ? attributes->IndexOfAttribute(AColumnName) : -1;
  if (index < 0) {
    SetObjectError(kInvalidAttributeName, "Invalid attribute name");
    return false;
  }
  // Ids without a case below, negative ones included, leave APropertyValue as it was and still
  // succeed.
  if (APropertyID > kMaxPropertyID) {
    SetObjectError(kInvalidPropertyID, "Invalid attribute property ID");
    return false;
  }
  const TAttributeProperties& p = *attributes->Items(index);
  switch (APropertyID) {
    case 0:
      APropertyValue = Variant(p.DatasourceName);
      break;
    case 1:
      APropertyValue = Variant(p.FieldName);
      break;
    case 2:
      APropertyValue = Variant(p.BaseDomain);
      break;
    case 3:
      APropertyValue = Variant(p.Datatype);
      break;
    case 4:
      APropertyValue = Variant(p.Comment);
      break;
    case 7:
      APropertyValue = Variant(p.DomainID);
      break;
    case 11:
      APropertyValue = Variant(p.ValueAvailable);
      break;
    case 12:
      APropertyValue = Variant(static_cast<int32_t>(p.Alignment));
      break;
    case 17:
      APropertyValue = Variant(p.ShortDisplayLabel);
      break;
    case 18:
      APropertyValue = Variant(p.LongDisplayLabel);
      break;
    case 19:
      APropertyValue = Variant(p.Hint);
      break;
    case 20:
      APropertyValue = Variant(p.Visible);
      break;
    case 23:
      APropertyValue = Variant(p.Filterable);
      break;
    case 24:
      APropertyValue = Variant(p.Sortable);
      break;
    case 25:
      APropertyValue = Variant(p.ReadOnly);
      break;
    case 26:
      APropertyValue = Variant(p.DisplayWidth);
      break;
    case 28:
      APropertyValue = Variant(p.AttributeSize);
      break;
    case 29:
      APropertyValue = Variant(p.FormViewAvailable);
      break;
    case 30:
      APropertyValue = Variant(p.ListViewAvailable);
      break;
    case 32:
      APropertyValue = Variant(p.IsBarCode);
      break;
    case 33:
      APropertyValue = Variant(p.UniqueAttrID);
      break;
    default:
      break;
  }
  // Success is read back from FLastErrorCode.
  return FLastErrorCode == -1;
}

}  // namespace tarvex::dataaccess

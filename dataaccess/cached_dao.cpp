/*
 * Keeps the current record of an RDA2-backed object in a cached row and moves values between that
 * row and the RDA2 document by field id. Each scroll replaces the row with a fresh one read from
 * the document. Insert and Edit build a new owned row and mark the state; Edit keeps the previous
 * owned row aside in FOldRow. Post turns that mark into the RDA2 insert or edit, writes the row
 * into the document and posts it. FRow points either at FOwnedRow or at a row a list holds.
 */
#include "dataaccess/cached_dao.h"

#include "common/variant_utils.h"
#include "dataaccess/column_value.h"
#include "dataaccess/rda2/field_catalogue.h"
#include "dataaccess/rda2/rda2.h"

#include <algorithm>

namespace tarvex::dataaccess {

using common::Variant;
using common::VarType;

namespace {

constexpr int32_t kInvalidAttributeName = 41;

// RDA2 takes texts as OLE strings.
Variant AsOleVariant(const Variant& AValue) {
  // Non-text values, and texts already of type OleStr, pass through unchanged.
  if (AValue.IsText() && AValue.Type() != VarType::OleStr)
    return Variant::Text(AValue.TextValue(), VarType::OleStr);
  return AValue;
}

}  // namespace

// ---- Current row ----

void TTarvexV8CachedDAO::SetOwnedRow(std::unique_ptr<TRow> ARow) {
  // FRow follows the owned row, so the next SetOwnedRow, SetListedRow or FreeRow frees this row.
  FOwnedRow = std::move(ARow);
  FRow = FOwnedRow.get();
}

void TTarvexV8CachedDAO::SetListedRow(TRow* ARow) {
  // The previous owned row is freed; the listed row is only borrowed and stays with its list.
  FOwnedRow.reset();
  FRow = ARow;
}

void TTarvexV8CachedDAO::FreeRow() {
  FRow = nullptr;
  FOwnedRow.reset();
}

TRowClass TTarvexV8CachedDAO::RowClass() const {
  return RowClassOf<TRow>();
}

void TTarvexV8CachedDAO::NewRow() {
  FreeRow();
  // FreeRow first drops any previous row, whether owned or listed; the new row is made by the row
  // class from the attribute list.
  SetOwnedRow(RowClass()->Create(*FAttributes));
}

// ---- Connection-thread work ----

void TTarvexV8CachedDAO::RunOnConnectionThread(const std::string& AOperation,
                                               const std::function<void()>& AWork) {
  // Without a wrapper, or when already on the wrapper's thread, the work runs directly and its
  // exceptions propagate unchanged.
  if (!FRdaDBWrapper || FRdaDBWrapper->IsWrapperThread()) {
    AWork();
    return;
  }
  // On the connection thread, a std::exception is recorded there and then raised here as
  // EV8DAOException, after the object's error is set with code 0.
  auto lock = RequestLock();
  bool failed = false;
  std::string message;
  RunInThread([&] {
    try {
      AWork();
    } catch (const std::exception& e) {
      failed = true;
      message = e.what();
      RecordThreadError(e, AOperation);
    }
  });
  if (failed) {
    SetObjectError(0, message);
    throw EV8DAOException(message);
  }
}

void TTarvexV8CachedDAO::ReadRowFromDocument() {
  if (!FRow || !FDocument || !FAttributes) return;
  // Only positions present in both the attributes and the row are read. An attribute without a
  // field id, or whose field the document lacks, reads as Null.
  for (int32_t i = 0; i < FAttributes->Count() && i < FRow->Count(); ++i) {
    const int32_t fieldID = FAttributes->Items(i)->FieldID;
    rda2::IRdaField* field = fieldID >= 0 ? FDocument->Field(fieldID) : nullptr;
    FRow->Values(i) = field ? field->Value() : Variant::Null();
  }
}

// ---- Operations ----

void TTarvexV8CachedDAO::Init() {
  // On either branch, the cached row, the old row and the loaded flag are then reset.
  if (OpensTable()) {
    TTarvexV8DataAccessObject::Init();
  } else {
    // RDA2 opens no nested table by its id: the parent hands the document over.
    TTarvexAbstractDataAccessObject::Init();
    FIndexID = 1;
    FRefDAOs.clear();
  }
  FreeRow();
  FOldRow.reset();
  FLoadedFromDatabase = false;
}

void TTarvexV8CachedDAO::GetAttributeProperties(const std::string& AName, const std::string& AAlias,
                                                TAttributeProperties& AProps) {
  TTarvexV8DataAccessObject::GetAttributeProperties(AName, AAlias, AProps);
  // The row is read and written by field id: the attribute carries its own.
  if (AProps.FieldID < 0) AProps.FieldID = ScriptAttributeNameToDAOFieldID(AName);
}

bool TTarvexV8CachedDAO::AfterMove(bool AResult) {
  // A move that lands on a record marks it as read from the database, and a move past the end
  // clears that mark; the move's result passes through unchanged.
  FLoadedFromDatabase = !Eof();
  return AResult;
}

bool TTarvexV8CachedDAO::Open() {
  return AfterMove(TTarvexV8DataAccessObject::Open());
}

bool TTarvexV8CachedDAO::First() {
  return AfterMove(TTarvexV8DataAccessObject::First());
}

bool TTarvexV8CachedDAO::Next() {
  return AfterMove(TTarvexV8DataAccessObject::Next());
}

bool TTarvexV8CachedDAO::Prior() {
  return AfterMove(TTarvexV8DataAccessObject::Prior());
}

bool TTarvexV8CachedDAO::Last() {
  return AfterMove(TTarvexV8DataAccessObject::Last());
}

void TTarvexV8CachedDAO::AfterScroll() {
  // Each scroll drops any listed row or edit copy, and the values read from the document start
  // unmodified.
  NewRow();
  ReadRowFromDocument();
  FAttributes->SetAllModified(false);
}

void TTarvexV8CachedDAO::AfterInsert() {
  if (GetState().Contains(TDataObjectState::dosInsert)) ReadRowFromDocument();
}

Variant TTarvexV8CachedDAO::GetRowValue(int32_t AAttributeIndex) {
  // Without a row, reads give Null and writes in SetRowValue are dropped.
  if (!FRow) return Variant::Null();
  return FRow->Values(AAttributeIndex);
}

void TTarvexV8CachedDAO::SetRowValue(int32_t AAttributeIndex, const Variant& AValue) {
  if (!FRow) return;
  Variant value = AValue;
  // Only the exact lower-case text null becomes Null.
  if (value.IsText() && value.TextValue() == "null") value = Variant::Null();
  // A date column reads a short date as its date, kept as the ISO text the
  // held file, the filters and the store read.
  if (value.IsText() && value.TextValue().find('/') != std::string::npos && IsDateAttribute(AAttributeIndex))
    value = HeldDateColumnValue(value);
  FRow->Values(AAttributeIndex) = std::move(value);
  // Values set while loading leave Modified alone, so an edit posts only what changed afterwards.
  if (!GetState().Contains(TDataObjectState::dosLoading))
    FAttributes->Items(AAttributeIndex)->Modified = true;
}

bool TTarvexV8CachedDAO::IsDateAttribute(int32_t AAttributeIndex) const {
  const TAttributeProperties* props = FAttributes->Items(AAttributeIndex);
  // A reported base domain decides. Otherwise the RDA2 field catalogue is asked by field id, and
  // an attribute without a field id is not a date.
  if (props->BaseDomain != 0) return props->BaseDomain == static_cast<int32_t>(rda2::RdaDomain::Date);
  const rda2::CatalogueField* field =
      props->FieldID >= 0 ? rda2::FindCatalogueField(RdaTableID(FDatasetID), props->FieldID) : nullptr;
  return field && field->domain == rda2::RdaDomain::Date;
}

bool TTarvexV8CachedDAO::GetColumnValue(const std::string& AColumnName, Variant& AValue) {
  AValue = Variant::Null();
  if (!FRow || !FAttributes) return false;
  const int32_t index = FAttributes->IndexOfAttribute(AColumnName);
  // An unknown name leaves AValue Null and returns false without setting an error.
  if (index < 0) return false;
  AValue = GetRowValue(index);
  return true;
}

bool TTarvexV8CachedDAO::GetColumnValueByID(int32_t AColumnID, Variant& AValue) {
  AValue = Variant::Null();
  if (!FRow || !FAttributes) return false;
  const int32_t index = FAttributes->IndexOfFieldID(AColumnID);
  if (index < 0) return false;
  AValue = GetRowValue(index);
  return true;
}

bool TTarvexV8CachedDAO::SetColumnValue(const std::string& AColumnName, const Variant& AValue) {
  if (!FAttributes) return false;
  const int32_t index = FAttributes->IndexOfAttribute(AColumnName);
  if (index < 0) {
    SetObjectError(kInvalidAttributeName, "Invalid attribute name");
    return false;
  }
  SetCallerValue(index, AValue);
  // Without a record to hold it the value is not kept.
  return FRow != nullptr;
}

bool TTarvexV8CachedDAO::CallerGave(int32_t AAttributeIndex) const {
  return std::find(FCallerGiven.begin(), FCallerGiven.end(), AAttributeIndex) != FCallerGiven.end();
}

void TTarvexV8CachedDAO::SetCallerValue(int32_t AAttributeIndex, const Variant& AValue) {
  SetRowValue(AAttributeIndex, AValue);
  FCallerGiven.push_back(AAttributeIndex);
}

bool TTarvexV8CachedDAO::SetColumnValueByID(int32_t AColumnID, const Variant& AValue) {
  if (!FAttributes) return false;
  const int32_t index = FAttributes->IndexOfFieldID(AColumnID);
  if (index < 0) return false;
  // Setting by field id neither records the attribute as caller-given nor sets an error for an
  // unknown id.
  SetRowValue(index, AValue);
  return FRow != nullptr;
}

// At this layer, every permission check passes.
bool TTarvexV8CachedDAO::CheckDAOPermission(int32_t) {
  return true;
}

bool TTarvexV8CachedDAO::CheckAttributePermission(const std::string&, int32_t) {
  return true;
}

bool TTarvexV8CachedDAO::Insert() {
  FCallerGiven.clear();
  // Only the mark is added here; the RDA2 insert waits for Post. Modified flags are cleared before
  // the defaults are applied.
  FDataObjectState = FDataObjectState + TDataObjectState::dosInsert;
  NewRow();
  FAttributes->SetAllModified(false);
  SetAttributesToDefaultValues();
  return true;
}

bool TTarvexV8CachedDAO::Edit() {
  if (!FRow) return false;
  FCallerGiven.clear();
  TRow* current = FRow;
  // A row a list holds stays there; only a row of the object's own is kept aside.
  std::unique_ptr<TRow> saved = std::move(FOwnedRow);
  // FOwnedRow has already been moved out, so NewRow frees nothing and current stays valid for
  // Assign. Editing a listed row leaves FOldRow empty.
  FRow = nullptr;
  NewRow();
  FRow->Assign(*current);
  FOldRow = std::move(saved);
  // Post and Cancel tell an edit by this mark.
  FDataObjectState = FDataObjectState + TDataObjectState::dosEdit;
  return true;
}

bool TTarvexV8CachedDAO::Cancel() {
  FCallerGiven.clear();
  const bool editing = GetState().Contains(TDataObjectState::dosEdit);
  FreeRow();
  // Only an edit of an owned row gets a current row back. The state always returns to active only,
  // and Cancel always returns false.
  if (editing && FOldRow) SetOwnedRow(std::move(FOldRow));
  FOldRow.reset();
  FDataObjectState = {TDataObjectState::dosActive};
  return false;
}

bool TTarvexV8CachedDAO::Clear() {
  if (FRow) {
    try {
      // Errors while clearing are swallowed; Clear always returns false.
      FRow->ClearValues();
    } catch (const std::exception&) {
    }
  }
  return false;
}

bool TTarvexV8CachedDAO::WriteRowToDocument(bool AAllValues) {
  return RunHalf([this, AAllValues] {
    // The bool result starts false and becomes true only when every field has taken its value.
    DB().SetBoolResult(false);
    Guarded("Post", [&] {
      if (!FDocument) throw EV8DAOException("No document in " + ClassName() + ".Post");
      if (FRow) {
        for (int32_t i = 0; i < FAttributes->Count() && i < FRow->Count(); ++i) {
          const TAttributeProperties* props = FAttributes->Items(i);
          // Post passes true for inserts, so a new record gets every value, and false for edits.
          if (!AAllValues && !props->Modified) continue;
          rda2::IRdaField* field = props->FieldID >= 0 ? FDocument->Field(props->FieldID) : nullptr;
          if (!field) continue;
          const Variant& value = FRow->Values(i);
          // A refused value must not be posted as if it had been stored.
          if (!field->SetValue(AsOleVariant(value)))
            throw EV8DAOException("The value \"" +
                                  (value.IsNullOrEmpty() ? std::string() : common::VariantToText(value)) +
                                  "\" is not valid for " + field->Label());
        }
      }
      DB().SetBoolResult(true);
    });
  });
}

bool TTarvexV8CachedDAO::Post(bool APostChildren) {
  // What the caller gave belongs to this post alone, however it ends.
  struct TForget {
    std::vector<int32_t>& Given;
    ~TForget() { Given.clear(); }
  } forget{FCallerGiven};
  // The state before the post is kept so that a failed write can restore it.
  const TDataObjectStates before = GetState();
  const bool inserting = before.Contains(TDataObjectState::dosInsert);
  const bool editing = before.Contains(TDataObjectState::dosEdit);
  if (!inserting && !editing) return false;
  if (!FRdaDBWrapper) {
    SetObjectError(0, "RdaDB is NIL in TTarvexV8CachedDAO(" + ClassName() + ").Post");
    return false;
  }
  auto lock = RequestLock();
  // If the RDA2 insert or edit fails, Post returns false with the state left active.
  FDataObjectState = {TDataObjectState::dosActive};
  if (inserting) {
    if (!TTarvexV8DataAccessObject::Insert()) return false;
    // The RDA2 insert marks the state; the record is being posted, not inserted.
    FDataObjectState = {TDataObjectState::dosActive};
  } else if (!EditViaThread()) {
    return false;
  }
  if (!WriteRowToDocument(inserting)) {
    // Nothing half-written may reach the table with a later move: drop the
    // document's changes and keep the cached row, so the caller can correct it.
    if (FDocument) RunHalf([this] { Guarded("Post", [&] { FDocument->SetEditState(0); }); });
    FDataObjectState = before;
    return false;
  }
  const bool posted = TTarvexV8DataAccessObject::Post(APostChildren);
  // Only a successful post clears the Modified flags.
  if (posted) FAttributes->SetAllModified(false);
  return posted;
}

}  // namespace tarvex::dataaccess

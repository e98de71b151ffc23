/*
 * Moves rows between an RDA2 document and the list. Read fills the row table from the document's
 * records, and Write makes the document hold exactly the list's rows, writing each value converted
 * to the kind of its base domain. Both run their work through RunOnConnectionThread. Attributes
 * whose field id is negative or above kMaxRdaFieldID are skipped both ways, and a value that
 * cannot be converted or written throws EV8DAOException.
 */
#include "dataaccess/nested_table_dao.h"

#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/rda2/rda2.h"

#include <cmath>

namespace tarvex::dataaccess {

using common::Variant;
using common::VarType;

namespace {

// Fields at or above this id are kept only in the server's rows.
constexpr int32_t kMaxRdaFieldID = 9999;

[[noreturn]] void RefuseValue(const Variant& AValue, const char* AKind) {
  throw EV8DAOException("The value \"" + common::VariantToText(AValue) + "\" is not " + AKind);
}

// Text is tried as a whole number first, then as a decimal rounded by nearbyint. Example: " 7 "
// gives 7, and "2.5" gives 2 under the default rounding to even.
int64_t AsInteger(const Variant& AValue) {
  if (AValue.IsInteger()) return AValue.IntValue();
  if (AValue.IsBoolean()) return AValue.BoolValue() ? 1 : 0;
  if (AValue.IsFloat() || AValue.IsDate()) return static_cast<int64_t>(std::nearbyint(AValue.FloatValue()));
  if (AValue.IsText()) {
    const std::string text = common::Trim(AValue.TextValue());
    int64_t whole = 0;
    if (common::TryParseInt64(text, whole)) return whole;
    double number = 0;
    // Infinite or NaN text is refused rather than cast.
    if (common::TryParseDouble(text, number) && std::isfinite(number))
      return static_cast<int64_t>(std::nearbyint(number));
  }
  RefuseValue(AValue, "an integer");
}

double AsFloat(const Variant& AValue) {
  if (AValue.IsInteger()) return static_cast<double>(AValue.IntValue());
  if (AValue.IsFloat() || AValue.IsDate()) return AValue.FloatValue();
  if (AValue.IsBoolean()) return AValue.BoolValue() ? 1 : 0;
  if (AValue.IsText()) {
    double number = 0;
    if (common::TryParseDouble(common::Trim(AValue.TextValue()), number)) return number;
  }
  RefuseValue(AValue, "a number");
}

double AsDate(const Variant& AValue) {
  if (AValue.IsText()) {
    // Text is read as a date first, with NaN meaning it did not parse; other text must then be a
    // number.
    const double date = common::VariantToDateTimeDef(AValue, std::nan(""));
    if (!std::isnan(date)) return date;
  }
  return AsFloat(AValue);
}

bool AsBoolean(const Variant& AValue) {
  if (AValue.IsBoolean()) return AValue.BoolValue();
  if (AValue.IsText()) {
    const std::string text = common::Trim(AValue.TextValue());
    // Only the words "true" and "false", as SameText compares them, are read as words; other text
    // must be a number. Example: "0" gives false and "2" gives true.
    if (common::SameText(text, "true")) return true;
    if (common::SameText(text, "false")) return false;
  }
  return AsFloat(AValue) != 0;
}

// The value in the kind the base domain stores; Null stays Null, and a domain
// of no known kind gives Empty (not written).
Variant TypedValue(const Variant& AValue, int32_t ADomain) {
  if (AValue.IsNullOrEmpty()) return Variant::Null();
  switch (static_cast<rda2::RdaDomain>(ADomain)) {
    case rda2::RdaDomain::Text:
      return Variant::Text(common::VariantToTextAsIs(AValue), VarType::OleStr);
    case rda2::RdaDomain::Integer:
      return Variant::Integer(VarType::Int32, AsInteger(AValue));
    case rda2::RdaDomain::LargeInteger:
      return Variant(AsInteger(AValue));
    case rda2::RdaDomain::Float:
      return Variant(AsFloat(AValue));
    case rda2::RdaDomain::Date:
      return Variant::DateTime(AsDate(AValue));
    case rda2::RdaDomain::Boolean:
      return Variant(AsBoolean(AValue));
  }
  // A domain outside the cases above gives Empty, so WriteAttribute writes nothing.
  return Variant();
}

}  // namespace

TTarvexV8NestedTableDAO::TTarvexV8NestedTableDAO(TDAOCreationKey AKey,
                                                 std::shared_ptr<rda2::IRdaDocument> ADocument,
                                                 int32_t ADatasetID, TRdaDBWrapper* AAdapter,
                                                 TTarvexAbstractDataAccessObject* AParent)
    : TTarvexV8ListDAO(AKey, ADatasetID, AAdapter, AParent) {
  FDocument = std::move(ADocument);
}

void TTarvexV8NestedTableDAO::Read() {
  // The rows are read on the connection thread.
  RunOnConnectionThread("RdaDBThread_ReadRows", [this] { RdaDBThread_ReadRows(); });
}

void TTarvexV8NestedTableDAO::RdaDBThread_ReadRows() {
  ClearRows();
  // The rows are the document's now: nothing changed before is undone.
  LoseLineChanges();
  if (!FDocument || !FRowTable) return;
  const TAttributes& attributes = *FRowTable->Attributes();
  const int32_t count = FDocument->RecordCount();
  for (int32_t i = 0; i < count; ++i) {
    FDocument->GoToRecord(i);
    std::unique_ptr<TRow> row = FRowTable->Rows().New();
    // The loop is bounded by both counts, so a row shorter than the attributes is never overrun.
    for (int32_t j = 0; j < attributes.Count() && j < row->Count(); ++j) {
      const int32_t fieldID = attributes.Items(j)->FieldID;
      // Fields outside the document's range keep the value that New gave the row.
      if (fieldID < 0 || fieldID > kMaxRdaFieldID) continue;
      if (rda2::IRdaField* field = FDocument->Field(fieldID)) row->Values(j) = field->Value();
    }
    FRowTable->Rows().Add(std::move(row));
  }
}

void TTarvexV8NestedTableDAO::Write() {
  RunOnConnectionThread("Write", [this] {
    if (!FDocument || !FRowTable) return;
    const TRows& rows = FRowTable->Rows();
    // The count the list has: rows removed from the list leave the document too.
    FDocument->SetRecordCount(rows.Count());
    const int32_t attributeCount = FRowTable->Attributes()->Count();
    // Every row is written again with all its attributes; GoToRecord selects the record that
    // WriteField fills.
    for (int32_t i = 0; i < rows.Count(); ++i) {
      FDocument->GoToRecord(i);
      for (int32_t j = 0; j < attributeCount; ++j) WriteAttribute(*rows.Items(i), j);
    }
  });
}

void TTarvexV8NestedTableDAO::WriteAttribute(const TRow& ARow, int32_t AIndex) {
  const TAttributeProperties& props = *FRowTable->Attributes()->Items(AIndex);
  if (props.FieldID < 0 || props.FieldID > kMaxRdaFieldID || AIndex >= ARow.Count()) return;
  rda2::IRdaField* field = FDocument->Field(props.FieldID);
  if (!field) return;
  // The type follows the base domain; an attribute whose metadata was never
  // read takes the field's own.
  const int32_t domain = props.BaseDomain != 0 ? props.BaseDomain : field->BaseDomain();
  const Variant value = TypedValue(ARow.Values(AIndex), domain);
  // Empty means the domain is of no known kind and nothing is written; Null is still written.
  if (value.IsEmpty()) return;
  // A write the document refuses is reported with the raw value and the field's label.
  if (!FDocument->WriteField(props.FieldID, value))
    throw EV8DAOException("The value \"" + common::VariantToText(ARow.Values(AIndex)) +
                          "\" is not valid for " + field->Label());
}

}  // namespace tarvex::dataaccess

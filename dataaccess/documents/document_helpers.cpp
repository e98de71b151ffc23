/*
 * Shared helpers for the document objects: lenient reading of yes/no and SID values, a check that
 * the store kept a written value, the choice and checking of header fields a finalisation writes,
 * and a one-record seek in a store table. FieldsToWrite picks one attribute per field id.
 * FirstUnkeptValue checks those writes against the field catalogue before anything is written, and
 * WriteFields then sets them on the document, logging each value not kept. SeekRecord opens a
 * table into the caller's slot under a TTableHold, so the table is closed on every exit;
 * LookupCustomerRecord builds on it.
 */
#include "dataaccess/documents/document_helpers.h"

#include "common/logging.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/rda2/field_catalogue.h"
#include "dataaccess/rda2/value_conversion.h"
#include "dataaccess/rpro_settings.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tarvex::dataaccess::documents {

using common::Variant;

// Checked kind by kind: a Boolean as held, an integer or float true when not 0, and a text through
// IsTrueTextDef with false as its default. Null and any other kind read false.
bool IsTrueValue(const Variant& AValue) {
  if (AValue.IsBoolean()) return AValue.BoolValue();
  if (AValue.IsInteger()) return AValue.IntValue() != 0;
  if (AValue.IsFloat()) return AValue.FloatValue() != 0;
  if (AValue.IsText()) return common::IsTrueTextDef(AValue.TextValue(), false);
  return false;
}

// Booleans and numbers are tested before the Null check, so 0 reads false rather than nullopt. A
// text goes to TextTruth, and its answer, nullopt for an unknown word, is passed on.
std::optional<bool> HeldTruth(const Variant& AValue) {
  if (AValue.IsBoolean()) return AValue.BoolValue();
  if (AValue.IsInteger()) return AValue.IntValue() != 0;
  if (AValue.IsFloat()) return AValue.FloatValue() != 0;
  if (AValue.IsNullOrEmpty()) return std::nullopt;
  // A new document's field as the store's document gives it: not held.
  if (!AValue.IsText()) return false;
  return common::TextTruth(AValue.TextValue());
}

std::vector<bool> BooleanColumns(std::span<const rda2::AttributeRow> AMap) {
  std::vector<bool> columns;
  // One flag per map row, in map order, so flag i belongs to attribute i.
  for (const rda2::AttributeRow& row : AMap) columns.push_back(row.domain == rda2::RdaDomain::Boolean);
  return columns;
}

// Example: the text "T" reads true through HeldTruth and comes back as Boolean true. Null gives
// nullopt and is returned unchanged, and a Boolean returns at once.
Variant BooleanForm(const Variant& AValue) {
  if (AValue.IsBoolean()) return AValue;
  const std::optional<bool> truth = HeldTruth(AValue);
  return truth ? Variant(*truth) : AValue;
}

bool TryVariantToSID(const Variant& AValue, int64_t& ASID) {
  if (AValue.IsNullOrEmpty()) return false;
  if (AValue.IsInteger()) {
    ASID = AValue.IntValue();
    return true;
  }
  if (AValue.IsFloat()) {
    const double value = AValue.FloatValue();
    // Only a whole, finite float is taken: 12.0 gives 12, while 12.5 or NaN gives false. The
    // 9.0e18 bound stays below the int64 limit of about 9.22e18, so the cast cannot overflow.
    if (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) > 9.0e18) return false;
    ASID = static_cast<int64_t>(value);
    return true;
  }
  // A text is trimmed first, so " 42 " gives 42. Any other kind, a date among them, gives false.
  return AValue.IsText() && common::TryParseInt64(common::Trim(AValue.TextValue()), ASID);
}

bool SameStoredValue(const Variant& AWritten, const Variant& ARead) {
  // An empty text clears a field that holds no text.
  auto cleared = [](const Variant& AValue) {
    return AValue.IsNullOrEmpty() || (AValue.IsText() && AValue.TextValue().empty());
  };
  // Example: writing "" and reading Null counts as kept, since both are cleared; writing "" and
  // reading "A" does not. The values themselves are compared only when neither is cleared.
  if (cleared(AWritten) || cleared(ARead)) return cleared(AWritten) == cleared(ARead);
  // Values that CompareFilterValues cannot compare count as not kept.
  try {
    return CompareFilterValues(AWritten, ARead) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

void RunLookupHalf(TRdaDBWrapper& AWrapper, const std::function<bool()>& ALookup) {
  // Reset first, so a result left by an earlier look-up never stands when ALookup throws.
  AWrapper.SetBoolResult(false);
  try {
    AWrapper.SetBoolResult(ALookup());
  } catch (const std::exception& e) {
    // Code 0 with the exception's text; the caller sees the failure as BoolResult false.
    AWrapper.SetLastErrorCode(0);
    AWrapper.SetLastErrorMessage(e.what());
    AWrapper.SetBoolResult(false);
  }
}

void LogTotal(const std::string& AArea, const std::string& ALabel, double AValue) {
  common::LogMsg(9, ALabel + common::FixedText(AValue, 2, 6), common::kLogInfo, AArea);
}

// Returns at the first match, so an earlier area wins over a later one. Example: an area whose
// second entry has At1 0 and Rate1 8 gives Position 2 and Rate 8. No settings, or no such entry,
// gives nullopt.
std::optional<TDefaultTaxEntry> DefaultTaxEntry(const TRProSettings* ASettings) {
  if (!ASettings) return std::nullopt;
  for (const auto& area : ASettings->Company.POSSettings.TaxSettings.TaxAreas) {
    int32_t position = 0;
    for (const auto& entry : area->TaxDataSettings) {
      ++position;
      if (entry->At1 == 0 && entry->Rate1 != 0) return TDefaultTaxEntry{area->Name, position, entry->Rate1};
    }
  }
  return std::nullopt;
}

std::vector<TFieldWrite> FieldsToWrite(const TAttributes& AAttributes, const TRow& ARow,
                                       std::span<const int32_t> ANotWritten, std::span<const int32_t> AUnlessSet,
                                       const std::function<Variant(int32_t AIndex)>& AValueOf) {
  auto in = [](std::span<const int32_t> AList, int32_t AIndex) {
    return std::find(AList.begin(), AList.end(), AIndex) != AList.end();
  };
  // Only positions that both the attributes and the row have are looked at.
  const int32_t count = std::min(AAttributes.Count(), ARow.Count());
  std::vector<int32_t> chosen;  // attribute index per distinct field id, in order of first appearance
  std::vector<int32_t> fieldOrder;
  // Each field id is searched linearly in fieldOrder. The first attribute with a new id takes the
  // slot, and later attributes with the same id may replace it.
  for (int32_t i = 0; i < count; ++i) {
    if (in(ANotWritten, i) || (in(AUnlessSet, i) && !AAttributes.Items(i)->Modified)) continue;
    const int32_t fieldID = AAttributes.Items(i)->FieldID;
    // A negative field id marks an attribute with no field to write.
    if (fieldID < 0) continue;
    size_t slot = 0;
    while (slot < fieldOrder.size() && fieldOrder[slot] != fieldID) ++slot;
    if (slot == fieldOrder.size()) {
      fieldOrder.push_back(fieldID);
      chosen.push_back(i);
      continue;
    }
    const int32_t previous = chosen[slot];
    const bool previousSet = AAttributes.Items(previous)->Modified;
    const bool thisSet = AAttributes.Items(i)->Modified;
    // An empty text is no value here: it does not hide another attribute's.
    const Variant& value = ARow.Values(i);
    const bool hasValue = !value.IsNullOrEmpty() && !(value.IsText() && value.TextValue().empty());
    // Example: attributes 3 and 7 share field 50, and neither is modified. If 3 holds "A" and 7
    // holds "", attribute 3 stays chosen; if 7 holds "B", attribute 7 replaces it. A modified
    // attribute always replaces the previous one, so of two modified attributes the later one
    // wins.
    if (thisSet || (!previousSet && hasValue)) chosen[slot] = i;
  }
  std::vector<TFieldWrite> writes;
  for (size_t slot = 0; slot < chosen.size(); ++slot) {
    const int32_t i = chosen[slot];
    // AValueOf gets the chosen index, and its result, not the row's value, decides whether
    // anything is written: a Null result drops the field.
    Variant value = AValueOf ? AValueOf(i) : ARow.Values(i);
    if (value.IsNullOrEmpty()) continue;
    writes.push_back({i, fieldOrder[slot], std::move(value)});
  }
  return writes;
}

namespace {

// Words for the reason text. Integer and LargeInteger read alike, and a domain not listed reads "a
// value".
const char* DomainName(rda2::RdaDomain ADomain) {
  switch (ADomain) {
    case rda2::RdaDomain::Text: return "a text";
    case rda2::RdaDomain::Integer: return "a whole number";
    case rda2::RdaDomain::LargeInteger: return "a whole number";
    case rda2::RdaDomain::Float: return "a number";
    case rda2::RdaDomain::Date: return "a date";
    case rda2::RdaDomain::Boolean: return "true or false";
  }
  return "a value";
}

}  // namespace

std::optional<TUnkeptValue> FirstUnkeptValue(int32_t ATableID, const TAttributes& AAttributes,
                                             std::span<const TFieldWrite> AWrites) {
  // Writes are checked in order and the first one not kept ends the search, so only one reason is
  // returned even when several writes fail.
  for (const TFieldWrite& write : AWrites) {
    const rda2::CatalogueField* field = rda2::FindCatalogueField(ATableID, write.FieldID);
    if (!field) continue;  // no field of the store: nothing is written
    Variant kept;
    // The value is converted as the field's domain and size would take it. The field keeps it only
    // when the conversion succeeds and the result reads back the same.
    const bool taken = rda2::ConvertToDomain(write.Value, field->domain, field->size, kept);
    const bool kindKept = taken && SameStoredValue(write.Value, kept);
    // The date that chooses the record's month must fall in a month the store has.
    const bool outOfMonths =
        kindKept && rda2::IsPeriodField(*field) && !kept.IsNull() && !rda2::InPeriodYears(kept.FloatValue());
    if (kindKept && !outOfMonths) continue;
    // The reason is chosen in this order: a date outside the store's years, then a text the field
    // takes but changes, else the field's kind. Example: a text that a field of size 10 changes
    // gives "it is longer than the 10 characters the field holds".
    const bool cut = taken && field->domain == rda2::RdaDomain::Text;
    std::string reason =
        outOfMonths ? "the field holds a date from " + std::to_string(rda2::kFirstPeriodYear) + " to " +
                          std::to_string(rda2::kLastPeriodYear)
        : cut ? "it is longer than the " + std::to_string(field->size) + " characters the field holds"
              : std::string("the field holds ") + DomainName(field->domain);
    return TUnkeptValue{AAttributes.Names(write.Index), std::move(reason)};
  }
  return std::nullopt;
}

void WriteFields(rda2::IRdaDocument& ADocument, const TAttributes& AAttributes,
                 std::span<const TFieldWrite> AWrites, const std::string& ALogArea) {
  for (const TFieldWrite& write : AWrites) {
    // A field id the document lacks is skipped without a log.
    rda2::IRdaField* field = ADocument.Field(write.FieldID);
    if (!field) continue;
    const bool taken = field->SetValue(AsOleVariant(write.Value));
    // The value is read back after setting, so a value the field changes is logged as well as one
    // it refuses. It is logged at level 0, and the remaining writes still go on.
    if (!taken || !SameStoredValue(write.Value, field->Value()))
      common::LogMsg(0, "Unable to set value for attribute \"" + AAttributes.Names(write.Index) + "\"",
                     common::kLogInfo, ALogArea);
  }
}

bool SeekRecord(rda2::IRdaDB& AConnection, std::shared_ptr<rda2::IRdaTable>& ASlot, int32_t ATableID,
                int32_t AIndexID, const std::string& AKey,
                const std::function<void(rda2::IRdaDocument& ARecord)>& ARead) {
  // The table goes into the caller's slot before the hold is made, so the hold's destructor closes
  // it and empties ASlot on every return and exception.
  ASlot = AConnection.OpenTable(ATableID);
  const TTableHold hold(ASlot);
  // The index before the open: the table reads its order once, in that index.
  ASlot->SetIndex(AIndexID);
  ASlot->Open();
  // When no record is found, the function returns false without calling ARead; the hold still
  // closes the table.
  if (!ASlot->Seek(AKey, 0)) return false;
  if (ARead) ARead(*ASlot->Document());
  return true;
}

void TCustomerValues::Clear() {
  for (Variant* value : {&CustID, &CustComp, &CustFName, &CustLName, &CustTitle, &Addr1, &Addr2, &Addr3, &Zip,
                         &Info1, &Info2, &FullName, &Phone1, &Phone2, &CustModDt})
    *value = Variant::Null();
}

namespace {

// The customers, sought by their SID.
constexpr int32_t kCustomerTable = 2;
constexpr int32_t kCustomerSIDIndex = 2;

}  // namespace

bool LookupCustomerRecord(rda2::IRdaDB& AConnection, std::shared_ptr<rda2::IRdaTable>& ASlot, int64_t ASID,
                          TCustomerValues& AValues) {
  // Cleared first, so a SID that is not found leaves every value Null.
  AValues.Clear();
  return SeekRecord(AConnection, ASlot, kCustomerTable, kCustomerSIDIndex, std::to_string(ASID),
                    [&](rda2::IRdaDocument& ARecord) {
                      // A field the record lacks reads Null rather than failing the look-up.
                      auto read = [&](int32_t AFieldID) {
                        rda2::IRdaField* field = ARecord.Field(AFieldID);
                        return field ? field->Value() : Variant::Null();
                      };
                      AValues.CustID = read(236);
                      AValues.CustComp = read(210);
                      AValues.CustFName = read(212);
                      AValues.CustLName = read(213);
                      AValues.CustTitle = read(211);
                      AValues.Addr1 = read(214);
                      AValues.Addr2 = read(215);
                      AValues.Addr3 = read(216);
                      AValues.Zip = read(217);
                      AValues.Info1 = read(221);
                      AValues.Info2 = read(222);
                      AValues.FullName = read(235);
                      AValues.Phone1 = read(218);
                      AValues.Phone2 = read(219);
                      AValues.CustModDt = read(293);
                    });
}

}  // namespace tarvex::dataaccess::documents

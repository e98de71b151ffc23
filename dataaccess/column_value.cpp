/*
 * Maps an RDA2 base domain to the variant type code its values convert to. It uses that code to
 * test whether a text fits a column and, when it does not, builds a message naming the column, the
 * value and the reason. It also turns short-date texts given to date columns into ISO text.
 * ColumnValueRefusal depends on ColumnTypeCode, so the two switches must stay in agreement for
 * each domain.
 */
#include "dataaccess/column_value.h"

#include "common/date_time.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "dataaccess/rda2/rda2.h"

namespace tarvex::dataaccess {

using common::Variant;

int ColumnTypeCode(int32_t ABaseDomain) {
  switch (static_cast<rda2::RdaDomain>(ABaseDomain)) {
    case rda2::RdaDomain::Text:
      return 256;
    case rda2::RdaDomain::Integer:
      return 3;
    case rda2::RdaDomain::LargeInteger:
      // 64-bit record ids: as 32-bit integers every id above 2^31 would be stored as 0.
      return 20;
    case rda2::RdaDomain::Float:
      return 5;
    case rda2::RdaDomain::Date:
      return 7;
    case rda2::RdaDomain::Boolean:
      return 11;
  }
  // A domain outside the switch passes back unchanged as its own code; for example, 42 gives 42.
  return ABaseDomain;
}

std::string ColumnValueRefusal(int32_t ABaseDomain, std::string_view AColumn, std::string_view AText) {
  Variant value;
  // A successful conversion means no refusal, and the converted value is thrown away.
  if (common::TryTextToVariant(AText, ColumnTypeCode(ABaseDomain), value)) return "";
  std::string why;
  switch (static_cast<rda2::RdaDomain>(ABaseDomain)) {
    case rda2::RdaDomain::Integer:
      why = "is not a whole number from -2147483648 to 2147483647";
      break;
    case rda2::RdaDomain::LargeInteger:
      why = "is not a whole number";
      break;
    case rda2::RdaDomain::Float:
      why = "is not a number";
      break;
    case rda2::RdaDomain::Date:
      why = "is not a date (yyyy-mm-dd or mm/dd/yyyy, with or without a time)";
      break;
    case rda2::RdaDomain::Boolean:
      why = "is neither true nor false";
      break;
    // Text and unknown domains have no reason text, so any text is accepted for them even when
    // conversion fails.
    default:
      return "";
  }
  return "The value \"" + std::string(AText) + "\" of \"" + std::string(AColumn) + "\" " + why;
}

Variant HeldDateColumnValue(const Variant& AValue) {
  // Non-text values, such as Null, numbers and date variants, pass through untouched.
  if (!AValue.IsText()) return AValue;
  const std::string& text = AValue.TextValue();
  common::TDateTime date = 0;
  // Only a text that fails the ISO read but succeeds the locale read is rewritten, so ISO text is
  // never reparsed by the locale. The result is the yyyy-mm-ddThh:nn:ss form of the date the
  // locale read.
  if (text.empty() || common::TryReadIsoDate(text, date) || !common::TryReadLocaleDateTime(text, date))
    return AValue;
  return Variant(common::FormatDateTime("yyyy-mm-ddThh:nn:ss", date));
}

}  // namespace tarvex::dataaccess

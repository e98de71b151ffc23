/*
 * Reads promotion tables from a database file. OpenPromoStore picks the SQLite or Access backend
 * from the file's first bytes, and ConvertPromoCell turns each raw cell into the Variant kind its
 * column declares. PromoQuery then walks the rows one current row at a time through typed
 * accessors. Every failure, from a missing file to a cell of the wrong kind, raises
 * EPromoDatabaseError with a message naming the table and, where one applies, the column. A
 * PromoQuery keeps only a pointer to its PromoTableDef, so that definition must outlive the query.
 */
#include "promotions/promo_store.h"

#include "common/date_time.h"
#include "common/text.h"
#include "common/variant_utils.h"
#include "promotions/promo_store_backend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

namespace tarvex::promotions {
namespace {

using common::TDateTime;
using common::Variant;
using common::VarType;

const char* TypeName(PromoFieldType AType) {
  switch (AType) {
    case PromoFieldType::Integer:
      return "an integer";
    case PromoFieldType::Float:
      return "a number";
    case PromoFieldType::Currency:
      return "a currency amount";
    case PromoFieldType::Boolean:
      return "a Boolean";
    case PromoFieldType::DateTime:
      return "a date";
    case PromoFieldType::Text:
      return "text";
  }
  // This is reached only for a PromoFieldType value outside the cases above.
  return "a value";
}

[[noreturn]] void ThrowBadCell(const Variant& AValue, const PromoTableDef& ATable,
                               const PromoColumnDef& AColumn, const Variant* ARowID) {
  // Only text values are quoted in the message. The row part appears only when ARowID is given,
  // showing "Null" for a null or empty ID.
  std::string shown = AValue.IsText() ? " \"" + AValue.TextValue() + "\"" : "";
  std::string row;
  if (ARowID)
    row =
        ", row ID " + (ARowID->IsNullOrEmpty() ? std::string("Null") : common::VariantToText(*ARowID)) + ",";
  throw EPromoDatabaseError("The value" + shown + " in column \"" + std::string(AColumn.Name) +
                            "\" of table \"" + std::string(ATable.Name) + "\"" + row + " is not " +
                            TypeName(AColumn.Type));
}

// ok is only ever cleared, never set, so a caller can run several reads and test ok once. Digits
// are still accumulated past a non-digit.
int DigitsValue(std::string_view s, size_t pos, size_t count, bool& ok) {
  int v = 0;
  if (pos + count > s.size()) {
    ok = false;
    return 0;
  }
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') ok = false;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "yyyy-mm-dd", optionally followed by " hh:nn", ":ss" and ".zzz" ("T" may stand
// for the blank), as SQLite's own date functions write dates.
bool TryParseIsoDateTime(std::string_view s, TDateTime& out) {
  bool ok = true;
  common::DateParts p;
  p.year = DigitsValue(s, 0, 4, ok);
  p.month = DigitsValue(s, 5, 2, ok);
  p.day = DigitsValue(s, 8, 2, ok);
  // s[4] and s[7] are read only after ok holds, which proves the text has at least 10 characters.
  if (!ok || s[4] != '-' || s[7] != '-') return false;
  p.hour = p.minute = p.second = p.millisecond = 0;
  if (s.size() > 10) {
    // The || order reads s[13] only once the length is known to be at least 16. The accepted
    // lengths are 10, 16, 19 and 23.
    if ((s[10] != ' ' && s[10] != 'T') || s.size() < 16 || s[13] != ':') return false;
    p.hour = DigitsValue(s, 11, 2, ok);
    p.minute = DigitsValue(s, 14, 2, ok);
    size_t end = 16;
    if (s.size() > 16) {
      if (s[16] != ':') return false;
      p.second = DigitsValue(s, 17, 2, ok);
      end = 19;
      if (s.size() > 19) {
        if (s[19] != '.' || s.size() != 23) return false;
        p.millisecond = DigitsValue(s, 20, 3, ok);
        end = 23;
      }
    }
    if (!ok || end != s.size()) return false;
  }
  return ok && common::TryEncodeDateTime(p, out);
}

bool ToDouble(const Variant& v, double& out) {
  if (v.IsInteger()) {
    out = static_cast<double>(v.IntValue());
    return true;
  }
  if (v.IsFloat()) {
    out = v.FloatValue();
    return true;
  }
  // Text is trimmed before parsing, and any other kind of Variant is not a number.
  if (v.IsText()) return common::TryParseDouble(common::Trim(v.TextValue()), out);
  return false;
}

}  // namespace

PromoQuery::PromoQuery(const PromoTableDef& ATable, std::vector<std::vector<Variant>> ARows)
    : table_(&ATable), rows_(std::move(ARows)) {}

void PromoQuery::SortByColumn(size_t AColumn) {
  // A short row or a null cell gives nullopt, which sorts before every value.
  const auto key = [AColumn](const std::vector<Variant>& ARow) {
    return AColumn < ARow.size() && !ARow[AColumn].IsNullOrEmpty()
               ? std::optional<int64_t>(ARow[AColumn].IntValue())
               : std::nullopt;
  };
  // stable_sort keeps the read order among rows with equal keys.
  std::stable_sort(
      rows_.begin(), rows_.end(),
      [&](const std::vector<Variant>& A, const std::vector<Variant>& B) { return key(A) < key(B); });
  // Sorting moves the cursor back to the first row.
  position_ = 0;
}

const Variant& PromoQuery::Field(size_t AColumn) const {
  // Reading past the last row, or a column the row does not hold, throws instead of returning a
  // value.
  if (Eof()) throw EPromoDatabaseError("No current row in table \"" + std::string(table_->Name) + "\"");
  const std::vector<Variant>& row = rows_[position_];
  if (AColumn >= row.size())
    throw EPromoDatabaseError("Column " + std::to_string(AColumn) + " is not read from table \"" +
                              std::string(table_->Name) + "\"");
  return row[AColumn];
}

int32_t PromoQuery::AsInteger(size_t AColumn) const {
  // The cast narrows the 64-bit value to 32 bits.
  return static_cast<int32_t>(Field(AColumn).IntValue());
}
double PromoQuery::AsFloat(size_t AColumn) const {
  return Field(AColumn).FloatValue();
}
bool PromoQuery::AsBoolean(size_t AColumn) const {
  return Field(AColumn).BoolValue();
}
TDateTime PromoQuery::AsDateTime(size_t AColumn) const {
  // A date-time is held as its day count, so it is read as a float.
  return Field(AColumn).FloatValue();
}
std::string PromoQuery::AsString(size_t AColumn) const {
  return Field(AColumn).TextValue();
}

void ThrowConnectionFailed(const std::string& APath) {
  throw EPromoDatabaseError("Connection to \"" + APath + "\" could not be made");
}

void ThrowTableNotFound(const std::string& APath, const PromoTableDef& ATable) {
  throw EPromoDatabaseError("Table \"" + std::string(ATable.Name) + "\" not found in \"" + APath + "\"");
}

void ThrowColumnNotFound(const PromoTableDef& ATable, const PromoColumnDef& AColumn) {
  throw EPromoDatabaseError("Column \"" + std::string(AColumn.Name) + "\" not found in table \"" +
                            std::string(ATable.Name) + "\"");
}

void ThrowUnreadableCell(const PromoTableDef& ATable, const PromoColumnDef& AColumn) {
  throw EPromoDatabaseError("Column \"" + std::string(AColumn.Name) + "\" of table \"" +
                            std::string(ATable.Name) + "\" holds data that cannot be read as " +
                            TypeName(AColumn.Type));
}

Variant ConvertPromoCell(const Variant& AValue, const PromoTableDef& ATable, const PromoColumnDef& AColumn,
                         const Variant* ARowID) {
  // Null and empty cells stay Null whatever the column type.
  if (AValue.IsNullOrEmpty()) return Variant::Null();
  double number = 0;
  switch (AColumn.Type) {
    case PromoFieldType::Integer: {
      int32_t i;
      if (AValue.IsInteger()) {
        int64_t v = AValue.IntValue();
        // Only values that fit in 32 bits are taken, so 3000000000 falls through to the error.
        if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
          return Variant(static_cast<int32_t>(v));
      } else if (AValue.IsFloat()) {
        double v = AValue.FloatValue();
        // The float must be whole: 3.0 gives 3, and 3.5 is rejected.
        if (std::trunc(v) == v && v >= std::numeric_limits<int32_t>::min() &&
            v <= std::numeric_limits<int32_t>::max())
          return Variant(static_cast<int32_t>(v));
      } else if (AValue.IsText() && common::TryParseInt32(common::Trim(AValue.TextValue()), i)) {
        return Variant(i);
      }
      break;
    }
    case PromoFieldType::Float:
      if (ToDouble(AValue, number)) return Variant(number);
      break;
    case PromoFieldType::Currency:
      // Currency keeps four decimals.
      if (ToDouble(AValue, number))
        return Variant::Float(VarType::Currency, std::round(number * 10000) / 10000);
      break;
    case PromoFieldType::Boolean:
      if (AValue.IsBoolean()) return AValue;
      if (AValue.IsText()) {
        std::string text = common::Trim(AValue.TextValue());
        if (common::SameText(text, "True")) return Variant(true);
        if (common::SameText(text, "False")) return Variant(false);
      }
      // Any nonzero number, including numeric text, is true. Text such as "yes" is rejected.
      if (ToDouble(AValue, number)) return Variant(number != 0);
      break;
    case PromoFieldType::DateTime: {
      TDateTime date;
      if (AValue.IsDate()) return AValue;
      // Text must be in the ISO form, because the numeric branch below skips text. So "45000" in a
      // text cell is rejected, not read as a day count.
      if (AValue.IsText() && TryParseIsoDateTime(common::Trim(AValue.TextValue()), date))
        return Variant::DateTime(date);
      if (!AValue.IsText() && ToDouble(AValue, number)) return Variant::DateTime(number);
      break;
    }
    case PromoFieldType::Text:
      if (AValue.IsText()) return AValue;
      // Numbers become their decimal text, and Booleans become "True" or "False".
      if (AValue.IsInteger()) return Variant(std::to_string(AValue.IntValue()));
      if (AValue.IsFloat()) return Variant(common::FloatToText(AValue.FloatValue()));
      if (AValue.IsBoolean()) return Variant(std::string(AValue.BoolValue() ? "True" : "False"));
      break;
  }
  // Every case that did not return ends here. ThrowBadCell never returns, so no value is needed.
  ThrowBadCell(AValue, ATable, AColumn, ARowID);
}

std::unique_ptr<PromoStore> OpenPromoStore(const std::string& APath) {
  std::error_code ec;
  // The error_code overload keeps filesystem errors from throwing, and such an error is reported
  // as not found.
  if (!std::filesystem::exists(APath, ec))
    throw EPromoDatabaseError("Promotions configuration \"" + APath + "\" not found");
  char head[20] = {};
  {
    std::ifstream in(APath, std::ios::binary);
    // A file shorter than 20 bytes cannot be identified, so it counts as a failed connection.
    if (!in || !in.read(head, sizeof head)) ThrowConnectionFailed(APath);
  }
  // The 16 bytes compared include the terminating NUL of the string literal.
  if (std::memcmp(head, "SQLite format 3", 16) == 0) return OpenSQLitePromoStore(APath);
  // Access files: a page-0 marker, then the engine's name.
  if (std::memcmp(head, "\x00\x01\x00\x00", 4) == 0 && (std::memcmp(head + 4, "Standard Jet DB", 16) == 0 ||
                                                        std::memcmp(head + 4, "Standard ACE DB", 16) == 0))
    return OpenAccessPromoStore(APath);
  // Any other header is refused.
  ThrowConnectionFailed(APath);
}

}  // namespace tarvex::promotions

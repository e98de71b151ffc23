#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/variant.h"

// What a column makes of a text it is given, by its base domain (1 text,
// 2 integer, 3 floating, 4 date, 5 Boolean, 6 64-bit integer): the data-access
// objects convert by it, and the REST API refuses a body value by it before
// anything of its record is stored.
namespace tarvex::dataaccess {

// The variant type code a column of the base domain reads its values as; any
// other domain number is its own code.
int ColumnTypeCode(int32_t ABaseDomain);

// Why a column of the base domain cannot take AText, naming the column and the
// value ("The value \"abc\" of \"Qty\" is not a number"), or "" when it can. An
// empty or blank text is no value, which every column takes.
std::string ColumnValueRefusal(int32_t ABaseDomain, std::string_view AColumn, std::string_view AText);

// The value a held row keeps for a text given to a date column: a date written
// as the short date (12/05/2024, with or without a time) becomes its ISO text,
// which the held file, the filters and the store read as that date. Any other
// value is kept as it is.
common::Variant HeldDateColumnValue(const common::Variant& AValue);

}  // namespace tarvex::dataaccess

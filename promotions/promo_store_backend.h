#pragma once

// What the two promotions database backends share. Not for the engine.

#include "common/cp1252.h"
#include "common/variant.h"
#include "promotions/promo_store.h"

#include <memory>
#include <string>
#include <string_view>

namespace tarvex::promotions {

[[noreturn]] void ThrowConnectionFailed(const std::string& APath);
[[noreturn]] void ThrowTableNotFound(const std::string& APath, const PromoTableDef& ATable);
[[noreturn]] void ThrowColumnNotFound(const PromoTableDef& ATable, const PromoColumnDef& AColumn);
// A value of a kind no column type reads (binary data).
[[noreturn]] void ThrowUnreadableCell(const PromoTableDef& ATable, const PromoColumnDef& AColumn);

// A value as the database gave it (integer, float, currency, date, Boolean,
// single-byte text or Null) converted to the type its column is read as.
// ARowID, the row's first column already converted, names the row in the
// error of a value that does not convert; nullptr for the first column itself.
common::Variant ConvertPromoCell(const common::Variant& AValue, const PromoTableDef& ATable,
                                 const PromoColumnDef& AColumn, const common::Variant* ARowID = nullptr);

// Both databases hand out UTF-8; the system keeps single-byte text.
using common::Utf8ToCp1252;

std::unique_ptr<PromoStore> OpenSQLitePromoStore(const std::string& APath);
std::unique_ptr<PromoStore> OpenAccessPromoStore(const std::string& APath);

}  // namespace tarvex::promotions

#pragma once

#include <string>

namespace tarvex::promotions {

// Creates an empty SQLite promotions database at APath with the tables Promos,
// QtyDisc, Pricing and BOGO, for tests and demo data; the engine only reads it.
// Dates may be stored as ISO text ("yyyy-mm-dd hh:nn:ss") or as day numbers.
// An existing file is never overwritten.
void CreateSQLitePromoDatabase(const std::string& APath);

}  // namespace tarvex::promotions

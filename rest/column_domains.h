#pragma once

#include <cstdint>
#include <string_view>

// The base domains of the attributes of the data-access objects behind the
// REST resources whose records are stored as they are written (customers,
// inventory), as the store types their fields, so that a body value a column
// cannot take is refused before anything of its record is stored. A held
// document and its lines keep what they are given until the finalisation.
namespace tarvex::rest {

// The base domain (dataaccess/column_value.h) of AColumn (letter case and
// blanks around it ignored) of the records of business-object type AType; 0
// when the object has no such attribute or no typed field for it (a picture,
// a nested list, a name the store does not know), and for every attribute of
// a held document or of its lines.
int32_t ResourceColumnDomain(int32_t AType, std::string_view AColumn);

}  // namespace tarvex::rest

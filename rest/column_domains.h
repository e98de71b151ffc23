#pragma once

#include <cstdint>
#include <string_view>

// The base domains of the attributes of the data-access objects behind the
// REST resources, as the store types their fields, so that a body value a
// column cannot take is refused before anything of its record is stored.
namespace tarvex::rest {

// The base domain (dataaccess/column_value.h) of AColumn (letter case and
// blanks around it ignored) of the object of business-object type AType, or,
// with AReference, of that object's child object of that attribute (a
// document's lines); 0 when the object has no such attribute or no typed field
// for it (a picture, a nested list, a name the store does not know).
int32_t ResourceColumnDomain(int32_t AType, std::string_view AReference, std::string_view AColumn);

}  // namespace tarvex::rest

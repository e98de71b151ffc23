#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The names under which the REST scripts receive request texts. The business
// object writes such a name where the text would stand, the host sets a script
// variable of that name to the text, and the REST script processor reads it
// from there. Nothing else in a REST script uses these names.
namespace tarvex::rest {

// The value of filter AIndex (0-based, in the order of the query key filters).
std::string FilterValueName(size_t AIndex);
// The value of column AIndex of the current body record.
std::string BodyValueName(size_t AIndex);
// True for a name made by one of the two above.
bool IsScriptValueName(std::string_view AName);

}  // namespace tarvex::rest

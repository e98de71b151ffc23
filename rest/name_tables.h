#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_utils.h"

// The names a REST request uses for resources, filter operators and
// representations, and the codes they stand for.
namespace tarvex::rest {

// The filter operator of a name ("EQ" 1 ... "OS" 19); 0 for any other name.
// Letter case does not matter, blanks do.
int32_t FilterOpNameToCode(std::string_view AName);
// Whether the data-access objects evaluate the operator: a filter with any
// other code would be passed over, and the request would get every record.
bool FilterOpIsEvaluated(int32_t ACode);

// The business-object type of one of the eleven entity names; 0 when unknown.
// The name is trimmed and compared without regard to letter case.
int32_t EntityNameToBOType(std::string_view AName);
// The business-object type of any of the fourteen resource names; 0 when unknown.
int32_t ResourceNameToBOType(std::string_view AName);

// A name of one of the tables with its code.
struct TNamedCode {
  std::string Name;
  int32_t Code;
};
// The filter operator names with their codes, in the order of the list.
std::vector<TNamedCode> FilterOperators();
// The fourteen resource names (upper case) with their business-object types.
std::vector<TNamedCode> ResourceNames();

// The deserializer name of a representation: "XML", "JSON", "CSV", or "" when
// there is no deserializer for it.
std::string FormatCodeToName(common::TAcceptType AFormat);

}  // namespace tarvex::rest

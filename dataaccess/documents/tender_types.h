#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The tender type codes of the tender rows and of RDA2's tenders, which number
// them differently, and the attribute names a tender can carry.
namespace tarvex::dataaccess {

// The TENDER_TYPE a tender of this RDA2 type reads as; 0 for a type not listed.
int32_t TenderTypeFromRda(int32_t AType);
// The RDA2 type a row of this TENDER_TYPE is written as; 1 for a code not listed.
int32_t TenderTypeToRda(int32_t AType);
// The name of a code; AName stays as it is for a code without one.
void TenderTypeName(int32_t AType, std::string& AName);

// The tender attribute-name list: the 67 names, upper-cased, each framed by ".".
const std::string& TenderAttributeNameList();
// Whether the name (trimmed, any case) is a whole name of that list.
bool IsTenderAttributeName(std::string_view AName);

}  // namespace tarvex::dataaccess

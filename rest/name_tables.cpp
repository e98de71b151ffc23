#include "rest/name_tables.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace tarvex::rest {

namespace {

// A lookup finds "." + name + "." in a dotted list and answers the entry of the
// position where it first occurs. So a name that holds a "." is found where its
// first part stands ("SO.SOITEM" finds SO), and an empty name finds nothing.
template <size_t N>
int32_t LookupDotted(std::string_view AList, const std::array<int32_t, N>& ACodes, const std::string& AName) {
  std::string probe = "." + AName + ".";
  size_t at = AList.find(probe);
  if (at == std::string_view::npos) return 0;
  // The entry is the number of dots before the match.
  size_t index = 0;
  for (size_t i = 0; i < at; ++i)
    if (AList[i] == '.') ++index;
  return index < N ? ACodes[index] : 0;
}

constexpr std::string_view kFilterOpNames =
    ".EQ.NE.LT.GT.LE.GE.NL.NN.OE.GELE.GELT.GTLE.GTLT.LK.OR.E2.IN.DS.OS.";
constexpr std::array<int32_t, 19> kFilterOpCodes = {1,  2,  3,  4,  5,  6,  7,  8,  9, 10,
                                                    11, 12, 13, 14, 15, 16, 17, 18, 19};

// The operators the data-access objects evaluate.
// code  name  meaning
//   1   EQ    equal
//   2   NE    not equal
//   3   LT    less
//   4   GT    greater
//   5   LE    less or equal
//   6   GE    greater or equal
//   7   NL    is null
//   8   NN    is not null
//  14   LK    begins with
constexpr std::array<int32_t, 9> kEvaluatedFilterOps = {1, 2, 3, 4, 5, 6, 7, 8, 14};

// Entity name                    type
//   CUSTOMER                     5
//   INVENTORY                    27
//   INVOICE                      8
//   INVOICEITEM                  32
//   TENDER                       19
//   SO                           24
//   SOITEM                       20
//   SLIP                         12
//   SODEPOSIT                    42
//   PO                           30
//   POITEM                       31
constexpr std::string_view kEntityNames =
    ".CUSTOMER.INVENTORY.INVOICE.INVOICEITEM.TENDER.SO.SOITEM.SLIP.SODEPOSIT.PO.POITEM.";
constexpr std::array<int32_t, 11> kEntityTypes = {5, 27, 8, 32, 19, 24, 20, 12, 42, 30, 31};

// The resources that are no entity of their own: inventory quantities and
// prices, and the items of slips.
constexpr std::string_view kExtraResourceNames = ".QUANTITIES.PRICES.SLIPITEM.";
constexpr std::array<int32_t, 3> kExtraResourceTypes = {200, 201, 202};

// The names of a dotted list, each with the code of its position.
template <size_t N>
void AppendDotted(std::string_view AList, const std::array<int32_t, N>& ACodes,
                  std::vector<TNamedCode>& ANames) {
  size_t index = 0;
  for (size_t begin = 1; begin < AList.size() && index < N; ++index) {
    const size_t end = AList.find('.', begin);
    ANames.push_back({std::string(AList.substr(begin, end - begin)), ACodes[index]});
    begin = end + 1;
  }
}

}  // namespace

std::vector<TNamedCode> FilterOperators() {
  std::vector<TNamedCode> names;
  AppendDotted(kFilterOpNames, kFilterOpCodes, names);
  return names;
}

std::vector<TNamedCode> ResourceNames() {
  std::vector<TNamedCode> names;
  AppendDotted(kEntityNames, kEntityTypes, names);
  AppendDotted(kExtraResourceNames, kExtraResourceTypes, names);
  return names;
}

int32_t FilterOpNameToCode(std::string_view AName) {
  return LookupDotted(kFilterOpNames, kFilterOpCodes, common::UpperCase(AName));
}

bool FilterOpIsEvaluated(int32_t ACode) {
  return std::find(kEvaluatedFilterOps.begin(), kEvaluatedFilterOps.end(), ACode) != kEvaluatedFilterOps.end();
}

int32_t EntityNameToBOType(std::string_view AName) {
  return LookupDotted(kEntityNames, kEntityTypes, common::UpperCase(common::Trim(AName)));
}

int32_t ResourceNameToBOType(std::string_view AName) {
  int32_t type = EntityNameToBOType(AName);
  if (type != 0) return type;
  return LookupDotted(kExtraResourceNames, kExtraResourceTypes, common::UpperCase(common::Trim(AName)));
}

std::string FormatCodeToName(common::TAcceptType AFormat) {
  switch (AFormat) {
    case common::TAcceptType::atXML:
      return "XML";
    case common::TAcceptType::atJSON:
      return "JSON";
    case common::TAcceptType::atCSV:
      return "CSV";
    default:
      return "";
  }
}

}  // namespace tarvex::rest

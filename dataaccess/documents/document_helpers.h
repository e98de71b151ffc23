#pragma once

#include "common/non_visual_utils.h"
#include "common/variant.h"
#include "common/variant_utils.h"
#include "dataaccess/rda2/rda2.h"
#include "dataaccess/rda_db_wrapper.h"
#include "dataaccess/tarvex_v8_data_access_object.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

// Small pieces the document objects share.
namespace tarvex::dataaccess::documents {

// The position of a name in a field map; a name the map lacks does not compile.
template <size_t N>
consteval int32_t MapPosition(const TV8FieldMapRow (&AMap)[N], std::string_view AName) {
  for (size_t i = 0; i < N; ++i)
    if (AMap[i].Name == AName) return static_cast<int32_t>(i);
  throw "the field map has no such name";
}

// The positions of a field map's names, looked up by the exact name: the
// framework reads and writes every value of a row by its name, so this is
// kept out of the case-insensitive search of the attribute list.
class TExactNames {
 public:
  template <size_t N>
  explicit TExactNames(const TV8FieldMapRow (&AMap)[N]) {
    for (size_t i = 0; i < N; ++i) FPositions.emplace(AMap[i].Name, static_cast<int32_t>(i));
  }
  // -1 for a name the map lacks.
  int32_t Find(std::string_view AName) const {
    const auto it = FPositions.find(AName);
    return it == FPositions.end() ? -1 : it->second;
  }

 private:
  std::unordered_map<std::string_view, int32_t> FPositions;  // the first position of a name
};

// A table held for one look-up: closed and released however the look-up ends.
class TTableHold {
 public:
  explicit TTableHold(std::shared_ptr<rda2::IRdaTable>& ATable) : FTable(ATable) {}
  TTableHold(const TTableHold&) = delete;
  TTableHold& operator=(const TTableHold&) = delete;
  ~TTableHold() {
    try {
      if (FTable) FTable->Close();
    } catch (...) {
      // Closing a table drops nothing that matters to a look-up.
    }
    FTable.reset();
  }

 private:
  std::shared_ptr<rda2::IRdaTable>& FTable;
};

inline std::string ValueText(const common::Variant& AValue) {
  return AValue.IsNullOrEmpty() ? std::string() : common::VariantToText(AValue);
}

// A number as sums and the promotion values read it: a value that is no finite
// number counts as 0.
inline double LenientNumber(const common::Variant& AValue) {
  try {
    const double value = common::VariantToFloat(AValue);
    return std::isfinite(value) ? value : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// A child list that could not open reports it as the connection's last error.
inline void RecordOpenFailure(TRdaDBWrapper* AWrapper, const std::exception& AError) {
  if (!AWrapper) return;
  AWrapper->SetLastErrorCode(0);
  AWrapper->SetLastErrorMessage(AError.what());
}

// RDA2 takes texts as OLE strings.
inline common::Variant AsOleVariant(const common::Variant& AValue) {
  if (AValue.IsText() && AValue.Type() != common::VarType::OleStr)
    return common::Variant::Text(AValue.TextValue(), common::VarType::OleStr);
  return AValue;
}

}  // namespace tarvex::dataaccess::documents

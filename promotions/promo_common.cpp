#include "promotions/promo_common.h"

#include "common/text.h"

namespace tarvex::promotions {
namespace {

struct FieldLabel {
  const char* filterName;
  const char* itemLabel;
};

// Filter attribute names as rule filters write them, and the item attribute
// labels they read. The two "(strange)" labels are the item list's own.
// clang-format off
constexpr FieldLabel kFieldLabels[] = {
    {"ALU", "Lookup ALU"},
    {"ATTR", "Attr (strange)"},
    {"AUX1", "AUX1"},
    {"AUX2", "AUX2"},
    {"AUX3", "AUX3"},
    {"AUX4", "AUX4"},
    {"AUX5", "AUX5"},
    {"AUX6", "AUX6"},
    {"AUX7", "AUX7"},
    {"AUX8", "AUX8"},
    {"DCSCODE", "DCS Code"},
    {"DCSNAME", "DCS Name (strange)"},
    {"DESCRIPTION1", "Desc1"},
    {"DESCRIPTION2", "Desc2"},
    {"DESCRIPTION3", "Desc3"},
    {"DESCRIPTION4", "Desc4"},
    {"SIZE", "Size"},
    {"UPC", "Lookup UPC"},
};
// clang-format on

constexpr size_t kMaxPriceLevelText = 255;

}  // namespace

void ParsePriceLevels(std::string_view AText, TPriceLevelSet& ASet) {
  if (AText.size() > kMaxPriceLevelText)
    throw ERangeError("Price level text longer than " + std::to_string(kMaxPriceLevelText) + " characters");
  if (AText.find(',') == std::string_view::npos) {
    for (size_t i = 0; i < AText.size(); ++i)
      if (AText[i] == '1') ASet.Include(static_cast<int>(i) + 1);
    return;
  }
  for (char c : AText)
    if (c >= '1' && c <= '9') ASet.Include(c - '0');
}

std::string PromoLookupFieldLabel(std::string_view AName) {
  std::string name = common::UpperCase(AName);
  for (const FieldLabel& row : kFieldLabels)
    if (name == row.filterName) return row.itemLabel;
  return {};
}

}  // namespace tarvex::promotions

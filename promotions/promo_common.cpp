#include "promotions/promo_common.h"

#include "common/text.h"

#include <array>

namespace tarvex::promotions {
namespace {

// Filter attribute names as rule filters write them, and the item attribute
// labels they read. The two "(strange)" labels are the item list's own.
// clang-format off
constexpr TPromoFieldLabel kFieldLabels[] = {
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

// The upper-case byte of every CP1252 byte. Besides a..z: s caron, oe and z
// caron (0x9A, 0x9C, 0x9E), y diaeresis (0xFF) and the letters 0xE0..0xFE
// other than the division sign 0xF7; sharp s and micro have no capital here.
constexpr std::array<unsigned char, 256> kUpperCp1252 = [] {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
  for (int i = 'a'; i <= 'z'; ++i) table[i] = static_cast<unsigned char>(i - 0x20);
  for (int i = 0xE0; i <= 0xFE; ++i)
    if (i != 0xF7) table[i] = static_cast<unsigned char>(i - 0x20);
  table[0x9A] = 0x8A;
  table[0x9C] = 0x8C;
  table[0x9E] = 0x8E;
  table[0xFF] = 0x9F;
  return table;
}();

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
  for (const TPromoFieldLabel& row : kFieldLabels)
    if (name == row.FilterName) return std::string(row.ItemLabel);
  return {};
}

std::span<const TPromoFieldLabel> PromoFieldLabels() {
  return kFieldLabels;
}

std::string PromoUpperCase(std::string_view AText) {
  std::string upper(AText);
  for (char& c : upper) c = static_cast<char>(kUpperCp1252[static_cast<unsigned char>(c)]);
  return upper;
}

}  // namespace tarvex::promotions

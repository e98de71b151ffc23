#pragma once

#include "common/conversion_errors.h"
#include "common/exception.h"

#include <bitset>
#include <span>
#include <string>
#include <string_view>

// Helpers shared by the promotions configuration, the rule rows and the engine.
namespace tarvex::promotions {

using common::EConvertError;
using common::ERangeError;
using common::Exception;

// A set of price levels 0..255. A level outside that range is never a member.
class TPriceLevelSet {
 public:
  void Include(int level) {
    if (level >= 0 && level < 256) levels_.set(static_cast<size_t>(level));
  }
  bool Contains(int level) const {
    return level >= 0 && level < 256 && levels_.test(static_cast<size_t>(level));
  }
  bool IsEmpty() const { return levels_.none(); }
  void Clear() { levels_.reset(); }
  bool operator==(const TPriceLevelSet&) const = default;

 private:
  std::bitset<256> levels_;
};

// Adds the levels that AText names to ASet and removes none. A text without ","
// is a flag string: a "1" at position i (1-based) adds level i. A text with ","
// is a list: every digit 1..9 adds its own level, every other character is
// skipped. A text longer than 255 characters raises ERangeError.
void ParsePriceLevels(std::string_view AText, TPriceLevelSet& ASet);

// The item attribute label behind a promotion-filter attribute name (any case),
// or empty text for a name the filters do not know.
std::string PromoLookupFieldLabel(std::string_view AName);

// One row of the filter attribute table that PromoLookupFieldLabel reads.
struct TPromoFieldLabel {
  std::string_view FilterName;
  std::string_view ItemLabel;
};
std::span<const TPromoFieldLabel> PromoFieldLabels();

// CP1252 text upper-cased letter by letter: ASCII and the code page's accented
// and other letters (e with acute to E with acute, s caron to S caron, y
// diaeresis to Y diaeresis). Filters compare both of their sides in this form.
std::string PromoUpperCase(std::string_view AText);

}  // namespace tarvex::promotions

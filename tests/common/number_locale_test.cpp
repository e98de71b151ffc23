// Numbers written for machines and logs, and numbers read back, are the same
// under a decimal-comma LC_NUMERIC (a German desktop's) as in the C locale.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/date_time.h"
#include "common/ks_common.h"
#include "common/non_visual_utils.h"
#include "common/text.h"
#include "common/variant.h"
#include "common/variant_utils.h"
#include "support/comma_locale.h"
#include "support/temp_folder.h"

namespace tarvex::common {
namespace {

// Each case builds its text only when called, so the same list is evaluated once in the starting
// locale and again under the comma locale.
struct Case {
  const char* Name;
  std::function<std::string()> Text;
  std::string Expected;
};

// Digits writes the result as digits, "e", then exponent. For 0.0125 the digits are 125 and the
// exponent is -2, read as 1.25e-2.
std::string Digits(double AValue) {
  std::string digits;
  int exponent = 0;
  ShortestDecimalDigits(AValue, digits, exponent);
  return digits + "e" + std::to_string(exponent);
}

// For FixedText, a positive width right-aligns and a negative one left-aligns. A width too small
// for -1234.57 is widened, not cut. A comma in "3,25" is never a decimal point, so StrToFloatDef
// returns its default of -1.
std::vector<Case> Cases() {
  return {
      {"FixedText 12.2", [] { return FixedText(3, 2, 12); }, "        3.00"},
      {"FixedText 6.2", [] { return FixedText(-1234.565, 2, 6); }, "-1234.57"},
      {"FixedText .0", [] { return FixedText(2.5, 0); }, "2"},
      {"FixedText left", [] { return FixedText(0.125, 2, -7); }, "0.12   "},
      {"FixedText default decimals", [] { return FixedText(1.5, -1); }, "1.500000"},
      {"FloatToText", [] { return FloatToText(2.345); }, "2.345"},
      {"FloatToText large", [] { return FloatToText(1e20); }, "1e+20"},
      {"VariantToText", [] { return VariantToText(Variant(19.99)); }, "19.99"},
      {"VariantToText decimals", [] { return VariantToText(Variant(7.5), false, 8, 3); }, "   7.500"},
      {"ShortestDecimalDigits", [] { return Digits(0.0125); }, "125e-2"},
      {"RoundDecimals", [] { return FloatToText(RoundDecimals(2.345, 2)); }, "2.34"},
      {"FormatDateTime", [] { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", EncodeDate(2024, 3, 5)); },
       "2024-03-05 00:00:00.000"},
      {"TextToVariant", [] { return VariantToText(TextToVariant("2.5", kDetectVarType)); }, "2.5"},
      {"StrToFloatDef", [] { return FloatToText(StrToFloatDef("3.25", -1)); }, "3.25"},
      {"StrToFloatDef comma", [] { return FloatToText(StrToFloatDef("3,25", -1)); }, "-1"},
  };
}

// This pass is the baseline; the next test must match it exactly.
TEST(NumberLocale, NumbersAreWrittenAndReadInTheCLocale) {
  for (const Case& c : Cases()) EXPECT_EQ(c.Text(), c.Expected) << c.Name;
}

TEST(NumberLocale, ADecimalCommaLocaleChangesNoNumber) {
  // If no installed locale has a decimal comma, one is built with localedef into this temporary
  // folder.
  testsupport::TempFolder folder("tarvex-locale");
  const testsupport::CommaLocale comma = testsupport::FindCommaLocale(folder.Path());
  // Without a comma locale there is nothing to test, so the test is skipped and the reason is
  // given.
  if (!comma.Found()) GTEST_SKIP() << comma.Missing;
  testsupport::NumericLocaleScope scope(comma);
  ASSERT_TRUE(scope.Active());
  // The C library itself now writes a comma: what follows is tested under it.
  char probe[16];
  // This probe proves the C library itself now formats with a comma; otherwise the second pass
  // would prove nothing.
  std::snprintf(probe, sizeof probe, "%.2f", 3.0);
  ASSERT_STREQ(probe, "3,00");
  // The expected texts are identical to the C-locale pass.
  for (const Case& c : Cases()) EXPECT_EQ(c.Text(), c.Expected) << c.Name;
}

}  // namespace
}  // namespace tarvex::common

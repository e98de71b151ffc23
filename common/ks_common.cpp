/*
 * Small stateless conversions shared by callers: Boolean texts, entity-type names by code,
 * case-blind replacement, quote unescaping and decimal rounding. RoundDecimals rounds on the
 * decimal digits of the value rather than on its binary form, then reads the rounded digits back
 * into a double.
 */
#include "common/ks_common.h"

#include "common/non_visual_utils.h"
#include "common/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace tarvex::common {
namespace {

// Entity-type codes 0..50, one name a row.
constexpr const char* kEntityTypeNames[] = {
    "Generic",                // 0
    "AdjustmentMemo",         // 1
    "AdjustmentMemoItem",     // 2
    "ASNVoucher",             // 3
    "Alloc",                  // 4
    "Customer",               // 5
    "Department",             // 6
    "Item",                   // 7
    "Invoice",                // 8
    "Memo",                   // 9
    "POHist",                 // 10
    "POTerms",                // 11
    "Slip",                   // 12
    "SOHist",                 // 13
    "SOTerms",                // 14
    "PhysicalInventory",      // 15
    "TOItemAllocation",       // 16
    "Vendor",                 // 17
    "Allocation",             // 18
    "Tender",                 // 19
    "SOItemBO",               // 20
    "TOItemAllocation",       // 21
    "VoucherItem",            // 22
    "POSDocItem",             // 23
    "SalesOrder",             // 24
    "POSDocument",            // 25
    "Voucher",                // 26
    "InventoryItem",          // 27
    "TransferOrder",          // 28
    "TransferOrderItem",      // 29
    "PurchaseOrder",          // 30
    "POItem",                 // 31
    "InvoiceItem",            // 32
    "LocalCustomer",          // 33
    "AdjustmentMemoComment",  // 34
    "UDF",                    // 35
    "CustomerUDF",            // 36
    "InventoryReference",     // 37
    "CustomerAddressList",    // 38
    "VoucherComments",        // 39
    "SOInstruction",          // 40
    "SlipComments",           // 41
    "SODeposit",              // 42
    "DiscountReason",         // 43
    "Subsidiary",             // 44
    "Employee",               // 45
    "Till",                   // 46
    "PriceLevel",             // 47
    "StoreLookup",            // 48
    "InvoiceCoupon",          // 49
    "Markdown",               // 50
};

}  // namespace

std::string BoolToText(bool value) {
  return value ? "TRUE" : "FALSE";
}

bool TextToBool(std::string_view text) {
  // An empty text reads as false. Only the first character counts, so "Yes" and "True" are true
  // but "yes" is false.
  return !text.empty() && (text[0] == '1' || text[0] == 'T' || text[0] == 'Y');
}

std::string EntityTypeName(int code) {
  constexpr int count = static_cast<int>(std::size(kEntityTypeNames));
  // Negative codes and codes past the table's end give "Undefined" instead of reading outside the
  // array.
  return (code >= 0 && code < count) ? kEntityTypeNames[code] : "Undefined";
}

std::string ReplaceAllText(std::string_view text, std::string_view from, std::string_view to) {
  // With an empty from, i would never advance in the loop below, so the text comes back unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Matches are taken left to right without overlap: replacing "aa" with "b" in "aAa" gives
    // "ba".
    if (i + from.size() <= text.size() && SameText(text.substr(i, from.size()), from)) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string UnescapeQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    bool last = i + 1 == text.size();
    // The backslash is skipped and the quote is copied on the next pass, while a trailing
    // backslash is kept. For \\" only the second backslash goes, giving \".
    if (!last && text[i] == '\\' && (text[i + 1] == '"' || text[i + 1] == '\'')) continue;
    out += text[i];
  }
  return Trim(out);
}

double RoundDecimals(double value, int decimals) {
  // Infinities, NaN and zero come back unchanged; zero has no significant digits to round.
  if (!std::isfinite(value) || value == 0) return value;
  bool negative = value < 0;
  std::string digits;
  int exponent = 0;
  ShortestDecimalDigits(std::fabs(value), digits, exponent);
  // Digits before the rounding position; the value is 0.digits x 10^(exponent+1).
  long long keep = static_cast<long long>(exponent) + 1 + decimals;
  // This is the case where the rounding position lies before the first digit: 0.0001 to 2 decimals
  // has digits "1", exponent -4 and keep -1, giving 0.
  if (keep < 0) return 0.0;
  keep = std::min<long long>(keep, static_cast<long long>(digits.size()));
  std::string kept = digits.substr(0, static_cast<size_t>(keep));
  char next = keep < static_cast<long long>(digits.size()) ? digits[static_cast<size_t>(keep)] : '0';
  // Digits past the one after the cut break a tie: if any of them is nonzero, a 5 rounds up
  // whatever the last kept digit is.
  bool restNonZero = digits.find_first_not_of('0', static_cast<size_t>(keep) + 1) != std::string::npos;
  bool lastOdd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
  // Rounds half to even. For 2.345 to 2 decimals, digits are "2345", exponent 0 and keep 3, so
  // kept is "234" and next is "5". No digits follow and 4 is even, so the value stays 2.34.
  bool up = next > '5' || (next == '5' && (restNonZero || lastOdd));
  if (up) {
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
    if (i >= 0)
      ++kept[static_cast<size_t>(i)];
    else
      kept.insert(kept.begin(), '1');  // 99 -> 100: same scale, one digit more
  }
  // With nothing kept and no carry, as for 0.0049 to 2 decimals (keep 0, next "4"), the result is
  // 0. For 0.0051 the carry fills the empty kept, giving 1e-2.
  if (kept.empty() || kept.find_first_not_of('0') == std::string::npos) return 0.0;
  // kept x 10^(exponent + 1 - keep), read back correctly rounded.
  std::string text = kept + "e" + std::to_string(static_cast<long long>(exponent) + 1 - keep);
  double result = 0;
  // Beyond the range of a double the value is infinite or 0, as strtod would read it.
  if (std::from_chars(text.data(), text.data() + text.size(), result).ec == std::errc::result_out_of_range)
    result = static_cast<long long>(exponent) + 1 - keep > 0 ? HUGE_VAL : 0.0;
  // The sign was taken off before the digits were read and goes back on last, so rounding is
  // symmetric about zero.
  return negative ? -result : result;
}

}  // namespace tarvex::common

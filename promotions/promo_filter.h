#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The item filter language of the promotion rules, parsed once per rule so
// that each item only has its values compared. Criteria end in ";"; a criterion
// that begins with "OR" widens the plain criterion before it; plain criteria
// combine with AND. A criterion is ATTR OP VALUE separated by single blanks.
namespace tarvex::promotions {

enum class TFilterOperator { Contains, Equal, NotEqual, Less, Greater, NotContains, Unknown };

struct TFilterCriterion {
  // The criterion as the filter writes it, for the log.
  std::string Text;
  // ATTR as written, for the log of an attribute the filters do not know.
  std::string Attribute;
  // ATTR's row in PromoFieldLabels(); -1 for an attribute the filters do not know.
  int32_t AttributeSlot = -1;
  TFilterOperator Operator = TFilterOperator::Unknown;
  // VALUE upper-cased, its no-break spaces (CP1252 byte A0) made blanks.
  std::string Value;
  // VALUE as a number in the C locale, for < and >; none when it is not one.
  std::optional<double> Number;
  // The SID of a "(STYLESID:...)" suffix: then only the item's style counts.
  std::optional<std::string> StyleSID;
  // ATTR, OP or VALUE missing: the criterion never holds.
  bool Incomplete = false;
};

// A plain criterion followed by its alternatives: holds when any of them does.
struct TFilterTerm {
  std::vector<TFilterCriterion> Alternatives;
};

struct TItemFilter {
  // Every term must hold.
  std::vector<TFilterTerm> Terms;
  // False for a filter without ";", which matches no item.
  bool HasCriteria = false;
};

// Texts kept per term, the criterion itself included; further alternatives are dropped.
inline constexpr size_t kMaxFilterTexts = 255;
// The characters of an alternative that are kept.
inline constexpr size_t kMaxAlternativeLength = 55;

TFilterCriterion ParseFilterCriterion(std::string_view AText);
TItemFilter ParseItemFilter(std::string_view AFilter);

// The groups of a global promotion's filter: each line (ended by CR LF, LF or
// CR) plus ";" is one filter of its group, and a line that begins with "OR "
// starts a new group, closing the one before even when it is empty.
std::vector<std::vector<std::string>> SplitFilterGroups(std::string_view AFilter);

}  // namespace tarvex::promotions

/*
 * Parses the item filters of promotion rules into a TItemFilter that items can be compared
 * against, and splits a global promotion's multi-line filter into groups. ParseItemFilter cuts the
 * filter at each ";" and builds one term per plain criterion, adding the "OR" criteria that follow
 * it. Each criterion goes through ParseFilterCriterion, which splits it on single blanks with
 * Field, upper-cases it, and resolves its attribute row and operator. SplitFilterGroups only cuts
 * lines, and each of its filters is still parsed by ParseItemFilter.
 */
#include "promotions/promo_filter.h"

#include "common/text.h"
#include "promotions/promo_common.h"

#include <algorithm>
#include <utility>

namespace tarvex::promotions {
namespace {

constexpr char kNoBreakSpace = '\xA0';
constexpr std::string_view kStyleSIDMark = "(STYLESID:";

// clang-format off
constexpr struct {
  std::string_view Name;
  TFilterOperator Operator;
} kOperators[] = {
    {"CONTAINS",    TFilterOperator::Contains},
    {"=",           TFilterOperator::Equal},
    {"<>",          TFilterOperator::NotEqual},
    {"<",           TFilterOperator::Less},
    {">",           TFilterOperator::Greater},
    {"NOTCONTAINS", TFilterOperator::NotContains},
};
// clang-format on

// Field AIndex (0-based) of a text split on single blanks; empty past the last.
std::string_view Field(std::string_view AText, size_t AIndex) {
  size_t start = 0;
  for (size_t i = 0; i < AIndex; ++i) {
    const size_t blank = AText.find(' ', start);
    // When there are fewer blanks than AIndex, the field does not exist. Two blanks in a row give
    // an empty field, so field 1 of "QTY  > 5" is empty.
    if (blank == std::string_view::npos) return {};
    start = blank + 1;
  }
  const size_t end = AText.find(' ', start);
  return AText.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Only the first two characters are tested, and case-sensitively, so any text starting with those
// letters counts as an alternative.
bool BeginsWithOr(std::string_view AText) {
  return AText.size() >= 2 && AText[0] == 'O' && AText[1] == 'R';
}

int32_t AttributeSlot(std::string_view AUpperName) {
  const auto labels = PromoFieldLabels();
  for (size_t i = 0; i < labels.size(); ++i)
    if (labels[i].FilterName == AUpperName) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

TFilterCriterion ParseFilterCriterion(std::string_view AText) {
  TFilterCriterion criterion;
  criterion.Text = std::string(AText);
  // Only the third field becomes VALUE. In "DESC CONTAINS RED SHIRT" the value is "RED" and
  // "SHIRT" is dropped.
  criterion.Attribute = std::string(Field(AText, 0));
  const std::string attribute = PromoUpperCase(criterion.Attribute);
  const std::string op = PromoUpperCase(Field(AText, 1));
  std::string value = PromoUpperCase(Field(AText, 2));
  std::replace(value.begin(), value.end(), kNoBreakSpace, ' ');

  const size_t mark = value.find(kStyleSIDMark);
  // The suffix must close the text: "RED(STYLESID:42)" gives StyleSID "42" and value "RED". value
  // cannot be empty here, because the mark was found in it.
  if (mark != std::string::npos && value.back() == ')') {
    const size_t start = mark + kStyleSIDMark.size();
    criterion.StyleSID = value.substr(start, value.size() - 1 - start);
    value.resize(mark);
  }

  criterion.AttributeSlot = AttributeSlot(attribute);
  for (const auto& row : kOperators)
    if (row.Name == op) criterion.Operator = row.Operator;
  double number = 0;
  if (common::TryParseDouble(common::Trim(value), number)) criterion.Number = number;
  // This is tested after the suffix is cut off, so "(STYLESID:42)" on its own is incomplete.
  criterion.Incomplete = attribute.empty() || op.empty() || value.empty();
  criterion.Value = std::move(value);
  return criterion;
}

TItemFilter ParseItemFilter(std::string_view AFilter) {
  std::string stripped;
  // stripped holds the trimmed rest of the filter, and AFilter then views it, so it must outlive
  // criteria.
  if (BeginsWithOr(AFilter)) {
    stripped = common::Trim(AFilter.substr(2));
    AFilter = stripped;
  }
  // The criteria are the texts before each ";"; what follows the last is ignored.
  std::vector<std::string_view> criteria;
  for (size_t start = 0, end; (end = AFilter.find(';', start)) != std::string_view::npos; start = end + 1)
    criteria.push_back(AFilter.substr(start, end - start));

  TItemFilter filter;
  filter.HasCriteria = !criteria.empty();
  for (size_t k = 0; k < criteria.size(); ++k) {
    // An OR criterion with no plain criterion before it joins no term and is lost.
    if (BeginsWithOr(criteria[k])) continue;  // an alternative, taken with its plain criterion
    TFilterTerm& term = filter.Terms.emplace_back();
    term.Alternatives.push_back(ParseFilterCriterion(criteria[k]));
    for (size_t m = k + 1; m < criteria.size() && BeginsWithOr(criteria[m]); ++m) {
      // The plain criterion counts toward kMaxFilterTexts, so at most 254 alternatives are kept
      // per term.
      if (term.Alternatives.size() >= kMaxFilterTexts) continue;
      // The first three characters are skipped. A text of three characters or fewer parses as an
      // empty, incomplete criterion.
      const std::string_view text =
          criteria[m].size() > 3 ? criteria[m].substr(3, kMaxAlternativeLength) : std::string_view();
      term.Alternatives.push_back(ParseFilterCriterion(text));
    }
  }
  return filter;
}

std::vector<std::vector<std::string>> SplitFilterGroups(std::string_view AFilter) {
  std::vector<std::vector<std::string>> groups;
  if (AFilter.empty()) return groups;
  std::vector<std::string> current;
  size_t start = 0;
  while (start < AFilter.size()) {
    size_t end = AFilter.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = AFilter.size();
    const std::string_view line = AFilter.substr(start, end - start);
    // For example, "A\r\nOR B" gives [["A;"], ["OR B;"]]: the OR line keeps its prefix and opens
    // the new group. A first line starting with "OR " pushes an empty group first.
    if (line.substr(0, 3) == "OR ") groups.push_back(std::exchange(current, {}));
    current.push_back(std::string(line) + ";");
    // CR LF is one line end; a line end at the very end starts no further line.
    start = end + (AFilter.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  groups.push_back(std::move(current));
  return groups;
}

}  // namespace tarvex::promotions

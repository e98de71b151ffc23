// Feeds arbitrary bytes to the readers of the promotion rules' texts, as a rule
// row of the promotions file holds them: the first byte chooses an item filter, a
// global promotion's filter groups, a recurring schedule or a schedule's time of
// day; the rest is the text. Nothing may crash; a filter keeps its bounds, a
// schedule that cannot be read is left as it was, a time is a time of one day.
#include "common/conversion_errors.h"
#include "promotions/promo_filter.h"
#include "promotions/promo_schedule.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace tarvex::promotions;

namespace {

void ItemFilter(std::string_view AText) {
  const TItemFilter filter = ParseItemFilter(AText);
  if (filter.HasCriteria != (AText.find(';') != std::string_view::npos)) std::abort();
  for (const TFilterTerm& term : filter.Terms) {
    if (term.Alternatives.empty() || term.Alternatives.size() > kMaxFilterTexts) std::abort();
    for (const TFilterCriterion& criterion : term.Alternatives)
      if (!criterion.Incomplete && (criterion.Attribute.empty() || criterion.Value.empty())) std::abort();
  }
}

void FilterGroups(std::string_view AText) {
  size_t lines = 0;
  for (const auto& group : SplitFilterGroups(AText))
    for (const std::string& line : group) {
      if (line.empty() || line.back() != ';' || line.find_first_of("\r\n") != std::string::npos) std::abort();
      ++lines;
    }
  if (lines > AText.size() + 1) std::abort();
}

bool Same(const TSchedule& A, const TSchedule& B) {
  const bool TSchedule::*flags[] = {
      &TSchedule::Spring, &TSchedule::Summer, &TSchedule::Fall,  &TSchedule::Winter,  &TSchedule::Jan,
      &TSchedule::Feb,    &TSchedule::Mar,    &TSchedule::Apr,   &TSchedule::May,     &TSchedule::Jun,
      &TSchedule::July,   &TSchedule::Aug,    &TSchedule::Sep,   &TSchedule::Oct,     &TSchedule::Nov,
      &TSchedule::Dec,    &TSchedule::Mon,    &TSchedule::Tues,  &TSchedule::Wed,     &TSchedule::Thurs,
      &TSchedule::Fri,    &TSchedule::Sat,    &TSchedule::Sun,   &TSchedule::Daily,   &TSchedule::Weekly,
      &TSchedule::Monthly, &TSchedule::Seasonally};
  for (auto flag : flags)
    if (A.*flag != B.*flag) return false;
  return A.Fromtime == B.Fromtime && A.Totime == B.Totime;
}

void Schedule(std::string_view AText) {
  TSchedule schedule;
  schedule.Mon = false;  // not the default, so that a change shows
  TSchedule before = schedule;
  try {
    schedule.Parse(AText);
  } catch (const tarvex::common::EConvertError&) {
    // A refused schedule is left as it was.
    if (!Same(schedule, before)) std::abort();
    return;
  }
  if (schedule.Fromtime < 0 || schedule.Fromtime >= 1 || schedule.Totime < 0 || schedule.Totime >= 1) std::abort();
}

void ScheduleTime(std::string_view AText) {
  tarvex::common::TDateTime time = -1;
  if (TryParseScheduleTime(AText, time) && (time < 0 || time >= 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      ItemFilter(text);
      break;
    case 1:
      FilterGroups(text);
      break;
    case 2:
      Schedule(text);
      break;
    default:
      ScheduleTime(text);
      break;
  }
  return 0;
}

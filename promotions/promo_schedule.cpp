/*
 * Decides whether a promotion rule is in force at a given moment. TSchedule reads a rule's
 * recurring schedule text and tests it against a date-time, while the free functions test the date
 * ranges of the different rule tables. Every comparison is made in whole milliseconds through
 * ToMs. The overloads without ANow use PromoNow(), and IsScheduled() without a season reads the
 * promotions configuration only when the seasonal test is reached.
 */
#include "promotions/promo_schedule.h"

#include "common/date_time.h"
#include "common/text.h"
#include "promotions/promo_clock.h"
#include "promotions/promo_common.h"
#include "promotions/promotions_configuration.h"

#include <cmath>
#include <string>
#include <vector>

namespace tarvex::promotions {
namespace {

using common::TDateTime;

constexpr int64_t kMsPerDay = 86400000;
// Day 366 of the date-time scale (1900-12-31): end dates before it mean "no end".
constexpr TDateTime kNoEndDateLimit = 366;

// Date-times compared in whole milliseconds, so that a time of day built from
// its parts equals the same time read back from a clock.
int64_t ToMs(TDateTime v) {
  // For example, 0.5 days gives 43200000 ms. Rounding removes the floating-point noise that
  // separates equal times.
  return std::llround(v * kMsPerDay);
}
int64_t TimeOfDayMs(TDateTime v) {
  // The % keeps the sign of a negative date, so a day is added: -0.25 gives -21600000, then
  // 64800000, which is 18:00.
  int64_t ms = ToMs(v) % kMsPerDay;
  return ms < 0 ? ms + kMsPerDay : ms;
}
TDateTime DayOf(TDateTime v) {
  return std::trunc(v);
}

// The order of the items in a RecurringDisc text; nullptr marks the two times.
// clang-format off
constexpr bool TSchedule::*kItems[] = {
    &TSchedule::Spring, &TSchedule::Summer, &TSchedule::Fall, &TSchedule::Winter,
    &TSchedule::Jan, &TSchedule::Feb, &TSchedule::Mar, &TSchedule::Apr, &TSchedule::May, &TSchedule::Jun,
    &TSchedule::July, &TSchedule::Aug, &TSchedule::Sep, &TSchedule::Oct, &TSchedule::Nov, &TSchedule::Dec,
    &TSchedule::Mon, &TSchedule::Tues, &TSchedule::Wed, &TSchedule::Thurs,
    &TSchedule::Fri, &TSchedule::Sat, &TSchedule::Sun,
    nullptr, nullptr,
    &TSchedule::Daily, &TSchedule::Weekly, &TSchedule::Monthly, &TSchedule::Seasonally,
};
// clang-format on
constexpr size_t kItemCount = std::size(kItems);
// These are the positions of the two time items, where kItems holds nullptr.
constexpr size_t kFromtimeItem = 23;
constexpr size_t kTotimeItem = 24;

// A bad item is named by its position (1-based) and its text.
std::string ItemName(size_t position, const std::string& item) {
  return "item " + std::to_string(position + 1) + " of the schedule, '" + item + "',";
}

bool ParseBooleanItem(size_t position, const std::string& item) {
  if (common::SameText(item, "True")) return true;
  if (common::SameText(item, "False")) return false;
  double number;
  // Any number is accepted: "0" gives false and "2.5" gives true.
  if (common::TryParseDouble(item, number)) return number != 0;
  throw EConvertError(ItemName(position, item) + " is not a valid boolean value");
}

TDateTime ParseTimeItem(size_t position, const std::string& item) {
  TDateTime time;
  if (!TryParseScheduleTime(item, time))
    throw EConvertError(ItemName(position, item) + " is not a valid time");
  return time;
}

// One or two digits.
bool ParseTimePart(std::string_view s, int& out) {
  // For example, "7" and "07" give 7, while "075" and "" fail.
  if (s.empty() || s.size() > 2) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Season numbers as the configuration gives them.
bool SeasonFlag(const TSchedule& s, int season, bool current) {
  switch (season) {
    case 1:
      return s.Spring;
    case 2:
      return s.Summer;
    case 3:
      return s.Fall;
    case 4:
      return s.Winter;
    default:
      // A season outside 1 to 4 keeps the current result, so the seasonal test does not exclude
      // the rule.
      return current;
  }
}

// seasonOf is called only when Seasonally is set and every earlier test has passed, so the
// configuration is read only then.
template <typename SeasonOf>
bool IsScheduledAt(const TSchedule& s, TDateTime now, SeasonOf seasonOf) {
  bool result = true;
  // Equal Fromtime and Totime put no limit on the time of day. Otherwise both ends of the window
  // are included.
  if (s.Daily && ToMs(s.Fromtime) != ToMs(s.Totime)) {
    int64_t t = TimeOfDayMs(now), from = TimeOfDayMs(s.Fromtime), to = TimeOfDayMs(s.Totime);
    // A window that ends before it starts (22:00 to 02:00) runs across midnight.
    result = from <= to ? (t >= from && t <= to) : (t >= from || t <= to);
  }
  if (result && s.Weekly) {
    // Sunday comes first, so DayOfWeek must give 1 for Sunday.
    const bool days[] = {s.Sun, s.Mon, s.Tues, s.Wed, s.Thurs, s.Fri, s.Sat};
    result = days[common::DayOfWeek(now) - 1];
  }
  if (result && s.Monthly) {
    const bool months[] = {s.Jan,  s.Feb, s.Mar, s.Apr, s.May, s.Jun,
                           s.July, s.Aug, s.Sep, s.Oct, s.Nov, s.Dec};
    result = months[common::DecodeDateTime(now).month - 1];
  }
  if (result && s.Seasonally) result = SeasonFlag(s, seasonOf(), result);
  return result;
}

}  // namespace

bool TryParseScheduleTime(std::string_view AText, TDateTime& ATime) {
  std::string text = common::Trim(AText);
  int meridiem = 0;  // 1 AM, 2 PM
  if (common::EndsText("AM", text))
    meridiem = 1;
  else if (common::EndsText("PM", text))
    meridiem = 2;
  // No blank is needed before the suffix, so "10:00PM" and "10:00 PM" are both read.
  if (meridiem != 0) text = common::TrimRight(std::string_view(text).substr(0, text.size() - 2));
  std::vector<std::string> parts = common::SplitText(text, ':');
  if (parts.size() < 2 || parts.size() > 3) return false;
  int hour, minute, second = 0;
  if (!ParseTimePart(parts[0], hour) || !ParseTimePart(parts[1], minute)) return false;
  if (parts.size() == 3 && !ParseTimePart(parts[2], second)) return false;
  if (minute > 59 || second > 59) return false;
  if (meridiem != 0) {
    if (hour < 1 || hour > 12) return false;
    // 12 AM becomes hour 0 and 12 PM stays hour 12, so "12:30 AM" is 00:30 and "1:05 PM" is 13:05.
    hour = hour % 12 + (meridiem == 2 ? 12 : 0);
  } else if (hour > 23) {
    return false;
  }
  ATime = common::EncodeTime(hour, minute, second, 0);
  return true;
}

void TSchedule::Parse(std::string_view ASchedList) {
  if (ASchedList.empty()) return;
  std::vector<std::string> items = common::SplitText(ASchedList, ',');
  if (items.size() != kItemCount)
    throw EConvertError("'" + std::string(ASchedList) +
                        "' is not a valid schedule: " + std::to_string(items.size()) + " items where " +
                        std::to_string(kItemCount) + " are expected");
  // Items are parsed into a copy that is assigned only at the end, so a throw from any item leaves
  // this schedule unchanged.
  TSchedule parsed = *this;
  for (size_t i = 0; i < kItemCount; ++i) {
    std::string item = common::Trim(items[i]);
    if (i == kFromtimeItem)
      parsed.Fromtime = ParseTimeItem(i, item);
    else if (i == kTotimeItem)
      parsed.Totime = ParseTimeItem(i, item);
    else
      parsed.*kItems[i] = ParseBooleanItem(i, item);
  }
  *this = parsed;
}

bool TSchedule::IsScheduled() const {
  return IsScheduledAt(*this, PromoNow(), [] { return GetPromotionsConfiguration().Season; });
}

bool TSchedule::IsScheduled(int ASeason) const {
  return IsScheduled(ASeason, PromoNow());
}

bool TSchedule::IsScheduled(int ASeason, TDateTime ANow) const {
  return IsScheduledAt(*this, ANow, [ASeason] { return ASeason; });
}

bool IsDateRangeActive(TDateTime AStartDate, TDateTime AEndDate) {
  return IsDateRangeActive(AStartDate, AEndDate, PromoNow());
}

bool IsDateRangeActive(TDateTime AStartDate, TDateTime AEndDate, TDateTime ANow) {
  int64_t now = ToMs(ANow);
  // The start counts from midnight of its day, so a start of 45000.7 is active from 45000.0.
  if (ToMs(DayOf(AStartDate)) > now) return false;
  // AEndDate is compared with the limit before truncation. Otherwise the range ends, inclusively,
  // at the midnight opening the end day, so an end of 45000.7 allows up to 45000.0.
  return AEndDate < kNoEndDateLimit || now <= ToMs(DayOf(AEndDate));
}

bool IsPromoPeriodActive(TDateTime AStartDate, TDateTime AEndDate) {
  return IsPromoPeriodActive(AStartDate, AEndDate, PromoNow());
}

bool IsPromoPeriodActive(TDateTime AStartDate, TDateTime AEndDate, TDateTime ANow) {
  int64_t now = ToMs(ANow);
  if (now < ToMs(AStartDate)) return false;
  // Only an end of exactly 0 means no end, and both bounds are inclusive.
  return AEndDate == 0 || now <= ToMs(AEndDate);
}

bool IsBOGOPeriodActive(TDateTime AStartDate, TDateTime AStartTime, TDateTime AEndDate, TDateTime AEndTime) {
  return IsBOGOPeriodActive(AStartDate, AStartTime, AEndDate, AEndTime, PromoNow());
}

bool IsBOGOPeriodActive(TDateTime AStartDate, TDateTime AStartTime, TDateTime AEndDate, TDateTime AEndTime,
                        TDateTime ANow) {
  int64_t now = ToMs(ANow);
  if (now < ToMs(AStartDate + AStartTime)) return false;
  if (AEndDate > kNoEndDateLimit) return now <= ToMs(AEndDate + AEndTime);
  // Without an end date, an AEndTime of 0 means no end. Otherwise the period ends on the start day
  // at AEndTime: start 45000 with start time 0.375 and end time 0.75 runs from 45000.375 to
  // 45000.75.
  if (AEndDate < kNoEndDateLimit) return ToMs(AEndTime) == 0 || now <= ToMs(AStartDate + AEndTime);
  // An end date of exactly 366 matches neither case, so the period is never active.
  return false;
}

}  // namespace tarvex::promotions

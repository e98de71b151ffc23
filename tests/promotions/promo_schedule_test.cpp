/*
 * Tests schedule parsing, the IsScheduled decision and three date-range predicates, all against a
 * moment set on a TestClock. ScheduleText builds the 29-item comma list in kItemNames order and
 * fills in defaults, so each case states only the items that differ. Parsed runs Parse on a fresh
 * TSchedule. Each test sets the clock before calling IsScheduled, IsDateRangeActive,
 * IsPromoPeriodActive or IsBOGOPeriodActive, because the expected results change with the moment
 * set. Times of day come from TM and dates from DT, and the two are added to make a moment.
 */
#include "promotions/promo_schedule.h"

#include "common/date_time.h"
#include "promotions/promo_common.h"
#include "support/promo_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tarvex::promotions {
namespace {

using common::TDateTime;
using testing::DT;
using testing::TestClock;
using testing::TM;

// The order and count of items in a schedule text. ScheduleText emits exactly these 29 in this
// order, and ParsesEveryItemInOrder depends on each position landing in the field of the same
// name, so reordering this array changes every text built here.
constexpr const char* kItemNames[29] = {
    "Spring", "Summer", "Fall", "Winter",   "Jan",    "Feb",   "Mar",    "Apr",     "May",        "Jun",
    "July",   "Aug",    "Sep",  "Oct",      "Nov",    "Dec",   "Mon",    "Tues",    "Wed",        "Thurs",
    "Fri",    "Sat",    "Sun",  "Fromtime", "Totime", "Daily", "Weekly", "Monthly", "Seasonally",
};

// A RecurringDisc text: every flag True and both times midnight, except as given.
std::string ScheduleText(const std::map<std::string, std::string>& items) {
  // Items are joined with commas between them and none at the end. Keys in items that are not in
  // kItemNames are never read, because the loop only walks kItemNames.
  std::string text;
  for (const char* name : kItemNames) {
    auto it = items.find(name);
    // A given value wins; otherwise the two times default to midnight and every other item to
    // "True". For example, {{"Sat","False"}} yields 21 "True" items, then "False", then "True" for
    // Sun, two "00:00:00", and four more "True".
    std::string item = it != items.end()                                                  ? it->second
                       : std::string(name) == "Fromtime" || std::string(name) == "Totime" ? "00:00:00"
                                                                                          : "True";
    text += (text.empty() ? "" : ",") + item;
  }
  return text;
}

// Any exception from Parse passes through to the caller, so tests that expect a throw call Parse
// directly instead.
TSchedule Parsed(const std::string& text) {
  TSchedule schedule;
  schedule.Parse(text);
  return schedule;
}

// 2024-05-10 is a Friday, 2024-05-11 a Saturday.
constexpr int kYear = 2024, kMonth = 5, kFriday = 10, kSaturday = 11;

// Parsing an empty text does not throw and leaves the constructed defaults in place: every flag
// true and both times zero. Passing a season explicitly keeps IsScheduled from needing a season
// lookup.
TEST(TSchedule, NewAndEmptySchedulesAllowEveryMoment) {
  TSchedule schedule = Parsed("");
  EXPECT_TRUE(schedule.Spring && schedule.Dec && schedule.Sun && schedule.Daily && schedule.Seasonally);
  EXPECT_EQ(schedule.Fromtime, 0);
  EXPECT_EQ(schedule.Totime, 0);
  TestClock clock;
  for (TDateTime now : {DT(2024, 1, 1), DT(2024, 5, 11, 23, 59, 59), DT(2024, 12, 31, 12)}) {
    clock.Set(now);
    for (int season = 1; season <= 4; ++season) EXPECT_TRUE(schedule.IsScheduled(season));
  }
}

// Every item is False except a few, so any item read into the wrong field shows up as a stray true
// or false. The cases also show that "true", " TRUE ", "1" and "-1" all parse as true, and that
// "6:45 PM" becomes 18:45.
TEST(TSchedule, ParsesEveryItemInOrder) {
  std::map<std::string, std::string> items;
  for (const char* name : kItemNames) items[name] = "False";
  items["Fromtime"] = "08:15:30";
  items["Totime"] = "6:45 PM";
  items["Fall"] = "true";
  items["Aug"] = " TRUE ";
  items["Thurs"] = "1";
  items["Monthly"] = "-1";
  TSchedule s = Parsed(ScheduleText(items));
  EXPECT_FALSE(s.Spring || s.Summer || s.Winter || s.Jan || s.Feb || s.Mar || s.Apr || s.May || s.Jun ||
               s.July);
  EXPECT_FALSE(s.Sep || s.Oct || s.Nov || s.Dec || s.Mon || s.Tues || s.Wed || s.Fri || s.Sat || s.Sun);
  EXPECT_FALSE(s.Daily || s.Weekly || s.Seasonally);
  EXPECT_TRUE(s.Fall && s.Aug && s.Thurs && s.Monthly);
  EXPECT_EQ(s.Fromtime, TM(8, 15, 30));
  EXPECT_EQ(s.Totime, TM(18, 45));
}

// Both ends of the window count: 09:00:00 and 17:00:00 are in, one second either side is out, and
// midnight is out. The day is a Friday with every flag true, so only the hours decide.
TEST(TSchedule, DailyWindowIncludesBothEnds) {
  // The same window written by a 24-hour and by a 12-hour locale.
  for (auto [from, to] : {std::pair{"09:00:00", "17:00:00"}, std::pair{"9:00:00 AM", "5:00:00 PM"}}) {
    TSchedule schedule = Parsed(ScheduleText({{"Fromtime", from}, {"Totime", to}}));
    struct Case {
      TDateTime time;
      bool scheduled;
    } cases[] = {
        {TM(8, 59, 59), false}, {TM(9, 0, 0), true},   {TM(12, 0), true},
        {TM(17, 0, 0), true},   {TM(17, 0, 1), false}, {TM(0, 0), false},
    };
    TestClock clock;
    for (const Case& c : cases) {
      // The time of day is added to the date's midnight to form the moment.
      clock.Set(DT(kYear, kMonth, kFriday) + c.time);
      EXPECT_EQ(schedule.IsScheduled(2), c.scheduled)
          << from << " " << common::FormatDateTime("hh:nn:ss", c.time);
    }
  }
}

// When Totime is earlier than Fromtime, the window wraps: 22:00 through 23:59:59 and 00:00 through
// 02:00 are in, both ends inclusive. Every case uses the same Friday date, so the early-morning
// moments are checked against that Friday's flags.
TEST(TSchedule, DailyWindowEndingBeforeItStartsRunsAcrossMidnight) {
  TSchedule schedule = Parsed(ScheduleText({{"Fromtime", "22:00"}, {"Totime", "02:00"}}));
  struct Case {
    TDateTime time;
    bool scheduled;
  } cases[] = {
      {TM(21, 59, 59), false}, {TM(22, 0), true},    {TM(23, 59, 59), true}, {TM(0, 0), true},
      {TM(2, 0, 0), true},     {TM(2, 0, 1), false}, {TM(12, 0), false},
  };
  TestClock clock;
  for (const Case& c : cases) {
    clock.Set(DT(kYear, kMonth, kFriday) + c.time);
    EXPECT_EQ(schedule.IsScheduled(2), c.scheduled) << common::FormatDateTime("hh:nn:ss", c.time);
  }
}

// 10:00 and 10:00:00 parse to the same time, and equal times admit the whole day. With Daily
// false, the 09:00 to 17:00 window is ignored.
TEST(TSchedule, EqualTimesOrNoDailySwitchMeanAllDay) {
  TestClock clock;
  TSchedule equal = Parsed(ScheduleText({{"Fromtime", "10:00"}, {"Totime", "10:00:00"}}));
  TSchedule notDaily = Parsed(ScheduleText({{"Fromtime", "09:00"}, {"Totime", "17:00"}, {"Daily", "False"}}));
  for (TDateTime time : {TM(0, 0), TM(9, 59, 59), TM(10, 0), TM(23, 59, 59)}) {
    clock.Set(DT(kYear, kMonth, kFriday) + time);
    EXPECT_TRUE(equal.IsScheduled(2));
    EXPECT_TRUE(notDaily.IsScheduled(2));
  }
}

// Each case clears one flag for the moment's day, month or season. Clearing the matching switch
// (Weekly, Monthly or Seasonally) makes that flag ignored. 2024-05-12 is a Sunday and 2024-05-13 a
// Monday. The season comes from the argument and not from the date: with Winter false, January 10
// is rejected as season 4 but accepted as season 1.
TEST(TSchedule, WeeklyMonthlyAndSeasonalFlags) {
  struct Case {
    std::map<std::string, std::string> items;
    TDateTime now;
    int season;
    bool scheduled;
  } cases[] = {
      {{{"Sat", "False"}}, DT(kYear, kMonth, kSaturday, 12), 2, false},
      {{{"Sat", "False"}}, DT(kYear, kMonth, kFriday, 12), 2, true},
      {{{"Sat", "False"}, {"Weekly", "False"}}, DT(kYear, kMonth, kSaturday, 12), 2, true},
      {{{"Sun", "False"}}, DT(kYear, kMonth, 12, 12), 2, false},
      {{{"Mon", "0"}}, DT(kYear, kMonth, 13, 12), 2, false},
      {{{"May", "False"}}, DT(kYear, kMonth, kFriday, 12), 2, false},
      {{{"May", "False"}}, DT(kYear, 6, 1, 12), 2, true},
      {{{"May", "False"}, {"Monthly", "False"}}, DT(kYear, kMonth, kFriday, 12), 2, true},
      {{{"Dec", "False"}}, DT(kYear, 12, 31, 23, 59, 59), 4, false},
      {{{"Winter", "False"}}, DT(kYear, 1, 10, 12), 4, false},
      {{{"Winter", "False"}}, DT(kYear, 1, 10, 12), 1, true},
      {{{"Spring", "False"}}, DT(kYear, 1, 10, 12), 1, false},
      {{{"Summer", "False"}}, DT(kYear, 1, 10, 12), 2, false},
      {{{"Fall", "False"}}, DT(kYear, 1, 10, 12), 3, false},
      {{{"Winter", "False"}, {"Seasonally", "False"}}, DT(kYear, 1, 10, 12), 4, true},
      // Every switch on and every flag of the day true, but outside the hours.
      {{{"Fromtime", "09:00"}, {"Totime", "10:00"}}, DT(kYear, kMonth, kSaturday, 12), 2, false},
  };
  TestClock clock;
  for (const Case& c : cases) {
    TSchedule schedule = Parsed(ScheduleText(c.items));
    clock.Set(c.now);
    EXPECT_EQ(schedule.IsScheduled(c.season), c.scheduled) << ScheduleText(c.items) << " season " << c.season;
  }
}

// Both schedules keep Seasonally true. Only notToday fails an earlier day check, so it returns
// false without the season lookup, while the other reaches the lookup and throws
// common::Exception.
TEST(TSchedule, SeasonIsOnlyLookedUpWhenTheSeasonalTestRuns) {
  // No configuration exists in this program: an earlier step that already said
  // no must not reach for it.
  TestClock clock(DT(kYear, kMonth, kSaturday, 12));
  TSchedule notToday = Parsed(ScheduleText({{"Sat", "False"}}));
  EXPECT_FALSE(notToday.IsScheduled());
  TSchedule seasonal = Parsed(ScheduleText({}));
  EXPECT_THROW(seasonal.IsScheduled(), common::Exception);
}

// Each text is rejected with EConvertError. The cases are a wrong item count, an empty item, a
// word that is not a boolean ("yes" included), a time in a flag's slot, a flag in a time's slot,
// and an invalid time. Winter is preset to false and Spring and Fromtime keep their defaults, so a
// partial write or a reset during a failed Parse would show.
TEST(TSchedule, MalformedListsRaiseAndLeaveTheScheduleUnchanged) {
  std::string full = ScheduleText({});
  // Cutting at the last comma drops the final item, leaving 28.
  std::string items28 = full.substr(0, full.rfind(','));
  const std::string cases[] = {
      items28,                      // 28 items
      full + ",True",               // 30 items
      full + ",",                   // a trailing comma
      ScheduleText({{"Mar", ""}}),  // an empty item
      ScheduleText({{"Mar", "Maybe"}}),
      ScheduleText({{"Mar", "yes"}}),
      ScheduleText({{"Fromtime", "True"}}),
      ScheduleText({{"Totime", "25:00"}}),
      ScheduleText({{"Totime", "9"}}),
      ScheduleText({{"Daily", "09:00"}}),
      "True",
      ",",
  };
  for (const std::string& text : cases) {
    TSchedule schedule;
    schedule.Winter = false;
    EXPECT_THROW(schedule.Parse(text), EConvertError) << text;
    EXPECT_FALSE(schedule.Winter) << text;
    EXPECT_TRUE(schedule.Spring) << text;
    EXPECT_EQ(schedule.Fromtime, 0) << text;
  }
}

// A valid time has an hour and minutes, optional seconds, optional surrounding spaces, and an
// optional AM or PM in any case, with or without a space before it. With a suffix, 12 AM is
// midnight and 12 PM is noon, while hours 0 and 13 are rejected. Without one, hour 24, minute or
// second 60, and a fourth part are rejected.
TEST(TryParseScheduleTime, TwentyFourAndTwelveHourForms) {
  struct Case {
    const char* text;
    bool valid;
    TDateTime time;
  } cases[] = {
      {"09:00:00", true, TM(9, 0)},
      {"9:00", true, TM(9, 0)},
      {"21:30", true, TM(21, 30)},
      {"0:00:00", true, TM(0, 0)},
      {"23:59:59", true, TM(23, 59, 59)},
      {" 07:05 ", true, TM(7, 5)},
      {"9:30 PM", true, TM(21, 30)},
      {"9:30:15 pm", true, TM(21, 30, 15)},
      {"09:30AM", true, TM(9, 30)},
      {"12:00 AM", true, TM(0, 0)},
      {"12:00:00 am", true, TM(0, 0)},
      {"12:15 PM", true, TM(12, 15)},
      {"11:59:59 PM", true, TM(23, 59, 59)},
      {"1:00 AM", true, TM(1, 0)},
      {"0:00 AM", false, 0},
      {"13:00 PM", false, 0},
      {"24:00", false, 0},
      {"9", false, 0},
      {"9:60", false, 0},
      {"9:00:60", false, 0},
      {"9:00:00:00", false, 0},
      {"", false, 0},
      {"ab:cd", false, 0},
      {"9:5:00 XM", false, 0},
      {"-1:00", false, 0},
      {"123:00", false, 0},
      {"9:00 P M", false, 0},
      {":00", false, 0},
  };
  for (const Case& c : cases) {
    // The output is compared only when parsing succeeds, so this test does not pin down what a
    // failed parse leaves in time.
    TDateTime time = -1;
    EXPECT_EQ(TryParseScheduleTime(c.text, time), c.valid) << '"' << c.text << '"';
    if (c.valid) {
      EXPECT_EQ(time, c.time) << c.text;
    }
  }
}

// Shared by the next two tests; an end of 0 means the range has no end.
struct RangeCase {
  TDateTime start, end, now;
  bool active;
};

// Both bounds are cut to their day. The start counts from its midnight, and the range lasts
// through the first instant of the end day. The last case shows the end cut as well: an end of May
// 31 18:00 becomes midnight, so noon that day is already past.
TEST(IsDateRangeActive, DaysFromTheStartDayUpToTheStartOfTheEndDay) {
  const RangeCase cases[] = {
      // The start is cut to its day: a start at 15:00 today counts from midnight.
      {DT(2024, 5, 10, 15), 0, DT(2024, 5, 10, 0, 0, 0), true},
      {DT(2024, 5, 11), 0, DT(2024, 5, 10, 23, 59, 59), false},
      {DT(2020, 1, 1), 0, DT(2024, 5, 10, 12), true},
      // End dates before day 366 (1900-12-31) mean no end.
      {DT(2020, 1, 1), 365, DT(2024, 5, 10, 12), true},
      {DT(2020, 1, 1), DT(1900, 12, 31), DT(2024, 5, 10, 12), false},
      // A rule ending 2018-05-31 stops at the start of that day.
      {DT(2018, 5, 1), DT(2018, 5, 31), DT(2018, 5, 30, 23, 59, 59), true},
      {DT(2018, 5, 1), DT(2018, 5, 31), DT(2018, 5, 31, 0, 0, 0), true},
      {DT(2018, 5, 1), DT(2018, 5, 31), DT(2018, 5, 31, 0, 0, 1), false},
      {DT(2018, 5, 1), DT(2018, 5, 31, 18), DT(2018, 5, 31, 12), false},
  };
  TestClock clock;
  for (const RangeCase& c : cases) {
    clock.Set(c.now);
    EXPECT_EQ(IsDateRangeActive(c.start, c.end), c.active)
        << common::FormatDateTime("yyyy-mm-dd hh:nn:ss", c.start) << " .. "
        << common::FormatDateTime("yyyy-mm-dd hh:nn:ss", c.end) << " at "
        << common::FormatDateTime("yyyy-mm-dd hh:nn:ss", c.now);
  }
}

// Here both bounds are compared as stored, and both are inclusive. A start at 12:00 is active at
// exactly 12:00, and an end at 12:00 is over one second later.
TEST(IsPromoPeriodActive, StoredMomentsWithoutCutting) {
  const RangeCase cases[] = {
      {DT(2024, 1, 1), 0, DT(2024, 5, 10, 12), true},
      {DT(2024, 5, 10, 15), 0, DT(2024, 5, 10, 12), false},
      {DT(2024, 5, 10, 12), 0, DT(2024, 5, 10, 12), true},
      // An end of today at midnight is over once midnight has passed.
      {DT(2024, 1, 1), DT(2024, 5, 10), DT(2024, 5, 10, 0, 0, 1), false},
      {DT(2024, 1, 1), DT(2024, 5, 10, 12), DT(2024, 5, 10, 12), true},
      {DT(2024, 1, 1), DT(2024, 5, 10, 12), DT(2024, 5, 10, 12, 0, 1), false},
  };
  TestClock clock;
  for (const RangeCase& c : cases) {
    clock.Set(c.now);
    EXPECT_EQ(IsPromoPeriodActive(c.start, c.end), c.active)
        << common::FormatDateTime("yyyy-mm-dd hh:nn:ss", c.now);
  }
}

// The start is always 2024-05-10 at 10:00. With no end date, the end time applies to the start
// day, and if both are zero there is no end. With an end date, the end is that date plus its end
// time, inclusive, so an end time of zero ends at the first instant of the end day.
TEST(IsBOGOPeriodActive, DatesWithTimesOfDay) {
  struct Case {
    TDateTime endDate, endTime, now;
    bool active;
  } cases[] = {
      // No end date, an end time: today from 10:00 to 14:00 only.
      {0, TM(14, 0), DT(2024, 5, 10, 9, 59, 59), false},
      {0, TM(14, 0), DT(2024, 5, 10, 10, 0), true},
      {0, TM(14, 0), DT(2024, 5, 10, 14, 0), true},
      {0, TM(14, 0), DT(2024, 5, 10, 14, 0, 1), false},
      {0, TM(14, 0), DT(2024, 5, 11, 11, 0), false},
      // No end date and no end time: open-ended from today 10:00.
      {0, 0, DT(2024, 5, 10, 9, 59, 59), false},
      {0, 0, DT(2024, 5, 10, 10, 0), true},
      {0, 0, DT(2030, 1, 1), true},
      // An end date: up to that day's end time.
      {DT(2024, 5, 12), TM(14, 0), DT(2024, 5, 11, 18, 0), true},
      {DT(2024, 5, 12), TM(14, 0), DT(2024, 5, 12, 14, 0), true},
      {DT(2024, 5, 12), TM(14, 0), DT(2024, 5, 12, 14, 0, 1), false},
      {DT(2024, 5, 12), 0, DT(2024, 5, 12, 0, 0, 1), false},
  };
  TestClock clock;
  for (const Case& c : cases) {
    clock.Set(c.now);
    EXPECT_EQ(IsBOGOPeriodActive(DT(2024, 5, 10), TM(10, 0), c.endDate, c.endTime), c.active)
        << common::FormatDateTime("yyyy-mm-dd hh:nn:ss", c.endDate + c.endTime) << " at "
        << common::FormatDateTime("yyyy-mm-dd hh:nn:ss", c.now);
  }
}

}  // namespace
}  // namespace tarvex::promotions

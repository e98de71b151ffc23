#pragma once

#include "common/variant.h"

#include <string_view>

namespace tarvex::promotions {

// The recurring schedule of a rule, as its RecurringDisc column writes it. A new
// schedule allows every moment.
class TSchedule {
 public:
  bool Spring = true, Summer = true, Fall = true, Winter = true;
  bool Jan = true, Feb = true, Mar = true, Apr = true, May = true, Jun = true;
  bool July = true, Aug = true, Sep = true, Oct = true, Nov = true, Dec = true;
  bool Mon = true, Tues = true, Wed = true, Thurs = true, Fri = true, Sat = true, Sun = true;
  bool Daily = true, Weekly = true, Monthly = true, Seasonally = true;
  common::TDateTime Fromtime = 0;  // time of day only
  common::TDateTime Totime = 0;

  // Reads the 29 comma-separated items of ASchedList: Spring..Winter, Jan..Dec,
  // Mon..Sun, Fromtime, Totime, Daily, Weekly, Monthly, Seasonally. An empty text
  // leaves the schedule as it is. Any other count, or an item that is not a
  // Boolean ("True", "False", a number) or a time of day, raises EConvertError
  // and leaves the schedule unchanged.
  void Parse(std::string_view ASchedList);

  // In force now, in the season of the promotions configuration (looked up only
  // when the seasonal test runs).
  bool IsScheduled() const;
  // In force now, in season ASeason (1 Spring, 2 Summer, 3 Fall, 4 Winter).
  bool IsScheduled(int ASeason) const;
  // In force at ANow, in season ASeason: an engine run judges every rule at one moment.
  bool IsScheduled(int ASeason, common::TDateTime ANow) const;
};

// The date test of Pricing and QtyDisc rows: from the start of the start day up
// to the start of the end day; an end date before day 366 means no end.
bool IsDateRangeActive(common::TDateTime AStartDate, common::TDateTime AEndDate);
bool IsDateRangeActive(common::TDateTime AStartDate, common::TDateTime AEndDate, common::TDateTime ANow);

// The date test of Promos rows: from StartDate up to EndDate as stored, times
// included; an EndDate of 0 means no end.
bool IsPromoPeriodActive(common::TDateTime AStartDate, common::TDateTime AEndDate);
bool IsPromoPeriodActive(common::TDateTime AStartDate, common::TDateTime AEndDate, common::TDateTime ANow);

// The date and time test of BOGO rows.
bool IsBOGOPeriodActive(common::TDateTime AStartDate, common::TDateTime AStartTime,
                        common::TDateTime AEndDate, common::TDateTime AEndTime);
bool IsBOGOPeriodActive(common::TDateTime AStartDate, common::TDateTime AStartTime,
                        common::TDateTime AEndDate, common::TDateTime AEndTime, common::TDateTime ANow);

// A time of day in either form a site's locale may have written: 24-hour
// "HH:MM[:SS]" or 12-hour "h:mm[:ss] AM/PM". False for anything else.
bool TryParseScheduleTime(std::string_view AText, common::TDateTime& ATime);

}  // namespace tarvex::promotions

#pragma once

#include "common/variant.h"

#include <ctime>
#include <string>

// TDateTime arithmetic: days since 1899-12-30 (day 0), local time, the fraction
// being the time of day.
namespace tarvex::common {

struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Valid calendar date and time of day, else false.
bool TryEncodeDateTime(const DateParts& parts, TDateTime& out);
TDateTime EncodeDate(int year, int month, int day);  // throws on an invalid date
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
DateParts DecodeDateTime(TDateTime value);
int DayOfWeek(TDateTime value);  // 1 = Sunday .. 7 = Saturday
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// The local clock, as a TDateTime.
TDateTime Now();
TDateTime LocalTimeToDateTime(int64_t unixSeconds, int millisecond = 0);
// The offset from UTC, in seconds, in force at a local date and time.
long LocalOffsetAt(const DateParts& parts);
// The date and time as the C library's calendar fields (no zone, no day of the week).
std::tm CalendarOf(const DateParts& parts);

// "yyyy-mm-dd hh:nn:ss.zzz" style formatting with the tokens yyyy, yy, mm, dd, hh, nn,
// ss, zzz; any other character is copied.
std::string FormatDateTime(std::string_view format, TDateTime value);

}  // namespace tarvex::common

#include "common/date_time.h"

#include "common/exception.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

namespace tarvex::common {
namespace {

// Days from 0001-01-01 to 1899-12-30 in the proleptic Gregorian calendar.
constexpr int64_t kDelphiEpochDays = 693593;

int64_t DaysFromCivil(int y, int m, int d) {
  // Days since 0001-01-01 for a Gregorian date.
  int64_t days = 0;
  int yy = y - 1;
  days = int64_t{yy} * 365 + yy / 4 - yy / 100 + yy / 400;
  static const int kCum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  days += kCum[m - 1] + d - 1;
  if (m > 2 && IsLeapYear(y)) ++days;
  return days;
}

void CivilFromDays(int64_t days, int& y, int& m, int& d) {
  // Inverse of DaysFromCivil, via the 400-year cycle.
  int64_t n = days;
  int64_t y400 = n / 146097;
  n %= 146097;
  if (n < 0) {
    n += 146097;
    --y400;
  }
  int64_t y100 = n / 36524;
  if (y100 == 4) y100 = 3;
  n -= y100 * 36524;
  int64_t y4 = n / 1461;
  n -= y4 * 1461;
  int64_t y1 = n / 365;
  if (y1 == 4) y1 = 3;
  n -= y1 * 365;
  y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  m = 1;
  while (n >= DaysInMonth(y, m)) {
    n -= DaysInMonth(y, m);
    ++m;
  }
  d = static_cast<int>(n) + 1;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
}

bool TryEncodeDateTime(const DateParts& p, TDateTime& out) {
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 ||
      p.day > DaysInMonth(p.year, p.month))
    return false;
  if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999)
    return false;
  double date = static_cast<double>(DaysFromCivil(p.year, p.month, p.day) - kDelphiEpochDays);
  double time = (p.hour * 3600000.0 + p.minute * 60000.0 + p.second * 1000.0 + p.millisecond) / 86400000.0;
  // Before day 0 the fraction still counts forward as the time of day.
  out = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime v;
  DateParts p;
  p.year = year;
  p.month = month;
  p.day = day;
  if (!TryEncodeDateTime(p, v)) throw Exception("Invalid argument to date encode");
  return v;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    throw Exception("Invalid argument to time encode");
  return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
}

DateParts DecodeDateTime(TDateTime value) {
  DateParts p;
  // Work in whole milliseconds so that 10:15:00 never decodes as 10:14:59.999.
  double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  int64_t ms = std::llround(frac * 86400000.0);
  int64_t day = static_cast<int64_t>(whole);
  if (ms >= 86400000) {
    ms -= 86400000;
    day += value >= 0 ? 1 : -1;
  }
  CivilFromDays(day + kDelphiEpochDays, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.millisecond = static_cast<int>(ms % 1000);
  return p;
}

int DayOfWeek(TDateTime value) {
  // Day 0 (1899-12-30) was a Saturday.
  int64_t day = static_cast<int64_t>(std::floor(value));
  int64_t r = (day + 6) % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime LocalTimeToDateTime(int64_t unixSeconds, int millisecond) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  DateParts p{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec,
              millisecond};
  TDateTime v = 0;
  TryEncodeDateTime(p, v);
  return v;
}

// The offset from UTC, in seconds, in force at a local date and time. The
// zone database answers through localtime_r: mktime would re-read the zone on
// every call, which other threads may be doing at the same moment.
std::tm CalendarOf(const DateParts& AParts) {
  std::tm fields{};
  fields.tm_year = AParts.year - 1900;
  fields.tm_mon = AParts.month - 1;
  fields.tm_mday = AParts.day;
  fields.tm_hour = AParts.hour;
  fields.tm_min = AParts.minute;
  fields.tm_sec = AParts.second;
  return fields;
}

long LocalOffsetAt(const DateParts& AParts) {
  std::tm fields = CalendarOf(AParts);
  // The local time read as UTC; the instant meant lies one offset away.
  const std::time_t asUtc = ::timegm(&fields);
  auto offsetAt = [](std::time_t AInstant) {
    std::tm local{};
    return localtime_r(&AInstant, &local) ? local.tm_gmtoff : 0L;
  };
  const long guess = offsetAt(asUtc);
  const long offset = offsetAt(asUtc - guess);
  // Near a change of offset the first guess may lie on its other side.
  return offset == guess ? offset : offsetAt(asUtc - offset);
}

TDateTime Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return LocalTimeToDateTime(ms / 1000, static_cast<int>(ms % 1000));
}

std::string FormatDateTime(std::string_view format, TDateTime value) {
  DateParts p = DecodeDateTime(value);
  std::string out;
  // A field zero-padded to its digits, as "%0Nd" pads it (the sign counts).
  auto put = [&](int digits, int v) {
    char buf[16];
    const char* end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    const char* first = buf;
    if (v < 0) {
      out += *first++;
      --digits;
    }
    if (end - first < digits) out.append(static_cast<size_t>(digits - (end - first)), '0');
    out.append(first, end);
  };
  for (size_t i = 0; i < format.size();) {
    std::string_view rest = format.substr(i);
    if (rest.starts_with("yyyy")) {
      put(4, p.year);
      i += 4;
    } else if (rest.starts_with("yy")) {
      put(2, p.year % 100);
      i += 2;
    } else if (rest.starts_with("mm")) {
      put(2, p.month);
      i += 2;
    } else if (rest.starts_with("dd")) {
      put(2, p.day);
      i += 2;
    } else if (rest.starts_with("hh")) {
      put(2, p.hour);
      i += 2;
    } else if (rest.starts_with("nn")) {
      put(2, p.minute);
      i += 2;
    } else if (rest.starts_with("ss")) {
      put(2, p.second);
      i += 2;
    } else if (rest.starts_with("zzz")) {
      put(3, p.millisecond);
      i += 3;
    } else {
      out += format[i++];
    }
  }
  return out;
}

}  // namespace tarvex::common

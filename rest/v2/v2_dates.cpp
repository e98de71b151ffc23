#include "rest/v2/v2_dates.h"

#include <cstdio>
#include <ctime>

#include "common/date_time.h"

namespace tarvex::rest::v2 {
namespace {

bool ReadDigits(std::string_view AText, size_t AAt, size_t ACount, int& AOut) {
  if (AAt + ACount > AText.size()) return false;
  AOut = 0;
  for (size_t i = AAt; i < AAt + ACount; ++i) {
    if (AText[i] < '0' || AText[i] > '9') return false;
    AOut = AOut * 10 + (AText[i] - '0');
  }
  return true;
}

common::DateParts PartsOf(const std::tm& ACalendar) {
  common::DateParts parts;
  parts.year = ACalendar.tm_year + 1900;
  parts.month = ACalendar.tm_mon + 1;
  parts.day = ACalendar.tm_mday;
  parts.hour = ACalendar.tm_hour;
  parts.minute = ACalendar.tm_min;
  parts.second = ACalendar.tm_sec;
  return parts;
}

// To the second, as the store keeps a date.
std::string PartsText(const common::DateParts& AParts) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", AParts.year, AParts.month, AParts.day,
                AParts.hour, AParts.minute, AParts.second);
  return buffer;
}

}  // namespace

std::string DateTimeText(double ALocal) {
  const common::DateParts stored = common::DecodeDateTime(ALocal);
  std::tm calendar = common::CalendarOf(stored);
  const std::time_t instant = timegm(&calendar) - common::LocalOffsetAt(stored);
  // Beyond what the calendar functions reach: the time as it is kept.
  if (!localtime_r(&instant, &calendar)) return PartsText(stored) + "Z";
  long offset = calendar.tm_gmtoff;
  // A zone's local mean time of long ago is off by seconds, which an RFC 3339
  // offset cannot say: that instant is answered in UTC.
  if (offset % 60 != 0) {
    gmtime_r(&instant, &calendar);
    offset = 0;
  }
  const std::string text = PartsText(PartsOf(calendar));
  if (offset == 0) return text + "Z";
  // A zone's offset is below a day.
  const int minutes = static_cast<int>((offset < 0 ? -offset : offset) / 60 % (24 * 60));
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text + zone;
}

namespace {

// An RFC 3339 date-time or a day as sent: its parts, its offset when it has
// one, and whether it gives a fraction of a second other than 0.
struct TSentDate {
  common::DateParts Parts;
  bool Instant = false;
  long Offset = 0;
  bool Fraction = false;
};

std::optional<TSentDate> ParseDate(std::string_view AText) {
  TSentDate sent;
  common::DateParts& parts = sent.Parts;
  if (AText.size() < 10 || AText[4] != '-' || AText[7] != '-' || !ReadDigits(AText, 0, 4, parts.year) ||
      !ReadDigits(AText, 5, 2, parts.month) || !ReadDigits(AText, 8, 2, parts.day))
    return std::nullopt;
  if (AText.size() == 10) return sent;
  const char separator = AText[10];
  if ((separator != 'T' && separator != 't' && separator != ' ') || AText.size() < 20 || AText[13] != ':' ||
      AText[16] != ':' || !ReadDigits(AText, 11, 2, parts.hour) || !ReadDigits(AText, 14, 2, parts.minute) ||
      !ReadDigits(AText, 17, 2, parts.second))
    return std::nullopt;
  size_t at = 19;
  if (AText[at] == '.') {
    const size_t first = ++at;
    for (; at < AText.size() && AText[at] >= '0' && AText[at] <= '9'; ++at)
      if (AText[at] != '0') sent.Fraction = true;
    if (at == first) return std::nullopt;
  }
  if (at < AText.size() && (AText[at] == 'Z' || AText[at] == 'z')) {
    ++at;
  } else if (at < AText.size() && (AText[at] == '+' || AText[at] == '-')) {
    int hours = 0;
    int minutes = 0;
    if (AText.size() < at + 6 || AText[at + 3] != ':' || !ReadDigits(AText, at + 1, 2, hours) ||
        !ReadDigits(AText, at + 4, 2, minutes) || hours > 23 || minutes > 59)
      return std::nullopt;
    sent.Offset = (hours * 60L + minutes) * 60L * (AText[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    // A date-time without its offset names no instant.
    return std::nullopt;
  }
  if (at != AText.size()) return std::nullopt;
  sent.Instant = true;
  return sent;
}

std::time_t InstantOf(const TSentDate& ASent) {
  std::tm calendar = common::CalendarOf(ASent.Parts);
  return timegm(&calendar) - ASent.Offset;
}

}  // namespace

std::optional<double> ReadDateTime(std::string_view AText) {
  const std::optional<TSentDate> sent = ParseDate(AText);
  double value = 0;
  if (!sent || !common::TryEncodeDateTime(sent->Parts, value)) return std::nullopt;
  // A day alone is the server's day.
  if (!sent->Instant) return value;
  const std::time_t instant = InstantOf(*sent);
  std::tm local{};
  if (!localtime_r(&instant, &local)) return std::nullopt;
  if (!common::TryEncodeDateTime(PartsOf(local), value)) return std::nullopt;
  return value;
}

std::string UnkeptDateTimeReason(std::string_view AText) {
  const std::optional<TSentDate> sent = ParseDate(AText);
  const std::optional<double> local = ReadDateTime(AText);
  if (!sent || !local) return "";
  if (sent->Fraction) return "gives a fraction of a second, and the store keeps a date to the second";
  if (!sent->Instant) return "";
  // The store keeps the local time alone: of the two instants of an hour the
  // clock shows twice (when it is turned back) it keeps one.
  const std::optional<TSentDate> kept = ParseDate(DateTimeText(*local));
  if (kept && kept->Instant && InstantOf(*kept) != InstantOf(*sent))
    return "names a local time the server's clock shows twice (when it is turned back), and the store keeps the "
           "local time alone: it would read back as " + DateTimeText(*local);
  return "";
}

bool IsInstantText(std::string_view AText) {
  return AText.size() > 10 && ReadDateTime(AText).has_value();
}

std::string StoreDateTimeText(double ALocal) {
  return PartsText(common::DecodeDateTime(ALocal));
}

}  // namespace tarvex::rest::v2

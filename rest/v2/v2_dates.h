#pragma once

#include <optional>
#include <string>
#include <string_view>

// How the second REST API gives and takes dates. The store keeps a date as the
// server's local time without a zone (the data server's form, which the first
// API and the server's own stamps keep too); the API's dates are instants in
// RFC 3339. One conversion serves both ways, by the server's time zone (TZ)
// on that day: an answer gives the local time with its offset, and a date
// sent with an offset (or Z) is stored as the local time of that instant.
namespace tarvex::rest::v2 {

// A stored local date and time (days since 1899-12-30) as RFC 3339 with the
// local offset, to the second as the store keeps it: "2024-03-01T10:00:00+01:00",
// "Z" for an offset of 0. A local time the zone's rules do not hold (the hour
// a clock skips) is answered as the instant it is taken for.
std::string DateTimeText(double ALocal);

// The local date and time of an RFC 3339 date-time ("2024-03-01T08:00:00Z",
// "2024-03-01T10:00:00.5+02:00"; seconds and the offset required, a fraction
// read and dropped), or of a full-date alone ("2024-03-01", the server's day,
// 00:00 local); nullopt for any other text, trailing text included.
std::optional<double> ReadDateTime(std::string_view AText);
// Why the store would not keep the date-time ReadDateTime reads as the instant
// it names, "" when it would (or when it reads none): a fraction of a second
// other than 0, or an instant of the hour a clock shows twice that reads back
// as the other.
std::string UnkeptDateTimeReason(std::string_view AText);

// Whether ReadDateTime reads the text as an instant (with an offset), not a day.
bool IsInstantText(std::string_view AText);

// A local date and time as the store's filters read it: "yyyy-mm-ddThh:nn:ss".
std::string StoreDateTimeText(double ALocal);

}  // namespace tarvex::rest::v2

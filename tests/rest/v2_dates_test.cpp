// The second REST API's dates: the store's local times as RFC 3339 instants, both ways, by the
// server's zone. The zones are given as rules, so that no zone file of the machine is read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "common/date_time.h"
#include "rest/v2/v2_dates.h"

namespace tarvex::rest::v2 {
namespace {

class V2DatesTest : public ::testing::Test {
 protected:
  void TearDown() override { InZone("UTC0"); }
  static void InZone(const char* AZone) {
    ::setenv("TZ", AZone, 1);
    ::tzset();
  }
  static double Local(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond, int AMillisecond = 0) {
    double value = 0;
    EXPECT_TRUE(common::TryEncodeDateTime({AYear, AMonth, ADay, AHour, AMinute, ASecond, AMillisecond}, value));
    return value;
  }
};

TEST_F(V2DatesTest, AnInstantSentIsStoredAsTheLocalTimeThatIsAnsweredWithItsOffset) {
  struct Case {
    const char* Zone;
    const char* Sent;
    double Stored;
    const char* Answered;
  };
  const Case cases[] = {
      {"UTC0", "2024-03-01T10:00:00+02:00", Local(2024, 3, 1, 8, 0, 0), "2024-03-01T08:00:00Z"},
      {"UTC0", "2024-03-01T08:00:00Z", Local(2024, 3, 1, 8, 0, 0), "2024-03-01T08:00:00Z"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-01T08:00:00Z", Local(2024, 3, 1, 9, 0, 0), "2024-03-01T09:00:00+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-07-01T08:00:00Z", Local(2024, 7, 1, 10, 0, 0), "2024-07-01T10:00:00+02:00"},
      // The night the clocks go on: 01:30Z is 03:30 summer time.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2024-03-31T01:30:00Z", Local(2024, 3, 31, 3, 30, 0), "2024-03-31T03:30:00+02:00"},
      // The store keeps a date to the second.
      {"EST5EDT,M3.2.0,M11.1.0", "2024-01-15T12:00:00.125Z", Local(2024, 1, 15, 7, 0, 0),
       "2024-01-15T07:00:00-05:00"},
      {"<+0530>-5:30", "2024-12-31T20:00:00Z", Local(2025, 1, 1, 1, 30, 0), "2025-01-01T01:30:00+05:30"},
      // A day alone is the server's day, not an instant.
      {"EST5EDT,M3.2.0,M11.1.0", "2024-03-01", Local(2024, 3, 1, 0, 0, 0), "2024-03-01T00:00:00-05:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Zone) + " " + c.Sent);
    InZone(c.Zone);
    const std::optional<double> stored = ReadDateTime(c.Sent);
    ASSERT_TRUE(stored.has_value());
    EXPECT_NEAR(*stored, c.Stored, 1e-9);
    EXPECT_EQ(DateTimeText(*stored), c.Answered);
    // What is answered reads back as what is stored.
    const std::optional<double> again = ReadDateTime(c.Answered);
    ASSERT_TRUE(again.has_value());
    EXPECT_NEAR(*again, *stored, 1e-9);
  }
}

TEST_F(V2DatesTest, ALocalTimeTheZoneSkipsIsAnsweredAsTheInstantItIsTakenFor) {
  InZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 02:30 on the night the clocks go from 02:00 to 03:00 is no time of the zone.
  const std::string answered = DateTimeText(Local(2024, 3, 31, 2, 30, 0));
  EXPECT_TRUE(answered == "2024-03-31T03:30:00+02:00" || answered == "2024-03-31T01:30:00+01:00") << answered;
}

TEST_F(V2DatesTest, ADateTimeTheStoreWouldNotKeepAsTheInstantItNamesIsSaidWhy) {
  InZone("CET-1CEST,M3.5.0,M10.5.0/3");
  for (const char* kept : {"2024-03-01T08:00:00Z", "2024-03-01T08:00:00.000Z", "2024-03-01", "no date",
                           "2024-03-31T01:30:00Z"})
    EXPECT_EQ(UnkeptDateTimeReason(kept), "") << kept;
  EXPECT_NE(UnkeptDateTimeReason("2024-03-01T08:00:00.5Z").find("fraction of a second"), std::string::npos);
  // 02:30 on the night the clocks go back is 00:30Z and 01:30Z: one of them reads back as the other.
  const std::string first = UnkeptDateTimeReason("2024-10-27T00:30:00Z");
  const std::string second = UnkeptDateTimeReason("2024-10-27T01:30:00Z");
  EXPECT_NE(first.empty(), second.empty()) << first << " / " << second;
  EXPECT_NE((first + second).find("shows twice"), std::string::npos);
}

TEST_F(V2DatesTest, AnythingButADateTimeWithItsOffsetOrADayIsRefused) {
  for (const char* text : {"", "2024-03-01T10:00:00", "2024-03-01T10:00:00+02:00 ", " 2024-03-01T10:00:00Z",
                           "2024-03-01T10:00:00Zjunk", "2024-03-01T10:00Z", "2024-03-01T10:00:00+0200",
                           "2024-03-01T10:00:00+2:00", "2024-03-01T10:00:00+24:00", "2024-03-01T10:00:00.Z",
                           "2024-02-30T10:00:00Z", "2024-13-01T10:00:00Z", "2024-03-01T24:00:00Z",
                           "2024-03-01T10:60:00Z", "2024-03-01T10:00:60Z", "2024-3-1", "20240301", "45352",
                           "2024-03-01X10:00:00Z"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ReadDateTime(text).has_value());
  }
  EXPECT_TRUE(IsInstantText("2024-03-01T10:00:00Z"));
  EXPECT_FALSE(IsInstantText("2024-03-01"));
  EXPECT_EQ(StoreDateTimeText(Local(2024, 3, 1, 9, 5, 7, 30)), "2024-03-01T09:05:07");
}

}  // namespace
}  // namespace tarvex::rest::v2

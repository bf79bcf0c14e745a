/*
 * Checks the conversion between calendar dates and seconds counted from 1970, including times
 * before that year. Parsing has to accept a few written forms and refuse the rest with a message
 * that quotes the input, and formatting has to lead back to the same day.
 */
#include "raru/dates.h"

#include <gtest/gtest.h>

using namespace raru;

TEST(Dates, DayStartFloors) {
  // Rounding goes down, not toward zero: plain integer division would put -1 on day 0.
  EXPECT_EQ(DayStart(-1), -86400);
  EXPECT_EQ(DayStart(86399), 0);
  EXPECT_EQ(DayStart(86400), 86400);
  EXPECT_EQ(DayStart(-86400), -86400);
  EXPECT_EQ(DayStart(1710460800 + 3661), 1710460800);
}

TEST(Dates, ParseDate) {
  EXPECT_EQ(*ParseDate("2024-03-15"), 1710460800);
  EXPECT_EQ(*ParseDate("2024-02-29"), FromCivil(2024, 2, 29));
  EXPECT_EQ(*ParseDate("1969-12-31"), -86400);
  // These fail either by the calendar, as February 29 in 2023, or by form, as a missing leading
  // zero or a trailing character.
  for (const char* bad : {"2023-02-29", "2024-3-5", "2024-03-05x", "2024-13-01", "2024-00-10",
                          "2024-04-31", "", "abcd-ef-gh", "2024-03-05 "}) {
    SCOPED_TRACE(bad);
    auto r = ParseDate(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "неверная дата " + Quote(bad));
  }
}

TEST(Dates, ParseDateTime) {
  // Expected values are offsets from this midnight: 10:20:30 is 36000 + 1200 + 30 = 37230. An hour
  // of one digit is accepted and a fraction of a second is dropped.
  const int64_t day = FromCivil(2024, 3, 5);
  struct Case {
    const char* text;
    int64_t want;
  } ok[] = {
      {"2024-03-05T10:20:30", day + 37230}, {"2024-03-05T10:20", day + 37200},
      {"2024-03-05 10:20:30", day + 37230}, {"2024-03-05 9:30", day + 34200},
      {"2024-03-05", day},                  {"2024-03-05T10:20:30.123", day + 37230},
      {"2024-03-05 23:59:59", day + 86399},
  };
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    auto r = ParseDateTime(c.text);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, c.want);
  }
  for (const char* bad : {"2024-03-05T24:00", "2024-03-05T10:60", "2024-03-05T10:2",
                          "2024-03-05  10:20", "2024-03-05t10:20", "2024-03-05T10:20:30.",
                          "2024-03-05T123:00"}) {
    SCOPED_TRACE(bad);
    auto r = ParseDateTime(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "неверная дата " + Quote(bad));
  }
}

TEST(Dates, RoundTripAndCalendar) {
  // Each step adds 13 days and 3601 seconds, so the time of day drifts too. The range takes in
  // 1900 and 2100, which are not leap years, and the negative times before 1970.
  for (int64_t t = FromCivil(1899, 12, 25); t < FromCivil(2101, 1, 7); t += 86400 * 13 + 3601) {
    CivilTime c = DateOf(t);
    ASSERT_EQ(FromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second), t);
    ASSERT_EQ(*ParseDate(FormatDate(t)), DayStart(t));
  }
  EXPECT_EQ(FormatDate(1710460800 + 5), "2024-03-15");
  EXPECT_EQ(DateOf(1710460800).weekday, 5);  // a Friday
  // One second before 1970 is still Wednesday, December 31, so the weekday must also round down
  // for negative times.
  EXPECT_EQ(DateOf(-1).weekday, 3);
  EXPECT_EQ(FormatDateTime(FromCivil(2024, 1, 2, 3, 4, 5)), "2024-01-02 03:04:05");
}

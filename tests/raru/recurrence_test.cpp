/*
 * Checks the recurrence rules: Next, which finds the date after a given one, its calendar helpers,
 * and the text and JSON forms of a rule. Next is tested on a table of worked dates, on extreme
 * values, and day by day over two years against a separate calculation. The text tests write a
 * record, compare the exact string and read it back, then feed the parser damaged input, which
 * must give a usable record and not an error.
 */
#include "raru/recurrence.h"

#include <gtest/gtest.h>

#include "raru/dates.h"

namespace raru {
namespace {

int64_t at(int64_t y, int m, int d, int h = 0, int mi = 0) { return FromCivil(y, m, d, h, mi); }

// Builds a recurring rule from positional arguments. Zeros stand for fields not given, and Next
// has a reading for them: day 0 or month 0 is taken from the starting date, interval 0 counts as
// 1. Types 0 to 5 are daily, weekly, monthly by day, monthly by weekday, yearly by date and yearly
// by weekday.
Recurrence rule(int64_t type, int64_t interval, int64_t mask = 0, int64_t dayOfMonth = 0,
                int64_t month = 0, int64_t instance = 0, std::string end = {}) {
  Recurrence r;
  r.Recurrent = true;
  r.Type = type;
  r.Interval = interval;
  r.DayOfWeekMask = mask;
  r.DayOfMonth = dayOfMonth;
  r.MonthOfYear = month;
  r.Instance = instance;
  r.EndDate = std::move(end);
  return r;
}

struct NextCase {
  const char* name;
  Recurrence r;
  int64_t from;
  // Empty when the series has no next date: it has ended, or the rule cannot name one.
  std::optional<int64_t> want;
};

// Weekday bits start at Monday, so mask 21 = 1 + 4 + 16 is Monday, Wednesday and Friday. From
// Wednesday 15 January the next is Friday the 17th in the same week; from that Friday the week is
// used up, and interval 2 leads to Monday the 27th. Monthly and yearly rules step by whole months
// or years first and pick the day afterwards, so a yearly 8 March with interval 2 goes from
// January 2025 to 2027, passing over March 2025.
TEST(RecurrenceNext, WorkedExamples) {
  const NextCase cases[] = {
      {"daily n=3 keeps the time", rule(0, 3), at(2025, 1, 30, 10, 15), at(2025, 2, 2, 10, 15)},
      {"interval 0 counts as 1", rule(0, 0), at(2025, 1, 30), at(2025, 1, 31)},
      {"negative interval counts as 1", rule(0, -5), at(2025, 12, 31), at(2026, 1, 1)},
      {"weekly set, same week", rule(1, 2, 21), at(2025, 1, 15), at(2025, 1, 17)},
      {"weekly set, jumps n weeks", rule(1, 2, 21), at(2025, 1, 17, 8), at(2025, 1, 27, 8)},
      {"weekly without a set", rule(1, 1), at(2025, 1, 14), at(2025, 1, 21)},
      {"weekly without a set, n=3", rule(1, 3), at(2025, 1, 14), at(2025, 2, 4)},
      {"weekly Sunday from Saturday", rule(1, 1, kSunday), at(2025, 1, 18), at(2025, 1, 19)},
      {"weekly Sunday from Sunday", rule(1, 1, kSunday), at(2025, 1, 19), at(2025, 1, 26)},
      {"weekly Monday from Sunday", rule(1, 1, kMonday), at(2025, 1, 19), at(2025, 1, 20)},
      {"weekly high bits ignored", rule(1, 1, 128 | kFriday), at(2025, 1, 14), at(2025, 1, 17)},
      {"monthly 31 into February", rule(2, 1, 0, 31), at(2025, 1, 31), at(2025, 2, 28)},
      {"monthly 31 back to March", rule(2, 1, 0, 31), at(2025, 2, 28), at(2025, 3, 31)},
      {"monthly 31 into leap February", rule(2, 1, 0, 31), at(2024, 1, 31), at(2024, 2, 29)},
      {"monthly n=3 over the year", rule(2, 3), at(2025, 11, 15), at(2026, 2, 15)},
      {"monthly n=14", rule(2, 14, 0, 1), at(2025, 11, 15), at(2027, 1, 1)},
      {"monthly day 0 is the date's day", rule(2, 1), at(2025, 3, 30, 23, 59),
       at(2025, 4, 30, 23, 59)},
      {"monthly last Friday", rule(3, 1, kFriday, 0, 0, 5), at(2025, 1, 31), at(2025, 2, 28)},
      {"monthly 2nd Mon|Thu", rule(3, 1, kMonday | kThursday, 0, 0, 2), at(2025, 1, 10),
       at(2025, 2, 6)},
      {"monthly instance 0 counts as 1", rule(3, 1, kMonday, 0, 0, 0), at(2025, 1, 10),
       at(2025, 2, 3)},
      {"monthly 4th Saturday", rule(3, 1, kSaturday, 0, 0, 4), at(2025, 1, 10), at(2025, 2, 22)},
      {"monthly n-th without a set", rule(3, 1, 0, 0, 0, 2), at(2025, 1, 10), std::nullopt},
      {"yearly from 29 Feb", rule(4, 1), at(2024, 2, 29), at(2025, 2, 28)},
      {"yearly fixed date", rule(4, 2, 0, 8, 3), at(2025, 1, 1, 9), at(2027, 3, 8, 9)},
      {"yearly 1st Sunday of May", rule(5, 1, kSunday, 0, 5, 1), at(2025, 1, 1), at(2026, 5, 3)},
      {"yearly last weekday of the date's month", rule(5, 1, kMonday, 0, 0, 9), at(2025, 6, 3),
       at(2026, 6, 29)},
      {"unknown type", rule(6, 1), at(2025, 1, 1), std::nullopt},
      {"negative type", rule(-1, 1), at(2025, 1, 1), std::nullopt},
      {"end date before next", rule(2, 1, 0, 31, 0, 0, "2025-02-27"), at(2025, 1, 31),
       std::nullopt},
      {"end date on next", rule(2, 1, 0, 31, 0, 0, "2025-02-28"), at(2025, 1, 31, 12),
       at(2025, 2, 28, 12)},
      {"invalid end date ignored", rule(2, 1, 0, 31, 0, 0, "2025-02-30"), at(2025, 1, 31),
       at(2025, 2, 28)},
      {"end date passed", rule(0, 1, 0, 0, 0, 0, "2020-01-01"), at(2025, 1, 1), std::nullopt},
      {"before 1970", rule(2, 1), at(1969, 12, 31, 6), at(1970, 1, 31, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Next(c.r, c.from);
    // Both must agree on having a date before either is dereferenced. The dates are then compared
    // as text, so that a failure shows readable times.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(FormatDateTime(*got), FormatDateTime(*c.want));
    }
  }
}

// These masks are not zero but have no bit among the seven weekdays. That differs from mask 0,
// which repeats the weekday of the starting date.
TEST(RecurrenceNext, WeeklySetWithoutWeekdayHasNoNextDate) {
  for (int64_t mask : {128, 256, 1 << 20}) {
    SCOPED_TRACE(mask);
    EXPECT_FALSE(Next(rule(1, 1, mask), at(2025, 1, 14)));
  }
}

TEST(RecurrenceNext, AbsurdIntervalsGiveNoDateInsteadOfOverflowing) {
  const int64_t big = std::numeric_limits<int64_t>::max();
  for (int64_t type : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE(type);
    // Mask, day, month and instance are all filled in, so the interval is the sole reason for
    // having no date; types 3 and 5 need a weekday set.
    EXPECT_FALSE(Next(rule(type, big, kMonday, 1, 1, 1), at(2025, 1, 14)));
  }
  // Here the interval is ordinary and the start is the extreme: adding one day would pass the
  // largest int64_t.
  EXPECT_FALSE(Next(rule(0, 1), std::numeric_limits<int64_t>::max()));
}

TEST(RecurrenceNext, StepsEveryDayOfAYearTheSameAsCalendarArithmetic) {
  // Daily and monthly rules against an independent reading of the calendar.
  for (int64_t t = at(2023, 1, 1, 7); t < at(2025, 1, 1); t += kDay) {
    const CivilTime c = DateOf(t);
    auto daily = Next(rule(0, 10), t);
    ASSERT_TRUE(daily);
    EXPECT_EQ(*daily, t + 10 * kDay);

    auto monthly = Next(rule(2, 1), t);
    ASSERT_TRUE(monthly);
    const int64_t ny = c.month == 12 ? c.year + 1 : c.year;
    const int nm = c.month == 12 ? 1 : c.month + 1;
    // The rule has no day of its own, so the day of t is used and cut to the length of the next
    // month: 31 January 2023 gives 28 February, 31 January 2024 gives 29 February.
    const int nd = std::min(c.day, DaysIn(ny, nm));
    EXPECT_EQ(*monthly, FromCivil(ny, nm, nd, 7)) << FormatDateTime(t);

    // Weekly on every weekday: always the next day.
    auto weekly = Next(rule(1, 5, 127), t);
    ASSERT_TRUE(weekly);
    // Weeks run from Monday to Sunday. From Sunday no day of the week is left, so the rule goes to
    // Monday five weeks on: 4 * 7 + 1 = 29 days, as from Sunday 1 January 2023 to Monday 30
    // January.
    EXPECT_EQ(*weekly, c.weekday == 0 ? t + (7 * 4 + 1) * kDay : t + kDay) << FormatDateTime(t);
  }
}

// Days of the set are counted together: in January 2025 Monday and Thursday give the 2nd, 6th,
// 9th, 13th, so the second is the 6th. Instance 5 means the last such day, the 30th, and not the
// fifth, the 16th; below 1 counts as the first. Months outside 1 to 12 carry into the neighbouring
// years, so month 13 of 2025 is January 2026 and month 0 is December 2024.
TEST(RecurrenceHelpers, NthWeekdayAndClampDay) {
  EXPECT_EQ(nthWeekday(2025, 1, kMonday | kThursday, 2), at(2025, 1, 6));
  EXPECT_EQ(nthWeekday(2025, 1, kMonday | kThursday, 4), at(2025, 1, 13));
  EXPECT_EQ(nthWeekday(2025, 1, kMonday | kThursday, 5), at(2025, 1, 30));
  EXPECT_EQ(nthWeekday(2025, 1, kFriday, -3), at(2025, 1, 3));
  EXPECT_EQ(nthWeekday(2025, 13, kFriday, 1), at(2026, 1, 2));
  EXPECT_FALSE(nthWeekday(2025, 1, 0, 1));
  EXPECT_FALSE(nthWeekday(2025, 1, 128, 1));

  EXPECT_EQ(clampDay(2025, 2, 31), at(2025, 2, 28));
  EXPECT_EQ(clampDay(2024, 2, 30), at(2024, 2, 29));
  EXPECT_EQ(clampDay(2025, 4, 30), at(2025, 4, 30));
  EXPECT_EQ(clampDay(2025, 14, 31), at(2026, 2, 28));
  EXPECT_EQ(clampDay(2025, 0, 31), at(2024, 12, 31));
  EXPECT_EQ(clampDay(2025, 3, 0), at(2025, 3, 1));
  EXPECT_FALSE(clampDay(std::numeric_limits<int64_t>::max(), 1, 1));
}

TEST(RecurrenceText, StringWritesTheFixedForm) {
  struct Case {
    Recurrence r;
    const char* want;
  } cases[] = {
      {Recurrence{}, R"({ "Recurrent": false, "RecurrenceType": 0 })"},
      {rule(2, 1, 0, 5),
       R"({ "Recurrent": true, "RecurrenceType": 2, "DayOfMonth": 5, "Interval": 1 })"},
      {[] {
         auto r = rule(2, 1, 0, 5, 0, 0, "2025-12-31");
         r.Occurences = 3;
         return r;
       }(),
       R"({ "Recurrent": true, "RecurrenceType": 2, "DayOfMonth": 5, "Interval": 1, "Occurences": 3, "EndDate": "2025-12-31" })"},
      {[] {
         auto r = rule(2, 0, 0, 5);
         r.Recurrent = false;
         return r;
       }(),
       R"({ "Recurrent": false, "RecurrenceType": 2, "DayOfMonth": 5 })"},
      {[] {
         auto r = rule(5, -2, 9, 0, 3, 5, "a\"b\\c\n");
         r.Regenerate = true;
         r.Occurences = -1;
         return r;
       }(),
       R"({ "Recurrent": true, "RecurrenceType": 5, "DayOfWeekMask": 9, "MonthOfYear": 3, "Instance": 5, "Interval": -2, "Occurences": -1, "Regenerate": true, "EndDate": "a\"b\\c\u000a" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(String(c.r), c.want);
    // Every written form reads back as the same record, through the text
    // and through the JSON member form.
    EXPECT_EQ(ParseRecurrence(String(c.r)), c.r);
    EXPECT_EQ(RecurrenceFromJson(ToJson(c.r)), c.r);
  }
  EXPECT_EQ(ToJson(rule(2, 1, 0, 5)).dump(),
            R"({"Recurrent":true,"RecurrenceType":2,"DayOfMonth":5,"Interval":1})");
}

// Each bad member is dropped by itself: a number given as text, a fraction or a value beyond
// int64_t leaves that field at its default, and the rest is still read. Text that is not a
// complete JSON object gives a default record. Keys match in any letter case.
TEST(RecurrenceText, ParseNeverFails) {
  Recurrence yearly;
  yearly.Recurrent = true;
  yearly.Type = 4;
  struct Case {
    const char* text;
    Recurrence want;
  } cases[] = {
      {R"({"recurrent":true,"recurrencetype":4})", yearly},
      {R"({"RECURRENT":true,"RecurrenceType":4,"unknown":[1,2]})", yearly},
      {R"({"recurrent":false,"Recurrent":true,"RecurrenceType":4})", yearly},  // exact match wins
      {R"({"Recurrent":true,"RecurrenceType":4,"Interval":"3","DayOfMonth":2.5,"EndDate":7})",
       yearly},
      {R"({"Recurrent":true,"RecurrenceType":4,"Occurences":18446744073709551615})", yearly},
      {R"({"Recurrent":"yes","RecurrenceType":4})",
       [] {
         // "yes" is not a boolean, so Recurrent stays false while the type is still taken.
         Recurrence r;
         r.Type = 4;
         return r;
       }()},
      {"", {}},
      {"{}", {}},
      {"null", {}},
      {"[1,2,3]", {}},
      {"17", {}},
      {R"({"Recurrent":true,"RecurrenceType":4)", {}},
      {"not json at all", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRecurrence(c.text), c.want);
  }
}

}  // namespace
}  // namespace raru

// Recurrence rules of planned operations: the record stored as JSON text in
// each operation group, its hand-written text form, reading it back, and
// stepping a date to the rule's next occurrence. Pure functions, no state;
// safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "raru/json.h"

namespace raru {

// Rule kinds (Recurrence::Type). Any other value has no next date.
enum RecurrenceType : int64_t {
  kEveryNDays = 0,         // every Interval days
  kWeekly = 1,             // next listed weekday, or every Interval weeks
  kMonthlyOnDay = 2,       // DayOfMonth every Interval months
  kMonthlyNthWeekday = 3,  // Instance-th listed weekday every Interval months
  kYearlyOnDate = 4,       // DayOfMonth of MonthOfYear every Interval years
  kYearlyNthWeekday = 5,   // Instance-th listed weekday of MonthOfYear
};

// Weekday bits of DayOfWeekMask.
inline constexpr int64_t kMonday = 1, kTuesday = 2, kWednesday = 4, kThursday = 8, kFriday = 16,
                         kSaturday = 32, kSunday = 64;

// The JSON keys are the field names, except Type ("RecurrenceType"); note
// the one-"r" spelling "Occurences", which books written elsewhere use.
struct Recurrence {
  bool Recurrent = false;
  int64_t Type = 0;
  int64_t DayOfWeekMask = 0;  // Monday 1 … Sunday 64
  int64_t DayOfMonth = 0;     // 1..31; 0: the day of the operation's date
  int64_t MonthOfYear = 0;    // 1..12; 0: the month of the operation's date
  int64_t Instance = 0;       // 1..4 the n-th, 5 or more the last
  int64_t Interval = 0;       // 0 or less counts as 1
  int64_t Occurences = 0;     // occurrences left; 0: no limit
  bool Regenerate = false;    // kept and written back, no effect here
  std::string EndDate;        // YYYY-MM-DD, last allowed date; empty: none

  bool operator==(const Recurrence&) const = default;
};

// Reads a recurrence text. Never fails: starts from the zero record; an
// empty text or one that is not a JSON object gives the zero record; keys
// match without regard to ASCII case (an exact match preferred); unknown keys
// are ignored; a value of the wrong type (or an integer outside 64 bits)
// leaves its field at zero.
Recurrence ParseRecurrence(std::string_view text);
// The same reading rules applied to an already parsed JSON value.
Recurrence RecurrenceFromJson(const Json& j);

// The stored text form, written by hand in a fixed key order:
// «{ "Recurrent": true, "RecurrenceType": 2, "DayOfMonth": 5, "Interval": 1 }».
// Recurrent and RecurrenceType always; the integers only when not zero;
// Regenerate only when true; EndDate only when not empty.
std::string String(const Recurrence& r);
// The rule as a JSON member (the `recurrence` of an operation input): the
// same keys in the same order, with the same omissions.
Json ToJson(const Recurrence& r);

// The next occurrence after t (naive seconds), keeping t's time of day, or
// none: an unknown Type, a weekday rule whose set names no weekday, no n-th
// weekday in the target month, a date after a valid EndDate, or a date
// outside the representable range. Occurences and Regenerate play no part.
std::optional<int64_t> Next(const Recurrence& r, int64_t t);

// The midnight of the `instance`-th day of year/month whose weekday is in
// `mask` (instance < 1 counts as 1; above 4, or beyond the list, the last),
// or none when the mask names no weekday. A month outside 1..12 is carried
// into the neighbouring years first.
std::optional<int64_t> nthWeekday(int64_t year, int64_t month, int64_t mask, int64_t instance);

// The midnight of year/month/day, or of the month's last day when the month
// is shorter; a day below 1 counts as 1. A month outside 1..12 is carried
// into the neighbouring years first. Years are limited to ±1e9; outside that
// the result is none.
std::optional<int64_t> clampDay(int64_t year, int64_t month, int64_t day);

}  // namespace raru

// Naive date-and-time values: seconds since 1970-01-01 00:00:00 of the
// user's wall clock, stored as if UTC, with no zone and no DST shift. A whole
// day is that day's midnight, a multiple of 86400.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "raru/error.h"

namespace raru {

inline constexpr int64_t kDay = 86400;

// A calendar reading of a naive value (proleptic Gregorian).
struct CivilTime {
  int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 0 = Sunday .. 6 = Saturday
};

// The midnight at or before t (floor, also before 1970).
int64_t DayStart(int64_t t);
// The naive reading of t as calendar fields.
CivilTime DateOf(int64_t t);
// Naive seconds of y-m-d h:mi:s; the fields are not range-checked.
int64_t FromCivil(int64_t y, int m, int d, int h = 0, int mi = 0, int s = 0);
// Days in month m (1..12) of year y.
int DaysIn(int64_t y, int m);
bool IsLeap(int64_t y);

// Exactly YYYY-MM-DD, a real calendar day; otherwise "неверная дата %q".
Result<int64_t> ParseDate(std::string_view text);
// YYYY-MM-DD[T ]H[H]:MM[:SS[.fraction]], else whatever ParseDate gives.
Result<int64_t> ParseDateTime(std::string_view text);
// YYYY-MM-DD of the day that holds t.
std::string FormatDate(int64_t t);
// YYYY-MM-DD HH:MM:SS.
std::string FormatDateTime(int64_t t);

// The local wall-clock time of this moment as naive seconds.
int64_t NowNaive();
// The true current instant (UTC seconds); only for the Changed columns.
int64_t now();
// Today's local date, YYYY-MM-DD.
std::string TodayLocal();

}  // namespace raru

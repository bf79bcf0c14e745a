/*
 * Reads and writes recurrence rules and computes the date that follows a given one. Next splits a
 * time into a day number and a time of day, steps the day by rule type, then applies the end date
 * and joins the two again. Month and year rules go through clampDays or nthWeekdayDays, which
 * share normMonth for carrying months and limiting years. Intermediate sums use 128 bits, so huge
 * intervals read from a book end in "none" and not in overflow.
 */
#include "raru/recurrence.h"

#include <limits>
#include <string>

#include "raru/dates.h"

namespace raru {
namespace {

using i128 = __int128;

// Far beyond any real book, and small enough that day and second counts of
// such years never overflow 64 bits.
constexpr int64_t kMaxYear = 1'000'000'000;

// Rounds toward minus infinity, where C++ division rounds toward zero: -1 / 7 gives -1 here, not
// 0. Dates before 1970 depend on it.
int64_t floorDiv(i128 a, int64_t b) {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int64_t>(q);
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (m 1..12, d 1..31).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // January and February count as months of the previous year, so a leap day falls at the end of
  // the shifted year and cannot move the months before it.
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080. Then 4 * 146097
  // + 135080 - 719468 = 0, the epoch day.
  return era * 146097 + doe - 719468;
}

struct Ymd {
  int64_t y;
  int m;
  int d;
};

// Inverse of daysFromCivil, using the same March-based years; the last line moves January and
// February back into the next calendar year.
Ymd civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Monday 0 … Sunday 6 (1970-01-01 was a Thursday).
int mondayIndex(int64_t days) {
  // Day 0 gives 3, Thursday. The floor division keeps the index in 0..6 for negative days too.
  return static_cast<int>(days + 3 - floorDiv(i128(days) + 3, 7) * 7);
}

bool inMask(int64_t days, int64_t mask) { return (mask >> mondayIndex(days)) & 1; }

// Carries a month outside 1..12 into the year; none beyond ±kMaxYear.
std::optional<std::pair<int64_t, int>> normMonth(i128 year, i128 month) {
  // Months are counted from year 0, so month 14 of 2024 is index 24301, which comes back as
  // February 2025. The negative branch below rounds down: month 0 of year 0 becomes December of
  // year -1.
  const i128 idx = year * 12 + (month - 1);
  const i128 y = idx >= 0 ? idx / 12 : -((-idx + 11) / 12);
  if (y > kMaxYear || y < -kMaxYear) return std::nullopt;
  const int m = static_cast<int>(idx - y * 12) + 1;
  return std::pair<int64_t, int>{static_cast<int64_t>(y), m};
}

std::optional<int64_t> clampDays(i128 year, i128 month, int64_t day) {
  const auto ym = normMonth(year, month);
  if (!ym) return std::nullopt;
  const int last = daysIn(ym->first, ym->second);
  // Day 31 in February 2024 becomes 29; a day of 0 or less becomes 1.
  const int d = day < 1 ? 1 : day > last ? last : static_cast<int>(day);
  return daysFromCivil(ym->first, ym->second, d);
}

std::optional<int64_t> nthWeekdayDays(i128 year, i128 month, int64_t mask, int64_t instance) {
  mask &= 0x7f;
  if (mask == 0) return std::nullopt;
  const auto ym = normMonth(year, month);
  if (!ym) return std::nullopt;
  const int64_t first = daysFromCivil(ym->first, ym->second, 1);
  const int last = daysIn(ym->first, ym->second);
  const int64_t k = instance < 1 ? 1 : instance;
  std::optional<int64_t> found;
  int64_t seen = 0;
  for (int i = 0; i < last; ++i) {
    if (!inMask(first + i, mask)) continue;
    found = first + i;
    // All listed weekdays share one count: for Monday and Tuesday in May 2024, which starts on a
    // Wednesday, instance 2 is Tuesday the 7th. Above 4 the loop never breaks, so `found` ends on
    // the last match, even if the mask has ten or more matching days.
    if (++seen == k && k <= 4) break;
  }
  return found;
}

// Members matched the way every recurrence text is read: exact key first,
// then without regard to ASCII case; a value of another type reads as zero.
int64_t intMember(const Json& j, const char* key) {
  const Json* v = FindMember(j, key);
  if (!v || !v->is_number_integer()) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    // An unsigned value that does not fit the signed field reads as zero instead of wrapping to a
    // negative number.
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0
                                                                          : static_cast<int64_t>(u);
  }
  return v->get<int64_t>();
}

bool boolMember(const Json& j, const char* key) {
  const Json* v = FindMember(j, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::string textMember(const Json& j, const char* key) {
  const Json* v = FindMember(j, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A JSON string literal; control bytes are escaped too, so that the text
// always reads back.
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xf];
      out += kHex[c & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

Recurrence RecurrenceFromJson(const Json& j) {
  Recurrence r;
  if (!j.is_object()) return r;
  r.Recurrent = boolMember(j, "Recurrent");
  r.Type = intMember(j, "RecurrenceType");
  r.DayOfWeekMask = intMember(j, "DayOfWeekMask");
  r.DayOfMonth = intMember(j, "DayOfMonth");
  r.MonthOfYear = intMember(j, "MonthOfYear");
  r.Instance = intMember(j, "Instance");
  r.Interval = intMember(j, "Interval");
  r.Occurences = intMember(j, "Occurences");
  r.Regenerate = boolMember(j, "Regenerate");
  r.EndDate = textMember(j, "EndDate");
  return r;
}

Recurrence ParseRecurrence(std::string_view text) {
  if (text.empty()) return {};
  auto j = ParseJson(text);
  if (!j) return {};
  return RecurrenceFromJson(*j);
}

std::string String(const Recurrence& r) {
  std::string s = "{ \"Recurrent\": ";
  s += r.Recurrent ? "true" : "false";
  s += ", \"RecurrenceType\": " + std::to_string(r.Type);
  const std::pair<const char*, int64_t> ints[] = {
      {"DayOfWeekMask", r.DayOfWeekMask}, {"DayOfMonth", r.DayOfMonth},
      {"MonthOfYear", r.MonthOfYear},     {"Instance", r.Instance},
      {"Interval", r.Interval},           {"Occurences", r.Occurences},
  };
  for (const auto& [key, v] : ints) {
    // Omitting zeros loses nothing, because RecurrenceFromJson reads a missing key as zero.
    if (v != 0) s += std::string(", \"") + key + "\": " + std::to_string(v);
  }
  if (r.Regenerate) s += ", \"Regenerate\": true";
  if (!r.EndDate.empty()) s += ", \"EndDate\": " + jsonString(r.EndDate);
  s += " }";
  return s;
}

Json ToJson(const Recurrence& r) {
  Json j = Json::object();
  j["Recurrent"] = r.Recurrent;
  j["RecurrenceType"] = r.Type;
  if (r.DayOfWeekMask != 0) j["DayOfWeekMask"] = r.DayOfWeekMask;
  if (r.DayOfMonth != 0) j["DayOfMonth"] = r.DayOfMonth;
  if (r.MonthOfYear != 0) j["MonthOfYear"] = r.MonthOfYear;
  if (r.Instance != 0) j["Instance"] = r.Instance;
  if (r.Interval != 0) j["Interval"] = r.Interval;
  if (r.Occurences != 0) j["Occurences"] = r.Occurences;
  if (r.Regenerate) j["Regenerate"] = true;
  if (!r.EndDate.empty()) j["EndDate"] = r.EndDate;
  return j;
}

std::optional<int64_t> clampDay(int64_t year, int64_t month, int64_t day) {
  auto d = clampDays(year, month, day);
  if (!d) return std::nullopt;
  return *d * kDay;
}

std::optional<int64_t> nthWeekday(int64_t year, int64_t month, int64_t mask, int64_t instance) {
  auto d = nthWeekdayDays(year, month, mask, instance);
  if (!d) return std::nullopt;
  return *d * kDay;
}

std::optional<int64_t> Next(const Recurrence& r, int64_t t) {
  // Flooring keeps the time of day in 0..kDay-1 even before 1970: t = -1 is day -1 with tod
  // kDay-1.
  const int64_t sDays = floorDiv(t, kDay);
  const int64_t tod = t - sDays * kDay;
  const i128 n = r.Interval <= 0 ? 1 : r.Interval;
  const Ymd s = civilFromDays(sDays);
  const i128 monthIdx = i128(s.m) + n;  // n months after S's month, carried by normMonth

  std::optional<i128> d;
  switch (r.Type) {
    case kEveryNDays:
      d = i128(sDays) + n;
      break;
    case kWeekly: {
      // A mask of exactly 0 means plain steps of n weeks. A nonzero mask with none of the seven
      // weekday bits set is a different case and has no next date.
      if (r.DayOfWeekMask == 0) {
        d = i128(sDays) + 7 * n;
        break;
      }
      const int64_t mask = r.DayOfWeekMask & 0x7f;
      if (mask == 0) return std::nullopt;  // a set that names no weekday
      const int64_t week = sDays - mondayIndex(sDays);
      // The rest of the current Monday-based week is tried first, and the interval counts only
      // when moving on to another week. With Monday and Friday listed and an interval of 2, a
      // Wednesday goes to that week's Friday, and the Friday goes to the Monday ten days later.
      for (int64_t day = sDays + 1; day - week < 7; ++day) {
        if (inMask(day, mask)) {
          d = day;
          break;
        }
      }
      if (!d) {
        const i128 next = i128(week) + 7 * n;
        for (int i = 0; i < 7; ++i) {
          // Weekdays of i128 days: a Monday start means day i has index i.
          if ((mask >> i) & 1) {
            d = next + i;
            break;
          }
        }
      }
      break;
    }
    case kMonthlyOnDay: {
      // With DayOfMonth 31, a step into February is clamped but the next one reaches 31 March
      // again. With 0 the day comes from t, so a clamped day carries forward.
      auto v = clampDays(s.y, monthIdx, r.DayOfMonth != 0 ? r.DayOfMonth : s.d);
      if (!v) return std::nullopt;
      d = *v;
      break;
    }
    case kMonthlyNthWeekday: {
      // Only the month n months ahead is searched; a matching day later in the current month is
      // not considered.
      auto v = nthWeekdayDays(s.y, monthIdx, r.DayOfWeekMask, r.Instance);
      if (!v) return std::nullopt;
      d = *v;
      break;
    }
    case kYearlyOnDate: {
      auto v = clampDays(i128(s.y) + n, r.MonthOfYear != 0 ? r.MonthOfYear : s.m,
                         r.DayOfMonth != 0 ? r.DayOfMonth : s.d);
      if (!v) return std::nullopt;
      d = *v;
      break;
    }
    case kYearlyNthWeekday: {
      auto v = nthWeekdayDays(i128(s.y) + n, r.MonthOfYear != 0 ? r.MonthOfYear : s.m,
                              r.DayOfWeekMask, r.Instance);
      if (!v) return std::nullopt;
      d = *v;
      break;
    }
    default:
      return std::nullopt;
  }

  if (!r.EndDate.empty()) {
    // Compares midnights, so an occurrence at any hour of the end date is still allowed. An
    // EndDate that does not parse sets no limit.
    if (auto end = ParseDate(r.EndDate); end && i128(*end) < *d * kDay) return std::nullopt;
  }
  const i128 out = *d * kDay + tod;
  // Checked before narrowing; day and week steps bypass the year limit of normMonth, so a huge
  // interval is caught here.
  if (out > std::numeric_limits<int64_t>::max() || out < std::numeric_limits<int64_t>::min()) {
    return std::nullopt;
  }
  return static_cast<int64_t>(out);
}

}  // namespace raru

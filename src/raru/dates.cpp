/*
 * Converts between calendar fields, text and seconds since 1970 using integer arithmetic. Parsing
 * goes through readDate and readTime to daysFromCivil; formatting runs the other way through
 * DateOf and civilFromDays. Floor division keeps both directions consistent before 1970. Only
 * NowNaive, and TodayLocal through it, depends on the time zone.
 */
#include "raru/dates.h"

#include <ctime>

namespace raru {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so a leap day is the last day of its year. For 2024-02-29 y
  // becomes 2023, era 5, yoe 23, doy 365 and doe 8765, giving 730485 + 8765 - 719468 = 19782.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing. For day 19782 doe is 8765 and yoe is (8765 - 6) / 365
  // = 23, where a plain 8765 / 365 would give 24.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division truncates towards zero: -1 / 86400 is 0 and is lowered here to -1, the day before
  // the epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
  return q;
}

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; i++) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// Reads YYYY-MM-DD at the start of s; checks the calendar.
bool readDate(std::string_view s, int64_t& t) {
  int y, m, d;
  if (s.size() < 10 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, m) || s[7] != '-' ||
      !digits(s, 8, 2, d)) {
    return false;
  }
  // The month is checked first because DaysIn uses it as a table index.
  if (m < 1 || m > 12 || d < 1 || d > DaysIn(y, m)) return false;
  t = daysFromCivil(y, m, d) * kDay;
  return true;
}

// Reads H[H]:MM and optionally :SS[.fraction], the whole rest of the text.
bool readTime(std::string_view s, bool withSeconds, int64_t& secs) {
  size_t p = 0;
  int h = 0, mi = 0, sec = 0;
  // A one-digit hour fails this test at the colon and is tried next. 9:05:07.25 gives 32707; the
  // fraction must be digits but is dropped.
  if (digits(s, 0, 2, h) && s.size() > 2 && s[2] == ':') {
    p = 3;
  } else if (digits(s, 0, 1, h) && s.size() > 1 && s[1] == ':') {
    p = 2;
  } else {
    return false;
  }
  if (!digits(s, p, 2, mi)) return false;
  p += 2;
  if (withSeconds) {
    if (p >= s.size() || s[p] != ':' || !digits(s, p + 1, 2, sec)) return false;
    p += 3;
    if (p < s.size() && s[p] == '.') {
      size_t q = p + 1;
      while (q < s.size() && s[q] >= '0' && s[q] <= '9') q++;
      if (q == p + 1) return false;
      p = q;
    }
  }
  if (p != s.size()) return false;
  if (h > 23 || mi > 59 || sec > 59) return false;
  secs = h * 3600 + mi * 60 + sec;
  return true;
}

std::string pad(int64_t v, int width) {
  bool neg = v < 0;
  std::string s = std::to_string(neg ? -v : v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return neg ? "-" + s : s;
}

}  // namespace

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int64_t y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && IsLeap(y)) return 29;
  return days[(m - 1) % 12];
}

int64_t DayStart(int64_t t) { return floorDiv(t, kDay) * kDay; }

int64_t FromCivil(int64_t y, int m, int d, int h, int mi, int s) {
  // Excess carries over: day 32 of January 2024 is 1 February, and hour 24 is the next midnight.
  return daysFromCivil(y, m, d) * kDay + h * 3600 + mi * 60 + s;
}

CivilTime DateOf(int64_t t) {
  CivilTime c;
  int64_t days = floorDiv(t, kDay);
  int64_t rest = t - days * kDay;
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest % 3600 / 60);
  c.second = static_cast<int>(rest % 60);
  // A remainder can be negative: day -5 gives -1, corrected below to 6, a Saturday.
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  c.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  return c;
}

Result<int64_t> ParseDate(std::string_view text) {
  int64_t t;
  if (text.size() != 10 || !readDate(text, t)) return Fail("неверная дата " + Quote(text));
  return t;
}

Result<int64_t> ParseDateTime(std::string_view text) {
  int64_t day;
  if (text.size() > 11 && readDate(text, day) && (text[10] == 'T' || text[10] == ' ')) {
    std::string_view rest = text.substr(11);
    int64_t secs;
    // readTime must use up the whole rest, so at most one form matches. If neither does, ParseDate
    // rejects the text for its length and supplies the error.
    if (readTime(rest, true, secs) || readTime(rest, false, secs)) return day + secs;
  }
  return ParseDate(text);
}

std::string FormatDate(int64_t t) {
  CivilTime c = DateOf(t);
  return pad(c.year, 4) + "-" + pad(c.month, 2) + "-" + pad(c.day, 2);
}

std::string FormatDateTime(int64_t t) {
  CivilTime c = DateOf(t);
  return FormatDate(t) + " " + pad(c.hour, 2) + ":" + pad(c.minute, 2) + ":" + pad(c.second, 2);
}

int64_t NowNaive() {
  std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  // tm_year counts from 1900 and tm_mon from 0. When clocks go back, two instants an hour apart
  // give the same value.
  return FromCivil(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

std::string TodayLocal() { return FormatDate(NowNaive()); }

}  // namespace raru

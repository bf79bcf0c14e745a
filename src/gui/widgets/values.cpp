/*
 * Converts naive seconds to and from Qt dates, and writes dates and amounts as text. Dates pass
 * through UTC date-times and the civil calendar functions, with 0 standing for "no date" in both
 * directions between field and value. The money functions rework the text raru::Format returns and
 * do no arithmetic on the amount.
 */
#include "gui/widgets/values.h"

#include <cstdio>

#include "gui/widgets/date_field.h"
#include "raru/dates.h"

namespace gui {

namespace {

constexpr QChar kNoBreakSpace(0x00A0);

}  // namespace

QDateTime toPicker(int64_t t) { return QDateTime::fromSecsSinceEpoch(t, Qt::UTC); }

int64_t fromPicker(const QDateTime& dt) {
  if (!dt.isValid()) return 0;
  const QDate d = dt.date();
  const QTime tm = dt.time();
  // Qt counts 1 BC as year -1; the naive calendar has a year 0.
  const int64_t year = d.year() < 0 ? d.year() + 1 : d.year();
  return raru::FromCivil(year, d.month(), d.day(), tm.hour(), tm.minute(), tm.second());
}

void setPicker(dateField* f, int64_t t) {
  if (!f) return;
  if (t == 0) {
    f->setEmpty(true);
    return;
  }
  f->setDay(toPicker(t).date());
}

int64_t pickerDay(const dateField* f) {
  if (!f || f->isEmpty()) return 0;
  return raru::DayStart(fromPicker(QDateTime(f->date(), QTime(0, 0), Qt::UTC)));
}

std::string pickerISO(const dateField* f) {
  if (!f || f->isEmpty()) return {};
  return raru::FormatDate(pickerDay(f));
}

QString dateRu(int64_t t) {
  const raru::CivilTime c = raru::DateOf(t);
  char buf[40];
  // Short years are padded to four digits, so year 987 shows as 0987.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04lld", c.day, c.month,
                static_cast<long long>(c.year));
  return QString::fromLatin1(buf);
}

QString fmtMoney(raru::Money m, int decimals) {
  // A report sum that left the range is shown as that error, never grouped.
  if (m == raru::kMoneyOverflow) return QString::fromUtf8(raru::kTooLarge);
  QString s = QString::fromStdString(raru::Format(m, decimals));
  const bool negative = s.startsWith(u'-');
  if (negative) s.remove(0, 1);
  const qsizetype point = s.indexOf(u'.');
  const QString whole = point < 0 ? s : s.left(point);
  QString out;
  out.reserve(s.size() + s.size() / 3 + 2);
  if (negative) out += u'-';
  for (qsizetype i = 0; i < whole.size(); ++i) {
    // Breaks go where the digits left are a multiple of three: in 1234567 before index 1 (six
    // left) and index 4 (three left), giving 1 234 567. The sign was removed earlier so that it
    // does not count as a digit.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += kNoBreakSpace;
    out += whole[i];
  }
  if (point >= 0) {
    out += u',';
    out += s.mid(point + 1);
  }
  return out;
}

QString plain(raru::Money m) {
  QString s = QString::fromStdString(raru::Format(m, 4));
  s.remove(kNoBreakSpace);
  s.remove(u' ');
  s.replace(u',', u'.');
  // Zeros are cut only behind a point: 12.5000 becomes 12.5 and 1500.0000 becomes 1500, while a
  // text without a point keeps its zeros.
  if (s.contains(u'.')) {
    while (s.endsWith(u'0')) s.chop(1);
    if (s.endsWith(u'.')) s.chop(1);
  }
  return s;
}

}  // namespace gui

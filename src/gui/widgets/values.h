// The screen texts of the book's values: naive dates in date fields and as
// "dd.MM.yyyy", and money amounts for display and for editing.
//
// A naive date is the wall-clock reading stored as seconds as if it were
// UTC. Date-times here are therefore always in Qt::UTC: no local zone rule
// (a daylight-saving gap or overlap) can move their clock time.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <string>

#include "raru/money.h"

namespace gui {

class dateField;

// A date-time (Qt::UTC) whose date() and time() are the naive reading of t.
QDateTime toPicker(int64_t t);
// Naive seconds of the date-time's own calendar date and clock time,
// whatever its time zone; 0 for an invalid (empty) date-time.
int64_t fromPicker(const QDateTime& dt);

// 0 empties the field (a field that cannot be empty shows today instead);
// anything else shows that day.
void setPicker(dateField* f, int64_t t);
// Naive seconds of the shown day at midnight (floor, also before 1970);
// 0 when the field is empty.
int64_t pickerDay(const dateField* f);
// The shown day as "YYYY-MM-DD", or "" when the field is empty.
std::string pickerISO(const dateField* f);

// "dd.MM.yyyy" of the day that holds t, e.g. "05.03.2024".
QString dateRu(int64_t t);

// The amount rounded half away from zero to `decimals` (0 to 4) decimals,
// integer digits in groups of three separated by U+00A0, a decimal comma,
// and "-" only when the rounded amount is not zero: 1 234 567,89.
QString fmtMoney(raru::Money m, int decimals);
// The amount as an amount field's text: all four decimals, "." as the
// point, trailing zeros and a bare point cut (1500, 12.5, -0.25).
QString plain(raru::Money m);

}  // namespace gui

#include "gui/widgets/date_field.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QTextCharFormat>

#include "gui/palette.h"
#include "raru/dates.h"

namespace gui {

QDate today() {
  const raru::CivilTime c = raru::DateOf(raru::NowNaive());
  return QDate(static_cast<int>(c.year), c.month, c.day);
}

QDate dateField::minimumDay() { return QDate(1601, 1, 1); }
QDate dateField::maximumDay() { return QDate(9999, 12, 31); }

dateField::dateField(QWidget* parent, bool emptiable) : QDateEdit(parent) {
  setTimeSpec(Qt::UTC);
  setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  setCalendarPopup(true);
  setDateRange(minimumDay(), maximumDay());
  setDate(today());
  // Weekends in the palette's own red rather than the toolkit's pure one.
  QTextCharFormat weekend = calendarWidget()->weekdayTextFormat(Qt::Saturday);
  weekend.setForeground(currentPalette().neg);
  calendarWidget()->setWeekdayTextFormat(Qt::Saturday, weekend);
  calendarWidget()->setWeekdayTextFormat(Qt::Sunday, weekend);
  if (emptiable) {
    chk_ = new QCheckBox(this);
    chk_->setFocusPolicy(Qt::NoFocus);
    chk_->setChecked(true);
    chk_->setToolTip(QString::fromUtf8("Учитывать дату"));
    if (currentPalette().dark) {
      // On the field's own `raised` the box would all but vanish.
      QPalette p = chk_->palette();
      p.setColor(QPalette::Base, currentPalette().surface);
      p.setColor(QPalette::Window, currentPalette().axis);
      chk_->setPalette(p);
    }
    connect(chk_, &QCheckBox::toggled, this, [this](bool on) {
      showEmptyState();
      emit emptyChanged(!on);
    });
    placeBox();
  }
  // Editing the day of an empty field switches it on, as typing into the
  // system's own empty picker does.
  connect(this, &QDateEdit::dateChanged, this, [this] {
    if (!setting_ && isEmpty()) setEmpty(false);
  });
}

bool dateField::isEmpty() const { return chk_ && !chk_->isChecked(); }

void dateField::setEmpty(bool empty) {
  if (!chk_) {
    if (empty) setDay(today());
    return;
  }
  chk_->setChecked(!empty);
}

void dateField::setDay(const QDate& d) {
  setting_ = true;
  setDate(d);
  setting_ = false;
  setEmpty(false);
}

void dateField::resizeEvent(QResizeEvent* e) {
  QDateEdit::resizeEvent(e);
  placeBox();
}

void dateField::keyPressEvent(QKeyEvent* e) {
  if (chk_ && e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
    chk_->toggle();
    return;
  }
  QDateEdit::keyPressEvent(e);
}

void dateField::placeBox() {
  if (!chk_) return;
  const int side = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
  const int gap = side / 3 + 2;
  chk_->setGeometry(gap, (height() - side) / 2, side, side);
  chk_->raise();
  lineEdit()->setTextMargins(side + gap, 0, 0, 0);
}

void dateField::showEmptyState() {
  if (isEmpty()) {
    // Only the text colour is set, so the field keeps following its
    // window's palette otherwise.
    QPalette p;
    p.setColor(QPalette::Text, palette().color(QPalette::Disabled, QPalette::Text));
    lineEdit()->setPalette(p);
  } else {
    lineEdit()->setPalette(QPalette());
  }
  update();
}

}  // namespace gui

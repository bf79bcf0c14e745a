/*
 * A date picker with a hand-drawn check square that switches the date on and off. The optDate
 * holds the state in `on`; checkSquare keeps none, forwarding clicks and Space to toggle() and
 * painting through draw(). toggle() and edits in the picker report through `onChange`, while set()
 * changes the value silently. While `on` is false, day() gives 0 and iso() an empty text, whatever
 * day the picker still shows.
 */
#include "gui/widgets/opt_date.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "gui/palette.h"
#include "gui/widgets/build.h"
#include "gui/widgets/date_field.h"
#include "gui/widgets/values.h"
#include "raru/dates.h"

namespace gui {

checkSquare::checkSquare(QWidget* parent, optDate* owner) : QWidget(parent), owner_(owner) {
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(QString::fromUtf8("Учитывать дату"));
  setFixedSize(sizeHint());
}

QSize checkSquare::sizeHint() const {
  const int h = px(this, ctlHeight());
  return QSize(px(this, ctlHeight() * 3 / 4), h);
}

void checkSquare::paintEvent(QPaintEvent*) {
  QPainter p(this);
  owner_->draw(p, rect(), hasFocus());
}

void checkSquare::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(e);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  owner_->toggle();
}

void checkSquare::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier) {
    owner_->toggle();
    return;
  }
  QWidget::keyPressEvent(e);
}

void checkSquare::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  // The outline of an unchecked square depends on the focus, so it is repainted when focus comes
  // or goes.
  update();
}

void checkSquare::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  update();
}

// Starts without a parent because `box` does not exist yet; once adopted by it, the object is
// deleted along with the box.
optDate::optDate(QWidget* parent, int64_t t) : QObject(nullptr) {
  box = hbox(parent);
  setParent(box);
  static_cast<QBoxLayout*>(box->layout())->setSpacing(px(box, scaled(4)));
  chk = new checkSquare(box, this);
  box->layout()->addWidget(chk);
  de = dateEdit(box, 0, false);
  QObject::connect(de, &QDateEdit::dateChanged, this, [this] {
    if (on && onChange) onChange();
  });
  set(t);
}

void optDate::set(int64_t t) {
  on = t != 0;
  // The picker's own signal must not reach onChange from here.
  const bool was = de->blockSignals(true);
  // Zero means no date, but the picker still needs a day to show: today, which is then what
  // toggle() switches on.
  setPicker(de, t != 0 ? t : raru::DayStart(raru::NowNaive()));
  de->blockSignals(was);
  de->setEnabled(on);
  chk->update();
}

void optDate::toggle() {
  on = !on;
  de->setEnabled(on);
  chk->update();
  if (on) de->setFocus(Qt::OtherFocusReason);
  // Called last, and for both directions, so a handler that reads day() already sees the new
  // state: 0 after switching off.
  if (onChange) onChange();
}

int64_t optDate::day() const { return on ? pickerDay(de) : 0; }

std::string optDate::iso() const { return on ? pickerISO(de) : std::string(); }

void optDate::draw(QPainter& p, const QRect& r, bool focused) const {
  const palette& pal = currentPalette();
  const int H = r.height();
  const int W = r.width();
  p.fillRect(r, pal.plane);
  // For a square 24 wide and 32 high, S is 288 / 20 = 14, placed 5 from the left and 9 from the
  // top. The radius is also divided as integers: 288 / 80 gives 3.
  const int S = H * 9 / 20;
  const int x = r.left() + (W - S) / 2;
  const int y = r.top() + (H - S) / 2;
  const qreal radius = H * 9 / 80;
  p.setRenderHint(QPainter::Antialiasing, true);
  if (on) {
    p.setPen(Qt::NoPen);
    p.setBrush(pal.accent);
    p.drawRoundedRect(QRectF(x, y, S, S), radius, radius);
    int w = H * 9 / 160;
    // Keeps the tick at least 2 pixels thick: a height of 32 gives 288 / 160 = 1, raised to 2, and
    // only from 54 on does it reach 3.
    if (w < 3) w = 2;
    QPen pen(Qt::white, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF tick[] = {
        QPointF(x + S * 0.24, y + S * 0.52),
        QPointF(x + S * 0.43, y + S * 0.70),
        QPointF(x + S * 0.77, y + S * 0.32),
    };
    p.drawPolyline(tick, 3);
  } else {
    p.setPen(QPen(focused ? pal.accent : pal.axis, 1));
    p.setBrush(pal.raised);
    // The half-pixel offset keeps the one-pixel outline on whole pixels.
    p.drawRoundedRect(QRectF(x + 0.5, y + 0.5, S - 1, S - 1), radius, radius);
  }
}

}  // namespace gui
